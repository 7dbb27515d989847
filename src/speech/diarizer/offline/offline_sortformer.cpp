/*
 * Diarises a whole recording with one model that sees a fixed window of mel frames at a time.
 * Audio is resampled if needed, turned into time-major mel rows and cut into windows that may
 * overlap. Since the model can order its speakers differently from one window to the next, each
 * later window is matched to the joined result over the shared frames, renumbered and averaged in.
 * The joined matrix then rebuilds a DiarizerTimeline. Models must be installed first, and one
 * mutex keeps installing and processing apart.
 */
#include "speech/diarizer/offline/offline_sortformer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>

#include "speech/diarizer/sortformer_error.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"

namespace sonvexa::diarizer {

// Both load paths end here. The two input arrays are allocated once and reused by each runOffline
// call, which avoids an allocation per window. The mel array is laid out as batch, mel bin, frame.
Result<OfflineSortformerModels> OfflineSortformerModels::make(const OfflineSortformerConfig& config,
                                                              std::shared_ptr<const Model> main,
                                                              double compilationDuration) {
  OfflineSortformerModels m;
  m.mainModel = std::move(main);
  m.compilationDuration = compilationDuration;
  m.config = config;
  m.memoryOptimizer = std::make_shared<AlignedArrayPool>();
  auto mel =
      m.memoryOptimizer->createAlignedArray({1, config.melFeatures(), config.windowMelFrames()}, DataType::Float32);
  if (!mel) return fail(mel.error());
  auto length = m.memoryOptimizer->createAlignedArray({1}, DataType::Int32);
  if (!length) return fail(length.error());
  m.melArray = *mel;
  m.melLengthArray = *length;
  return m;
}

}  // namespace sonvexa::diarizer

namespace sonvexa::diarizer {

namespace {

AppLogger& modelsLogger() {
  static AppLogger logger("OfflineSortformerModels");
  return logger;
}

std::string seconds2(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", s);
  return buf;
}

// At 16000 samples per second, a hop of 160 gives one mel row every 10 ms, and a window of 400
// covers 25 ms. The value of nMels has to equal the configuration's melFeatures(), because
// processComplete uses the latter as the row stride into this output.
AudioMelSpectrogram::Config melConfig() {
  AudioMelSpectrogram::Config c;
  c.sampleRate = 16000;
  c.nFFT = 512;
  c.hopLength = 160;
  c.winLength = 400;
  c.nMels = 128;
  c.preemph = 0.97f;
  c.logFloor = 5.9604645e-08f;
  c.logFloorMode = AudioMelSpectrogram::LogFloorMode::Additive;
  c.windowPeriodic = false;
  c.padTo = 1;
  return c;
}

// Visits every permutation by recursive exchange; the identity comes first.
template <class F>
void enumeratePermutations(std::vector<int>& q, std::size_t depth, F& visit) {
  // At full depth the order is complete. For three items the visits run 012, 021, 102, 120, 210,
  // 201. The count grows as a factorial, 24 for four speakers and 40320 for eight.
  if (depth == q.size()) {
    visit(q);
    return;
  }
  for (std::size_t i = 0; i < q.size() - depth; ++i) {
    std::swap(q[depth], q[depth + i]);
    enumeratePermutations(q, depth + 1, visit);
    // Undoes the exchange so that the next choice at this depth starts from the same order;
    // without it, some permutations would repeat and others would be missed.
    std::swap(q[depth], q[depth + i]);
  }
}

}  // namespace

// The measured time covers loading the model only, not the allocation of the input arrays in make.
Result<OfflineSortformerModels> OfflineSortformerModels::load(const OfflineSortformerConfig& config,
                                                              const std::filesystem::path& modelPath,
                                                              ComputeUnits computeUnits) {
  const auto started = std::chrono::steady_clock::now();
  ModelConfiguration mc;
  mc.computeUnits = computeUnits;
  auto model = CompiledModel::load(modelPath, mc);
  if (!model) return fail(model.error());
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  modelsLogger().info("Loaded offline Sortformer model in " + seconds2(elapsed) +
                      "s (computeUnits=" + std::to_string(static_cast<int>(computeUnits)) + ")");
  return make(config, *model, elapsed);
}

// The elapsed time reported here includes any download. The bundle name depends on the configured
// precision and serves as the requested file, the variant passed to the hub and the key for
// finding the loaded model.
Result<OfflineSortformerModels> OfflineSortformerModels::loadFromHuggingFace(
    const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory,
    ComputeUnits computeUnits, const models::ProgressHandler& progress) {
  const auto started = std::chrono::steady_clock::now();
  const std::filesystem::path folder = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const std::string bundle = models::ModelNames::Sortformer::offlineBundle(config.precision);
  modelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
  using Loaded = std::shared_ptr<const Model>;
  const std::function<Result<Loaded>(const std::filesystem::path&, const ModelConfiguration&)> loader =
      [](const std::filesystem::path& path, const ModelConfiguration& mc) -> Result<Loaded> {
    auto m = CompiledModel::load(path, mc);
    if (!m) return fail(m.error());
    return Loaded(*m);
  };
  auto loaded = models::ModelHub::loadModels<Loaded>(models::Repo::sortformer, {bundle}, folder, computeUnits, loader,
                                                     bundle, models::DownloadConfig::defaults(), progress);
  if (!loaded) {
    // A cancelled download says nothing about the state of the cache, so the diagnosis is skipped
    // for it. In both cases the original error goes back to the caller.
    if (!models::RetryPolicy::isCancellation(loaded.error())) {
      auto required = models::ModelNames::requiredModels(models::Repo::sortformer, bundle);
      // Makes sure the requested bundle is among the names diagnosed, whatever requiredModels
      // returns.
      required.insert(bundle);
      models::ModelHub::diagnoseLoadFailure(models::Repo::sortformer, folder, required);
    }
    return fail(loaded.error());
  }
  auto it = loaded->find(bundle);
  if (it == loaded->end() || !it->second)
    return fail(
        sortformerError(SortformerError::modelLoadFailed, "Failed to load offline Sortformer model from HuggingFace"));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  modelsLogger().info("Offline Sortformer model loaded from HuggingFace in " + seconds2(elapsed) + "s");
  return make(config, it->second, elapsed);
}

// Runs one window and returns the speaker_preds values as a flat float vector. Although const, it
// writes into the shared input arrays, so two calls on the same object must not overlap;
// processComplete ensures this by holding its lock.
Result<std::vector<float>> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                               int validMelFrames) const {
  const int w = config.windowMelFrames(), m = config.melFeatures();
  // A count above the window size is cut to it and a negative one becomes 0, so the copy below
  // stays inside the array. The size check then uses the clamped count.
  const int n = std::clamp(validMelFrames, 0, w);
  if (melTimeMajor.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(m))
    return fail(sortformerError(SortformerError::invalidState,
                                "mel frames hold " + std::to_string(melTimeMajor.size()) + " values, " +
                                    std::to_string(static_cast<std::int64_t>(n) * m) + " needed"));
  // The input holds all bins of one frame together, while the model's array holds all frames of
  // one bin together. With w = 4 and m = 2, the input value at index 3 (frame 1, bin 1) goes to
  // index 1 * 4 + 1 = 5.
  float* mel = melArray.dataAs<float>();
  for (int t = 0; t < n; ++t)
    for (int b = 0; b < m; ++b)
      mel[static_cast<std::size_t>(b) * w + t] = melTimeMajor[static_cast<std::size_t>(t) * m + b];
  // The array is reused from window to window: clear what the last one left past this one.
  if (n < w)
    for (int b = 0; b < m; ++b)
      std::fill(mel + static_cast<std::size_t>(b) * w + n, mel + static_cast<std::size_t>(b + 1) * w, 0.0f);
  // Tells the model how many frames are real, since the array itself always has the full window
  // width.
  melLengthArray.dataAs<std::int32_t>()[0] = n;
  auto out = mainModel->predict(
      DictionaryFeatureProvider({{"mel", FeatureValue(melArray)}, {"mel_length", FeatureValue(melLengthArray)}}));
  if (!out) return fail(out.error());
  const MultiArray* preds = out->multiArray("speaker_preds");
  if (!preds || (preds->dataType() != DataType::Float32 && preds->dataType() != DataType::Float16))
    return fail(sortformerError(SortformerError::inferenceFailed, "Missing speaker_preds"));
  // Element access through value() yields a number for both accepted types, so half-precision
  // output is widened here and callers only handle float.
  std::vector<float> values(static_cast<std::size_t>(preds->count()));
  for (std::int64_t i = 0; i < preds->count(); ++i)
    values[static_cast<std::size_t>(i)] = static_cast<float>(preds->value(i));
  return values;
}

// Returns, for each speaker index of the current window, the matching index in the previous
// output. The match maximises the summed products of the two activities over the shared frames.
// Both spans are frame-major with one value per speaker, and unusable sizes give the identity.
std::vector<int> bestSpeakerPermutation(std::span<const float> previous, std::span<const float> current, int frames,
                                        int speakers) {
  std::vector<int> identity(static_cast<std::size_t>(std::max(speakers, 0)));
  for (int k = 0; k < speakers; ++k) identity[static_cast<std::size_t>(k)] = k;
  const auto need = static_cast<std::size_t>(std::max(frames, 0)) * identity.size();
  if (frames <= 0 || speakers <= 0 || previous.size() < need || current.size() < need) return identity;
  const auto K = static_cast<std::size_t>(speakers);
  // Row j, column k collects how strongly previous speaker j and current speaker k are active
  // together. Computing it once makes each permutation cost only K additions, however many frames
  // are shared.
  std::vector<float> sim(K * K, 0.0f);
  for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f)
    for (std::size_t j = 0; j < K; ++j) {
      const float a = previous[f * K + j];
      // A zero would add nothing to its whole row, so the inner loop is skipped.
      if (a == 0) continue;
      for (std::size_t k = 0; k < K; ++k) sim[j * K + k] += a * current[f * K + k];
    }
  std::vector<int> best = identity, q = identity;
  float bestScore = std::numeric_limits<float>::lowest();
  auto visit = [&](const std::vector<int>& p) {
    float score = 0;
    for (std::size_t j = 0; j < K; ++j) score += sim[j * K + static_cast<std::size_t>(p[j])];
    // The strict comparison keeps the earliest of equal scores. The identity is visited first, so
    // silence in the shared frames leaves the numbering unchanged.
    if (score > bestScore) {
      bestScore = score;
      best = p;
    }
  };
  enumeratePermutations(q, 0, visit);
  std::vector<int> result(K);
  // The search yields the current index for each previous one, but the caller needs the reverse. A
  // best of [1, 2, 0] becomes [2, 0, 1]: current speaker 0 continues previous speaker 2.
  for (std::size_t j = 0; j < K; ++j) result[static_cast<std::size_t>(best[j])] = static_cast<int>(j);
  return result;
}

// The configuration is copied into the member, not moved, because the default timeline settings
// are still derived from the parameter afterwards.
OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : m_config(config),
      m_timelineConfig(timelineConfig.value_or(
          DiarizerTimelineConfig::defaults(config.numSpeakers(), config.frameDurationSeconds()))),
      m_mel(melConfig()) {}

// Takes the same lock as processing, so a call from another thread waits until a running recording
// is finished.
bool OfflineSortformerDiarizer::isAvailable() const {
  std::lock_guard g(m_lock);
  return m_models.has_value();
}

// Loading happens before the lock is taken, so a slow load does not hold up a run using the
// current models. On failure the installed models stay as they are.
Result<void> OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath, ComputeUnits computeUnits) {
  auto models = OfflineSortformerModels::load(m_config, modelPath, computeUnits);
  if (!models) return fail(models.error());
  initialize(std::move(*models));
  return {};
}

Result<void> OfflineSortformerDiarizer::initializeFromHuggingFace(ComputeUnits computeUnits,
                                                                  const models::ProgressHandler& progress) {
  auto models = OfflineSortformerModels::loadFromHuggingFace(m_config, std::nullopt, computeUnits, progress);
  if (!models) return fail(models.error());
  initialize(std::move(*models));
  return {};
}

// The swap waits for a running processComplete, so the models cannot change between two windows of
// one recording.
void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
  std::lock_guard g(m_lock);
  m_models = std::move(models);
}

Result<std::shared_ptr<DiarizerTimeline>> OfflineSortformerDiarizer::processComplete(
    const std::filesystem::path& audioFile) {
  // Decoding and conversion run before the lock is taken. The samples come out at the model's
  // rate, so no source rate is passed on and they are not resampled a second time.
  AudioConverter converter(AudioFormat::monoFloat(m_config.sampleRate()));
  auto samples = converter.resampleAudioFile(audioFile);
  if (!samples) return fail(samples.error());
  return processComplete(*samples, std::nullopt);
}

Result<std::shared_ptr<DiarizerTimeline>> OfflineSortformerDiarizer::processComplete(
    std::span<const float> input, std::optional<double> sourceSampleRate) {
  // Held for the whole run because the windows share the model's input arrays. Missing models are
  // reported before the input is looked at, so even empty audio fails until initialize has been
  // called.
  std::lock_guard g(m_lock);
  if (!m_models) return fail(sortformerError(SortformerError::notInitialized));
  auto timeline = DiarizerTimeline::make(m_timelineConfig);
  if (!timeline) return timeline;

  // Declared outside the branch because input is pointed at this buffer and has to remain valid
  // until the mel rows are computed.
  std::vector<float> resampled;
  if (sourceSampleRate && *sourceSampleRate != static_cast<double>(m_config.sampleRate()) && !input.empty()) {
    auto r = AudioConverter(AudioFormat::monoFloat(m_config.sampleRate())).resample(input, *sourceSampleRate);
    if (!r) return fail(r.error());
    resampled = std::move(*r);
    input = resampled;
  }
  // No audio, or audio too short for a single mel frame, is a success with an empty timeline.
  if (input.empty()) return timeline;

  const auto mel = m_mel.computeFlatTransposed(input, 0, AudioMelSpectrogram::PaddingMode::Center);
  const std::int64_t T = mel.numFrames;
  if (T < 1) return timeline;
  const std::int64_t O = m_config.windowOutputFrames(), S = m_config.subsamplingFactor(), K = m_config.numSpeakers();
  const std::int64_t W = O * S, M = m_config.melFeatures();
  // Capping the overlap at O - 1 keeps the hop at one output frame or more, so the loop always
  // advances. With O = 10, S = 8 and an overlap of 3, W is 80 and the hop 56, so the second window
  // starts at output frame 7 and shares frames 7, 8 and 9 with the first.
  const std::int64_t overlap = std::min<std::int64_t>(O - 1, m_config.overlapOutputFrames);
  const std::int64_t hop = S * (O - std::max<std::int64_t>(0, overlap));
  // Rounds up so that a partial group of mel frames still gets an output frame: T = 100 with S = 8
  // gives 13.
  const std::int64_t N = (T + S - 1) / S;
  std::vector<float> joined(static_cast<std::size_t>(N * K), 0.0f);
  std::vector<bool> filled(static_cast<std::size_t>(N), false);

  std::int64_t windows = 0;
  for (std::int64_t start = 0; start < T; start += hop) {
    const std::int64_t length = std::min(T - start, W);
    std::span<const float> frames(mel.mel.data() + start * M, static_cast<std::size_t>(length * M));
    auto p = m_models->runOffline(frames, static_cast<int>(length));
    if (!p) return fail(p.error());
    // Counts only the output frames backed by real mel rows, so predictions for the zero padding
    // of a short last window are ignored. A length of 24 with S = 8 leaves 3.
    const std::int64_t valid = std::min((length + S - 1) / S, O);
    if (static_cast<std::int64_t>(p->size()) < valid * K)
      return fail(sortformerError(
          SortformerError::inferenceFailed,
          "speaker_preds holds " + std::to_string(p->size()) + " values, " + std::to_string(valid * K) + " needed"));
    // The division is exact, because the hop is a multiple of S and each start therefore falls on
    // an output frame.
    const std::int64_t first = start / S;
    std::vector<int> perm(static_cast<std::size_t>(K));
    for (std::int64_t k = 0; k < K; ++k) perm[static_cast<std::size_t>(k)] = static_cast<int>(k);
    if (windows > 0 && overlap > 0) {
      // Limits the comparison to frames present in the joined matrix, in this window and in the
      // overlap, which also keeps the subspan within bounds.
      const std::int64_t c = std::min({N - first, valid, overlap});
      if (c > 0)
        perm = bestSpeakerPermutation(std::span<const float>(joined).subspan(static_cast<std::size_t>(first * K),
                                                                             static_cast<std::size_t>(c * K)),
                                      *p, static_cast<int>(c), static_cast<int>(K));
    }
    for (std::int64_t i = 0; i < valid; ++i) {
      const std::int64_t gFrame = first + i;
      if (gFrame >= N) break;
      for (std::int64_t k = 0; k < K; ++k) {
        float& slot = joined[static_cast<std::size_t>(gFrame * K + perm[static_cast<std::size_t>(k)])];
        const float v = (*p)[static_cast<std::size_t>(i * K + k)];
        // The first value for a frame is stored as it is, and a later window is averaged in: 0.2
        // followed by 0.6 gives 0.4. If a third window reaches the same frame, it counts for half
        // and the earlier two share the other half.
        slot = filled[static_cast<std::size_t>(gFrame)] ? (slot + v) * 0.5f : v;
      }
      // Set only after all speakers of the frame are written; setting it inside the loop would
      // average the remaining speakers with the initial zeros.
      filled[static_cast<std::size_t>(gFrame)] = true;
    }
    ++windows;
    // A window shorter than W has reached the end of the audio. Without this stop, a large overlap
    // would add ever shorter windows over the same tail and average them in again.
    if (T - start < W) break;
  }
  m_logger.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(N) + " frames");
  auto& tl = **timeline;
  // The timeline's own lock is taken while m_lock is still held, and rebuildLocked runs under it.
  // Code that needs both locks should keep this order to avoid a deadlock.
  std::lock_guard tg(tl.lock());
  if (auto u = tl.rebuildLocked(joined, {}, false, true); !u) return fail(u.error());
  return timeline;
}

}  // namespace sonvexa::diarizer
