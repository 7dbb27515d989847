#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/launch_wiring.h"
#include "platform/alive_token.h"

namespace dorvu::focus {
class X11FocusedAppSource;
}

namespace dorvu::app {

class AppDictation;
class Scheduler;

// The launch's wiring in the running application: the mode overrides follow the applications
// that come to the front and quit, read from the X server once a second (X11 announces neither),
// and the dictation's clean-up model is warmed. Without a display or a dictation the steps say so.
class AppLaunchWiring final : public LaunchWiring {
 public:
  AppLaunchWiring(Scheduler& main, AppDictation* dictation);
  ~AppLaunchWiring() override;

  bool trackFrontApplication() override;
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
  AliveToken m_alive;
};

}  // namespace dorvu::app
