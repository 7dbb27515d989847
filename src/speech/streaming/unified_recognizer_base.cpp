/*
 * Loads the encoder, prediction and joint networks, turns a stretch of samples into encoder output
 * and holds the decoder, tokenizer and rescorer a recogniser works with. In encodeWindowLocked the
 * samples pass through the mel extractor into the encoder, so both must be set before the first
 * window. The methods here ending in Locked take no lock themselves; configureVocabularyBoosting
 * locks m_mutex to swap the rescorer.
 */
#include "speech/streaming/unified_recognizer_base.h"

#include <algorithm>

namespace sonvexa::streaming {

namespace fs = std::filesystem;

asr::TokenTiming unifiedTokenTiming(const std::string& piece, std::int64_t tokenId, std::int64_t frame, float prob,
                                    const UnifiedConfig& config) {
  // Both operands are converted first, because an integer division would give 0. With 1280 samples
  // per frame at 16000 Hz a frame lasts 0.08 s, so a token at frame 10 runs from 0.80 to 0.88.
  const double frameSeconds = static_cast<double>(config.frameSamples) / static_cast<double>(config.sampleRate);
  asr::TokenTiming timing;
  timing.token = unifiedPieceText(piece);
  timing.tokenId = static_cast<int>(tokenId);
  timing.startTime = static_cast<double>(frame) * frameSeconds;
  timing.endTime = timing.startTime + frameSeconds;
  timing.confidence = prob;
  return timing;
}

void appendTimingWithoutOverlap(std::vector<asr::TokenTiming>& timings, asr::TokenTiming timing) {
  // Two tokens from the same frame show the edge case: with the last one at 0.80 to 0.88 and a new
  // one starting at 0.80, the last one ends at 0.80 and has zero length.
  if (!timings.empty() && timings.back().endTime > timing.startTime)
    timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
  timings.push_back(std::move(timing));
}

UnifiedRecognizerBase::UnifiedRecognizerBase(std::string logCategory, std::string_view typeName,
                                             std::optional<ModelConfiguration> configuration, UnifiedConfig config,
                                             models::UnifiedEncoderPrecision precision, StreamingModelLoader loader)
    : StreamingRecognizerBase(std::move(logCategory), typeName, configuration.value_or(defaultStreamingConfiguration()),
                              std::move(loader)),
      m_config(config),
      m_precision(precision) {}

Result<void> UnifiedRecognizerBase::loadNetworksLocked(const fs::path& folder, const std::string& encoderFile) {
  namespace names = models::ModelNames::ParakeetUnified;
  ModelConfiguration cpu;
  cpu.computeUnits = ComputeUnits::CpuOnly;
  ModelConfiguration encoderConfig = m_mlConfiguration;
  // Only the setting `All` is replaced, so a more specific choice of units is kept. The change
  // goes to a copy and m_mlConfiguration stays as it was.
  if (m_precision == models::UnifiedEncoderPrecision::int8 && m_mlConfiguration.computeUnits == ComputeUnits::All)
    encoderConfig.computeUnits = ComputeUnits::CpuAndAccelerator;
  auto encoder = m_loader(folder / encoderFile, encoderConfig);
  if (!encoder) {
    if (m_precision == models::UnifiedEncoderPrecision::int8)
      m_logger.error("int8 unified encoder failed to load; retry with the fp16 encoder. Underlying error: " +
                     encoder.error().message);
    return fail(encoder.error());
  }
  m_encoder = *encoder;
  // A failure from here on returns with m_encoder still set; releaseModelsLocked drops it.
  if (auto r = loadModelLocked(m_decoder, folder / names::decoderFile, cpu); !r) return r;
  return loadModelLocked(m_jointDecision, folder / names::jointDecisionFile, cpu);
}

Result<UnifiedRecognizerBase::EncodedWindow> UnifiedRecognizerBase::encodeWindowLocked(
    const std::vector<float>& samples, std::int64_t start, std::int64_t count) {
  // A window never holds more than the configured length; a longer one would not fit the input.
  const std::int64_t valid = std::min(count, m_melExtractor->windowSamples());
  // The buffer has the full window length even for short audio. `valid` goes along to the
  // extractor so that the zero padding does not affect the normalisation.
  std::vector<float> buffer(static_cast<std::size_t>(m_melExtractor->windowSamples()), 0.0f);
  // The caller must keep start + valid within `samples`; nothing here checks it.
  std::copy(samples.begin() + start, samples.begin() + start + valid, buffer.begin());
  auto features = m_melExtractor->extract(buffer, valid);
  if (!features) return fail(features.error());
  DictionaryFeatureProvider in(
      {{"mel", FeatureValue(features->first)}, {"mel_length", FeatureValue(features->second)}});
  // Counted before the call, so a failed prediction counts as a run too.
  ++m_encoderRuns;
  auto out = m_encoder->predict(in);
  if (!out) return fail(out.error());
  const MultiArray* encoded = out->multiArray("encoder");
  const MultiArray* length = out->multiArray("encoder_length");
  if (!encoded || !length || encoded->rank() != 3 || length->count() < 1)
    return asr::failAsr(asr::AsrError::ProcessingFailed, "Unified encoder failed to produce output");
  return EncodedWindow{*encoded, static_cast<std::int64_t>(length->value(0))};
}

Result<void> UnifiedRecognizerBase::configureVocabularyBoosting(
    const vocabulary::CustomVocabularyContext& vocabulary, const vocabulary::CtcModels& ctcModels,
    std::optional<vocabulary::VocabularyRescorer::Config> config) {
  // The session is built before the lock is taken, so m_mutex is not held meanwhile, and an error
  // returns with the previous rescorer still in place.
  auto rescore = makeVocabularyRescore(vocabulary, ctcModels, std::move(config));
  if (!rescore) return fail(rescore.error());
  configureVocabularyBoosting(std::move(*rescore), vocabulary.terms.size());
  return {};
}

void UnifiedRecognizerBase::configureVocabularyBoosting(VocabularyRescore rescore, std::size_t termCount) {
  std::lock_guard lock(m_mutex);
  m_vocabularyBoosting = std::move(rescore);
  vocabularyBoostingSetLocked();
  m_logger.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

void UnifiedRecognizerBase::vocabularyBoostingSetLocked() {}

Result<void> UnifiedRecognizerBase::resetDecoderLocked() {
  // Having no decoder yet counts as success.
  if (m_rnntDecoder) return m_rnntDecoder->reset();
  return {};
}

// The RNN-T decoder holds its own shared references to the prediction and joint networks, so it
// has to go as well before they can be freed. The rescorer and the run counter are kept.
void UnifiedRecognizerBase::releaseModelsLocked() {
  m_encoder.reset();
  m_decoder.reset();
  m_jointDecision.reset();
  m_rnntDecoder.reset();
  m_tokenizer.reset();
  m_melExtractor.reset();
}

}  // namespace sonvexa::streaming
