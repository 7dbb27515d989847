/*
 * Checks the shell's small helpers: the processing speed learned per model and stored in the
 * settings, and the sentences shown to the user. The learning cases each get fresh settings in a
 * temporary folder, so nothing learned in one reaches the next.
 */
#include <gtest/gtest.h>

#include "app/shell_helpers.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

using namespace dorvu;

namespace {
struct Defaults {
  // Declared before the settings, which take their paths from it: members are built in this order
  // and destroyed in reverse.
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
};
}  // namespace

TEST(ShellHelpersTest, RealTimeFactorIsLearnedWithAWeightedMean) {
  struct Case {
    const char* what;
    std::optional<nlohmann::json> stored;
    double audio, processing;
    bool skip;
    std::optional<double> after;
  };
  // The measured factor is processing over audio, 2 / 10 = 0.2. The second case fits weights of
  // 0.7 for the old value and 0.3 for the new: 0.07 + 0.06 = 0.13.
  const std::vector<Case> cases = {
      {"first measurement is taken as it is", std::nullopt, 10, 2, false, 0.2},
      {"0.1 learned and 0.2 measured give 0.13", 0.1, 10, 2, false, 0.13},
      {"a dictation under a second teaches nothing", 0.1, 0.8, 2, false, 0.1},
      {"a skipped measurement teaches nothing", std::nullopt, 10, 2, true, std::nullopt},
      {"no processing time teaches nothing", std::nullopt, 10, 0, false, std::nullopt},
      {"a stored value that is no number is replaced", nlohmann::json("x"), 10, 5, false, 0.5},
  };
  for (const auto& c : cases) {
    Defaults d;
    if (c.stored) d.defaults.set("rtFactor_m", *c.stored);
    app::learnRealTimeFactor(d.defaults, "m", c.audio, c.skip, c.processing);
    auto value = d.defaults.value("rtFactor_m");
    // A value that is no number counts as none, so a leftover string fails the comparison below
    // and get<double>() does not throw.
    const std::optional<double> got = value && value->is_number() ? std::optional(value->get<double>()) : std::nullopt;
    ASSERT_EQ(got.has_value(), c.after.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(*got, *c.after, 1e-9) << c.what;
    }
  }
}

TEST(ShellHelpersTest, TextHelpers) {
  EXPECT_EQ(app::clipboardBackToastTexts("Ctrl+Alt+V").body, "Ctrl+Alt+V pastes the dictation again.");
  EXPECT_EQ(app::commandModeHint(""), "Select text first, then choose Rewrite Selection in the tray menu again.");
  EXPECT_EQ(app::commandModeHint("Ctrl+Alt+R"), "Select text first, then press Ctrl+Alt+R to rewrite.");
}

TEST(ShellHelpersTest, TheCloudVoiceCostIsAskedInDollarsWithTwoDecimals) {
  struct Case {
    double dollars;
    const char* text;
  };
  // The amounts cover rounding down, padding a whole number with zeros, and rounding up.
  for (const Case& c : {Case{0.4249, "It costs about $0.42 on your ElevenLabs account."},
                        Case{3, "It costs about $3.00 on your ElevenLabs account."},
                        Case{12.345678, "It costs about $12.35 on your ElevenLabs account."}}) {
    const auto texts = app::cloudVoiceCostTexts(c.dollars);
    EXPECT_EQ(texts.title, "Read this long text with ElevenLabs?");
    EXPECT_EQ(texts.body, c.text);
  }
}
