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
  std::unordered_set<Uuid> boundCustom;         // the app's custom bindings when it began
  std::optional<ai::CleanupMode> boundBuiltIn;  // its built-in binding then
  bool operator==(const ModeOverride&) const = default;
};

// Holds the override and releases it when the user moves on: another app in front, the app
// quits, or its bindings change. Releases during a dictation wait until it ends.
struct ModeOverrideTracker {
  struct Deferred {
    std::optional<ModeOverride> override;  // nothing: no override is to run
    std::optional<std::string> app;
    bool lapsed = false;
  };
  enum class FrontmostOutcome { Noted, Released, OwnApp, Busy };
  struct Changes {
    bool changed = false;
    bool released = false;
    bool operator==(const Changes&) const = default;
  };

  std::optional<ModeOverride> override;
  std::optional<std::string> lastExternalApp;
  std::optional<std::string> ownAppID;
  bool switchedWhileBusy = false;
  bool releaseWhenIdle = false;
  std::optional<Deferred> deferred;

  FrontmostOutcome frontmostChanged(const std::optional<std::string>& app, bool idle);
  Changes appQuit(const std::optional<std::string>& app, bool idle);
  bool bindingsChanged(const std::unordered_set<Uuid>& bound, const std::optional<ai::CleanupMode>& builtIn, bool idle);
  Changes dictationEnded();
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

}  // namespace dorvu
