/*
 * Pins down how a transcript's timed words are split, given times, shifted, grouped into
 * paragraphs, screened for junk text and respelled. Each test feeds literal words to static
 * functions of TranscriptWords, or to the free helpers for sound keys, edit distance and language
 * codes, and compares the result with literal values. Tables put each row in a SCOPED_TRACE so
 * that a failure shows which row broke. Dictionary lookups go to a FakeSpellChecker filled inside
 * the test, so the outcome doesn't depend on installed dictionaries.
 */
#include "storage/transcript_words.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/spelling/fake_spell_checker.h"
#include "storage/internal/sounds_alike.h"

namespace dorvu {
namespace {

using Words = std::vector<TimedWord>;

// Leaves the confidence empty. Tests that need one brace-initialise TimedWord instead.
TimedWord w(const char* text, double start, double end) { return {text, start, end, std::nullopt}; }

// Drops times and confidence so that a respelling test can compare the spelling alone.
std::vector<std::string> texts(const Words& words) {
  std::vector<std::string> out;
  for (const auto& x : words) out.push_back(x.text);
  return out;
}

using platform::FakeSpellChecker;
using namespace internal;

TEST(TranscriptWordsTest, SplitAndSpreadByLength) {
  // Tab, newline and no-break space all separate words, and neither runs of them nor blanks at the
  // edges produce empty words.
  EXPECT_EQ(TranscriptWords::splitWords(" a\tbb\n\u00A0cccc "), (std::vector<std::string>{"a", "bb", "cccc"}));
  // Seven characters over seven seconds give one second per character, so the words last 1, 2 and
  // 4 s.
  EXPECT_EQ(TranscriptWords::spreadByLength({"a", "bb", "cccc"}, 0, 7),
            (Words{w("a", 0, 1), w("bb", 1, 3), w("cccc", 3, 7)}));
  // Lengths count user-perceived characters: "åå" written with combining rings is two.
  auto combining = TranscriptWords::spreadByLength({"a\u030Aa\u030A", "x"}, 0, 3);
  // Two of three characters fill two of three seconds. Counting code points instead would give
  // four of five, and an end of 2.4.
  EXPECT_DOUBLE_EQ(combining[0].end, 2);
  // The range ends at 2, before its start at 5, so each word collapses to zero length at the start
  // rather than running backwards.
  for (const auto& x : TranscriptWords::spreadByLength({"one", "two"}, 5, 2)) {
    EXPECT_EQ(x.start, 5);
    EXPECT_EQ(x.end, 5);
  }
  EXPECT_TRUE(TranscriptWords::spreadByLength({}, 0, 1).empty());
}

TEST(TranscriptWordsTest, EngineTimesOrSpreadOnMismatch) {
  // Three words and three ranges match, so the engine's times are used. The confidence list may be
  // shorter than the word list; words beyond it get none.
  auto exact = TranscriptWords::timedWords("hej på dig", {{0, 1}, {1.5, 1.2}, {2, 3}}, {0.5f});
  ASSERT_EQ(exact.size(), 3u);
  EXPECT_EQ(exact[0].confidence, 0.5f);
  EXPECT_EQ(exact[1].confidence, std::nullopt);
  EXPECT_EQ(exact[1].end, 1.5);  // end before start is clamped
  // Three words but two ranges: only the outer bounds, 2 and 9, are used. Those 7 s are spread
  // over 1 + 2 + 4 characters, and the pause between 3 and 4 is lost.
  auto spread = TranscriptWords::timedWords("a bb cccc", {{2, 3}, {4, 9}}, {});
  EXPECT_EQ(spread, (Words{w("a", 2, 3), w("bb", 3, 5), w("cccc", 5, 9)}));
  // Without any range the words are still kept, all at time zero.
  auto none = TranscriptWords::timedWords("a b", {}, {});
  EXPECT_EQ(none, (Words{w("a", 0, 0), w("b", 0, 0)}));
  EXPECT_TRUE(TranscriptWords::timedWords("  ", {{0, 1}}, {}).empty());
}

TEST(TranscriptWordsTest, ShiftAndTightenStarts) {
  auto shifted = TranscriptWords::shifted({{"a", 1, 2, 0.5f}}, 10);
  EXPECT_EQ(shifted, (Words{{"a", 11, 12, 0.5f}}));

  // first word: moves 0.24 later; second follows closely: stays; third after a 0.5 s pause:
  // bounded by its end − 0.04; fourth after 0.3 s: bounded by the next start.
  Words in{w("a", 0, 1), w("b", 1.1, 2), w("c", 2.5, 2.6), w("d", 2.9, 4), w("e", 3.0, 4.5)};
  // "c" would move to 2.5 + 0.24 = 2.74, past its own end, so it stops at 2.6 − 0.04 = 2.56. "d"
  // would move to 3.14 and stops at 3.0, where "e" starts. "e" begins before "d" ends, so there is
  // no pause and it stays.
  auto out = TranscriptWords::tightenedStarts(in, 0.25, 0.24, 0.04);
  EXPECT_DOUBLE_EQ(out[0].start, 0.24);
  EXPECT_DOUBLE_EQ(out[1].start, 1.1);
  EXPECT_DOUBLE_EQ(out[2].start, 2.56);
  EXPECT_DOUBLE_EQ(out[3].start, 3.0);
  EXPECT_DOUBLE_EQ(out[4].start, 3.0);
  // Only starts may move; a changed end would alter the pauses between words.
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i].end, in[i].end);
  // A word shorter than minLength never moves earlier.
  EXPECT_EQ(TranscriptWords::tightenedStarts({w("x", 1, 1.02)}, 0.25, 0.24, 0.04)[0].start, 1);
}

TEST(TranscriptWordsTest, RealignTable) {
  const Words cat{{"the", 0, 1, 0.9f}, w("cat", 1, 2), w("sat", 2, 3)};
  struct Case {
    const char* text;
    Words expected;
  };
  // Words found in both versions keep time and confidence. A replacement takes over the old word's
  // slot without its confidence. An inserted word gets zero length where the word before it ends,
  // as "big" at 1, and a removed word leaves its time as a gap.
  for (const Case& c : {
           Case{"the dog sat", {{"the", 0, 1, 0.9f}, w("dog", 1, 2), w("sat", 2, 3)}},
           Case{"the big cat sat", {{"the", 0, 1, 0.9f}, w("big", 1, 1), w("cat", 1, 2), w("sat", 2, 3)}},
           Case{"the sat", {{"the", 0, 1, 0.9f}, w("sat", 2, 3)}},
           Case{"a the cat sat", {w("a", 0, 0), {"the", 0, 1, 0.9f}, w("cat", 1, 2), w("sat", 2, 3)}},
           Case{"the cat sat down", {{"the", 0, 1, 0.9f}, w("cat", 1, 2), w("sat", 2, 3), w("down", 3, 3)}},
           Case{"", {}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TranscriptWords::realigned(cat, c.text), c.expected);
  }
  // Tie: the new word comes before the old one is dropped, both share the old word's slot.
  EXPECT_EQ(TranscriptWords::realigned({w("x", 0, 1)}, "y"), (Words{w("y", 0, 1)}));
  // With no old words there is no time to borrow, so new words land at zero.
  EXPECT_EQ(TranscriptWords::realigned({}, "a b"), (Words{w("a", 0, 0), w("b", 0, 0)}));
  EXPECT_TRUE(TranscriptWords::realigned({}, "").empty());
}

TEST(TranscriptWordsTest, ReplacementsKeepTimesOrReturnInputUntouched) {
  const Words words{{"Dorvo", 0, 1, 0.4f}, {"works", 1, 2, 0.8f}};
  auto same = TranscriptWords::applyingReplacements(words, [](const std::string& s) { return s; });
  EXPECT_EQ(same, words);
  std::string seen;
  // The callback gets the whole text joined by spaces, not one word at a time, so a replacement
  // can see across word borders.
  auto changed = TranscriptWords::applyingReplacements(words, [&](const std::string& s) {
    seen = s;
    return std::string("Dorvu works");
  });
  EXPECT_EQ(seen, "Dorvo works");
  // The changed word keeps its time but loses its confidence, which belonged to the old spelling;
  // the untouched word keeps both.
  EXPECT_EQ(changed, (Words{w("Dorvu", 0, 1), {"works", 1, 2, 0.8f}}));
  // Text returned for an empty list is discarded, since there is no word to carry it.
  EXPECT_TRUE(TranscriptWords::applyingReplacements({}, [](const std::string&) { return std::string("x"); }).empty());
}

TEST(TranscriptWordsTest, ParagraphGroupsWithTheChainValues) {
  // Returns 1 when "next" stays in the first paragraph and 2 when it opens a new one.
  auto groupsAfter = [](double firstLength, const char* lastText, double gap) {
    // Words of 0.5 s back to back, so that only the last word and the gap decide.
    Words words;
    // For a length of 5 this adds nine words ending at 4.5, and the last word then fills 4.5 to 5.
    // Steps of 0.5 are exact in binary, so the count can't drift.
    for (double t = 0; t + 0.5 < firstLength; t += 0.5) words.push_back(w("word", t, t + 0.5));
    words.push_back(w(lastText, firstLength - 0.5, firstLength));
    words.push_back(w("next", firstLength + gap, firstLength + gap + 0.5));
    return TranscriptWords::paragraphGroups(words, 1.2, 20, 60).size();
  };
  struct Case {
    const char* name;
    double length;
    const char* last;
    double gap;
    size_t groups;
  };
  // A pause of 1.2 s breaks at any length shown. From 20 s a sentence end breaks too, and from 60
  // s so does a comma; both limits include the exact value. A plain word continues at 60 s but not
  // at 75 s, even without a pause.
  for (const Case& c : {
           Case{"short, small pause", 5, "word", 0.5, 1},
           Case{"short, long pause", 5, "word", 1.2, 2},
           Case{"19 s ending a sentence continues", 19, "end.", 1.0, 1},
           Case{"20 s ending a sentence breaks", 20, "end.", 0.1, 2},
           Case{"20 s ending in a comma continues", 20, "end,", 0.1, 1},
           Case{"60 s ending in a comma breaks", 60, "end,", 0.1, 2},
           Case{"60 s plain word continues", 60, "word", 0.1, 1},
           Case{"75 s breaks whatever follows", 75, "word", 0.0, 2},
           Case{"quote after full stop ends a sentence", 25, "end.\u201D", 0.1, 2},
           Case{"quote after comma ends no clause", 65, "end,\u201D", 0.1, 1},
           Case{"closing characters only end nothing", 65, "\u201D", 0.1, 1},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(groupsAfter(c.length, c.last, c.gap), c.groups);
  }
  EXPECT_TRUE(TranscriptWords::paragraphGroups({}, 1.2, 20, 60).empty());
}

TEST(TranscriptWordsTest, EndsClause) {
  // Closing quotes are looked through after a full stop or question mark, but a comma must be the
  // very last character. A closing quote with nothing before it ends no clause.
  for (auto [word, ends] : std::vector<std::pair<const char*, bool>>{{"", false},
                                                                     {"word", false},
                                                                     {"word.", true},
                                                                     {"word?\"", true},
                                                                     {"word,", true},
                                                                     {"word,)", false},
                                                                     {"word;", true},
                                                                     {"word\u2026", true},
                                                                     {"\u2019", false}}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(TranscriptWords::endsClause(word), ends);
  }
}

TEST(SpuriousTextTest, LooksSpuriousTable) {
  struct Case {
    const char* text;
    bool keepSignOffs;
    bool spurious;
  };
  // The flag spares "Thanks for watching!" but not "Please subscribe". Sign-offs must not match on
  // their opening words alone: "Tack." is spurious while "Tack för mötet" is real speech. The row
  // of six "ja" is caught as repetition.
  for (const Case& c : {
           Case{"[MUSIC]", false, true},
           Case{"(skratt)", false, true},
           Case{"....", false, true},
           Case{"", false, true},
           Case{"  \n ", false, true},
           Case{"Thanks for watching!", false, true},
           Case{"Thanks for watching!", true, false},
           Case{"Please subscribe", true, true},
           Case{"Textning av Svensk Medietext", false, true},
           Case{"Tack.", false, true},
           Case{"– Hej då!", false, true},
           Case{"Tack för mötet", false, false},
           Case{"Thank you all for joining", false, false},
           Case{"ja ja ja ja ja ja", false, true},
           Case{"We agreed on the budget.", false, false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TranscriptWords::looksSpurious(c.text, c.keepSignOffs), c.spurious);
  }
}

TEST(SpuriousTextTest, RepetitionTable) {
  struct Case {
    const char* text;
    bool repetitive;
  };
  // Four equal words are not enough when they are the whole text, yet four in a row within six
  // words are. Two words repeated three times pass; three words repeated four times do not. Letter
  // case is ignored.
  for (const Case& c : {
           Case{"no no no no", false},
           Case{"yes no yes no yes no", false},
           Case{"a b c a b c a b c a b c", true},
           Case{"well okay okay okay okay fine", true},
           Case{"one, two; three - four: five! six", false},
           Case{"HA ha Ha hA ha ha", true},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TranscriptWords::isRepetitive(c.text), c.repetitive);
  }
}

TEST(SoundsAlikeTest, KeysDistancesAndLanguages) {
  // Keys fold spellings that sound alike: qv becomes kv, ä becomes e, ck becomes k, ph becomes f,
  // x becomes ks and w becomes v. Doubled vowels shrink to one, so "Xaaw" gives "ksav".
  EXPECT_EQ(soundsAlikeKey("Lindqvist"), "lindkvist");
  EXPECT_EQ(soundsAlikeKey("Åsa Bäck"), "asa bek");
  EXPECT_EQ(soundsAlikeKey("Phthalo Xaaw"), "ftalo ksav");
  EXPECT_EQ(soundsAlikeKey("Øresund Crème"), "oresund kreme");
  // The cached variant must give the same key as the direct one.
  EXPECT_EQ(cachedSoundsAlikeKey("Lindqvist"), "lindkvist");
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(editDistance("", "abc"), 3u);
  // Distance counts characters, not bytes; in UTF-8 bytes these two would be 2 apart.
  EXPECT_EQ(editDistance("på", "pa"), 1u);
  // Both "no" and "nn" are looked up as "nb", while a code such as "sv" passes through as it is.
  EXPECT_EQ(spellCheckerLanguage("no"), "nb");
  EXPECT_EQ(spellCheckerLanguage("nn"), "nb");
  EXPECT_EQ(spellCheckerLanguage("pt"), "pt_PT");
  EXPECT_EQ(spellCheckerLanguage("sv"), "sv");
}

TEST(RespellingTest, SoundsAlikeWindowsAreRespelledKeepingTimesAndPunctuation) {
  Words words{{"we", 0, 1, 0.9f}, {"use", 1, 2, {}}, {"Kubernetis,", 2, 3, 0.3f}, {"daily.", 3, 4, {}}};
  // The comma is not part of the match and is put back after the new spelling. Unlike
  // applyingReplacements, the respelled word keeps its confidence. A null checker is accepted and
  // simply vetoes nothing.
  auto out = TranscriptWords::respelled(words, {"Kubernetes"}, "en", nullptr);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"we", "use", "Kubernetes,", "daily."}));
  EXPECT_EQ(out[2].start, 2);
  EXPECT_EQ(out[2].confidence, 0.3f);

  // A phrase of two words is matched against two neighbouring words, and each takes its own part
  // of the phrase, so the word count and times hold.
  Words names{w("call", 0, 1), w("Ana", 1, 2), w("Lindkvist", 2, 3), w("now", 3, 4)};
  EXPECT_EQ(texts(TranscriptWords::respelled(names, {"Anna Lindqvist"}, std::nullopt, nullptr)),
            (std::vector<std::string>{"call", "Anna", "Lindqvist", "now"}));
}

TEST(RespellingTest, WindowsThatAreLeftAlone) {
  FakeSpellChecker checker(std::map<std::string, std::set<std::string>>{{"en", {"kubernetis"}}});
  struct Case {
    const char* name;
    Words words;
    const char* phrase;
    std::optional<std::string> language;
  };
  // Every row must come back unchanged. "ubernetes" is one edit away but starts with another
  // sound, and "Kabarnotos" differs in four vowels. The dictionary row is held back because the
  // checker knows "kubernetis" in "en".
  for (const Case& c : {
           Case{"already spelled so", {w("Kubernetes.", 0, 1)}, "Kubernetes", "en"},
           Case{"first sound differs", {w("ubernetes", 0, 1)}, "Kubernetes", "en"},
           Case{"too far apart", {w("Kabarnotos", 0, 1)}, "Kubernetes", "en"},
           Case{"a real word in a checked language", {w("kubernetis", 0, 1)}, "Kubernetes", "en"},
           Case{"short key never respells", {w("Beritt", 0, 1)}, "Berit", std::nullopt},
           Case{"fewer words than the phrase", {w("Anna", 0, 1)}, "Anna Lindqvist", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscriptWords::respelled(c.words, {c.phrase}, c.language, &checker), c.words);
  }
  // The same real word in a language the checker lacks is respelled.
  EXPECT_EQ(TranscriptWords::respelled({w("kubernetis", 0, 1)}, {"Kubernetes"}, "fi", &checker)[0].text, "Kubernetes");
}

TEST(RespellingTest, KnownWordGuard) {
  // The words are stored under "nb" while the calls pass "no", so a true result also proves that
  // the language code is mapped.
  FakeSpellChecker checker(std::map<std::string, std::set<std::string>>{{"nb", {"hei", "du"}}});
  EXPECT_FALSE(TranscriptWords::differencesAreKnownWords({"hei"}, {"hai"}, std::nullopt, &checker));
  // With no differing word there is nothing to protect, so the answer is false rather than true
  // for an empty set.
  EXPECT_FALSE(TranscriptWords::differencesAreKnownWords({"same"}, {"same"}, "no", &checker));
  EXPECT_TRUE(TranscriptWords::differencesAreKnownWords({"hei", "du"}, {"hai", "do"}, "no", &checker));
  // One unknown word among those that differ, here "dux", is enough to make the answer false.
  EXPECT_FALSE(TranscriptWords::differencesAreKnownWords({"hei", "dux"}, {"hai", "do"}, "no", &checker));
  // A language the checker lacks gives false, as do a missing language and a null checker: without
  // a dictionary no word counts as known.
  EXPECT_FALSE(TranscriptWords::differencesAreKnownWords({"hei"}, {"hai"}, "sv", &checker));
  EXPECT_FALSE(TranscriptWords::differencesAreKnownWords({"hei"}, {"hai"}, "no", nullptr));
}

}  // namespace
}  // namespace dorvu
