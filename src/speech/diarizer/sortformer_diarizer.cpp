/*
 * Runs streaming speaker diarization: audio becomes log-mel frames, frames become chunks, the
 * model scores each chunk together with the speaker cache and FIFO, and the updated probabilities
 * go to a timeline. Live audio, whole recordings and enrolment share one model, one streaming
 * state and one timeline, so each starts by resetting what the previous use left behind. Methods
 * ending in Locked expect the caller to hold the matching lock, and the diarizer's lock is taken
 * before the timeline's. A model must be installed before chunks can run, and after finalizing,
 * audio is ignored until a reset.
 */
#include "speech/diarizer/sortformer_diarizer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"

namespace sonvexa::diarizer {

namespace {

// A function-local static, so the static loading functions can log without an object and the
// logger is created on first use.
AppLogger& modelsLogger() {
  static AppLogger logger("SortformerModels");
  return logger;
}

// The format must take exactly one double. Output longer than 63 characters is cut off rather than
// overflowing the buffer.
std::string fixed(double v, const char* format) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

Result<MultiArray> array(const Shape& shape, DataType type) {
  auto a = MultiArray::make(shape, type);
  if (!a) return fail(a.error());
  return *a;
}

// Copies what fits and clears the rest, so nothing of the last chunk stays behind.
void fill(MultiArray& target, std::span<const float> values) {
  float* out = target.dataAs<float>();
  const auto count = static_cast<std::size_t>(target.count());
  const std::size_t n = std::min(count, values.size());
  std::copy_n(values.begin(), n, out);
  std::fill(out + n, out + count, 0.0f);
}

// Tries the names in order of preference and skips an entry of the wrong type or, if asked, an
// empty one. Returns null when none fits, so callers can report which output is absent.
const MultiArray* firstOf(const DictionaryFeatureProvider& out, std::initializer_list<const char*> names,
                          std::initializer_list<DataType> types, bool nonEmpty = false) {
  for (const char* name : names) {
    const MultiArray* a = out.multiArray(name);
    if (a && std::find(types.begin(), types.end(), a->dataType()) != types.end() && (!nonEmpty || a->count() > 0))
      return a;
  }
  return nullptr;
}

// Must stay equal to the settings in SortformerFeatureLoader, or live audio and whole recordings
// would give the model different features for the same sound.
AudioMelSpectrogram::Config streamingMelConfig() {
  AudioMelSpectrogram::Config c;
  c.sampleRate = 16000;
  c.nFFT = 512;
  c.hopLength = 160;
  c.winLength = 400;
  c.windowPeriodic = false;
  c.nMels = 128;
  c.preemph = 0.97f;
  c.logFloor = 5.9604645e-08f;
  c.logFloorMode = AudioMelSpectrogram::LogFloorMode::Additive;
  c.padTo = 1;
  return c;
}

// Must equal nFFT above, because it sizes the half-window padding at both ends of the stream.
constexpr int kFftSize = 512;

}  // namespace

// Accepts an optional sign followed by digits and nothing else; spaces, an empty text or a lone
// sign give no value.
std::optional<int> parseMetadataInteger(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
    // One more than the int maximum is let through for now, because -2147483648 needs it; the
    // final range check rejects the same digits without a minus. Stopping here also keeps v far
    // from overflowing.
    if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  v = negative ? -v : v;
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return std::nullopt;
  return static_cast<int>(v);
}

// Allocates the input arrays once, with shapes taken from the configuration, and they are reused
// for each chunk. With a chunk of 6 and contexts of 1 and 7, the chunk array is 1 x 112 x 128.
Result<SortformerModels> SortformerModels::make(const SortformerConfig& c, std::shared_ptr<const Model> main,
                                                double compilationDuration) {
  SortformerModels m;
  m.mainModel = std::move(main);
  m.compilationDuration = compilationDuration;
  const std::pair<MultiArray*, Shape> floatsOf[] = {{&m.chunkArray, {1, c.chunkMelFrames(), c.melFeatures}},
                                                    {&m.fifoArray, {1, c.fifoLen, c.preEncoderDims}},
                                                    {&m.spkcacheArray, {1, c.spkcacheLen, c.preEncoderDims}}};
  for (const auto& [slot, shape] : floatsOf) {
    auto a = array(shape, DataType::Float32);
    if (!a) return fail(a.error());
    *slot = *a;
  }
  for (MultiArray* slot : {&m.chunkLengthArray, &m.fifoLengthArray, &m.spkcacheLengthArray}) {
    auto a = array({1}, DataType::Int32);
    if (!a) return fail(a.error());
    *slot = *a;
  }
  return m;
}

ModelConfiguration SortformerModels::defaultConfiguration() {
  ModelConfiguration c;
  c.allowLowPrecisionAccumulationOnGpu = true;
  // The variable only has to exist; its value is not looked at.
  c.computeUnits = std::getenv("CI") ? ComputeUnits::CpuAndAccelerator : ComputeUnits::All;
  return c;
}

// Restricts only the fp16 high-context variants, and only on machines with less than 8 GiB of
// memory. The caller can pass the memory size instead of having it read from the system.
ComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& c, std::optional<std::uint64_t> memory) {
  using V = SortformerConfig::Variant;
  if (!c.modelVariant || (*c.modelVariant != V::highContextV2 && *c.modelVariant != V::highContextV2_1) ||
      c.precision != SortformerConfig::Precision::fp16)
    return ComputeUnits::All;
  if (!memory) {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    // An unreadable memory size counts as 0, which leads to the cautious CPU-only choice below.
    memory = pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
  }
  const double gib = static_cast<double>(*memory) / static_cast<double>(std::uint64_t{1} << 30);
  if (gib >= 8) return ComputeUnits::All;
  const std::string name = *c.modelVariant == V::highContextV2 ? "highContextV2" : "highContextV2_1";
  modelsLogger().warning("Loading large fp16 " + name + " head on a " + fixed(gib, "%.1f") +
                         "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
                         "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                         "computeUnits explicitly to override.");
  return ComputeUnits::CpuOnly;
}

// Returns all five values or none: one absent or malformed entry makes the whole result empty.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
  const auto& meta = mainModel->description().metadata;
  int values[5];
  // The order must match the fields of EmbeddedConfig, since the values are passed on by position.
  const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
  for (int i = 0; i < 5; ++i) {
    auto it = meta.find(keys[i]);
    if (it == meta.end()) return std::nullopt;
    auto v = parseMetadataInteger(it->second);
    if (!v) return std::nullopt;
    values[i] = *v;
  }
  return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

Result<SortformerModels> SortformerModels::load(const SortformerConfig& config, const std::filesystem::path& path,
                                                std::optional<ComputeUnits> units) {
  modelsLogger().info("Loading Sortformer models from local paths (combined pipeline mode)");
  // The measured time covers the model load and is kept as compilationDuration.
  const auto started = std::chrono::steady_clock::now();
  ModelConfiguration mc;
  mc.computeUnits = units.value_or(recommendedComputeUnits(config));
  auto model = CompiledModel::load(path, mc);
  if (!model) return fail(model.error());
  modelsLogger().info(
      "Loaded main Sortformer model (computeUnits=" + std::to_string(static_cast<int>(mc.computeUnits)) + ")");
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  modelsLogger().info("Models loaded in " + fixed(elapsed, "%.2f") + "s");
  return make(config, *model, elapsed);
}

Result<SortformerModels> SortformerModels::loadFromHuggingFace(
    const SortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory,
    std::optional<ComputeUnits> units, const models::ProgressHandler& progress) {
  modelsLogger().info("Loading Sortformer models from HuggingFace...");
  const auto started = std::chrono::steady_clock::now();
  const auto folder = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  // The bundle name is derived from the variant, so a configuration without one cannot be
  // downloaded.
  if (!config.modelVariant)
    return fail(sortformerError(SortformerError::modelLoadFailed, "Unsupported Sortformer configuration"));
  const std::string bundle = models::ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
  modelsLogger().info("Downloading Sortformer models from HuggingFace from bundle: " + bundle + "...");
  using Loaded = std::shared_ptr<const Model>;
  // Adapts the compiled-model loader to the shared const pointer type that the hub's template is
  // given here.
  const std::function<Result<Loaded>(const std::filesystem::path&, const ModelConfiguration&)> loader =
      [](const std::filesystem::path& p, const ModelConfiguration& mc) -> Result<Loaded> {
    auto m = CompiledModel::load(p, mc);
    if (!m) return fail(m.error());
    return Loaded(*m);
  };
  auto loaded = models::ModelHub::loadModels<Loaded>(models::Repo::sortformer, {bundle}, folder,
                                                     units.value_or(recommendedComputeUnits(config)), loader, bundle,
                                                     models::DownloadConfig::defaults(), progress);
  if (!loaded) return fail(loaded.error());
  auto it = loaded->find(bundle);
  // A successful load can still lack the requested bundle or hold a null model; both count as
  // failure, so make() gets a usable pointer.
  if (it == loaded->end() || !it->second)
    return fail(sortformerError(SortformerError::modelLoadFailed, "Failed to load Sortformer models from HuggingFace"));
  // Includes any download time as well as the model load.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  modelsLogger().info("Sortformer models loaded from HuggingFace in " + fixed(elapsed, "%.2f") + "s");
  return make(config, it->second, elapsed);
}

// Writes the inputs into the reused arrays, runs the model and copies its outputs into plain
// vectors. Although const, it overwrites shared buffers, so two calls on the same object must not
// overlap; the diarizer calls it while holding its lock.
Result<SortformerModels::MainModelOutput> SortformerModels::runMainModel(std::span<const float> chunk, int chunkLength,
                                                                         std::span<const float> spkcache,
                                                                         int spkcacheLength,
                                                                         std::span<const float> fifo,
                                                                         int fifoLength) const {
  // The copies must share storage with the members: fill() writes through the copies, while the
  // prediction below is given the members.
  MultiArray c = chunkArray, f = fifoArray, s = spkcacheArray;
  fill(c, chunk);
  fill(f, fifo);
  fill(s, spkcache);
  // The arrays have a fixed size and are padded with zeros, so these counts tell the model how
  // many rows are real.
  chunkLengthArray.dataAs<std::int32_t>()[0] = chunkLength;
  fifoLengthArray.dataAs<std::int32_t>()[0] = fifoLength;
  spkcacheLengthArray.dataAs<std::int32_t>()[0] = spkcacheLength;
  auto out = mainModel->predict(DictionaryFeatureProvider({{"chunk", FeatureValue(chunkArray)},
                                                           {"chunk_lengths", FeatureValue(chunkLengthArray)},
                                                           {"spkcache", FeatureValue(spkcacheArray)},
                                                           {"spkcache_lengths", FeatureValue(spkcacheLengthArray)},
                                                           {"fifo", FeatureValue(fifoArray)},
                                                           {"fifo_lengths", FeatureValue(fifoLengthArray)}}));
  if (!out) return fail(out.error());
  MainModelOutput r;
  const MultiArray* preds = firstOf(*out, {"speaker_preds_out", "speaker_preds"}, {DataType::Float32});
  if (!preds)
    return fail(sortformerError(SortformerError::inferenceFailed, "Missing speaker_preds or speaker_preds_out"));
  r.predictions = floatValues(*preds);
  // The array must not be empty, because its first element is read right after the check.
  const MultiArray* lengths =
      firstOf(*out, {"chunk_pre_encoder_lengths_out", "chunk_pre_encoder_lengths"}, {DataType::Int32}, true);
  if (!lengths)
    return fail(sortformerError(SortformerError::inferenceFailed,
                                "Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"));
  r.chunkLength = static_cast<int>(lengths->value(0));
  const MultiArray* embs = firstOf(*out, {"chunk_pre_encoder_embs_out", "chunk_pre_encoder_embs"}, {DataType::Float32});
  // Half precision is accepted only under the first name, and only after no Float32 array was
  // found under either name.
  if (!embs) embs = firstOf(*out, {"chunk_pre_encoder_embs_out"}, {DataType::Float16});
  if (!embs) return fail(sortformerError(SortformerError::inferenceFailed, "Missing chunk_pre_encoder_embs_out"));
  r.chunkEmbeddings = floatValues(*embs);
  return r;
}

// The updater and the state are built from m_config, not from the parameter, which has been moved
// from. m_config must therefore be declared before them in the class.
SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : DiarizerBase("SortformerDiarizerPipeline"),
      m_config(std::move(config)),
      m_updater(m_config),
      m_state(m_config),
      m_mel(streamingMelConfig()) {
  // Fixed by the configuration, so they are read without the lock.
  m_targetSampleRate = m_config.sampleRate;
  // Output frames per second: a subsampling factor of 8 and a stride of 160 at 16000 Hz make a
  // frame 0.08 s long, hence 12.5.
  m_modelFrameHz = 1.0 / static_cast<double>(m_config.frameDurationSeconds());
  m_numSpeakers = m_config.numSpeakers;
  // The model decides the number of speakers, so a different value from the caller is overwritten.
  timelineConfig.numSpeakers = m_config.numSpeakers;
  m_timeline = makeTimeline(timelineConfig,
                            DiarizerTimelineConfig::defaults(m_config.numSpeakers, m_config.frameDurationSeconds()));
  // Called without the lock because no other thread can know the object yet.
  audioResetLocked();
}

bool SortformerDiarizer::isAvailable() const {
  std::lock_guard g(m_lock);
  return m_models.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
  std::lock_guard g(m_lock);
  return m_numFramesProcessed;
}

// Returns a full copy of the buffers, so the caller gets a consistent snapshot that later chunks
// do not change.
SortformerStreamingState SortformerDiarizer::state() const {
  std::lock_guard g(m_lock);
  return m_state;
}

// The token is tested between chunks, not inside a model run. Setting it takes the lock, so a new
// token waits for a running call to finish; pass it before starting long work.
void SortformerDiarizer::setStopToken(std::stop_token stop) {
  std::lock_guard g(m_lock);
  m_stop = std::move(stop);
}

// Compares the chunk, context, FIFO and cache sizes recorded in the model with the configuration.
// A mismatch is only logged and the model is still installed; a model without complete metadata
// passes silently.
void SortformerDiarizer::checkEmbeddedConfig(const SortformerModels& models) const {
  const auto e = models.embeddedConfig();
  if (!e) return;
  const SortformerModels::EmbeddedConfig mine{m_config.chunkLen, m_config.chunkLeftContext, m_config.chunkRightContext,
                                              m_config.fifoLen, m_config.spkcacheLen};
  if (*e == mine) return;
  auto list = [](const SortformerModels::EmbeddedConfig& c) {
    return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
           ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
           ", spkcacheLen=" + std::to_string(c.spkcacheLen);
  };
  m_logger.error(
      "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces "
      "incorrect and much slower diarization (issue #726). diarizer(" +
      list(mine) + ") vs model(" + list(*e) +
      "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

// The cache and FIFO hold embeddings from the previous model, so a new model always starts with a
// fresh state and no speakers.
void SortformerDiarizer::installLocked(SortformerModels models) {
  m_models = std::move(models);
  m_state = SortformerStreamingState(m_config);
  sessionResetLocked(false);
}

Result<void> SortformerDiarizer::initialize(const std::filesystem::path& path, std::optional<ComputeUnits> units) {
  m_logger.info("Initializing Sortformer diarizer (combined pipeline mode)");
  auto models = SortformerModels::load(m_config, path, units);
  if (!models) return fail(models.error());
  checkEmbeddedConfig(*models);
  // Read before the models are moved away below.
  const double duration = models->compilationDuration;
  {
    // The slow load has already happened without the lock, so other calls are held up only for the
    // swap.
    std::lock_guard g(m_lock);
    installLocked(std::move(*models));
  }
  m_logger.info("Sortformer initialized in " + fixed(duration, "%.2f") + "s");
  return {};
}

void SortformerDiarizer::initialize(SortformerModels models) {
  checkEmbeddedConfig(models);
  std::lock_guard g(m_lock);
  installLocked(std::move(models));
  m_logger.info("Sortformer initialized with pre-loaded models");
}

// Clears the audio and mel side only. The speaker cache, the FIFO and the chunk count are left
// alone, which enrolment relies on.
void SortformerDiarizer::audioResetLocked() {
  m_featureBuffer.clear();
  m_startFeat = 0;
  m_lastAudioSample = 0;
  m_melFramesEmitted = 0;
  m_melInputExhausted = false;
  m_warnedDroppedAudio = false;
  m_realSamplesReceived = 0;
  m_audioBuffer.clear();
  // Half an FFT window of zeros stands in for the audio before the first sample, so the first
  // frame is centred on sample 0 as in centre padding.
  m_audioBuffer.assign(kFftSize / 2, 0.0f);
}

// Does not touch m_state; callers decide whether the speaker cache survives. The flag says whether
// the timeline keeps its speakers.
void SortformerDiarizer::sessionResetLocked(bool keepingSpeakers) {
  audioResetLocked();
  m_chunkIndex = 0;
  m_numFramesProcessed = 0;
  m_finalized = false;
  {
    std::lock_guard tg(m_timeline->lock());
    m_timeline->resetLocked(keepingSpeakers);
  }
  m_featureBuffer.reserve(static_cast<std::size_t>(m_config.chunkMelFrames() + m_config.coreFrames()) *
                          static_cast<std::size_t>(m_config.melFeatures));
}

// Without a rate the samples are taken to be at the model's rate already and are only copied.
Result<std::vector<float>> SortformerDiarizer::resample(std::span<const float> samples,
                                                        std::optional<double> rate) const {
  if (!rate || *rate == static_cast<double>(m_config.sampleRate) || samples.empty())
    return std::vector<float>(samples.begin(), samples.end());
  return AudioConverter(AudioFormat::monoFloat(m_config.sampleRate)).resample(samples, *rate);
}

void SortformerDiarizer::intakeLocked(std::span<const float> samples) {
  if (m_melInputExhausted) {
    // Warns once per session; the flag is cleared by audioResetLocked().
    if (!m_warnedDroppedAudio) {
      m_warnedDroppedAudio = true;
      m_logger.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
    }
    return;
  }
  m_audioBuffer.insert(m_audioBuffer.end(), samples.begin(), samples.end());
  m_realSamplesReceived += static_cast<std::int64_t>(samples.size());
  emitCompletedFramesLocked();
}

// Releases each frame as soon as the right half of its analysis window has arrived. Frame k is
// centred on sample 160k and needs 200 samples beyond it, so 1000 samples give (1000 - 200) / 160
// + 1 = 6 frames, less those already emitted.
void SortformerDiarizer::emitCompletedFramesLocked() {
  if (m_melInputExhausted) return;
  const std::int64_t n = m_realSamplesReceived, h = m_config.melWindow / 2;
  if (n < h) return;
  const std::int64_t available = (n - h) / m_config.melStride + 1;
  const std::int64_t frames = available - m_melFramesEmitted;
  if (frames > 0) computeFramesLocked(static_cast<int>(frames));
}

void SortformerDiarizer::computeFramesLocked(int n) {
  auto mel =
      m_mel.computeFlatTransposed(m_audioBuffer, m_lastAudioSample, AudioMelSpectrogram::PaddingMode::PrePadded, n);
  // Forces exactly n frames, cutting or padding with zeros, so the buffer agrees with
  // m_melFramesEmitted.
  mel.mel.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(m_config.melFeatures), 0.0f);
  m_featureBuffer.insert(m_featureBuffer.end(), mel.mel.begin(), mel.mel.end());
  // Each frame uses up one stride of audio; the rest stays because later windows overlap it.
  const auto d =
      std::min(m_audioBuffer.size(), static_cast<std::size_t>(n) * static_cast<std::size_t>(m_config.melStride));
  if (d > 0) {
    // Pre-emphasis subtracts a share of the previous sample, so the last dropped one is kept for
    // the next call. It must be read before the erase.
    m_lastAudioSample = m_audioBuffer[d - 1];
    m_audioBuffer.erase(m_audioBuffer.begin(), m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(d));
  }
  m_melFramesEmitted += n;
}

// Emits the frames whose windows reach past the end of the audio, and closes the input even if no
// audio ever came. Runs once per session.
void SortformerDiarizer::finalFlushLocked() {
  if (m_melInputExhausted) return;
  m_melInputExhausted = true;
  const std::int64_t n = m_realSamplesReceived;
  if (n <= 0) return;
  // For 1000 samples this is (1000 + 512 - 400) / 160 + 1 = 7 frames in total. Six were already
  // released while streaming, so one remains.
  const std::int64_t total = (n + kFftSize - m_config.melWindow) / m_config.melStride + 1;
  const std::int64_t frames = total - m_melFramesEmitted;
  if (frames <= 0) return;
  std::vector<float> tail(kFftSize / 2, 0.0f);
  const float p = m_mel.config().preemph;
  // After pre-emphasis this tail is zero: the right half of the centre padding.
  if (p != 0 && !m_audioBuffer.empty()) {
    // Each padding sample is p times the one before, so subtracting p times the previous sample
    // gives zero. Plain zeros would leave a step at the end of the audio.
    float v = m_audioBuffer.back();
    for (float& t : tail) t = v *= p;
  }
  m_audioBuffer.insert(m_audioBuffer.end(), tail.begin(), tail.end());
  computeFramesLocked(static_cast<int>(frames));
}

// Returns a chunk only when its whole right context is buffered. With 8, 48 and 56 mel frames of
// left context, core and right context, the first chunk needs 104 frames and later ones 112.
// m_startFeat is an index into the buffer, not a position in the stream.
std::optional<std::pair<std::vector<float>, int>> SortformerDiarizer::nextChunkLocked() {
  const std::int64_t F = m_config.melFeatures, L = m_config.chunkLeftContext * m_config.subsamplingFactor;
  const std::int64_t C = m_config.coreFrames(), R = m_config.chunkRightContext * m_config.subsamplingFactor;
  const std::int64_t available = static_cast<std::int64_t>(m_featureBuffer.size()) / F;
  const std::int64_t end = std::min(available, m_startFeat + C);
  if (m_startFeat >= end || available < end + R) return std::nullopt;
  const std::int64_t left = std::min(m_startFeat, L), first = m_startFeat - left;
  // Copied out before the buffer is trimmed below.
  std::vector<float> features(m_featureBuffer.begin() + first * F, m_featureBuffer.begin() + (end + R) * F);
  const int length = static_cast<int>(end + R - first);
  m_startFeat = end;
  // Keeps just the left context of the next chunk. After the first chunk, 48 - 8 = 40 frames are
  // dropped and the start moves from 48 to 8, where it then stays from chunk to chunk.
  const std::int64_t drop = end - L;
  if (drop >= 1) {
    m_featureBuffer.erase(m_featureBuffer.begin(), m_featureBuffer.begin() + drop * F);
    m_startFeat -= drop;
  }
  return std::make_pair(std::move(features), length);
}

// Runs every chunk that is ready. An empty result means that nothing was ready and is not an
// error.
Result<std::optional<DiarizerChunkResult>> SortformerDiarizer::runChunksLocked() {
  if (!m_models) return fail(sortformerError(SortformerError::notInitialized));
  std::vector<float> confirmed, tentative;
  std::int64_t confirmedFrames = 0;
  while (auto chunk = nextChunkLocked()) {
    if (m_stop.stop_requested()) return fail(sortformerError(SortformerError::cancelled));
    auto out = m_models->runMainModel(chunk->first, chunk->second, m_state.spkcache, m_state.spkcacheLength,
                                      m_state.fifo, m_state.fifoLength);
    if (!out) return fail(out.error());
    // Cuts the embeddings to the rows the model reports as valid, treating a negative count as
    // zero and never reading past the array.
    const auto keep = std::min(out->chunkEmbeddings.size(),
                               static_cast<std::size_t>(std::max(out->chunkLength, 0)) * m_config.preEncoderDims);
    // The first chunk carries no left context, matching the shorter chunk that nextChunkLocked()
    // returns for it.
    const int left = m_chunkIndex >= 1 ? m_config.chunkLeftContext : 0;
    auto r = m_updater.streamingUpdate(m_state, std::span<const float>(out->chunkEmbeddings).first(keep),
                                       out->predictions, left, m_config.chunkRightContext);
    if (!r) return fail(r.error());
    confirmed.insert(confirmed.end(), r->confirmed.begin(), r->confirmed.end());
    confirmedFrames += r->confirmedFrameCount();
    // Replaced, not appended: the newer chunk confirms the frames that the previous one only
    // looked ahead to.
    tentative = std::move(r->tentative);
    ++m_chunkIndex;
  }
  if (confirmed.empty()) return std::optional<DiarizerChunkResult>();
  const auto tentativeFrames = static_cast<std::int64_t>(tentative.size()) / m_config.numSpeakers;
  // The result starts at the frame count before these chunks; processLocked() and
  // finalizeSession() advance the counter afterwards.
  return std::optional<DiarizerChunkResult>(DiarizerChunkResult(
      m_numFramesProcessed, std::move(confirmed), confirmedFrames, std::move(tentative), tentativeFrames));
}

// Counts only confirmed frames as processed. Tentative ones will be predicted again, so counting
// them would shift the next result.
Result<std::optional<DiarizerTimelineUpdate>> SortformerDiarizer::processLocked() {
  auto result = runChunksLocked();
  if (!result) return fail(result.error());
  if (!*result) return std::optional<DiarizerTimelineUpdate>();
  m_numFramesProcessed += (*result)->finalizedFrameCount;
  std::lock_guard tg(m_timeline->lock());
  auto update = m_timeline->applyChunkLocked(**result);
  if (!update) return fail(update.error());
  return std::optional<DiarizerTimelineUpdate>(std::move(*update));
}

void SortformerDiarizer::addAudio(std::span<const float> samples) {
  std::lock_guard g(m_lock);
  intakeLocked(samples);
}

Result<void> SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> rate) {
  std::lock_guard g(m_lock);
  // Checked before resampling so that ignored audio costs no conversion. The empty call only
  // triggers the one-time warning.
  if (m_melInputExhausted) {
    intakeLocked({});
    return {};
  }
  auto r = resample(samples, rate);
  if (!r) return fail(r.error());
  intakeLocked(*r);
  return {};
}

Result<std::optional<DiarizerTimelineUpdate>> SortformerDiarizer::process() {
  std::lock_guard g(m_lock);
  return processLocked();
}

// Adds audio and runs the ready chunks under one lock, so no other caller's audio can slip in
// between. Nothing comes back while too little audio is buffered.
Result<std::optional<DiarizerTimelineUpdate>> SortformerDiarizer::process(std::span<const float> samples,
                                                                          std::optional<double> rate) {
  std::lock_guard g(m_lock);
  if (m_melInputExhausted) {
    intakeLocked({});
    return std::optional<DiarizerTimelineUpdate>();
  }
  auto r = resample(samples, rate);
  if (!r) return fail(r.error());
  intakeLocked(*r);
  return processLocked();
}

// Flushes the last frames, runs the remaining chunks and turns the look-ahead into final output. A
// repeated call returns nothing, and m_finalized is set only at the end, so a failed attempt is
// not marked as done.
Result<std::optional<DiarizerTimelineUpdate>> SortformerDiarizer::finalizeSession() {
  std::lock_guard g(m_lock);
  if (!m_models) return fail(sortformerError(SortformerError::notInitialized));
  if (m_finalized) return std::optional<DiarizerTimelineUpdate>();
  finalFlushLocked();
  std::vector<float> all;
  std::optional<std::vector<float>> lastTentative;
  while (true) {
    auto r = runChunksLocked();
    if (!r) return fail(r.error());
    // One pass takes all ready chunks, so the next pass comes back empty and ends the loop.
    if (!*r) break;
    all.insert(all.end(), (*r)->finalizedPredictions.begin(), (*r)->finalizedPredictions.end());
    m_numFramesProcessed += (*r)->finalizedFrameCount;
    lastTentative = (*r)->tentativePredictions;
  }
  std::lock_guard tg(m_timeline->lock());
  // Everything still in look-ahead becomes final.
  const std::vector<float> tail = lastTentative ? *lastTentative : m_timeline->tentativePredictionsLocked();
  all.insert(all.end(), tail.begin(), tail.end());
  m_numFramesProcessed += static_cast<std::int64_t>(tail.size()) / m_config.numSpeakers;
  std::optional<DiarizerTimelineUpdate> update;
  if (!all.empty()) {
    const std::int64_t frames = static_cast<std::int64_t>(all.size()) / m_config.numSpeakers;
    // Starts at the timeline's own finalized count and passes no tentative part, since nothing
    // will follow to revise it.
    auto u =
        m_timeline->applyChunkLocked(DiarizerChunkResult(m_timeline->numFinalizedFramesLocked(), all, frames, {}, 0));
    if (!u) return fail(u.error());
    update = std::move(*u);
  }
  m_timeline->finalizeLocked();
  m_finalized = true;
  return update;
}

Result<std::shared_ptr<DiarizerTimeline>> SortformerDiarizer::processRecordingFile(
    const std::filesystem::path& audioFile, const CompletionOptions& options) {
  auto samples = AudioConverter(AudioFormat::monoFloat(m_config.sampleRate)).resampleAudioFile(audioFile);
  if (!samples) return fail(samples.error());
  // The file has just been converted to the model's rate, so no rate is passed on.
  return processRecording(*samples, std::nullopt, options);
}

// Processes a complete recording in place of any current session, holding the lock throughout.
// Unlike streaming, it computes the features in one go through SortformerFeatureLoader, then
// rebuilds the timeline at the end instead of updating it per chunk.
Result<std::shared_ptr<DiarizerTimeline>> SortformerDiarizer::processRecording(std::span<const float> input,
                                                                               std::optional<double> rate,
                                                                               const CompletionOptions& options) {
  auto samples = resample(input, rate);
  if (!samples) return fail(samples.error());
  std::lock_guard g(m_lock);
  if (!m_models) return fail(sortformerError(SortformerError::notInitialized));
  // By default speakers are kept only if no audio or chunk has been handled since the last reset,
  // which is also how a finished enrolment leaves the counters. This must be read before the
  // session reset clears them.
  const bool keep = options.keepingEnrolledSpeakers.value_or(m_realSamplesReceived == 0 && m_chunkIndex == 0);
  // A kept state still holds the enrolled speakers' embeddings, so the recording is matched to the
  // same speaker slots.
  if (!keep) m_state = SortformerStreamingState(m_config);
  sessionResetLocked(keep);
  SortformerFeatureLoader loader(m_config, *samples);
  const int sub = m_config.subsamplingFactor;
  const auto total = static_cast<std::int64_t>(samples->size());
  std::vector<float> confirmed, tentative;
  std::int64_t done = 0;
  while (auto c = loader.next()) {
    if (m_stop.stop_requested()) return fail(sortformerError(SortformerError::cancelled));
    auto out = m_models->runMainModel(c->chunkFeatures, c->chunkLength, m_state.spkcache, m_state.spkcacheLength,
                                      m_state.fifo, m_state.fifoLength);
    if (!out) return fail(out.error());
    const auto keepValues = std::min(out->chunkEmbeddings.size(),
                                     static_cast<std::size_t>(std::max(out->chunkLength, 0)) * m_config.preEncoderDims);
    // Converts mel frames back to model frames, rounding the left side to nearest and the right
    // side up: 8 gives (8 + 4) / 8 = 1, and 56 gives (56 + 7) / 8 = 7. An offset of 0 gives 0 for
    // the first chunk.
    const int left = (c->leftOffset + sub / 2) / sub, right = (c->rightOffset + sub - 1) / sub;
    auto r = m_updater.streamingUpdate(m_state, std::span<const float>(out->chunkEmbeddings).first(keepValues),
                                       out->predictions, left, right);
    if (!r) return fail(r.error());
    confirmed.insert(confirmed.end(), r->confirmed.begin(), r->confirmed.end());
    tentative = std::move(r->tentative);
    ++m_chunkIndex;
    ++done;
    // Progress is given in samples and capped at the total; a chunk of 6 frames stands for 6 * 8 *
    // 160 = 7680. The callback runs with the lock held, so it should be brief and not call back
    // into this object.
    if (options.progress)
      options.progress(std::min<std::int64_t>(total, m_chunkIndex * sub * m_config.chunkLen * m_config.melStride),
                       total, done);
  }
  // Includes the look-ahead frames, because no later chunk will predict them again.
  m_numFramesProcessed = static_cast<std::int64_t>(confirmed.size() + tentative.size()) / m_config.numSpeakers;
  if (m_config.debugMode) {
    std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%zu, totalFrames=%lld\n",
                static_cast<long long>(m_chunkIndex), confirmed.size() + tentative.size(),
                static_cast<long long>(m_numFramesProcessed));
    std::fflush(stdout);
  }
  std::lock_guard tg(m_timeline->lock());
  if (auto u = m_timeline->rebuildLocked(confirmed, tentative, keep, options.finalizeOnCompletion); !u)
    return fail(u.error());
  // This is the diarizer's own timeline, not a copy, so a later session or reset changes what the
  // caller holds.
  return m_timeline;
}

// Keeps the loaded model but forgets the speakers, the cache and any buffered audio.
void SortformerDiarizer::reset() {
  std::lock_guard g(m_lock);
  m_state = SortformerStreamingState(m_config);
  sessionResetLocked(false);
  m_logger.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
  std::lock_guard g(m_lock);
  m_models.reset();
  // Leaves a state that rejects updates; installing a model replaces it with a fresh one.
  m_state.cleanup();
  sessionResetLocked(false);
  m_logger.info("Sortformer resources cleaned up");
}

// Runs sample speech through the model so that the voice settles in the speaker cache and FIFO,
// then names the slot that was most active. The state is kept for the following session, while the
// audio buffers and segments are discarded. A null speaker means the enrolment was declined; an
// error means that processing failed.
Result<std::shared_ptr<DiarizerSpeaker>> SortformerDiarizer::enrollSpeaker(std::span<const float> input,
                                                                           std::optional<double> rate,
                                                                           const std::optional<std::string>& name,
                                                                           bool overwriting) {
  const std::string label = name ? "named '" + *name + "'" : "(no name)";
  if (input.empty()) {
    m_logger.warning("Failed to enroll speaker " + label + " because no speech detected");
    return std::shared_ptr<DiarizerSpeaker>();
  }
  auto samples = resample(input, rate);
  if (!samples) return fail(samples.error());
  std::lock_guard g(m_lock);
  if (!m_models) return fail(sortformerError(SortformerError::notInitialized));
  // Remembers which slots existed beforehand, so that slots created only by this sample can be
  // removed again.
  std::set<std::int64_t> known;
  {
    std::lock_guard tg(m_timeline->lock());
    if (m_timeline->hasSegmentsLocked())
      m_logger.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    m_timeline->resetLocked(true);
    for (const auto& [slot, speaker] : m_timeline->speakersLocked()) known.insert(slot);
  }
  audioResetLocked();
  // The sample is treated as a new stream, so its first chunk has no left context.
  m_chunkIndex = 0;
  m_realSamplesReceived = static_cast<std::int64_t>(samples->size());
  m_audioBuffer.insert(m_audioBuffer.end(), samples->begin(), samples->end());
  // All the audio is present, so every frame is computed at once, including those at the end.
  finalFlushLocked();

  // Whatever happens below, the session that follows starts fresh on the enrolled state.
  struct Finish {
    // The destructor runs on every return from here on and reopens the input that the flush
    // closed. It is declared after the lock guard, so it runs while the lock is still held.
    SortformerDiarizer& d;
    ~Finish() {
      d.audioResetLocked();
      d.m_chunkIndex = 0;
      d.m_numFramesProcessed = 0;
    }
  } finish{*this};

  // Active frames per speaker slot, summed over the finalized segments and the last look-ahead.
  std::map<std::int64_t, std::int64_t> totals;
  std::optional<DiarizerTimelineUpdate> last;
  bool first = true;
  while (true) {
    auto u = processLocked();
    if (!u) return fail(u.error());
    if (!*u) break;
    first = false;
    for (const DiarizerSegment& s : (*u)->finalizedSegments) totals[s.speakerIndex] += s.endFrame - s.startFrame;
    last = std::move(*u);
  }
  // Not even one chunk was complete. With 6 core and 7 right-context frames of 0.08 s, the
  // suggested minimum is 1.04 s.
  if (first) {
    const float seconds =
        m_config.frameDurationSeconds() * static_cast<float>(m_config.chunkLen + m_config.chunkRightContext);
    m_logger.warning("Failed to enroll speaker " + label + ": not enough audio was provided. Please provide at least " +
                     fixed(seconds, "%.2f") + " seconds of speech.");
    return std::shared_ptr<DiarizerSpeaker>();
  }
  // Only the last update's tentative segments count, since earlier ones were later confirmed or
  // revised.
  for (const DiarizerSegment& s : last->tentativeSegments) totals[s.speakerIndex] += s.endFrame - s.startFrame;
  std::shared_ptr<DiarizerSpeaker> result;
  // The strict comparison gives a tie to the lowest slot. With no totals this is the end iterator,
  // so emptiness is tested before it is read.
  auto best = totals.begin();
  for (auto it = totals.begin(); it != totals.end(); ++it)
    if (it->second > best->second) best = it;
  // Called where the timeline lock is not held, unlike the methods ending in Locked.
  auto keepKnown = [&] {
    m_timeline->resetKeepingSpeakersWhere([&](const DiarizerSpeaker& s) { return known.contains(s.index); });
  };
  if (totals.empty() || best->second <= 0) {
    m_logger.warning("Failed to enroll speaker " + label + " because no speech detected");
  } else {
    const std::int64_t m = best->first;
    // Holding the shared pointer keeps the speaker alive after the timeline lock is released.
    std::shared_ptr<DiarizerSpeaker> existing;
    {
      std::lock_guard tg(m_timeline->lock());
      auto it = m_timeline->speakersLocked().find(m);
      if (it != m_timeline->speakersLocked().end()) existing = it->second;
    }
    // A slot that already has a name is left untouched unless overwriting is allowed; a slot
    // without a name is taken over freely.
    if (existing && existing->name && !overwriting) {
      m_logger.warning("Failed to enroll speaker " + label + ": diarizer matched existing speaker '" + *existing->name +
                       "' at index " + std::to_string(m) + " and overwritingAssignedSpeakerName=false");
      keepKnown();
      return std::shared_ptr<DiarizerSpeaker>();
    }
    if (existing && existing->name)
      m_logger.warning("Newly-enrolled speaker " + label + " will overwrite the old one named " + *existing->name +
                       " at index " + std::to_string(m));
    result = m_timeline->upsertSpeaker(name, m);
    // Must come before keepKnown(), which would otherwise remove the speaker just enrolled.
    if (result) known.insert(m);
  }
  keepKnown();
  m_logger.info("Enrolled speaker " + label + " with " + std::to_string(samples->size()) + " samples (" +
                fixed(static_cast<double>(samples->size()) / m_config.sampleRate, "%.1f") + "s), spkcache=" +
                std::to_string(m_state.spkcacheLength) + ", fifo=" + std::to_string(m_state.fifoLength));
  return result;
}

}  // namespace sonvexa::diarizer
