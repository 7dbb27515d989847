/*
 * Turns a recording into speaker segments in two phases, prepare() and cluster(), which process()
 * runs one after the other. prepare() loads models if needed, then segments the audio on a worker
 * thread while the calling thread turns the windows into embeddings; a ChunkStream links the two.
 * cluster() groups the embeddings, refines the groups, builds centroids, assigns embeddings to
 * them and rebuilds the timeline from the resulting table. It needs loaded models and reads the
 * settings at call time, so one prepared result can be clustered again under other settings.
 */
#include "speech/diarizer/offline/offline_diarizer_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "speech/diarizer/offline/chunk_stream.h"
#include "speech/diarizer/offline/clustering.h"
#include "speech/diarizer/offline/embedding_extractor.h"
#include "speech/diarizer/offline/plda_transform.h"
#include "speech/diarizer/offline/reconstruction.h"
#include "speech/diarizer/offline/segmentation.h"
#include "speech/diarizer/offline/vbx.h"
#include "speech/foundation/number_format.h"

namespace sonvexa::diarizer {

namespace {

using Clock = std::chrono::steady_clock;
// The clock is steady, so a change of the system time cannot distort a measured duration.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Gives a fixed number of decimals, so 1.23456 with 3 becomes 1.235. snprintf cuts the text at 63
// characters, which bounds even a huge value.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Removes only the speaker-diarization subfolder and leaves the rest of the directory alone. A
// folder that does not exist counts as success, so a first run can call this too.
Result<void> clearCacheFolder(const std::filesystem::path& directory) {
  const std::filesystem::path folder = directory / "speaker-diarization";
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return {};
  std::filesystem::remove_all(folder, ec);
  if (ec) return fail(offlineError(OfflineDiarizationError::ProcessingFailed, ec.message()));
  return {};
}

// Scales to length 1, so that a dot product of two results is their cosine: {3, 4} has a square
// sum of 25 and becomes {0.6, 0.8}. A zero vector, or one whose square sum is NaN, comes back
// unscaled, which avoids a division by zero.
std::vector<double> unit(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x * x;
  if (!(s > 0)) return v;
  const double inv = 1.0 / std::sqrt(s);
  std::vector<double> out(v);
  for (double& x : out) x *= inv;
  return out;
}

}  // namespace

// Replaces whatever models were held before and does not run them; prepareModels() calls warmUp()
// separately.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
  m_models = std::move(models);
  m_logger.info("Offline diarizer models initialized");
}

// Pushes one dummy window through the models ahead of real work. The models must be set, since
// m_models is dereferenced unchecked. A failure is only logged at debug level, so a failed warm-up
// never makes prepareModels() fail.
void OfflineDiarizerManager::warmUp() const {
  const OfflineDiarizerModels& m = *m_models;
  auto t = Clock::now();
  {
    const std::int64_t W = m_config.samplesPerWindow();
    auto a = MultiArray::make({1, 1, W}, DataType::Float32);
    // An array that could not be made is carried on as a failed prediction, so both failures end
    // in the same log line.
    Result<DictionaryFeatureProvider> out =
        a ? m.segmentationModel->predict(DictionaryFeatureProvider({{"audio", FeatureValue(*a)}}))
          : Result<DictionaryFeatureProvider>(fail(a.error()));
    if (out) m_logger.debug("Segmentation model prewarmed in " + fixed(secondsSince(t), 3) + "s");
    else m_logger.debug("Segmentation prewarm skipped: " + out.error().message);
  }
  // Restarted so that the embedding time does not include the segmentation run.
  t = Clock::now();
  auto extractor = OfflineEmbeddingExtractor::make(m.fbankModel, m.embeddingModel,
                                                   PLDATransform(m.pldaRhoModel, m.pldaPsi), m_config);
  if (!extractor) {
    m_logger.debug("Embedding prewarm skipped: " + extractor.error().message);
    return;
  }
  // The smallest segmentation that still describes speech: one window, one frame and one speaker
  // with full weight.
  SegmentationOutput seg;
  seg.logProbs = {{{0.0f}}};
  seg.speakerWeights.append({{1.0f}});
  seg.numChunks = 1;
  seg.numFrames = 1;
  seg.numSpeakers = 1;
  seg.chunkOffsets = {0.0};
  // The single frame spans the whole window, 10 s by default; the floor keeps its duration above
  // zero for a window of zero length.
  seg.frameDuration = std::max(m_config.segmentation.windowDurationSeconds, 0.001);
  auto r = extractor->extractEmbeddings(std::vector<float>(static_cast<std::size_t>(m_config.samplesPerWindow()), 0.0f),
                                        seg);
  if (r) m_logger.debug("Embedding stack prewarmed in " + fixed(secondsSince(t), 3) + "s");
  else m_logger.debug("Embedding prewarm skipped: " + r.error().message);
}

// Tries to load, and after a failure clears the cache folder and tries exactly once more. m_models
// is replaced only after a successful load, so a failed forced reload leaves the earlier models in
// use.
Result<void> OfflineDiarizerManager::prepareModels(const std::optional<std::filesystem::path>& directory,
                                                   const std::optional<ModelConfiguration>& configuration,
                                                   bool forceRedownload) {
  // This return ignores the arguments: once models are held, a call with another directory or
  // configuration changes nothing unless forceRedownload is set.
  if (!forceRedownload && m_models) {
    m_logger.debug("Offline diarizer models already prepared; skipping load");
    return {};
  }
  // A relative folder needs the working folder, which may be gone: then it stays as given.
  const std::filesystem::path given = directory.value_or(OfflineDiarizerModels::defaultModelsDirectory());
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(given, ec);
  // Normalising works on the text of the path alone, so a/../b becomes b without a look at the
  // disk.
  dir = (ec ? given : dir).lexically_normal();
  // A purge that fails is no reason to stop, because the load below may still succeed.
  if (forceRedownload)
    if (auto c = clearCacheFolder(dir); !c)
      m_logger.warning("Failed to purge diarizer cache during forced reload: " + c.error().message);
  auto first = OfflineDiarizerModels::load(dir, configuration);
  if (first) {
    initialize(std::move(*first));
    warmUp();
    m_logger.info("Offline diarizer models loaded from " + dir.string());
    return {};
  }
  m_logger.error("Initial offline diarizer model load failed: " + first.error().message);
  m_logger.info("Attempting fallback download and compilation");
  // Cached files may be what made the first load fail, so they go before the second attempt.
  if (auto c = clearCacheFolder(dir); !c)
    m_logger.warning("Failed to remove cached diarizer repo before fallback: " + c.error().message);
  // The caller gets the error of this second attempt; the first one is only in the log.
  auto second = OfflineDiarizerModels::load(dir, configuration);
  if (!second) {
    m_logger.error("Fallback offline diarizer model load failed: " + second.error().message);
    return fail(second.error());
  }
  // Read before the move below, after which the contents of second must not be relied on.
  const double compile = second->compilationDuration;
  initialize(std::move(*second));
  warmUp();
  m_logger.info("Fallback download + compile completed in " + fixed(compile, 2) + "s at " + dir.string());
  return {};
}

// Converts the file to a disk-backed source at the configured sample rate, then follows the same
// path as audio from memory.
Result<DiarizationResult> OfflineDiarizerManager::process(const std::filesystem::path& file,
                                                          const ProgressCallback& progress) {
  AudioSourceFactory factory;
  auto made = factory.makeDiskBackedSource(file, m_config.segmentation.sampleRate);
  if (!made) return fail(made.error());
  auto source = std::make_shared<DiskBackedAudioSampleSource>(made->source);
  // The result is held in a variable because the backing file must outlast both phases: cluster()
  // may read the audio again to re-embed a span. The file is then removed whether or not the
  // processing succeeded.
  auto result = process(source, made->loadDuration, progress);
  (void)source->removeBackingFile();
  return result;
}

Result<DiarizationResult> OfflineDiarizerManager::process(const std::vector<float>& audio,
                                                          const ProgressCallback& progress) {
  // The samples are already in memory, so the loading time is reported as 0.
  return process(std::make_shared<ArrayAudioSampleSource>(audio), 0.0, progress);
}

Result<DiarizationResult> OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audio,
                                                          double audioLoadingSeconds,
                                                          const ProgressCallback& progress) {
  // Chains the two phases; an error in the first means that the second does not run.
  auto prepared = prepare(std::move(audio), audioLoadingSeconds, progress);
  if (!prepared) return fail(prepared.error());
  return cluster(*prepared);
}

Result<PreparedDiarization> OfflineDiarizerManager::prepare(const std::vector<float>& audio,
                                                            const ProgressCallback& progress) {
  return prepare(std::make_shared<ArrayAudioSampleSource>(audio), 0.0, progress);
}

Result<PreparedDiarization> OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audio,
                                                            double audioLoadingSeconds,
                                                            const ProgressCallback& progress) {
  // Validation comes before any model load or thread start, so a bad setting fails at once and the
  // step used as a divisor below comes from checked values.
  if (auto v = m_config.validate(); !v) return fail(v.error());
  // Loads from the default directory on first use; a caller who needs another one has to call
  // prepareModels() or initialize() beforehand.
  if (!m_models) {
    if (auto p = prepareModels(); !p) return fail(p.error());
    if (!m_models) return fail(offlineError(OfflineDiarizationError::ModelNotLoaded, "offline-diarizer"));
  }
  *m_cancelled = false;
  const auto started = Clock::now();
  const std::int64_t sampleCount = audio->sampleCount();
  const std::int64_t step = m_config.samplesPerStep();
  // Rounds up, so a partial last step counts: 100000 samples at a step of 32000 give 131999 /
  // 32000 = 4. Empty audio still gives 1. The value only feeds the progress callback.
  const int estimated = static_cast<int>(std::max<std::int64_t>(1, (sampleCount + step - 1) / step));
  // Both threads work from these local copies of the models and settings.
  const OfflineDiarizerModels models = *m_models;
  const OfflineDiarizerConfig config = m_config;
  ChunkStream stream;

  // The segmentation worker produces windows while this thread turns them into embeddings;
  // the first failure of either ends the stream and stops the other.
  std::optional<Result<SegmentationOutput>> segmentation;
  double segmentationSeconds = 0;
  // No path may leave the function between here and the join, because destroying a thread that is
  // still joinable ends the program. The lambda also captures locals by reference, which must stay
  // alive until then.
  std::thread worker([&] {
    const auto t = Clock::now();
    OfflineSegmentationProcessor processor;
    auto out = processor.process(
        *audio, *models.segmentationModel, config,
        [&](SegmentationChunk chunk) {
          // The progress callback runs on the worker thread, not on the caller's, and reports a
          // count that starts at 1.
          if (progress) progress(chunk.chunkIndex + 1, estimated);
          return !stream.yield(std::move(chunk));
        },
        m_cancelled.get());
    segmentationSeconds = secondsSince(t);
    // The stream is finished before out is moved away, since the error is still read from it here.
    // Ending the stream also lets the embedding loop on the other thread finish.
    if (out) stream.finish();
    else stream.finish(out.error());
    segmentation = std::move(out);
  });

  Result<std::vector<TimedEmbedding>> embeddings = std::vector<TimedEmbedding>{};
  double embeddingSeconds = 0;
  {
    const auto t = Clock::now();
    auto extractor = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel,
                                                     PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
    if (!extractor) embeddings = fail(extractor.error());
    else embeddings = extractor->extractEmbeddings(*audio, stream, m_cancelled.get());
    embeddingSeconds = secondsSince(t);
  }
  if (!embeddings) {
    *m_cancelled = true;
    stream.finish(embeddings.error());
  }
  // Only after the join may this thread read segmentation and segmentationSeconds, which the
  // worker writes without a lock.
  worker.join();
  // The first failure wins: a segmentation error reaches the embedding side through the stream,
  // while an embedding error stops the segmentation with a cancellation that says nothing.
  const bool segmentationFailed = segmentation && !*segmentation;
  // If both sides failed, the segmentation error is returned unless it is merely Cancelled; then
  // the embedding error is the real cause. If only the segmentation failed, the next check returns
  // its error.
  if (!embeddings && (!segmentationFailed || segmentation->error().is(OfflineDiarizationError::Cancelled)))
    return fail(embeddings.error());
  if (segmentationFailed) return fail(segmentation->error());
  if (!segmentation)
    return fail(offlineError(OfflineDiarizationError::ProcessingFailed,
                             "Offline preparation workers ended without complete results"));
  m_logger.debug("Segmentation completed in " + internal::formatDouble(segmentationSeconds) + "s (async)");
  m_logger.debug("Embedding extraction produced " + std::to_string(embeddings->size()) + " vectors in " +
                 internal::formatDouble(embeddingSeconds) + "s (async)");
  // The audio pointer can be moved now because the worker, which read through it, has ended. The
  // prepared result keeps the source alive for later re-embedding.
  PreparedDiarization prepared;
  prepared.audioSource = std::move(audio);
  prepared.segmentation = std::move(**segmentation);
  prepared.timedEmbeddings = std::move(*embeddings);
  prepared.audioLoadingSeconds = audioLoadingSeconds;
  prepared.segmentationSeconds = segmentationSeconds;
  prepared.embeddingExtractionSeconds = embeddingSeconds;
  prepared.prepareWallSeconds = secondsSince(started);
  return prepared;
}

// Unlike prepare(), this does not load missing models but returns ModelNotLoaded. The prepared
// data is only read, never changed.
Result<DiarizationResult> OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
  if (!m_models) return fail(offlineError(OfflineDiarizationError::ModelNotLoaded, "offline-diarizer"));
  const auto callStart = Clock::now();
  const OfflineDiarizerModels& models = *m_models;
  PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
  const auto& timed = prepared.timedEmbeddings;
  // An empty list is reported as NoSpeechDetected, and the code below relies on at least one
  // embedding, for example in all.front().
  if (timed.empty()) return fail(offlineError(OfflineDiarizationError::NoSpeechDetected));

  Vectors all(timed.size());
  Vectors allRho(timed.size());
  // Entry i of all and allRho belongs to timed[i]; the scores and assignments further down use the
  // same index.
  for (std::size_t i = 0; i < timed.size(); ++i) {
    all[i].assign(timed[i].embedding256.begin(), timed[i].embedding256.end());
    allRho[i] = timed[i].rho128;
  }
  const auto clusteringStart = Clock::now();
  // Embeddings with a non-finite value would poison every distance; they are left out of the
  // clustering and only assigned afterwards.
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (std::all_of(all[i].begin(), all[i].end(), [](double v) { return std::isfinite(v); })) kept.push_back(i);
  // If no embedding is entirely finite, all of them are used after all, so kept is never empty.
  if (kept.empty())
    for (std::size_t i = 0; i < all.size(); ++i) kept.push_back(i);
  // From here on labels and the rows of gamma follow the position in kept, not the index in timed.
  // With kept = {0, 2}, row 1 belongs to timed[2].
  Vectors keptEmb, keptRho;
  for (std::size_t i : kept) {
    keptEmb.push_back(all[i]);
    keptRho.push_back(allRho[i]);
  }
  m_logger.debug("Clustering will use " + std::to_string(kept.size()) + "/" + std::to_string(timed.size()) +
                 " embeddings (NaN filtered)");

  std::vector<int> labels;
  // A single embedding needs no distances and forms cluster 0.
  if (keptEmb.size() >= 2) labels = AHCClustering().cluster(keptEmb, m_config.clustering.threshold);
  else if (keptEmb.size() == 1) labels = {0};

  const auto& cl = m_config.clustering;
  std::optional<SpeakerCountConstraints> constraints;
  // Without any speaker limit the constraints stay empty, and enforceSpeakerCount() receives an
  // empty optional.
  if (cl.numSpeakers || cl.minSpeakers || cl.maxSpeakers)
    constraints = SpeakerCountConstraints::resolve(static_cast<int>(keptEmb.size()), cl.numSpeakers, cl.minSpeakers,
                                                   cl.maxSpeakers);
  VBxOutput outcome;
  if (!keptRho.empty() && !labels.empty()) {
    VBxClustering vbx(m_config, plda.psi());
    // The AHC labels are the starting point for the refinement, which works on the rho vectors.
    // The speaker count is enforced afterwards, with the embeddings themselves.
    outcome = VBxClustering::enforceSpeakerCount(vbx.refine(keptRho, labels), keptEmb, constraints);
  } else {
    outcome.hardClusters = {labels};
    outcome.numClusters = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
  }

  // Centroids come from the first source that yields any: those of an adjusted speaker count,
  // averages weighted by gamma, averages over the AHC labels, and at last the mean of all
  // embeddings.
  Vectors centroids;
  const std::size_t dim = all.front().size();
  if (outcome.wasAdjusted && !outcome.centroids.empty()) {
    centroids = outcome.centroids;
  } else if (!outcome.gamma.empty() && !outcome.pi.empty()) {
    for (std::size_t k = 0; k < outcome.pi.size(); ++k) {
      // Clusters with too little weight are skipped, so centroid numbers close up: if only
      // clusters 0 and 2 pass, they become centroids 0 and 1. Assignments refer to these new
      // numbers.
      if (!(outcome.pi[k] > VBxOutput::activeClusterEpsilon)) continue;
      std::vector<double> c(dim, 0.0);
      double weight = 0;
      for (std::size_t j = 0; j < keptEmb.size() && j < outcome.gamma.size(); ++j) {
        // A row too short for cluster k counts as weight 0.
        const double g = k < outcome.gamma[j].size() ? outcome.gamma[j][k] : 0.0;
        if (!(g > 0)) continue;
        weight += g;
        for (std::size_t d = 0; d < dim && d < keptEmb[j].size(); ++d) c[d] += g * keptEmb[j][d];
      }
      // Dividing by the summed weight gives a weighted mean: values 2 and 12 with weights 0.9 and
      // 0.1 give (1.8 + 1.2) / 1.0 = 3. A cluster that gathered no weight becomes a zero vector.
      if (weight > 0)
        for (double& x : c) x /= weight;
      else std::fill(c.begin(), c.end(), 0.0);
      centroids.push_back(std::move(c));
    }
  }
  // Falls back to plain averages per label. An adjusted outcome is left out, because the AHC
  // labels do not reflect its changed speaker count.
  if (centroids.empty() && !outcome.wasAdjusted && labels.size() == keptEmb.size() && !labels.empty()) {
    const int count = *std::max_element(labels.begin(), labels.end()) + 1;
    for (int l = 0; l < count; ++l) {
      std::vector<double> c(dim, 0.0);
      int n = 0;
      for (std::size_t j = 0; j < labels.size(); ++j)
        if (labels[j] == l) {
          ++n;
          for (std::size_t d = 0; d < dim; ++d) c[d] += keptEmb[j][d];
        }
      // A label without members would mean a division by zero; it is skipped, and later centroids
      // move down by one.
      if (n == 0) continue;
      for (double& x : c) x /= n;
      centroids.push_back(std::move(c));
    }
  }
  // The last resort is a single centroid for everything, so the scoring below has at least one
  // column.
  if (centroids.empty()) {
    std::vector<double> c(dim, 0.0);
    for (const auto& e : all)
      for (std::size_t d = 0; d < dim && d < e.size(); ++d) c[d] += e[d];
    for (double& x : c) x /= static_cast<double>(all.size());
    centroids.push_back(std::move(c));
  }

  // Cosine similarity of every embedding with every centroid.
  std::vector<std::vector<double>> scores(all.size(), std::vector<double>(centroids.size(), 0.0));
  {
    Vectors unitCentroids;
    for (const auto& c : centroids) unitCentroids.push_back(unit(c));
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::vector<double> e = unit(all[i]);
      for (std::size_t k = 0; k < unitCentroids.size(); ++k) {
        // Vectors of different length cannot be compared, so the score stays at its initial 0.
        if (e.size() != unitCentroids[k].size()) continue;
        double dot = 0;
        for (std::size_t d = 0; d < e.size(); ++d) dot += e[d] * unitCentroids[k][d];
        scores[i][k] = dot;
      }
    }
  }
  std::vector<int> assignments(all.size(), 0);
  // The constrained assignment is given the window of each embedding along with the scores. With
  // one centroid there is nothing to choose, and after an adjusted speaker count the plain best
  // score decides.
  if (cl.constrainedAssignment && !outcome.wasAdjusted && centroids.size() >= 2) {
    std::vector<int> chunks;
    for (const auto& t : timed) chunks.push_back(t.chunkIndex);
    assignments = assignConstrained(scores, chunks);
  } else {
    for (std::size_t i = 0; i < all.size(); ++i) {
      double best = -std::numeric_limits<double>::infinity();
      int label = 0;
      for (std::size_t k = 0; k < scores[i].size(); ++k)
        if (scores[i][k] > best) {
          best = scores[i][k];
          label = static_cast<int>(k);
        }
      assignments[i] = label;
    }
  }

  const SegmentationOutput& seg = prepared.segmentation;
  // One row per window and one column per local speaker; -2 marks a slot that received no
  // centroid. Negative counts are raised to 0 first, because the cast to size_t would turn them
  // into huge sizes.
  std::vector<std::vector<int>> table(static_cast<std::size_t>(std::max(seg.numChunks, 0)),
                                      std::vector<int>(static_cast<std::size_t>(std::max(seg.numSpeakers, 0)), -2));
  for (std::size_t i = 0; i < timed.size() && i < assignments.size(); ++i) {
    const int c = timed[i].chunkIndex, s = timed[i].speakerIndex, a = assignments[i];
    // An index outside the table, or an assignment that names no centroid, is dropped here, so the
    // slot keeps -2 and no write goes out of bounds.
    if (c < 0 || c >= seg.numChunks || s < 0 || s >= seg.numSpeakers) continue;
    if (a < 0 || a >= static_cast<int>(centroids.size())) continue;
    table[static_cast<std::size_t>(c)][static_cast<std::size_t>(s)] = a;
  }
  const double clusteringSeconds = secondsSince(clusteringStart);
  if (!assignments.empty()) {
    std::map<int, int> histogram;
    for (int a : assignments) ++histogram[a];
    std::string text;
    // The map is sorted by key, so the log reads like 0: 12, 1: 7 in cluster order.
    for (auto [value, count] : histogram)
      text += (text.empty() ? "" : ", ") + std::to_string(value) + ": " + std::to_string(count);
    m_logger.debug("Clustering completed in " + internal::formatDouble(clusteringSeconds) + "s with " +
                   std::to_string(centroids.size()) + " centroids (assignment histogram: [" + text + "])");
  } else {
    m_logger.debug("Clustering completed in " + internal::formatDouble(clusteringSeconds) + "s with no assignments");
  }

  // Stays empty when re-embedding is off or the extractor cannot be made; that failure is not
  // reported as an error, and the reconstruction runs without a provider.
  EmbeddingProvider provider;
  std::optional<OfflineEmbeddingExtractor> reembedder;
  if (m_config.zeroVoteReembed.enabled && !centroids.empty()) {
    auto made = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel, plda, m_config);
    if (made) {
      reembedder = std::move(*made);
      const AudioSampleSource* source = prepared.audioSource.get();
      // The lambda refers to reembedder and holds a bare pointer to the audio, so it may be called
      // only while this function and the prepared data are alive. A missing source or a failed
      // embedding gives an empty optional instead of an error.
      provider = [&reembedder, source](double start, double end) -> std::optional<std::vector<float>> {
        if (source == nullptr) return std::nullopt;
        auto e = reembedder->embedSpan(*source, start, end);
        if (!e) return std::nullopt;
        return std::move(*e);
      };
    }
  }
  OfflineReconstruction reconstruction(m_config);
  std::vector<TimedSpeakerSegment> segments = reconstruction.reconstruct(seg, table, centroids, provider);
  // Built from the segments before they are moved into the result below.
  auto database = OfflineReconstruction::speakerDatabase(segments);

  if (m_config.exportSettings.embeddingsPath) {
    // The whole document is put together before the output file is opened, so an embedding that
    // cannot be exported leaves an existing file untouched.
    nlohmann::json payloads = nlohmann::json::array();
    for (std::size_t i = 0; i < timed.size(); ++i) {
      const TimedEmbedding& t = timed[i];
      // JSON has no non-finite numbers: the writer would put null where a number must read back.
      const bool finite =
          std::all_of(t.embedding256.begin(), t.embedding256.end(), [](float v) { return std::isfinite(v); }) &&
          std::all_of(t.rho128.begin(), t.rho128.end(), [](double v) { return std::isfinite(v); }) &&
          std::isfinite(t.startTime) && std::isfinite(t.endTime);
      // One such value fails the whole call, even though the clustering above tolerates it and the
      // segments are already computed.
      if (!finite)
        return fail(
            offlineError(OfflineDiarizationError::ExportFailed, "an embedding holds a value JSON cannot carry"));
      // The cluster is written as the raw number starting at 0, whereas the public chunk
      // embeddings name the same speaker S1.
      payloads.push_back({{"chunkIndex", t.chunkIndex},
                          {"speakerIndex", t.speakerIndex},
                          {"startFrame", t.startFrame},
                          {"endFrame", t.endFrame},
                          {"startTime", t.startTime},
                          {"endTime", t.endTime},
                          {"embedding256", t.embedding256},
                          {"rho128", t.rho128},
                          {"cluster", i < assignments.size() ? assignments[i] : -1}});
    }
    const std::string& path = *m_config.exportSettings.embeddingsPath;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(offlineError(OfflineDiarizationError::ExportFailed, "cannot write " + path));
    out << payloads.dump();
    // Closing writes out what is still buffered, so a full disk may show only now; that is why the
    // stream is tested again afterwards.
    out.close();
    if (!out) return fail(offlineError(OfflineDiarizationError::ExportFailed, "cannot write " + path));
    m_logger.info("Exported " + std::to_string(payloads.size()) + " embeddings to " + path);
  }

  DiarizationResult result;
  if (m_config.exposeChunkEmbeddings) {
    std::vector<ChunkEmbedding> chunkEmbeddings;
    if (timed.size() == assignments.size()) {
      for (std::size_t i = 0; i < timed.size(); ++i)
        chunkEmbeddings.push_back({"S" + std::to_string(assignments[i] + 1), timed[i].chunkIndex, timed[i].speakerIndex,
                                   timed[i].startTime, timed[i].endTime, timed[i].embedding256, timed[i].rho128});
    } else {
      m_logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timed.size()) + ") " +
                       "!= assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
    }
    // Set even when the list is empty, but left alone when the option is off.
    result.chunkEmbeddings = std::move(chunkEmbeddings);
  }
  // Adds the time of the two phases, so a pause between prepare() and cluster() is not counted.
  const double wall = prepared.prepareWallSeconds + secondsSince(callStart);
  double post = wall - prepared.segmentationSeconds - prepared.embeddingExtractionSeconds - clusteringSeconds;
  // Segmentation and embedding overlap in time, so their sum can exceed the wall time: 12 s of
  // wall time minus 8, 9 and 1 gives -6, which is reported as 0.
  if (!(post >= 0)) post = 0;
  result.timings =
      PipelineTimings(models.compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                      prepared.embeddingExtractionSeconds, clusteringSeconds, post);
  result.segments = std::move(segments);
  result.speakerDatabase = std::move(database);
  return result;
}

}  // namespace sonvexa::diarizer
