/*
 * Builds a ready-to-use vocabulary booster and applies it to one stretch of audio at a time.
 * `create` makes sure the terms have token ids, then builds the keyword spotter and the rescorer
 * over the same vocabulary. `rescore` runs the spotter once and uses its output twice: the log
 * probabilities drive the word replacements, and the detections give the list of terms heard.
 */
#include "speech/asr/vocabulary/vocabulary_boosting_session.h"

#include <algorithm>
#include <unordered_set>

#include "speech/asr/vocabulary/internal/unicode_text.h"

namespace sonvexa::vocabulary {

const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
  // Initialised on first call, so later changes to the environment variables have no effect. The
  // default pivot of 1 leaves short-term tapering off, because `adaptiveCbw` needs a pivot of at
  // least 2.
  static const VocabularyRescorer::Config instance = [] {
    VocabularyRescorer::Config c;
    c.useAdaptiveThresholds = true;
    c.referenceTokenCount = 3;
    c.shortTermCbwTaperPivot = ContextBiasingConstants::envInt("SONV_CBW_TAPER_PIVOT").value_or(1);
    c.shortTermCbwTaperExponent = ContextBiasingConstants::envFloat("SONV_CBW_TAPER_EXP").value_or(2.0f);
    c.spotterRescueMinSimilarity = 0.3f;
    c.spotterRescueMultiWordMinSimilarity = 0.5f;
    c.spotterRescueEnabled = ContextBiasingConstants::envBool("SONV_SPOTTER_RESCUE").value_or(true);
    return c;
  }();
  return instance;
}

VocabularyBoostingSession::VocabularyBoostingSession(AppLogger logger, CustomVocabularyContext vocabulary,
                                                     CtcKeywordSpotter spotter, VocabularyRescorer rescorer,
                                                     ContextBiasingConstants::VocabSizeConfig sizeConfig)
    : m_logger(std::move(logger)),
      m_vocabulary(std::move(vocabulary)),
      m_spotter(std::move(spotter)),
      m_rescorer(std::move(rescorer)),
      m_vocabSizeConfig(sizeConfig) {}

Result<VocabularyBoostingSession> VocabularyBoostingSession::create(
    const CustomVocabularyContext& given, const CtcModels& ctcModels, std::optional<VocabularyRescorer::Config> config,
    std::optional<std::filesystem::path> tokenizerFolder) {
  AppLogger logger("VocabBoosting");
  const auto folder = tokenizerFolder.value_or(CtcModels::defaultCacheDirectory(ctcModels.variant));
  CustomVocabularyContext vocabulary = given;
  // One term without ids, or with an empty id list, is enough to send the whole vocabulary through
  // the tokenizer.
  const bool needsTokens = std::any_of(given.terms.begin(), given.terms.end(),
                                       [](const auto& t) { return !t.ctcTokenIds() || t.ctcTokenIds()->empty(); });
  if (needsTokens) {
    auto tokenizer = CtcTokenizer::load(folder);
    if (!tokenizer) return fail(tokenizer.error());
    auto tokenized = given.withCtcTokenIds(*tokenizer);
    logger.info("Tokenized " + std::to_string(tokenized.newlyTokenized) + " vocabulary term(s) with the CTC tokenizer");
    for (const auto& dropped : tokenized.droppedTexts) {
      logger.warning("Vocabulary term '" + dropped + "' produced no CTC tokens; dropped");
    }
    vocabulary = std::move(tokenized.context);
  }
  // An empty vocabulary is not an error; the session is still built.
  if (vocabulary.terms.empty()) {
    logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
  }
  CtcKeywordSpotter spotter(ctcModels, static_cast<std::int64_t>(ctcModels.vocabulary.size()));
  // Sized from the terms left after dropping, not from the number given.
  const auto sizeConfig = ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary.terms.size()));
  // The spotter and vocabulary are passed by value, so `create` gets copies and the originals can
  // still be moved into the session below.
  auto rescorer = VocabularyRescorer::create(spotter, vocabulary,
                                             config.value_or(VocabularyRescorer::Config::defaultConfig()), folder);
  if (!rescorer) return fail(rescorer.error());
  return VocabularyBoostingSession(std::move(logger), std::move(vocabulary), std::move(spotter),
                                   std::move(rescorer).value(), sizeConfig);
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<asr::TokenTiming>& tokenTimings,
    const std::vector<float>& audioSamples) const {
  if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
  // Spotting failures are logged and give no result, so the caller simply keeps its transcript.
  auto spotted = m_spotter.spotKeywordsWithLogProbs(audioSamples, m_vocabulary, std::nullopt);
  if (!spotted) {
    m_logger.warning("Vocabulary rescoring failed: " + spotted.error().message);
    return std::nullopt;
  }
  if (spotted->logProbs.empty()) {
    m_logger.debug("Vocabulary rescoring skipped: no log probs from CTC");
    return std::nullopt;
  }
  // The window margin is 0.5 seconds. The stricter similarity floor wins: 0.5 from the vocabulary
  // and 0.6 from the size settings give 0.6.
  auto output =
      m_rescorer.ctcTokenRescore(text, tokenTimings, spotted->logProbs, spotted->frameDuration, m_vocabSizeConfig.cbw,
                                 0.5, std::max(m_vocabulary.minSimilarity, m_vocabSizeConfig.minSimilarity));
  auto detections = spotted->detections;
  // Sorting before the duplicate check puts terms in the order heard. Terms differing only in case
  // count as one, listed with the spelling of the earliest detection.
  std::stable_sort(detections.begin(), detections.end(),
                   [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
  std::vector<std::string> detected;
  std::unordered_set<std::string> seen;
  for (const auto& d : detections) {
    if (seen.insert(text::lowercase(d.term.text())).second) detected.push_back(d.term.text());
  }
  if (output.wasModified) {
    m_logger.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
    for (const auto& r : output.replacements) {
      if (r.shouldReplace) {
        m_logger.debug("  '" + r.originalWord + "' \u2192 '" + r.replacementWord.value_or("") + "'");
      }
    }
    // The terms heard replace whatever list the rescorer returned.
    output.detectedTerms = std::move(detected);
    return output;
  }
  if (!detected.empty()) {
    // Nothing was replaced but something was heard, so the caller's own text is returned unaltered
    // along with the detected terms.
    return VocabularyRescorer::RescoreOutput{text, output.replacements, false, std::move(detected)};
  }
  return std::nullopt;
}

}  // namespace sonvexa::vocabulary
