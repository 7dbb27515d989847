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
  const std::string title =
      error.transport == http::TransportError::TimedOut ? "That took too long" : "No connection";
  return Texts{title, outcomeTitle(addedToSession) + " as dictated."};
}

}  // namespace ModeToasts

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
