/*
 * Runs a rescorer over synthetic audio frames to check when a transcript word is swapped for a
 * vocabulary term. Most scenarios pair a transcript with the text actually spoken, so a difference
 * between the two plays the part of a recognition mistake. A term must first resemble the word
 * closely enough and then beat it in the CTC comparison on the frames. The same inputs go through
 * ctcTokenRescore for the final text, ctcTokenEvaluateCandidates for the evidence behind it, and
 * captured debug lines for what was logged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "log_capture.h"
#include "speech/asr/vocabulary/vocabulary_rescorer.h"
#include "vocabulary_fixtures.h"

namespace sonvexa::vocabulary {
namespace {

using namespace testing;
using R = VocabularyRescorer;
using Outcome = R::LegacyApplicationOutcome;
constexpr double kFrame = 0.08;

// The leading :: is needed: inside this namespace plain testing names the local helper namespace,
// not GoogleTest's. GoogleTest builds a new fixture object for each test, so the tokenizer is
// loaded afresh.
class RescoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("tokenizer.json", charTokenizerJson());
    auto t = CtcTokenizer::load(dir.path());
    // A failure here ends SetUp and keeps the test body from running, so bodies may dereference
    // tokenizer without checking.
    ASSERT_TRUE(t);
    tokenizer = *t;
  }

  // Builds a rescorer whose terms have CTC token ids. Terms without them are rebuilt with their
  // other fields carried over and the term text encoded; ids already given are kept. The list is
  // taken by value, so the caller's terms stay as they were.
  R rescorer(std::vector<CustomVocabularyTerm> terms, R::Config config = {}) const {
    CustomVocabularyContext vocab;
    for (auto& t : terms) {
      if (!t.ctcTokenIds()) {
        t = CustomVocabularyTerm(t.text(), t.weight(), t.aliases(), t.tokenIds(), tokenizer->encode(t.text()),
                                 t.minSimilarity());
      }
      vocab.terms.push_back(t);
    }
    return R(CtcKeywordSpotter(CtcModels{}, kBlank), vocab, tokenizer, config);
  }

  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::string w;
    // The added space ends the last word, which would otherwise not be pushed. Runs of spaces
    // yield no empty words, so "raw  text" gives two.
    for (char c : s + " ") {
      if (c == ' ') {
        if (!w.empty()) out.push_back(w);
        w.clear();
      } else {
        w.push_back(c);
      }
    }
    return out;
  }

  // The transcript supplies the words and the spoken text supplies the frames, with a boost weight
  // of 4.5 and a margin of 0.5 s.
  R::RescoreOutput rescore(const R& r, const std::string& transcript, const std::string& spoken,
                           float minSimilarity = 0.52f) const {
    return r.ctcTokenRescore(transcript, timingsOver(split(transcript), spoken, kFrame), framesSpeaking(spoken), kFrame,
                             4.5f, 0.5, minSimilarity);
  }

  TempDir dir;
  std::optional<CtcTokenizer> tokenizer;
};

// One letter in ten differs, a similarity of 0.9, and the frames spell the term, so its score
// beats the word's. The term's capital K is kept although the word was lower case.
TEST_F(RescoringTest, MisheardTerm_IsReplacedWhenTheAudioSaysTheTerm) {
  const auto out = rescore(rescorer({CustomVocabularyTerm("Kubernetes")}), "we deploy cubernetes today",
                           "we deploy kubernetes today");
  EXPECT_EQ(out.text, "we deploy Kubernetes today");
  EXPECT_TRUE(out.wasModified);
  ASSERT_EQ(out.replacements.size(), 1u);
  EXPECT_EQ(out.replacements[0].originalWord, "cubernetes");
  EXPECT_EQ(out.replacements[0].replacementWord, "Kubernetes");
  EXPECT_TRUE(out.replacements[0].shouldReplace);
  EXPECT_GT(*out.replacements[0].replacementScore, out.replacements[0].originalScore);
  EXPECT_TRUE(out.detectedTerms.empty());
}

// "daily" and "dally" differ in one letter of five, a similarity of 0.8, which clears 0.52. The
// replacement is therefore stopped by the audio comparison and not by the text filter, as the
// outcome and the "<=" in the reason confirm.
TEST_F(RescoringTest, CorrectWord_IsKeptWhenTheAudioSaysTheWord) {
  const auto r = rescorer({CustomVocabularyTerm("dally")});
  const auto out = rescore(r, "we meet daily", "we meet daily");
  EXPECT_EQ(out.text, "we meet daily");
  EXPECT_FALSE(out.wasModified);
  const auto ev =
      r.ctcTokenEvaluateCandidates("we meet daily", timingsOver({"we", "meet", "daily"}, "we meet daily", kFrame),
                                   framesSpeaking("we meet daily"), kFrame, 4.5f, 0.5, 0.52f);
  ASSERT_FALSE(ev.candidates.empty());
  EXPECT_EQ(ev.candidates[0].legacyOutcome, Outcome::RejectedByComparison);
  EXPECT_FALSE(ev.candidates[0].comparisonPassed);
  EXPECT_NE(ev.candidates[0].reason.find("<="), std::string::npos);
}

TEST_F(RescoringTest, LeadingCapital_IsCarriedOverAndPunctuationDropped) {
  // The term is lower case, so the capital in the result comes from "Wexler"; the comma belonged
  // to the replaced word and goes with it.
  const auto out = rescore(rescorer({CustomVocabularyTerm("wexlar")}), "Wexler, said hello", "wexlar said hello");
  EXPECT_EQ(out.text, "Wexlar said hello");
}

// "knew york" is one edit from "new york" over nine characters, about 0.89. One replacement has to
// consume both words, or "york" would appear twice.
TEST_F(RescoringTest, MultiWordTerm_ReplacesTheWholeSpan) {
  const auto out =
      rescore(rescorer({CustomVocabularyTerm("new york")}), "visit knew york today", "visit new york today");
  EXPECT_EQ(out.text, "visit new york today");
  ASSERT_EQ(out.replacements.size(), 1u);
  EXPECT_EQ(out.replacements[0].originalWord, "knew york");
}

// The similarity is 0.75, above 0.52, and the frames say "thee", yet the stopword stays as it was.
TEST_F(RescoringTest, Stopwords_AreNeverReplacedAlone) {
  const auto out = rescore(rescorer({CustomVocabularyTerm("thee")}), "we saw the cat", "we saw thee cat");
  EXPECT_EQ(out.text, "we saw the cat");
  EXPECT_FALSE(out.wasModified);
}

TEST_F(RescoringTest, Evidence_RecordsEveryJudgedCandidateAndSettlesOverlaps) {
  const auto r = rescorer({CustomVocabularyTerm("Kubernetes")});
  const std::string transcript = "we deploy cubernetes today";
  const auto ev =
      r.ctcTokenEvaluateCandidates(transcript, timingsOver(split(transcript), "we deploy kubernetes today", kFrame),
                                   framesSpeaking("we deploy kubernetes today"), kFrame, 4.5f, 0.5, 0.52f);
  EXPECT_EQ(ev.baseText, transcript);
  EXPECT_EQ(ev.baseWords, split(transcript));
  // The term-centric pass and the spotter rescue both propose the same word; one is applied.
  ASSERT_EQ(ev.candidates.size(), 2u);
  const auto& first = ev.candidates[0];
  EXPECT_EQ(first.candidateID, 0);
  EXPECT_EQ(first.origin, R::CandidateOrigin::TermCentricSingleWord);
  EXPECT_EQ(first.basePhrase, "cubernetes");
  EXPECT_EQ(first.canonicalTerm, "Kubernetes");
  // Word and token ranges agree because each word is a single token here. In bytes, "we " and
  // "deploy " take 3 and 7, so the word begins at 10 and its ten letters end at 20.
  EXPECT_EQ(first.wordRange, (IndexRange{2, 3}));
  EXPECT_EQ(first.tokenRange, (IndexRange{2, 3}));
  EXPECT_EQ(first.baseTextUTF8Range, (IndexRange{10, 20}));
  // These are optionals, so the check is that each holds a value; a score of 0 would pass.
  EXPECT_TRUE(first.rawOriginalCTCScore && first.rawVocabularyCTCScore && first.effectiveBoost);
  EXPECT_EQ(first.legacyOutcome, Outcome::Applied);
  EXPECT_EQ(ev.candidates[1].origin, R::CandidateOrigin::SpotterRescue);
  EXPECT_EQ(ev.candidates[1].legacyOutcome, Outcome::SupersededByOverlap);
}

TEST_F(RescoringTest, SpotterRescue_IsOffBySwitchOrForLargeVocabularies) {
  R::Config off;
  off.spotterRescueEnabled = false;
  const std::string transcript = "we deploy cubernetes today";
  const auto timings = timingsOver(split(transcript), "we deploy kubernetes today", kFrame);
  const auto frames = framesSpeaking("we deploy kubernetes today");
  auto origins = [&](const R& r) {
    std::vector<R::CandidateOrigin> out;
    for (const auto& c :
         r.ctcTokenEvaluateCandidates(transcript, timings, frames, kFrame, 4.5f, 0.5, 0.52f).candidates) {
      out.push_back(c.origin);
    }
    return out;
  };
  // With the switch off only the term-centric candidate is left; the same input with default
  // settings gives two candidates.
  EXPECT_EQ(origins(rescorer({CustomVocabularyTerm("Kubernetes")}, off)),
            (std::vector<R::CandidateOrigin>{R::CandidateOrigin::TermCentricSingleWord}));
  // One term plus the ten below makes eleven, a vocabulary for which the rescue pass adds nothing.
  // Only rescue candidates are counted, since the other passes may still propose their own.
  std::vector<CustomVocabularyTerm> eleven{CustomVocabularyTerm("Kubernetes")};
  for (const char* t :
       {"alpha", "bravo", "charlie", "delta", "echoes", "foxtrot", "golfer", "hotel", "india", "juliet"}) {
    eleven.emplace_back(t);
  }
  const auto many = origins(rescorer(eleven));
  EXPECT_EQ(std::count(many.begin(), many.end(), R::CandidateOrigin::SpotterRescue), 0);
}

TEST_F(RescoringTest, WithoutTokenizer_NothingIsReplacedAndEvidenceSaysWhy) {
  CustomVocabularyContext vocab;
  // The term brings its own token ids, so its side needs no encoding. The transcript word cannot
  // be encoded without a tokenizer, and its score stays empty.
  vocab.terms = {CustomVocabularyTerm("Kubernetes", std::nullopt, std::nullopt, std::nullopt, spokenIds("kubernetes"))};
  R r(CtcKeywordSpotter(CtcModels{}, kBlank), vocab, std::nullopt, R::Config{});
  const std::string transcript = "we deploy cubernetes today";
  const auto timings = timingsOver(split(transcript), "we deploy kubernetes today", kFrame);
  const auto frames = framesSpeaking("we deploy kubernetes today");
  EXPECT_FALSE(r.ctcTokenRescore(transcript, timings, frames, kFrame, 4.5f, 0.5, 0.52f).wasModified);
  const auto ev = r.ctcTokenEvaluateCandidates(transcript, timings, frames, kFrame, 4.5f, 0.5, 0.52f);
  // The candidate is still recorded, so a caller can tell missing evidence from a word that no
  // term resembled.
  ASSERT_FALSE(ev.candidates.empty());
  EXPECT_EQ(ev.candidates[0].reason, "No tokenizer available");
  EXPECT_EQ(ev.candidates[0].legacyOutcome, Outcome::UnavailableEvidence);
  EXPECT_EQ(ev.candidates[0].rawOriginalCTCScore, std::nullopt);
}

TEST_F(RescoringTest, NoTimingsOrFrames_ReturnTheTranscriptAsPassed) {
  const auto r = rescorer({CustomVocabularyTerm("Kubernetes")});
  // With no timings the text comes back byte for byte, spaces included, instead of being split and
  // joined again.
  const auto a = r.ctcTokenRescore("  raw   text ", {}, framesSpeaking("raw text"), kFrame, 4.5f, 0.5, 0.52f);
  EXPECT_EQ(a.text, "  raw   text ");
  EXPECT_FALSE(a.wasModified);
  const auto b =
      r.ctcTokenRescore("raw text", timingsOver({"raw", "text"}, "raw text", kFrame), {}, kFrame, 4.5f, 0.5, 0.52f);
  EXPECT_EQ(b.text, "raw text");
  // With words and frames the text is rebuilt from the words even when nothing changes.
  const auto c = rescore(r, "raw  text", "raw text");
  EXPECT_EQ(c.text, "raw text");
}

// A frame length of zero gives the span from 1.0 to 2.0 s no frame positions, so the method has to
// decline. comparisonWasPerformed tells this apart from a comparison that was made and lost.
TEST_F(RescoringTest, ZeroFrameDuration_RejectsWithoutComparing) {
  const auto r = rescorer({CustomVocabularyTerm("Kubernetes")});
  R::CTCMatchCandidate c;
  c.originalPhrase = "cubernetes";
  c.vocabTerm = "Kubernetes";
  c.vocabTokens = spokenIds("kubernetes");
  c.spanStartTime = 1.0;
  c.spanEndTime = 2.0;
  const auto res = r.ctcCompare(c, framesSpeaking("kubernetes"), 0.0, 4.5f, 0.1);
  EXPECT_FALSE(res.shouldReplace);
  EXPECT_FALSE(res.comparisonWasPerformed);
}

TEST_F(RescoringTest, CompareWindow_StartsAtFrameZeroForEarlySpans) {
  const auto r = rescorer({CustomVocabularyTerm("kubernetes")});
  R::CTCMatchCandidate c;
  c.originalPhrase = "cubernetes";
  c.vocabTerm = "kubernetes";
  c.vocabTokens = spokenIds("kubernetes");
  // The 0.1 s margin is longer than one 0.08 s frame, so a window opened that far ahead of the
  // span would begin before frame 0; it has to stop there.
  c.spanStartTime = 0.0;
  c.spanEndTime = 22 * kFrame;
  const auto res = r.ctcCompare(c, framesSpeaking("kubernetes"), kFrame, 4.5f, 0.1);
  EXPECT_TRUE(res.comparisonWasPerformed);
  EXPECT_TRUE(res.shouldReplace);
  // The score is logarithmic: a value near 0 means the frames fit the term almost with certainty.
  EXPECT_NEAR(*res.rawVocabularyCTCScore, 0.0f, 1e-3);
  EXPECT_EQ(res.reason.rfind("CTC-vs-CTC: 'kubernetes'=", 0), 0u);
}

TEST_F(RescoringTest, ShortWordRule_RaisesTheThreshold) {
  const auto r = rescorer({});
  // A three-letter word against six letters lifts the last argument, 0.6, to 0.8. Five letters
  // against eight leave it alone, and so does an empty second text, which offers no length to
  // compare with.
  EXPECT_FLOAT_EQ(r.lengthAdjustedThreshold("abc", "abcdef", 0.5f, 0.6f), 0.8f);
  EXPECT_FLOAT_EQ(r.lengthAdjustedThreshold("abcde", "abcdefgh", 0.5f, 0.6f), 0.6f);
  EXPECT_FLOAT_EQ(r.lengthAdjustedThreshold("abc", "", 0.5f, 0.6f), 0.6f);
}

TEST_F(RescoringTest, WordCentricPass_FindsTheSameReplacementThroughTheTree) {
  // Turning the tree on changes the route to a candidate but not the resulting text. The evidence
  // then holds word-centric candidates only, with no spotter rescue among them.
  const auto r = rescorer({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Postgres")}).withBKTree(true);
  EXPECT_TRUE(r.useBKTree());
  const auto out = rescore(r, "we deploy cubernetes today", "we deploy kubernetes today");
  EXPECT_EQ(out.text, "we deploy Kubernetes today");
  const auto ev = r.ctcTokenEvaluateCandidates(
      "we deploy cubernetes today",
      timingsOver(split("we deploy cubernetes today"), "we deploy kubernetes today", kFrame),
      framesSpeaking("we deploy kubernetes today"), kFrame, 4.5f, 0.5, 0.52f);
  ASSERT_FALSE(ev.candidates.empty());
  for (const auto& c : ev.candidates) EXPECT_EQ(c.origin, R::CandidateOrigin::WordCentric);
}

TEST_F(RescoringTest, CandidateMatching_LinearAndTreeAgreeOnTheExamples) {
  const auto linear =
      rescorer({CustomVocabularyTerm("tomato"), CustomVocabularyTerm("sunflower"),
                CustomVocabularyTerm("strict", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.9f)});
  for (const R& r : {linear, linear.withBKTree(true)}) {
    SCOPED_TRACE(r.useBKTree());
    auto m = r.findCandidateMatches("tomatoe", {}, std::nullopt, 0.52f);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0].term.text(), "tomato");
    EXPECT_NEAR(m[0].similarity, 1.0f - 1.0f / 7, 1e-5);
    EXPECT_EQ(m[0].spanLength, 1);
    m = r.findCandidateMatches("sun", {"flour"}, std::nullopt, 0.52f);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0].term.text(), "sunflower");
    EXPECT_EQ(m[0].spanLength, 2);
    // "sunflour" is two edits from the nine letters of "sunflower", which gives 7/9. The joined
    // form is then scaled by the square root of the length ratio 8/9, for about 0.733.
    EXPECT_NEAR(m[0].similarity, (1.0f - 2.0f / 9) * std::sqrt(8.0f / 9), 1e-5);
    EXPECT_TRUE(r.findCandidateMatches("", {"x"}, std::nullopt, 0.52f).empty());
    // One edit in six gives 0.833, above the 0.52 passed in but below the term's own minimum of
    // 0.9, which takes precedence.
    for (const auto& c : r.findCandidateMatches("strikt", {}, std::nullopt, 0.52f)) EXPECT_NE(c.term.text(), "strict");
  }
}

// The debug lines of one rescoring run, with the debug level switched on for it.
std::vector<std::string> debugLines(const std::function<void()>& run) {
  LogCapture log("VocabularyRescorer");
  // The level is read before it is changed so that later tests log as they did before. The
  // messages are copied out before the capture goes away.
  const auto level = AppLogger::minimumLevel();
  AppLogger::setMinimumLevel(AppLogger::Level::Debug);
  run();
  AppLogger::setMinimumLevel(level);
  return log.messages(AppLogger::Level::Debug);
}

TEST_F(RescoringTest, DebugHeader_NamesTheRunSettingsOfEitherPass) {
  const std::string transcript = "we deploy cubernetes today";
  const auto timings = timingsOver(split(transcript), "we deploy kubernetes today", kFrame);
  const auto frames = framesSpeaking("we deploy kubernetes today");
  const auto base =
      rescorer({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Postgres")}).withDebugMode(true);
  const std::string frameCount = std::to_string(frames.size());
  struct Case {
    std::string name;
    R rescorer;
    float cbw;
    double margin;
    float minSimilarity;
    std::vector<std::string> header;
    std::string boostLabel;  // of the comparison lines
  };
  // The cases use different weights, margins and thresholds, so a header that printed fixed
  // numbers would fail for one of them.
  const std::vector<Case> cases{
      {"term-centric",
       base,
       4.5f,
       0.5,
       0.52f,
       {"=== VocabularyRescorer (Constrained CTC - Term-Centric) ===", "Words: 4, Frames: " + frameCount,
        "Frame duration: 0.0800s", "CBW: 4.5, Margin: 0.5s, MinSimilarity: 0.52"},
       "(base=4.5, tokens="},
      {"word-centric",
       base.withBKTree(true),
       3.0f,
       0.25,
       0.6f,
       {"=== VocabularyRescorer (Constrained CTC - Word-Centric) ===", "Words: 4, Frames: " + frameCount + ", Vocab: 2",
        "Frame duration: 0.0800s", "CBW: 3.0, Margin: 0.25s, MinSimilarity: 0.6", "Mode: BK-tree O(W \u00D7 log V)"},
       "(base=3.0, tokens="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = debugLines([&] {
      (void)c.rescorer.ctcTokenRescore(transcript, timings, frames, kFrame, c.cbw, c.margin, c.minSimilarity);
    });
    // The slice below starts at begin and runs for the header's size, which is valid only if at
    // least that many lines exist.
    ASSERT_GE(lines.size(), c.header.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(c.header.size())),
              c.header);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(c.boostLabel) != std::string::npos; }));
  }
}

TEST_F(RescoringTest, DebugCandidatesLine_ShowsTheFirstFiveOfAllCandidates) {
  // Six terms within the tree's reach of "tomatoe", each at its own similarity.
  std::vector<CustomVocabularyTerm> terms;
  // The terms are listed out of order, so the logged order has to come from sorting by similarity.
  // "tomcat" comes first here yet ranks last: 3 edits over 7 give 0.57, still above 0.52.
  for (const char* t : {"tomcat", "tomatoxyz", "tomahto", "tomatoxy", "tomatoesx", "tomato"}) terms.emplace_back(t);
  const auto r = rescorer(terms).withBKTree(true).withDebugMode(true);
  std::size_t judged = 0;
  const auto lines = debugLines([&] {
    const auto ev = r.ctcTokenEvaluateCandidates("tomatoe", timingsOver({"tomatoe"}, "tomatoe", kFrame),
                                                 framesSpeaking("tomatoe"), kFrame, 4.5f, 0.5, 0.52f);
    judged = ev.candidates.size();
  });
  const std::vector<std::string> want{
      "  'tomatoe' -> 6 candidates: tomato(sim=0.86, span=1), tomatoesx(sim=0.78, span=1), "
      "tomatoxy(sim=0.75, span=1), tomahto(sim=0.71, span=1), tomatoxyz(sim=0.67, span=1)"};
  std::vector<std::string> got;
  for (const auto& l : lines) {
    if (l.rfind("  'tomatoe' -> ", 0) == 0) got.push_back(l);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(judged, 6u);  // the sixth is judged although not shown
}

TEST_F(RescoringTest, DebugStopwordLine_NamesTheCompoundThatBecameTheSpan) {
  // "ofit" is closer to the term than "of" alone, so the compound is the span, with its
  // stopwords, even though neither comes near the threshold.
  const auto r = rescorer({CustomVocabularyTerm("Kubernetes")},
                          [] {
                            // With the rescue off, the exact list below holds only what the
                            // term-centric pass logs.
                            R::Config c;
                            c.spotterRescueEnabled = false;
                            return c;
                          }())
                     .withDebugMode(true);
  const auto lines = debugLines([&] { (void)rescore(r, "of it", "of it"); });
  std::vector<std::string> stopwordLines;
  for (const auto& l : lines) {
    if (l.find("[STOPWORD]") != std::string::npos) stopwordLines.push_back(l);
  }
  // The span as a whole gets a stricter threshold of 0.85, while "it" on its own is skipped
  // outright.
  EXPECT_EQ(stopwordLines,
            (std::vector<std::string>{"    [STOPWORD] span 'of it' contains stopword, raising threshold to 0.85",
                                      "    [STOPWORD] 'it' is a stopword, skipping replacement with 'Kubernetes'"}));
}

}  // namespace
}  // namespace sonvexa::vocabulary
