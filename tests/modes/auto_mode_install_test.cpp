/*
 * Follows the install mark in the settings and what depends on it. recordInstallKind stores "new"
 * or "existing" once; markCloudChosen and noteCleanupChoice read that mark to tell whether a
 * choice is the first step to the cloud worth announcing. The later tests write the mark by hand
 * instead of calling recordInstallKind first. AnnouncementGate is separate and reads the auto-mode
 * and Local Mode switches.
 */
#include "modes/auto_mode_install.h"

#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using ai::CleanupMode;
using json = nlohmann::json;
using Clock = std::chrono::system_clock;

struct Settings {
  test::TempDir dir;
  UserDefaults d{dir / "settings.json", {}};
  std::vector<std::string> log;
  // The returned sink captures `this`, so it must not outlive the Settings object it logs into.
  ai::LogSink sink() {
    return [this](DorvuLogger::Level, const std::string& s) { log.push_back(s); };
  }
};

TEST(AutoModeInstallTest, InstallKindIsRecordedOnce) {
  struct Case {
    std::string name;
    json settings;
    std::string kind;
    // nullopt means the key must be absent, which is not the same as a stored false.
    std::optional<json> autoMode;
    std::string line;
  };
  // A single stored key is enough to make an install "existing", and then autoModeEnabled is left
  // untouched, whether absent or false. Only the empty store has it switched on.
  const Case cases[] = {
      {"empty machine", json::object(), "new", true, "Auto-mode: new install, on from the start"},
      {"only a speech model chosen",
       {{"whisperModel", "kb"}},
       "existing",
       std::nullopt,
       "Auto-mode: existing install, left as it was"},
      {"auto-mode set off before",
       {{"autoModeEnabled", false}},
       "existing",
       false,
       "Auto-mode: existing install, left as it was"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    for (const auto& [k, v] : c.settings.items()) s.d.set(k, v);
    AutoModePolicy::recordInstallKind(s.d, s.sink());
    EXPECT_EQ(s.d.string("autoModeInstall"), c.kind);
    EXPECT_EQ(s.d.value("autoModeEnabled"), c.autoMode);
    EXPECT_EQ(s.log, std::vector<std::string>{c.line});
    // Switching auto-mode off first makes the second call telling: if the new install were
    // recorded again, the value would return to true and a second line would be logged.
    s.d.set("autoModeEnabled", false);
    AutoModePolicy::recordInstallKind(s.d, s.sink());
    EXPECT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.d.string("autoModeInstall"), c.kind);
    EXPECT_EQ(s.d.value("autoModeEnabled"), json(false));
  }
}

TEST(AutoModeInstallTest, FirstCloudChoiceOfAFreshInstall) {
  const auto at = Clock::time_point(std::chrono::seconds(1'700'000'000));
  Settings existing;
  existing.d.set("autoModeInstall", "existing");
  // An existing install still stores the choice, but returns false and gets no time stamp.
  EXPECT_FALSE(AutoModePolicy::markCloudChosen(existing.d, at));
  EXPECT_TRUE(existing.d.boolValue("claudeCleanupChosen"));
  EXPECT_FALSE(existing.d.contains("claudeCleanupChosenAt"));

  Settings fresh;
  fresh.d.set("autoModeInstall", "new");
  EXPECT_FALSE(AutoModePolicy::shouldAnnounceWidening(fresh.d));
  EXPECT_TRUE(AutoModePolicy::markCloudChosen(fresh.d, at));
  EXPECT_DOUBLE_EQ(fresh.d.doubleValue("claudeCleanupChosenAt"), 1.7e9);
  // A repeat one hour later returns false and must not move the first time.
  EXPECT_FALSE(AutoModePolicy::markCloudChosen(fresh.d, at + std::chrono::hours(1)));
  EXPECT_DOUBLE_EQ(fresh.d.doubleValue("claudeCleanupChosenAt"), 1.7e9);
  // The announcement stays due until autoModeWidenedAnnounced is set; reading it does not use it
  // up.
  EXPECT_TRUE(AutoModePolicy::shouldAnnounceWidening(fresh.d));
  fresh.d.set("autoModeWidenedAnnounced", true);
  EXPECT_FALSE(AutoModePolicy::shouldAnnounceWidening(fresh.d));
}

TEST(AutoModeInstallTest, ManualChoicesOnAFreshInstall) {
  struct Case {
    std::string name;
    json settings;
    std::optional<CleanupMode> mode;
    bool localAvailable;
    bool announce;
    std::optional<std::string> engine;
  };
  const json fresh = {{"autoModeInstall", "new"}};
  // On a new install with no engine stored, "local" is written whenever local clean-up is
  // available, even for Email, which itself goes to the cloud. Without local clean-up the engine
  // stays unset. A stored engine is kept and decides for Cleanup: "claude" announces, while
  // "local" does not even when local clean-up is unavailable. After an earlier cloud choice,
  // nothing is announced or written.
  const Case cases[] = {
      {"Raw stays local and settles the engine", fresh, CleanupMode::Raw, true, false, "local"},
      {"Cleanup runs on the machine", fresh, CleanupMode::Cleanup, true, false, "local"},
      {"Cleanup without local clean-up goes to the cloud", fresh, CleanupMode::Cleanup, false, true, std::nullopt},
      {"Email always goes to the cloud", fresh, CleanupMode::Email, true, true, "local"},
      {"Cleanup with the cloud engine chosen before",
       {{"autoModeInstall", "new"}, {"cleanupEngine", "claude"}},
       CleanupMode::Cleanup,
       true,
       true,
       "claude"},
      {"Cleanup with the local engine chosen before",
       {{"autoModeInstall", "new"}, {"cleanupEngine", "local"}},
       CleanupMode::Cleanup,
       false,
       false,
       "local"},
      {"a custom mode counts as the cloud", fresh, std::nullopt, true, true, "local"},
      {"an existing install is left alone",
       {{"autoModeInstall", "existing"}},
       CleanupMode::Email,
       true,
       false,
       std::nullopt},
      {"a cloud choice made before",
       {{"autoModeInstall", "new"}, {"claudeCleanupChosen", true}},
       CleanupMode::Email,
       true,
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    for (const auto& [k, v] : c.settings.items()) s.d.set(k, v);
    EXPECT_EQ(AutoModePolicy::noteCleanupChoice(c.mode, c.localAvailable, s.d, Clock::now()), c.announce);
    // The key is looked up first so that an unset engine compares as nullopt, apart from any
    // string.
    EXPECT_EQ(s.d.contains("cleanupEngine") ? std::optional(s.d.string("cleanupEngine")) : std::nullopt, c.engine);
  }
}

TEST(AutoModeInstallTest, AnnouncementGate) {
  Settings s;
  EXPECT_FALSE(AutoModePolicy::AnnouncementGate::read(s.d).open());
  s.d.set("autoModeEnabled", true);
  const auto on = AutoModePolicy::AnnouncementGate::read(s.d);
  EXPECT_TRUE(on.open());
  s.d.set("localModeEnabled", true);
  const auto local = AutoModePolicy::AnnouncementGate::read(s.d);
  EXPECT_FALSE(local.open());
  // The first gate keeps the values it read, so it still differs after the store has changed.
  EXPECT_NE(on, local);
}

}  // namespace
}  // namespace dorvu
