#pragma once

#include <chrono>
#include <optional>

#include "ai/ai_log.h"
#include "ai/cleanup_mode.h"

namespace dorvu {

class UserDefaults;

// How auto-mode treats a fresh install: on from the start, kept on this machine until the user
// first chooses clean-up in the cloud, and the one announcement that it may use the cloud now.
namespace AutoModePolicy {

// Writes "autoModeInstall" once: "new" (and auto-mode on) when none of the settings of an earlier
// user exists, else "existing". Logs the kind; a second run changes and logs nothing.
void recordInstallKind(UserDefaults& defaults, const ai::LogSink& log);

// A fresh install whose user has chosen the cloud and has not yet seen the announcement.
bool shouldAnnounceWidening(const UserDefaults& defaults);

// Records the first cloud choice; true only when it was the first of a fresh install, whose
// moment goes into "claudeCleanupChosenAt" (seconds since 1970).
bool markCloudChosen(UserDefaults& defaults, std::chrono::system_clock::time_point at);

// A built-in mode chosen by hand on a fresh install: settles the clean-up engine on this machine
// when none was chosen and that is available, and records a cloud choice when the mode will
// reach the cloud. True when the announcement is due now.
bool noteCleanupChoice(std::optional<ai::CleanupMode> mode, bool localCleanupAvailable, UserDefaults& defaults,
                       std::chrono::system_clock::time_point now);

// What the announcement waits for: auto-mode on with Local Mode off.
struct AnnouncementGate {
  bool autoMode = false;
  bool localMode = false;
  static AnnouncementGate read(const UserDefaults& defaults);
  bool open() const { return autoMode && !localMode; }
  bool operator==(const AnnouncementGate&) const = default;
};

}  // namespace AutoModePolicy
}  // namespace dorvu
