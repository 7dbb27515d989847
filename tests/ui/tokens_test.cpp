/*
 * Checks the color tokens, page-change motion and reduced-motion settings of the UI kit against
 * fixed values. Hex texts go through colorFromHex, and the swatch tests reuse that parser for some
 * of their expected colors, so a parsing fault can show up there too. The page tests cover the
 * direction chosen from successive positions, then the offset, opacity and click handling a
 * direction yields. The last two tests write debug keys to a settings store in a temporary folder
 * and read the outcome, first through free functions and then through the shared Theme, whose
 * state has to be put back afterwards.
 */
#include "ui/kit/tokens.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/user_defaults.h"
#include "ui/kit/motion.h"
#include "ui/kit/theme.h"

namespace dorvu::ui {
namespace {

TEST(HexColor, ParsesTheFormsTheTokensAndDataUse) {
  struct Case {
    const char* text;
    Rgba expected;
  };
  const Rgba black{0, 0, 0, 255};
  // Digits are read up to the first character that is not hex, and the result is taken as a whole
  // number, not padded on the right. "12GGGG" thus gives 0x000012, which lands in blue, and five
  // digits 4F6F8 give 0x04F6F8. A wrong length gives opaque black.
  const Case cases[] = {
      {"#4F6F88", {79, 111, 136, 255}},
      {"4F6F88", {79, 111, 136, 255}},
      {"  #4f6f88\n", {79, 111, 136, 255}},
      {"#804F6F88", {79, 111, 136, 128}},  // eight digits: alpha first
      {"4F 6F88", black},                  // seven characters
      {"#FFF", black},                     // short forms are not expanded
      {"", black},
      {"#", black},
      {"GGGGGG", black},  // six characters, no hex digits: the value stays 0
      {"12GGGG", {0, 0, 0x12, 255}},
      {"\u00A0#4F6F88\u3000", {79, 111, 136, 255}},  // no-break and ideographic blanks go too
      {"#4F6F88\u00BB", {79, 111, 136, 255}},        // so does punctuation of any script
      {"4F6F8e\u0301", {79, 111, 142, 255}},         // a letter with its accent is one character
      {"4F6F8\u00C4", {0x04, 0xF6, 0xF8, 255}},      // a letter at the end stays and ends the digits
  };
  for (const auto& c : cases) {
    Rgba got = colorFromHex(c.text);
    EXPECT_EQ(got, c.expected) << '"' << c.text << "\" gave " << int(got.r) << ',' << int(got.g) << ',' << int(got.b)
                               << ',' << int(got.a);
  }
}

TEST(Tokens, ResolveByAppearance) {
  EXPECT_EQ(Swatch::surface.resolve(Appearance::Light), (Rgba{0xF3, 0xF1, 0xEC, 255}));
  EXPECT_EQ(Swatch::surface.resolve(Appearance::Dark), (Rgba{0x2A, 0x2A, 0x2C, 255}));
  // The meeting views' clay and the raised fill of cards and fields.
  EXPECT_EQ(Swatch::clay.resolve(Appearance::Light), colorFromHex("A65D45"));
  EXPECT_EQ(Swatch::raised.resolve(Appearance::Dark), colorFromHex("2C2C2E"));
}

TEST(Tokens, VoicesCycleAfterFive) {
  // Voices count from 1, so 6 wraps round to the first color; 0 also yields that color instead of
  // failing.
  EXPECT_EQ(Swatch::voice(1), Swatch::clay);
  EXPECT_EQ(Swatch::voice(6), Swatch::clay);
  EXPECT_EQ(Swatch::voice(3).light, "7E5A84");
  EXPECT_EQ(Swatch::voice(0), Swatch::clay);
}

TEST(PageCourse, DirectionFollowsThePositions) {
  PageCourse course;
  struct Step {
    std::optional<int> position;
    PageDirection expected;
  };
  // The order of the rows matters, because one course runs through them all and each direction
  // depends on the position stored before it. The 4 gives None since the row before left no
  // position to compare with.
  const Step steps[] = {
      {2, PageDirection::None},  // the first page never slides
      {5, PageDirection::Forward},
      {5, PageDirection::Forward},  // a redraw keeps the direction
      {2, PageDirection::Backward},
      {std::nullopt, PageDirection::None},  // an unordered page only fades
      {std::nullopt, PageDirection::None},
      {4, PageDirection::None},
      {6, PageDirection::Forward},
  };
  int n = 0;
  for (const auto& s : steps) {
    course.update(s.position);
    EXPECT_EQ(course.direction, s.expected) << "step " << n;
    EXPECT_EQ(course.position, s.position) << "step " << n;
    ++n;
  }
}

TEST(PageMove, ArrivingAndLeavingOffsets) {
  // The third argument tells an arriving page from a leaving one, and the fourth marks the move as
  // settled.
  auto arriving = pageMoveFrame(PageDirection::Forward, PageAxis::Horizontal, true, false);
  EXPECT_DOUBLE_EQ(arriving.dx, 14);
  EXPECT_DOUBLE_EQ(arriving.opacity, 0.25);
  EXPECT_TRUE(arriving.takesClicks);
  auto leaving = pageMoveFrame(PageDirection::Backward, PageAxis::Vertical, false, false);
  EXPECT_DOUBLE_EQ(leaving.dy, 5);
  EXPECT_DOUBLE_EQ(leaving.opacity, 0);
  EXPECT_FALSE(leaving.takesClicks);
  auto fading = pageMoveFrame(PageDirection::None, PageAxis::Vertical, true, false);
  EXPECT_DOUBLE_EQ(fading.dy, 0);
  // Settled wins over leaving: the page stands at full opacity with no offset, whatever the
  // direction.
  auto settled = pageMoveFrame(PageDirection::Forward, PageAxis::Vertical, false, true);
  EXPECT_DOUBLE_EQ(settled.opacity, 1);
  EXPECT_DOUBLE_EQ(settled.dy, 0);
}

TEST(ReduceMotion, DebugSettingsOverrideOnlyWhenBoolean) {
  // The process id in the folder name keeps test processes running at the same time out of each
  // other's settings.
  auto dir = std::filesystem::temp_directory_path() / ("dorvu-ui-motion-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  EXPECT_TRUE(prefersReducedMotion(defaults, true));
  defaults.set("debugReduceMotion", "yes");  // a text counts as unset: the desktop's answer holds
  EXPECT_TRUE(prefersReducedMotion(defaults, true));
  EXPECT_FALSE(prefersReducedMotion(defaults, false));
  // A stored false is an answer of its own, not the same as unset: it overrides a desktop that
  // asks for less motion.
  defaults.set("debugReduceMotion", false);
  EXPECT_FALSE(prefersReducedMotion(defaults, true));
  defaults.set("debugIncreaseContrast", true);
  EXPECT_TRUE(prefersIncreasedContrast(defaults, false));
  std::filesystem::remove_all(dir);
}

TEST(ReduceMotion, TheThemeTakesTheDebugSettingsWithoutTheDeveloperHooks) {
  auto dir = std::filesystem::temp_directory_path() / ("dorvu-ui-theme-motion-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  Theme& theme = Theme::shared();
  // Theme::shared() outlives this test, so the desktop's values are kept here before they are
  // overwritten.
  const bool desktopMotion = Theme::desktopReducesMotion(), desktopContrast = theme.desktopIncreasesContrast();
  // With both desktop answers false, a true below can come only from the debug keys.
  theme.setDesktopReducesMotion(false);
  theme.setDesktopIncreasesContrast(false);
  for (bool hooks : {false, true}) {
    theme.setDefaults(&defaults, hooks);
    defaults.set("debugReduceMotion", true);
    defaults.set("debugIncreaseContrast", true);
    EXPECT_TRUE(theme.reducesMotion()) << "hooks " << hooks;
    EXPECT_TRUE(theme.increasedContrast()) << "hooks " << hooks;
    defaults.set("debugReduceMotion", "yes");  // not a Boolean: the desktop's answer holds
    defaults.set("debugIncreaseContrast", "yes");
    EXPECT_FALSE(theme.reducesMotion()) << "hooks " << hooks;
    EXPECT_FALSE(theme.increasedContrast()) << "hooks " << hooks;
  }
  // The theme was given the address of a local store, so it must let go of it before the test
  // returns. The checks above are EXPECTs, which do not end the test on failure, so this cleanup
  // is still reached.
  theme.setDefaults(nullptr, false);
  theme.setDesktopReducesMotion(desktopMotion);
  theme.setDesktopIncreasesContrast(desktopContrast);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dorvu::ui
