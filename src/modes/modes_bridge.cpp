/*
 * Holds the hooks through which the modes pages call the application, and tells observers when the
 * kind of the running capture changes. The constructor runs reset(), so the shared bridge can be
 * called before the application fills its hooks. The hotkey test is the exception: it is null
 * until an editor installs one.
 */
#include "modes/modes_bridge.h"

namespace dorvu {

ModesBridge& ModesBridge::shared() {
  static ModesBridge bridge;
  return bridge;
}

ModesBridge::ModesBridge() { reset(); }

void ModesBridge::reset() {
  hotkeyTest = nullptr;
  hotkeyTestOwner = nullptr;
  showToast = [](const std::string&, const std::string&, std::vector<ModeToastAction>, std::optional<double>) {};
  startCapture = [](ModeCapture) { return false; };
  stopCapture = [] {};
  dictionaryApplied = [](const std::string& text, const std::string&) { return text; };
  dictationLanguage = [] { return std::string("sv"); };
  vocabulary = [] { return std::vector<std::string>{}; };
  autoModeGuess = [](const std::string&) -> std::optional<ai::CleanupMode> { return std::nullopt; };
  resolveInApp = [](const std::string&) -> std::optional<ModeResolution> { return std::nullopt; };
  autoAsksFirst = [](const std::string&) { return false; };
  manualMode = [] { return ModeRef::builtIn(ai::CleanupMode::Cleanup); };
  routeOf = [](ai::CleanupMode m) { return m == ai::CleanupMode::Raw ? BuiltInRoute::Raw : BuiltInRoute::Cloud; };
  overrideRunning = [](const std::string&) -> std::optional<ModeRef> { return std::nullopt; };
  autoModeEnabled = [] { return false; };
  choseBuiltInMode = [](ai::CleanupMode) {};
  autoModeWidened = [] {};
  localModeEnabled = [] { return false; };
  openPrivacy = [] {};
  modeDeleted = [](const Uuid&) { return false; };
  restoreManualMode = [](const Uuid&) {};
  openModes = [](const ModesRoute&) {};
  modesChanged = [] {};
  // Goes through the setter, not the field, so observers hear that a capture is over. They stay
  // registered after a reset.
  setCaptureKind(std::nullopt);
}

void ModesBridge::setCaptureKind(std::optional<ModeCaptureKind> kind) {
  if (kind == m_captureKind) return;
  m_captureKind = std::move(kind);
  // A copy: an observer may add or remove observers.
  const auto observers = m_observers;
  // The new kind is already stored, so an observer that reads captureKind() sees it. One removed
  // during this round is still called.
  for (const auto& [token, observer] : observers) observer();
}

// Tokens start at 1 and count up without reuse, so a late removal cannot hit another observer.
int ModesBridge::observe(std::function<void()> observer) {
  m_observers.emplace(++m_next, std::move(observer));
  return m_next;
}

void ModesBridge::removeObserver(int token) { m_observers.erase(token); }

void ModesBridge::installHotkeyTest(const void* owner, std::function<std::optional<ModeCapture>()> test) {
  hotkeyTest = std::move(test);
  hotkeyTestOwner = owner;
}

void ModesBridge::clearHotkeyTest(const void* owner) {
  // If editor B installs its test before editor A closes, A's late clear must leave B's test in
  // place.
  if (hotkeyTestOwner != owner) return;
  hotkeyTest = nullptr;
  hotkeyTestOwner = nullptr;
}

}  // namespace dorvu
