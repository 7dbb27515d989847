#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/cleanup_mode.h"
#include "modes/mode_capture.h"
#include "modes/mode_ref.h"
#include "modes/mode_resolution.h"
#include "modes/modes_route.h"

namespace dorvu {

// Where a built-in mode's clean-up runs now.
enum class BuiltInRoute { Local, Raw, RawLocalMode, RawLocalUnavailable, Cloud };

// One button of a toast under the pill; the primary one is drawn as the main button.
struct ModeToastAction {
  std::string title;
  bool isPrimary = false;
  std::function<void()> handler;
};

// The one way the modes pages reach the application: its hooks are filled once at launch, and
// before that (and in tests, pictures and probes) each answers a neutral default, so the pages
// work on their own. Main thread only.
class ModesBridge {
 public:
  static ModesBridge& shared();
  ModesBridge();
  ModesBridge(const ModesBridge&) = delete;
  ModesBridge& operator=(const ModesBridge&) = delete;

  // The kind of the capture the application runs; none when none runs. Observers are told
  // every change.
  const std::optional<ModeCaptureKind>& captureKind() const { return m_captureKind; }
  void setCaptureKind(std::optional<ModeCaptureKind> kind);
  int observe(std::function<void()> observer);
  void removeObserver(int token);

  // A showing mode editor's answer to the record shortcut, with the identity of its model; a
  // later editor replaces it, and only the owner may clear it.
  std::function<std::optional<ModeCapture>()> hotkeyTest;
  const void* hotkeyTestOwner = nullptr;
  void installHotkeyTest(const void* owner, std::function<std::optional<ModeCapture>()> test);
  void clearHotkeyTest(const void* owner);

  std::function<void(const std::string& title, const std::string& message, std::vector<ModeToastAction> actions,
                     std::optional<double> seconds)>
      showToast;
  std::function<bool(ModeCapture capture)> startCapture;
  std::function<void()> stopCapture;
  std::function<std::string(const std::string& text, const std::string& language)> dictionaryApplied;
  std::function<std::string()> dictationLanguage;
  std::function<std::vector<std::string>()> vocabulary;
  std::function<std::optional<ai::CleanupMode>(const std::string& app)> autoModeGuess;
  std::function<std::optional<ModeResolution>(const std::string& app)> resolveInApp;
  std::function<bool(const std::string& app)> autoAsksFirst;
  std::function<ModeRef()> manualMode;
  std::function<BuiltInRoute(ai::CleanupMode mode)> routeOf;
  std::function<std::optional<ModeRef>(const std::string& app)> overrideRunning;
  std::function<bool()> autoModeEnabled;
  std::function<void(ai::CleanupMode mode)> choseBuiltInMode;
  std::function<void()> autoModeWidened;
  std::function<bool()> localModeEnabled;
  std::function<void()> openPrivacy;
  std::function<bool(const Uuid& id)> modeDeleted;
  std::function<void(const Uuid& id)> restoreManualMode;
  std::function<void(const ModesRoute& route)> openModes;
  std::function<void()> modesChanged;

  // Every hook back to its neutral default (the application's end, and tests).
  void reset();

 private:
  std::optional<ModeCaptureKind> m_captureKind;
  std::map<int, std::function<void()>> m_observers;
  int m_next = 0;
};

}  // namespace dorvu
