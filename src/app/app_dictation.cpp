#include "app/app_dictation.h"

#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "ai/anthropic_key_check.h"
#include "app/api_key_entry.h"
#include "app/app_delegate.h"
#include "app/app_dictation_shared.h"
#include "app/current_mode.h"
#include "app/setting_keys.h"
#include "app/crash_reports.h"
#include "app/shell_helpers.h"
#include "app/shortcut_slots.h"
#include "dictation/x11_dictation.h"
#include "dictionary/vocabulary_ledger.h"
#include "dictation/after_paste.h"
#include "dictation/paste_again.h"
#include "dictation/setting_keys.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/vocabulary_spelling.h"
#include "engines/engine_registry.h"
#include "engines/model_locations.h"
#include "engines/parakeet_engine.h"
#include "engines/transcriber.h"
#include "modes/auto_mode_policy.h"
#include "modes/mode_store.h"
#include "modes/setting_keys.h"
#include "platform/focus/x11_focused_app.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/setting_keys.h"
#include "storage/keychain_helper.h"
#include "storage/setting_keys.h"
#include "storage/stats_store.h"
#include "ui/home/home_state.h"
#include "ui/interface.h"
#include "ui/kit/text_focus.h"
#include "ui/pill/pill_window.h"
#include "ui/setting_keys.h"

// The running dictation: made when the shell installs the record keys, and what follows its
// state. The stages live in app_dictation_capture, _transcription, _text_steps, _delivery and _undo.
namespace dorvu::app {

namespace {

constexpr double kInstallRetrySeconds = 3;
constexpr double kFrontAppInterval = 1;
constexpr double kFollowUpDelay = 1.6;

}  // namespace

AppDictation::AppDictation(Deps deps)
    : m_d(std::move(deps)),
      m_engines(m_d.engines),
      m_cleanup(std::make_unique<Cleanup>(m_d.defaults, m_d.main, m_d.history)),
      m_history(std::make_unique<StoreHistory>(m_d.history, m_d.defaults, [this] { scheduleHistoryKeyCheck(); })),
      m_pill(std::make_unique<PillBridge>(m_d.pill, m_d.hasPill,
                                          [this](const std::string& title, const std::string& body) {
                                            if (m_d.notify) m_d.notify(title, body, nullptr);
                                          })),
      m_modes(modeServices()),
      m_customModes(std::make_unique<CustomModes>(customModeServices())),
      m_captures(std::make_unique<ModeCaptures>(captureServices())),
      m_selection(std::make_unique<SelectionCapture>(m_d.main, m_selectionQueue, m_d.log)),
      m_sessions(std::make_unique<DictationSessions>(sessionServices())) {
  addActionWords();
  if (!m_engines) {
    m_engines = std::make_shared<engines::TranscriptionEngineRegistry>();
    m_engines->registerEngine(engines::WhisperModel::Provider::WhisperLocal, engines::Transcriber::create());
    m_engines->registerEngine(engines::WhisperModel::Provider::Sonvexa, engines::ParakeetEngine::create());
    // A whisper.cpp model put in the models folder by hand is dictated with like one of ours.
    m_engines->findHandPlacedIn(engines::ModelLocations::standard());
  }
  m_modes.watchSettings();
  std::weak_ptr<bool> alive = m_alive;
  m_settingsToken = m_d.defaults.observe([this, alive](const std::string&) {
    m_d.main.post([this, alive] {
      if (alive.lock()) m_modes.settingsChanged();
    });
  });
  if (m_d.pill) {
    UserDefaults* defaults = &m_d.defaults;
    m_d.pill->recordShortcutText = [defaults] { return recordShortcutText(*defaults); };
    m_d.pill->recordShortcutCompactText = [defaults] { return recordShortcutText(*defaults); };
  }
}

AppDictation::~AppDictation() {
  m_busy->store(false);
  if (m_settingsToken) m_d.defaults.removeObserver(*m_settingsToken);
  m_apiKey.reset();
  m_keyCheck.reset();
  m_keyQueue.reset();
  m_afterPaste.reset();
  m_running.reset();
  m_leftoverQueue.reset();
}

void AppDictation::log(LogLevel level, const std::string& line) const {
  if (m_d.log) m_d.log(level, line);
}

bool AppDictation::running() const { return m_running && m_running->x11; }

void AppDictation::pillToRest() { m_pill->setState(dictation::Pill::State::Idle); }

dictation::AppState AppDictation::state() const {
  return running() ? m_running->x11->flow().state() : dictation::AppState::Idle;
}

void AppDictation::watchRecordKeys() {
  const auto keys = keysToWatch();
  if (running()) {
    if (keys) m_running->x11->setRecordKeys(*keys);
    m_watchedKeys = keys;
    if (!keys) return;
    const bool recordHeld = tellHeldKeys(*keys);
    if (!tellReservedKeys() && !recordHeld)
      log(LogLevel::Info, "Event tap installed. Shortcut: " + recordShortcutLogText(m_d.defaults));
    return;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    log(LogLevel::Warn, "Event tap: no X display; dictation shortcuts are off");
    ui::PermissionMirror::shared().setShortcutsReady(false);
    if (m_d.shortcutsBlocked) m_d.shortcutsBlocked(true);
    return;
  }
  // The sound server is not waited for: the dictation reaches it at the first press and says so
  // when none answers.
  std::string failure;
  if (!keys) failure = "the record shortcut cannot be watched on this display";
  if (failure.empty()) {
    auto r = std::make_unique<Running>();
    r->scheduler = std::make_unique<MainScheduler>(m_d.main);
    dictation::X11Dictation::Config c{std::nullopt,
                                      nullptr,
                                      m_d.defaults,
                                      *m_engines,
                                      [this](const std::string& language) {
                                        auto* store = m_d.dictionary ? m_d.dictionary() : nullptr;
                                        return store ? store->activeEntries(language) : std::vector<DictionaryEntry>{};
                                      },
                                      [this] { return runningDictationMode(); },
                                      [this](const Uuid& id) -> std::optional<CustomMode> {
                                        auto* store = m_d.modes ? m_d.modes() : nullptr;
                                        const CustomMode* mode = store ? store->mode(id) : nullptr;
                                        return mode ? std::optional<CustomMode>(*mode) : std::nullopt;
                                      },
                                      *m_cleanup,
                                      *m_history,
                                      *m_pill,
                                      m_d.log,
                                      m_d.dataFolder,
                                      {}};
    c.recordKeys = *keys;
    c.main = r->scheduler.get();
    c.applyDictionary = dictionaryStep();
    c.tryVoiceAction = [this](const std::string& text) { return tryVoiceAction && tryVoiceAction(text); };
    c.queueAutoCloudAsk = [this] { m_modes.queueAutoCloudAsk(m_startApp, m_startHost); };
    c.undoOutcome = [this](dictation::UndoableOutcome kind, const std::string& id) {
      if (undoOutcome) undoOutcome(kind, id);
    };
    c.undoWindowChanged = [this] { undoWindowChanged(); };
    c.undoShortcut = [this]() -> std::optional<std::string> {
      const ui::Shortcut undo = ShortcutSlots::load(ShortcutSlots::Slot::Undo, m_d.defaults);
      if (undo.isDisabled) return std::nullopt;
      return undo.displayText();
    };
    // Every finished dictation counts its words the dictionary does not know yet, for the
    // vocabulary prompt and the Dictionary page's suggestions.
    c.observeVocabulary = [this](const std::string& text) {
      auto* ledger = m_d.vocabulary ? m_d.vocabulary() : nullptr;
      if (!ledger) return;
      auto* store = m_d.dictionary ? m_d.dictionary() : nullptr;
      ledger->record(
          text, store ? store->knownTerms(engines::dictationLanguage(m_d.defaults)) : std::unordered_set<std::string>{},
          true);
    };
    c.modeKey = [this](int digit) { modeShortcut(digit); };
    // The flow runs on the interface's thread, so the focus widget can be asked directly.
    c.ownFieldTakesText = [] { return ui::takesTypedText(QApplication::focusWidget()); };
    c.afterPaste = [this](const dictation::AfterPaste& paste) {
      if (m_afterPaste) m_afterPaste->offer(paste);
    };
    c.learnSpeed = [this](const std::string& model, double audioSeconds, double seconds) {
      learnRealTimeFactor(m_d.defaults, model, audioSeconds, false, seconds);
    };
    c.countDictation = [this](const std::string& mode, const std::optional<std::string>& app, const std::string& raw,
                              double seconds) {
      if (auto* stats = m_d.stats ? m_d.stats() : nullptr)
        stats->recordDictation(mode, app, StatsStore::wordCount(raw), std::chrono::system_clock::now(), seconds);
    };
    c.captureIsTest = [this]() -> std::optional<bool> {
      if (!m_captures->active()) return std::nullopt;
      return m_captures->activeIsTest();
    };
    c.captured = [this](const std::string& text) { m_captures->finish(text); };
    c.customModeRuns = [this](const CustomMode& mode) {
      // The most recently used of two modes bound to one application wins there.
      if (auto* store = m_d.modes ? m_d.modes() : nullptr)
        store->updateModes([id = mode.id](std::vector<CustomMode>& modes) {
          CustomMode::setLastUsed(id, std::chrono::system_clock::now(), modes);
        });
    };
    c.customModeRewrote = [this](const CustomMode& mode) { m_customModes->announceFirstBinding(mode, m_startApp); };
    c.customModeFailed = [this](const ai::CleanupError& error) { return m_customModes->showCustomModeFailure(error); };
    c.recordDictionaryUse = [this](const std::set<Uuid>& ids) {
      if (auto* store = m_d.dictionary ? m_d.dictionary() : nullptr) store->recordUse(ids);
    };
    // The Home page's microphone state: allowed once a recording opened on it.
    c.microphoneOpened = [](bool opened) { ui::PermissionMirror::shared().setMicAuthorized(opened); };
    c.soundServer = [](dictation::X11Dictation::Config::SoundServer state) {
      using S = dictation::X11Dictation::Config::SoundServer;
      ui::PermissionMirror::shared().setSoundServer(state == S::NotAnswering ? ui::SoundServerState::NotAnswering
                                                    : state == S::Gone       ? ui::SoundServerState::Gone
                                                                             : ui::SoundServerState::Answers);
    };
    c.microphoneLost = m_d.microphoneLost;
    c.clipboardWaits = [this](bool waiting) {
      if (clipboardWaits) clipboardWaits(waiting);
    };
    c.recordKeyPressed = [this] {
      if (recordKeyPressed) recordKeyPressed();
    };
    c.capturingSelection = [this] { return m_selection->isCapturing(); };
    c.shortcutRecorderOpen = m_d.shortcutRecorderOpen;
    c.liveWords = [this, main = r->scheduler.get()](std::function<void(const engines::LiveText&)> onText) {
      return makeLiveWords(*main, std::move(onText));
    };
    c.decodingDictionary = [this](const std::string&) { return decodingEntries(); };
    c.delivered = [](const std::string& text) {
      NotificationCenter::defaultCenter().post("DorvuTranscriptionCompleted", {}, {{"text", std::any(text)}});
    };
    c.inputStuck = [this] {
      const char* home = std::getenv("HOME");
      CrashReporting::reportStuckMicrophone(m_d.defaults, paths::logsFolder().parent_path() / "CrashReports",
                                            CrashReporting::programReleaseName(), home ? home : "", m_d.log);
    };
    c.transcriptionFailed = [this](const std::string& title, const std::string& reason) {
      if (m_d.userNotification) m_d.userNotification(title, reason);
    };
    c.readiness = [this] { return dictationReadiness(); };
    c.downloadPercent = [this] { return downloadPercent ? downloadPercent().value_or(0) : 0; };
    auto started = dictation::X11Dictation::start(std::move(c));
    if (started) {
      r->x11 = std::move(*started);
      m_running = std::move(r);
      m_watchedKeys = keys;
      std::weak_ptr<bool> alive = m_alive;
      m_running->x11->flow().onStateChange([this, alive](dictation::AppState s) {
        if (alive.lock()) stateChanged(s);
      });
      const bool recordHeld = tellHeldKeys(*keys);
      if (!tellReservedKeys() && !recordHeld)
        log(LogLevel::Info, m_installAttempts == 0
                                ? "Event tap installed. Shortcut: " + recordShortcutLogText(m_d.defaults)
                                : "Event tap installed after " + std::to_string(m_installAttempts) +
                                      " retries. Shortcut: " + recordShortcutLogText(m_d.defaults));
      m_installAttempts = 0;
      // The Home page's "shortcuts ready": the global key hook is in place.
      ui::PermissionMirror::shared().setShortcutsReady(true);
      if (m_d.shortcutsBlocked) m_d.shortcutsBlocked(false);
      makeAfterPastePrompts();
      m_cleanup->refresh();
      m_modes.refreshModeDisplay();
      frontAppTick();
      return;
    }
    failure = started.error().message;
  }
  ++m_installAttempts;
  ui::PermissionMirror::shared().setShortcutsReady(false);
  // The status panel says the shortcuts do not work, and its rows show no keys meanwhile.
  if (m_d.shortcutsBlocked) m_d.shortcutsBlocked(true);
  if (m_installAttempts < 6 || m_installAttempts % 20 == 0)
    log(LogLevel::Warn, "Event tap creation failed (" + failure + "); retrying in 3 s (attempt " +
                            std::to_string(m_installAttempts) + ")");
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.after(kInstallRetrySeconds, [this, alive] {
    if (alive.lock() && !running()) watchRecordKeys();
  });
}

bool AppDictation::tellHeldKeys(const dictation::RecordKeys& keys) {
  const auto refused = m_running->x11->refusedKeys();
  auto isRefused = [&refused](const std::optional<std::pair<int, unsigned>>& k) {
    return k && std::ranges::count(refused, *k) > 0;
  };
  const bool record = isRefused(keys.combination);
  const bool undo = isRefused(keys.undo);
  // The combination is what the desktop holds, also where the stand-in key's hold records beside it.
  const std::string recordText = recordKeyText(recordShortcut(m_d.defaults), m_d.defaults);
  const bool holdRecords = keys.combination && keys.loneKey != 0;
  if (record)
    log(LogLevel::Warn, "Event tap installed, but another program holds the record shortcut " +
                            recordKeyLogText(recordShortcut(m_d.defaults), m_d.defaults) +
                            ": it cannot start a dictation");
  if (undo)
    log(LogLevel::Warn, "Shortcuts: another program holds the undo shortcut " +
                            ShortcutSlots::load(ShortcutSlots::Slot::Undo, m_d.defaults).englishText());
  for (const auto& [code, mask] : refused)
    if (mask == x11::kControlMask && code >= dictation::ShortcutRouter::kDigitOne &&
        code < dictation::ShortcutRouter::kDigitOne + 9)
      log(LogLevel::Warn, "Shortcuts: another program holds Ctrl+" +
                              std::to_string(code - dictation::ShortcutRouter::kDigitOne + 1) + ", a mode key");
  // Each key is told once a run, with a way to another: the settings change the keys, and for
  // recording the stand-in key, a lone modifier that is heard without a grab, always works.
  std::weak_ptr<bool> alive = m_alive;
  const std::string standIn = standInKeyName(m_d.defaults);
  if (record && m_toldHeld.insert(recordText).second) {
    // TRANSLATORS: %1 is the keys ("Alt + Space").
    const std::string title = i18nc("Pill toast title", "%1 is taken", recordText);
    const std::string message =
        holdRecords ? i18nc("Pill toast subtitle",
                            // TRANSLATORS: %1 is the record keys ("Alt + Space"), %2 the key that stands in for Fn
                            // ("Right Ctrl").
                            "Your desktop keeps %1 for itself, so it can't start a dictation. Holding %2 still "
                            "records, or choose other keys for Record.",
                            recordText, standIn)
                    : i18nc("Pill toast subtitle",
                            "Your desktop keeps %1 for itself, so it can't start a dictation. Use %2 instead, or "
                            "choose other keys for Record.",
                            recordText, standIn);
    std::vector<ui::PillToastAction> actions{{i18nc("Pill toast button", "Choose Keys\u2026"), false,
                                              [this, alive] {
                                                if (alive.lock() && m_d.openPage) m_d.openPage("shortcuts");
                                              }},
                                             // TRANSLATORS: %1 is the key that stands in for Fn ("Right Ctrl").
                                             {i18nc("Pill toast button", "Use %1", standIn), true, [this, alive] {
                                                if (!alive.lock()) return;
                                                ShortcutSlots::save(ShortcutSlots::Slot::Record,
                                                                    ui::Shortcut{ui::kFnKeyCode, 0, true, false, false},
                                                                    m_d.defaults);
                                                shortcutsChanged();
                                                NotificationCenter::defaultCenter().post("DorvuShortcutsDidChange");
                                              }}};
    tellUser(title, message, std::move(actions));
  }
  if (undo && m_toldHeld.insert(keys.undoText).second) {
    std::vector<ui::PillToastAction> actions{{i18nc("Pill toast button", "Choose Keys\u2026"), true, [this, alive] {
                                                if (alive.lock() && m_d.openPage) m_d.openPage("shortcuts");
                                              }}};
    // TRANSLATORS: %1 is the undo keys ("Ctrl + Alt + Z").
    tellUser(i18nc("Pill toast title", "%1 is taken", keys.undoText),
             i18nc("Pill toast subtitle",
                   "Your desktop keeps %1 for itself, so it can't undo a dictation. Choose other keys for Undo in "
                   "Settings, Shortcuts.",
                   keys.undoText),
             std::move(actions));
  }
  return record;
}

bool AppDictation::tellReservedKeys() {
  bool record = false;
  // "Home is set to Ctrl + C, which is already used by Copy": the slot's name, its keys, the holder.
  struct Told {
    std::string name, keys, holder;
  };
  std::vector<Told> told;
  std::string title;
  for (ShortcutSlots::Slot slot : ShortcutSlots::kAll) {
    const ui::Shortcut keys =
        slot == ShortcutSlots::Slot::Record ? recordShortcut(m_d.defaults) : ShortcutSlots::load(slot, m_d.defaults);
    const auto holder = ShortcutSlots::reservedHolder(keys, m_d.defaults);
    if (!holder) continue;
    record = record || slot == ShortcutSlots::Slot::Record;
    const std::string text = keys.displayText(), name = ShortcutSlots::name(slot);
    if (!m_toldReserved.insert(name + " " + text).second) continue;
    log(LogLevel::Warn, "Shortcuts: " + ShortcutSlots::logName(slot) + " is set to " + text + ", which " + *holder +
                            " uses: not grabbed");
    told.push_back({name, text, *holder});
    // TRANSLATORS: %1 is the keys ("Ctrl + C"), %2 what has them ("Copy", "Email mode").
    title = i18nc("Pill toast title", "%1 stays with %2", text, *holder);
  }
  if (told.empty()) return record;
  // The stored keys stay as they are, for the user to change; one notice tells them all.
  std::string message;
  if (told.size() == 1) {
    message =
        i18nc("Pill toast subtitle",
              // TRANSLATORS: %1 is a shortcut's name ("Home"), %2 its keys ("Ctrl + C"), %3 what has them ("Copy").
              "%1 is set to %2, which is already used by %3, so Dorvu does not take it. Choose other keys in "
              "Settings, Shortcuts.",
              told[0].name, told[0].keys, told[0].holder);
  } else {
    title = i18nc("Pill toast title", "Some shortcuts are not taken");
    for (const auto& t : told)
      message +=
          // TRANSLATORS: %1 is a shortcut's name ("Home"), %2 its keys ("Ctrl + C"), %3 what has them ("Copy").
          i18nc("Pill toast subtitle", "%1 is set to %2, which is already used by %3.", t.name, t.keys, t.holder) + " ";
    message += i18nc("Pill toast subtitle", "Dorvu does not take these keys. Choose others in Settings, Shortcuts.");
  }
  std::weak_ptr<bool> alive = m_alive;
  std::vector<ui::PillToastAction> actions{{i18nc("Pill toast button", "Choose Keys\u2026"), true, [this, alive] {
                                              if (alive.lock() && m_d.openPage) m_d.openPage("shortcuts");
                                            }}};
  tellUser(title, message, std::move(actions));
  return record;
}

// The keys are grabbed on the display, one by one: Ctrl+7 to Ctrl+9 only for custom modes that
// exist, so the keys of the modes file, read after the keys were installed, are grabbed then.
void AppDictation::customModeKeysFollow(size_t count) {
  if (!running() || !m_watchedKeys) return;
  const int keys = int(std::min<size_t>(count, 3));
  if (m_watchedKeys->customModeKeys == keys) return;
  // The keys are grabbed anew, which a dictation's held key must not see: after it.
  if (state() != dictation::AppState::Idle) {
    m_modeKeysAfterDictation = true;
    return;
  }
  m_watchedKeys->customModeKeys = keys;
  m_running->x11->setRecordKeys(*m_watchedKeys);
  log(LogLevel::Info, "Shortcuts: " + ShortcutSlots::customModeKeysText(keys) + " for the custom modes");
}

bool AppDictation::wireCustomModes() {
  ModeStore* store = m_d.modes ? m_d.modes() : nullptr;
  if (!store) return false;
  // A failed save of the custom modes is told on the pill.
  std::weak_ptr<bool> alive = m_alive;
  store->onSaveFailed = [this, alive] {
    if (alive.lock()) m_customModes->modesSaveFailed();
  };
  return m_modes.watchStore();
}

void AppDictation::tellUser(const std::string& title, const std::string& message,
                            std::vector<ui::PillToastAction> actions) {
  if (m_d.pill && m_d.hasPill()) {
    ui::PillToastOptions o;
    o.title = title;
    o.message = message;
    o.duration = std::nullopt;  // until the user answers or dismisses it
    o.showsSymbol = false;      // no check mark: nothing was done
    o.tint = ui::Tint::fixed(ui::Rgba{245, 166, 35, 255});
    o.actions = std::move(actions);
    m_d.pill->showToast(std::move(o));
    return;
  }
  if (m_d.alert) m_d.alert(title, message);
  else if (m_d.notify) m_d.notify(title, message, nullptr);
}

void AppDictation::shortcutsChanged() {
  if (running()) watchRecordKeys();
}

void AppDictation::stateChanged(dictation::AppState s) {
  m_busy->store(s != dictation::AppState::Idle);
  if (m_d.stateChanged) m_d.stateChanged(s);
  if (s == dictation::AppState::Recording) {
    // A notes model or llama-server installed or removed since is seen by this dictation's
    // clean-up.
    m_cleanup->refresh();
    // The record key pressed over a showing mode editor records a test of its mode.
    if (!m_captures->active() && hotkeyCapture)
      if (auto capture = hotkeyCapture()) m_captures->begin(std::move(*capture));
    auto front = m_running->x11->frontApp();
    const bool external = front && front->pid != ::getpid();
    m_startApp = external ? front->bundleID : std::nullopt;
    m_startHost.reset();
    ++m_recordingGeneration;
    // The application the words go to, by its icon where the pill stands in for the notch: found by
    // the desktop entry of its window, which several programs' common id would not tell apart.
    if (m_d.pill)
      m_d.pill->setRecordingApp(external && !front->name.empty() ? std::optional<std::string>(front->name)
                                                                 : m_startApp);
    // A session counts this dictation with those it holds already.
    if (m_d.pill && m_d.hasPill() && m_d.defaults.contains(settings::kActiveSessionID) && !m_captures->active() &&
        !m_running->x11->flow().isCommandMode())
      m_d.pill->setSessionCount(int(m_history->sessionCount(m_d.defaults.get(settings::kActiveSessionID))) + 1);
    // A spoken instruction for a selection and a mode test run in no mode of the front app.
    if (!m_captures->active() && !m_running->x11->flow().isCommandMode()) {
      if (external) readBrowserTabForAutoMode(front->name);
      m_modes.announceAutoModePick(m_startApp, m_startHost);
    }
    // A notes model put in place or taken away since the last look counts for this dictation.
    refreshCleanupAvailability();
    prewarmCleanup();
    return;
  }
  if (s != dictation::AppState::Idle) return;
  if (std::exchange(m_modeKeysAfterDictation, false))
    if (const ModeStore* store = m_d.modes ? m_d.modes() : nullptr) customModeKeysFollow(store->modes().size());
  // After the dictation the pill shows the mode of the application in front again.
  const bool rewriteShown = std::exchange(m_rewriteShown, false);
  if (std::exchange(m_siteModeShown, false) || rewriteShown) m_modes.refreshModeDisplay();
  // A capture whose dictation ended without text still tells the page.
  if (m_captures->active()) m_captures->finish(std::nullopt);
  m_modes.dictationEnded();
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.after(kFollowUpDelay, [this, alive] {
    if (!alive.lock() || state() != dictation::AppState::Idle) return;
    switch (dictationFollowUp(m_d.pill && m_d.hasPill(), m_modes.bindQuestionPending(),
                              m_modes.autoCloudQuestionsWaiting())) {
      case DictationFollowUp::Nothing: return;
      case DictationFollowUp::BindQuestion: return m_modes.askToBindMode();
      case DictationFollowUp::Announcement: return m_modes.announceAutoModeWidening();
      case DictationFollowUp::SiteQuestion: break;
    }
    // One that no longer holds is dropped, and nothing else is shown this time.
    auto q = m_modes.takeAutoCloudQuestion();
    if (!q) return;
    m_d.pill->showToast(autoCloudQuestionToast(q->text, [this, alive, question = *q] {
      if (alive.lock()) m_modes.answerAlways(question);
    }));
  });
}

DictationFollowUp dictationFollowUp(bool pill, bool bindQuestionPending, bool siteQuestionsWaiting) {
  if (bindQuestionPending) return pill ? DictationFollowUp::BindQuestion : DictationFollowUp::Nothing;
  if (siteQuestionsWaiting) return pill ? DictationFollowUp::SiteQuestion : DictationFollowUp::Nothing;
  // Without a pill the announcement goes out as a notification.
  return DictationFollowUp::Announcement;
}

ui::PillToastOptions autoCloudQuestionToast(const AutoCloudAsk::Question& text, std::function<void()> always) {
  ui::PillToastOptions o;
  o.title = text.title;
  o.message = text.subtitle;
  o.duration = 12.0;
  o.symbol = "sparkles";
  o.actions.push_back({i18nc("Pill toast button", "Not in this app"), false, nullptr});
  o.actions.push_back({i18nc("Pill toast button", "Always"), true, std::move(always)});
  return o;
}

ModeRef AppDictation::runningDictationMode() const {
  // Words said into the welcome guide's own window (its try-it field) are taken as said.
  if (!m_startApp && m_d.welcomeGuideInFront && m_d.welcomeGuideInFront())
    return ModeRef::builtIn(ai::CleanupMode::Raw);
  return m_modes.dictationMode(m_startApp, m_startHost);
}

bool AppDictation::tabReadingOn() {
  if (!m_d.defaults.get(settings::kAutoModeEnabled) || !m_d.defaults.get(settings::kAutoModeReadsBrowserTabs))
    return false;
  if (!m_tabSourceTried) {
    m_tabSourceTried = true;
    // An X connection of its own: the tab is read off the main thread.
    if (auto source = focus::X11FocusedAppSource::open()) m_tabSource = std::move(*source);
    else log(LogLevel::Warn, "Auto-mode: the browser tab cannot be read (no X display)");
  }
  return m_tabSource && running();
}

// This program's first walk through a browser's accessibility tree takes longer than a
// dictation's tab read may wait (the bus client learns the browser's objects): it is made when
// the browser comes to the front, and its answer is not used.
void AppDictation::warmBrowserTab(const dictation::FrontApp& front) {
  if (front.name.empty() || !AutoModePolicy::isBrowser(front.bundleID) || front.pid == m_warmedBrowserPid ||
      !tabReadingOn())
    return;
  m_warmedBrowserPid = front.pid;
  std::weak_ptr<bool> alive = m_alive;
  m_running->x11->flow().background().post([this, alive, source = m_tabSource, desktopID = front.name,
                                            &main = m_d.main] {
    const auto started = std::chrono::steady_clock::now();
    const bool read = source->browserHost(desktopID).has_value();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    main.post([this, alive, desktopID, read, ms] {
      if (!alive.lock()) return;
      log(LogLevel::Info, "Auto-mode: read ahead the tabs of " + desktopID + " (" + std::to_string(ms.count()) +
                              " ms, " + (read ? "a site" : "no site") + ")");
    });
  });
}

void AppDictation::readBrowserTabForAutoMode(const std::string& desktopID) {
  if (!AutoModePolicy::isBrowser(m_startApp) || desktopID.empty() || !tabReadingOn()) return;
  std::weak_ptr<bool> alive = m_alive;
  const uint64_t generation = m_recordingGeneration;
  // On the queue of the field probes: the accessibility bus is asked by one reader at a time,
  // and the tab comes before the field.
  m_running->x11->flow().background().post(
      [this, alive, generation, desktopID, source = m_tabSource, &main = m_d.main] {
        auto host = source->browserHost(desktopID);
        main.post([this, alive, generation, host = std::move(host)] {
          if (!alive.lock() || generation != m_recordingGeneration) return;
          // Said, so that a dictation that kept the front application's mode can be told apart.
          if (!host) return log(LogLevel::Info, "Auto-mode: the browser tab gave no site");
          if (state() != dictation::AppState::Recording)
            return log(LogLevel::Info, "Auto-mode: the browser tab answered after the recording");
          m_startHost = host;
          const auto pick = AutoModePolicy::builtInModeForSite(*host);
          log(LogLevel::Info, "Auto-mode: browser tab read (" +
                                  (pick ? ai::wireName(*pick).value_or("raw") : std::string("unknown site")) + ")");
          // The mode chip follows the site: the dictation runs in its mode.
          m_modes.showDictationMode(m_startApp, m_startHost);
          m_siteModeShown = true;
          m_modes.announceAutoModePick(m_startApp, m_startHost);
        });
      });
}

// X11 has no notification of the application in front: it is looked at once a second.
void AppDictation::frontAppTick() {
  if (!running()) return;
  // Ctrl+7 onwards follow the number of custom modes.
  if (auto keys = keysToWatch(); keys && keys != m_watchedKeys) {
    m_watchedKeys = keys;
    m_running->x11->setRecordKeys(*keys);
  }
  // Only a new process in front is looked up among the desktop entries.
  const auto pid = m_running->x11->frontPid();
  const auto window = m_running->x11->frontWindow();
  if (window != m_lastFrontWindow && window && pid != ::getpid())
    m_running->x11->pasteAgain().frontChanged(m_running->x11->windows().front());
  if (pid != ::getpid()) m_lastFrontWindow = window;
  if (pid != m_lastFrontPid && pid != ::getpid()) {
    m_lastFrontPid = pid;
    auto front = pid ? m_running->x11->frontApp() : std::nullopt;
    auto app = front ? front->bundleID : std::nullopt;
    if (front) warmBrowserTab(*front);
    if (app != m_lastFront) {
      m_lastFront = app;
      m_modes.frontAppChanged(app);
    }
  }
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.after(kFrontAppInterval, [this, alive] {
    if (alive.lock()) frontAppTick();
  });
}

// Once per installation, after the first-run guide: how to make the pill one's own.
void AppDictation::showHoverHint() {
  if (!m_d.defaults.get(settings::kShowFloatingPill) || m_d.defaults.get(settings::kPillHoverHintShown)) return;
  m_d.defaults.put(settings::kPillHoverHintShown, true);
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.after(3, [this, alive] {
    if (!alive.lock() || !m_d.pill || !m_d.hasPill()) return;
    ui::PillToastOptions o;
    o.title = i18nc("Pill toast title", "Make the pill yours");
    o.message = i18nc("Pill toast subtitle", "Hover for mode & language · drag it anywhere to move it.");
    o.duration = std::nullopt;  // until dismissed
    o.symbol = "hand.draw";
    o.tint = ui::Tint::fixed(ui::Rgba{122, 194, 245, 255});
    m_d.pill->showToast(std::move(o));
  });
}

Menu AppDictation::modeMenu() {
  static const std::vector<CustomMode> kNoModes;
  const ModeStore* store = m_d.modes ? m_d.modes() : nullptr;
  return app::modeMenu(store ? store->modes() : kNoModes, ModeRef::loadCurrent(m_d.defaults),
                       m_d.defaults.get(settings::kLocalModeEnabled));
}

ui::StatusPanelInputs AppDictation::statusPanelInputs() {
  ui::StatusPanelInputs in;
  in.modes = ui::builtInModes();
  static const std::vector<CustomMode> kNoModes;
  const ModeStore* store = m_d.modes ? m_d.modes() : nullptr;
  const auto& custom = store ? store->modes() : kNoModes;
  for (const auto& m : custom) {
    const auto d = ModeDisplay::of(ModeRef::custom(m.id), custom);
    const ui::Rgba c{uint8_t(d.accent.red * 255 + 0.5), uint8_t(d.accent.green * 255 + 0.5),
                     uint8_t(d.accent.blue * 255 + 0.5), 255};
    in.modes.push_back({m.id.str(), m.name, ui::Tint::fixed(c), false});
  }
  // The mode a dictation in the application in front would use (Raw while auto-mode's cloud pick
  // is held) shows only when that application's binding gives it; otherwise the hand-chosen one.
  const ModeRef resolved = m_modes.dictationMode(m_modes.tracker().lastExternalApp);
  const auto boundApp = m_customModes->boundAppName(resolved);
  const ModeRef chosen = currentModeRef(m_d.defaults, custom);
  const ModeRef current = boundApp ? resolved : chosen;
  auto idOf = [](const ModeRef& ref) {
    if (auto b = ref.builtInMode()) return std::string(ai::rawValue(*b));
    return ref.customId()->str();
  };
  in.currentModeId = idOf(current);
  in.chosenModeId = idOf(chosen);
  in.currentModeLabel = ModeDisplay::of(current, custom).name;
  if (boundApp)
    in.currentModeLabel =
        // TRANSLATORS: %1 is a mode's name, %2 the application it is bound to.
        i18nc("Status panel: the mode and its application", "%1 (%2)", in.currentModeLabel, *boundApp);
  in.recording = state() == dictation::AppState::Recording;
  in.localModeEnabled = m_d.defaults.get(settings::kLocalModeEnabled);
  in.languageCode = m_d.defaults.get(settings::kWhisperLanguage);
  std::weak_ptr<bool> alive = m_alive;
  in.chooseLanguage = [this, alive](const std::string& code) {
    if (alive.lock()) selectLanguage(code);
  };
  return in;
}

ui::ActiveMode AppDictation::activeMode() const {
  static const std::vector<CustomMode> kNoModes;
  const ModeStore* store = m_d.modes ? m_d.modes() : nullptr;
  const auto& custom = store ? store->modes() : kNoModes;
  const ModeRef ref = m_modes.dictationMode(std::nullopt);
  const ModeDisplay d = ModeDisplay::of(ref, custom);
  const ui::Rgba c{uint8_t(d.accent.red * 255 + 0.5), uint8_t(d.accent.green * 255 + 0.5),
                   uint8_t(d.accent.blue * 255 + 0.5), 255};
  return {ref.customId() ? ref.customId()->str() : ai::rawValue(*ref.builtInMode()), d.name, ui::Tint::fixed(c)};
}

void AppDictation::addActionWords() {
  auto& w = m_words;
  // The menu and the status panel only start one; the instruction stops as a dictation does.
  w.on({"rewrite", "startRewriteFromMenu"}, [this] { startRewriteSelection(); });
  w.on({"session", "startSessionMenuAction"}, [this] { m_sessions->requestSessionStart(); });
  w.on({"toggleSession"}, [this] { m_sessions->toggleSession(); });
  w.on({"endSession", "endSessionMenuAction"}, [this] { m_sessions->confirmEndSession(); });
  w.on({"saveSession", "saveSessionMenuAction"}, [this] { m_sessions->saveSession(); });
  w.on({"summarizeSession", "summarizeSessionMenuAction"}, [this] { m_sessions->summarizeSession(false); });
  w.on({"toggleRecording"}, [this] {
    if (running()) m_running->x11->flow().toggleRecording();
    else
      m_pill->showToast(i18nc("Pill toast title", "Dictation is not ready"),
                        i18nc("Pill toast subtitle", "The record shortcut could not be installed yet."), 3);
  });
  w.on({"undo"}, [this] { undoLastDictation(); });
  addPasteAgainWords();
  w.on({"setAPIKey"}, [this] { apiKeyEntry().promptForAPIKey(); });
  w.onPrefix("setLanguage:", [this](std::string_view code) { return selectLanguage(std::string(code)), true; });
  w.onPrefix("setModel:", [this](std::string_view id) { return selectSpeechModel(std::string(id)), true; });
  // The menu's, the pill's, the status panel's and the palette's "New mode…": one flow, no preset.
  w.on({"newModeFromMenu", "newMode"}, [this] { m_customModes->newMode(); });
  w.on({"manageModesFromMenu"}, [this] { m_customModes->manageModes(); });
  w.onPrefix("setCustomMode:",
             [this](std::string_view id) { return m_customModes->customModeFromMenu(std::string(id)), true; });
  w.onPrefix("setBuiltInMode:", [this](std::string_view name) {
    if (auto mode = ai::cleanupModeFromRaw(name)) m_modes.selectBuiltIn(*mode, true);
    return true;
  });
  // The panel's and the menus' picks are quiet; the palette's say which mode they made manual.
  for (const bool quiet : {true, false}) {
    w.onPrefix(quiet ? "mode:" : "paletteMode:", [this, quiet](std::string_view name) {
      if (auto mode = ai::cleanupModeFromRaw(name)) return m_modes.selectBuiltIn(*mode, quiet), true;
      if (auto id = Uuid::parse(name)) return m_modes.selectCustom(*id, quiet), true;
      return false;
    });
  }
}

void tellDelegate(AppDictation::Deps& deps, AppDelegate& delegate) {
  deps.stateChanged = [&delegate](dictation::AppState s) { delegate.setAppState(s); };
  deps.microphoneLost = [&delegate](bool stopped) { delegate.microphoneLost(stopped); };
  deps.userNotification = [&delegate](const std::string& title, const std::string& body) {
    delegate.postUserNotification(title, body);
  };
  deps.undoableChanged = [&delegate](std::optional<Uuid> borrowID,
                                     std::optional<std::chrono::system_clock::time_point> expiresAt,
                                     std::optional<dictation::UndoableOutcome> outcome) {
    using Kind = AppDelegate::UndoableKind;
    const Kind kind = !outcome                                       ? Kind::Dictation
                      : *outcome == dictation::UndoableOutcome::Note ? Kind::Note
                                                                     : Kind::Reminder;
    delegate.setUndoable(borrowID, expiresAt, kind);
  };
}

std::unique_ptr<AppDictation> makeAppDictation(
    Scheduler& main, UserDefaults& defaults, DorvuLogger& logger, AppDelegate& delegate, ui::PillWindow& pill,
    InterfaceShell& shell,
    std::function<void(const std::string&, const std::string&, const std::vector<std::pair<std::string, std::string>>&,
                       std::function<void(const std::string&)>, std::function<void(bool shown)>)>
        notification,
    MeetingControl* meetings) {
  AppDictation::Deps deps{
      main,
      defaults,
      [&logger](LogLevel level, const std::string& line) { logger.log(static_cast<DorvuLogger::Level>(level), line); },
      [&delegate] { return delegate.history(); },
      [&delegate] { return delegate.dictionary(); },
      [&delegate] { return delegate.modes(); }};
  deps.pill = &pill;
  deps.hasPill = [&shell] { return shell.hasPill(); };
  // The notification server answers on its own thread; whether it showed one is heard here.
  deps.notify = [notification, &main](const std::string& title, const std::string& body,
                                      std::function<void(bool)> shown) {
    if (!notification) {
      if (shown) shown(false);
      return;
    }
    std::function<void(bool)> back;
    if (shown) back = [&main, shown = std::move(shown)](bool ok) { main.post([shown, ok] { shown(ok); }); };
    notification(title, body, {}, nullptr, std::move(back));
  };
  tellDelegate(deps, delegate);
  deps.dataFolder = paths::dataFolder();
  deps.refreshStatusPanel = [&shell] { shell.refreshStatusPanel(); };
  // The window manager's focus reaches the toolkit as its active window.
  deps.welcomeGuideInFront = [] {
    const QWidget* active = QApplication::activeWindow();
    return active && active->objectName() == QStringLiteral("app.dorvu.welcome");
  };
  deps.alert = [&shell](const std::string& title, const std::string& text) { shell.showAlert(title, text); };
  deps.openPage = [&shell](const std::string& page) { shell.openMainWindow(page); };
  deps.vocabulary = [&delegate] { return delegate.vocabulary(); };
  deps.stats = [&delegate] { return delegate.stats(); };
  deps.voiceActions = [&delegate] { return delegate.voiceActions(); };
  deps.notes = [&delegate] { return delegate.notes(); };
  deps.shortcutsBlocked = [&delegate](bool blocked) { delegate.setShortcutsBlocked(blocked); };
  deps.menuAction = [&delegate](const std::string& action) { delegate.performMenuAction(action, "", nullptr); };
  deps.appIsActive = [&shell] { return shell.isActive(); };
  deps.shortcutRecorderOpen = [&shell] { return shell.isShortcutRecorderOpen(); };
  deps.historyKeyUnavailable = [] { return KeychainHelper::shared().historyKeyUnavailable(); };
  deps.meetings = meetings;
  deps.interfaceLocale = [&delegate] { return delegate.pageLocale(); };
  return std::make_unique<AppDictation>(std::move(deps));
}

}  // namespace dorvu::app
