/*
 * Decides which mode a dictation runs in, and tracks how long a pick made by hand stays in force.
 * The resolver is a pure function of its input. The tracker changes its override at once while
 * idle; during a dictation its methods only set flags, which dictationEnded then applies and
 * clears.
 */
#include "modes/mode_resolution.h"

#include <algorithm>

namespace dorvu {

ModeResolution resolveDictationMode(const ResolveInput& in) {
  const ModeRef fallback = ModeRef::builtIn(in.legacyFallback.value_or(ai::CleanupMode::Raw));
  auto exists = [&](const Uuid& id) {
    return std::any_of(in.modes.begin(), in.modes.end(), [&](const auto& m) { return m.id == id; });
  };
  if (in.app && in.consultOverride && in.override && in.override->app == *in.app) {
    const auto id = in.override->ref.customId();
    // An override naming a deleted custom mode yields the fallback, still reported as Override;
    // the app's bindings are not tried instead.
    return {id && !exists(*id) ? fallback : in.override->ref, ModeResolution::Source::Override};
  }
  if (in.app) {
    // The most recently used (a mode never used counts from its creation); equal dates go to
    // the larger id, so that the answer does not depend on the order of the list.
    const CustomMode* best = nullptr;
    auto when = [](const CustomMode& m) { return m.lastUsedAt.value_or(m.createdAt); };
    for (const auto& m : in.modes) {
      if (std::find(m.appBindings.begin(), m.appBindings.end(), *in.app) == m.appBindings.end()) continue;
      // With A last used on day 3 and B never used but created on day 5, B wins.
      if (!best || when(m) > when(*best) || (when(m) == when(*best) && m.id.str() > best->id.str())) best = &m;
    }
    if (best) return {ModeRef::custom(best->id), ModeResolution::Source::Binding};
    if (auto it = in.effectiveBuiltIn.find(*in.app); it != in.effectiveBuiltIn.end())
      return {ModeRef::builtIn(it->second), ModeResolution::Source::Binding};
  }
  if (in.autoPick) return {ModeRef::builtIn(*in.autoPick), ModeResolution::Source::Auto};
  const auto id = in.manual.customId();
  return {id && !exists(*id) ? fallback : in.manual, ModeResolution::Source::Manual};
}

}  // namespace dorvu

namespace dorvu {

ModeOverrideTracker::FrontmostOutcome ModeOverrideTracker::frontmostChanged(const std::optional<std::string>& app,
                                                                            bool idle) {
  // The program's own window coming to the front changes nothing, so an override outlives a visit
  // to it.
  if (app && app == ownAppID) return FrontmostOutcome::OwnApp;
  lastExternalApp = app;
  if (idle) {
    const bool had = override.has_value();
    // An unknown app in front counts as having moved on and releases the override too.
    if (!(override && app && *app == override->app)) override.reset();
    return had && !override ? FrontmostOutcome::Released : FrontmostOutcome::Noted;
  }
  switchedWhileBusy = true;
  if (override && (!app || *app != override->app)) releaseWhenIdle = true;
  // Once lapsed it stays lapsed, even if its app returns to the front before the dictation ends.
  if (deferred && deferred->app != app) deferred->lapsed = true;
  return FrontmostOutcome::Busy;
}

ModeOverrideTracker::Changes ModeOverrideTracker::appQuit(const std::optional<std::string>& app, bool idle) {
  if (!app) return {};
  if (deferred && deferred->app == app) deferred->lapsed = true;
  const bool cleared = lastExternalApp == app;
  if (cleared) lastExternalApp.reset();
  const bool matches = override && override->app == *app;
  if (idle) {
    if (matches) {
      override.reset();
      // Reported as changed even when lastExternalApp named another app, because the override
      // itself is gone.
      return {true, true};
    }
    return {cleared, false};
  }
  if (cleared) switchedWhileBusy = true;
  if (matches) releaseWhenIdle = true;
  return {};
}

bool ModeOverrideTracker::bindingsChanged(const std::unordered_set<Uuid>& bound,
                                          const std::optional<ai::CleanupMode>& builtIn, bool idle) {
  if (!idle || !override) return false;
  // Compared with the bindings noted when the override began, so a call that brings the same
  // bindings keeps it.
  if (bound == override->boundCustom && builtIn == override->boundBuiltIn) return false;
  override.reset();
  return true;
}

ModeOverrideTracker::Changes ModeOverrideTracker::dictationEnded() {
  Changes out{switchedWhileBusy, false};
  switchedWhileBusy = false;
  const bool had = override.has_value();
  // The pending release comes before the deferred pick, because it concerns the override that was
  // in force during the dictation; in the other order it would wipe the new pick.
  if (releaseWhenIdle) override.reset();
  releaseWhenIdle = false;
  if (deferred) {
    // A deferred entry without an override clears the current one; a lapsed entry leaves the
    // result of the release above.
    if (!deferred->lapsed) override = deferred->override;
    deferred.reset();
    out.changed = true;
  }
  out.released = had && !override;
  return out;
}

}  // namespace dorvu
