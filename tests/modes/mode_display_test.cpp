#include "modes/mode_display.h"

#include <gtest/gtest.h>

namespace dorvu {
namespace {

using ai::CleanupMode;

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
  const AccentColor slate = accentColor(ModeAccent::Slate);
  struct Case {
    std::string name;
    ModeRef ref;
    ModeDisplay want;
  };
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
    EXPECT_EQ(ModeDisplay::of(c.ref, modes), c.want);
  }

  using R = std::pair<std::string, std::optional<AccentColor>>;
  EXPECT_EQ(ModeDisplay::forRecordedName("Email", modes), R("Email", accentColor(ModeAccent::Amber)));
  EXPECT_EQ(ModeDisplay::forRecordedName("custom:" + modes[0].id.str(), modes),
            R("Support replies", accentColor(ModeAccent::Amber)));
  EXPECT_EQ(ModeDisplay::forRecordedName("custom:00000000-0000-4000-8000-000000000099", modes),
            R("Custom mode", slate));
  EXPECT_EQ(ModeDisplay::forRecordedName("builtin:Raw", modes), R("builtin:Raw", std::nullopt));
  EXPECT_EQ(ModeDisplay::forRecordedName("whatever", modes), R("whatever", std::nullopt));
}

}  // namespace
}  // namespace dorvu
