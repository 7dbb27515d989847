/*
 * Tests how detected keywords are worked into a finished transcript, and how text and vocabularies
 * are prepared for that. Each table case hands apply a transcript, a sample count and made-up
 * detections, and compares the whole result: new text, terms detected and terms applied. No
 * spotter or model runs, so the outcome depends only on the scores, times and spellings in the
 * table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/asr/canary_keyword_booster.h"

namespace sonvexa::asr {
namespace {

using Detection = vocabulary::CtcKeywordSpotter::KeywordDetection;

// The parts of a detection that the cases vary; detections() fills in the rest with constants.
struct Heard {
  const char* text;
  float score;
  double start;
};

struct Case {
  const char* name;
  std::string transcript;
  std::vector<Heard> heard;
  std::size_t samples;
  CanaryKeywordBooster::Result expected;
};

// Each detection ends 0.5 s after its start, whatever the length of the term.
std::vector<Detection> detections(const std::vector<Heard>& heard) {
  std::vector<Detection> out;
  for (const auto& h : heard)
    out.push_back({vocabulary::CustomVocabularyTerm(h.text), h.score, 100, 0, 10, h.start, h.start + 0.5});
  return out;
}

// Lets GoogleTest show a failing case by its name instead of dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BoosterTable : public ::testing::TestWithParam<Case> {};

TEST_P(BoosterTable, CorrectsTheTranscript) {
  const Case& c = GetParam();
  // Null pointers are enough here because the detections are passed in. The table straddles two of
  // the limits: a score of 0.4 does not count while 0.55 does, and 0.6 is too low to insert a term
  // while 0.8 is enough.
  const CanaryKeywordBooster booster(nullptr, nullptr, 0.5f, 0.6f, 0.97f, true, 0.7f);
  EXPECT_EQ(booster.apply(c.transcript, c.samples, detections(c.heard)), c.expected);
}

// Ten seconds at 16 kHz; with the start time it decides where a term is inserted.
constexpr std::size_t k10s = 160000;

// The expected result lists text, detected and applied. Detected is sorted, while applied follows
// the order of the changes: "beta", "Alpha", "alpha2" in the last case. A term that counts but
// changes nothing, such as "Cat", is still detected. Once a term counts, the text is rebuilt with
// single spaces; if none does, even double and trailing spaces stay. The lambda at the end
// supplies test names, so each case name must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Canary, BoosterTable,
    ::testing::Values(
        Case{"NothingCountsKeepsTheBytes", "Hello  there ", {{"there", 0.4f, 1.0}}, k10s, {"Hello  there ", {}, {}}},
        Case{"PresentTermRebuildsSpacing", "the  cat sat", {{"Cat", 0.9f, 1.0}}, k10s, {"the cat sat", {"Cat"}, {}}},
        Case{"SubstringCountsAsPresent",
             "concatenate these",
             {{"cat", 0.9f, 1.0}},
             k10s,
             {"concatenate these", {"cat"}, {}}},
        // Letter case aside the same term: the higher score stays, equal scores keep the first.
        Case{"CaseVariantsCountOnce",
             "we use cubernetis daily",
             {{"Kubernetes", 0.8f, 1.0}, {"kubernetes", 0.9f, 1.0}},
             k10s,
             {"we use kubernetes daily", {"kubernetes"}, {"kubernetes"}}},
        Case{"EqualScoresKeepTheFirst",
             "we use cubernetis daily",
             {{"Kubernetes", 0.9f, 1.0}, {"kubernetes", 0.9f, 1.0}},
             k10s,
             {"we use Kubernetes daily", {"Kubernetes"}, {"Kubernetes"}}},
        // The comma goes with the replaced words.
        Case{"TwoWordWindowWithoutItsComma",
             "we met in new yorc, then left",
             {{"New York", 0.6f, 1.0}},
             k10s,
             {"we met in New York then left", {"New York"}, {"New York"}}},
        // Two words before one, whatever the scores: "Yolanda" then finds nothing close enough.
        Case{"LongerTermsFirst",
             "new yolk",
             {{"Yolanda", 0.6f, 9.9}, {"New York", 0.55f, 0.0}},
             k10s,
             {"New York", {"New York", "Yolanda"}, {"New York"}}},
        // Nearly the term (similarity ≥ 0.97): not replaced, inserted where it was heard.
        Case{"NearlyTheTermIsInserted",
             "the supercalifragilisticexpialidociusness show",
             {{"supercalifragilisticexpialidociousness", 0.9f, 5.0}},
             k10s,
             {"the supercalifragilisticexpialidociusness supercalifragilisticexpialidociousness show",
              {"supercalifragilisticexpialidociousness"},
              {"supercalifragilisticexpialidociousness"}}},
        // Heard at 5.0 s of 10 s in nine words: position 4.5 rounds to 5.
        Case{"InsertedAtItsTime",
             "one two three four five six seven eight nine",
             {{"Zyx", 0.8f, 5.0}},
             k10s,
             {"one two three four five Zyx six seven eight nine", {"Zyx"}, {"Zyx"}}},
        Case{"HeardAfterTheEndGoesLast", "one two", {{"Zyx", 0.8f, 30.0}}, k10s, {"one two Zyx", {"Zyx"}, {"Zyx"}}},
        Case{"BelowTheInsertFloorIsSkipped", "one two", {{"Zyx", 0.6f, 1.0}}, k10s, {"one two", {"Zyx"}, {}}},
        Case{"EmptyTranscriptGetsNothing", "", {{"Zyx", 0.9f, 1.0}}, k10s, {"", {"Zyx"}, {}}},
        // The term keeps its punctuation while windows lose theirs: never similarity 1.
        Case{"PunctuatedTermReplacesItsLookalike",
             "i like nodejs",
             {{"Node.js", 0.9f, 1.0}},
             k10s,
             {"i like Node.js", {"Node.js"}, {"Node.js"}}},
        Case{"DetectedSortedAscending",
             "x",
             {{"beta", 0.9f, 1.0}, {"Alpha", 0.9f, 1.0}, {"alpha2", 0.9f, 1.0}},
             0,
             // Each goes in after the single word, then "alpha2" replaces the "Alpha" just written.
             {"x beta alpha2", {"Alpha", "alpha2", "beta"}, {"beta", "Alpha", "alpha2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanaryKeywordBoosterTest, NormalisesForSimilarity) {
  // Lower-casing reaches past ASCII (Ü becomes ü). Punctuation is removed without leaving a space,
  // so the words on either side of the dash run together as "ünïcodeok".
  EXPECT_EQ(CanaryKeywordBooster::normalizeForSimilarity("Hello, World! (Ünïcode)\xe2\x80\x94ok"),
            "hello world ünïcodeok");
  EXPECT_EQ(CanaryKeywordBooster::normalizeForSimilarity("C++"), "c++");
  // Punctuation of every script goes, symbols stay.
  struct Case {
    const char* in;
    const char* out;
  };
  // Covers CJK brackets and commas, the Arabic comma and question mark, Armenian marks and the
  // katakana middle dot. Currency and mathematical signs count as symbols, so the last case comes
  // back unchanged.
  for (const Case& c :
       {Case{"「東京」、《北京》", "東京北京"}, Case{"Hola，mundo！", "holamundo"}, Case{"\u060Cسلام\u061F", "سلام"},
        Case{"\u055Aabc\u0589", "abc"}, Case{"a\u30FBb", "ab"}, Case{"$5 + 3 = €8", "$5 + 3 = €8"}}) {
    EXPECT_EQ(CanaryKeywordBooster::normalizeForSimilarity(c.in), c.out) << c.in;
  }
}

// The first term brings its own CTC ids, which must come through untouched. The second has none,
// so the checks on it cover what has to survive preparation: text, aliases and token ids. The
// context's alpha must be carried over as well.
TEST(CanaryKeywordBoosterTest, VocabularyKeepsGivenCtcIds) {
  const CanaryKeywordBooster booster(nullptr, nullptr, 0.5f, 0.6f, 0.97f, false, 0.7f);
  vocabulary::CustomVocabularyContext context;
  context.terms.emplace_back("Keep", 2.0f, std::nullopt, std::nullopt, std::vector<std::int64_t>{5, 6});
  context.terms.emplace_back("Redo", 1.0f, std::vector<std::string>{"alias"}, std::vector<std::int64_t>{1});
  context.alpha = 0.25f;
  const auto prepared = booster.prepareVocabulary(context);
  // Stops the test here on a wrong count, because the lines below index both terms.
  ASSERT_EQ(prepared.terms.size(), 2u);
  EXPECT_EQ(prepared.terms[0].ctcTokenIds(), (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(prepared.terms[1].text(), "Redo");
  EXPECT_EQ(prepared.terms[1].textLowercased(), "redo");
  EXPECT_EQ(prepared.terms[1].aliases(), (std::vector<std::string>{"alias"}));
  EXPECT_EQ(prepared.terms[1].tokenIds(), (std::vector<std::int64_t>{1}));
  EXPECT_FLOAT_EQ(prepared.alpha, 0.25f);
}

}  // namespace

// Stands outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup,
// which searches the namespace of CanaryKeywordBooster itself.
void PrintTo(const CanaryKeywordBooster::Result& r, std::ostream* os) {
  *os << "\"" << r.text << "\" detected:";
  for (const auto& d : r.detected) *os << " " << d;
  *os << " applied:";
  for (const auto& a : r.applied) *os << " " << a;
}

}  // namespace sonvexa::asr
