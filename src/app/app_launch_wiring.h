#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/launch_wiring.h"
#include "platform/alive_token.h"

namespace dorvu {
class VoiceActionStore;
}
namespace dorvu::focus {
class X11FocusedAppSource;
}

namespace dorvu::app {

class AppDictation;
class Scheduler;

// The launch's wiring in the running application: the mode overrides follow the applications
// that come to the front and quit, read from the X server once a second (X11 announces neither),
// the dictation's clean-up model is warmed, and changes of the voice actions reach the status
// panel. Without a display, a dictation or the voice actions the steps say so.
class AppLaunchWiring final : public LaunchWiring {
 public:
  // `voiceActions` is asked when the launch subscribes: the stores load during the launch.
  AppLaunchWiring(Scheduler& main, AppDictation* dictation, std::function<VoiceActionStore*()> voiceActions = {});
  ~AppLaunchWiring() override;

  bool trackFrontApplication() override;
  // A burst of changes (a seeding, a sheet's save) is told once, 200 ms after the last of them.
  bool subscribeVoiceActions(std::function<void()> changed) override;
  bool wireCustomModes() override;
  bool buildModeOverrides() override;
  bool watchWorkspace() override;
  bool refreshDisplayedMode() override;
  bool prewarmCleanup() override;

  // One look at the window in front and at the processes seen there before (tests call it).
  void tick();

 private:
  void activated(const std::optional<std::string>& app);
  void terminated(const std::string& app);

  Scheduler& m_main;
  AppDictation* m_dictation;
  std::unique_ptr<focus::X11FocusedAppSource> m_source;
  bool m_handlers = false;
  std::optional<int> m_lastPid;
  std::optional<std::string> m_front;
  std::map<int, std::string> m_seen;  // processes that were in front, by id, with their app
  std::function<VoiceActionStore*()> m_findVoiceActions;
  VoiceActionStore* m_voiceActions = nullptr;
  uint64_t m_voiceObserver = 0;
  uint64_t m_voiceChanges = 0;
  std::function<void()> m_voiceActionsChanged;
  AliveToken m_alive;
};

}  // namespace dorvu::app
