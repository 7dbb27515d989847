#pragma once

#include <memory>

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

class AppDelegate;
class AppDictation;
class RunLoop;
struct InterfaceParts;

// The developer settings of the modes, read only where the developer hooks are allowed: the mode
// seeding plan ("debugSeedModes", taken once at the start and run once the modes file has
// loaded) and the mode editor script ("debugModeEditorScript", watched while the program runs;
// its dictations replay the files of "debugModeCaptureFile"). Lives as long as the pages.
class ModeDebugHooks {
 public:
  ModeDebugHooks(AppDelegate& delegate, InterfaceParts& ui, AppDictation& dictation, RunLoop& loop,
                 UserDefaults& defaults);
  ~ModeDebugHooks();
  ModeDebugHooks(const ModeDebugHooks&) = delete;
  ModeDebugHooks& operator=(const ModeDebugHooks&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::app
