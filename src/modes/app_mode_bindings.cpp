/*
 * Keeps an application with one mode at a time, across two stores: the lists inside the custom
 * modes and the map of built-in ones. The binding functions change copies and return them, so
 * nothing takes effect until the caller stores the result. BindAskState counts manual picks until
 * the application is marked as asked, and BindAskPolicy decides from such a count whether to ask.
 */
#include "modes/app_mode_bindings.h"

#include <algorithm>
#include <set>

namespace dorvu::AppModeBindings {
namespace {
bool lists(const CustomMode& m, const std::string& app) {
  return std::find(m.appBindings.begin(), m.appBindings.end(), app) != m.appBindings.end();
}
}  // namespace

std::optional<ModeRef> holder(const std::string& app, const std::vector<CustomMode>& modes,
                              const BuiltInBindings& builtIn, const std::optional<ModeRef>& excluding) {
  for (const auto& m : modes) {
    const auto ref = ModeRef::custom(m.id);
    // An empty `excluding` is unequal to every ref, so no holder is skipped then.
    if (lists(m, app) && ref != excluding) return ref;
  }
  auto it = builtIn.find(app);
  if (it == builtIn.end()) return std::nullopt;
  const auto ref = ModeRef::builtIn(it->second);
  if (ref == excluding) return std::nullopt;
  return ref;
}

Assignment assign(const std::string& app, const ModeRef& to, const std::vector<CustomMode>& modes,
                  const BuiltInBindings& builtIn) {
  // The holder is looked up in the unchanged inputs and without the target, so movedFrom stays
  // empty when only the target had the application.
  Assignment out{modes, builtIn, holder(app, modes, builtIn, to)};
  const auto target = to.customId();
  // The target gets the application once, even if assigned again, and the other custom modes lose
  // it. A custom id that is not in the list matches no mode, which leaves the application unbound.
  for (auto& m : out.modes) {
    if (target && m.id == *target) {
      if (!lists(m, app)) m.appBindings.push_back(app);
    } else {
      std::erase(m.appBindings, app);
    }
  }
  // A custom target clears the built-in entry too; otherwise that old entry would come back into
  // force once the custom binding went.
  if (auto b = to.builtInMode()) out.builtIn[app] = *b;
  else out.builtIn.erase(app);
  return out;
}

Assignment unassign(const std::string& app, const std::vector<CustomMode>& modes, const BuiltInBindings& builtIn) {
  Assignment out{modes, builtIn, holder(app, modes, builtIn, std::nullopt)};
  out.builtIn.erase(app);
  for (auto& m : out.modes) std::erase(m.appBindings, app);
  return out;
}

BuiltInBindings prunedBuiltIn(const BuiltInBindings& builtIn, const std::vector<CustomMode>& modes) {
  std::set<std::string> bound;
  for (const auto& m : modes) bound.insert(m.appBindings.begin(), m.appBindings.end());
  BuiltInBindings out;
  for (const auto& [app, mode] : builtIn)
    if (!bound.contains(app)) out.emplace(app, mode);
  return out;
}

std::vector<std::string> apps(ai::CleanupMode boundTo, const BuiltInBindings& builtIn) {
  std::vector<std::string> out;  // std::map keeps byte order, which is code-point order in UTF-8
  for (const auto& [app, mode] : builtIn)
    if (mode == boundTo) out.push_back(app);
  return out;
}

}  // namespace dorvu::AppModeBindings

namespace dorvu {

int64_t BindAskState::recordPick(const std::string& app, const ModeRef& ref) {
  // Stopping here also keeps the counts that markAsked erased from being created again.
  if (std::find(asked.begin(), asked.end(), app) != asked.end()) return 0;
  // A missing count starts at 0, so the first pick answers 1 and the second 2, the number
  // shouldAsk waits for.
  return ++picks[app][ref.storageKey()];
}

void BindAskState::markAsked(const std::string& app) {
  if (std::find(asked.begin(), asked.end(), app) == asked.end()) asked.push_back(app);
  picks.erase(app);
}

nlohmann::ordered_json BindAskState::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["picks"] = nlohmann::ordered_json::object();
  for (const auto& [app, counts] : picks) j["picks"][app] = counts;
  j["asked"] = asked;
  return j;
}

// Strict reading: one value of the wrong type, even a count written as 2.0, rejects the whole
// state. An application with an empty counts object is accepted but gets no entry, because entries
// are made only by the inner loop.
std::optional<BindAskState> BindAskState::fromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto p = j.find("picks");
  auto a = j.find("asked");
  if (p == j.end() || !p->is_object() || a == j.end() || !a->is_array()) return std::nullopt;
  BindAskState s;
  for (const auto& [app, counts] : p->items()) {
    if (!counts.is_object()) return std::nullopt;
    for (const auto& [key, n] : counts.items()) {
      if (!n.is_number_integer()) return std::nullopt;
      s.picks[app][key] = n.get<int64_t>();
    }
  }
  for (const auto& app : *a) {
    if (!app.is_string()) return std::nullopt;
    s.asked.push_back(app.get<std::string>());
  }
  return s;
}

bool BindAskPolicy::shouldAsk(const Context& c) {
  // With Local Mode on, the question is still allowed for a mode that does not use the cloud.
  return c.app && !c.alreadyAsked && !c.alreadyBound && c.picks >= 2 && c.canBind &&
         !(c.localModeEnabled && c.usesCloud);
}

}  // namespace dorvu
