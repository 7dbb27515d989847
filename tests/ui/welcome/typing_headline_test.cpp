// The hello step's headline: it types one user-perceived character at a time (an emoji of
// several code points or a letter with a combining accent is one step), on the 0.35 s + 55 ms
// rhythm, and shows whole at once under reduced motion.
#include <gtest/gtest.h>

#include "ui/welcome/typing_headline_model.h"

namespace dorvu::ui {
namespace {

TEST(TypingHeadlineTest, CountsCharactersNotBytesOrCodePoints) {
  struct Case {
    const char* name;
    std::string text;
    size_t characters;
  };
  for (const Case& c : {Case{"plain", "You speak.", 10},
                        {"combining acute after e", "Cafe\u0301!", 5},
                        {"precomposed", "Caf\u00e9!", 5},
                        {"family emoji joined by ZWJ", "Hi \U0001F468\u200D\U0001F469\u200D\U0001F467", 4},
                        {"flag of two regional indicators", "\U0001F1F8\U0001F1EA ok", 4},
                        {"skin tone modifier", "\U0001F44B\U0001F3FD", 1},
                        {"empty", "", 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visibleCharacters(c.text, false, 0), c.characters);
    const auto schedule = typingSchedule(c.text, true, 0);
    ASSERT_EQ(schedule.size(), c.characters);
    // Every step reveals exactly one whole character: the typed part is always a valid prefix.
    for (size_t i = 0; i <= c.characters; ++i) {
      const HeadlineSplit split = splitHeadline(c.text, i);
      EXPECT_EQ(split.typed + split.rest, c.text);
      EXPECT_EQ(visibleCharacters(split.typed, false, 0), i);
    }
  }
}

TEST(TypingHeadlineTest, CombiningMarkArrivesWithItsLetter) {
  const std::string text = "e\u0301a";
  EXPECT_EQ(splitHeadline(text, 1).typed, "e\u0301");
  EXPECT_EQ(splitHeadline(text, 1).rest, "a");
}

TEST(TypingHeadlineTest, TypesOnTheRhythmAndOnlyFromTheStart) {
  const auto at = typingSchedule("You speak. Dorvu writes.", true, 0);
  ASSERT_EQ(at.size(), 24u);
  EXPECT_DOUBLE_EQ(at.front(), 0.35 + 0.055);
  EXPECT_DOUBLE_EQ(at.back(), 0.35 + 24 * 0.055);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(at[i] - at[i - 1], 0.055, 1e-12);
  // Coming on screen again half-way schedules nothing; the pending letters finish the text.
  EXPECT_TRUE(typingSchedule("You speak.", true, 4).empty());
}

TEST(TypingHeadlineTest, ReducedMotionShowsTheWholeTextAtOnce) {
  const std::string text = "You speak. Dorvu writes.";
  EXPECT_TRUE(typingSchedule(text, false, 0).empty());
  EXPECT_EQ(visibleCharacters(text, false, 0), 24u);
  // While typing only what was typed shows, and never more than the text has.
  EXPECT_EQ(visibleCharacters(text, true, 0), 0u);
  EXPECT_EQ(visibleCharacters(text, true, 7), 7u);
  EXPECT_EQ(visibleCharacters(text, true, 99), 24u);
}

}  // namespace
}  // namespace dorvu::ui
