/*
 * Finds runs of transcript words that resemble vocabulary terms and lets the CTC frames decide
 * which reading to keep. A word-centric pass starts from the transcript words, a term-centric pass
 * from the vocabulary, and the latter can also start from keyword spotter detections. Each search
 * describes a find as a CTCMatchCandidate and hands it to judge, which may add a
 * PendingReplacement to a shared list. The list goes to applyReplacements only once the search is
 * over, because finds may claim the same words. Words are identified throughout by their index in
 * one WordTiming list, so that list must not change during a run.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/asr/vocabulary/bk_tree.h"
#include "speech/asr/vocabulary/ctc/ctc_keyword_spotter.h"
#include "speech/asr/vocabulary/custom_vocabulary.h"
#include "speech/asr/vocabulary/tokenizers/ctc_tokenizer.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::vocabulary {

// Half-open index range lower..<upper.
struct IndexRange {
  // First index inside the range; upper is the first one outside it. {2, 5} covers 2, 3 and 4, and
  // equal bounds mean an empty range.
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  bool operator==(const IndexRange&) const = default;
};

bool isWordBoundary(std::string_view piece);
std::string stripWordBoundaryPrefix(std::string_view piece);

// Replaces misheard words of a finished transcript by vocabulary terms when the CTC frames of
// the audio support the term better. Immutable once built; every call only reads it.
class VocabularyRescorer {
 public:
  struct Config {
    bool useAdaptiveThresholds = true;
    std::int64_t referenceTokenCount = 3;
    std::int64_t shortTermCbwTaperPivot = 1;
    float shortTermCbwTaperExponent = 2.0f;
    // Lowest text similarity for a spotter detection that covers one word. At 0 the text check
    // stops nothing, because the measured similarity starts at 0, and the decision is left to
    // judge. A term's own minimum can raise this floor but not lower it.
    float spotterRescueMinSimilarity = 0.0f;
    // The same floor for detections that cover two to four words; longer ones are dropped before
    // it is consulted.
    float spotterRescueMultiWordMinSimilarity = 0.0f;
    // Necessary but not sufficient: the term-centric pass also skips the rescue when the
    // vocabulary has more terms than largeVocabThreshold.
    bool spotterRescueEnabled = true;

    // Built once per process from the environment switches, on first use.
    static const Config& defaultConfig();
    float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
  };

  // The two term-centric values tell how many words the matched vocabulary form has, not how many
  // transcript words are replaced. A one-word form found in two or three glued words still counts
  // as TermCentricSingleWord.
  enum class CandidateOrigin { WordCentric, TermCentricSingleWord, TermCentricMultiWord, SpotterRescue };
  enum class LegacyApplicationOutcome { Applied, RejectedByComparison, UnavailableEvidence, SupersededByOverlap };

  struct RescoringResult {
    std::string originalWord;
    float originalScore = 0;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    // Starts true, whereas the flag of the same name in CTCMatchResult starts false, so a
    // default-built entry here already reads as a replacement.
    bool shouldReplace = true;
    std::string reason;
  };

  struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements;
    bool wasModified = false;
    std::vector<std::string> detectedTerms;
  };

  struct CandidateEvidence {
    std::int64_t candidateID = 0;
    CandidateOrigin origin = CandidateOrigin::WordCentric;
    std::string basePhrase;
    std::string canonicalTerm;
    std::optional<std::string> matchedAlias;
    float similarity = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    IndexRange wordRange;
    std::optional<IndexRange> tokenRange;
    std::optional<IndexRange> baseTextUTF8Range;
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool comparisonPassed = false;
    LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::UnavailableEvidence;
    std::string reason;
    // Compares floats and doubles exactly, so two records that differ by one rounding step, or
    // that hold a NaN, are unequal.
    bool operator==(const CandidateEvidence&) const = default;
  };

  struct CandidateEvidenceOutput {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<CandidateEvidence> candidates;
    bool operator==(const CandidateEvidenceOutput&) const = default;
  };

  struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    std::optional<IndexRange> tokenRange;
    bool operator==(const WordTiming&) const = default;
  };

  // The common form in which all searches hand a find to judge. It owns copies of its strings and
  // tokens, so it can outlive the loop that built it.
  struct CTCMatchCandidate {
    CandidateOrigin origin = CandidateOrigin::WordCentric;
    std::string originalPhrase;
    std::string vocabTerm;
    std::optional<std::string> matchedAlias;
    // Copied from the term's search tokens. The passes skip terms without tokens, so this is not
    // empty in the candidates they build.
    std::vector<std::int64_t> vocabTokens;
    float similarity = 0;
    std::int64_t spanLength = 1;
    // Consecutive ascending indices into the word list of the run; spanLength equals their number.
    // Two candidates compete for the same words exactly when these lists share an index.
    std::vector<std::int64_t> spanIndices;
    std::optional<IndexRange> tokenRange;
    // Start of the first word of the span; spanEndTime is the end of its last word. Spotter finds
    // use the word times too, not the times of the detection.
    double spanStartTime = 0;
    double spanEndTime = 0;
  };

  struct CTCMatchResult {
    bool shouldReplace = false;
    bool comparisonWasPerformed = false;
    float originalScore = 0;
    float boostedVocabScore = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    std::string replacement;
    std::string reason;
  };

  struct PendingReplacement {
    std::optional<std::int64_t> candidateID;
    CTCMatchCandidate candidate;
    CTCMatchResult result;
    float similarity = 0;
  };

  // One normalised spelling under which a term can be found. A wordCount above 1 sends it to the
  // phrase search of the term-centric pass, otherwise it is compared with single and glued words.
  // matchedAlias travels into the candidate when this form wins.
  struct NormalizedForm {
    std::string normalized;
    std::int64_t wordCount = 0;
    std::optional<std::string> matchedAlias;
    bool operator==(const NormalizedForm&) const = default;
  };

  // A find of the word-centric search, before stopword and length rules. It holds the term by
  // value, and spanLength counts transcript words from the searched word on.
  struct CandidateMatch {
    CustomVocabularyTerm term;
    // For glued words this already contains the length penalty, so it can be lower than
    // stringSimilarity of the same texts.
    float similarity = 0;
    std::int64_t spanLength = 1;
  };

  struct EvidenceCollector {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
    std::vector<CandidateEvidence> candidates;
  };

  // Loads the CTC tokenizer from `ctcModelDirectory` (the default CTC folder when absent); its
  // failure is passed on and no rescorer is made.
  static Result<VocabularyRescorer> create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                           const std::optional<std::filesystem::path>& ctcModelDirectory);
  // For callers that already hold a tokenizer (or none, which disables comparisons).
  VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                     std::optional<CtcTokenizer> tokenizer, Config config);

  RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<asr::TokenTiming>& tokenTimings,
                                const LogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds,
                                float minSimilarity) const;
  CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                     const std::vector<asr::TokenTiming>& tokenTimings,
                                                     const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity) const;

  // Switches of the word-centric pass; the tree is built from the vocabulary.
  VocabularyRescorer withBKTree(bool on) const;
  // Returns another rescorer because an existing one is not modified; the result has to be used,
  // the call alone changes nothing.
  VocabularyRescorer withDebugMode(bool on) const;

  // This and the next two accessors return references into the rescorer and are valid only as long
  // as it lives.
  const CustomVocabularyContext& vocabulary() const { return m_vocabulary; }
  const Config& config() const { return m_config; }
  const CtcKeywordSpotter& spotter() const { return m_spotter; }
  bool useBKTree() const { return m_useBKTree; }

  // ---- text helpers ----
  static std::string normalizeForMatching(std::string_view s);
  static float stringSimilarity(std::string_view a, std::string_view b);
  static std::vector<NormalizedForm> normalizedForms(const std::string& text, const std::vector<std::string>& aliases);
  std::vector<NormalizedForm> normalizedForms(const CustomVocabularyTerm& term) const;
  // The passes use this set to protect words that already spell some vocabulary term: a span found
  // here is not offered to a different term.
  std::unordered_set<std::string> normalizedVocabularyForms() const;
  static std::string matchLeadingCapital(std::string_view from, std::string_view to);

  // ---- timings and alignment ----
  static std::vector<WordTiming> wordTimings(const std::vector<asr::TokenTiming>& tokens);
  static std::optional<std::pair<std::int64_t, double>> nearestWordIndex(const std::vector<WordTiming>& words,
                                                                         double time);
  static std::vector<std::optional<IndexRange>> baseTextUTF8Ranges(const std::string& text,
                                                                   const std::vector<std::string>& words);
  static std::optional<std::string> substringForUTF8Range(std::int64_t lower, std::int64_t upper,
                                                          const std::string& text);

  // ---- comparison ----
  CTCMatchResult ctcCompare(const CTCMatchCandidate& candidate, const LogProbMatrix& logProbs, double frameDuration,
                            float cbw, double marginSeconds) const;
  // Applied to one-word spans only. Spans of several words get a fixed lower limit and the
  // stopword rule instead.
  float lengthAdjustedThreshold(const std::string& word, const std::string& term, float similarity,
                                float threshold) const;
  static std::string stopwordSpanMessage(const std::vector<std::string>& words, float threshold);
  static std::string evidenceReason(const std::string& reason, bool comparisonPerformed, bool passed);
  static std::optional<IndexRange> tokenRange(const std::vector<std::int64_t>& span,
                                              const std::vector<WordTiming>& wordTimings);
  static std::optional<std::int64_t> recordEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                    EvidenceCollector* collector);
  // A one-word span found here is refused whatever its similarity. The spotter rescue refuses a
  // span only if all its words are in this set.
  static const std::unordered_set<std::string>& singleWordStopwords();
  // A word found here does not forbid a longer span; it raises the similarity the span needs to at
  // least stopwordSpanSimilarity.
  static const std::unordered_set<std::string>& spanStopwords();

  // ---- candidate search ----
  std::vector<CandidateMatch> findCandidateMatches(const std::string& word,
                                                   const std::vector<std::string>& followingWords,
                                                   std::optional<float> loosestMinSimilarity,
                                                   float minSimilarity) const;
  // Returns ascending, adjacent indices, or nothing. `nearestWithin` is the largest distance in
  // seconds at which a word may stand in for a time range that meets none; a null `debugLog` just
  // means no messages.
  static std::vector<std::int64_t> wordIndicesCovering(const std::vector<WordTiming>& words, double start, double end,
                                                       double nearestWithin, const AppLogger* debugLog = nullptr);

  // ---- application ----
  static bool pendingReplacementOrder(const PendingReplacement& a, const PendingReplacement& b);
  static std::vector<PendingReplacement> resolveOverlaps(std::vector<PendingReplacement> pending,
                                                         const std::set<std::int64_t>& usedIndices);

 private:
  // The editable side of a run: applyReplacements may change these, while the WordTiming list the
  // candidates point into stays as it was.
  struct WorkingWord {
    std::string text;
    double startTime = 0;
    double endTime = 0;
  };

  RescoreOutput run(const std::string& transcript, const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
                    EvidenceCollector* evidence, double frameDuration, float cbw, double marginSeconds,
                    float minSimilarity) const;
  // Asks for each word which terms it could be, alone or joined with up to three following words.
  // It does not call the spotter.
  RescoreOutput rescoreWordCentric(const std::string& transcript, const std::vector<WordTiming>& words,
                                   const LogProbMatrix& logProbs, EvidenceCollector* evidence, double frameDuration,
                                   float cbw, double marginSeconds, float minSimilarity) const;
  // Asks for each term where in the transcript it could be, by phrase, by single word and by glued
  // words, then adds the spotter finds before anything is applied.
  RescoreOutput rescoreTermCentric(const std::string& transcript, const std::vector<WordTiming>& words,
                                   const LogProbMatrix& logProbs, EvidenceCollector* evidence, double frameDuration,
                                   float cbw, double marginSeconds, float minSimilarity) const;
  // Appends to the `pending` list that the term-centric loops have filled, so its finds compete
  // with theirs.
  void spotterRescue(const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
                     const std::unordered_set<std::string>& vocabularyForms, std::vector<PendingReplacement>& pending,
                     EvidenceCollector* evidence, double frameDuration, float cbw, double marginSeconds) const;
  // Expects the complete list of a run, since conflicts between candidates can only be settled
  // when all of them are known.
  RescoreOutput applyReplacements(const std::vector<PendingReplacement>& pending, std::vector<WorkingWord>& words,
                                  std::set<std::int64_t>& usedIndices, std::vector<RescoringResult>& replacements,
                                  EvidenceCollector* evidence) const;
  // Appends to `pending` if the candidate is accepted; spotterRescue recognises acceptance by the
  // list having grown. Callers pass the same value as `similarity` and as the candidate's own
  // similarity.
  void judge(CTCMatchCandidate candidate, float similarity, const LogProbMatrix& logProbs, double frameDuration,
             float cbw, double marginSeconds, EvidenceCollector* evidence,
             std::vector<PendingReplacement>& pending) const;
  static std::vector<WorkingWord> workingWords(const std::vector<WordTiming>& words);
  static RescoreOutput unchanged(const std::string& transcript);
  // The argument is built before the call even if nothing is logged, which is why the passes test
  // m_debugMode themselves around their longer messages.
  void debug(const std::string& line) const;

  AppLogger m_logger;
  CtcKeywordSpotter m_spotter;
  CustomVocabularyContext m_vocabulary;
  std::optional<CtcTokenizer> m_ctcTokenizer;
  // Besides logging, this makes the term-centric pass compute similarities below the base
  // threshold, so that its messages name the right span. The accepted candidates stay the same.
  bool m_debugMode = false;
  // The tree is used only if this is set and m_bkTree is present; otherwise the word-centric
  // search scans all terms.
  bool m_useBKTree = false;
  // Shared and const, so copies of the rescorer can use one tree instead of building their own.
  std::shared_ptr<const BKTree> m_bkTree;
  // Upper limit of the edit distance in tree searches, however long the text is. Searches for
  // spaced phrases may go one beyond it.
  std::int64_t m_bkTreeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance;
  Config m_config;
};

std::string_view rawValue(VocabularyRescorer::CandidateOrigin o);
std::optional<VocabularyRescorer::CandidateOrigin> candidateOriginFromRaw(std::string_view raw);
std::string_view rawValue(VocabularyRescorer::LegacyApplicationOutcome o);
std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyOutcomeFromRaw(std::string_view raw);

}  // namespace sonvexa::vocabulary
