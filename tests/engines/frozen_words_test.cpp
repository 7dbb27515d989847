#include <gtest/gtest.h>

#include "engines/frozen_words.h"

namespace dorvu::engines {
namespace {

using Words = std::vector<std::string>;

TEST(FrozenWordsTest, WordsFreezeWhenTwoPassesAgree) {
  FrozenWords f;
  EXPECT_EQ(f.update({"send", "the", "report"}, {0, 0.5, 1}, {0.4, 0.9, 1.4}, 1), (LiveText{"", "send the report", 0}));
  EXPECT_EQ(f.update({"send", "the", "report"}, {0, 0.5, 1}, {0.4, 0.9, 1.4}, 1), (LiveText{"send the", "report", 0}));
  EXPECT_EQ(f.count, 2);
  EXPECT_EQ(f.lastStart, 0.5);
  // "Report," and "report" share a key.
  EXPECT_EQ(f.update({"the", "Report,", "now"}, {0.5, 1.1, 2}, {0.9, 1.5, 2.4}, 0),
            (LiveText{"send the Report,", "now", 0}));
}

TEST(FrozenWordsTest, AnchorIsTheLatestMatchNearTheNewestFrozenWord) {
  FrozenWords f;
  f.words = {"the"};
  f.count = 1;
  f.lastStart = 2.0;
  f.previous = {{"cat", 2.6, "cat", true}};
  // "the" at 2.3 qualifies, "the" at 5.0 is too far: candidates begin after 2.3.
  auto text = f.update({"x", "the", "cat", "the"}, {1.0, 2.3, 2.6, 5.0}, {1, 2.5, 2.9, 5.2}, 0);
  EXPECT_EQ(f.words, (Words{"the", "cat"}));
  EXPECT_EQ(text.tentative, "the");
}

TEST(FrozenWordsTest, DisagreementStopsFreezing) {
  FrozenWords f;
  f.update({"one", "two", "three"}, {0, 1, 2}, {0.5, 1.5, 2.5}, 0);
  // "one" moved by 0.5 s: nothing freezes, not even "two" after it.
  f.update({"one", "two", "three"}, {0.5, 1, 2}, {0.9, 1.5, 2.5}, 0);
  EXPECT_EQ(f.count, 0);
  // Without an anchor, words no later than lastStart + 0.15 s are not shown; previous moves on.
  f.words = {"z"};
  f.count = 1;
  f.lastStart = 10;
  auto text = f.update({"a", "b"}, {9, 10.1}, {9.5, 10.2}, 0);
  EXPECT_EQ(text, (LiveText{"z", "", 0}));
  ASSERT_EQ(f.previous.size(), 2u);
  EXPECT_EQ(f.previous[1].key, "b");
}

TEST(FrozenWordsTest, NumbersNeedAFollowerAndTheExactText) {
  struct Case {
    const char* word;
    bool number;
  };
  for (const Case& c : {Case{"12,5", true}, Case{"3.14", true}, Case{"1.2.3", false}, Case{"1999", true},
                        Case{"25%", false}, Case{"x1", false}, Case{"", false}}) {
    EXPECT_EQ(looksLikeNumber(c.word), c.number) << c.word;
  }
  FrozenWords f;
  f.update({"in", "1999", "we"}, {0, 1, 2}, {0.5, 1.5, 2.5}, 0);
  auto last = f;
  // The number at the end of a pass never freezes, even though the last pass had it followed.
  last.update({"in", "1999"}, {0, 1}, {0.5, 1.5}, 0);
  EXPECT_EQ(last.words, (Words{"in"}));
  // "25%." is tested as 25: it freezes only when spelled exactly the same.
  FrozenWords g;
  g.update({"up", "25%.", "now"}, {0, 1, 2}, {0.5, 1.5, 2.5}, 0);
  g.update({"up", "25%", "now"}, {0, 1, 2}, {0.5, 1.5, 2.5}, 0);
  EXPECT_EQ(g.words, (Words{"up"}));
}

TEST(FrozenWordsTest, ComposeShowsAtMostTwelveWords) {
  Words stable;
  for (int i = 0; i < 32; ++i) stable.push_back("s" + std::to_string(i));
  const auto t = LiveText::compose({"t1", "t2"}, stable, 40);
  EXPECT_EQ(t.firstStableIndex, 30);
  EXPECT_EQ(splitWords(t.stable).size(), 10u);
  EXPECT_EQ(splitWords(t.stable).front(), "s22");
  Words many;
  for (int i = 0; i < 15; ++i) many.push_back("w" + std::to_string(i));
  const auto full = LiveText::compose(many, stable, 40);
  EXPECT_EQ(full.stable, "");
  EXPECT_EQ(full.firstStableIndex, 40);
  EXPECT_EQ(splitWords(full.tentative).front(), "w3");

  FrozenWords f;
  for (int pass = 0; pass < 2; ++pass) {
    Words w;
    std::vector<double> s, e;
    for (int i = 0; i < 42; ++i) {
      w.push_back("w" + std::to_string(i));
      s.push_back(i);
      e.push_back(i + 0.5);
    }
    f.update(w, s, e, 2);
  }
  EXPECT_EQ(f.count, 40);
  EXPECT_EQ(f.words.size(), 32u);
  EXPECT_EQ(f.words.front(), "w8");
}

TEST(FrozenWordsTest, KeysAndWords) {
  EXPECT_EQ(wordKey("Hello,"), "hello");
  EXPECT_EQ(wordKey("Åsa!"), "åsa");
  EXPECT_EQ(wordKey("..."), "");
  EXPECT_EQ(splitWords(" a\tb\n c  "), (Words{"a", "b", "c"}));
}

}  // namespace
}  // namespace dorvu::engines
