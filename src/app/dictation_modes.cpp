/*
 * Decides which mode a dictation uses for the application in front, and keeps the display, the
 * toasts and the stored bindings in step with that decision. resolve() gathers bindings, override,
 * auto pick and current choice; holdDecision() may then replace an auto pick by Raw until the user
 * has answered a question. Selections go through applySelection(), which sets or defers an
 * override in m_tracker, and changes to modes end in modesDidChange(). Ports in m_s may be empty,
 * the store may be absent, and delayed work checks m_alive before it touches the object.
 */
#include "app/dictation_modes.h"

#include <tuple>

#include "app/setting_keys.h"
#include "dictation/cleanup_route.h"
#include "dictation/setting_keys.h"
#include "engines/model_locations.h"
#include "modes/app_mode_bindings.h"
#include "modes/auto_mode_install.h"
#include "modes/auto_mode_policy.h"
#include "modes/custom_mode_notices.h"
#include "modes/developer_hooks.h"
#include "modes/mode_store.h"
#include "modes/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"

namespace dorvu::app {

namespace {

std::optional<ai::CleanupMode> legacyFallback(const UserDefaults& defaults) {
  return ai::cleanupModeFromRaw(defaults.get(settings::kCleanupMode));
}

// Feeds AutoModePolicy::effectiveMode() in resolve(): both conditions must hold, so one stored
// clean-up choice is enough to make it false.
bool freshInstallWithoutCloudChoice(const UserDefaults& defaults) {
  return defaults.get(settings::kAutoModeInstall) == "new" && !defaults.get(settings::kClaudeCleanupChosen);
}

}  // namespace

DictationModes::DictationModes(Services services) : m_s(std::move(services)) {}

void DictationModes::info(const std::string& line) const {
  if (m_s.log) m_s.log(LogLevel::Info, line);
}

std::string DictationModes::language() const { return engines::dictationLanguage(m_s.defaults); }

// Asked anew for the current dictation language at each call, so the answer can change with that
// setting. Without the port the local model counts as unavailable.
bool DictationModes::localAvailable() const {
  return m_s.localAvailability && m_s.localAvailability(language()) == ai::LocalCleanupAvailability::Available;
}

// The same choice as the dictation's clean-up route: only the cloud route counts.
bool DictationModes::cleanupGoesToCloud(const UserDefaults& defaults, ai::CleanupMode mode) {
  // The on-device model's availability changes only which of the routes that stay here is taken.
  return dictation::resolveCleanupRoute(mode, ai::LocalCleanupAvailability::Available, defaults).kind ==
         dictation::CleanupRoute::Kind::Cloud;
}

// Collects the inputs and leaves the choice between them to resolveDictationMode(). With
// useOverride false it answers what the application would get if the user had picked nothing for
// it, which applySelection() compares against the pick. It does not apply the hold; callers that
// need it go through dictationMode().
ModeResolution DictationModes::resolve(const std::optional<std::string>& app, const std::optional<std::string>& site,
                                       bool useOverride) const {
  static const std::vector<CustomMode> kNoModes;
  static const BuiltInBindings kNoBindings;
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  const BuiltInBindings builtIn = store ? store->effectiveBuiltInBindings() : kNoBindings;
  std::optional<ai::CleanupMode> autoPick;
  // The auto pick needs both a known application and the setting; otherwise it stays empty and the
  // other inputs decide.
  if (app && m_s.defaults.get(settings::kAutoModeEnabled)) {
    const bool readsTabs = m_s.defaults.get(settings::kAutoModeReadsBrowserTabs);
    autoPick = AutoModePolicy::builtInMode(
        *app, site, readsTabs,
        DeveloperHooks::setting(m_s.defaults, settings::kDebugAutoModeWritingApp.key(), DeveloperHooks::allowed()));
    autoPick = AutoModePolicy::effectiveMode(autoPick, freshInstallWithoutCloudChoice(m_s.defaults), localAvailable());
  }
  const std::optional<ModeOverride> noOverride;
  ResolveInput in{app,
                  store ? store->modes() : kNoModes,
                  builtIn,
                  useOverride ? m_tracker.override : noOverride,
                  useOverride,
                  autoPick,
                  ModeRef::loadCurrent(m_s.defaults),
                  legacyFallback(m_s.defaults)};
  return resolveDictationMode(in);
}

// Only a built-in mode that auto-mode picked for a known application can be held; a custom mode, a
// binding or the user's own pick proceeds at once. AutoCloudAsk then judges whether the clean-up
// would go to the cloud without the user having agreed.
DictationModes::Hold DictationModes::holdDecision(const ModeResolution& r, const std::optional<std::string>& app,
                                                  const std::optional<std::string>& site) const {
  const auto builtIn = r.ref.builtInMode();
  if (!builtIn || !app) return Hold::Proceed;
  if (dictation::autoModeBrowserSite(app, site, m_s.defaults)) return Hold::Proceed;
  if (r.source != ModeResolution::Source::Auto) return Hold::Proceed;
  AutoCloudAsk::HoldInput in{r.ref, *app, site, cleanupGoesToCloud(m_s.defaults, *builtIn),
                             m_s.defaults.get(settings::kLocalModeEnabled)};
  if (!AutoCloudAsk::shouldHold(in, AutoCloudAsk::Before14::load(m_s.defaults))) return Hold::Proceed;
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  // This reads builtInBindings(), not the effectiveBuiltInBindings() that resolve() uses, so a
  // holder found here need not have decided the resolution. An application that has one is held
  // without a question.
  const bool bound = store && AppModeBindings::holder(*app, store->modes(), store->builtInBindings(), std::nullopt);
  return bound ? Hold::HoldQuietly : Hold::HoldAndAsk;
}

ModeRef DictationModes::dictationMode(const std::optional<std::string>& app,
                                      const std::optional<std::string>& site) const {
  const auto r = resolve(app, site, true);
  // Both kinds of hold dictate as Raw; the difference between them matters only to the code that
  // queues questions.
  if (holdDecision(r, app, site) != Hold::Proceed) return ModeRef::builtIn(ai::CleanupMode::Raw);
  return r.ref;
}

// Shows a toast when auto-mode brings in another mode than the last dictation started with. Two
// dictations in a row with the same pick give one toast; a held dictation in between records Raw,
// so the pick is announced again afterwards.
void DictationModes::announceAutoModePick(const std::optional<std::string>& app,
                                          const std::optional<std::string>& site) {
  const auto r = resolve(app, site, true);
  if (holdDecision(r, app, site) != Hold::Proceed) {
    m_lastStartedMode = ai::CleanupMode::Raw;
    return;
  }
  const auto mode = r.ref.builtInMode();
  if (!mode) {
    // A custom mode leaves no built-in mode to compare with, so the next automatic pick counts as
    // a change.
    m_lastStartedMode.reset();
    return;
  }
  const bool atTop = m_s.hasPill && m_s.hasPill() && m_s.pillAtTop && m_s.pillAtTop();
  if (atTop && r.source == ModeResolution::Source::Auto && m_lastStartedMode != mode && m_s.notice) {
    static const std::vector<CustomMode> kNoModes;
    const ModeStore* store = m_s.store ? m_s.store() : nullptr;
    const auto display = ModeDisplay::of(r.ref, store ? store->modes() : kNoModes);
    std::string detail = i18nc("Pill toast subtitle", "Auto-mode picked it for this app.");
    // TRANSLATORS: %1 is a web site ("github.com") or an application's name.
    if (site) detail = i18nc("Pill toast subtitle", "Auto-mode picked it for %1.", *site);
    else if (app)
      detail = i18nc("Pill toast subtitle", "Auto-mode picked it for %1.", m_s.appName ? m_s.appName(*app) : *app);
    m_s.notice({display.name, detail, 1.6, display.accent});
  }
  // Recorded even when no toast was shown, because the comparison is with the last started mode
  // and not with the last announced one.
  m_lastStartedMode = mode;
}

DictationModes::~DictationModes() {
  m_alive.end();
  // m_watched is dereferenced only if the port still returns that same store, since a replaced
  // store may be gone and the pointer with it.
  if (m_watched && m_s.store && m_s.store() == m_watched) m_watched->removeObserver(m_storeToken);
}

// May be called again until a store exists: false means that nothing is watched yet, and a
// repeated call after success registers no second observer.
bool DictationModes::watchStore() {
  if (m_watched) return true;
  m_watched = m_s.store ? m_s.store() : nullptr;
  if (!m_watched) return false;
  // The refresh is handed to after(0) and so runs outside the store's own notification.
  m_storeChanges = std::make_unique<CoalescedTrigger>(
      [this](std::function<void()> work) {
        if (m_s.after) m_s.after(0, std::move(work));
      },
      [this] { modesDidChange(); });
  // Compares a snapshot of modes and bindings, so store changes that leave both equal, such as a
  // recorded pick, cause no refresh.
  auto changed = [this] {
    auto now = std::make_pair(m_watched->modes(), m_watched->builtInBindings());
    if (m_seen == now) return;
    m_seen = std::move(now);
    m_storeChanges->fire();
  };
  m_storeToken = m_watched->observe(changed);
  // Called once by hand so that the snapshot starts from what the store holds now.
  changed();
  return true;
}

// Gives the work a live object or does not run it at all, which spares each caller its own weak
// pointer.
void DictationModes::later(double seconds, std::function<void(DictationModes&)> work) {
  if (!m_s.after) return;
  std::weak_ptr<bool> weak = m_alive;
  m_s.after(seconds, [this, weak, work = std::move(work)] {
    if (isAlive(weak)) work(*this);
  });
}

// Reports the resolved mode without the hold, so it can name a cloud mode where dictationMode()
// would give Raw.
ModeRef DictationModes::modeForFrontApp() const { return resolve(m_tracker.lastExternalApp, std::nullopt, true).ref; }

// The delay of 2.6 seconds outlasts the 2 given to the selection notice, so the announcement does
// not cover it. saveCurrent() must come before applySelection(), because resolve() reads the
// current mode back from the defaults.
bool DictationModes::selectBuiltIn(ai::CleanupMode mode, bool quiet) {
  if (AutoModePolicy::noteCleanupChoice(mode, localAvailable(), m_s.defaults, std::chrono::system_clock::now()))
    later(2.6, [](DictationModes& m) { m.announceAutoModeWidening(); });
  ModeRef::saveCurrent(ModeRef::builtIn(mode), m_s.defaults);
  applySelection(ModeRef::builtIn(mode), quiet);
  return true;
}

bool DictationModes::selectCustom(const Uuid& id, bool quiet) {
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  // Checked before anything is saved, so a refused selection leaves the current mode and the
  // override as they were.
  if (!store || !store->mode(id)) {
    info("Custom mode selection refused: deleted or locked");
    return false;
  }
  ModeRef::saveCurrent(ModeRef::custom(id), m_s.defaults);
  applySelection(ModeRef::custom(id), quiet);
  return true;
}

// Turns a pick into an override only where one is needed. If the application would resolve to
// Cleanup without it and Raw is picked, an override for Raw is made; picking Cleanup there makes
// none, and the empty value clears an override that was in force.
void DictationModes::applySelection(const ModeRef& ref, bool quiet) {
  const auto app = m_tracker.lastExternalApp;
  const auto without = resolve(app, std::nullopt, false);
  std::optional<ModeOverride> made;
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  if (app && without.ref != ref) {
    // The bindings of this moment are stored with the override, so that
    // releaseOverrideIfBindingsChanged() can later see that the application's mode was changed
    // elsewhere.
    ModeOverride o{ref, *app, {}, {}};
    if (store) {
      o.boundCustom = CustomMode::ids(*app, store->modes());
      const auto& builtIn = store->builtInBindings();
      if (auto it = builtIn.find(*app); it != builtIn.end()) o.boundBuiltIn = it->second;
    }
    made = o;
  }
  // A missing idle port counts as idle, here and in the other methods.
  const bool idle = !m_s.idle || m_s.idle();
  if (idle) {
    m_tracker.override = made;
    m_tracker.deferred.reset();
  } else {
    // During a dictation the override in force stays untouched; the new one, even an empty one,
    // waits in the tracker until dictationEnded().
    m_tracker.deferred = ModeOverrideTracker::Deferred{made, app, false};
  }
  modesDidChange();
  static const std::vector<CustomMode> kNoModes;
  const auto display = ModeDisplay::of(ref, store ? store->modes() : kNoModes);
  if (made) considerBindQuestion(ref, *app);
  if (!m_s.notice) return;
  if (!made) {
    // quiet silences only this plain notice. When an override was made the user is still told,
    // since the pick then holds only for that application.
    if (!quiet) m_s.notice({display.name, display.subtitle, 2});
    return;
  }
  const std::string name = m_s.appName ? m_s.appName(*app) : *app;
  const auto [title, text] = ModeToasts::holdsUntilSwitch(display.name, name);
  m_s.notice({title, text, 2});
}

// ---- binding a mode to an app from the question ----

bool DictationModes::usesCloud(const ModeRef& ref) const {
  const auto builtIn = ref.builtInMode();
  // A custom mode has no built-in counterpart and is counted as cloud use, as is every built-in
  // mode but Raw and a locally available Cleanup.
  if (!builtIn) return true;
  if (*builtIn == ai::CleanupMode::Raw) return false;
  if (*builtIn == ai::CleanupMode::Cleanup) return !localAvailable();
  return true;
}

// Collects the facts for BindAskPolicy, and is built anew for the pick, the delayed question and
// the answer, since the store and the settings can change between them. Without a store the
// remaining fields keep their defaults.
BindAskPolicy::Context DictationModes::bindAskContext(const ModeRef& ref, const std::optional<std::string>& app,
                                                      int64_t picks) const {
  BindAskPolicy::Context c;
  c.app = app;
  c.ref = ref;
  c.picks = picks;
  c.localModeEnabled = m_s.defaults.get(settings::kLocalModeEnabled);
  c.usesCloud = usesCloud(ref);
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  if (!store) return c;
  if (app) {
    const auto& asked = store->bindAsk().asked;
    c.alreadyAsked = std::find(asked.begin(), asked.end(), *app) != asked.end();
    // True only when the holder is this very mode; an application bound to another mode can still
    // be asked about.
    c.alreadyBound = AppModeBindings::holder(*app, store->modes(), store->builtInBindings(), std::nullopt) == ref;
  }
  // A built-in mode can be bound at any time, a custom one only while the store still finds it.
  c.canBind = !ref.customId() || store->mode(*ref.customId()) != nullptr;
  return c;
}

void DictationModes::considerBindQuestion(const ModeRef& ref, const std::string& app) {
  ModeStore* store = m_s.store ? m_s.store() : nullptr;
  if (!store) return;
  // Counted for each pick that made an override, whether or not a question follows.
  const int64_t picks = store->recordPick(app, ref);
  if (!BindAskPolicy::shouldAsk(bindAskContext(ref, app, picks))) return;
  // A newer pick replaces the waiting one. With two picks inside 0.6 seconds, the first timer asks
  // about the second pick and the second timer finds nothing left.
  m_pendingBindAsk = std::make_pair(app, ref);
  later(0.6, [](DictationModes& m) { m.askToBindMode(); });
}

void DictationModes::askToBindMode() {
  const bool idle = !m_s.idle || m_s.idle();
  // These exits leave m_pendingBindAsk set, so the question stays due for a later call; until then
  // announceAutoModeWidening() keeps quiet.
  if (!idle || m_s.defaults.contains(settings::kActiveSessionID) || !m_s.hasPill || !m_s.hasPill()) return;
  if (!m_pendingBindAsk) return;
  const auto [app, ref] = *m_pendingBindAsk;
  // Taken out before the checks below, so a question that no longer fits is dropped and not
  // retried.
  m_pendingBindAsk.reset();
  if (m_tracker.lastExternalApp && *m_tracker.lastExternalApp != app) return;  // the user moved on
  // The pick was already counted, so a fixed 2 is passed here; what is tested again is the rest of
  // the context, which may have changed during the delay.
  const auto context = bindAskContext(ref, app, 2);
  if (!BindAskPolicy::shouldAsk(context)) return;
  ModeStore* store = m_s.store ? m_s.store() : nullptr;
  // Marked before the prompt appears, so a question that is ignored or declined also counts as
  // asked.
  if (store) store->markAsked(app);
  // Worked out once and carried to the answer, so consent is stored only if the question itself
  // spoke of sending to the AI.
  const bool sendsToAI = !m_s.defaults.get(settings::kModeAppsAIConsented) && context.usesCloud;
  static const std::vector<CustomMode> kNoModes;
  const std::string mode = ModeDisplay::of(ref, store ? store->modes() : kNoModes).name;
  const std::string name = m_s.appName ? m_s.appName(app) : app;
  Prompt p;
  std::tie(p.title, p.text) = ModeToasts::keepInAppQuestion(mode, name, sendsToAI);
  p.seconds = 12;
  p.awaitsAnswer = true;
  p.symbol = "pin";
  std::weak_ptr<bool> weak = m_alive;
  p.actions.push_back({i18nc("Pill toast button", "Not now"), nullptr});
  p.actions.push_back({i18nc("Pill toast button", "Use it"), [this, weak, ref, app, sendsToAI] {
                         if (isAlive(weak)) bindModeFromQuestion(ref, app, sendsToAI);
                       }});
  if (m_s.prompt) m_s.prompt(p);
}

void DictationModes::bindModeFromQuestion(const ModeRef& ref, const std::string& app, bool sendsToAI) {
  const auto context = bindAskContext(ref, app, 2);
  // The prompt can stand for 12 seconds, in which the mode may be deleted, bound elsewhere or
  // ruled out by Local Mode, so the conditions are checked again before anything is stored.
  if (!context.canBind || context.alreadyBound) return;
  if (context.localModeEnabled && context.usesCloud) return;
  ModeStore* store = m_s.store ? m_s.store() : nullptr;
  if (!store) return;
  if (sendsToAI) m_s.defaults.put(settings::kModeAppsAIConsented, true);
  if (ref.builtInMode() == ai::CleanupMode::Cleanup)
    AutoModePolicy::noteCleanupChoice(ai::CleanupMode::Cleanup, localAvailable(), m_s.defaults,
                                      std::chrono::system_clock::now());
  // The mode bound before is kept for the message and for Undo, which puts it back.
  const auto previous = store->bind(app, ref);
  info("Mode bound to an app from the question");
  modesDidChange();
  const std::string mode = ModeDisplay::of(ref, store->modes()).name;
  const std::string name = m_s.appName ? m_s.appName(app) : app;
  Prompt p;
  std::tie(p.title, p.text) = ModeToasts::boundToApp(
      mode, name,
      previous ? std::optional<std::string>(ModeDisplay::of(*previous, store->modes()).name) : std::nullopt);
  p.seconds = 6;
  p.symbol = "pin.fill";
  std::weak_ptr<bool> weak = m_alive;
  p.actions.push_back({i18nc("Pill toast button", "Undo"), [this, weak, ref, app, previous] {
                         if (isAlive(weak)) undoBindFromQuestion(ref, app, previous);
                       }});
  if (m_s.prompt) m_s.prompt(p);
}

// Takes back the binding only; consent stored by the answer stays.
void DictationModes::undoBindFromQuestion(const ModeRef& ref, const std::string& app,
                                          const std::optional<ModeRef>& previous) {
  ModeStore* store = m_s.store ? m_s.store() : nullptr;
  if (!store) return;
  if (previous) {
    store->bind(app, *previous);
  } else {
    store->noteRawBinding(app, false);
    store->unbind(app);
  }
  modesDidChange();
  // The pick that led to the question holds again while the application is still in front.
  if (m_tracker.lastExternalApp == app && ModeRef::loadCurrent(m_s.defaults) == ref) applySelection(ref, true);
}

// ---- the auto-mode cloud announcement ----

void DictationModes::watchSettings() { m_gate = AutoModePolicy::AnnouncementGate::read(m_s.defaults); }

// Compares with the state of the previous call, and updates m_gate before any return so that one
// opening is seen once. Without an earlier reading there is nothing to compare, and the first call
// only records.
void DictationModes::settingsChanged() {
  const auto now = AutoModePolicy::AnnouncementGate::read(m_s.defaults);
  const auto before = m_gate;
  m_gate = now;
  // Only the change into auto-mode on with Local Mode off counts.
  if (!AutoModePolicy::shouldAnnounceWidening(m_s.defaults) || !before || !now.open() || before->open()) return;
  announceAutoModeWidening();
}

// The announcement is made once, but each early return leaves its flag unset, so a busy moment
// postpones it and does not use it up.
void DictationModes::announceAutoModeWidening() {
  const bool idle = !m_s.idle || m_s.idle();
  if (!AutoModePolicy::shouldAnnounceWidening(m_s.defaults) || !m_s.defaults.get(settings::kAutoModeEnabled) ||
      m_s.defaults.get(settings::kLocalModeEnabled) || !idle || m_pendingBindAsk)
    return;
  const bool pill = m_s.hasPill && m_s.hasPill();
  if (pill && m_s.toastAwaitsAnswer && m_s.toastAwaitsAnswer()) return;
  if (!pill && !m_s.notify) return;
  // An engine set explicitly decides; otherwise the same test as in
  // freshInstallWithoutCloudChoice() applies.
  const bool engineLocal =
      m_s.defaults.contains(settings::kCleanupEngine)
          ? m_s.defaults.get(settings::kCleanupEngine) == "local"
          : m_s.defaults.get(settings::kAutoModeInstall) == "new" && !m_s.defaults.get(settings::kClaudeCleanupChosen);
  const auto [title, text] = ModeToasts::autoModeCloud(engineLocal);
  if (!pill) {
    // A notification that cannot be posted leaves the announcement due for the next chance; one
    // asked for already is not asked again while its answer is on the way.
    if (m_announcing) return;
    m_announcing = true;
    // The defaults are captured on their own, so the flag is stored even if this object has ended
    // by then; they must therefore outlive the notification's answer.
    m_s.notify(title, text, [this, weak = std::weak_ptr<bool>(m_alive), &defaults = m_s.defaults](bool shown) {
      if (shown) defaults.put(settings::kAutoModeWidenedAnnounced, true);
      if (isAlive(weak)) m_announcing = false;
    });
    return;
  }
  m_s.defaults.put(settings::kAutoModeWidenedAnnounced, true);
  Prompt p;
  p.title = title;
  p.text = text;
  p.seconds = 5;
  p.symbol = "sparkles";
  if (m_s.prompt) m_s.prompt(p);
}

// The override is released before the refreshes, which would otherwise show a mode that no longer
// applies.
void DictationModes::modesDidChange() {
  if (const ModeStore* store = m_s.store ? m_s.store() : nullptr; store && m_s.customModeCount)
    m_s.customModeCount(store->modes().size());
  releaseOverrideIfBindingsChanged();
  if (m_s.refreshStatusPanel) m_s.refreshStatusPanel();
  refreshModeDisplay();
}

// Goes through dictationMode(), so a held application is displayed as Raw, the mode it would
// really dictate in.
void DictationModes::refreshModeDisplay() { showMode(dictationMode(m_tracker.lastExternalApp, std::nullopt)); }

void DictationModes::showDictationMode(const std::optional<std::string>& app, const std::optional<std::string>& site) {
  showMode(dictationMode(app, site));
}

void DictationModes::showMode(const ModeRef& shown) {
  m_lastDisplayed = shown;
  static const std::vector<CustomMode> kNoModes;
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  if (m_s.showMode) m_s.showMode(ModeDisplay::of(shown, store ? store->modes() : kNoModes));
}

void DictationModes::releaseOverrideIfBindingsChanged() {
  if (!m_tracker.override) return;
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  if (!store) return;
  // Refers into the override, which bindingsChanged() may release, so it must not be used after
  // that call.
  const std::string& app = m_tracker.override->app;
  std::optional<ai::CleanupMode> builtIn;
  const auto& bindings = store->builtInBindings();
  if (auto it = bindings.find(app); it != bindings.end()) builtIn = it->second;
  const bool idle = !m_s.idle || m_s.idle();
  if (m_tracker.bindingsChanged(CustomMode::ids(app, store->modes()), builtIn, idle))
    info("Mode override released: the app's mode changed");
}

void DictationModes::frontAppChanged(const std::optional<std::string>& app) {
  const bool idle = !m_s.idle || m_s.idle();
  const auto outcome = m_tracker.frontmostChanged(app, idle);
  // In these two outcomes the displayed mode stands: the user is in this program's own window, or
  // a dictation is running.
  if (outcome == ModeOverrideTracker::FrontmostOutcome::OwnApp ||
      outcome == ModeOverrideTracker::FrontmostOutcome::Busy)
    return;
  if (outcome == ModeOverrideTracker::FrontmostOutcome::Released)
    info("Mode override released: another app came to the front");
  refreshModeDisplay();
}

void DictationModes::appDidQuit(const std::optional<std::string>& app) {
  const bool idle = !m_s.idle || m_s.idle();
  const auto changes = m_tracker.appQuit(app, idle);
  if (changes.released) info("Mode override released: its app quit");
  if (changes.changed) refreshModeDisplay();
}

// Settles what was put off during the dictation. The tracker goes first, then the bindings are
// compared with the override that is left; the copy in between reveals whether that second step
// changed it, so the display is refreshed once at most.
void DictationModes::dictationEnded() {
  const auto changes = m_tracker.dictationEnded();
  if (changes.released) info("Mode override released: its app was left or quit during the dictation");
  const auto before = m_tracker.override;
  releaseOverrideIfBindingsChanged();
  if (changes.changed || before != m_tracker.override) refreshModeDisplay();
}

void DictationModes::queueAutoCloudAsk(const std::optional<std::string>& app, const std::optional<std::string>& site) {
  if (!app || m_s.defaults.contains(settings::kActiveSessionID)) return;
  const auto r = resolve(app, site, true);
  // A quiet hold stops here too, so only applications without a mode of their own reach the queue.
  if (holdDecision(r, app, site) != Hold::HoldAndAsk) return;
  if (auto mode = r.ref.builtInMode()) m_asks.enqueue(*app, *mode);
}

std::optional<DictationModes::Question> DictationModes::takeAutoCloudQuestion() {
  if (m_s.defaults.contains(settings::kActiveSessionID)) return std::nullopt;
  ModeStore* store = m_s.store ? m_s.store() : nullptr;
  const bool bindAskWaiting = m_pendingBindAsk.has_value();
  // One question per dictation: one that no longer holds is dropped, and the next one waits.
  const auto ask = m_asks.takeFirst(bindAskWaiting);
  if (!ask) return std::nullopt;
  // Resolved again, because a binding or setting may have changed since the question was queued.
  const auto r = resolve(ask->app, std::nullopt, true);
  if (holdDecision(r, ask->app, std::nullopt) != Hold::HoldAndAsk) return std::nullopt;
  // Raw is bound before the user answers, so a question left unanswered keeps the application off
  // the cloud and, now that it has a holder, is not queued again. answerAlways() can replace it.
  if (store) store->bind(ask->app, ModeRef::builtIn(ai::CleanupMode::Raw));
  modesDidChange();
  const std::string name = m_s.appName ? m_s.appName(ask->app) : ask->app;
  return Question{ask->app, ask->mode, AutoCloudAsk::question(name, ask->mode)};
}

void DictationModes::answerAlways(const Question& q) {
  ModeStore* store = m_s.store ? m_s.store() : nullptr;
  if (!store) return;
  std::optional<ai::CleanupMode> current;
  const auto& bindings = store->builtInBindings();
  if (auto it = bindings.find(q.app); it != bindings.end()) current = it->second;
  // The present binding is passed along so that AutoCloudAsk can decline to replace it; an empty
  // answer stores nothing.
  if (auto ref = AutoCloudAsk::alwaysAnswer(current, q.mode)) store->bind(q.app, *ref);
  modesDidChange();
}

}  // namespace dorvu::app
