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
#include "platform/alive_token.h"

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
  void newMode(const std::optional<ai::ModePreset>& preset = std::nullopt);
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

  // Shows a mode notice.
  void notice(const Notice& n) const { show(n); }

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
  AliveToken m_alive;
};

// A dictation whose text goes back to the modes page instead of being cleaned up and pasted: a
// test of a mode, or a spoken description of a new one. At most one at a time. Main thread only.
struct ModeCapture {
  enum class Kind { Test, Description };
  Kind kind = Kind::Description;
  std::string name;  // with Test: the mode tried
  ModeAccent accent = ModeAccent::Slate;
  // Called once with the captured text, or with none when the dictation gave no text.
  std::function<void(std::optional<std::string>)> finished;
};

class ModeCaptures {
 public:
  struct Services {
    std::function<bool()> idle;
    std::function<bool()> recording;
    std::function<bool()> capturingSelection;
    // Starts and stops a dictation as the record key does.
    std::function<void()> recordKeyDown;
    std::function<void()> recordKeyUp;
    // The pill's recording label in place of the mode's; none gives the mode's back.
    std::function<void(const std::optional<std::string>& label, const std::optional<AccentColor>& tint)> label;
    std::function<bool()> pillAtTop;
    std::function<void(const CustomModes::Notice&)> notice;
    // The "✓" flash and the return to idle once the text went back to the page.
    std::function<void()> capturedToIdle;
    // The kind of the capture in progress, for the modes page to show.
    std::function<void(std::optional<ModeCapture::Kind>)> published;
  };

  explicit ModeCaptures(Services services) : m_s(std::move(services)) {}
  // Told the capture that became active, and null when it ended (the modes pages follow it).
  std::function<void(const ModeCapture*)> onActiveChanged;

  // The modes page asks; false while a dictation, a selection capture or another capture runs.
  bool start(ModeCapture capture);
  void stop();
  void begin(ModeCapture capture);
  void finish(const std::optional<std::string>& text);
  bool active() const { return m_active.has_value(); }
  bool activeIsTest() const { return m_active && m_active->kind == ModeCapture::Kind::Test; }

  // "TEST · " and the name, cut to 13 characters and "…" past 14.
  static std::string testLabel(const std::string& name);

 private:
  Services m_s;
  std::optional<ModeCapture> m_active;
};

}  // namespace dorvu::app
