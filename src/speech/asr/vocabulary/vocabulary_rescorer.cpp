/*
 * Decides whether stretches of a transcript should give way to vocabulary terms, by scoring both
 * against the same window of CTC log probabilities and giving the term a boost. The public entry
 * points turn token timings into words and hand them to `run`, which picks a search strategy.
 * `judge` compares one candidate, records evidence if a collector is present and queues it if it
 * wins; `applyReplacements` then settles overlaps and rebuilds the text. Word indices link
 * candidates, timings and working words, so word lists must keep their length and order
 * throughout.
 */
#include "speech/asr/vocabulary/vocabulary_rescorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/asr/vocabulary/internal/decimal_text.h"
#include "speech/asr/vocabulary/internal/unicode_text.h"

namespace sonvexa::vocabulary {
namespace {

// Stands for "no usable score"; `finite` turns it into an absent value before it is stored as a
// raw score.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

using text::fixed;
using text::shortest;

std::optional<float> finite(float v) { return std::isfinite(v) ? std::optional<float>(v) : std::nullopt; }

std::string join(const std::vector<std::string>& parts, const char* sep = " ") {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// ---- configuration and construction ----

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
  static const Config instance = [] {
    Config c;
    c.useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
    c.referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
    c.shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot();
    c.shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
    c.spotterRescueMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMinSimilarity();
    c.spotterRescueMultiWordMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity();
    c.spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled();
    return c;
  }();
  return instance;
}

// Scales the boost by the term's token count. Below the pivot it shrinks: with pivot 4 and
// exponent 2, a 2-token term gets (2/4)^2, a quarter of the base. Above the reference count it
// grows with the logarithm: with reference 3, a 6-token term gets 1 + 0.3 * log2(2), or 1.3 times
// the base. In between, the base is used as it is.
float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
  if (!useAdaptiveThresholds) return baseCbw;
  // A pivot below 2 turns tapering off. Counts below 1 are treated as 1, so the ratio stays
  // positive.
  if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
    const float ratio =
        static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) / static_cast<float>(shortTermCbwTaperPivot);
    return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
  }
  if (tokenCount > referenceTokenCount) {
    return baseCbw *
           (1.0f + 0.3f * std::log2(static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount)));
  }
  return baseCbw;
}

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::optional<CtcTokenizer> tokenizer, Config config)
    : m_logger("VocabularyRescorer"),
      m_spotter(std::move(spotter)),
      m_vocabulary(std::move(vocabulary)),
      m_ctcTokenizer(std::move(tokenizer)),
      m_config(config) {}

// Without a directory the tokenizer comes from the default model folder. A tokenizer that cannot
// be loaded fails the whole creation, so a rescorer obtained here holds one.
Result<VocabularyRescorer> VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                                      Config config,
                                                      const std::optional<std::filesystem::path>& ctcModelDirectory) {
  auto tokenizer = ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
  if (!tokenizer) return fail(tokenizer.error());
  return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer).value(), config);
}

// Returns a changed copy and leaves this object alone. The flag and the tree are set together,
// because `run` looks only at the flag when it picks the word-centric search. The tree is const
// and shared, so copying the result does not rebuild it.
VocabularyRescorer VocabularyRescorer::withBKTree(bool on) const {
  VocabularyRescorer r = *this;
  r.m_useBKTree = on;
  r.m_bkTree = on ? std::make_shared<const BKTree>(m_vocabulary.terms) : nullptr;
  return r;
}

VocabularyRescorer VocabularyRescorer::withDebugMode(bool on) const {
  VocabularyRescorer r = *this;
  r.m_debugMode = on;
  return r;
}

// The line is built by the caller even when debug mode is off, which is why larger groups of
// messages are wrapped in their own `m_debugMode` check.
void VocabularyRescorer::debug(const std::string& line) const {
  if (m_debugMode) m_logger.debug(line);
}

// ---- stopwords ----

const std::unordered_set<std::string>& VocabularyRescorer::singleWordStopwords() {
  // Entries are lower case and the set matches exactly, so a capitalised word is not found unless
  // it is lowered first.
  static const std::unordered_set<std::string> words = {
      "a",     "an",      "the",   "some",  "any",  "no",    "every", "each",  "all",   "and",    "or",      "but",
      "so",    "if",      "then",  "than",  "as",   "in",    "on",    "at",    "to",    "for",    "of",      "with",
      "by",    "from",    "up",    "down",  "out",  "about", "into",  "over",  "after", "before", "between", "under",
      "is",    "are",     "was",   "were",  "be",   "been",  "being", "am",    "have",  "has",    "had",     "do",
      "does",  "did",     "will",  "would", "can",  "could", "go",    "goes",  "went",  "come",   "comes",   "came",
      "get",   "got",     "take",  "took",  "make", "made",  "say",   "said",  "see",   "saw",    "know",    "knew",
      "think", "thought", "i",     "you",   "he",   "she",   "it",    "we",    "they",  "me",     "him",     "her",
      "us",    "them",    "my",    "your",  "his",  "its",   "our",   "their", "this",  "that",   "these",   "those",
      "who",   "what",    "which", "where", "when", "how",   "why",   "just",  "also",  "only",   "even",    "still",
      "now",   "here",    "there", "very",  "well", "back",  "way",   "own",   "new",   "old",    "good",    "great",
      "first", "last"};
  return words;
}

const std::unordered_set<std::string>& VocabularyRescorer::spanStopwords() {
  static const std::unordered_set<std::string> words = [] {
    // The span list is the single-word list minus these words, so a word added only to the list
    // above becomes a span stopword as well. For example, "the" counts in both, while "new" and
    // "back" count only as single words.
    static const std::unordered_set<std::string> notInSpans = {
        "go",   "goes",  "went", "come", "comes", "came",  "get",     "got",  "take", "took", "make",  "made",  "say",
        "said", "see",   "saw",  "know", "knew",  "think", "thought", "just", "also", "only", "even",  "still", "now",
        "here", "there", "very", "well", "back",  "way",   "own",     "new",  "old",  "good", "great", "first", "last"};
    std::unordered_set<std::string> out;
    for (const auto& w : singleWordStopwords()) {
      if (!notInSpans.count(w)) out.insert(w);
    }
    return out;
  }();
  return words;
}

// ---- comparison ----

VocabularyRescorer::CTCMatchResult VocabularyRescorer::ctcCompare(const CTCMatchCandidate& c,
                                                                  const LogProbMatrix& logProbs, double frameDuration,
                                                                  float cbw, double marginSeconds) const {
  // Builds the result for a comparison that cannot be carried out. It does not set
  // `comparisonWasPerformed`, so it must stay apart from the normal path, and it keeps the
  // vocabulary score if one was already computed.
  auto degenerate = [&](float vocabScore, std::string reason) {
    CTCMatchResult r;
    r.originalScore = kNegInf;
    r.boostedVocabScore = vocabScore;
    r.rawVocabularyCTCScore = finite(vocabScore);
    r.replacement = c.vocabTerm;
    r.reason = std::move(reason);
    return r;
  };
  // Frame positions are undefined without a positive frame duration and finite span times.
  const double startPos = c.spanStartTime / frameDuration;
  const double endPos = c.spanEndTime / frameDuration;
  const double marginPos = marginSeconds / frameDuration;
  // Just under the largest 64-bit integer, so each position can be cast to `std::int64_t` with a
  // defined result.
  constexpr double kLimit = 9.0e18;
  // Written as `!(frameDuration > 0)` so that NaN is rejected along with zero and negative values.
  // The divisions above may already have produced infinities or NaN, and these are caught here
  // before any cast.
  if (!(frameDuration > 0) || !std::isfinite(startPos) || !std::isfinite(endPos) || !std::isfinite(marginPos) ||
      std::abs(startPos) > kLimit || std::abs(endPos) > kLimit || std::abs(marginPos) > kLimit) {
    return degenerate(kNegInf, "Invalid frame timing");
  }
  const auto T = static_cast<std::int64_t>(logProbs.size());
  const auto marginFrames = static_cast<std::int64_t>(marginPos);
  // Widens the span by the margin on both sides and clamps it to the matrix. With 0.125 s frames,
  // a span of 1.0 to 2.0 s and a 0.5 s margin, frames 8 to 16 become 4 to 20; if only 18 frames
  // exist, the end is 18.
  const std::int64_t startFrame = std::max<std::int64_t>(0, static_cast<std::int64_t>(startPos) - marginFrames);
  const std::int64_t endFrame = std::min<std::int64_t>(static_cast<std::int64_t>(endPos) + marginFrames, T);

  // `chosen` follows whichever token form scores best, because its length later sets the boost.
  std::vector<std::int64_t> chosen = c.vocabTokens;
  float vocabScore = m_spotter.bestAlignmentInWindow(logProbs, chosen, startFrame, endFrame).score;
  if (!m_ctcTokenizer) {
    debug("  [WARN] No tokenizer - skipping CTC comparison for '" + c.originalPhrase + "'");
    return degenerate(vocabScore, "No tokenizer available");
  }
  const auto plain = m_ctcTokenizer->encodeWithoutBoundary(c.vocabTerm);
  // Tries the term without a leading word boundary as well. The extra alignment is skipped when
  // that form is empty or identical, and it must score strictly higher to be taken, so a tie keeps
  // the given tokens.
  if (!plain.empty() && plain != c.vocabTokens) {
    const float s = m_spotter.bestAlignmentInWindow(logProbs, plain, startFrame, endFrame).score;
    if (s > vocabScore) {
      vocabScore = s;
      chosen = plain;
    }
  }
  const auto phraseTokens = m_ctcTokenizer->encode(c.originalPhrase);
  // Without tokens the original phrase has nothing to align, so there is no score to weigh the
  // term against.
  if (phraseTokens.empty()) {
    debug("  [WARN] Empty tokens for '" + c.originalPhrase + "' - skipping");
    return degenerate(vocabScore, "Empty tokens for original phrase");
  }
  CTCMatchResult r;
  r.comparisonWasPerformed = true;
  r.originalScore = m_spotter.bestAlignmentInWindow(logProbs, phraseTokens, startFrame, endFrame).score;
  // Must follow the choice of token form: the two forms can differ in length and so earn different
  // boosts.
  const float boost = m_config.adaptiveCbw(cbw, static_cast<std::int64_t>(chosen.size()));
  r.boostedVocabScore = vocabScore + boost;
  // A tie keeps the original. With the original at -4.0 and the term at -6.5, a boost of 3.0 gives
  // -3.5 and replaces, while a boost of 2.5 gives -4.0 and does not.
  r.shouldReplace = r.originalScore < r.boostedVocabScore;
  // The first word of the phrase serves as the capitalisation model for the replacement; if
  // splitting yields nothing, the whole phrase is used.
  const auto firstWords = text::splitOnSpaces(c.originalPhrase);
  r.replacement = matchLeadingCapital(firstWords.empty() ? c.originalPhrase : firstWords.front(), c.vocabTerm);
  // `evidenceReason` recognises a score comparison by the " > " or " <= " in this text, so the two
  // must change together.
  r.reason = std::string(c.spanLength >= 2 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" + c.vocabTerm +
             "'=" + fixed(r.boostedVocabScore) + " " + (r.shouldReplace ? ">" : "<=") + " '" + c.originalPhrase +
             "'=" + fixed(r.originalScore);
  // The raw values leave the boost out, and a score that is not finite is stored as absent.
  r.rawVocabularyCTCScore = finite(vocabScore);
  r.rawOriginalCTCScore = finite(r.originalScore);
  r.effectiveBoost = finite(boost);
  if (m_debugMode) {
    debug(std::string("  ") + (c.spanLength > 1 ? "[MULTI] " : "") + "'" + c.originalPhrase + "' vs '" + c.vocabTerm +
          "' (sim=" + fixed(c.similarity) + ", span=" + std::to_string(c.spanLength) + ")");
    debug("    TDT span: [" + fixed(c.spanStartTime) + "-" + fixed(c.spanEndTime) + "s]");
    debug("    CTC('" + c.originalPhrase + "'): " + fixed(r.originalScore));
    const std::string label = m_config.useAdaptiveThresholds ? "adaptive=" + fixed(boost) + " (base=" + shortest(cbw) +
                                                                   ", tokens=" + std::to_string(chosen.size()) + ")"
                                                             : fixed(cbw);
    debug("    CTC('" + c.vocabTerm + "' [" + (chosen == c.vocabTokens ? "boundary" : "no-boundary") +
          "]): " + fixed(vocabScore) + " + cbw=" + label + " = " + fixed(r.boostedVocabScore));
    debug(std::string("    -> ") + (r.shouldReplace ? "REPLACE" : "KEEP") + " (vocab " +
          (r.shouldReplace ? ">" : "<=") + " original)");
  }
  return r;
}

// Asks for more similarity when a short word is matched to a much longer term. Both tests must
// hold: the length ratio is under its limit and the word itself is short. A 3-character word
// against a 10-character term has a ratio of 0.3. The result is never below the threshold passed
// in.
float VocabularyRescorer::lengthAdjustedThreshold(const std::string& word, const std::string& term, float similarity,
                                                  float threshold) const {
  const std::size_t termChars = text::characterCount(term);
  // An empty term would make the ratio a division by zero.
  if (termChars == 0) return threshold;
  const std::size_t wordChars = text::characterCount(word);
  const float ratio = static_cast<float>(wordChars) / static_cast<float>(termChars);
  if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
      static_cast<std::int64_t>(wordChars) <= ContextBiasingConstants::shortWordMaxLength) {
    const float raised = std::max(threshold, ContextBiasingConstants::shortWordSimilarity);
    // Logged only if the word had met the earlier threshold, since otherwise the raise does not
    // alter its outcome.
    if (similarity >= threshold) {
      debug("    [LENGTH] '" + word + "' too short (ratio=" + fixed(ratio) + "), raising threshold to " +
            fixed(raised));
    }
    return raised;
  }
  return threshold;
}

// Only formats the message; the raised threshold is worked out by the caller and passed in.
std::string VocabularyRescorer::stopwordSpanMessage(const std::vector<std::string>& words, float threshold) {
  return "    [STOPWORD] span '" + join(words) + "' contains stopword, raising threshold to " + fixed(threshold);
}

// Used when at least one score is absent. A reason that quotes a score comparison is replaced by a
// plain statement, as its figures would include a value that is not finite. Other reasons, such as
// "Invalid frame timing", pass through unchanged.
std::string VocabularyRescorer::evidenceReason(const std::string& reason, bool performed, bool passed) {
  if (reason.find(" > ") == std::string::npos && reason.find(" <= ") == std::string::npos) return reason;
  if (!performed) return "CTC comparison unavailable: required finite score evidence was missing";
  return std::string("CTC comparison ") + (passed ? "passed" : "rejected") +
         ": one or more finite diagnostic scores were unavailable";
}

// Joins the token ranges of consecutive words into one. Words holding tokens 0 to 2 and 2 to 5,
// with the upper end exclusive, give 0 to 5. There is no result for an empty span, an index out of
// range, a skipped word, a word without a range, or a gap between token ranges.
std::optional<IndexRange> VocabularyRescorer::tokenRange(const std::vector<std::int64_t>& span,
                                                         const std::vector<WordTiming>& words) {
  if (span.empty()) return std::nullopt;
  // All indices are checked before the first one is used to read from `words`.
  for (std::int64_t i : span) {
    if (i < 0 || i >= static_cast<std::int64_t>(words.size())) return std::nullopt;
  }
  auto first = words[static_cast<std::size_t>(span[0])].tokenRange;
  if (!first) return std::nullopt;
  IndexRange r = *first;
  for (std::size_t k = 1; k < span.size(); ++k) {
    if (span[k] != span[k - 1] + 1) return std::nullopt;
    const auto& tr = words[static_cast<std::size_t>(span[k])].tokenRange;
    if (!tr || tr->lower != r.upper) return std::nullopt;
    r.upper = tr->upper;
  }
  return r;
}

// Adds one record for a judged candidate, whether it won or not, and returns its id so that
// `applyReplacements` can later find which records were applied. Without a collector nothing is
// recorded and no id is given.
std::optional<std::int64_t> VocabularyRescorer::recordEvidence(const CTCMatchCandidate& c, const CTCMatchResult& result,
                                                               EvidenceCollector* collector) {
  if (!collector) return std::nullopt;
  CandidateEvidence e;
  // The id is the record's position in the list, taken before it is appended, so the first record
  // is 0.
  e.candidateID = static_cast<std::int64_t>(collector->candidates.size());
  bool contiguous = !c.spanIndices.empty();
  for (std::size_t k = 1; k < c.spanIndices.size(); ++k) {
    contiguous = contiguous && c.spanIndices[k] == c.spanIndices[k - 1] + 1;
  }
  // The upper end is exclusive: span {2, 3} becomes 2 to 4. A span that is empty or skips a word,
  // such as {2, 4}, cannot be written as one range and becomes 0 to 0.
  e.wordRange = contiguous ? IndexRange{c.spanIndices.front(), c.spanIndices.back() + 1} : IndexRange{0, 0};
  if (contiguous) {
    std::optional<IndexRange> bytes;
    bool all = true;
    for (std::int64_t i : c.spanIndices) {
      // The order of the tests matters: the bounds checks must pass before the range list is
      // indexed.
      all = all && i >= 0 && i < static_cast<std::int64_t>(collector->baseWordUTF8Ranges.size()) &&
            collector->baseWordUTF8Ranges[static_cast<std::size_t>(i)].has_value();
    }
    if (all) {
      const IndexRange r{collector->baseWordUTF8Ranges[static_cast<std::size_t>(c.spanIndices.front())]->lower,
                         collector->baseWordUTF8Ranges[static_cast<std::size_t>(c.spanIndices.back())]->upper};
      auto cut = substringForUTF8Range(r.lower, r.upper, collector->baseText);
      // The bytes are kept only if the text they cut out matches the candidate's phrase after
      // normalisation, so a range that points at other text is left absent.
      if (cut && normalizeForMatching(*cut) == normalizeForMatching(c.originalPhrase)) bytes = r;
    }
    e.baseTextUTF8Range = bytes;
  }
  auto keepFinite = [](const std::optional<float>& v) { return v && std::isfinite(*v) ? v : std::nullopt; };
  e.rawVocabularyCTCScore = keepFinite(result.rawVocabularyCTCScore);
  e.rawOriginalCTCScore = keepFinite(result.rawOriginalCTCScore);
  e.effectiveBoost = keepFinite(result.effectiveBoost);
  if (std::isfinite(c.spanStartTime)) e.startTime = c.spanStartTime;
  if (std::isfinite(c.spanEndTime)) e.endTime = c.spanEndTime;
  // A win is marked Applied for now; `applyReplacements` changes it to SupersededByOverlap if
  // another candidate takes one of its words. The other two outcomes are final here.
  e.comparisonPassed = result.comparisonWasPerformed && result.shouldReplace;
  e.legacyOutcome = e.comparisonPassed              ? LegacyApplicationOutcome::Applied
                    : result.comparisonWasPerformed ? LegacyApplicationOutcome::RejectedByComparison
                                                    : LegacyApplicationOutcome::UnavailableEvidence;
  // One absent score is enough to send the reason through `evidenceReason`.
  const bool anyAbsent = !e.rawVocabularyCTCScore || !e.rawOriginalCTCScore || !e.effectiveBoost;
  e.reason =
      anyAbsent ? evidenceReason(result.reason, result.comparisonWasPerformed, e.comparisonPassed) : result.reason;
  e.origin = c.origin;
  e.basePhrase = c.originalPhrase;
  e.canonicalTerm = c.vocabTerm;
  e.matchedAlias = c.matchedAlias;
  e.similarity = c.similarity;
  e.tokenRange = c.tokenRange;
  collector->candidates.push_back(std::move(e));
  return collector->candidates.back().candidateID;
}

void VocabularyRescorer::judge(CTCMatchCandidate candidate, float similarity, const LogProbMatrix& logProbs,
                               double frameDuration, float cbw, double marginSeconds, EvidenceCollector* evidence,
                               std::vector<PendingReplacement>& pending) const {
  CTCMatchResult result = ctcCompare(candidate, logProbs, frameDuration, cbw, marginSeconds);
  // Evidence is taken for losing candidates too, and before the candidate and result are moved
  // into the pending list, after which they can no longer be read.
  const auto id = recordEvidence(candidate, result, evidence);
  if (result.shouldReplace)
    pending.push_back(PendingReplacement{id, std::move(candidate), std::move(result), similarity});
}

// ---- entry points and application ----

VocabularyRescorer::RescoreOutput VocabularyRescorer::unchanged(const std::string& transcript) {
  return RescoreOutput{transcript, {}, false, {}};
}

// One entry per word in the same order, so a candidate's span indices fit both lists.
std::vector<VocabularyRescorer::WorkingWord> VocabularyRescorer::workingWords(const std::vector<WordTiming>& words) {
  std::vector<WorkingWord> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(WorkingWord{w.word, w.startTime, w.endTime});
  return out;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::run(const std::string& transcript,
                                                          const std::vector<WordTiming>& words,
                                                          const LogProbMatrix& logProbs, EvidenceCollector* evidence,
                                                          double frameDuration, float cbw, double marginSeconds,
                                                          float minSimilarity) const {
  return m_useBKTree ? rescoreWordCentric(transcript, words, logProbs, evidence, frameDuration, cbw, marginSeconds,
                                          minSimilarity)
                     : rescoreTermCentric(transcript, words, logProbs, evidence, frameDuration, cbw, marginSeconds,
                                          minSimilarity);
}

// Passes no collector, so the search runs without recording evidence.
VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<asr::TokenTiming>& tokenTimings,
                                                                      const LogProbMatrix& logProbs,
                                                                      double frameDuration, float cbw,
                                                                      double marginSeconds, float minSimilarity) const {
  return run(transcript, wordTimings(tokenTimings), logProbs, nullptr, frameDuration, cbw, marginSeconds,
             minSimilarity);
}

// Runs the same search as `ctcTokenRescore` but returns the judged candidates instead of the
// rewritten text.
VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<asr::TokenTiming>& tokenTimings, const LogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
  const auto words = wordTimings(tokenTimings);
  EvidenceCollector collector;
  // The text, words and byte ranges must be filled in before `run`, because `recordEvidence` reads
  // them as each candidate is judged.
  collector.baseText = transcript;
  for (const auto& w : words) collector.baseWords.push_back(w.word);
  collector.baseWordUTF8Ranges = baseTextUTF8Ranges(transcript, collector.baseWords);
  (void)run(transcript, words, logProbs, &collector, frameDuration, cbw, marginSeconds, minSimilarity);
  return CandidateEvidenceOutput{collector.baseText, collector.baseWords, std::move(collector.candidates)};
}

// Puts the candidate that should win an overlap first. Similarities are rounded to steps of 0.05,
// and within a step the shorter span wins: 0.91 and 0.89 both round to step 18, so a one-word
// match at 0.89 goes before a two-word match at 0.91. With equal spans the exact similarity
// decides. Comparing steps rather than testing for a small difference keeps equality transitive,
// which the sort requires.
bool VocabularyRescorer::pendingReplacementOrder(const PendingReplacement& a, const PendingReplacement& b) {
  const double ba = std::round(static_cast<double>(a.candidate.similarity) / 0.05);
  const double bb = std::round(static_cast<double>(b.candidate.similarity) / 0.05);
  if (ba != bb) return ba > bb;
  if (a.candidate.spanLength == b.candidate.spanLength) return a.candidate.similarity > b.candidate.similarity;
  return a.candidate.spanLength < b.candidate.spanLength;
}

// Walks the sorted candidates and keeps each one whose words are all still free. A candidate that
// loses a single word is dropped whole. Equal candidates keep the order in which they were queued,
// so the earlier one wins.
std::vector<VocabularyRescorer::PendingReplacement> VocabularyRescorer::resolveOverlaps(
    std::vector<PendingReplacement> pending, const std::set<std::int64_t>& usedIndices) {
  std::stable_sort(pending.begin(), pending.end(), pendingReplacementOrder);
  // Works on a copy; the caller's set is updated in `applyReplacements` as words are actually
  // replaced.
  std::set<std::int64_t> used = usedIndices;
  std::vector<PendingReplacement> kept;
  for (auto& p : pending) {
    const auto& span = p.candidate.spanIndices;
    if (std::any_of(span.begin(), span.end(), [&](std::int64_t i) { return used.count(i) > 0; })) continue;
    used.insert(span.begin(), span.end());
    kept.push_back(std::move(p));
  }
  return kept;
}

// Writes the surviving replacements into `words`, adds them to `replacements` and `usedIndices`,
// and builds the final text. All three are the caller's and are changed in place.
VocabularyRescorer::RescoreOutput VocabularyRescorer::applyReplacements(const std::vector<PendingReplacement>& pending,
                                                                        std::vector<WorkingWord>& words,
                                                                        std::set<std::int64_t>& usedIndices,
                                                                        std::vector<RescoringResult>& replacements,
                                                                        EvidenceCollector* evidence) const {
  std::set<std::int64_t> appliedIDs;
  for (const auto& p : resolveOverlaps(pending, usedIndices)) {
    const auto& span = p.candidate.spanIndices;
    if (!span.empty()) {
      for (std::size_t k = 0; k < span.size(); ++k) {
        SONVEXA_ASSERT(span[k] >= 0 && span[k] < static_cast<std::int64_t>(words.size()),
                       "replacement span outside the transcript");
        // The first word takes the whole replacement and the rest are emptied rather than erased,
        // so the indices of other spans stay valid. For "near new ark today" with span {1, 2} and
        // "Newark", the words become "near", "Newark", "" and "today".
        words[static_cast<std::size_t>(span[k])].text = k == 0 ? p.result.replacement : std::string();
        usedIndices.insert(span[k]);
      }
    }
    replacements.push_back(RescoringResult{p.candidate.originalPhrase, p.result.originalScore, p.result.replacement,
                                           p.result.boostedVocabScore, true, p.result.reason});
    // The id exists only when evidence was recorded.
    if (p.candidateID) appliedIDs.insert(*p.candidateID);
  }
  if (evidence) {
    for (auto& e : evidence->candidates) {
      // Records that did not pass the comparison keep the outcome set by `recordEvidence`.
      if (e.comparisonPassed) {
        e.legacyOutcome = appliedIDs.count(e.candidateID) ? LegacyApplicationOutcome::Applied
                                                          : LegacyApplicationOutcome::SupersededByOverlap;
      }
    }
  }
  std::vector<std::string> texts;
  for (const auto& w : words) {
    // Skips the emptied words, which would otherwise leave double spaces. The text is always
    // rejoined with single spaces, whatever spacing the transcript had.
    if (!w.text.empty()) texts.push_back(w.text);
  }
  RescoreOutput out;
  out.text = join(texts);
  out.replacements = replacements;
  // Looks at the caller's whole list, so entries that were there before this call also count as a
  // modification.
  out.wasModified = !replacements.empty();
  debug("Final: " + out.text);
  debug("Replacements: " + std::to_string(replacements.size()));
  debug(std::string(43, '='));
  return out;
}

}  // namespace sonvexa::vocabulary
