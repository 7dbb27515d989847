/*
 * Turns a buffer of samples into speaker-labelled segments, one fixed window at a time. For each
 * window the segmentation model marks up to three local speakers per frame, the embedding model
 * describes each of them from the frames where they speak alone, and the speaker database maps
 * those embeddings to lasting ids. Runs of active frames then become timed segments. Models must
 * be loaded and passed to initialize before any audio is processed. The database is shared by all
 * windows and calls, so results depend on what was processed earlier.
 */
#include "speech/diarizer/diarizer_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "speech/foundation/ml/multi_array.h"
#include "speech/diarizer/offline/segmentation.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"

namespace sonvexa::diarizer {

namespace {

using SteadyClock = std::chrono::steady_clock;
// The steady clock keeps these durations unaffected by changes to the system time.
double secondsSince(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// Only the presence of the CI variable counts, so even CI=0 selects the CPU and accelerator.
ModelConfiguration defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(std::getenv("CI") != nullptr ? ComputeUnits::CpuAndAccelerator
                                                                                      : ComputeUnits::All);
}

}  // namespace

std::filesystem::path DiarizerModels::defaultModelsDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory(std::string("speaker-diarization"));
}

Result<DiarizerModels> DiarizerModels::load(const std::optional<std::filesystem::path>& directory,
                                            const std::optional<ModelConfiguration>& configuration,
                                            const models::ProgressHandler& progress) {
  static const AppLogger logger("DiarizerModels");
  logger.info("Checking for diarizer models...");
  const auto started = SteadyClock::now();
  // Only the parent of this directory goes to the hub below: /m/speaker-diarization is passed as
  // /m. The last path component therefore does not choose the folder name.
  const std::filesystem::path dir = directory.value_or(defaultModelsDirectory());
  const ModelConfiguration config = configuration.value_or(defaultConfiguration());
  using Loaded = std::shared_ptr<const Model>;
  // Adapts CompiledModel::load to the shared Model pointer that the hub call is instantiated with,
  // passing load errors through unchanged.
  const std::function<Result<Loaded>(const std::filesystem::path&, const ModelConfiguration&)> loader =
      [](const std::filesystem::path& path, const ModelConfiguration& c) -> Result<Loaded> {
    auto m = CompiledModel::load(path, c);
    if (!m) return fail(m.error());
    return Loaded(*m);
  };
  namespace names = models::ModelNames::Diarizer;
  auto loaded = models::ModelHub::loadModels<Loaded>(
      models::Repo::diarizer, {std::string(names::segmentationFile), std::string(names::embeddingFile)},
      dir.parent_path(), config.computeUnits, loader, std::nullopt, models::DownloadConfig::defaults(), progress);
  if (!loaded) return fail(loaded.error());
  auto seg = loaded->find(std::string(names::segmentationFile));
  auto emb = loaded->find(std::string(names::embeddingFile));
  // Both models are needed, so an absent entry or a null pointer is reported as a failed download
  // instead of reaching the pipeline.
  if (seg == loaded->end() || emb == loaded->end() || !seg->second || !emb->second)
    return fail(diarizerError(DiarizerFailure::ModelDownloadFailed));
  // The time runs from before the hub call, so it includes any download as well as loading.
  return DiarizerModels{seg->second, emb->second, secondsSince(started)};
}

Result<DiarizerModels> DiarizerModels::load(const std::filesystem::path& segmentation,
                                            const std::filesystem::path& embedding,
                                            const std::optional<ModelConfiguration>& configuration) {
  static const AppLogger logger("DiarizerModels");
  logger.info("Loading predownloaded models");
  const ModelConfiguration config = configuration.value_or(defaultConfiguration());
  // Here the clock covers just the two loads, as nothing is downloaded on this path.
  const auto started = SteadyClock::now();
  auto seg = CompiledModel::load(segmentation, config);
  if (!seg) return fail(seg.error());
  auto emb = CompiledModel::load(embedding, config);
  if (!emb) return fail(emb.error());
  return DiarizerModels{*seg, *emb, secondsSince(started)};
}

// Picks the best-scoring class for each frame and expands it into the set of local speakers that
// class stands for. A frame can thus have several active speakers although one class wins.
Result<SegmentationProcessor::Segments> SegmentationProcessor::getSegments(const float* audio, std::size_t count,
                                                                           const Model& model,
                                                                           std::int64_t chunkSize) const {
  auto input = MultiArray::make({1, 1, chunkSize}, DataType::Float32);
  if (!input) return fail(diarizerError(DiarizerFailure::MemoryAllocationFailed));
  // At most chunkSize samples are copied, so longer audio is cut. processWindow passes a count
  // equal to chunkSize, which fills the whole input.
  std::copy_n(audio, std::min<std::size_t>(count, static_cast<std::size_t>(chunkSize)), input->dataAs<float>());
  auto out = model.predict(DictionaryFeatureProvider({{"audio", FeatureValue(*input)}}));
  if (!out) return fail(out.error());
  const MultiArray* segments = out->multiArray("segments");
  if (segments == nullptr || segments->rank() != 3)
    return fail(diarizerError(DiarizerFailure::ProcessingFailed, "Missing segments output from segmentation model"));
  // The axes are window, frame and class; only the first window's frames * classes scores are
  // read.
  const std::int64_t frames = segments->shape()[1], classes = segments->shape()[2];
  const std::vector<float> scores = floatValues(*segments, frames * classes);
  // Without the all-three class: the chunked model's powerset has seven entries.
  const auto& table = offlinePowerset();
  std::vector<std::vector<float>> activity(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0f));
  for (std::int64_t f = 0; f < frames; ++f) {
    const float* row = scores.data() + f * classes;
    // On equal scores max_element returns the first, so the lower class index wins.
    const auto best = static_cast<std::size_t>(std::max_element(row, row + classes) - row);
    // The table has seven entries, so a winning class of 7 or above is not looked up and the frame
    // stays silent for all three speakers.
    if (best < 7)
      for (int s : table[best]) activity[static_cast<std::size_t>(f)][static_cast<std::size_t>(s)] = 1.0f;
  }
  // The scores were copied out beforehand, so the prediction can be moved; the segments pointer
  // into it must not be used after this.
  return Segments{{std::move(activity)}, std::move(*out)};
}

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const Model> model) : m_model(std::move(model)) {
  m_logger.info("EmbeddingExtractor ready with its memory optimizer");
}

// Returns one 256-value vector per mask in the order of the masks, because processWindow pairs
// them with speakers by index. A speaker with too little activity still gets an entry, made of
// zeros.
Result<std::vector<std::vector<float>>> EmbeddingExtractor::getEmbeddings(const std::vector<float>& audio,
                                                                          const std::vector<std::vector<float>>& masks,
                                                                          float minActivityThreshold) const {
  std::vector<std::vector<float>> out;
  if (masks.empty()) return out;
  constexpr std::int64_t window = 160000;
  // The first mask sets the frame count for all; longer masks are cut to it and shorter ones leave
  // zeros at the end.
  const auto F = static_cast<std::int64_t>(masks.front().size());
  auto waveform = MultiArray::make({3, window}, DataType::Float32);
  auto maskArray = MultiArray::make({3, F}, DataType::Float32);
  if (!waveform || !maskArray) return fail(diarizerError(DiarizerFailure::MemoryAllocationFailed));
  float* w = waveform->dataAs<float>();
  std::int64_t c = std::min<std::int64_t>(static_cast<std::int64_t>(audio.size()), 3 * window);
  std::copy_n(audio.data(), c, w);
  // Repeats the audio by copying what is already there, doubling each time: 60000 samples become
  // 120000, then the last 40000 fill the window to 160000. Empty audio skips the loop, since a
  // copy of zero samples would never advance it.
  while (c >= 1 && c < window) {
    const std::int64_t k = std::min(window - c, c);
    std::copy_n(w, k, w + c);
    c += k;
  }
  // Frames covered by real audio, rounded to nearest and capped at F. With 589 frames and 40000
  // samples this is (23560000 + 80000) / 160000 = 147.
  const std::int64_t validFrames = std::min(F, (F * static_cast<std::int64_t>(audio.size()) + window / 2) / window);
  for (const auto& m : masks) {
    float sum = 0;
    for (float v : m) sum += v;
    // The comparison is strict, so a mask summing exactly to the threshold is still sent to the
    // model.
    if (sum < minActivityThreshold) {
      out.emplace_back(256, 0.0f);
      continue;
    }
    // The array is reused for every mask, so it is cleared first to keep the previous speaker's
    // frames out.
    maskArray->fill(0);
    float* mk = maskArray->dataAs<float>();
    const std::int64_t len = std::min<std::int64_t>(static_cast<std::int64_t>(m.size()), F);
    std::copy_n(m.data(), std::min(validFrames, len), mk);
    // The mask is repeated in step with the waveform, so that each copy of the audio meets the
    // same frames. From 147 valid frames of 589 the filled length goes to 294, 588 and 589. Zero
    // valid frames must skip the loop, which could not advance.
    if (validFrames >= 1)
      for (std::int64_t k2 = validFrames; k2 < len;) {
        const std::int64_t k = std::min(len - k2, k2);
        std::copy_n(mk, k, mk + k2);
        k2 += k;
      }
    auto r = m_model->predict(
        DictionaryFeatureProvider({{"waveform", FeatureValue(*waveform)}, {"mask", FeatureValue(*maskArray)}}));
    if (!r) return fail(r.error());
    const MultiArray* e = r->multiArray("embedding");
    // An output that is absent or shorter than 256 values becomes a zero vector instead of an
    // error, which keeps the result aligned with the masks.
    out.push_back(e != nullptr && e->count() >= 256 ? floatValues(*e, 256) : std::vector<float>(256, 0.0f));
  }
  return out;
}

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : m_config(config),
      m_speakers(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                 config.minEmbeddingUpdateDuration) {}

void DiarizerManager::initialize(DiarizerModels models) {
  m_logger.info("Initializing diarization system");
  // The extractor takes its model before models is moved from below; swapping the two steps would
  // hand it an emptied pointer.
  m_embeddingExtractor.emplace(models.embeddingModel);
  m_logger.info("EmbeddingExtractor initialized with embedding model");
  m_models = std::move(models);
}

void DiarizerManager::cleanup() {
  // Without models isAvailable() turns false and both embedding extraction and diarization answer
  // NotInitialized until initialize runs again. The speaker database is left as it was.
  m_models.reset();
  m_logger.info("Diarization resources cleaned up");
}

bool DiarizerManager::validateEmbedding(const std::vector<float>& embedding) {
  return AudioValidation::validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(const std::vector<float>& samples) {
  return AudioValidation::validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
  m_speakers.initializeKnownSpeakers(speakers, SpeakerInitializationMode::Skip, true);
}

// Uses a mask of ones as long as the segmentation model's declared frame axis, so the embedding
// draws on the whole stretch instead of one detected speaker. A model that declares no positive
// frame count is refused, as the mask could not be sized.
Result<std::vector<float>> DiarizerManager::extractSpeakerEmbedding(const std::vector<float>& samples) {
  if (!m_embeddingExtractor || !m_models) return fail(diarizerError(DiarizerFailure::NotInitialized));
  const FunctionDescription* f = m_models->segmentationModel->description().function();
  const FeatureDescription* out = f == nullptr ? nullptr : f->output("segments");
  if (out == nullptr || out->shape.size() < 2 || out->shape[1] <= 0)
    return fail(diarizerError(DiarizerFailure::ProcessingFailed,
                              "Cannot determine segmentation frame count from model output shape"));
  const std::vector<std::vector<float>> mask{std::vector<float>(static_cast<std::size_t>(out->shape[1]), 1.0f)};
  // The threshold of 10 is compared with the number of frames in the mask, not with the loudness
  // or length of the samples.
  auto embeddings = m_embeddingExtractor->getEmbeddings(samples, mask, 10.0f);
  if (!embeddings) return fail(embeddings.error());
  if (embeddings->empty()) return fail(diarizerError(DiarizerFailure::EmbeddingExtractionFailed));
  return embeddings->front();
}

// Processes the windows in time order and shifts each one's segments by atTime, which lets a
// caller feed a long recording in several calls. If a window fails, the segments gathered so far
// are dropped, but nothing here undoes speaker assignments already made.
Result<DiarizationResult> DiarizerManager::performCompleteDiarization(const std::vector<float>& samples, int sampleRate,
                                                                      double atTime,
                                                                      const std::function<void(double)>& progress) {
  if (!m_models) return fail(diarizerError(DiarizerFailure::NotInitialized));
  // Durations are rounded to whole seconds before use, so an overlap of 0.4 counts as 0. At 16000
  // Hz, 10 seconds with an overlap of 2 give a window of 160000 and a step of 128000 samples.
  const auto chunkSeconds = static_cast<std::int64_t>(std::round(m_config.chunkDuration));
  const auto overlapSeconds = static_cast<std::int64_t>(std::round(m_config.chunkOverlap));
  const std::int64_t window = static_cast<std::int64_t>(sampleRate) * chunkSeconds;
  const std::int64_t step = window - static_cast<std::int64_t>(sampleRate) * overlapSeconds;
  // A step of zero or less would never advance, and a window the segmentation model does not
  // take whole would leave part of every window unseen.
  if (sampleRate <= 0 || window <= 0 || step <= 0)
    return fail(diarizerError(DiarizerFailure::ProcessingFailed, "chunkOverlap must be smaller than chunkDuration"));
  // Used when the model declares no positive length for its audio input.
  std::int64_t modelWindow = 160000;
  if (const FunctionDescription* f = m_models->segmentationModel->description().function())
    if (const FeatureDescription* in = f->input("audio"); in != nullptr && !in->shape.empty() && in->shape.back() > 0)
      modelWindow = in->shape.back();
  // The sample rate matters here as well: 10 seconds at 8000 Hz is 80000 samples, which a model
  // expecting 160000 does not accept.
  if (window != modelWindow)
    return fail(diarizerError(
        DiarizerFailure::ProcessingFailed,
        "chunkDuration must match the segmentation model's window of " + std::to_string(modelWindow) + " samples"));
  const auto N = static_cast<std::int64_t>(samples.size());
  std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(window, 1)), 0.0f);
  DiarizationResult result;
  double segSum = 0, embSum = 0, clusterSum = 0;
  // With 400000 samples and a step of 160000 the windows start at 0, 160000 and 320000. The last
  // holds 80000 samples, and an empty buffer runs no window at all.
  for (std::int64_t s = 0; s < N; s += step) {
    // Clearing first means a short last window ends in silence, not in samples left from the
    // window before.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    std::copy(samples.begin() + s, samples.begin() + std::min(s + window, N), buffer.begin());
    auto w = processWindow(buffer, atTime + static_cast<double>(s) / sampleRate);
    if (!w) return fail(w.error());
    for (auto& seg : w->segments) result.segments.push_back(std::move(seg));
    segSum += w->segmentation;
    embSum += w->embedding;
    clusterSum += w->clustering;
    // The step may pass the end of the samples, so it is capped to keep the fraction at 1 or
    // below.
    if (progress) progress(static_cast<double>(std::min(s + step, N)) / static_cast<double>(N));
  }
  // This also reports completion for empty input. Otherwise the last window has already reported
  // 1.0, so callbacks must accept it twice.
  if (progress) progress(1.0);
  if (m_config.debugMode) {
    std::map<std::string, std::vector<float>> database;
    // Copies every speaker the manager holds, including those known before this call.
    for (const auto& [id, speaker] : m_speakers.speakers()) database[id] = speaker.currentEmbedding;
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(m_models->compilationDuration, 0, segSum, embSum, clusterSum, 0);
  }
  return result;
}

// Works on local speaker indexes until the database supplies ids, so masks, embeddings, activity
// totals and ids must all keep the same index k.
Result<DiarizerManager::WindowResult> DiarizerManager::processWindow(const std::vector<float>& window, double offset) {
  WindowResult out;
  auto t = SteadyClock::now();
  auto segments = m_segmentation.getSegments(window.data(), window.size(), *m_models->segmentationModel,
                                             static_cast<std::int64_t>(window.size()));
  if (!segments) return fail(segments.error());
  out.segmentation = secondsSince(t);
  t = SteadyClock::now();
  if (!m_embeddingExtractor) return fail(diarizerError(DiarizerFailure::NotInitialized));
  const auto& activity = segments->segments.front();
  const std::size_t frames = activity.size();
  const std::size_t speakers = frames == 0 ? 0 : activity.front().size();
  std::vector<std::vector<float>> masks(speakers, std::vector<float>(frames, 0.0f));
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (float v : activity[f]) sum += v;
    // Frames where two or more speakers are active stay zero in every mask, so each embedding
    // comes from speech without overlap. Activity 1,1,0 sums to 2 and is left out; 0,1,0 is
    // copied.
    if (sum < 2.0f)
      for (std::size_t k = 0; k < speakers; ++k) masks[k][f] = activity[f][k];
  }
  auto embeddings = m_embeddingExtractor->getEmbeddings(window, masks, m_config.minActiveFramesCount);
  if (!embeddings) return fail(embeddings.error());
  out.embedding = secondsSince(t);
  t = SteadyClock::now();
  // An empty id marks a local speaker that was not assigned, and no segments are made for it
  // below.
  std::vector<std::string> ids(speakers);
  std::vector<float> activityTotals(speakers, 0.0f);
  for (std::size_t k = 0; k < speakers; ++k) {
    // Overlapped frames count here, unlike in the masks, so this total can be larger than the
    // activity getEmbeddings checked.
    for (std::size_t f = 0; f < frames; ++f) activityTotals[k] += activity[f][k];
    const std::vector<float>& e = (*embeddings)[k];
    // The total must exceed the minimum: with the default of 10, ten active frames are skipped and
    // eleven go on to the embedding check.
    if (!(activityTotals[k] > m_config.minActiveFramesCount) || !AudioValidation::validateEmbedding(e)) continue;
    if (e.size() != 256) {
      m_logger.error("Invalid embedding size: " + std::to_string(e.size()));
      continue;
    }
    // The frame count is turned into seconds, so 100 active frames are passed as 1.6875.
    auto speaker = m_speakers.assignSpeaker(e, static_cast<float>(activityTotals[k] * frameSeconds));
    if (speaker) ids[k] = speaker->id;
  }
  out.clustering = secondsSince(t);
  for (std::size_t k = 0; k < speakers; ++k) {
    if (ids[k].empty()) continue;
    const std::vector<float>& e = (*embeddings)[k];
    float norm = 0;
    for (float v : e) norm += v * v;
    norm = std::sqrt(norm);
    // Scans for runs of active frames, where a is the first frame and f ends one past the last.
    std::size_t f = 0;
    while (f < frames) {
      auto activeAt = [&](std::size_t frame) {
        bool other = false;
        for (std::size_t j = 0; j < speakers; ++j)
          if (j != k && activity[frame][j] > 0.3f) other = true;
        // The limit drops to 0.15 when another speaker is active in the same frame. getSegments
        // yields just 1.0 or 0.0, so with its output both limits give the same answer.
        return activity[frame][k] > (other ? 0.15f : 0.3f);
      };
      if (!activeAt(f)) {
        ++f;
        continue;
      }
      const std::size_t a = f;
      while (f < frames && activeAt(f)) ++f;
      // Times are computed in double and narrowed at the end. At offset 10, a run from frame 100
      // up to 180 lasts from 11.6875 to 13.0375 seconds.
      const auto start = static_cast<float>(offset + static_cast<double>(a) * frameSeconds);
      const auto end = static_cast<float>(offset + static_cast<double>(f) * frameSeconds);
      // With the default minimum of 1 second, 59 frames (0.995625 s) are dropped and 60 (1.0125 s)
      // are kept. Since f is already past the run, continuing cannot loop on it. Each window is
      // measured alone, so speech crossing a boundary must reach the minimum on each side.
      if (end - start < m_config.minSpeechDuration) continue;
      // The norm factor is capped at 1. For a speaker whose only run is 80 frames the ratio is 1,
      // so a norm of 5 gives 0.5 and a norm of 10 or more gives 1.
      const float quality = activityTotals[k] / static_cast<float>(f - a) * std::min(norm / 10.0f, 1.0f);
      out.segments.emplace_back(ids[k], e, start, end, quality);
    }
  }
  // Segments were gathered speaker by speaker, so they are put in time order here. The stable sort
  // keeps the lower local index first when two start together.
  std::stable_sort(out.segments.begin(), out.segments.end(),
                   [](const TimedSpeakerSegment& x, const TimedSpeakerSegment& y) {
                     return x.startTimeSeconds < y.startTimeSeconds;
                   });
  return out;
}

}  // namespace sonvexa::diarizer
