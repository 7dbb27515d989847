/*
 * Labels an install as new or existing once, then follows a new one up to its first cloud choice.
 * recordInstallKind must come first, because the other functions act on the "new" it stores. A
 * mode picked by hand goes through noteCleanupChoice, which hands a cloud choice on to
 * markCloudChosen; both answer true only at that first choice.
 */
#include "modes/auto_mode_install.h"

#include <algorithm>

#include "modes/auto_cloud_ask.h"
#include "modes/setting_keys.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"

namespace dorvu::AutoModePolicy {
namespace {
constexpr std::string_view kExistingUserMarkers[] = {
    settings::kOnboardingComplete.name, settings::kFirstLaunchDate.name, settings::kAutoModeEnabled.name,
    settings::kCleanupMode.name,        settings::kCurrentModeRef.name,  settings::kWhisperModel.name,
    settings::kWhisperLanguage.name};
}  // namespace

void recordInstallKind(UserDefaults& defaults, const ai::LogSink& log) {
  if (defaults.contains(settings::kAutoModeInstall)) return;
  // Has to be worked out before the writes below, since kAutoModeEnabled is itself one of the
  // markers.
  const bool isNew = std::none_of(std::begin(kExistingUserMarkers), std::end(kExistingUserMarkers),
                                  [&](std::string_view k) { return defaults.contains(std::string(k)); });
  defaults.put(settings::kAutoModeInstall, isNew ? "new" : "existing");
  if (isNew) defaults.put(settings::kAutoModeEnabled, true);
  log(DorvuLogger::Level::Info, std::string("Auto-mode: ") + (isNew ? "new" : "existing") + " install" +
                                    (isNew ? ", on from the start" : ", left as it was"));
}

bool shouldAnnounceWidening(const UserDefaults& d) {
  return d.get(settings::kAutoModeInstall) == "new" && d.get(settings::kClaudeCleanupChosen) &&
         !d.get(settings::kAutoModeWidenedAnnounced);
}

bool markCloudChosen(UserDefaults& d, std::chrono::system_clock::time_point at) {
  if (d.get(settings::kClaudeCleanupChosen)) return false;
  // Read before the flag is written: once it is set, isNewWithoutCloudChoice answers false.
  const bool fresh = InstallState::isNewWithoutCloudChoice(d);
  d.put(settings::kClaudeCleanupChosen, true);
  // An existing install keeps the flag just written but gets no time stamp and no announcement.
  if (!fresh) return false;
  d.put(settings::kClaudeCleanupChosenAt, std::chrono::duration<double>(at.time_since_epoch()).count());
  return true;
}

bool noteCleanupChoice(std::optional<ai::CleanupMode> mode, bool localCleanupAvailable, UserDefaults& d,
                       std::chrono::system_clock::time_point now) {
  if (!InstallState::isNewWithoutCloudChoice(d)) return false;
  // Both reads come before the write below, so an engine settled by this call is not taken for one
  // the user had chosen.
  const std::optional<bool> chosenBefore = InstallState::cleanupOnMachineChoice(d);
  const bool engineChosen = d.contains(settings::kCleanupEngine);
  if (!engineChosen && localCleanupAvailable) d.put(settings::kCleanupEngine, "local");
  // Raw needs no clean-up and so is no cloud choice, though the engine may have been settled just
  // above.
  if (mode == ai::CleanupMode::Raw) return false;
  if (mode == ai::CleanupMode::Cleanup) {
    // With "claude" stored, Cleanup counts as a cloud choice even if local clean-up is available;
    // with no engine stored, availability decides. Modes other than Raw and Cleanup, and an empty
    // one, skip this test and always count as cloud.
    const bool onMachine = engineChosen ? chosenBefore == true : localCleanupAvailable;
    if (onMachine) return false;
  }
  return markCloudChosen(d, now);
}

AnnouncementGate AnnouncementGate::read(const UserDefaults& d) {
  return {d.get(settings::kAutoModeEnabled), d.get(settings::kLocalModeEnabled)};
}

}  // namespace dorvu::AutoModePolicy
