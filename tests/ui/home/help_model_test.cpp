// The Help page's texts and the statistics figures of the Home and History pages, as tables.
#include <gtest/gtest.h>

#include "ui/help/help_model.h"
#include "ui/stats/overview_stats.h"

namespace dorvu::ui {
namespace {

// The line is built from three parts: a sentence about the clipboard, a sentence about getting the
// dictation back, and a fixed ending. Only the stored value "leaveDictation" gives the "stay on
// the clipboard" wording. A missing or unknown value gives the put-back wording.
TEST(HelpModelTest, ClipboardLineFollowsTheChoiceAndTheShortcut) {
  struct Case {
    std::optional<std::string> afterDictating;
    std::optional<std::string> shortcut;
    std::string line;
  };
  const std::string change = " Change this in Settings, under Recording and Shortcuts.";
  const Case cases[] = {
      {std::nullopt, std::nullopt,
       "After a dictation Dorvu puts back what you had copied. Copy Last Dictation in the tray menu gets it back." +
           change},
      {std::string("keepClipboard"), std::nullopt,
       "After a dictation Dorvu puts back what you had copied. Copy Last Dictation in the tray menu gets it back." +
           change},
      {std::string("something else"), std::string("Ctrl + Alt + V"),
       "After a dictation Dorvu puts back what you had copied. Ctrl + Alt + V pastes the last dictation again." +
           change},
      {std::string("leaveDictation"), std::string("T"),
       "Dictations stay on the clipboard after they are pasted. T pastes the last dictation again." + change},
  };
  // The second sentence depends on the shortcut alone. With none set it points to the tray menu,
  // otherwise it names the shortcut as given, even a single letter such as T.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(HelpContent::clipboardLine(c.afterDictating, c.shortcut), c.line);
  }
}

TEST(HelpModelTest, VersionLineAndCards) {
  // A missing version falls back to 1.0, while a missing build number leaves the brackets empty.
  EXPECT_EQ(HelpContent::versionLine(std::nullopt, std::nullopt), "Version 1.0 ()");
  EXPECT_EQ(HelpContent::versionLine(std::string("0.1.0"), std::string("57")), "Version 0.1.0 (57)");
  const auto& cards = HelpContent::cards();
  // This must be an ASSERT, because the lines below index up to cards[6] and would read past the
  // end of a shorter list.
  ASSERT_EQ(cards.size(), 7u);
  EXPECT_EQ(cards[3].title, "Dorvu on iPhone");
  EXPECT_EQ(cards[3].action, HelpCard::Action::PhoneApp);
  EXPECT_EQ(cards[6].title, "Get started");
  EXPECT_NE(HelpContent::tagline().find('\n'), std::string::npos);
}

TEST(OverviewFiguresTest, FiguresFromTheSnapshot) {
  const auto loc = InterfaceLocale::EnglishUS;
  StatsSnapshot s;
  s.totalWords = 1200;
  s.totalDictationSeconds = 600;  // 120 wpm speaking
  s.dictationCount = 42;
  // The order is fixed and checked by index: time saved, words, dictations, speaking speed.
  auto figures = overviewFigures(s, loc);
  ASSERT_EQ(figures.size(), 4u);
  EXPECT_EQ(figures[0].label, "time saved");
  EXPECT_EQ(figures[0].value, "20m");  // 1200 / 40 * 60 - 600 = 1200 s
  EXPECT_TRUE(figures[0].tinted);
  EXPECT_EQ(figures[1].value, "1,200");
  EXPECT_EQ(figures[2].value, "42");
  EXPECT_EQ(figures[3].value, "120");
  EXPECT_EQ(figures[3].spokenValue, "120 words per minute");
  EXPECT_EQ(speedTestLine(s, loc), "Time saved assumes you type ~40 wpm.");

  // A measured speed replaces the assumed 40 in both texts and is shown without its decimals, so
  // 55.4 reads as 55.
  s.measuredTypingWPM = 55.4;
  figures = overviewFigures(s, loc);
  EXPECT_NE(figures[0].info->find(" 55 wpm"), std::string::npos);
  EXPECT_EQ(speedTestLine(s, loc), "Measured against your 55 wpm typing.");

  // Words without seconds: no speaking speed, the whole typing time saved.
  StatsSnapshot wordsOnly;
  // 40 words at 40 words a minute are 60 s of typing, and with no seconds to subtract the result
  // is 1m.
  wordsOnly.totalWords = 40;
  figures = overviewFigures(wordsOnly, loc);
  EXPECT_EQ(figures[3].value, "\u2013");
  EXPECT_EQ(figures[3].spokenValue, "not available yet");
  EXPECT_EQ(figures[0].value, "1m");
  // Faster than anyone speaks: neither figure can be believed.
  StatsSnapshot implausible;
  // 1000 words in 60 s is 1000 words a minute. The plain sum would give 1000 / 40 * 60 - 60 = 1440
  // s, but a dash is shown instead, with "not available" rather than "not available yet".
  implausible.totalWords = 1000;
  implausible.totalDictationSeconds = 60;
  figures = overviewFigures(implausible, loc);
  EXPECT_EQ(figures[0].value, "\u2013");
  EXPECT_EQ(figures[0].spokenValue, "not available");
  EXPECT_EQ(figures[3].value, "\u2013");
  EXPECT_FALSE(StatsSnapshot{}.hasData());
}

}  // namespace
}  // namespace dorvu::ui
