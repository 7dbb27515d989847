#include "speech/streaming/unified_asr_manager.h"

#include <algorithm>

#include "speech/asr/chunk_processor.h"
#include "speech/foundation/audio_sample_source.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/streaming/unified_streaming.h"

namespace sonvexa::streaming {
namespace {

namespace fs = std::filesystem;
namespace names = models::ModelNames::ParakeetUnified;
}  // namespace

UnifiedAsrManager::UnifiedAsrManager(std::optional<ModelConfiguration> configuration, UnifiedConfig config,
                                     models::UnifiedEncoderPrecision precision, StreamingModelLoader loader)
    : m_mlConfiguration(configuration.value_or([] {
        ModelConfiguration c;
        c.computeUnits = ComputeUnits::CpuAndNeuralEngine;
        c.allowLowPrecisionAccumulationOnGpu = true;
        return c;
      }())),
      m_config(config),
      m_precision(precision),
      m_loader(std::move(loader)) {}

int UnifiedAsrManager::encoderRuns() const {
  std::lock_guard lock(m_mutex);
  return m_encoderRuns;
}

int UnifiedAsrManager::merges() const {
  std::lock_guard lock(m_mutex);
  return m_merges;
}

void UnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
  std::lock_guard lock(m_mutex);
  m_partialCallback = std::move(callback);
}

std::string UnifiedAsrManager::getPartialTranscript() const {
  std::lock_guard lock(m_mutex);
  return m_lastTranscript;
}

Result<void> UnifiedAsrManager::loadModels(const fs::path& folder) {
  std::lock_guard lock(m_mutex);
  return loadFolderLocked(folder);
}

Result<void> UnifiedAsrManager::loadFolderLocked(const fs::path& folder) {
  m_logger.info("Loading Parakeet Unified offline models from " + folder.string() + "...");
  ModelConfiguration cpu;
  cpu.computeUnits = ComputeUnits::CpuOnly;
  ModelConfiguration encoderConfig = m_mlConfiguration;
  if (m_precision == models::UnifiedEncoderPrecision::int8 && m_mlConfiguration.computeUnits == ComputeUnits::All)
    encoderConfig.computeUnits = ComputeUnits::CpuAndNeuralEngine;
  auto encoder = m_loader(folder / names::offlineEncoderFile(m_precision), encoderConfig);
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
  auto rnnt = UnifiedRnntDecoder::make(m_decoder, m_jointDecision, m_config);
  if (!rnnt) return fail(rnnt.error());
  m_tokenizer = std::move(*tokenizer);
  m_rnntDecoder = std::move(*rnnt);
  m_melExtractor.emplace(m_config.melFeatures, 15 * m_config.sampleRate);
  m_logger.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
  return {};
}

Result<void> UnifiedAsrManager::loadModels(std::optional<fs::path> to, std::optional<ModelConfiguration> configuration,
                                           const models::ProgressHandler& progress) {
  std::lock_guard lock(m_mutex);
  if (configuration) m_mlConfiguration = std::move(*configuration);
  const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const fs::path folder = base / models::folderName(models::Repo::parakeetUnified);
  const models::ModelNames::NameSet required{names::offlineEncoderFile(m_precision), std::string(names::decoderFile),
                                             std::string(names::jointDecisionFile), std::string(names::vocab)};
  const std::string variant = m_precision == models::UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
  auto loaded = models::ModelHub::loadWithRecovery<bool>(models::Repo::parakeetUnified, base, required, variant,
                                                         models::DownloadConfig::defaults(), progress,
                                                         [&]() -> Result<bool> {
                                                           if (auto r = loadFolderLocked(folder); !r) return fail(r.error());
                                                           return true;
                                                         });
  if (!loaded) return fail(loaded.error());
  return {};
}

Result<void> UnifiedAsrManager::loadModels() { return loadModels(std::nullopt, std::nullopt, {}); }

Result<std::vector<UnifiedAsrManager::Merged>> UnifiedAsrManager::decodeWindowLocked(const std::vector<float>& samples,
                                                                                    std::int64_t start, std::int64_t end) {
  if (!m_melExtractor || !m_encoder || !m_rnntDecoder) return asr::failAsr(asr::AsrError::NotInitialized);
  std::vector<float> buffer(static_cast<std::size_t>(m_melExtractor->windowSamples()), 0.0f);
  const std::int64_t valid = std::min(end - start, m_melExtractor->windowSamples());
  std::copy(samples.begin() + start, samples.begin() + start + valid, buffer.begin());
  auto features = m_melExtractor->extract(buffer, valid);
  if (!features) return fail(features.error());
  DictionaryFeatureProvider in({{"mel", FeatureValue(features->first)}, {"mel_length", FeatureValue(features->second)}});
  ++m_encoderRuns;
  auto out = m_encoder->predict(in);
  if (!out) return fail(out.error());
  const MultiArray* encoded = out->multiArray("encoder");
  const MultiArray* length = out->multiArray("encoder_length");
  if (!encoded || !length || encoded->rank() != 3 || length->count() < 1)
    return asr::failAsr(asr::AsrError::ProcessingFailed, "Unified encoder failed to produce output");
  if (auto r = m_rnntDecoder->reset(); !r) return fail(r.error());
  const std::int64_t v = std::clamp<std::int64_t>(static_cast<std::int64_t>(length->value(0)), 0, encoded->shape()[2]);
  auto emissions = m_rnntDecoder->decode(*encoded, 0, v, start / m_config.frameSamples);
  if (!emissions) return fail(emissions.error());
  std::vector<Merged> tokens;
  for (const auto& e : *emissions) tokens.push_back({static_cast<int>(e.token), static_cast<int>(e.frame), e.prob});
  return tokens;
}

Result<std::vector<UnifiedAsrManager::Merged>> UnifiedAsrManager::decodeAllWindowsLocked(const std::vector<float>& samples) {
  const auto total = static_cast<std::int64_t>(samples.size());
  asr::Vocabulary vocabulary;
  if (m_tokenizer)
    for (const auto& [id, piece] : m_tokenizer->vocabulary())
      if (id >= INT32_MIN && id <= INT32_MAX) vocabulary[static_cast<int>(id)] = piece;
  const ArrayAudioSampleSource source(samples);
  const asr::ChunkProcessor processor(source, 2.0, 1280, 0);
  const auto boundary = asr::ChunkProcessor::makeBoundaryTokenIds(vocabulary);
  const auto caseFold = asr::ChunkProcessor::makeCaseFoldMap(vocabulary);
  const UnifiedBatchLayout layout{m_config};
  const std::int64_t w = layout.windowSamples();
  asr::ChunkTokens merged;
  std::optional<asr::ChunkProcessor::WindowFrames> previous;
  for (std::int64_t start : layout.windowStarts(total)) {
    const std::int64_t end = std::min(total, start + w);
    auto window = decodeWindowLocked(samples, start, end);
    if (!window) return fail(window.error());
    asr::ChunkTokens tokens;
    for (const auto& t : *window) tokens.push_back({t.token, t.frame, t.prob, 0});
    const asr::ChunkProcessor::WindowFrames frames{static_cast<int>(start / m_config.frameSamples),
                                                   static_cast<int>(end / m_config.frameSamples)};
    std::optional<std::pair<asr::ChunkProcessor::WindowFrames, asr::ChunkProcessor::WindowFrames>> seam;
    if (previous && m_config.seamTimingRealignment) seam = std::pair{*previous, frames};
    if (merged.empty()) {
      merged = std::move(tokens);
    } else {
      ++m_merges;
      merged = processor.mergeChunkTokens(merged, tokens, boundary ? &*boundary : nullptr,
                                          caseFold ? &*caseFold : nullptr, seam);
    }
    previous = frames;
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const asr::ChunkToken& a, const asr::ChunkToken& b) { return a.timestamp < b.timestamp; });
  merged = processor.dedupeSeamWords(merged, vocabulary);
  std::vector<Merged> out;
  for (const auto& t : merged) out.push_back({t.token, t.timestamp, t.confidence});
  return out;
}

Result<UnifiedAsrManager::TranscriptionWithTimings> UnifiedAsrManager::transcribeLocked(const std::vector<float>& samples) {
  if (!m_tokenizer) return asr::failAsr(asr::AsrError::NotInitialized);
  auto merged = decodeAllWindowsLocked(samples);
  if (!merged) return fail(merged.error());
  TranscriptionWithTimings result;
  std::string text;
  const double frameSeconds = static_cast<double>(m_config.frameSamples) / static_cast<double>(m_config.sampleRate);
  const double duration = static_cast<double>(samples.size()) / static_cast<double>(m_config.sampleRate);
  for (const auto& t : *merged) {
    auto piece = m_tokenizer->piece(t.token);
    if (!piece) continue;
    text += *piece;
    asr::TokenTiming timing{unifiedPieceText(*piece), t.token, t.frame * frameSeconds, t.frame * frameSeconds + frameSeconds, t.prob};
    auto& timings = result.tokenTimings;
    if (!timings.empty() && timings.back().endTime > timing.startTime)
      timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
    timings.push_back(std::move(timing));
  }
  if (!result.tokenTimings.empty() && result.tokenTimings.back().endTime > duration)
    result.tokenTimings.back().endTime = std::max(duration, result.tokenTimings.back().startTime);
  result.text = trimSpacesAndTabs(unifiedPieceText(text));
  if (m_vocabularyBoosting && !result.text.empty())
    if (auto out = m_vocabularyBoosting(result.text, result.tokenTimings, samples)) result.text = out->text;
  return result;
}

Result<void> UnifiedAsrManager::configureVocabularyBoosting(const vocabulary::CustomVocabularyContext& vocabulary,
                                                            const vocabulary::CtcModels& ctcModels,
                                                            std::optional<vocabulary::VocabularyRescorer::Config> config) {
  auto rescore = makeVocabularyRescore(vocabulary, ctcModels, std::move(config));
  if (!rescore) return fail(rescore.error());
  configureVocabularyBoosting(std::move(*rescore), vocabulary.terms.size());
  return {};
}

void UnifiedAsrManager::configureVocabularyBoosting(VocabularyRescore rescore, std::size_t termCount) {
  std::lock_guard lock(m_mutex);
  m_vocabularyBoosting = std::move(rescore);
  m_logger.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

Result<std::string> UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
  std::lock_guard lock(m_mutex);
  auto r = transcribeLocked(samples);
  if (!r) return fail(r.error());
  return r->text;
}

Result<UnifiedAsrManager::TranscriptionWithTimings> UnifiedAsrManager::transcribeWithTimings(const std::vector<float>& samples) {
  std::lock_guard lock(m_mutex);
  return transcribeLocked(samples);
}

Result<std::string> UnifiedAsrManager::transcribe(const PcmBuffer& buffer) {
  auto samples = m_audioConverter.resampleBuffer(buffer);
  if (!samples) return fail(samples.error());
  return transcribe(*samples);
}

Result<void> UnifiedAsrManager::appendAudio(const PcmBuffer& buffer) {
  auto samples = m_audioConverter.resampleBuffer(buffer);
  if (!samples) return fail(samples.error());
  std::lock_guard lock(m_mutex);
  m_bufferedSamples.insert(m_bufferedSamples.end(), samples->begin(), samples->end());
  return {};
}

Result<std::string> UnifiedAsrManager::finish() {
  std::lock_guard lock(m_mutex);
  auto r = transcribeLocked(m_bufferedSamples);
  if (!r) return fail(r.error());
  m_bufferedSamples.clear();
  m_lastTranscript = r->text;
  if (m_partialCallback) m_partialCallback(m_lastTranscript);
  return m_lastTranscript;
}

Result<void> UnifiedAsrManager::reset() {
  std::lock_guard lock(m_mutex);
  m_bufferedSamples.clear();
  m_lastTranscript.clear();
  if (m_rnntDecoder) return m_rnntDecoder->reset();
  return {};
}

void UnifiedAsrManager::cleanup() {
  (void)reset();
  std::lock_guard lock(m_mutex);
  m_encoder.reset();
  m_decoder.reset();
  m_jointDecision.reset();
  m_rnntDecoder.reset();
  m_melExtractor.reset();
  m_tokenizer.reset();
  m_logger.info("UnifiedAsrManager resources cleaned up");
}

}  // namespace sonvexa::streaming
