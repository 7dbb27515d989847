#include "modes/custom_mode_notices.h"

#include <algorithm>

#include "platform/user_defaults.h"
#include "storage/stats_store.h"

namespace dorvu {

namespace ModeToasts {

Texts firstBinding(const std::string& mode, const std::string& app) {
  return {mode + " is on in " + app, "Your text is rewritten by AI here. Change it in Modes."};
}

bool markShown(const Uuid& mode, const std::string& key, UserDefaults& defaults) {
  std::vector<std::string> shown;
  if (const auto v = defaults.value(key); v && v->is_array())
    for (const auto& s : *v)
      if (s.is_string()) shown.push_back(s.get<std::string>());
  const std::string id = mode.str();
  if (std::find(shown.begin(), shown.end(), id) != shown.end()) return false;
  shown.push_back(id);
  defaults.set(key, nlohmann::json(shown));
  return true;
}

std::string outcomeTitle(bool addedToSession) { return addedToSession ? "Added" : "Pasted"; }

std::optional<Texts> customModeFailure(const ai::CleanupError& error, bool addedToSession) {
  if (error.kind != ai::CleanupErrorKind::Network) return std::nullopt;
  const std::string title = error.transport == http::TransportError::TimedOut ? "That took too long" : "No connection";
  return Texts{title, outcomeTitle(addedToSession) + " as dictated."};
}

Texts savedToast(const std::string& name, const std::vector<std::string>& apps, bool paletteShortcutOn) {
  if (!apps.empty())
    return {name + " is saved",
            "Next time you dictate in " + joinedAppNamesWithOr(apps) + ", Dorvu writes it this way by itself."};
  return {name + " is saved", std::string("It has no app yet. Pick it from the tray icon") +
                                  (paletteShortcutOn ? " or with Super + K" : "") + " when you want it."};
}

Texts holdsUntilSwitch(const std::string& mode, const std::string& app) {
  return {mode + " in " + app, "Until you switch app."};
}

Texts keepInAppQuestion(const std::string& mode, const std::string& app, bool usesAI) {
  return {"Use " + mode + " in " + app + " from now on?",
          usesAI ? "What you dictate in " + app + " is then processed by AI. Your voice never leaves this computer."
                 : std::string("For now it holds until you switch app.")};
}

Texts boundToApp(const std::string& mode, const std::string& app, const std::optional<std::string>& previousMode) {
  return {mode + " in " + app + " from now on",
          previousMode ? app + " moves here from " + *previousMode + "." : std::string("Change it in Modes.")};
}

Texts autoModeCloud(bool cleanupOnThisComputer) {
  return {"Auto-mode can use Cloud AI now",
          cleanupOnThisComputer ? "Mail apps get Email. Cleanup stays on this computer."
                                : "Chat apps get Cleanup with Cloud AI, mail apps Email. Change it in Modes."};
}

}  // namespace ModeToasts

namespace {
std::string joined(const std::vector<std::string>& names, const char* last) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + last + names.back();
}
}  // namespace

std::string joinedAppNames(const std::vector<std::string>& names) { return joined(names, " and "); }
std::string joinedAppNamesWithOr(const std::vector<std::string>& names) { return joined(names, " or "); }

namespace CustomModeNudgePolicy {

bool shouldShow(const Context& c) {
  if (c.alreadyShown || c.localModeEnabled || !c.canCreate || !c.app) return false;
  if (c.dictationsInApp < kMinimumDictationsInApp || c.appIsBound || c.activeDays < kMinimumActiveDays) return false;
  if (c.sessionIsActive || c.isRewriteMode || c.undoToastVisible || c.lastDictationFailed) return false;
  if (!c.hasVisibleSurface) return false;
  return !(c.lastPromptDate && onSameLocalDay(*c.lastPromptDate, c.now));
}

}  // namespace CustomModeNudgePolicy

}  // namespace dorvu
