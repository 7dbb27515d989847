#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dorvu {
namespace dictation {
enum class ModelReadiness;
}
}  // namespace dorvu

namespace dorvu::app {

// The launch steps that wire subsystems of other areas into the running application. Each answers
// whether it did its work; false means the subsystem is not part of this build, and the launch
// logs the step as skipped instead of passing over it in silence. Main thread.
class LaunchWiring {
 public:
  virtual ~LaunchWiring() = default;
  // Starts watching which application other than this one comes to the front.
  virtual bool trackFrontApplication() { return false; }
  // `changed` runs (debounced) when the voice actions change.
  virtual bool subscribeVoiceActions(std::function<void()> changed) { return (void)changed, false; }
  // The custom modes' wiring: their failed saves are told, and what shows the modes follows
  // every change of the custom modes and bindings.
  virtual bool wireCustomModes() { return false; }
  // The mode overrides, starting from the application in front now.
  virtual bool buildModeOverrides() { return false; }
  // Applications coming to the front and quitting reach the mode overrides.
  virtual bool watchWorkspace() { return false; }
  virtual bool refreshDisplayedMode() { return false; }
  // Loads the on-device clean-up model ahead of the first dictation that needs it.
  virtual bool prewarmCleanup() { return false; }
};

// The welcome guide's question whether the dictation model is loaded, installed by the launch.
// Without a hook, or once its owner is gone, the answer is Ready.
namespace WelcomeReadiness {
void install(std::function<std::optional<dictation::ModelReadiness>()> hook);
dictation::ModelReadiness current();
}  // namespace WelcomeReadiness

}  // namespace dorvu::app
