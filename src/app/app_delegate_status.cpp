// The application delegate's tray icon, status panel and notices.
#include <algorithm>

#include "app/app_delegate.h"
#include "app/app_dictation.h"
#include "app/current_mode.h"
#include "app/shortcut_slots.h"
#include "storage/notes_store.h"
#include "app/notices.h"
#include "app/setting_keys.h"
#include "app/shell_helpers.h"
#include "app/status_item.h"
#include "dictation/dictation_flow.h"
#include "dictation/paste_again.h"
#include "dictation/setting_keys.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/vocabulary_ledger.h"
#include "engines/model_locations.h"
#include "modes/mode_display.h"
#include "modes/mode_store.h"
#include "platform/interface_text.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/history_store.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "ui/main/status_panel_model.h"
#include "modes/setting_keys.h"

namespace dorvu::app {

using dictation::AppState;

namespace {
// In seconds, as the main loop's timer takes it.
constexpr double kDictionaryPanelDelay = 0.5;

// Turns an accent whose channels run from 0 to 1 into an opaque 8-bit tint. The clamp comes first
// because converting a double outside the range of uint8_t is undefined. The added 0.5 rounds to
// the nearest step: 0.5 gives 128, and 1.0 gives 255.5, cut to 255.
ui::Tint tintOf(const AccentColor& c) {
  auto channel = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
  return ui::Tint::fixed(ui::Rgba{channel(c.red), channel(c.green), channel(c.blue), 255});
}
}  // namespace

// tellDelegate binds this to the dictation's state changes. The fields are all stored before the
// pill, the icon and the panel are told, since updateStatusItemIcon reads m_state and
// statusPanelInputs reads the recording clock too.
void AppDelegate::setAppState(AppState state, bool fnHoldEngaged) {
  // Compares with the old state, so it has to run before m_state is overwritten. A repeated
  // Recording keeps the first start time, and the elapsed time doesn't jump back to zero.
  if (state == AppState::Recording && m_state != AppState::Recording)
    m_recordingClockStart = std::chrono::system_clock::now();
  if (state != AppState::Recording) m_recordingClockStart.reset();
  m_state = state;
  // Held to false outside a recording, even if the caller passes true, so a later click on the
  // tray icon can't see a stale hold.
  m_fnHoldEngaged = state == AppState::Recording && fnHoldEngaged;
  if (m_ports.ui && m_ports.ui->hasPill())
    m_ports.ui->syncPillToState(state == AppState::Recording,
                                state == AppState::Transcribing || state == AppState::Cleaning);
  if (m_launched) checkFullScreen();
  updateStatusItemIcon();
}

// The outer optional says whether the shortcuts are blocked, the inner one whether the blocking
// application is known. Assigning appName fills the outer one even when appName is empty, so
// "blocked by something unnamed" stays distinct from "not blocked". With blocked false, the name
// is ignored.
void AppDelegate::setShortcutsBlocked(bool blocked, std::optional<std::string> appName) {
  std::optional<std::optional<std::string>> next;
  if (blocked) next = std::move(appName);
  // AppDictation reports the block again at each failed attempt to install the keys, so an
  // unchanged answer must not redraw the icon and the panel.
  if (next == m_shortcutsBlockedBy) return;
  m_shortcutsBlockedBy = std::move(next);
  updateStatusItemIcon();
}

// The icon shows only that the shortcuts are blocked; the application's name reaches the user
// through the panel, which is therefore refreshed along with it.
void AppDelegate::updateStatusItemIcon() {
  if (!m_ports.ui) return;
  m_ports.ui->setStatusIcon(statusIconLook(m_state, m_shortcutsBlockedBy.has_value()));
  refreshStatusPanel();
}

void AppDelegate::openDictionary(const std::optional<std::string>& term) {
  if (m_ports.ui) m_ports.ui->openDictionary(term);
  std::weak_ptr<bool> alive = m_alive;
  // The timer can outlive the delegate, so the weak pointer is checked before this is touched.
  m_context.main.after(kDictionaryPanelDelay, [this, alive] {
    if (alive.lock()) refreshStatusPanel();
  });
}

void AppDelegate::refreshStatusPanel() {
  if (m_ports.ui && m_ports.ui->statusPanelOpen()) m_ports.ui->refreshStatusPanel();
}

// Collects what is true at the moment of the click and leaves the choice to decideStatusClick; the
// switch below only carries it out. A new condition belongs in the facts, where the decision can
// see it.
void AppDelegate::statusItemClicked(bool rightClick) {
  if (!m_ports.ui) return;
  StatusClickFacts facts;
  facts.rightClick = rightClick;
  facts.modalWindow = m_ports.ui->hasModalWindow();
  facts.state = m_state;
  facts.fnHoldEngaged = m_fnHoldEngaged;
  facts.keysHeld = m_ports.ui->heldModifierKeys();
  facts.appActive = m_ports.ui->isActive();
  const StatusClick click = decideStatusClick(facts);
  info(click.logLine);
  switch (click.outcome) {
    case StatusClickOutcome::StopRecording:
      // Stops through the dictation's own key-up path, so the state change comes back through
      // setAppState and isn't set here.
      if (m_ports.dictation) m_ports.dictation->recordKeyUp();
      break;
    case StatusClickOutcome::OpenHome: m_ports.ui->openMainWindow("home"); break;
    case StatusClickOutcome::TogglePanel: m_ports.ui->toggleStatusPanel(); break;
    case StatusClickOutcome::BringDialogForward: m_ports.ui->bringModalWindowForward(); break;
  }
}

// Builds a new snapshot at each call. A store or port that isn't there leaves its fields at their
// defaults. The two shortcut functions keep a pointer to the user defaults, so the result must not
// be used after those are gone.
ui::StatusPanelInputs AppDelegate::statusPanelInputs() const {
  using Inputs = ui::StatusPanelInputs;
  Inputs in;
  const auto& defaults = m_context.defaults;
  if (m_shortcutsBlockedBy) {
    in.secureInputActive = true;
    // A block without a known application gives an empty name while secureInputActive is still
    // true.
    in.secureInputApp = m_shortcutsBlockedBy->value_or("");
  }
  if (defaults.contains(settings::kActiveSessionID) && m_history)
    in.sessionEntries = static_cast<int>(m_history->entries(defaults.get(settings::kActiveSessionID)).size());
  if (m_ports.pendingUpdate) in.pendingUpdate = m_ports.pendingUpdate();
  in.recording = m_state == AppState::Recording;
  // Notes not loaded yet are left uncounted.
  if (m_notes && m_notes->isLoaded()) in.openNotes = static_cast<int>(m_notes->openCount());
  in.recordingSince = m_recordingClockStart;
  if (m_ports.meetings) {
    using State = MeetingControl::State;
    switch (m_ports.meetings->state()) {
      case State::Idle: in.meeting = Inputs::MeetingPhase::Idle; break;
      case State::Starting: in.meeting = Inputs::MeetingPhase::Starting; break;
      case State::Recording: in.meeting = Inputs::MeetingPhase::Recording; break;
      case State::Stopping: in.meeting = Inputs::MeetingPhase::Stopping; break;
    }
  }
  // The rows that copy and paste it ask what those actions will find.
  if (m_history && !m_history->entries().empty()) {
    in.hasLastDictation = dictation::latestDictationText(m_history->entries()).has_value();
    in.hasBeforeCleanup = dictation::beforeCleanupText(m_history->entries().front()).has_value();
  }
  // The expiry alone decides whether an undo is offered, because the kind keeps its last value
  // after the time has run out. It is compared once, as the snapshot is built.
  if (m_undoableExpiresAt && *m_undoableExpiresAt > std::chrono::system_clock::now())
    in.undoable = m_undoableKind == UndoableKind::Note       ? Inputs::Undoable::Note
                  : m_undoableKind == UndoableKind::Reminder ? Inputs::Undoable::Reminder
                                                             : Inputs::Undoable::Dictation;
  in.dictionarySuggestions = pendingVocabularySuggestionCount();
  // The keys of each row's shortcut as stored; the record key as the dictation records with it,
  // Fn named by the key that stands in for it.
  const UserDefaults* keys = &defaults;
  // Reads the stored shortcut when called, so a change made after the snapshot still shows. The
  // result holds at most one string with the whole combination; an unknown slot name or a shortcut
  // without text gives an empty list.
  in.keyCaps = [keys](std::string_view slot) -> std::vector<std::string> {
    using Slot = ui::ShortcutSlot;
    static const std::pair<std::string_view, Slot> kSlots[] = {
        {"record", Slot::Record},         {"rewrite", Slot::Rewrite}, {"undo", Slot::Undo},
        {"readAloud", Slot::ReadAloud},   {"meeting", Slot::Meeting}, {"session", Slot::Session},
        {"dictionary", Slot::Dictionary}, {"home", Slot::Home}};
    for (const auto& [name, s] : kSlots) {
      if (name != slot) continue;
      const ui::Shortcut shortcut = s == Slot::Record ? recordShortcut(*keys) : ShortcutSlots::load(s, *keys);
      if (s == Slot::Record && (shortcut.isFnKey || shortcut.isDoubleTapFn)) return {recordKeyText(shortcut, *keys)};
      const std::string text = ShortcutSlots::keyCapsText(shortcut);
      return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text};
    }
    return {};
  };
  // Answers for the record slot only; other slots get an empty string.
  in.shortcutText = [keys](std::string_view slot) {
    return slot == "record" ? recordKeyText(recordShortcut(*keys), *keys) : std::string();
  };
  in.commandPaletteShortcutOff = defaults.get(settings::kCommandPaletteShortcutOff);
  // The paste-last keys that work, written as the other rows' keys are.
  if (auto pasteLast = effectivePasteLastShortcut(defaults))
    in.pasteLastShortcut = ShortcutSlots::compactKeys(*pasteLast);
  in.localModeEnabled = defaults.get(settings::kLocalModeEnabled);
  in.languageCode = defaults.get(settings::kWhisperLanguage);

  // A copy, empty without a store, so the code below needs no second check for one.
  const std::vector<CustomMode> custom = m_modes ? m_modes->modes() : std::vector<CustomMode>{};
  // The mode chosen by hand; the dictation, which knows the application in front, may show the
  // mode a binding gives there instead.
  const ModeRef current = currentModeRef(defaults, custom);
  for (auto mode : {ai::CleanupMode::Cleanup, ai::CleanupMode::Raw, ai::CleanupMode::Email, ai::CleanupMode::AiPrompt,
                    ai::CleanupMode::TranslateToEn, ai::CleanupMode::TranslateToSv}) {
    in.modes.push_back({ai::rawValue(mode), menuTitle(mode), tintOf(accentColor(builtInAccent(mode))), true});
  }
  for (const auto& mode : custom)
    in.modes.push_back({mode.id.str(), mode.name, tintOf(accentColor(mode.accent)), false, mode.userDescription});
  // A mode reference without a custom id is taken to hold a built-in mode, which is dereferenced
  // unchecked.
  in.currentModeId = current.customId() ? current.customId()->str() : ai::rawValue(*current.builtInMode());
  // Always equal here; AppDictation::statusPanelInputs can set them apart when a binding applies.
  in.chosenModeId = in.currentModeId;
  in.currentModeLabel = ModeDisplay::of(current, custom).name;
  return in;
}

// A pending approval is handled first and returns, so an error passed along with it is neither
// logged nor shown. With no approval needed and no error, nothing is said.
void AppDelegate::launchAtLoginDidChange(bool requested, bool needsApproval, const std::optional<std::string>& error) {
  if (requested && needsApproval) {
    // Autostart entries need no approval here; the answer is kept for a service that asks.
    if (m_context.log) m_context.log(LogLevel::Warn, "Launch at Login waits for approval in the desktop's settings");
    showToast(i18nc("Pill message", "Allow Dorvu to start at login in your desktop's settings"), std::nullopt, 3);
    openLoginItemSettings();
    return;
  }
  if (!error) return;
  if (m_context.log) m_context.log(LogLevel::Warn, "Launch at Login could not be changed: " + *error);
  showToast(i18nc("Pill message", "Launch at Login didn't change. Try again in a moment."), std::nullopt, 3);
}

// Only tells the user and the log; it switches nothing itself.
void AppDelegate::crashReportingChanged(bool on) {
  showToast(on ? i18nc("Pill message", "Crash reporting on (restart to activate)")
               : i18nc("Pill message", "Crash reporting off"),
            std::nullopt, 2);
  info(std::string("Crash reporting ") + (on ? "enabled" : "disabled"));
}

void AppDelegate::openLoginItemSettings() {
  // A missing port and a port that opened nothing both end as an empty optional, and so in the
  // same warning.
  const auto opened = m_ports.openLoginItemSettings ? m_ports.openLoginItemSettings() : std::nullopt;
  if (opened) return info("LoginItem: opened " + *opened + " for the programs that start at login");
  if (m_context.log)
    m_context.log(LogLevel::Warn,
                  "LoginItem: this desktop has no settings for startup programs and no file manager "
                  "took the autostart folder");
}

// The flag arrives from the dictation through tellDelegate: true when the recording stopped, false
// when it went on with the default microphone.
void AppDelegate::microphoneLost(bool stopped) {
  const NoticeText text = microphoneLossTexts(stopped);
  // The log speaks English whatever the interface shows.
  info(std::string("Microphone lost while dictating; told: ") +
       (stopped ? "The microphone stopped" : "Switched to the default microphone"));
  showNotice(text.title, text.body);
}

}  // namespace dorvu::app
