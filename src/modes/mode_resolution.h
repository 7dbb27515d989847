#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "modes/app_mode_bindings.h"

namespace dorvu {

// A pick made by hand while an application with a mode of its own is in front; it runs there
// until the user moves on.
struct ModeOverride {
  ModeRef ref;
  std::string app;
  std::unordered_set<Uuid> boundCustom;       // the app's custom bindings when it began
  std::optional<ai::CleanupMode> boundBuiltIn;  // its built-in binding then
};

struct ModeResolution {
  enum class Source { Override, Binding, Auto, Manual };
  ModeRef ref;
  Source source;
  bool operator==(const ModeResolution&) const = default;
};

struct ResolveInput {
  std::optional<std::string> app;
  const std::vector<CustomMode>& modes;
  const BuiltInBindings& effectiveBuiltIn;
  const std::optional<ModeOverride>& override;
  bool consultOverride = true;
  std::optional<ai::CleanupMode> autoPick;  // auto-mode's pick for the app or site, when on
  ModeRef manual;
  std::optional<ai::CleanupMode> legacyFallback;  // the "cleanupMode" setting
};

// Override, then the app's custom bindings (most recently used first), then its built-in
// binding, then auto-mode, then the manual mode.
ModeResolution resolveDictationMode(const ResolveInput& in);

// Local Mode keeps all work on this machine: a mode that would reach the cloud runs as Raw.
ModeRef localModeGate(const ModeRef& ref, bool localModeEnabled, bool cleanupOnMachine);

}  // namespace dorvu
