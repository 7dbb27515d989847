/*
 * Turns 16 kHz audio into text chunk by chunk and decides when a speaker has finished. Each
 * fixed-size chunk becomes a mel spectrogram, passes through the encoder together with the caches
 * left by the chunk before, and is decoded into tokens that pile up until finish or reset. Chunks
 * must therefore be processed in stream order, after the models are loaded. A running sample count
 * serves as the clock for end-of-utterance timing, so it follows the audio and not the wall clock.
 * Methods ending in Locked expect the caller to hold the mutex.
 */
#include "speech/streaming/streaming_eou_asr_manager.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "speech/asr/asr_types.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"

namespace sonvexa::streaming {
namespace {

namespace fs = std::filesystem;
namespace names = models::ModelNames::ParakeetEOU;

constexpr std::string_view kFamilyFolder = "parakeet-eou-streaming";
constexpr std::string_view kFusedFile = "decoder_joint_decision_fused.mlmodelc";

// Multiplies before dividing to keep precision, then truncates: 20480 samples are 1280 ms, 20479
// are 1279 ms.
std::int64_t samplesToMs(std::int64_t samples) { return samples * 1000 / 16000; }

}  // namespace

// Spreads the stream time a chunk advances over the frames it yields. A shift of 2560 samples with
// 2 valid frames, for example, gives 2560000 / 32000 = 80 ms.
std::int64_t msPerOutputFrame(StreamingChunkSize size) {
  const auto p = asr::parameters(size);
  // Rounded half away from zero; all three builds divide evenly.
  return std::llround(static_cast<double>(p.shiftSamples) * 1000.0 / (p.validOutputLen * 16000.0));
}

models::Repo repoFor(StreamingChunkSize size) {
  switch (size) {
    case StreamingChunkSize::Ms160: return models::Repo::parakeetEou160;
    case StreamingChunkSize::Ms320: return models::Repo::parakeetEou320;
    case StreamingChunkSize::Ms1280: return models::Repo::parakeetEou1280;
  }
  return models::Repo::parakeetEou160;
}

StreamingEouAsrManager::StreamingEouAsrManager(ModelConfiguration configuration, StreamingChunkSize chunkSize,
                                               std::int64_t eouDebounceMs, bool debugFeatures,
                                               StreamingModelLoader loader)
    : StreamingRecognizerBase("StreamingEOU", "StreamingEouAsrManager", std::move(configuration), std::move(loader)),
      m_chunkSize(chunkSize),
      m_params(asr::parameters(chunkSize)),
      m_debugFeatures(debugFeatures),
      m_eouDebounceMs(eouDebounceMs) {
  m_logger.info("Initialized with chunk size: " + std::to_string(m_params.durationMs) +
                "ms, EOU debounce: " + std::to_string(eouDebounceMs) + "ms");
}

std::string StreamingEouAsrManager::displayName() const {
  return "Parakeet EOU 120M (" + std::to_string(m_params.durationMs) + "ms)";
}

void StreamingEouAsrManager::setEouCallback(TranscriptCallback callback) {
  std::lock_guard lock(m_mutex);
  m_eouCallback = std::move(callback);
}

// finishLocked empties this list along with the raw tokens and the end-of-utterance times, so they
// have to be read before the stream is finished.
std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
  return lockedCopy(m_accumulatedTokenTimestampsMs);
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
  return lockedCopy(m_accumulatedRawTokenStrings);
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
  return lockedCopy(m_accumulatedEouTimestampsMs);
}

// Stays true once an end is confirmed, even if speech resumes; resetLocked clears it.
bool StreamingEouAsrManager::eouDetected() const { return lockedCopy(m_eouDetected); }

std::int64_t StreamingEouAsrManager::eouDebounceMs() const { return lockedCopy(m_eouDebounceMs); }

// Also affects a debounce already running, because the limit is compared afresh with each chunk.
void StreamingEouAsrManager::setEouDebounceMs(std::int64_t ms) {
  std::lock_guard lock(m_mutex);
  m_eouDebounceMs = ms;
}

std::int64_t StreamingEouAsrManager::processedChunks() const { return lockedCopy(m_processedChunks); }

std::size_t StreamingEouAsrManager::pendingSamples() const {
  std::lock_guard lock(m_mutex);
  return m_audioBuffer.size();
}

// Stops at the first failure. The RNNT decoder is built last because it needs the decoder and
// joint networks, and the caches are zeroed so that no state from an earlier load reaches the new
// encoder.
Result<void> StreamingEouAsrManager::loadFolderLocked(const fs::path& folder) {
  m_logger.info("Loading models from " + folder.string() + "...");
  if (auto r = loadModelLocked(m_streamingEncoder, folder / names::encoderFile, m_mlConfiguration); !r) return r;
  if (auto r = loadModelLocked(m_decoder, folder / names::decoderFile, m_mlConfiguration); !r) return r;
  if (auto r = loadModelLocked(m_joint, folder / names::jointFile, m_mlConfiguration); !r) return r;
  auto tokenizer = Tokenizer::load(folder / names::vocab);
  if (!tokenizer) return fail(tokenizer.error());
  m_tokenizer = std::move(*tokenizer);

  std::shared_ptr<const Model> fused;
  const char* fusedSwitch = std::getenv("SONV_EOU_FUSED");
  // Only the exact value "1" turns the fused model on. A missing fused file merely logs a warning
  // and leaves `fused` null, but a file that exists and cannot be loaded fails the whole load.
  if (fusedSwitch != nullptr && std::string_view(fusedSwitch) == "1") {
    std::error_code ec;
    if (fs::exists(folder / kFusedFile, ec)) {
      auto f = m_loader(folder / kFusedFile, m_mlConfiguration);
      if (!f) return fail(f.error());
      fused = *f;
      m_logger.info("SONV_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
    } else {
      m_logger.warning("SONV_EOU_FUSED=1 set but " + std::string(kFusedFile) + " not found in " + folder.string() +
                       "; using reference decoder+joint path");
    }
  }
  m_rnntDecoder.emplace(m_decoder, m_joint, fused);
  if (auto r = resetCachesLocked(); !r) return r;
  m_audioBuffer.clear();
  m_logger.info("Models loaded successfully.");
  return {};
}

// With `to` given, the path is built without looking at the disk. Otherwise the doubled layout is
// preferred, but only when no required file is missing from it.
fs::path StreamingEouAsrManager::modelFolder(const std::optional<fs::path>& to) const {
  const std::string folder = models::folderName(repoFor(m_chunkSize));
  if (to) return *to / folder;
  const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
  // Folders laid out with the family's name twice stay usable where they are complete.
  const fs::path doubled = root / std::string(kFamilyFolder) / folder;
  if (models::ModelHub::missingModelFiles(names::requiredModels(), doubled).empty()) return doubled;
  return root / folder;
}

Result<void> StreamingEouAsrManager::loadModels(std::optional<fs::path> to,
                                                std::optional<ModelConfiguration> configuration,
                                                const models::ProgressHandler& progress) {
  std::lock_guard lock(m_mutex);
  // The new configuration replaces the stored one, so later loads use it too.
  if (configuration) m_mlConfiguration = std::move(*configuration);
  // Two levels are stripped below because the repository folder has two parts. For
  // root/parakeet-eou-streaming/160ms the base is root; for the doubled layout it is
  // root/parakeet-eou-streaming, and appending the two parts leads back to the same folder.
  const fs::path folder = modelFolder(to);
  // The hub appends the repository's folder to the base it is given.
  const fs::path base = folder.parent_path().parent_path();
  return loadFromHubLocked(repoFor(m_chunkSize), base, names::requiredModels(), std::nullopt, progress, folder);
}

Result<void> StreamingEouAsrManager::resetCaches() {
  std::lock_guard lock(m_mutex);
  return resetCachesLocked();
}

// Gives the encoder the all-zero state of a stream's start. The shapes have to match the encoder's
// cache inputs, and a change of model means changing them here.
Result<void> StreamingEouAsrManager::resetCachesLocked() {
  auto pre = createZeroArray({1, 128, m_params.preCacheSize}, DataType::Float32);
  if (!pre) return fail(pre.error());
  m_preCache = std::move(*pre);
  auto caches = createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
  if (!caches) return fail(caches.error());
  m_cacheLastChannel = std::move(caches->channel);
  m_cacheLastTime = std::move(caches->time);
  m_cacheLastChannelLen = std::move(caches->length);
  return {};
}

// The returned string is empty on success; text arrives through the callbacks and finish. The lock
// is taken only after appendAudio, so another caller may add audio in between, which is then
// decoded here as well.
Result<std::string> StreamingEouAsrManager::process(const PcmBuffer& buffer) {
  if (auto r = appendAudio(buffer); !r) return fail(r.error());
  std::lock_guard lock(m_mutex);
  if (auto r = decodePendingLocked(); !r) return fail(r.error());
  return std::string();
}

// Reads a whole chunk but drops only the shift, so the rest of it is seen again by the next one.
// With a chunk of 4000 and a shift of 2560, 7000 pending samples give two chunks (7000, then 4440)
// and 1880 wait for more audio. The shift must be above zero or the loop would not end.
Result<void> StreamingEouAsrManager::decodePendingLocked() {
  const auto chunk = static_cast<std::size_t>(m_params.chunkSamples);
  while (m_audioBuffer.size() >= chunk) {
    const std::vector<float> samples(m_audioBuffer.begin(), m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunk));
    // A failed chunk returns before the erase, so its samples stay pending.
    if (auto r = processChunkLocked(samples); !r) return r;
    const auto shift = std::min(static_cast<std::size_t>(m_params.shiftSamples), m_audioBuffer.size());
    m_audioBuffer.erase(m_audioBuffer.begin(), m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(shift));
  }
  return {};
}

void StreamingEouAsrManager::injectSilence(double seconds) {
  // Callers pass a finite duration of zero or more; anything else adds nothing.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 3600.0 * 24) return;
  std::lock_guard lock(m_mutex);
  // Only appends zeros, 8000 of them for 0.5 s; they are decoded with the pending audio later. The
  // cap of one day keeps the count within what the cast can hold.
  m_audioBuffer.insert(m_audioBuffer.end(), static_cast<std::size_t>(seconds * 16000), 0.0f);
}

// Bypasses the pending buffer, yet moves the stream clock on by a full shift whatever the length
// of `samples`.
Result<void> StreamingEouAsrManager::processChunk(const std::vector<float>& samples) {
  std::lock_guard lock(m_mutex);
  return processChunkLocked(samples);
}

// Runs one chunk through the networks and then updates the results. The order matters: the caches
// go in before they are replaced, and the chunk counter moves last.
Result<void> StreamingEouAsrManager::processChunkLocked(const std::vector<float>& samples) {
  // Also catches calls after releaseModelsLocked, which empties all of these.
  if (!m_streamingEncoder || !m_preCache || !m_cacheLastChannel || !m_cacheLastTime || !m_cacheLastChannelLen ||
      !m_rnntDecoder)
    return asr::failAsr(asr::AsrError::NotInitialized);
  const auto mel = m_melProcessor.computeFlat(samples, 0);
  const std::int64_t frames = mel.numFrames;
  auto signal = MultiArray::make({1, 128, frames}, DataType::Float32);
  if (!signal) return fail(signal.error());
  // The flat mel data is copied as it is, so its layout must already be 128 bins by `frames`.
  std::copy(mel.mel.begin(), mel.mel.end(), signal->dataAs<float>());
  auto length = MultiArray::make({1}, DataType::Int32);
  if (!length) return fail(length.error());
  length->setValue(0, static_cast<double>(frames));
  // Grows with each chunk until a reset.
  if (m_debugFeatures) m_debugFeatureBuffer.insert(m_debugFeatureBuffer.end(), mel.mel.begin(), mel.mel.end());

  DictionaryFeatureProvider in({{"audio_signal", FeatureValue(*signal)},
                                {"audio_length", FeatureValue(*length)},
                                {"pre_cache", FeatureValue(*m_preCache)},
                                {"cache_last_channel", FeatureValue(*m_cacheLastChannel)},
                                {"cache_last_time", FeatureValue(*m_cacheLastTime)},
                                {"cache_last_channel_len", FeatureValue(*m_cacheLastChannelLen)}});
  auto out = m_streamingEncoder->predict(in);
  if (!out) return fail(out.error());
  // Each state is replaced only when the encoder returned it; otherwise the previous one is used
  // again.
  if (const MultiArray* a = out->multiArray("new_pre_cache")) m_preCache = *a;
  const auto caches =
      extractCachesFromOutput(*out, "new_cache_last_channel", "new_cache_last_time", "new_cache_last_channel_len");
  if (caches.channel) m_cacheLastChannel = *caches.channel;
  if (caches.time) m_cacheLastTime = *caches.time;
  if (caches.length) m_cacheLastChannelLen = *caches.length;
  const MultiArray* encoded = out->multiArray("encoded_output");
  if (!encoded) return asr::failAsr(asr::AsrError::ProcessingFailed, "Missing encoder output");

  auto decoded = m_rnntDecoder->decodeWithEOU(*encoded, 0, 0, m_params.validOutputLen);
  if (!decoded) return fail(decoded.error());
  m_accumulatedTokenIds.insert(m_accumulatedTokenIds.end(), decoded->tokenIds.begin(), decoded->tokenIds.end());
  if (m_tokenizer && !decoded->tokenIds.empty()) {
    for (std::int64_t id : decoded->tokenIds) {
      auto p = m_tokenizer->piece(id);
      // A token without a vocabulary piece gets a placeholder such as "<id:57>", so the list keeps
      // one entry per token.
      m_accumulatedRawTokenStrings.push_back(p ? *p : "<id:" + std::to_string(id) + ">");
    }
  }
  const std::int64_t step = msPerOutputFrame(m_chunkSize);
  // Frames count from the start of their chunk, so the frames of earlier chunks are added. With 2
  // valid frames of 80 ms, frame 1 of the chunk at index 3 lies at (3 * 2 + 1) * 80 = 560 ms.
  for (std::int64_t frame : decoded->tokenFrames)
    m_accumulatedTokenTimestampsMs.push_back((m_processedChunks * m_params.validOutputLen + frame) * step);
  if (m_tokenizer && !decoded->tokenIds.empty()) notifyPartialLocked();
  // Advances before the check below, so an end of utterance is timed at the end of this chunk's
  // shift.
  m_totalSamplesProcessed += m_params.shiftSamples;
  checkEndOfUtterance(!decoded->tokenIds.empty(), decoded->eouDetected);
  // Comes last because the token times and the log line above use the zero-based index of the
  // current chunk.
  ++m_processedChunks;
  return {};
}

// The first signal starts a timer, and tokenless chunks let it run without further signals. With a
// debounce of 1280 ms and a shift of 160 ms, the end is confirmed 8 chunks after the signal; a
// token in between clears the timer, and a new signal is needed.
void StreamingEouAsrManager::checkEndOfUtterance(bool producedTokens, bool signalled) {
  if (producedTokens) {
    // The speaker is still talking; a signal in the same chunk does not count.
    m_eouFirstDetectedAt.reset();
    return;
  }
  // A confirmed end is latched, so the time is recorded and the callback called at most once
  // between resets.
  if (m_eouDetected) {
    if (!m_eouFirstDetectedAt && signalled) m_eouFirstDetectedAt = m_totalSamplesProcessed;
    return;
  }
  if (!m_eouFirstDetectedAt && !signalled) return;
  if (!m_eouFirstDetectedAt) m_eouFirstDetectedAt = m_totalSamplesProcessed;
  // Zero in the chunk that starts the timer, so a debounce of 0 confirms at once.
  const std::int64_t elapsed = samplesToMs(m_totalSamplesProcessed - *m_eouFirstDetectedAt);
  if (elapsed < m_eouDebounceMs) return;
  m_eouDetected = true;
  // This is the moment of confirmation, which lies later than the signal by at least the debounce.
  const std::int64_t at = samplesToMs(m_totalSamplesProcessed);
  m_logger.info("EOU confirmed at chunk " + std::to_string(m_processedChunks) + " (" + std::to_string(at) + "ms)");
  m_accumulatedEouTimestampsMs.push_back(at);
  if (m_eouCallback && m_tokenizer) m_eouCallback(transcriptLocked());
}

std::string StreamingEouAsrManager::transcriptLocked() const {
  return m_tokenizer ? m_tokenizer->decode(m_accumulatedTokenIds) : std::string();
}

// The tail goes through processChunkLocked, so it can still add tokens and confirm an end. The
// text is built before the lists are cleared. Chunk counters, caches and the latched end are left
// alone; a new stream needs resetLocked for those.
Result<std::string> StreamingEouAsrManager::finishLocked() {
  auto flushed = processRemainingAudio(m_audioBuffer, static_cast<std::size_t>(m_params.chunkSamples),
                                       [this](const std::vector<float>& chunk) { return processChunkLocked(chunk); });
  if (!flushed) return fail(flushed.error());
  if (!m_tokenizer) return std::string();
  std::string text = transcriptLocked();
  m_accumulatedTokenIds.clear();
  m_accumulatedTokenTimestampsMs.clear();
  m_accumulatedRawTokenStrings.clear();
  m_accumulatedEouTimestampsMs.clear();
  return text;
}

// Models, callbacks and the debounce setting survive. It also works before loading, when there is
// no decoder to reset, and reports success even if the caches could not be created.
Result<void> StreamingEouAsrManager::resetLocked() {
  m_audioBuffer.clear();
  m_accumulatedTokenIds.clear();
  m_accumulatedTokenTimestampsMs.clear();
  m_accumulatedRawTokenStrings.clear();
  m_accumulatedEouTimestampsMs.clear();
  m_debugFeatureBuffer.clear();
  m_processedChunks = 0;
  m_totalSamplesProcessed = 0;
  m_eouDetected = false;
  m_eouFirstDetectedAt.reset();
  (void)resetCachesLocked();
  if (m_rnntDecoder) m_rnntDecoder->resetState();
  return {};
}

// The RNNT decoder was built from the decoder and joint networks, so it has to go too for them to
// be freed. Afterwards transcriptLocked gives an empty string.
void StreamingEouAsrManager::releaseModelsLocked() {
  m_streamingEncoder.reset();
  m_decoder.reset();
  m_joint.reset();
  m_rnntDecoder.reset();
  m_tokenizer.reset();
  m_preCache.reset();
  m_cacheLastChannel.reset();
  m_cacheLastTime.reset();
  m_cacheLastChannelLen.reset();
}

// Writes the features of all chunks since the last reset as one flat list. "count" is the number
// of values, not frames: 10 frames give 1280. With debug features off the list is empty.
Result<void> StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) const {
  std::lock_guard lock(m_mutex);
  nlohmann::json doc;
  doc["mel_features"] = m_debugFeatureBuffer;
  doc["count"] = m_debugFeatureBuffer.size();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << doc.dump(2);
  // Closing flushes the buffered output, so the check that follows also sees errors from the last
  // write.
  out.close();
  if (!out) return asr::failAsr(asr::AsrError::FileAccessFailed, file.string(), "could not write the features");
  m_logger.info("Dumped " + std::to_string(m_debugFeatureBuffer.size()) + " features to " + file.string());
  return {};
}

}  // namespace sonvexa::streaming
