#include "speech/streaming/streaming_unified_asr_manager.h"

#include "speech/foundation/ml/model_configuration.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/streaming/unified_streaming.h"

namespace sonvexa::streaming {
namespace {

namespace fs = std::filesystem;
namespace names = models::ModelNames::ParakeetUnified;

ModelConfiguration defaultConfiguration() {
  ModelConfiguration c;
  c.computeUnits = ComputeUnits::CpuAndNeuralEngine;
  c.allowLowPrecisionAccumulationOnGpu = true;
  return c;
}
}  // namespace

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<ModelConfiguration> configuration,
                                                       UnifiedConfig config, models::UnifiedEncoderPrecision precision,
                                                       StreamingModelLoader loader)
    : m_mlConfiguration(configuration.value_or(defaultConfiguration())),
      m_config(config),
      m_precision(precision),
      m_loader(std::move(loader)) {
  m_windower.config = config;
}

std::string StreamingUnifiedAsrManager::displayName() const {
  return "Parakeet Unified 0.6B (" + std::to_string(m_config.latencyMs()) + "ms)";
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
  std::lock_guard lock(m_mutex);
  m_partialCallback = std::move(callback);
}

std::size_t StreamingUnifiedAsrManager::bufferedSamples() const {
  std::lock_guard lock(m_mutex);
  return m_samples.size();
}

std::int64_t StreamingUnifiedAsrManager::decodedFrames() const {
  std::lock_guard lock(m_mutex);
  return m_windower.decodedFrames;
}

Result<void> StreamingUnifiedAsrManager::loadModels(const fs::path& folder) {
  std::lock_guard lock(m_mutex);
  return loadFolderLocked(folder);
}

Result<void> StreamingUnifiedAsrManager::loadFolderLocked(const fs::path& folder) {
  m_logger.info("Loading Parakeet Unified models from " + folder.string() + "...");
  ModelConfiguration cpu;
  cpu.computeUnits = ComputeUnits::CpuOnly;
  ModelConfiguration encoderConfig = m_mlConfiguration;
  if (m_precision == models::UnifiedEncoderPrecision::int8 && m_mlConfiguration.computeUnits == ComputeUnits::All)
    encoderConfig.computeUnits = ComputeUnits::CpuAndNeuralEngine;
  const std::string encoderFile = names::streamingEncoderFile(m_precision, m_config.contextSuffix());
  auto encoder = m_loader(folder / encoderFile, encoderConfig);
  if (!encoder) {
    if (m_precision == models::UnifiedEncoderPrecision::int8)
      m_logger.error("int8 unified encoder failed to load; retry with the fp16 encoder. Underlying error: " +
                     encoder.error().message);
    return fail(encoder.error());
  }
  m_encoder = *encoder;
  auto decoder = m_loader(folder / names::decoderFile, cpu);
  if (!decoder) return fail(decoder.error());
  m_decoder = *decoder;
  auto joint = m_loader(folder / names::jointDecisionFile, cpu);
  if (!joint) return fail(joint.error());
  m_jointDecision = *joint;
  auto tokenizer = Tokenizer::load(folder / names::vocab);
  if (!tokenizer) return fail(tokenizer.error());
  m_tokenizer = std::move(*tokenizer);
  auto rnnt = UnifiedRnntDecoder::make(m_decoder, m_jointDecision, m_config);
  if (!rnnt) return fail(rnnt.error());
  m_rnntDecoder = std::move(*rnnt);
  m_melExtractor.emplace(m_config.melFeatures, m_config.windowSamples());
  m_logger.info("Parakeet Unified models loaded (latency " + std::to_string(m_config.latencyMs()) + "ms).");
  return {};
}

Result<void> StreamingUnifiedAsrManager::loadModels(std::optional<fs::path> to,
                                                    std::optional<ModelConfiguration> configuration,
                                                    const models::ProgressHandler& progress) {
  std::lock_guard lock(m_mutex);
  if (configuration) m_mlConfiguration = std::move(*configuration);
  const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const fs::path folder = base / models::folderName(models::Repo::parakeetUnified);
  const models::ModelNames::NameSet required{names::streamingEncoderFile(m_precision, m_config.contextSuffix()),
                                             std::string(names::decoderFile), std::string(names::jointDecisionFile),
                                             std::string(names::vocab)};
  const std::optional<std::string> variant =
      m_precision == models::UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
  auto loaded = models::ModelHub::loadWithRecovery<bool>(models::Repo::parakeetUnified, base, required, variant,
                                                         models::DownloadConfig::defaults(), progress,
                                                         [&]() -> Result<bool> {
                                                           if (auto r = loadFolderLocked(folder); !r) return fail(r.error());
                                                           return true;
                                                         });
  if (!loaded) return fail(loaded.error());
  return {};
}

Result<void> StreamingUnifiedAsrManager::loadModels() { return loadModels(std::nullopt, std::nullopt, {}); }

Result<void> StreamingUnifiedAsrManager::appendAudio(const PcmBuffer& buffer) {
  auto samples = m_audioConverter.resampleBuffer(buffer);
  if (!samples) return fail(samples.error());
  std::lock_guard lock(m_mutex);
  m_samples.insert(m_samples.end(), samples->begin(), samples->end());
  if (m_vocabularyBoosting) m_vocabAudio.insert(m_vocabAudio.end(), samples->begin(), samples->end());
  return {};
}

Result<void> StreamingUnifiedAsrManager::configureVocabularyBoosting(
    const vocabulary::CustomVocabularyContext& vocabulary, const vocabulary::CtcModels& ctcModels,
    std::optional<vocabulary::VocabularyRescorer::Config> config) {
  auto rescore = makeVocabularyRescore(vocabulary, ctcModels, std::move(config));
  if (!rescore) return fail(rescore.error());
  configureVocabularyBoosting(std::move(*rescore), vocabulary.terms.size());
  return {};
}

void StreamingUnifiedAsrManager::configureVocabularyBoosting(VocabularyRescore rescore, std::size_t termCount) {
  std::lock_guard lock(m_mutex);
  m_vocabularyBoosting = std::move(rescore);
  // Text decoded so far is never rescored: only audio from the next sample on is kept.
  m_vocabAudio.clear();
  m_vocabAudioGlobalStart = m_samplesGlobalStart + static_cast<std::int64_t>(m_samples.size());
  m_rescoredTranscript += m_transcriptCache;
  m_transcriptCache.clear();
  m_logger.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

Result<void> StreamingUnifiedAsrManager::processBufferedAudio() {
  std::lock_guard lock(m_mutex);
  if (!m_melExtractor || !m_encoder || !m_decoder || !m_jointDecision) return asr::failAsr(asr::AsrError::NotInitialized);
  return processLocked(false);
}

Result<std::string> StreamingUnifiedAsrManager::finish() {
  std::lock_guard lock(m_mutex);
  if (!m_melExtractor || !m_encoder || !m_decoder || !m_jointDecision || !m_tokenizer)
    return asr::failAsr(asr::AsrError::NotInitialized);
  if (auto r = processLocked(true); !r) return fail(r.error());
  return currentTranscriptLocked();
}

Result<void> StreamingUnifiedAsrManager::processLocked(bool isFinal) {
  while (auto window = m_windower.nextWindow(m_samplesGlobalStart + static_cast<std::int64_t>(m_samples.size()), isFinal)) {
    if (auto r = processWindowLocked(*window); !r) return r;
    trimSamplesLocked();
  }
  rescoreVocabularySegmentLocked(isFinal);
  return {};
}

Result<void> StreamingUnifiedAsrManager::processWindowLocked(const UnifiedWindow& window) {
  if (!m_melExtractor || !m_encoder || !m_rnntDecoder) return asr::failAsr(asr::AsrError::NotInitialized);
  const std::int64_t a = window.startSample - m_samplesGlobalStart, b = window.endSample - m_samplesGlobalStart;
  if (a < 0 || b > static_cast<std::int64_t>(m_samples.size()) || b < a)
    return asr::failAsr(asr::AsrError::ProcessingFailed, "Streaming window out of range (trimmed too aggressively)");
  // A window never holds more than the configured length; a longer one would not fit the input.
  const std::int64_t valid = std::min(b - a, m_config.windowSamples());
  std::vector<float> buffer(static_cast<std::size_t>(m_config.windowSamples()), 0.0f);
  std::copy(m_samples.begin() + a, m_samples.begin() + a + valid, buffer.begin());
  auto features = m_melExtractor->extract(buffer, valid);
  if (!features) return fail(features.error());
  DictionaryFeatureProvider in({{"mel", FeatureValue(features->first)}, {"mel_length", FeatureValue(features->second)}});
  auto out = m_encoder->predict(in);
  if (!out) return fail(out.error());
  const MultiArray* encoded = out->multiArray("encoder");
  const MultiArray* length = out->multiArray("encoder_length");
  if (!encoded || !length || encoded->rank() != 3 || length->count() < 1)
    return asr::failAsr(asr::AsrError::ProcessingFailed, "Unified encoder failed to produce output");
  const std::int64_t v = std::min(encoded->shape()[2], static_cast<std::int64_t>(length->value(0)));
  const std::int64_t s = m_windower.decodedFrames - window.startFrame;
  const std::int64_t e = v - window.rightContextFrames;
  if (s < 0 || e <= s) return {};
  m_windower.decodedFrames = window.startFrame + e;
  auto emissions = m_rnntDecoder->decode(*encoded, s, e, window.startFrame);
  if (!emissions) return fail(emissions.error());
  const double frameSeconds = static_cast<double>(m_config.frameSamples) / static_cast<double>(m_config.sampleRate);
  for (const auto& em : *emissions) {
    if (!m_tokenizer) break;
    auto piece = m_tokenizer->piece(em.token);
    if (!piece) continue;
    asr::TokenTiming timing;
    timing.token = unifiedPieceText(*piece);
    timing.tokenId = static_cast<int>(em.token);
    timing.startTime = static_cast<double>(em.frame) * frameSeconds;
    timing.endTime = timing.startTime + frameSeconds;
    timing.confidence = em.prob;
    auto overlapOf = [&](std::vector<asr::TokenTiming>& list) {
      if (!list.empty() && list.back().endTime > timing.startTime)
        list.back().endTime = std::max(timing.startTime, list.back().startTime);
    };
    overlapOf(m_pendingTokenTimings);
    if (m_vocabularyBoosting) {
      overlapOf(m_vocabTimings);
      m_vocabTimings.push_back(timing);
    } else {
      m_transcriptCache += timing.token;
    }
    m_pendingTokenTimings.push_back(std::move(timing));
  }
  if (!emissions->empty() && m_partialCallback) m_partialCallback(currentTranscriptLocked());
  return {};
}

void StreamingUnifiedAsrManager::trimSamplesLocked() {
  const std::int64_t keep = m_windower.consumedSamples - m_config.windowSamples();
  if (m_samplesGlobalStart < keep && static_cast<std::int64_t>(m_samples.size()) >= keep - m_samplesGlobalStart) {
    m_samples.erase(m_samples.begin(), m_samples.begin() + (keep - m_samplesGlobalStart));
    m_samplesGlobalStart = keep;
  }
}

std::string StreamingUnifiedAsrManager::currentTranscriptLocked() const {
  if (!m_vocabularyBoosting) return trimSpacesAndTabs(m_transcriptCache);
  std::string text = m_rescoredTranscript;
  for (const auto& t : m_vocabTimings) text += t.token;
  return trimSpacesAndTabs(text);
}

void StreamingUnifiedAsrManager::dropVocabAudioLocked(std::int64_t count) {
  if (count <= 0) return;
  count = std::min<std::int64_t>(count, static_cast<std::int64_t>(m_vocabAudio.size()));
  m_vocabAudio.erase(m_vocabAudio.begin(), m_vocabAudio.begin() + count);
  m_vocabAudioGlobalStart += count;
}

// Once 15 s of audio are buffered (or at the end), the finished words are rescored with the
// audio they were heard in and move to the rescored transcript; the last word may still grow.
void StreamingUnifiedAsrManager::rescoreVocabularySegmentLocked(bool isFinal) {
  if (!m_vocabularyBoosting) return;
  const double rate = static_cast<double>(m_config.sampleRate);
  if (m_vocabTimings.empty()) {
    dropVocabAudioLocked(static_cast<std::int64_t>(m_vocabAudio.size()) - m_config.windowSamples());
    return;
  }
  if (!isFinal && static_cast<double>(m_vocabAudio.size()) < kVocabSegmentSeconds * rate) return;
  std::size_t end = m_vocabTimings.size();
  if (!isFinal) {
    std::size_t i = m_vocabTimings.size();
    while (i > 0 && m_vocabTimings[i - 1].token.rfind(' ', 0) != 0) --i;
    if (i <= 1) return;  // no word start, or only the first: nothing finished yet
    end = i - 1;
  }
  const std::vector<asr::TokenTiming> segment(m_vocabTimings.begin(), m_vocabTimings.begin() + static_cast<std::ptrdiff_t>(end));
  std::string text;
  for (const auto& t : segment) text += t.token;
  const double offset = static_cast<double>(m_vocabAudioGlobalStart) / rate;
  std::vector<asr::TokenTiming> retimed;
  for (auto t : segment) {
    if (t.startTime < offset) continue;
    t.startTime -= offset;
    t.endTime = std::max(0.0, t.endTime - offset);
    retimed.push_back(std::move(t));
  }
  std::string newText = text;
  // A token heard before the kept audio began cannot be checked against it.
  if (retimed.size() == segment.size())
    if (auto out = m_vocabularyBoosting(text, retimed, m_vocabAudio))
      newText = (text.rfind(' ', 0) == 0 ? " " : "") + out->text;
  m_rescoredTranscript += newText;
  m_vocabTimings.erase(m_vocabTimings.begin(), m_vocabTimings.begin() + static_cast<std::ptrdiff_t>(end));
  if (!m_vocabTimings.empty()) {
    const auto keepFrom = static_cast<std::int64_t>((m_vocabTimings.front().startTime - kVocabPreRollSeconds) * rate);
    if (keepFrom > m_vocabAudioGlobalStart) dropVocabAudioLocked(keepFrom - m_vocabAudioGlobalStart);
  } else {
    dropVocabAudioLocked(static_cast<std::int64_t>(m_vocabAudio.size()));
  }
  if (newText != text && m_partialCallback) m_partialCallback(currentTranscriptLocked());
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
  std::lock_guard lock(m_mutex);
  return currentTranscriptLocked();
}

std::vector<asr::TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_pendingTokenTimings, {});
}

std::vector<asr::WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
  return asr::buildWordTimings(consumeTokenTimings());
}

Result<void> StreamingUnifiedAsrManager::reset() {
  std::lock_guard lock(m_mutex);
  m_samples.clear();
  m_pendingTokenTimings.clear();
  m_samplesGlobalStart = 0;
  m_windower.reset();
  m_transcriptCache.clear();
  m_rescoredTranscript.clear();
  m_vocabTimings.clear();
  m_vocabAudio.clear();
  m_vocabAudioGlobalStart = 0;
  if (m_rnntDecoder) return m_rnntDecoder->reset();
  return {};
}

void StreamingUnifiedAsrManager::cleanup() {
  (void)reset();
  std::lock_guard lock(m_mutex);
  m_encoder.reset();
  m_decoder.reset();
  m_jointDecision.reset();
  m_rnntDecoder.reset();
  m_tokenizer.reset();
  m_melExtractor.reset();
  m_logger.info("StreamingUnifiedAsrManager resources cleaned up");
}

}  // namespace sonvexa::streaming
