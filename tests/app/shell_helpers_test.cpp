#include <gtest/gtest.h>

#include "app/shell_helpers.h"
#include "platform/user_defaults.h"
#include "storage/history_entry.h"
#include "support/temp_dir.h"

using namespace dorvu;

namespace {
struct Defaults {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
};
}  // namespace

TEST(ShellHelpersTest, LongRecordingWarningComesWhenRecognisingWouldTakeFortySeconds) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, nlohmann::json>> settings;
    std::optional<double> seconds;
  };
  const std::vector<Case> cases = {
      {"the developer's override wins", {{"debugLongRecordingWarnSeconds", 12.5}, {"rtFactor_revovuvavo", 0.2}}, 12.5},
      {"a zero override counts as none; the learned speed decides",
       {{"debugLongRecordingWarnSeconds", 0}, {"rtFactor_revovuvavo", 0.2}},
       200},
      {"a learned speed that is no number is passed over", {{"rtFactor_revovuvavo", "fast"}}, 40 / 0.007},
      {"an absurdly small learned speed gives no answer", {{"rtFactor_revovuvavo", 1e-320}}, std::nullopt},
      {"a medium whisper model by estimate", {{"whisperModel", "kb-medium"}}, 40 / 0.18},
      {"an unknown model by the small estimate", {{"whisperModel", "no-such-model"}}, 40 / 0.08},
  };
  for (const auto& c : cases) {
    Defaults d;
    for (const auto& [key, value] : c.settings) d.defaults.set(key, value);
    const auto got = app::longRecordingWarnSeconds(d.defaults);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(*got, *c.seconds, 1e-6) << c.what;
    }
  }
}

TEST(ShellHelpersTest, RealTimeFactorIsLearnedWithAWeightedMean) {
  struct Case {
    const char* what;
    std::optional<nlohmann::json> stored;
    double audio, processing;
    bool skip;
    std::optional<double> after;
  };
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
    const std::optional<double> got = value && value->is_number() ? std::optional(value->get<double>()) : std::nullopt;
    ASSERT_EQ(got.has_value(), c.after.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(*got, *c.after, 1e-9) << c.what;
    }
  }
}

TEST(ShellHelpersTest, TextHelpers) {
  EXPECT_EQ(app::singleLinePreview("  a\n\n b  ", 10), "a b");
  EXPECT_EQ(app::singleLinePreview("abcdefghijkl", 10), "abcdefghij…");
  EXPECT_EQ(app::singleLinePreview("åäöåäöåäöå", 10), "åäöåäöåäöå") << "characters, not bytes";
  EXPECT_EQ(app::singleLinePreview("👩‍👩‍👧 family", 1), "👩‍👩‍👧…");

  HistoryEntry entry;
  entry.rawText = "  um hello  ";
  entry.cleanText = "Hello.";
  EXPECT_EQ(app::rawAlternative(&entry), std::optional<std::string>("  um hello  ")) << "kept as stored";
  entry.cleanText = "um hello";
  EXPECT_FALSE(app::rawAlternative(&entry)) << "differs only by white space";
  entry.cleanText = "Hello.";
  entry.rewrite = true;
  EXPECT_FALSE(app::rawAlternative(&entry));
  EXPECT_FALSE(app::rawAlternative(nullptr));

  EXPECT_EQ(app::clipboardBackToastTexts("Ctrl+Alt+V").body, "Ctrl+Alt+V pastes the dictation again.");
  EXPECT_EQ(app::commandModeHint(""), "Select text first, then choose Rewrite Selection in the tray menu again.");
  EXPECT_EQ(app::commandModeHint("Ctrl+Alt+R"), "Select text first, then press Ctrl+Alt+R to rewrite.");
  const auto start = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  EXPECT_EQ(app::cloudCallTimingLine(false, "cleanup", start, start + std::chrono::microseconds(812'900)),
            "Claude answered in 812 ms (cleanup)");
  EXPECT_EQ(app::cloudCallTimingLine(true, "notes", start, start + std::chrono::seconds(3)),
            "Claude failed after 3000 ms (notes)");
}
