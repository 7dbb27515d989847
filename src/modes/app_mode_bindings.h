#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modes/custom_mode.h"
#include "modes/mode_ref.h"

namespace dorvu {

using BuiltInBindings = std::map<std::string, ai::CleanupMode>;

// One mode per application: binding takes the application away from whatever held it.
namespace AppModeBindings {

struct Assignment {
  std::vector<CustomMode> modes;
  BuiltInBindings builtIn;
  std::optional<ModeRef> movedFrom;
  bool operator==(const Assignment&) const = default;
};

// Custom modes first, the earlier in the list winning; then the built-in map.
std::optional<ModeRef> holder(const std::string& app, const std::vector<CustomMode>& modes,
                              const BuiltInBindings& builtIn, const std::optional<ModeRef>& excluding);
Assignment assign(const std::string& app, const ModeRef& to, const std::vector<CustomMode>& modes,
                  const BuiltInBindings& builtIn);
Assignment unassign(const std::string& app, const std::vector<CustomMode>& modes, const BuiltInBindings& builtIn);
// A custom binding wins over a built-in one for the same application.
BuiltInBindings prunedBuiltIn(const BuiltInBindings& builtIn, const std::vector<CustomMode>& modes);
std::vector<std::string> apps(ai::CleanupMode boundTo, const BuiltInBindings& builtIn);

}  // namespace AppModeBindings

// Manual picks per application and mode, and the applications already asked to bind.
struct BindAskState {
  std::map<std::string, std::map<std::string, int64_t>> picks;
  std::vector<std::string> asked;

  // The new count, or 0 once the application has been asked.
  int64_t recordPick(const std::string& app, const ModeRef& ref);
  void markAsked(const std::string& app);

  // Keys in field order, as the modes file writes them.
  nlohmann::ordered_json toJson() const;
  static std::optional<BindAskState> fromJson(const nlohmann::json& j);
  bool operator==(const BindAskState&) const = default;
};

namespace BindAskPolicy {
struct Context {
  std::optional<std::string> app;
  ModeRef ref = ModeRef::builtIn(ai::CleanupMode::Raw);
  int64_t picks = 0;
  bool alreadyAsked = false;
  bool localModeEnabled = false;
  bool usesCloud = false;
  bool canBind = false;
  bool alreadyBound = false;
};
bool shouldAsk(const Context& c);
}  // namespace BindAskPolicy

}  // namespace dorvu
