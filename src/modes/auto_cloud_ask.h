#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "modes/mode_ref.h"
#include "modes/setting_keys.h"

namespace dorvu {

class UserDefaults;

// Install-state reads shared by auto-mode and its cloud question.
namespace InstallState {
// "autoModeInstall" is "new" and "claudeCleanupChosen" is not true.
bool isNewWithoutCloudChoice(const UserDefaults& defaults);
// "cleanupEngine": "local" → true, "claude" → false, anything else → nothing.
std::optional<bool> cleanupOnMachineChoice(const UserDefaults& defaults);
// The engine chosen, or, with none chosen, a fresh install that has not chosen the cloud.
bool cleanupRunsOnMachine(const UserDefaults& defaults);
}  // namespace InstallState

// Protects users whose dictations stayed on this machine before auto-mode learnt to pick cloud
// modes: such a dictation is pasted as said and the user is asked once per application.
namespace AutoCloudAsk {

constexpr const char* kSnapshotKey = settings::kAutoModeBefore14.name.data();

struct Before14 {
  std::optional<ModeRef> manual;
  bool cleanupOnThisComputer = false;
  bool localMode = false;
  bool operator==(const Before14&) const = default;

  // Nothing when the setting is missing, not an object or empty (a fresh install).
  static std::optional<Before14> load(const UserDefaults& defaults);
};

// Writes the snapshot once per installation: the earlier settings for an earlier user, an empty
// object for a fresh install. Never changes an existing snapshot.
void recordBefore14(UserDefaults& defaults);

// The auto-mode table by application as it stood before it was widened.
std::optional<ai::CleanupMode> before14Mode(const std::string& app);

// True when, under the snapshot, this dictation would not have gone to the cloud.
bool keptOnThisComputerBefore14(const std::optional<Before14>& snapshot, const std::string& app,
                                const std::optional<std::string>& site);

struct Question {
  std::string title;
  std::string subtitle;
};
Question question(const std::string& appName, ai::CleanupMode mode);

// What the dictation pipeline knows when auto-mode has picked a mode.
struct HoldInput {
  ModeRef mode;  // the mode auto-mode resolved to
  std::string app;
  std::optional<std::string> site;  // the browser site the pick came from, if any
  bool cleanupGoesToCloud = false;  // the clean-up route for this mode, language and settings
  bool localModeNow = false;        // "localModeEnabled" at this moment
};
// Whether the dictation is pasted as said and the question queued. Local Mode on now keeps
// everything on this machine, so nothing is held then.
bool shouldHold(const HoldInput& in, const std::optional<Before14>& snapshot);

// The applications waiting for the question, at most one ask per application, oldest first.
class PendingAsks {
 public:
  struct Ask {
    std::string app;
    ai::CleanupMode mode;
  };
  // False when the application already waits.
  bool enqueue(const std::string& app, ai::CleanupMode mode);
  // The first ask, once no bind question is waiting.
  std::optional<Ask> takeFirst(bool bindAskWaiting);
  bool empty() const { return m_asks.empty(); }

 private:
  std::deque<Ask> m_asks;
};

// What the "Always" answer does: the asked mode replaces the Raw binding only while the
// application is still bound to Raw (the user may have changed it meanwhile).
std::optional<ModeRef> alwaysAnswer(const std::optional<ai::CleanupMode>& currentBuiltInBinding, ai::CleanupMode asked);

}  // namespace AutoCloudAsk
}  // namespace dorvu
