#include "speech/streaming/unified_asr_manager.h"

#include <algorithm>

#include "speech/asr/chunk_processor.h"
#include "speech/foundation/audio_sample_source.h"
#include "speech/models/model_names.h"
#include "speech/streaming/unified_streaming.h"

namespace sonvexa::streaming {
namespace {

namespace fs = std::filesystem;
namespace names = models::ModelNames::ParakeetUnified;
}  // namespace

UnifiedAsrManager::UnifiedAsrManager(std::optional<ModelConfiguration> configuration, UnifiedConfig config,
                                     models::UnifiedEncoderPrecision precision, StreamingModelLoader loader)
    : UnifiedRecognizerBase("UnifiedOffline", "UnifiedAsrManager", std::move(configuration), config, precision,
                            std::move(loader)) {}

int UnifiedAsrManager::encoderRuns() const { return lockedCopy(m_encoderRuns); }

int UnifiedAsrManager::merges() const { return lockedCopy(m_merges); }

Result<void> UnifiedAsrManager::loadFolderLocked(const fs::path& folder) {
  m_logger.info("Loading Parakeet Unified offline models from " + folder.string() + "...");
  if (auto r = loadNetworksLocked(folder, names::offlineEncoderFile(m_precision)); !r) return r;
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
  const fs::path base = hubBaseLocked(to, std::move(configuration));
  const models::ModelNames::NameSet required{names::offlineEncoderFile(m_precision), std::string(names::decoderFile),
                                             std::string(names::jointDecisionFile), std::string(names::vocab)};
  const std::string variant = m_precision == models::UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
  return loadFromHubLocked(models::Repo::parakeetUnified, base, required, variant, progress,
                           base / models::folderName(models::Repo::parakeetUnified));
}

Result<std::vector<UnifiedAsrManager::Merged>> UnifiedAsrManager::decodeWindowLocked(const std::vector<float>& samples,
                                                                                     std::int64_t start,
                                                                                     std::int64_t end) {
  if (!m_melExtractor || !m_encoder || !m_rnntDecoder) return asr::failAsr(asr::AsrError::NotInitialized);
  auto window = encodeWindowLocked(samples, start, end - start);
  if (!window) return fail(window.error());
  const MultiArray* encoded = &window->encoded;
  if (auto r = m_rnntDecoder->reset(); !r) return fail(r.error());
  const std::int64_t v = std::clamp<std::int64_t>(window->reportedFrames, 0, encoded->shape()[2]);
  auto emissions = m_rnntDecoder->decode(*encoded, 0, v, start / m_config.frameSamples);
  if (!emissions) return fail(emissions.error());
  std::vector<Merged> tokens;
  for (const auto& e : *emissions) tokens.push_back({static_cast<int>(e.token), static_cast<int>(e.frame), e.prob});
  return tokens;
}

Result<std::vector<UnifiedAsrManager::Merged>> UnifiedAsrManager::decodeAllWindowsLocked(
    const std::vector<float>& samples) {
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

Result<UnifiedAsrManager::TranscriptionWithTimings> UnifiedAsrManager::transcribeLocked(
    const std::vector<float>& samples) {
  if (!m_tokenizer) return asr::failAsr(asr::AsrError::NotInitialized);
  auto merged = decodeAllWindowsLocked(samples);
  if (!merged) return fail(merged.error());
  TranscriptionWithTimings result;
  std::string text;
  const double duration = static_cast<double>(samples.size()) / static_cast<double>(m_config.sampleRate);
  for (const auto& t : *merged) {
    auto piece = m_tokenizer->piece(t.token);
    if (!piece) continue;
    text += *piece;
    appendTimingWithoutOverlap(result.tokenTimings, unifiedTokenTiming(*piece, t.token, t.frame, t.prob, m_config));
  }
  if (!result.tokenTimings.empty() && result.tokenTimings.back().endTime > duration)
    result.tokenTimings.back().endTime = std::max(duration, result.tokenTimings.back().startTime);
  result.text = trimSpacesAndTabs(unifiedPieceText(text));
  if (m_vocabularyBoosting && !result.text.empty())
    if (auto out = m_vocabularyBoosting(result.text, result.tokenTimings, samples)) result.text = out->text;
  return result;
}

Result<std::string> UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
  std::lock_guard lock(m_mutex);
  auto r = transcribeLocked(samples);
  if (!r) return fail(r.error());
  return r->text;
}

Result<UnifiedAsrManager::TranscriptionWithTimings> UnifiedAsrManager::transcribeWithTimings(
    const std::vector<float>& samples) {
  std::lock_guard lock(m_mutex);
  return transcribeLocked(samples);
}

Result<std::string> UnifiedAsrManager::transcribe(const PcmBuffer& buffer) {
  auto samples = m_audioConverter.resampleBuffer(buffer);
  if (!samples) return fail(samples.error());
  return transcribe(*samples);
}

Result<std::string> UnifiedAsrManager::finishLocked() {
  auto r = transcribeLocked(m_audioBuffer);
  if (!r) return fail(r.error());
  m_audioBuffer.clear();
  m_lastTranscript = r->text;
  notifyPartialLocked();
  return m_lastTranscript;
}

Result<void> UnifiedAsrManager::resetLocked() {
  m_audioBuffer.clear();
  m_lastTranscript.clear();
  return resetDecoderLocked();
}

}  // namespace sonvexa::streaming
