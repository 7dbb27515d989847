#include "speech/streaming/streaming_unified_asr_manager.h"

#include "speech/models/model_names.h"
#include "speech/streaming/unified_streaming.h"

namespace sonvexa::streaming {
namespace {

namespace fs = std::filesystem;
namespace names = models::ModelNames::ParakeetUnified;

}  // namespace

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<ModelConfiguration> configuration,
                                                       UnifiedConfig config, models::UnifiedEncoderPrecision precision,
                                                       StreamingModelLoader loader)
    : UnifiedRecognizerBase("UnifiedStreaming", "StreamingUnifiedAsrManager", std::move(configuration), config,
                            precision, std::move(loader)) {
  m_windower.config = config;
}

std::string StreamingUnifiedAsrManager::displayName() const {
  return "Parakeet Unified 0.6B (" + std::to_string(m_config.latencyMs()) + "ms)";
}

std::size_t StreamingUnifiedAsrManager::bufferedSamples() const {
  std::lock_guard lock(m_mutex);
  return m_audioBuffer.size();
}

std::int64_t StreamingUnifiedAsrManager::decodedFrames() const {
  std::lock_guard lock(m_mutex);
  return m_windower.decodedFrames;
}

Result<void> StreamingUnifiedAsrManager::loadFolderLocked(const fs::path& folder) {
  m_logger.info("Loading Parakeet Unified models from " + folder.string() + "...");
  if (auto r = loadNetworksLocked(folder, names::streamingEncoderFile(m_precision, m_config.contextSuffix())); !r)
    return r;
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
  const fs::path base = hubBaseLocked(to, std::move(configuration));
  const models::ModelNames::NameSet required{names::streamingEncoderFile(m_precision, m_config.contextSuffix()),
                                             std::string(names::decoderFile), std::string(names::jointDecisionFile),
                                             std::string(names::vocab)};
  const std::optional<std::string> variant =
      m_precision == models::UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
  return loadFromHubLocked(models::Repo::parakeetUnified, base, required, variant, progress,
                           base / models::folderName(models::Repo::parakeetUnified));
}

void StreamingUnifiedAsrManager::audioQueuedLocked(const std::vector<float>& samples) {
  if (m_vocabularyBoosting) m_vocabAudio.insert(m_vocabAudio.end(), samples.begin(), samples.end());
}

void StreamingUnifiedAsrManager::vocabularyBoostingSetLocked() {
  // Text decoded so far is never rescored: only audio from the next sample on is kept.
  m_vocabAudio.clear();
  m_vocabAudioGlobalStart = m_samplesGlobalStart + static_cast<std::int64_t>(m_audioBuffer.size());
  m_rescoredTranscript += m_transcriptCache;
  m_transcriptCache.clear();
}

Result<void> StreamingUnifiedAsrManager::decodePendingLocked() {
  if (!m_melExtractor || !m_encoder || !m_decoder || !m_jointDecision)
    return asr::failAsr(asr::AsrError::NotInitialized);
  return processLocked(false);
}

Result<std::string> StreamingUnifiedAsrManager::finishLocked() {
  if (!m_melExtractor || !m_encoder || !m_decoder || !m_jointDecision || !m_tokenizer)
    return asr::failAsr(asr::AsrError::NotInitialized);
  if (auto r = processLocked(true); !r) return fail(r.error());
  return transcriptLocked();
}

Result<void> StreamingUnifiedAsrManager::processLocked(bool isFinal) {
  while (auto window =
             m_windower.nextWindow(m_samplesGlobalStart + static_cast<std::int64_t>(m_audioBuffer.size()), isFinal)) {
    if (auto r = processWindowLocked(*window); !r) return r;
    trimSamplesLocked();
  }
  rescoreVocabularySegmentLocked(isFinal);
  return {};
}

Result<void> StreamingUnifiedAsrManager::processWindowLocked(const UnifiedWindow& window) {
  if (!m_melExtractor || !m_encoder || !m_rnntDecoder) return asr::failAsr(asr::AsrError::NotInitialized);
  const std::int64_t a = window.startSample - m_samplesGlobalStart, b = window.endSample - m_samplesGlobalStart;
  if (a < 0 || b > static_cast<std::int64_t>(m_audioBuffer.size()) || b < a)
    return asr::failAsr(asr::AsrError::ProcessingFailed, "Streaming window out of range (trimmed too aggressively)");
  auto encodedWindow = encodeWindowLocked(m_audioBuffer, a, b - a);
  if (!encodedWindow) return fail(encodedWindow.error());
  const MultiArray* encoded = &encodedWindow->encoded;
  const std::int64_t v = std::min(encoded->shape()[2], encodedWindow->reportedFrames);
  const std::int64_t s = m_windower.decodedFrames - window.startFrame;
  const std::int64_t e = v - window.rightContextFrames;
  if (s < 0 || e <= s) return {};
  m_windower.decodedFrames = window.startFrame + e;
  auto emissions = m_rnntDecoder->decode(*encoded, s, e, window.startFrame);
  if (!emissions) return fail(emissions.error());
  for (const auto& em : *emissions) {
    if (!m_tokenizer) break;
    auto piece = m_tokenizer->piece(em.token);
    if (!piece) continue;
    asr::TokenTiming timing = unifiedTokenTiming(*piece, em.token, em.frame, em.prob, m_config);
    if (m_vocabularyBoosting) appendTimingWithoutOverlap(m_vocabTimings, timing);
    else m_transcriptCache += timing.token;
    appendTimingWithoutOverlap(m_pendingTokenTimings, std::move(timing));
  }
  if (!emissions->empty()) notifyPartialLocked();
  return {};
}

void StreamingUnifiedAsrManager::trimSamplesLocked() {
  const std::int64_t keep = m_windower.consumedSamples - m_config.windowSamples();
  if (m_samplesGlobalStart < keep && static_cast<std::int64_t>(m_audioBuffer.size()) >= keep - m_samplesGlobalStart) {
    m_audioBuffer.erase(m_audioBuffer.begin(), m_audioBuffer.begin() + (keep - m_samplesGlobalStart));
    m_samplesGlobalStart = keep;
  }
}

std::string StreamingUnifiedAsrManager::transcriptLocked() const {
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
  const std::vector<asr::TokenTiming> segment(m_vocabTimings.begin(),
                                              m_vocabTimings.begin() + static_cast<std::ptrdiff_t>(end));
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
  if (newText != text) notifyPartialLocked();
}

std::vector<asr::TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_pendingTokenTimings, {});
}

std::vector<asr::WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
  return asr::buildWordTimings(consumeTokenTimings());
}

Result<void> StreamingUnifiedAsrManager::resetLocked() {
  m_audioBuffer.clear();
  m_pendingTokenTimings.clear();
  m_samplesGlobalStart = 0;
  m_windower.reset();
  m_transcriptCache.clear();
  m_rescoredTranscript.clear();
  m_vocabTimings.clear();
  m_vocabAudio.clear();
  m_vocabAudioGlobalStart = 0;
  return resetDecoderLocked();
}

}  // namespace sonvexa::streaming
