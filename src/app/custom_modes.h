#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ai/cleanup_error.h"
#include "app/dictation_modes.h"
#include "modes/custom_mode_notices.h"
#include "modes/mode_display.h"
#include "modes/mode_ref.h"

namespace dorvu {
class ModeStore;
class StatsStore;
class UserDefaults;
struct CustomMode;
struct ModeOverrideTracker;
}  // namespace dorvu

namespace dorvu::app {

// The application's side of custom modes outside the modes pages: the menu commands that pick a
// custom mode, make a new one or open the list, the notices a custom mode gives around a
// dictation, the one suggestion to make a mode for an application the user dictates into a lot,
// and the manual mode kept across a deletion undone on the modes page. Main thread only.
class CustomModes {
 public:
  // A mode notice: a pill toast, or a notification without a pill (the caller's rule).
  struct Notice {
    std::string title;
    std::string text;
    double seconds = 3;
    std::optional<std::string> symbol;
    std::optional<AccentColor> tint;
  };

  struct Services {
    UserDefaults& defaults;
    std::function<ModeStore*()> store;
    std::function<StatsStore*()> stats;
    // Makes the custom mode the manual mode; quiet picks show no notice.
    std::function<bool(const Uuid& id, bool quiet)> selectCustom;
    // Shows the main window's Modes page at a route.
    std::function<void(const ModesRoute& route)> openModes;
    std::function<void(const Notice& notice)> notice;
    // The suggestion: replaces the pill's toast even when that one waits for an answer; false
    // when there is no pill to show it on (no notification then).
    std::function<bool(const DictationModes::Prompt& prompt)> suggest;
    std::function<bool()> hasPill;
    // The overrides and the last application in front other than this one.
    std::function<const ModeOverrideTracker*()> tracker;
    // After the manual mode changed here.
    std::function<void()> modesDidChange;
    // Whether clean-up can run on this machine for the dictation language now.
    std::function<bool()> localCleanupAvailable;
    std::function<std::chrono::system_clock::time_point()> now;
  };

  explicit CustomModes(Services services);

  // Menu commands.
  void newMode(const std::optional<std::string>& preset = std::nullopt);
  void manageModes();
  void customModeFromMenu(const std::string& representedObject);
  bool pickCustomMode(const Uuid& id, bool announce);
  // The name of the last application in front when `ref` is bound there and no pick overrides it.
  std::optional<std::string> boundAppName(const ModeRef& ref) const;

  // Around a dictation that a custom mode processed, or could not.
  void announceFirstBinding(const CustomMode& mode, const std::optional<std::string>& recordingStartApp);
  bool showCustomModeFailure(const ai::CleanupError& error, bool isCommandMode = false);
  bool maybeNudgeCustomMode(bool undoToastVisible, const std::optional<std::string>& recordingStartApp,
                            bool isCommandMode = false);

  // The modes could not be saved.
  void modesSaveFailed();
  // The modes page deleted a custom mode, or undid that; true when the manual mode was replaced.
  bool modeDeleted(const Uuid& id);
  void restoreManualMode(const Uuid& id);

 private:
  std::optional<std::chrono::system_clock::time_point> lastNudgeDate() const;
  void show(const Notice& n) const;

  Services m_s;
  std::optional<std::pair<Uuid, ModeRef>> m_manualSetOnDelete;
  std::shared_ptr<CustomModes*> m_alive = std::make_shared<CustomModes*>(this);
};

}  // namespace dorvu::app
