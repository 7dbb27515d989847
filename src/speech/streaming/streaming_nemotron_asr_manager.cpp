/*
 * Turns audio into English text chunk by chunk: process adds samples to a shared buffer,
 * decodePendingLocked cuts whole chunks from it, and processChunkLocked takes each through mel
 * extraction, the encoder and a greedy token loop. The mel tail, three encoder caches, decoder
 * state and last token pass from one chunk to the next, so chunks must arrive in order. Models
 * have to be loaded first, and loading ends with a trial run of the encoder. m_mutex guards this
 * state; methods ending in Locked expect the caller to hold it. finishLocked handles the leftover
 * audio and hands back the text.
 */
#include "speech/streaming/streaming_nemotron_asr_manager.h"

#include "speech/models/model_names.h"
#include "speech/streaming/encoder_cache_manager.h"

namespace sonvexa::streaming {
namespace {

namespace fs = std::filesystem;
namespace names = models::ModelNames::NemotronStreaming;

// Index of the largest logit. On a tie the lowest index wins, because only a strictly larger value
// replaces the best; the i == 0 test lets the first value count even when all logits are negative.
// Empty logits give 0.
std::int64_t argmax(const MultiArray& logits) {
  std::int64_t best = 0;
  double bestValue = 0;
  for (std::int64_t i = 0; i < logits.count(); ++i) {
    const auto v = static_cast<float>(logits.value(i));
    if (i == 0 || v > bestValue) {
      best = i;
      bestValue = v;
    }
  }
  return best;
}

}  // namespace

// The requested chunk size does not change m_config. It selects the hub repository in loadModels
// and decides in loadFolderLocked whether a folder without metadata is acceptable.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<ModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize,
                                                         StreamingModelLoader loader)
    : NemotronRecognizerBase("NemotronStreaming", "StreamingNemotronAsrManager",
                             configuration.value_or(defaultStreamingConfiguration()), std::move(loader)),
      m_requestedChunkSize(requestedChunkSize) {}

// The number comes from m_config, not from the requested size, and loading a folder can replace
// m_config, hence the lock.
std::string StreamingNemotronAsrManager::displayName() const {
  std::lock_guard lock(m_mutex);
  return "Nemotron 0.6B (" + std::to_string(m_config.chunkMs) + "ms)";
}

// Samples waiting for a full chunk. After a successful process call this is less than one chunk.
std::size_t StreamingNemotronAsrManager::pendingSamples() const {
  std::lock_guard lock(m_mutex);
  return m_audioBuffer.size();
}

// The order matters: the geometry comes first because the mel extractor and the probe are sized
// from it, then the models, the tokenizer and the stream state. The first failure ends the load
// and is returned.
Result<void> StreamingNemotronAsrManager::loadFolderLocked(const fs::path& folder) {
  m_logger.info("Loading Nemotron models from " + folder.string() + "...");
  std::error_code ec;
  // With the error_code overload a failed file check does not throw and counts as "not there".
  // When the file exists its geometry applies, whatever chunk size was requested.
  if (fs::exists(folder / names::metadata, ec)) {
    auto config = NemotronStreamingConfig::load(folder / names::metadata);
    if (!config) return fail(config.error());
    m_config = *config;
    m_logger.info("Loaded config: " + std::to_string(m_config.chunkMs) + "ms chunks, " +
                  std::to_string(m_config.chunkMelFrames) + " mel frames");
  } else if (m_requestedChunkSize && milliseconds(*m_requestedChunkSize) != NemotronStreamingConfig{}.chunkMs) {
    // Only the 2240 ms geometry is known without the file; any other build would be cut wrongly.
    return asr::failAsr(asr::AsrError::ProcessingFailed,
                        "metadata.json is missing in " + folder.string() + "; the geometry of the " +
                            std::to_string(milliseconds(*m_requestedChunkSize)) + "ms model is unknown");
  }
  m_melExtractor.emplace(m_config.melFeatures);
  if (auto r = loadModelLocked(m_encoder, folder / names::encoderInt8File, m_mlConfiguration); !r) return r;
  if (auto r = loadModelLocked(m_decoder, folder / names::decoderFile, m_mlConfiguration); !r) return r;
  if (auto r = loadModelLocked(m_joint, folder / names::jointFile, m_mlConfiguration); !r) return r;
  // The fused model is optional, and its absence is no error. The separate decoder and joint are
  // loaded in either case, since modelsLoadedLocked asks for both.
  if (fs::exists(folder / names::decoderJointFile, ec)) {
    if (auto r = loadModelLocked(m_decoderJoint, folder / names::decoderJointFile, m_mlConfiguration); !r) return r;
    m_logger.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
  }
  auto tokenizer = Tokenizer::load(folder / names::tokenizer);
  if (!tokenizer) return fail(tokenizer.error());
  m_tokenizer = std::move(*tokenizer);
  // The probe refuses to run without the three encoder caches, so the stream state is set up
  // before it.
  if (auto r = resetStatesLocked(); !r) return r;
  if (auto r = probeEncoderLocked(); !r) return r;
  // Reset again after the probe, so that the first real chunk starts from a fresh stream.
  if (auto r = resetStatesLocked(); !r) return r;
  m_logger.info("Nemotron models loaded successfully (" + std::to_string(m_config.chunkMs) + "ms chunks).");
  return {};
}

// Dereferences the three caches without a test; both callers check them first. The probe and real
// chunks share this method, so they feed the encoder the same input names.
DictionaryFeatureProvider StreamingNemotronAsrManager::encoderInputs(const MultiArray& mel,
                                                                     const MultiArray& length) const {
  return DictionaryFeatureProvider({{"mel", FeatureValue(mel)},
                                    {"mel_length", FeatureValue(length)},
                                    {"cache_channel", FeatureValue(*m_cacheChannel)},
                                    {"cache_time", FeatureValue(*m_cacheTime)},
                                    {"cache_len", FeatureValue(*m_cacheLen)}});
}

// Runs the encoder once on made-up input and accepts it as soon as one output value differs from
// zero. The output caches are not stored, so the probe does not advance the stream. An output with
// no elements counts as all zero.
Result<void> StreamingNemotronAsrManager::probeEncoderLocked() {
  if (!m_encoder || !m_cacheChannel || !m_cacheTime || !m_cacheLen) return asr::failAsr(asr::AsrError::NotInitialized);
  auto mel = MultiArray::make({1, m_config.melFeatures, m_config.totalMelFrames}, DataType::Float32);
  if (!mel) return fail(mel.error());
  float* m = mel->dataAs<float>();
  // A repeating ramp that contains no zeros: k = 0 gives 0.10, k = 16 gives 0.26 and k = 17 starts
  // again at 0.10.
  for (std::int64_t k = 0; k < mel->count(); ++k) m[k] = static_cast<float>(k % 17) * 0.01f + 0.1f;
  auto length = int32Array({1}, static_cast<std::int32_t>(m_config.totalMelFrames));
  if (!length) return fail(length.error());
  auto out = m_encoder->predict(encoderInputs(*mel, *length));
  if (!out) return fail(out.error());
  const MultiArray* encoded = out->multiArray("encoded");
  if (!encoded) return asr::failAsr(asr::AsrError::ProcessingFailed, "Encoder probe produced no `encoded` output");
  for (std::int64_t i = 0; i < encoded->count(); ++i)
    if (static_cast<float>(encoded->value(i)) != 0.0f) return {};
  return asr::failAsr(asr::AsrError::EncoderInstantiationFailed,
                      "Nemotron int8 encoder returned all-zero output on a load-time probe — the encoder program did "
                      "not run; re-download or update the encoder model.");
}

Result<void> StreamingNemotronAsrManager::loadModels(std::optional<fs::path> to,
                                                     std::optional<ModelConfiguration> configuration,
                                                     const models::ProgressHandler& progress) {
  std::lock_guard lock(m_mutex);
  const fs::path base = hubBaseLocked(to, std::move(configuration));
  // Without a requested size the 2240 ms repository is used, matching the geometry that is assumed
  // when a folder has no metadata.
  const models::Repo repo = m_requestedChunkSize ? repoFor(*m_requestedChunkSize) : models::Repo::nemotronStreaming2240;
  // The fused model and metadata.json are not in this set: loadFolderLocked does without the
  // first, and without the second as long as no size other than 2240 ms was requested.
  const models::ModelNames::NameSet required{std::string(names::encoderInt8File), std::string(names::decoderFile),
                                             std::string(names::jointFile), std::string(names::tokenizer)};
  return loadFromHubLocked(repo, base, required, std::nullopt, progress, base / models::folderName(repo));
}

// Afterwards modelsLoadedLocked is false and decoding answers NotInitialized until the next load.
// m_config keeps its last geometry.
void StreamingNemotronAsrManager::releaseModelsLocked() {
  m_melExtractor.reset();
  m_encoder.reset();
  m_decoder.reset();
  m_joint.reset();
  m_decoderJoint.reset();
  m_tokenizer.reset();
  releaseStreamStateLocked();
}

// The tokenizer and the fused model are left out on purpose of this test: without a tokenizer
// processChunkLocked stores empty pieces, and finishLocked checks for it separately.
bool StreamingNemotronAsrManager::modelsLoadedLocked() const {
  return m_melExtractor && m_encoder && m_decoder && m_joint;
}

// On success the returned string is always empty; text comes from the partial callback and from
// finishing.
Result<std::string> StreamingNemotronAsrManager::process(const PcmBuffer& buffer) {
  {
    // This lock ends before appendAudio, which is called without it. The state may change in
    // between, so decodePendingLocked tests the models again.
    std::lock_guard lock(m_mutex);
    if (!modelsLoadedLocked()) return asr::failAsr(asr::AsrError::NotInitialized);
  }
  if (auto r = appendAudio(buffer); !r) return fail(r.error());
  std::lock_guard lock(m_mutex);
  if (auto r = decodePendingLocked(); !r) return fail(r.error());
  return std::string();
}

Result<void> StreamingNemotronAsrManager::decodePendingLocked() {
  if (!modelsLoadedLocked()) return asr::failAsr(asr::AsrError::NotInitialized);
  const std::int64_t chunk = m_config.chunkSamples();
  // A geometry without samples per chunk would never consume the buffer.
  if (chunk <= 0) return asr::failAsr(asr::AsrError::ProcessingFailed, "metadata.json gives chunks without samples");
  // With 1000 samples per chunk and 2500 buffered, two chunks are decoded and 500 samples wait for
  // more audio.
  while (static_cast<std::int64_t>(m_audioBuffer.size()) >= chunk) {
    const std::vector<float> samples(m_audioBuffer.begin(), m_audioBuffer.begin() + chunk);
    if (auto r = processChunkLocked(samples); !r) return r;
    // Removed only after the chunk has been decoded; when decoding fails, the early return leaves
    // these samples in the buffer.
    m_audioBuffer.erase(m_audioBuffer.begin(), m_audioBuffer.begin() + chunk);
  }
  return {};
}

// Decodes the samples at once and bypasses m_audioBuffer, so audio already waiting there stays
// where it is.
Result<void> StreamingNemotronAsrManager::processChunk(const std::vector<float>& samples) {
  std::lock_guard lock(m_mutex);
  return processChunkLocked(samples);
}

// Works in two stages: the encoder turns the mel window into T output frames, then the loop asks
// decoder and joint for tokens on each frame until they answer blank.
Result<void> StreamingNemotronAsrManager::processChunkLocked(const std::vector<float>& samples) {
  if (!modelsLoadedLocked() || !m_cacheChannel || !m_cacheTime || !m_cacheLen || !m_hState || !m_cState)
    return asr::failAsr(asr::AsrError::NotInitialized);
  const std::int32_t startToken = m_lastToken;
  auto spectrogram = m_melExtractor->extract(samples);
  if (!spectrogram) return fail(spectrogram.error());
  if (auto r = checkEncoderGeometryLocked(); !r) return r;
  const std::int64_t bins = m_config.melFeatures, total = m_config.totalMelFrames;
  // Uses the mel tail of the previous chunk, so it must run before m_melCache is replaced below.
  // The length input always states the full window of totalMelFrames.
  auto mel = makeEncoderMelInput(*spectrogram, m_melCache, bins, total, m_config.preEncodeCache);
  if (!mel) return fail(mel.error());
  auto length = int32Array({1}, static_cast<std::int32_t>(total));
  if (!length) return fail(length.error());

  auto out = m_encoder->predict(encoderInputs(*mel, *length));
  if (!out) return fail(out.error());
  const auto caches = extractCachesFromOutput(*out, "cache_channel_out", "cache_time_out", "cache_len_out");
  // The new caches go back into the encoder with the next chunk through encoderInputs; this is how
  // it sees earlier audio.
  m_cacheChannel = caches.channel;
  m_cacheTime = caches.time;
  m_cacheLen = caches.length;
  const MultiArray* encoded = out->multiArray("encoded");
  if (!encoded) return asr::failAsr(asr::AsrError::ProcessingFailed, "Encoder failed to produce output");
  auto carried = makeMelCacheTail(*spectrogram, bins, m_config.preEncodeCache);
  if (!carried) return fail(carried.error());
  m_melCache = std::move(*carried);

  if (encoded->rank() != 3) return asr::failAsr(asr::AsrError::ProcessingFailed, "Encoder output is not [1, D, T]");
  const std::int64_t d = encoded->shape()[1], t = encoded->shape()[2];
  std::int32_t k = startToken;
  // Working copies: the members are assigned only after the last frame, so an error inside the
  // loop leaves m_hState, m_cState and m_lastToken as they were.
  MultiArray h = *m_hState, c = *m_cState;
  bool emittedAny = false;
  for (std::int64_t frame = 0; frame < t; ++frame) {
    auto column = MultiArray::make({1, d, 1}, DataType::Float32);
    if (!column) return fail(column.error());
    // Copies one time frame out of the [1, D, T] layout, where the values of a channel lie next to
    // each other. With T = 7, channel 2 at frame 3 is element 2 * 7 + 3 = 17.
    for (std::int64_t i = 0; i < d; ++i) column->setValue(i, encoded->value(i * t + frame));
    // Only a real token counts towards the limit, and a blank leaves the loop. The limit ends the
    // frame even if the model never answers blank.
    for (int emitted = 0; emitted < kMaxSymbolsPerFrame;) {
      auto token = int32Array({1, 1}, k);
      auto tokenLength = int32Array({1}, 1);
      if (!token || !tokenLength) return fail(!token ? token.error() : tokenLength.error());
      MultiArray logits, hOut, cOut;
      // Both branches fill logits, hOut and cOut for the code below. The fused model needs one
      // call per step; otherwise the decoder runs first and its output goes to the joint.
      if (m_decoderJoint) {
        DictionaryFeatureProvider fin({{"token", FeatureValue(*token)},
                                       {"token_length", FeatureValue(*tokenLength)},
                                       {"h_in", FeatureValue(h)},
                                       {"c_in", FeatureValue(c)},
                                       {"encoder", FeatureValue(*column)}});
        auto r = m_decoderJoint->predict(fin);
        if (!r) return fail(r.error());
        if (!r->multiArray("logits") || !r->multiArray("h_out") || !r->multiArray("c_out"))
          return asr::failAsr(asr::AsrError::ProcessingFailed, "Fused decoder_joint failed");
        logits = *r->multiArray("logits");
        hOut = *r->multiArray("h_out");
        cOut = *r->multiArray("c_out");
      } else {
        DictionaryFeatureProvider din({{"token", FeatureValue(*token)},
                                       {"token_length", FeatureValue(*tokenLength)},
                                       {"h_in", FeatureValue(h)},
                                       {"c_in", FeatureValue(c)}});
        auto r = m_decoder->predict(din);
        if (!r) return fail(r.error());
        const MultiArray* decoderOut = r->multiArray("decoder_out");
        if (!decoderOut || !r->multiArray("h_out") || !r->multiArray("c_out") || decoderOut->rank() < 2)
          return asr::failAsr(asr::AsrError::ProcessingFailed, "Decoder failed");
        hOut = *r->multiArray("h_out");
        cOut = *r->multiArray("c_out");
        const std::int64_t width = decoderOut->shape()[1];
        const std::int64_t steps = decoderOut->count() / width;
        auto step = MultiArray::make({1, width, 1}, DataType::Float32);
        if (!step) return fail(step.error());
        // Takes only the first time step of the decoder output. For shape [1, 4, 2] steps is 2, so
        // channels 0 to 3 are read from elements 0, 2, 4 and 6.
        for (std::int64_t i = 0; i < width; ++i) step->setValue(i, decoderOut->value(i * steps));
        DictionaryFeatureProvider jin({{"encoder", FeatureValue(*column)}, {"decoder", FeatureValue(*step)}});
        auto j = m_joint->predict(jin);
        if (!j) return fail(j.error());
        if (!j->multiArray("logits")) return asr::failAsr(asr::AsrError::ProcessingFailed, "Joint failed");
        logits = *j->multiArray("logits");
      }
      const std::int64_t id = argmax(logits);
      // Leaves before k, h and c are updated: a blank adds no token, so the next frame starts from
      // the state after the last real token.
      if (id == m_config.blankIdx) break;
      m_accumulatedTokenIds.push_back(id);
      emittedAny = true;
      // frame counts from the start of this chunk. An id without a piece is recorded with empty
      // text, so its timing is kept.
      appendTokenTimingLocked(id, m_tokenizer ? m_tokenizer->piece(id).value_or("") : std::string(), frame);
      k = static_cast<std::int32_t>(id);
      h = hOut;
      c = cOut;
      ++emitted;
    }
  }
  // Advanced after the loop, so that while tokens are timed the base still excludes this chunk's
  // own frames.
  m_absoluteFrameBase += t;
  m_lastToken = k;
  m_hState = h;
  m_cState = c;
  // A chunk that gave only blanks sends no partial text but still counts as processed.
  if (emittedAny && m_tokenizer) notifyPartialLocked();
  ++m_processedChunks;
  return {};
}

// Decodes the whole id list on each call instead of joining pieces, so the result covers all
// tokens still held, not just the newest.
std::string StreamingNemotronAsrManager::transcriptLocked() const {
  return m_tokenizer ? m_tokenizer->decode(m_accumulatedTokenIds) : std::string();
}

Result<std::string> StreamingNemotronAsrManager::finishLocked() {
  if (!m_tokenizer || !modelsLoadedLocked()) return asr::failAsr(asr::AsrError::NotInitialized);
  if (!m_audioBuffer.empty()) {
    // Passes on the leftover samples together with the chunk size. The callback uses the Locked
    // form because the mutex is already held here; processChunk would lock it a second time.
    auto r = processRemainingAudio(m_audioBuffer, static_cast<std::size_t>(m_config.chunkSamples()),
                                   [this](const std::vector<float>& chunk) { return processChunkLocked(chunk); });
    if (!r) return fail(r.error());
  }
  // Read before the utterance is closed, because the text is built from the token ids of the
  // running stream.
  std::string text = transcriptLocked();
  closeUtteranceLocked();
  return text;
}

}  // namespace sonvexa::streaming
