#include "modes/developer_hooks.h"

#include <cstdlib>

#include "platform/user_defaults.h"

namespace dorvu::DeveloperHooks {

bool allowed(bool debugBuild, const EnvLookup& env) {
  if (debugBuild) return true;
  const auto v = env ? env("DORVU_DEVELOPER_HOOKS") : std::nullopt;
  return v && *v == "1";
}

bool allowed() {
#ifdef NDEBUG
  constexpr bool debugBuild = false;
#else
  constexpr bool debugBuild = true;
#endif
  return allowed(debugBuild, [](const std::string& k) -> std::optional<std::string> {
    const char* v = std::getenv(k.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

std::optional<std::string> setting(const UserDefaults& defaults, const std::string& key, bool hooksAllowed) {
  if (!hooksAllowed || !defaults.contains(key)) return std::nullopt;
  auto v = defaults.value(key);
  if (!v || !v->is_string() || v->get<std::string>().empty()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace dorvu::DeveloperHooks
