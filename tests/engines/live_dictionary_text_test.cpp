#include <gtest/gtest.h>

#include <map>

#include "engines/live_dictionary_text.h"

namespace dorvu::engines {
namespace {

DictionaryEntry spelling(std::string term, std::optional<std::string> replacement = {},
                         std::optional<std::string> language = {}) {
  DictionaryEntry e;
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  e.language = std::move(language);
  e.purpose = DictionaryEntry::Purpose::Spelling;
  return e;
}

// A dictionary of our own: respells single words and joins listed pairs, each result spanning
// the positions it came from, as the real one does.
struct FakeDictionary {
  std::map<std::string, std::string> respell;
  std::map<std::pair<std::string, std::string>, std::string> joins;
  std::vector<std::vector<std::string>>* seen = nullptr;

  LiveDictionaryText::Correct correct() const {
    return [*this](const std::vector<TimedWord>& words, const std::vector<DictionaryEntry>&, const std::string&,
                   const LiveDictionaryText::Lexicon&) {
      if (seen) {
        std::vector<std::string> texts;
        for (const auto& w : words) texts.push_back(w.text);
        seen->push_back(texts);
      }
      std::vector<TimedWord> out;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i + 1 < words.size())
          if (auto j = joins.find({words[i].text, words[i + 1].text}); j != joins.end()) {
            out.push_back({j->second, words[i].start, words[i + 1].end, {}});
            ++i;
            continue;
          }
        auto r = respell.find(words[i].text);
        out.push_back({r != respell.end() ? r->second : words[i].text, words[i].start, words[i].end, {}});
      }
      return out;
    };
  }
};

LiveDictionaryText live(const FakeDictionary& d) { return LiveDictionaryText({spelling("x")}, "sv", {}, d.correct()); }

TEST(LiveDictionaryTextTest, EntriesThatApply) {
  auto shortcut = spelling("sig", "Med vänliga hälsningar");
  shortcut.purpose = DictionaryEntry::Purpose::Shortcut;
  auto off = spelling("off");
  off.enabled = false;
  const LiveDictionaryText t({spelling("a"), shortcut, off, spelling("b", {}, "en"), spelling("c", {}, "sv")}, "sv",
                             {});
  ASSERT_EQ(t.entries().size(), 2u);
  EXPECT_EQ(t.entries()[0].term, "a");
  EXPECT_EQ(t.entries()[1].term, "c");
}

TEST(LiveDictionaryTextTest, WithoutEntriesTextsPassUnchanged) {
  bool called = false;
  LiveDictionaryText t({spelling("hej", {}, "en")}, "sv", {},
                       [&](const std::vector<TimedWord>& w, auto&, auto&, auto&) {
                         called = true;
                         return w;
                       });
  const LiveText in{"ett två", "tre", 5};
  EXPECT_EQ(t.apply(in), in);
  EXPECT_FALSE(called);
  EXPECT_EQ(t.rawCount(), 0);
}

TEST(LiveDictionaryTextTest, NearTheEdgeNothingSettles) {
  auto t = live({{{"teh", "the"}}, {}});
  EXPECT_EQ(t.apply({"send teh", "report", 0}), (LiveText{"", "send the report", 0}));
  EXPECT_EQ(t.committedRaw(), 0);
  EXPECT_EQ(t.rawCount(), 2);
}

TEST(LiveDictionaryTextTest, FiveFrozenWordsSettleThreeInGroups) {
  auto t = live({});
  EXPECT_EQ(t.apply({"a b c d e", "", 0}), (LiveText{"a b c", "d e", 0}));
  EXPECT_EQ(t.committedRaw(), 3);
  EXPECT_EQ(t.committed(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(LiveDictionaryTextTest, AJoinAcrossTheLimitWaitsUntilItIsBehindIt) {
  auto t = live({{}, {{{"c", "d"}, "cd"}}});
  // Open frozen words a..e (positions 0–4), limit 3: "cd" spans 2–3 and stays open.
  EXPECT_EQ(t.apply({"a b c d e", "", 0}), (LiveText{"a b", "cd e", 0}));
  EXPECT_EQ(t.committedRaw(), 2);
  // Two more frozen words: the open stretch is c..g (limit 3 counted from c), "cd" now settles.
  EXPECT_EQ(t.apply({"c d e f g", "", 2}), (LiveText{"a b cd e", "f g", 0}));
  EXPECT_EQ(t.committedRaw(), 5);
  EXPECT_EQ(t.committed(), (std::vector<std::string>{"a", "b", "cd", "e"}));
}

TEST(LiveDictionaryTextTest, TheDictionarySeesFourSettledWordsBeforeTheOpenOnes) {
  std::vector<std::vector<std::string>> seen;
  auto t = live({{}, {}, &seen});
  t.apply({"a b c d e f g", "", 0});  // a to e settle
  ASSERT_EQ(t.committedRaw(), 5);
  t.apply({"", "h", 7});
  EXPECT_EQ(seen.back(), (std::vector<std::string>{"b", "c", "d", "e", "f", "g", "h"}));
}

TEST(LiveDictionaryTextTest, AJoinWithTheLastSettledWordLeavesBothAlone) {
  FakeDictionary across{{}, {{{"k", "p"}, "KP"}}};
  auto u = live(across);
  u.apply({"l m k x y", "", 0});
  ASSERT_EQ(u.committedRaw(), 3);
  // Positions 3 and 4 read anew: "k p" would join the settled "k" with the open "p"; "p" stays
  // as heard and "k" is not touched.
  const LiveText shown = u.apply({"p z", "q", 3});
  EXPECT_EQ(shown, (LiveText{"l m k", "p z q", 0}));
  EXPECT_EQ(u.committed(), (std::vector<std::string>{"l", "m", "k"}));
  EXPECT_EQ(u.committedRaw(), 3);
}

TEST(LiveDictionaryTextTest, SettledWordsAreCappedAndCounted) {
  auto t = live({});
  std::string words;
  for (int i = 0; i < 42; ++i) words += (i ? " w" : "w") + std::to_string(i);
  t.apply({words, "", 0});  // 42 open frozen words, 40 settle
  EXPECT_EQ(t.committed().size(), 32u);
  EXPECT_EQ(t.dropped(), 8);
  EXPECT_EQ(t.committed().front(), "w8");
  EXPECT_EQ(t.committedRaw(), 40);
}

TEST(LiveDictionaryTextTest, WordsNeverShownAreGivenUp) {
  auto t = live({});
  t.apply({"a b", "", 0});
  EXPECT_EQ(t.rawCount(), 2);
  const LiveText shown = t.apply({"v w", "", 22});
  EXPECT_EQ(t.committedRaw(), 22);
  EXPECT_EQ(t.rawCount(), 24);
  EXPECT_EQ(shown, (LiveText{"", "v w", 0}));
}

TEST(LiveDictionaryTextTest, TheDictionaryItselfRespellsLiveWords) {
  LiveDictionaryText t({spelling("dorvu", "Dorvu")}, "sv", {});
  const LiveText shown = t.apply({"jag", "använder dorvu idag", 0});
  EXPECT_EQ(shown.tentative, "jag använder Dorvu idag");
}

// The live words get the spelling corrections the pasted text gets: a name said as its
// separate words and a compact form written as the dictionary spells them.
TEST(LiveDictionaryTextTest, SpellingCorrectionsReachTheLiveWords) {
  LiveDictionaryText t({spelling("GitHub"), spelling("Ramirez Gonzalez")}, "en", {});
  const LiveText shown = t.apply({"", "push to git hub for ram\u00edrez gonz\u00e1lez", 0});
  EXPECT_EQ(shown.tentative, "push to GitHub for Ramirez Gonzalez");
}

// Timed words get the corrections and the replacements alone: an address among them is not
// shielded as it is in pasted text, and an entry's replacement reaches into it.
TEST(LiveDictionaryTextTest, TimedWordsGetNoAddressShielding) {
  const std::vector<TimedWord> words{{"see", 0, 1, {}}, {"www.dorvu.se", 1, 2, {}}, {"now", 2, 3, {}}};
  const auto out = LiveDictionaryText::applyDictionary(words, {spelling("dorvu", "Dorvu")}, "sv", {});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].text, "www.Dorvu.se");
  EXPECT_EQ(out[1].start, 1);
  EXPECT_EQ(out[1].end, 2);
}

}  // namespace
}  // namespace dorvu::engines
