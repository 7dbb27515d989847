/*
 * Pins down the text and index helpers of the rescorer: normalising and comparing words, grouping
 * token timings into words, locating words in the text by byte offset, joining word spans into
 * token ranges, settling overlapping replacements and searching terms by edit distance. Ranges are
 * half-open, so {0, 2} covers items 0 and 1. Where a range cannot be settled the helpers return
 * nullopt, and the tests cover those refusals beside the successes.
 */
#include <gtest/gtest.h>

#include "speech/asr/vocabulary/bk_tree.h"
#include "speech/asr/vocabulary/vocabulary_rescorer.h"
#include "vocabulary_fixtures.h"

namespace sonvexa::vocabulary {
namespace {

using R = VocabularyRescorer;
using TT = asr::TokenTiming;

TEST(WordHelpersTest, WordBoundaryMarks) {
  EXPECT_TRUE(isWordBoundary("\u2581the"));
  EXPECT_TRUE(isWordBoundary(" the"));
  EXPECT_FALSE(isWordBoundary("the"));
  EXPECT_FALSE(isWordBoundary(""));
  EXPECT_EQ(stripWordBoundaryPrefix("\u2581\u2581x"), "\u2581x");
  EXPECT_EQ(stripWordBoundaryPrefix("x"), "x");
}

// Whitespace runs collapse to one space and the ends are trimmed. The ASCII apostrophe and hyphen
// survive, while the typographic apostrophe, the no-break space and the other punctuation tried
// here vanish without leaving a gap.
TEST(WordHelpersTest, NormalizeForMatching) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"Hello, World!", "hello world"}, Case{"  Foo\t\tBar \n", "foo bar"},
                        Case{"don't", "don't"}, Case{"don\u2019t", "dont"}, Case{"e-mail", "e-mail"}, Case{"A+B", "ab"},
                        Case{"Café", "café"}, Case{"foo\r\nbar", "foo bar"}, Case{"a\u00A0b", "ab"},
                        Case{"foo.bar", "foobar"}, Case{"!!!", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(R::normalizeForMatching(c.in), c.out);
  }
}

TEST(WordHelpersTest, StringSimilarity) {
  // The distance is 3 over the longer length of 7, giving 1 - 3/7 = 4/7. Case is ignored, and an
  // accented letter compares equal whether composed or built with a combining mark.
  EXPECT_FLOAT_EQ(R::stringSimilarity("kitten", "sitting"), 4.0f / 7);
  EXPECT_FLOAT_EQ(R::stringSimilarity("Hello", "hello"), 1.0f);
  EXPECT_FLOAT_EQ(R::stringSimilarity("", ""), 1.0f);
  EXPECT_FLOAT_EQ(R::stringSimilarity("", "abc"), 0.0f);
  EXPECT_FLOAT_EQ(R::stringSimilarity("e\u0301", "\u00E9"), 1.0f);
}

TEST(WordHelpersTest, NormalizedForms_DropEmptyAndRepeatedForms) {
  // The term's own form comes first and carries nullopt, while an alias form carries the alias as
  // spelled. "zentrova" repeats the term and "ztv!" normalises to the "ztv" already listed, so
  // both are dropped.
  EXPECT_EQ(R::normalizedForms("Zentrova", {"ZTV", "zentrova", "ztv!"}),
            (std::vector<R::NormalizedForm>{{"zentrova", 1, std::nullopt}, {"ztv", 1, "ZTV"}}));
  EXPECT_EQ(R::normalizedForms("???", {"???", "Alias"}), (std::vector<R::NormalizedForm>{{"alias", 1, "Alias"}}));
  EXPECT_EQ(R::normalizedForms("New York", {}), (std::vector<R::NormalizedForm>{{"new york", 2, std::nullopt}}));
}

// Only the first letter changes, so "iPhone" turns into "IPhone", and uppercasing the sharp s
// grows it to "SS".
TEST(WordHelpersTest, MatchLeadingCapital) {
  struct Case {
    std::string from, to, out;
  };
  for (const Case& c :
       {Case{"Hello", "world", "World"}, Case{"hello", "world", "world"}, Case{"Hello", "iPhone", "IPhone"},
        Case{"Hello", "World", "World"}, Case{"", "x", "x"}, Case{"Hi", "\u00DFig", "SSig"}}) {
    SCOPED_TRACE(c.from + "/" + c.to);
    EXPECT_EQ(R::matchLeadingCapital(c.from, c.to), c.out);
  }
}

TEST(WordTimingsTest, GroupsPiecesIntoWords) {
  using W = R::WordTiming;
  using IR = IndexRange;
  struct Case {
    std::string name;
    std::vector<TT> tokens;
    std::vector<W> words;
  };
  const std::string m = "\u2581";
  // A skipped token inside a word leaves its time span intact, 0 to 3, but voids the token range
  // because tokens 0 and 2 are not adjacent. A lone mark adds neither text nor time: the word "a"
  // then starts at 1, not 0.
  for (const Case& c : {
           Case{"pieces",
                {{m + "Hel", 1, 0, 0.2}, {"lo", 2, 0.2, 0.4}, {m + "wor", 3, 0.5, 0.7}, {"ld", 4, 0.7, 0.9}},
                {{"Hello", 0, 0.4, IR{0, 2}}, {"world", 0.5, 0.9, IR{2, 4}}}},
           Case{"skip inside",
                {{m + "a", 1, 0, 1}, {"<blank>", 0, 1, 2}, {"b", 2, 2, 3}, {m + "c", 3, 3, 4}},
                {{"ab", 0, 3, std::nullopt}, {"c", 3, 4, IR{3, 4}}}},
           Case{"skip before", {{"<pad>", 0, 0, 1}, {m + "a", 1, 1, 2}}, {{"a", 1, 2, IR{1, 2}}}},
           Case{"no marks", {{"x", 1, 0, 1}, {"y", 2, 1, 2}}, {{"xy", 0, 2, IR{0, 2}}}},
           Case{"lone mark", {{m, 1, 0, 1}, {"a", 2, 1, 2}}, {{"a", 1, 2, IR{1, 2}}}},
           Case{"space mark", {{" a", 1, 0, 1}, {m + "b", 2, 1, 2}}, {{"a", 0, 1, IR{0, 1}}, {"b", 1, 2, IR{1, 2}}}},
           Case{"nothing", {}, {}},
           Case{"only skipped", {{"", 0, 0, 1}, {"<blank>", 0, 1, 2}}, {}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(R::wordTimings(c.tokens), c.words);
  }
}

TEST(WordTimingsTest, NearestWord_PrefersTheEarlierOnTies) {
  // The midpoints are 1.0 and 3.0, both 1.0 away from 2.0, so the lower index wins.
  std::vector<R::WordTiming> words{{"a", 0.5, 1.5}, {"b", 2.5, 3.5}};
  EXPECT_EQ(R::nearestWordIndex(words, 2.0), std::make_pair(std::int64_t{0}, 1.0));
  EXPECT_EQ(R::nearestWordIndex({}, 2.0), std::nullopt);
}

TEST(WordTimingsTest, BaseTextRanges_AlignUniquelyOrNotAtAll) {
  using IR = IndexRange;
  struct Case {
    std::string text;
    std::vector<std::string> words;
    std::vector<std::optional<IR>> ranges;
  };
  // Offsets count bytes and leave out surrounding punctuation: each angle quote takes 2 bytes, so
  // "quoted" spans 2 to 8 and "text" starts at 11. One "a" for the text "a a" has no unique place
  // and gets no range. The result keeps one entry per word.
  for (const Case& c : {
           Case{"Hello, world.", {"Hello,", "world."}, {IR{0, 5}, IR{7, 12}}},
           Case{"Hello \u201Cworld\u201D!", {"Hello", "\u201Cworld\u201D!"}, {IR{0, 5}, std::nullopt}},
           Case{"a a", {"a"}, {std::nullopt}},
           Case{"- -", {"-"}, {std::nullopt}},
           Case{"don\u2019t", {"don't"}, {std::nullopt}},
           Case{"x  y", {"x", ""}, {std::nullopt, std::nullopt}},
           Case{"\u00ABquoted\u00BB text", {"\u00ABquoted\u00BB", "text"}, {IR{2, 8}, IR{11, 15}}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(R::baseTextUTF8Ranges(c.text, c.words), c.ranges);
  }
  EXPECT_TRUE(R::baseTextUTF8Ranges("text", {}).empty());
}

TEST(WordTimingsTest, SubstringForByteRange_OnlyAtCharacterBoundaries) {
  // The accented letter takes two bytes, making the text 6 long. An end at 2 would cut that letter
  // in half and 7 lies past the end, but the empty range at 6 is still valid.
  const std::string text = "h\u00E9llo";
  EXPECT_EQ(R::substringForUTF8Range(0, 3, text), "h\u00E9");
  EXPECT_EQ(R::substringForUTF8Range(0, 2, text), std::nullopt);
  EXPECT_EQ(R::substringForUTF8Range(3, 2, text), std::nullopt);
  EXPECT_EQ(R::substringForUTF8Range(0, 7, text), std::nullopt);
  EXPECT_EQ(R::substringForUTF8Range(-1, 2, text), std::nullopt);
  EXPECT_EQ(R::substringForUTF8Range(6, 6, text), "");
}

TEST(RescorerRulesTest, TokenRangeOfSpan_NeedsContiguousWords) {
  using IR = IndexRange;
  // Words 0 and 1 meet at token 2 and join to {0, 3}. Word c has no range, and tokens 3 and 4 lie
  // between b and d, so spans over either are refused, as are an empty span and index 9.
  std::vector<R::WordTiming> w{
      {"a", 0, 1, IR{0, 2}}, {"b", 1, 2, IR{2, 3}}, {"c", 2, 3, std::nullopt}, {"d", 3, 4, IR{5, 6}}};
  EXPECT_EQ(R::tokenRange({0, 1}, w), (IR{0, 3}));
  EXPECT_EQ(R::tokenRange({1, 2}, w), std::nullopt);
  EXPECT_EQ(R::tokenRange({0, 2}, w), std::nullopt);
  EXPECT_EQ(R::tokenRange({1, 3}, w), std::nullopt);
  EXPECT_EQ(R::tokenRange({}, w), std::nullopt);
  EXPECT_EQ(R::tokenRange({9}, w), std::nullopt);
}

// The first flag tells whether a comparison was made and the second how it ended; a reason without
// a comparison in it passes through unchanged.
TEST(RescorerRulesTest, EvidenceReason_RewritesOnlyNumericComparisons) {
  EXPECT_EQ(R::evidenceReason("No tokenizer available", false, false), "No tokenizer available");
  EXPECT_EQ(R::evidenceReason("CTC-vs-CTC: 'a'=1.00 > 'b'=-inf", true, true),
            "CTC comparison passed: one or more finite diagnostic scores were unavailable");
  EXPECT_EQ(R::evidenceReason("CTC-vs-CTC: 'a'=-inf <= 'b'=1.00", true, false),
            "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
  EXPECT_EQ(R::evidenceReason("x > y", false, false),
            "CTC comparison unavailable: required finite score evidence was missing");
}

TEST(RescorerRulesTest, Stopwords_ListsDifferForVerbsAndClosingWords) {
  // Exact sizes make an added or lost entry fail here, so a change to either list needs its count
  // updated.
  EXPECT_EQ(R::singleWordStopwords().size(), 122u);
  EXPECT_EQ(R::spanStopwords().size(), 83u);
  EXPECT_TRUE(R::singleWordStopwords().count("great"));
  EXPECT_FALSE(R::spanStopwords().count("great"));
  EXPECT_TRUE(R::spanStopwords().count("the"));
}

R::PendingReplacement pendingOver(std::vector<std::int64_t> span, float similarity, std::string term) {
  R::PendingReplacement p;
  p.candidate.spanIndices = span;
  p.candidate.spanLength = static_cast<std::int64_t>(span.size());
  p.candidate.similarity = similarity;
  p.candidate.vocabTerm = term;
  p.similarity = similarity;
  return p;
}

TEST(RescorerRulesTest, Overlaps_SettleByBucketThenSpan) {
  auto kept = R::resolveOverlaps({pendingOver({3}, 0.91f, "a"), pendingOver({3}, 0.93f, "b")}, {});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].candidate.vocabTerm, "b");
  kept = R::resolveOverlaps({pendingOver({3, 4}, 0.91f, "two"), pendingOver({3}, 0.92f, "one")}, {});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].candidate.vocabTerm, "one");
  // The second argument lists word indices already taken: "y" on word 2 is dropped despite its
  // 0.9, while "x" at 0.7 stays.
  kept = R::resolveOverlaps({pendingOver({1}, 0.7f, "x"), pendingOver({2}, 0.9f, "y")}, {2});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].candidate.vocabTerm, "x");
}

TEST(BKTreeTest, SearchFindsTermsWithinTheDistance) {
  std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm("cat"), CustomVocabularyTerm("bat"),
                                          CustomVocabularyTerm("cart"), CustomVocabularyTerm("CAT"),
                                          CustomVocabularyTerm("caf\u00E9")};
  BKTree tree(terms);
  // Terms that differ only in case are both kept, so the count is 5 and a search returns both at
  // distance 0.
  EXPECT_EQ(tree.count(), 5);
  EXPECT_FALSE(tree.isEmpty());
  // A multiset ignores the order of the results but still counts repeats.
  auto names = [](const std::vector<BKTree::SearchResult>& r) {
    std::multiset<std::string> out;
    for (const auto& x : r) out.insert(x.term.text() + ":" + std::to_string(x.distance));
    return out;
  };
  EXPECT_EQ(names(tree.search("Cat", 1)), (std::multiset<std::string>{"cat:0", "CAT:0", "bat:1", "cart:1"}));
  EXPECT_EQ(names(tree.search("Cat", 0)), (std::multiset<std::string>{"cat:0", "CAT:0"}));
  EXPECT_EQ(names(tree.search("cafe\u0301", 0)), (std::multiset<std::string>{"caf\u00E9:0"}));
  BKTree empty({});
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.count(), 0);
  EXPECT_TRUE(empty.search("cat", 5).empty());
}

}  // namespace
}  // namespace sonvexa::vocabulary
