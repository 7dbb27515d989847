/*
 * Reads the saved mode and replaces it when it names a custom mode that is not in the given list.
 */
#include "app/current_mode.h"

#include <algorithm>

#include "ai/cleanup_mode.h"
#include "modes/custom_mode.h"
#include "modes/setting_keys.h"
#include "platform/user_defaults.h"

namespace dorvu::app {

ModeRef currentModeRef(const UserDefaults& defaults, const std::vector<CustomMode>& modes) {
  const ModeRef chosen = ModeRef::loadCurrent(defaults);
  const auto id = chosen.customId();
  // Built-in modes have no custom id and pass without a search.
  if (!id || std::any_of(modes.begin(), modes.end(), [&](const CustomMode& m) { return m.id == *id; })) return chosen;
  return ModeRef::builtIn(ai::cleanupModeFromRaw(defaults.get(settings::kCleanupMode)).value_or(ai::CleanupMode::Raw));
}

}  // namespace dorvu::app
