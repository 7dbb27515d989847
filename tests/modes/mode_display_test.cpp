/*
 * Checks how a mode is turned into the texts and colours a user sees, and how the menu's colour
 * dot is kept readable. The first test runs one list of custom modes through ModeDisplay::of and
 * ModeDisplay::forRecordedName, comparing whole results. The second repeats parts of that under a
 * Swedish interface and shows that the recorded name does not follow the interface language. The
 * last computes the contrast ratio on its own and searches for the smallest sufficient blend, so
 * legibleDotColor is held against an independent calculation.
 */
#include "modes/mode_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "modes/mode_names.h"
#include "support/swedish_interface.h"

namespace dorvu {
namespace {

using ai::CleanupMode;

// Builds a custom mode with a predictable id: n is padded to twelve digits, so 1 gives an id
// ending in 000000000001. The 36 characters and the terminator fit in buf. The parse result is
// dereferenced unchecked, so n must stay non-negative and within twelve digits.
CustomMode custom(int n, std::string name, std::string description, ModeAccent accent) {
  CustomMode m;
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  m.id = *Uuid::parse(buf);
  m.name = std::move(name);
  m.userDescription = std::move(description);
  m.instruction = "x";
  m.accent = accent;
  m.symbol = "envelope";
  return m;
}

TEST(ModeDisplayTest, BuiltInAndCustomModes) {
  const std::vector<CustomMode> modes = {
      custom(1, "  Support replies\n", " Friendly, short. ", ModeAccent::Amber),
      custom(2, "Fjärrvärmeavläsning", "", ModeAccent::Teal),  // 19 characters, 21 bytes
      custom(3, "Kort 👍🏽 namn", "", ModeAccent::Blue),
      custom(4, " \n ", "desc", ModeAccent::Purple),
      custom(5, "Exactly fourte", "", ModeAccent::Grey),  // 14 characters
  };
  // The colour expected when a reference points at a custom mode that is not in the list.
  const AccentColor slate = accentColor(ModeAccent::Slate);
  struct Case {
    std::string name;
    ModeRef ref;
    ModeDisplay want;
  };
  // Takes an index into modes, not the number given to custom(): ref(0) is the mode built with n =
  // 1.
  auto ref = [&](int i) { return ModeRef::custom(modes[i].id); };
  const Case cases[] = {
      {"Translate to English",
       ModeRef::builtIn(CleanupMode::TranslateToEn),
       {"Translate → EN", "→ EN", "Preserves technical terms and names. Idiomatic, not literal.",
        "Translate → EN: fluent natural English", accentColor(ModeAccent::Teal), std::nullopt}},
      {"Raw",
       ModeRef::builtIn(CleanupMode::Raw),
       {"Raw", "Raw", "No AI. Stays on this computer. Use when privacy or speed matters most.",
        "Raw: exactly what was heard, fully local", accentColor(ModeAccent::Grey), std::nullopt}},
      {"custom, trimmed",
       ref(0),
       {"Support replies", "Support repli…", "Friendly, short.", "Support replies: Friendly, short.",
        accentColor(ModeAccent::Amber), "envelope"}},
      {"custom, cut by characters not bytes",
       ref(1),
       {"Fjärrvärmeavläsning", "Fjärrvärmeavl…", "", "Fjärrvärmeavläsning", accentColor(ModeAccent::Teal), "envelope"}},
      {"emoji with skin tone is one character",
       ref(2),
       {"Kort 👍🏽 namn", "Kort 👍🏽 namn", "", "Kort 👍🏽 namn", accentColor(ModeAccent::Blue),
        "envelope"}},
      {"blank name",
       ref(3),
       {"Custom mode", "Custom mode", "desc", "Custom mode: desc", accentColor(ModeAccent::Purple), "envelope"}},
      {"fourteen characters stay whole",
       ref(4),
       {"Exactly fourte", "Exactly fourte", "", "Exactly fourte", accentColor(ModeAccent::Grey), "envelope"}},
      {"deleted custom mode",
       ModeRef::custom(*Uuid::parse("00000000-0000-4000-8000-000000000099")),
       {"Custom mode", "Custom mode", "", "Custom mode", slate, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole struct, so a case must state each field. A pill label keeps names of up
    // to 14 characters; a longer one becomes 13 characters and an ellipsis, as "Support replies"
    // (15) becomes "Support repli…".
    EXPECT_EQ(ModeDisplay::of(c.ref, modes), c.want);
  }

  using R = std::pair<std::string, std::optional<AccentColor>>;
  // A bare English built-in name is recognised, while a custom mode is recorded as "custom:" and
  // its id, so it is shown under its current name.
  EXPECT_EQ(ModeDisplay::forRecordedName("Email", modes), R("Email", accentColor(ModeAccent::Amber)));
  EXPECT_EQ(ModeDisplay::forRecordedName("custom:" + modes[0].id.str(), modes),
            R("Support replies", accentColor(ModeAccent::Amber)));
  EXPECT_EQ(ModeDisplay::forRecordedName("custom:00000000-0000-4000-8000-000000000099", modes),
            R("Custom mode", slate));
  // Text that matches neither form is passed through unchanged and without a colour, even when it
  // looks like a prefixed built-in name.
  EXPECT_EQ(ModeDisplay::forRecordedName("builtin:Raw", modes), R("builtin:Raw", std::nullopt));
  EXPECT_EQ(ModeDisplay::forRecordedName("whatever", modes), R("whatever", std::nullopt));
}

// A Swedish interface shows the built-in modes by their Swedish names; the stored name, what a
// recorded name is read from, stays the English one, and either refuses a custom mode's name.
using ModeDisplaySwedishTest = test::SwedishInterfaceTest;
// The fixture supplies the Swedish interface. No custom modes are passed, so each text here comes
// from the built-in names or from the fallback for a missing custom mode.
TEST_F(ModeDisplaySwedishTest, BuiltInModesShowTheirSwedishNames) {
  const ModeDisplay cleanup = ModeDisplay::of(ModeRef::builtIn(CleanupMode::Cleanup), {});
  EXPECT_EQ(cleanup.name, "Uppstädning");
  EXPECT_EQ(cleanup.pillLabel, "Uppstädning");
  EXPECT_EQ(cleanup.menuDescription, "Uppstädning: en putsad version av det du sa");
  EXPECT_EQ(ModeDisplay::of(ModeRef::builtIn(CleanupMode::TranslateToSv), {}).pillLabel, "→ SV");
  EXPECT_EQ(ModeDisplay::forRecordedName("Email", {}).first, "E-post");
  EXPECT_EQ(ModeRef::builtIn(CleanupMode::Email).recordedName(), "Email");
  EXPECT_EQ(ModeDisplay::of(ModeRef::custom(*Uuid::parse("00000000-0000-4000-8000-000000000099")), {}).name,
            "Eget läge");
  // Both the Swedish and the English name are reserved while the interface is Swedish; otherwise a
  // custom mode could take the name under which a built-in one is recorded.
  for (const char* name : {"rå", "Raw"}) {
    SCOPED_TRACE(name);
    const auto check = checkedModeName(name, {}, std::nullopt);
    EXPECT_EQ(check.outcome, ModeNameCheck::Outcome::Refused);
  }
  EXPECT_EQ(checkedModeName("raw", {}, std::nullopt).message, "Rå är ett inbyggt läge. Prova ett annat namn.");
}

// WCAG 2's contrast ratio, as the menus are judged by.
double wcagContrast(const AccentColor& a, const AccentColor& b) {
  // Relative luminance: each sRGB channel is made linear, then weighted. The weights add up to 1,
  // so white gives 1 and black 0.
  auto lum = [](const AccentColor& c) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.red) + 0.7152 * lin(c.green) + 0.0722 * lin(c.blue);
  };
  const double x = lum(a), y = lum(b);
  // Putting the lighter colour on top makes the order of the arguments irrelevant. White against
  // black gives 1.05 / 0.05 = 21.
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(ModeDisplayTest, TheMenuDotIsMadeLegibleOnLightAndDarkMenus) {
  struct Case {
    const char* name;
    AccentColor accent;
    bool onDark;
  };
  const std::vector<Case> cases = {
      {"amber on a light menu", accentColor(ModeAccent::Amber), false},
      {"a pale yellow on a light menu", {0.98, 0.95, 0.6}, false},
      {"white on a light menu", {1, 1, 1}, false},
      {"purple on a dark menu", accentColor(ModeAccent::Purple), true},
      {"black on a dark menu", {0, 0, 0}, true},
      {"a dark blue on a light menu stays", {0.1, 0.2, 0.5}, false},
      {"a pale yellow on a dark menu stays", {0.98, 0.95, 0.6}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The menu background as one grey level, about 0.90 for a light menu and 0.23 for a dark one.
    const double g = (c.onDark ? 58.0 : 230.0) / 255;
    const AccentColor grey{g, g, g};
    const AccentColor target = c.onDark ? AccentColor{1, 1, 1} : AccentColor{0, 0, 0};
    const AccentColor got = legibleDotColor(c.accent, c.onDark);
    EXPECT_GE(wcagContrast(got, grey), 3.0);
    if (wcagContrast(c.accent, grey) >= 3) {
      EXPECT_EQ(got, c.accent) << "a legible colour is kept";
      continue;
    }
    // The least blend that reaches 3:1, towards black on light and white on dark.
    double f = 0;
    // White on the light menu starts at a ratio of about 1.25 and first passes 3 at f = 0.5, where
    // the blend is mid grey with about 3.19. The steps of 0.05 are part of the expected result: a
    // finer search would stop at another colour.
    for (; f < 1; f += 0.05) {
      const AccentColor b{c.accent.red + (target.red - c.accent.red) * f,
                          c.accent.green + (target.green - c.accent.green) * f,
                          c.accent.blue + (target.blue - c.accent.blue) * f};
      if (wcagContrast(b, grey) >= 3) break;
    }
    // The tolerance leaves room for the rounding that builds up when 0.05 is added repeatedly.
    EXPECT_NEAR(got.red, c.accent.red + (target.red - c.accent.red) * f, 1e-9);
    EXPECT_NEAR(got.green, c.accent.green + (target.green - c.accent.green) * f, 1e-9);
    EXPECT_NEAR(got.blue, c.accent.blue + (target.blue - c.accent.blue) * f, 1e-9);
    EXPECT_GT(f, 0.0);
  }
}

}  // namespace
}  // namespace dorvu
