#include "modes/auto_mode_install.h"

#include <algorithm>

#include "modes/auto_cloud_ask.h"
#include "platform/user_defaults.h"

namespace dorvu::AutoModePolicy {
namespace {
constexpr const char* kExistingUserMarkers[] = {"onboardingComplete", "firstLaunchDate",
                                                "autoModeEnabled",    "cleanupMode",
                                                "currentModeRef",     "whisperModel",
                                                "whisperLanguage"};
}  // namespace

void recordInstallKind(UserDefaults& defaults, const ai::LogSink& log) {
  if (defaults.contains("autoModeInstall")) return;
  const bool isNew =
      std::none_of(std::begin(kExistingUserMarkers), std::end(kExistingUserMarkers),
                   [&](const char* k) { return defaults.contains(k); });
  defaults.set("autoModeInstall", isNew ? "new" : "existing");
  if (isNew) defaults.set("autoModeEnabled", true);
  log(DorvuLogger::Level::Info, std::string("Auto-mode: ") + (isNew ? "new" : "existing") +
                                    " install" +
                                    (isNew ? ", on from the start" : ", left as it was"));
}

bool shouldAnnounceWidening(const UserDefaults& d) {
  return d.string("autoModeInstall") == "new" && d.boolValue("claudeCleanupChosen") &&
         !d.boolValue("autoModeWidenedAnnounced");
}

bool markCloudChosen(UserDefaults& d, std::chrono::system_clock::time_point at) {
  if (d.boolValue("claudeCleanupChosen")) return false;
  const bool fresh = InstallState::isNewWithoutCloudChoice(d);
  d.set("claudeCleanupChosen", true);
  if (!fresh) return false;
  d.set("claudeCleanupChosenAt",
        std::chrono::duration<double>(at.time_since_epoch()).count());
  return true;
}

bool noteCleanupChoice(std::optional<ai::CleanupMode> mode, bool localCleanupAvailable,
                       UserDefaults& d, std::chrono::system_clock::time_point now) {
  if (!InstallState::isNewWithoutCloudChoice(d)) return false;
  const std::optional<bool> chosenBefore = InstallState::cleanupOnMachineChoice(d);
  const bool engineChosen = d.contains("cleanupEngine");
  if (!engineChosen && localCleanupAvailable) d.set("cleanupEngine", "local");
  if (mode == ai::CleanupMode::Raw) return false;
  if (mode == ai::CleanupMode::Cleanup) {
    const bool onMachine = engineChosen ? chosenBefore == true : localCleanupAvailable;
    if (onMachine) return false;
  }
  return markCloudChosen(d, now);
}

AnnouncementGate AnnouncementGate::read(const UserDefaults& d) {
  return {d.boolValue("autoModeEnabled"), d.boolValue("localModeEnabled")};
}

}  // namespace dorvu::AutoModePolicy
