/*
 * Handles custom modes around a dictation and lends the dictation to the modes page for a capture.
 * CustomModes reads its stores and settings through callbacks, decides, and answers with a notice,
 * a route to open or a saved manual mode; an unset callback is skipped or counts as a no.
 * ModeCaptures holds one capture at a time: start or begin puts it in place, and finish clears it
 * and hands the text to its completion. The two classes share only the notice type.
 */
#include "app/custom_modes.h"

#include "app/setting_keys.h"
#include "dictation/setting_keys.h"
#include "modes/auto_cloud_ask.h"
#include "modes/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/setting_keys.h"
#include "platform/unicode_text.h"
#include "modes/mode_names.h"
#include "modes/mode_resolution.h"
#include "modes/mode_store.h"
#include "platform/user_defaults.h"
#include "storage/stats_store.h"

namespace dorvu::app {

CustomModes::CustomModes(Services services) : m_s(std::move(services)) {}

void CustomModes::show(const Notice& n) const {
  if (m_s.notice) m_s.notice(n);
}

// Reads back what maybeNudgeCustomMode stored, seconds since the epoch as a double. An absent
// value or one that is not a number counts as no earlier prompt.
std::optional<std::chrono::system_clock::time_point> CustomModes::lastNudgeDate() const {
  const auto v = m_s.defaults.value(settings::kLastNudgeDate);
  if (!v || !v->is_number()) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(v->get<double>())));
}

// ---- menus ----

void CustomModes::newMode(const std::optional<ai::ModePreset>& preset) {
  // Tested before the limit, so with Local Mode on the user reads about that even when the list is
  // full.
  if (m_s.defaults.get(settings::kLocalModeEnabled)) {
    show({i18nc("Pill toast title", "Local Mode is on"),
          i18nc("Pill toast subtitle", "Creating a mode uses the cloud. Turn off Local Mode in Privacy."),
          4,
          "lock.fill",
          {}});
    if (m_s.openModes) m_s.openModes(ModesRoute::list());
    return;
  }
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  static const std::vector<CustomMode> kNone;
  // Without a store the limit is judged on an empty list.
  if (ModeLimits::decision(store ? store->modes() : kNone) == ModeLimits::Decision::Cap) {
    if (m_s.openModes) m_s.openModes(ModesRoute::list());
    show({i18nc("Pill toast title", "50 modes"),
          i18nc("Pill toast subtitle", "You have 50 modes, the most Dorvu keeps. Delete one to add another."),
          4,
          {},
          {}});
    return;
  }
  if (m_s.openModes) m_s.openModes(ModesRoute::create(preset));
}

void CustomModes::manageModes() {
  if (m_s.openModes) m_s.openModes(ModesRoute::list());
}

void CustomModes::customModeFromMenu(const std::string& representedObject) {
  // Text that does not parse as an id is ignored without a notice.
  if (const auto id = Uuid::parse(representedObject)) pickCustomMode(*id, false);
}

bool CustomModes::pickCustomMode(const Uuid& id, bool announce) {
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  if (!store || !store->mode(id)) return false;
  // The callback takes "quiet", the opposite of announce, so a pick from the menu is made with
  // quiet set to true.
  return m_s.selectCustom && m_s.selectCustom(id, !announce);
}

// Answers a name only when the binding is what counts: an override made for that same application
// hides it, while an override for another one does not.
std::optional<std::string> CustomModes::boundAppName(const ModeRef& ref) const {
  const ModeOverrideTracker* tracker = m_s.tracker ? m_s.tracker() : nullptr;
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  if (!tracker || !store || !tracker->lastExternalApp) return std::nullopt;
  const std::string& app = *tracker->lastExternalApp;
  if (tracker->override && tracker->override->app == app) return std::nullopt;
  if (const auto id = ref.customId()) {
    const CustomMode* mode = store->mode(*id);
    if (!mode || std::find(mode->appBindings.begin(), mode->appBindings.end(), app) == mode->appBindings.end())
      return std::nullopt;
  } else {
    const auto& bindings = store->builtInBindings();
    const auto it = bindings.find(app);
    // A reference without a custom id is a built-in one, which is why its mode is read here
    // without a test.
    if (it == bindings.end() || it->second != *ref.builtInMode()) return std::nullopt;
  }
  return StatsStore::appName(app);
}

// ---- notices ----

void CustomModes::announceFirstBinding(const CustomMode& mode, const std::optional<std::string>& app) {
  if (!app) return;
  // Comes before markShown, so a dictation in an application the mode is not bound to does not use
  // up the notice.
  if (std::find(mode.appBindings.begin(), mode.appBindings.end(), *app) == mode.appBindings.end()) return;
  // Counted as shown also when the pill cannot place it now.
  if (!ModeToasts::markShown(mode.id, settings::kCustomModeFirstBindingToastShown.key(), m_s.defaults)) return;
  const auto [title, text] = ModeToasts::firstBinding(mode.name, StatsStore::appName(*app));
  show({title, text, 3, {}, accentColor(mode.accent)});
}

bool CustomModes::showCustomModeFailure(const ai::CleanupError& error, bool isCommandMode) {
  // The session wording is left out for command mode, even while a session id is stored.
  const bool session = m_s.defaults.contains(settings::kActiveSessionID) && !isCommandMode;
  const auto texts = ModeToasts::customModeFailure(error, session);
  if (!texts) return false;
  show({texts->first, texts->second, 3, {}, {}});
  return true;
}

// Gathers the facts for the nudge policy and, when it agrees, shows the suggestion. The answer is
// true once the policy agreed, even if the suggestion found no pill to appear on.
bool CustomModes::maybeNudgeCustomMode(bool undoToastVisible, const std::optional<std::string>& app,
                                       bool isCommandMode) {
  const ModeStore* store = m_s.store ? m_s.store() : nullptr;
  StatsStore* stats = m_s.stats ? m_s.stats() : nullptr;
  if (!store || !stats) return false;
  CustomModeNudgePolicy::Context c;
  c.app = app;
  if (app) {
    const auto counts = stats->counts(StatsStore::kAppCountsKey);
    const auto it = counts.find(*app);
    // An application with no count yet is taken as zero dictations.
    c.dictationsInApp = it == counts.end() ? 0 : it->second;
    for (const auto& m : store->modes())
      if (std::find(m.appBindings.begin(), m.appBindings.end(), *app) != m.appBindings.end()) c.appIsBound = true;
  }
  c.activeDays = stats->activeDayCount();
  c.alreadyShown = m_s.defaults.get(settings::kCustomModeNudgeShown);
  c.localModeEnabled = m_s.defaults.get(settings::kLocalModeEnabled);
  c.canCreate = ModeLimits::decision(store->modes()) == ModeLimits::Decision::Allowed;
  c.lastPromptDate = lastNudgeDate();
  // The clock is read once, so the time the policy judges is the same one stored below as the last
  // prompt.
  c.now = m_s.now ? m_s.now() : std::chrono::system_clock::now();
  c.sessionIsActive = m_s.defaults.contains(settings::kActiveSessionID);
  c.isRewriteMode = isCommandMode;
  c.undoToastVisible = undoToastVisible;
  c.hasVisibleSurface = m_s.hasPill && m_s.hasPill();
  // The title below dereferences app, so the code from here on relies on the policy refusing a
  // context without one.
  if (!CustomModeNudgePolicy::shouldShow(c)) return false;
  // Written before the toast is placed: a nudge that could not be placed counts as shown.
  m_s.defaults.put(settings::kCustomModeNudgeShown, true);
  m_s.defaults.put(settings::kLastNudgeDate, std::chrono::duration<double>(c.now.time_since_epoch()).count());
  DictationModes::Prompt p;
  // TRANSLATORS: %1 is an application's name.
  p.title = i18nc("Pill toast title", "You dictate a lot in %1", StatsStore::appName(*app));
  p.text = i18nc("Pill toast subtitle", "Want it to sound like you there?");
  p.seconds = 12;
  p.awaitsAnswer = true;
  p.symbol = "wand.and.stars";
  // The button can be pressed after this object is gone; the token is tested before "this" is
  // used.
  std::weak_ptr<bool> weak = m_alive;
  p.actions.push_back({i18nc("Pill toast button", "Not now"), nullptr});
  p.actions.push_back({i18nc("Pill toast button", "Make a mode"), [this, weak] {
                         if (isAlive(weak)) newMode();
                       }});
  if (m_s.suggest) m_s.suggest(p);
  return true;
}

void CustomModes::modesSaveFailed() {
  show({i18nc("Pill toast title", "Your modes couldn't be saved"),
        i18nc("Pill toast subtitle", "Unlock the keyring and change a mode again."),
        5,
        "exclamationmark.triangle",
        {}});
}

// ---- deletion on the modes page ----

bool CustomModes::modeDeleted(const Uuid& id) {
  // Only the deletion of the manual mode needs a replacement; for any other mode the saved choice
  // is left alone.
  const ModeRef manual = ModeRef::loadCurrent(m_s.defaults);
  if (manual.customId() != id) return false;
  ai::CleanupMode replacement = ai::CleanupMode::Cleanup;
  // The replacement is Cleanup unless the install state says new without a cloud choice. Then it
  // is Raw, except when Cleanup was the built-in mode last chosen and can run on this machine. An
  // engine choice already made decides that; the availability callback is asked only when there is
  // none.
  if (InstallState::isNewWithoutCloudChoice(m_s.defaults)) {
    const auto chosen = ai::cleanupModeFromRaw(m_s.defaults.get(settings::kCleanupMode)).value_or(ai::CleanupMode::Raw);
    replacement = ai::CleanupMode::Raw;
    if (chosen == ai::CleanupMode::Cleanup) {
      const auto engine = InstallState::cleanupOnMachineChoice(m_s.defaults);
      const bool local = engine ? *engine : (m_s.localCleanupAvailable && m_s.localCleanupAvailable());
      if (local) replacement = ai::CleanupMode::Cleanup;
    }
  }
  const ModeRef saved = ModeRef::builtIn(replacement);
  ModeRef::saveCurrent(saved, m_s.defaults);
  // Remembers both the deleted id and what took its place, so an undo can tell whether the manual
  // mode was changed in between.
  m_manualSetOnDelete = std::make_pair(id, saved);
  if (m_s.modesDidChange) m_s.modesDidChange();
  return true;
}

void CustomModes::restoreManualMode(const Uuid& id) {
  // Taken out and cleared in one step, so one deletion can be undone here only once.
  const auto taken = std::exchange(m_manualSetOnDelete, std::nullopt);
  const ModeRef manual = ModeRef::loadCurrent(m_s.defaults);
  // A pick made since the deletion stands.
  if (taken && taken->first == id && manual == taken->second) ModeRef::saveCurrent(ModeRef::custom(id), m_s.defaults);
  else ModeRef::saveCurrent(manual, m_s.defaults);
  // Told in both branches, since the list of modes changed even when the manual mode did not.
  if (m_s.modesDidChange) m_s.modesDidChange();
}

// ---- spoken capture for the modes page ----

namespace {
// TRANSLATORS: %1 is the name of the mode being tried.
std::string testText(const std::string& name) { return i18nc("Pill: label while a mode is tried", "TEST · %1", name); }
}  // namespace

std::string ModeCaptures::testLabel(const std::string& name) {
  // Cut by code point and not by byte, so no UTF-8 sequence is split. A name of 14 stays whole;
  // one of 15 keeps 13 and gains the ellipsis, 14 in all.
  std::u32string chars = unicode::toUtf32(name);
  if (chars.size() > 14) {
    chars.resize(13);
    return testText(unicode::fromUtf32(chars) + "…");
  }
  return testText(name);
}

// Refused at the first test, the capture is dropped and its completion is not called. Refused
// later by the recorder, it goes through finish, so the completion runs with no text before false
// is returned.
bool ModeCaptures::start(ModeCapture capture) {
  const bool idle = m_s.idle && m_s.idle();
  const bool selecting = m_s.capturingSelection && m_s.capturingSelection();
  if (!idle || m_active || selecting) return false;
  // Put in place before the key goes down, so the recording starts with the capture already
  // active.
  begin(std::move(capture));
  if (m_s.recordKeyDown) m_s.recordKeyDown();
  // A record start refused (the speech model is not ready) ends the capture at once, so that the
  // next ordinary dictation is not taken by it.
  if (m_s.idle && m_s.idle()) {
    finish(std::nullopt);
    return false;
  }
  return true;
}

void ModeCaptures::stop() {
  // Only releases the record key; the capture stays active until finish is called.
  if (m_active && m_s.recording && m_s.recording() && m_s.recordKeyUp) m_s.recordKeyUp();
}

void ModeCaptures::begin(ModeCapture capture) {
  // A capture still there is dropped without its completion.
  m_active = std::move(capture);
  if (m_s.published) m_s.published(m_active->kind);
  // The pointer leads into m_active and is good only while this capture lasts. The callback must
  // not end the capture, because the lines below still read it.
  if (onActiveChanged) onActiveChanged(&*m_active);
  if (m_active->kind == ModeCapture::Kind::Test) {
    const std::string label = testLabel(m_active->name);
    const AccentColor tint = accentColor(m_active->accent);
    if (m_s.label) m_s.label(label, tint);
    // With the pill at the top, a short toast repeats the label and says where the result will
    // show.
    if (m_s.pillAtTop && m_s.pillAtTop() && m_s.notice)
      m_s.notice({label, i18nc("Pill toast subtitle", "Nothing is pasted. The result shows in Modes."), 2.5, {}, tint});
  } else if (m_s.label) {
    m_s.label(i18nc("Pill: label while a mode is described", "Describing a mode"), std::nullopt);
  }
}

void ModeCaptures::finish(const std::optional<std::string>& text) {
  // A second call, or one for an ordinary dictation, does nothing, so the completion runs at most
  // once.
  if (!m_active) return;
  // Moved out first, because the reset destroys the capture and its completion with it.
  auto finished = std::move(m_active->finished);
  m_active.reset();
  if (m_s.published) m_s.published(std::nullopt);
  if (onActiveChanged) onActiveChanged(nullptr);
  if (m_s.label) m_s.label(std::nullopt, std::nullopt);
  // Without text there is nothing to confirm, so the flash is skipped; the label was given back
  // above in either case.
  if (text && m_s.capturedToIdle) m_s.capturedToIdle();
  // Last, with the capture cleared and the dictation idle: the page may start another.
  if (finished) finished(text);
}

}  // namespace dorvu::app
