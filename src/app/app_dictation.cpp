#include "app/app_dictation.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ai/claude_cleanup.h"
#include "app/app_delegate.h"
#include "ai/anthropic_key_check.h"
#include "ai/cloud_consent.h"
#include "app/api_key_entry.h"
#include "app/setting_keys.h"
#include "app/session_dialogs.h"
#include "app/shell_helpers.h"
#include "app/shortcut_slots.h"
#include "modes/setting_keys.h"
#include "platform/json_depth.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "ai/local_cleanup_engine.h"
#include "ai/local_llm_server.h"
#include "dictation/after_paste.h"
#include "dictation/audio_ducker.h"
#include "ai/cloud_task_bodies.h"
#include "dictation/debug_replay.h"
#include "dictation/setting_keys.h"
#include "dictation/paste_again.h"
#include "dictation/x11_dictation.h"
#include "dictionary/dictation_dictionary.h"
#include "dictionary/dictation_rules.h"
#include "dictionary/dictionary_store.h"
#include "ui/home/home_state.h"
#include "dictionary/vocabulary_ledger.h"
#include "dictionary/vocabulary_spelling.h"
#include "engines/engine_registry.h"
#include "engines/live_dictionary_text.h"
#include "engines/live_transcriber.h"
#include "engines/model_locations.h"
#include "engines/notes_model.h"
#include "engines/parakeet_engine.h"
#include "engines/transcriber.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "platform/pulse/pulse_client.h"
#include "platform/paths.h"
#include "platform/setting_keys.h"
#include "platform/spelling/spell_checker.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/keychain_helper.h"
#include "storage/setting_keys.h"
#include "storage/stats_store.h"
#include "storage/voice_action_store.h"
#include "text/fact_guard.h"
#include "text/word_similarity.h"
#include "ui/interface.h"
#include "ui/pill/mark.h"
#include "ui/pill/pill_window.h"
#include "ui/setting_keys.h"

namespace dorvu::app {

namespace {

constexpr int kFnStandInDefault = static_cast<int>(settings::kFnStandInKey.fallback);
constexpr double kInstallRetrySeconds = 3;
constexpr double kFrontAppInterval = 1;
constexpr double kFollowUpDelay = 1.6;

std::optional<ui::Shortcut> parseShortcut(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto kc = j.find("keyCode");
  auto mods = j.find("modifiers");
  if (kc == j.end() || mods == j.end() || !kc->is_number_integer() || !mods->is_number_integer()) return std::nullopt;
  if (mods->get<int64_t>() < 0) return std::nullopt;
  ui::Shortcut s;
  s.keyCode = static_cast<int>(kc->get<int64_t>());
  s.modifiers = static_cast<uint32_t>(mods->get<int64_t>());
  for (auto [key, field] : {std::pair{"isFnKey", &s.isFnKey}, std::pair{"isDoubleTapFn", &s.isDoubleTapFn},
                            std::pair{"isDisabled", &s.isDisabled}}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_boolean()) return std::nullopt;
    *field = it->get<bool>();
  }
  return s;
}

unsigned x11Mask(uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & ui::ModifierFlag::Control) mask |= x11::kControlMask;
  if (modifiers & ui::ModifierFlag::Option) mask |= x11::kAltMask;
  if (modifiers & ui::ModifierFlag::Shift) mask |= x11::kShiftMask;
  if (modifiers & ui::ModifierFlag::Command) mask |= x11::kSuperMask;
  return mask;
}

std::string fnStandInName(const UserDefaults& defaults) {
  auto key = ui::findModifierKey(fnStandInKey(defaults));
  return key ? key->name : "Right Ctrl";
}

// Scheduling on the application's main loop, with the clock the dictation counts in.
class MainScheduler final : public dictation::Scheduler {
 public:
  explicit MainScheduler(app::Scheduler& main) : m_main(main) {}
  void post(std::function<void()> work) override { m_main.post(std::move(work)); }
  bool isCurrent() const override { return m_main.isCurrent(); }
  void after(double seconds, std::function<void()> work) override { m_main.after(seconds, std::move(work)); }
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

 private:
  app::Scheduler& m_main;
};

const char* rejectionKind(text::FactGuard::Rejection::Reason r) {
  using R = text::FactGuard::Rejection::Reason;
  switch (r) {
    case R::DroppedNumber: return "droppedNumber";
    case R::InventedNumber: return "inventedNumber";
    case R::DroppedEmail: return "droppedEmail";
    case R::DroppedLink: return "droppedLink";
    case R::DroppedName: return "droppedName";
    case R::InventedName: return "inventedName";
    case R::DroppedDate: return "droppedDate";
    case R::DroppedProfanity: return "droppedProfanity";
    case R::Empty: return "empty";
    case R::TooShort: return "tooShort";
    case R::TooLong: return "tooLong";
    case R::ChangedDigits: return "changedDigits";
    case R::MovedNumber: return "movedNumber";
    case R::DroppedNegation: return "droppedNegation";
    case R::InventedNegation: return "inventedNegation";
    case R::InventedWords: return "inventedWords";
    case R::LeakedMarkup: return "leakedMarkup";
    case R::Forced: return "forced";
  }
  return "unknown";
}

}  // namespace

ui::Shortcut recordShortcut(const UserDefaults& defaults) {
  std::optional<ui::Shortcut> stored;
  if (auto bytes = defaults.data(settings::kShortcut)) {
    auto j = parseUntrustedJson(*bytes);
    if (!j.is_discarded()) stored = parseShortcut(j);
  } else if (auto value = defaults.value(settings::kShortcut)) {
    stored = parseShortcut(*value);
  }
  if (!stored) return ui::Shortcut{ui::kFnKeyCode, 0, true, false, false};
  // The record slot cannot be switched off: a stored "off" reads as Alt+Space.
  if (stored->isDisabled) return ui::Shortcut{49, ui::ModifierFlag::Option, false, false, false};
  return *stored;
}

int fnStandInKey(const UserDefaults& defaults) {
  const auto code = static_cast<int>(defaults.get(settings::kFnStandInKey));
  auto key = ui::findModifierKey(code);
  return key && key->isRightHand ? code : kFnStandInDefault;
}

std::optional<dictation::RecordKeys> recordKeysFor(const ui::Shortcut& s, const UserDefaults& defaults) {
  if (s.isDisabled) return std::nullopt;
  const int standIn = ui::findModifierKey(fnStandInKey(defaults))->evdev;
  dictation::RecordKeys keys;
  keys.loneKey = 0;
  if (s.isDoubleTapFn) {
    keys.loneKey = standIn;
    keys.doubleTap = true;
    return keys;
  }
  if (s.isFnKey) {
    keys.loneKey = standIn;
    return keys;
  }
  const uint32_t held = s.modifiers & ui::ModifierFlag::Held;
  if (held == 0) {
    if (auto m = ui::findModifierKey(s.keyCode); m && m->isRightHand) {
      keys.loneKey = m->evdev;
      return keys;
    }
    if (s.isFunctionKey()) {
      auto code = ui::evdevCode(s.keyCode);
      if (!code) return std::nullopt;
      keys.loneKey = *code;
      keys.swallowLoneKey = true;
      return keys;
    }
    return std::nullopt;  // a plain key alone would take that key from every application
  }
  auto code = ui::evdevCode(s.keyCode);
  if (!code) return std::nullopt;
  keys.combination = std::pair{*code, x11Mask(held)};
  // Holding Fn records as well, besides the combination.
  if (defaults.get(settings::kHoldFnEnabled)) keys.loneKey = standIn;
  return keys;
}

std::string standInKeyName(const UserDefaults& defaults) { return fnStandInName(defaults); }

std::string recordKeyText(const ui::Shortcut& s, const UserDefaults& defaults) {
  const std::string standIn = fnStandInName(defaults);
  if (s.isDisabled) return s.displayText();
  if (s.isDoubleTapFn) return "Double-tap " + standIn;
  if (s.isFnKey) return standIn;
  return s.displayText();
}

std::string recordShortcutText(const UserDefaults& defaults) {
  const auto s = recordShortcut(defaults);
  const std::string standIn = fnStandInName(defaults);
  if (s.isDoubleTapFn) return "Double-tap " + standIn;
  if (s.isFnKey) return standIn;
  if (defaults.get(settings::kHoldFnEnabled)) return "Hold " + standIn;
  return s.displayText();
}

std::vector<ai::ClaudeCleanup::PriorTurn> recentCloudTurns(const std::vector<HistoryEntry>& newestFirst,
                                                          const UserDefaults& defaults,
                                                          std::chrono::system_clock::time_point now) {
  if (defaults.get(settings::kAutoModeInstall) == "new" && !defaults.get(settings::kClaudeCleanupChosen)) return {};
  std::optional<std::chrono::system_clock::time_point> chosenAt;
  if (auto v = defaults.value(settings::kClaudeCleanupChosenAt); v && v->is_number())
    chosenAt = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(v->get<double>())));
  const auto cutOff = now - std::chrono::seconds(600);
  std::vector<ai::ClaudeCleanup::PriorTurn> turns;
  for (size_t i = 0; i < newestFirst.size() && i < 3; ++i) {
    const auto& e = newestFirst[i];
    if (e.timestamp <= cutOff || e.localOnly.value_or(false) || e.modeName == "Raw") continue;
    if (chosenAt && e.timestamp < *chosenAt) continue;
    turns.push_back({e.rawText, e.cleanText});
  }
  std::reverse(turns.begin(), turns.end());
  return turns;
}

// ---- the pill ----

PillBridge::PillBridge(ui::PillWindow* pill, std::function<bool()> hasPill,
                       std::function<void(const std::string&, const std::string&)> notify)
    : m_pill(pill), m_hasPill(std::move(hasPill)), m_notify(std::move(notify)) {}

bool PillBridge::shown() const { return m_pill && (!m_hasPill || m_hasPill()); }

void PillBridge::setState(State state) {
  if (!shown()) return;
  switch (state) {
    case State::Idle: m_pill->setState(ui::PillState::Idle); break;
    case State::Recording:
      m_pill->setRecordingStart(std::chrono::steady_clock::now());
      m_pill->setState(ui::PillState::Recording);
      break;
    case State::Processing: m_pill->setState(ui::PillState::Processing); break;
  }
}

void PillBridge::setProcessingLabel(const std::string& label) {
  if (shown()) m_pill->setProcessingLabel(label);
}

void PillBridge::setLevel(float level) {
  // Every mark follows the dictation's levels, shown pill or not (the welcome guide's among them).
  ui::MarkLevels::shared().setYou(level);
  if (shown()) m_pill->setLevel(level);
}

bool PillBridge::worthNotifying(const std::string& title, const std::string& detail) {
  auto trim = [](std::string s) {
    const auto b = s.find_first_not_of(" \t\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
  };
  const std::string t = trim(title), d = trim(detail);
  if (t.ends_with("…") || d.ends_with("…")) return false;
  const std::string text = t.empty() ? d : t;
  return !text.empty() && !text.starts_with("✓");
}

// The dictation's messages are the pill's flashes: the message takes the processing face and
// the pill rests again after `seconds`; a detail, or a message at rest, also gets a toast card.
void PillBridge::showToast(const std::string& title, const std::string& detail, double seconds) {
  if (shown()) {
    m_pill->flash(title, detail.empty() ? std::nullopt : std::optional<std::string>(detail), seconds);
    return;
  }
  if (m_notify && worthNotifying(title, detail)) m_notify(title, detail);
}

void PillBridge::dismissToast() {
  if (shown()) m_pill->dismissToast();
}

void PillBridge::showLiveText(const engines::LiveText& text) {
  if (shown()) m_pill->showLiveText(text);
}

void PillBridge::hideLiveText() {
  if (m_pill) m_pill->hideLiveText();
}

// ---- live words ----

namespace {

// The system's spelling dictionaries, loaded once for the whole run.
platform::SpellChecker& spellChecker() {
  static platform::HunspellSpellChecker checker;
  return checker;
}

}  // namespace

// The live decoder of the chosen Parakeet model while the engine holds it loaded, the pill shows
// and live words are not switched off; nothing otherwise.
std::optional<engines::LiveDecoder> AppDictation::liveDecoderNow(std::vector<DictionaryEntry>& entries,
                                                                 std::string& language,
                                                                 engines::DecodeSignature* signature) {
  if (m_d.defaults.get(settings::kLiveNotchTextDisabled) || !m_d.pill || !m_d.hasPill()) return std::nullopt;
  const auto model = engines::WhisperModel::find(
      m_d.defaults.get(settings::kWhisperModel));
  if (!model || !model->isParakeet()) return std::nullopt;
  auto parakeet = std::dynamic_pointer_cast<engines::ParakeetEngine>(m_engines->engine(*model));
  if (!parakeet) return std::nullopt;
  language = engines::dictationLanguage(m_d.defaults);
  auto* store = m_d.dictionary ? m_d.dictionary() : nullptr;
  entries = store ? store->activeEntries(language) : std::vector<DictionaryEntry>{};
  if (signature) *signature = parakeet->decodeSignature(*model, language, entries);
  // Only a model the engine holds loaded decodes live; one still loading gives no live words.
  return parakeet->liveDecoder(*model, language, entries);
}

DictionaryStep AppDictation::dictionaryStep() {
  return dictationDictionaryStep(
      m_d.dictionary, m_d.defaults,
      dictationRules([](const std::string& word, const std::string& lang) {
        return text::isKnownWord(word, lang, spellChecker());
      }),
      m_d.log);
}

std::shared_ptr<dictation::LiveWords> AppDictation::makeLiveWords(
    dictation::Scheduler& main, std::function<void(const engines::LiveText&)> onText) {
  std::vector<DictionaryEntry> entries;
  std::string language;
  engines::DecodeSignature signature;
  auto decoder = liveDecoderNow(entries, language, &signature);
  if (!decoder) return nullptr;
  auto dictionary = std::make_shared<engines::LiveDictionaryText>(
      entries, language, [](const std::string& word, const std::string& lang) {
        return text::isKnownWord(word, lang, spellChecker());
      });
  engines::LiveScheduling scheduling;
  scheduling.main = &main;
  scheduling.log = m_d.log;
  auto transcriber = engines::LiveTranscriber::create(
      std::move(*decoder), 0.3f,
      [dictionary, onText = std::move(onText)](const engines::LiveText& t) { onText(dictionary->apply(t)); },
      std::move(scheduling));
  transcriber->start();
  return std::make_shared<dictation::TranscriberLiveWords>(std::move(transcriber), std::move(signature));
}

// ---- the stores ----

class AppDictation::StoreHistory final : public dictation::History {
 public:
  StoreHistory(std::function<HistoryStore*()> store, UserDefaults& defaults, std::function<void()> stored)
      : m_store(std::move(store)), m_defaults(defaults), m_stored(std::move(stored)) {}
  void append(const HistoryEntry& e) override {
    if (auto* s = m_store()) s->append(e);
    if (m_stored) m_stored();
  }
  void remove(const std::string& id) override {
    if (auto* s = m_store()) s->removeEntries(id);
  }
  void addToLifetimeStatistics(const HistoryEntry& e) override { HistoryStore::recordLifetimeStats(e, m_defaults); }
  size_t sessionCount(const std::string& session) override {
    auto* s = m_store();
    return s ? s->entries(session).size() : 0;
  }

 private:
  std::function<HistoryStore*()> m_store;
  UserDefaults& m_defaults;
  std::function<void()> m_stored;
};

// ---- clean-up ----

// The clean-up routes of the AI area: the cloud function for the built-in and custom modes, and
// the local language-model server for clean-up on this machine.
class AppDictation::Cleanup final : public dictation::CleanupService {
 public:
  Cleanup(UserDefaults& defaults, app::Scheduler& main, std::function<HistoryStore*()> history)
      : m_defaults(defaults),
        m_historyStore(std::move(history)),
        m_cloud(ai::ClaudeCleanup::configuredEndpoint(defaults),
                ai::ClaudeCleanup::Services{defaults, KeychainHelper::shared(), ai::CloudConsent::shared()}),
        m_notesModels(engines::LocalModelStore::standardFolder(), defaults),
        m_local(ai::LocalCleanupEngine::Services{
            defaults, ai::LocalLLMServer::shared(),
            [this]() -> std::optional<ai::LocalModel> {
              auto m = m_notesModels.installedModel();
              if (!m) return std::nullopt;
              return ai::LocalModel{m->id, m->contextMax, m->fileName, m->build.sizeGB};
            },
            [] { return ai::LocalHardware::current(); }, engines::LocalModelStore::standardFolder(),
            [](const std::string& source, const std::string& output,
               const std::string& language) -> std::variant<std::string, ai::FactGuardRejection> {
              auto verdict = text::FactGuard::check(source, output, language);
              if (verdict.accepted) return verdict.text;
              const auto r = verdict.rejection.value_or(text::FactGuard::Rejection{});
              return ai::FactGuardRejection{rejectionKind(r.reason), r.payload, r.description()};
            },
            main}) {}

  void refresh() { m_local.refreshAvailability(); }
  void prewarm(const std::string& language) { m_local.prewarm(language); }

  void cloud(const std::string& text, ai::CleanupMode mode, const std::vector<std::string>& vocabulary,
             std::function<void(ai::CleanupOutcome)> completion) override {
    std::vector<ai::ClaudeCleanup::PriorTurn> turns;
    if (auto* history = m_historyStore ? m_historyStore() : nullptr)
      turns = recentCloudTurns(history->entries(), m_defaults, std::chrono::system_clock::now());
    m_cloud.clean(text, mode, vocabulary, turns, std::move(completion));
  }
  void custom(const std::string& text, const ai::CustomModeText& mode, const std::vector<std::string>& vocabulary,
              std::function<void(ai::CleanupOutcome)> completion) override {
    m_cloud.cleanCustom(text, mode, vocabulary, std::move(completion));
  }
  ai::LocalCleanupAvailability localAvailability(const std::string& language) override {
    return m_local.availability(language);
  }
  void local(const std::string& text, const std::string& language,
             std::function<void(ai::LocalCleanupOutcome)> completion) override {
    m_local.clean(text, language, ai::ClaudeCleanup::cleanupSystemPrompt(), std::move(completion));
  }
  void summarize(const std::string& text, std::function<void(ai::CleanupOutcome)> completion) {
    m_cloud.send(ai::task_bodies::summary(text), ai::task_bodies::kSummaryTimeout, std::move(completion));
  }
  void rewrite(const std::string& selected, const std::string& instruction, const std::vector<std::string>& vocabulary,
               std::function<void(ai::CleanupOutcome)> completion) override {
    m_cloud.send(ai::task_bodies::rewrite(selected, instruction, vocabulary), ai::task_bodies::kRewriteTimeout,
                 std::move(completion));
  }

 private:
  UserDefaults& m_defaults;
  std::function<HistoryStore*()> m_historyStore;
  ai::ClaudeCleanup m_cloud;
  engines::LocalModelStore m_notesModels;
  ai::LocalCleanupEngine m_local;
};

// ---- the running dictation ----

struct AppDictation::Running {
  std::unique_ptr<MainScheduler> scheduler;
  std::unique_ptr<dictation::X11Dictation> x11;
};

AppDictation::AppDictation(Deps deps)
    : m_d(std::move(deps)),
      m_engines(m_d.engines),
      m_cleanup(std::make_unique<Cleanup>(m_d.defaults, m_d.main, m_d.history)),
      m_history(std::make_unique<StoreHistory>(m_d.history, m_d.defaults, [this] { scheduleHistoryKeyCheck(); })),
      m_pill(std::make_unique<PillBridge>(m_d.pill, m_d.hasPill, m_d.notify)),
      m_modes(modeServices()),
      m_customModes(std::make_unique<CustomModes>(customModeServices())),
      m_captures(std::make_unique<ModeCaptures>(captureServices())),
      m_selection(std::make_unique<SelectionCapture>(m_d.main, m_selectionQueue, m_d.log)),
      m_sessions(std::make_unique<DictationSessions>(sessionServices())) {
  if (!m_engines) {
    m_engines = std::make_shared<engines::TranscriptionEngineRegistry>();
    m_engines->registerEngine(engines::WhisperModel::Provider::WhisperLocal, engines::Transcriber::create());
    m_engines->registerEngine(engines::WhisperModel::Provider::CoreML, engines::ParakeetEngine::create());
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

DictationModes::Services AppDictation::modeServices() {
  DictationModes::Services s{
      m_d.defaults, m_d.modes,
      [this](const std::string& language) { return m_cleanup->localAvailability(language); },
      [this] { return state() == dictation::AppState::Idle; },
      [this](const DictationModes::Notice& n) { m_pill->showToast(n.title, n.text, n.seconds); },
      [this](const ModeDisplay& d) {
        if (!m_d.pill) return;
        m_d.pill->setMode(d.pillLabel, d.menuDescription);
        const ui::Rgba c{uint8_t(d.accent.red * 255 + 0.5), uint8_t(d.accent.green * 255 + 0.5),
                         uint8_t(d.accent.blue * 255 + 0.5), 255};
        m_d.pill->setModeAccent(ui::Tint::fixed(c));
      },
      nullptr, m_d.log};
  s.hasPill = [this] { return m_d.pill && m_d.hasPill(); };
  s.toastAwaitsAnswer = [this] { return m_d.pill && m_d.hasPill() && m_d.pill->toastAwaitsAnswer(); };
  s.after = [this](double seconds, std::function<void()> work) { m_d.main.after(seconds, std::move(work)); };
  s.prompt = [this](const DictationModes::Prompt& p) {
    if (!m_d.pill || !m_d.hasPill()) return false;
    ui::PillToastOptions o;
    o.title = p.title;
    o.message = p.text;
    o.duration = p.seconds;
    for (size_t i = 0; i < p.actions.size(); ++i)
      o.actions.push_back({p.actions[i].first, i + 1 == p.actions.size() && p.actions.size() > 1, p.actions[i].second});
    // A question replaces even a toast that waits for its answer.
    if (p.awaitsAnswer) m_d.pill->dismissToast();
    return m_d.pill->showToast(std::move(o));
  };
  s.notify = [this](const std::string& title, const std::string& text) {
    if (!m_d.notify || (m_d.appIsActive && m_d.appIsActive())) return false;
    m_d.notify(title, text);
    return true;
  };
  return s;
}

AppDictation::~AppDictation() {
  if (m_settingsToken) m_d.defaults.removeObserver(*m_settingsToken);
  m_apiKey.reset();
  m_keyCheck.reset();
  m_keyQueue.reset();
  m_afterPaste.reset();
  m_running.reset();
}

void AppDictation::log(LogLevel level, const std::string& line) const {
  if (m_d.log) m_d.log(level, line);
}

bool AppDictation::running() const { return m_running && m_running->x11; }

std::optional<double> AppDictation::undoClock() const {
  return running() ? std::optional<double>(m_running->x11->flow().clockNow()) : std::nullopt;
}

void AppDictation::armOutcomeUndo(dictation::UndoableOutcome kind, const std::string& id,
                                  std::optional<double> requestedAt) {
  if (running()) m_running->x11->flow().armOutcomeUndo(kind, id, requestedAt);
  if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
}

void AppDictation::clearUndoableReminder(const std::string& id) {
  if (running()) m_running->x11->flow().clearUndoableReminder(id);
}

void AppDictation::undoLastDictation() {
  if (running()) m_running->x11->flow().undoLastDictation();
}

void AppDictation::playDoneSound() {
  if (running()) m_running->x11->flow().playDoneSound();
}

void AppDictation::refreshSessionCount() {
  if (!m_d.pill || !m_d.hasPill || !m_d.hasPill() || !m_d.defaults.contains(settings::kActiveSessionID)) return;
  const std::string session = m_d.defaults.get(settings::kActiveSessionID);
  m_d.pill->setSessionCount(int(m_history->sessionCount(session)));
}

void AppDictation::putOnClipboard(const std::string& text) {
  if (running()) m_running->x11->keeper().put(text);
}

void AppDictation::toggleRewrite() {
  if (!running()) return;
  auto& flow = m_running->x11->flow();
  if (flow.isCommandMode() && flow.state() == dictation::AppState::Recording) {
    flow.recordKeyUp();
    return;
  }
  startRewriteSelection();
}

void AppDictation::startRewriteSelection() {
  if (!running() || state() != dictation::AppState::Idle || m_selection->isCapturing()) return;
  if (m_d.defaults.get(settings::kLocalModeEnabled)) {
    m_pill->showToast("Rewrite needs cloud (off in Local Mode)", "", 2);
    return;
  }
  // "…" keeps this off the desktop's notifications when there is no pill.
  m_pill->showToast("Rewrite", "Capturing selected text\u2026", 2);
  std::weak_ptr<bool> alive = m_alive;
  m_selection->capture([this, alive](std::optional<std::string> text) {
    if (!alive.lock() || !running()) return;
    if (!text || unicode::trimWhitespace(*text).empty()) {
      const ui::Shortcut key = ShortcutSlots::load(ui::ShortcutSlot::Rewrite, m_d.defaults);
      m_pill->showToast("No text selected", commandModeHint(key.isDisabled ? "" : key.displayText()), 2.5);
      return;
    }
    // The pill names what the recording is for; the mode comes back when the flow is idle.
    if (m_running->x11->flow().beginCommandMode(*text) && m_d.pill) {
      m_d.pill->setMode("Rewrite", "Rewrite Selection");
      m_rewriteShown = true;
    }
  });
}

void AppDictation::pillToRest() { m_pill->setState(dictation::Pill::State::Idle); }

dictation::AppState AppDictation::state() const {
  return running() ? m_running->x11->flow().state() : dictation::AppState::Idle;
}

bool AppDictation::isModelInstalled(const std::string& id) { return engines::ModelLocations::standard().isInstalled(id); }

void AppDictation::warmUp(const std::string& id) {
  auto model = engines::WhisperModel::find(id);
  if (!model) return;
  auto engine = m_engines->engine(*model);
  if (auto parakeet = std::dynamic_pointer_cast<engines::ParakeetEngine>(engine)) parakeet->warmUp(*model);
  else if (auto whisper = std::dynamic_pointer_cast<engines::Transcriber>(engine)) whisper->warmUp(id);
}

void AppDictation::releaseParakeet() {
  for (const auto& model : engines::WhisperModel::catalogue()) {
    if (!model.isParakeet()) continue;
    if (auto parakeet = std::dynamic_pointer_cast<engines::ParakeetEngine>(m_engines->engine(model))) parakeet->unload();
    return;
  }
}

void AppDictation::fetchModel(const std::string& id) {
  if (isModelInstalled(id)) return warmUp(id);
  log(LogLevel::Info, "Pipeline: speech model " + id + " is not installed");
  if (onModelMissing) onModelMissing(id);
}

// The record keys of the settings, with the mode shortcuts unless they are switched off.
std::optional<dictation::RecordKeys> AppDictation::keysToWatch() {
  auto keys = recordKeysFor(recordShortcut(m_d.defaults), m_d.defaults);
  if (!keys) return keys;
  keys->modeKeys = !m_d.defaults.get(settings::kModeShortcutsOff);
  const ModeStore* store = m_d.modes ? m_d.modes() : nullptr;
  keys->customModeKeys = store ? int(std::min<size_t>(store->modes().size(), 3)) : 0;
  return keys;
}

// Ctrl+1 to Ctrl+6 pick a built-in mode, Ctrl+7 to Ctrl+9 the first custom modes; each starts a
// dictation in that mode a moment later.
void AppDictation::modeShortcut(int digit) {
  if (state() != dictation::AppState::Idle) return;
  static constexpr ai::CleanupMode kBuiltIn[] = {ai::CleanupMode::Cleanup,       ai::CleanupMode::Raw,
                                                 ai::CleanupMode::Email,         ai::CleanupMode::AiPrompt,
                                                 ai::CleanupMode::TranslateToEn, ai::CleanupMode::TranslateToSv};
  bool picked = false;
  if (digit >= 1 && digit <= 6) {
    picked = m_modes.selectBuiltIn(kBuiltIn[digit - 1], false);
  } else {
    const ModeStore* store = m_d.modes ? m_d.modes() : nullptr;
    const size_t index = size_t(digit - 7);
    if (store && digit >= 7 && index < store->modes().size())
      picked = m_modes.selectCustom(store->modes()[index].id, false);
  }
  if (!picked) return;
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.after(0.3, [this, alive] {
    if (alive.lock() && running()) m_running->x11->flow().recordKeyDown();
  });
}

void AppDictation::installEventTap() {
  const auto keys = keysToWatch();
  if (running()) {
    if (keys) m_running->x11->setRecordKeys(*keys);
    m_watchedKeys = keys;
    log(LogLevel::Info, "Event tap installed. Shortcut: " + recordShortcutText(m_d.defaults));
    return;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    log(LogLevel::Warn, "Event tap: no X display; dictation shortcuts are off");
    return;
  }
  // The sound server is not waited for: the dictation reaches it at the first press and says so
  // when none answers.
  std::string failure;
  if (!keys) failure = "the record shortcut cannot be watched on this display";
  if (failure.empty()) {
    auto r = std::make_unique<Running>();
    r->scheduler = std::make_unique<MainScheduler>(m_d.main);
    dictation::X11Dictation::Config c{
        std::nullopt, nullptr, m_d.defaults, *m_engines,
        [this](const std::string& language) {
          auto* store = m_d.dictionary ? m_d.dictionary() : nullptr;
          return store ? store->activeEntries(language) : std::vector<DictionaryEntry>{};
        },
        [this] { return m_modes.dictationMode(m_startApp); },
        [this](const Uuid& id) -> std::optional<CustomMode> {
          auto* store = m_d.modes ? m_d.modes() : nullptr;
          const CustomMode* mode = store ? store->mode(id) : nullptr;
          return mode ? std::optional<CustomMode>(*mode) : std::nullopt;
        },
        *m_cleanup, *m_history, *m_pill, m_d.log, m_d.dataFolder, {}};
    c.recordKeys = *keys;
    c.main = r->scheduler.get();
    c.applyDictionary = dictionaryStep();
    c.tryVoiceAction = [this](const std::string& text) { return tryVoiceAction && tryVoiceAction(text); };
    c.undoOutcome = [this](dictation::UndoableOutcome kind, const std::string& id) {
      if (undoOutcome) undoOutcome(kind, id);
    };
    c.modeKey = [this](int digit) { modeShortcut(digit); };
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
    c.customModeProcessed = [this](const CustomMode& mode) { m_customModes->announceFirstBinding(mode, m_startApp); };
    c.customModeFailed = [this](const ai::CleanupError& error) { m_customModes->showCustomModeFailure(error); };
    // The Home page's microphone state: allowed once a recording opened on it.
    c.microphoneOpened = [](bool opened) { ui::PermissionMirror::shared().setMicAuthorized(opened); };
    c.liveWords = [this, main = r->scheduler.get()](std::function<void(const engines::LiveText&)> onText) {
      return makeLiveWords(*main, std::move(onText));
    };
    c.delivered = [](const std::string& text) {
      NotificationCenter::defaultCenter().post("DorvuTranscriptionCompleted", {}, {{"text", std::any(text)}});
    };
    c.refused = [](const std::string& reason) {
      NotificationCenter::defaultCenter().post("DorvuDictationRefused", {}, {{"reason", std::any(reason)}});
    };
    c.readiness = [this] {
      const std::string id = m_d.defaults.get(settings::kWhisperModel);
      if (isModelInstalled(id)) return dictation::ModelReadiness::Ready;
      if (onModelMissing) onModelMissing(id);
      return dictation::ModelReadiness::NotDownloaded;
    };
    auto started = dictation::X11Dictation::start(std::move(c));
    if (started) {
      r->x11 = std::move(*started);
      m_running = std::move(r);
      m_watchedKeys = keys;
      std::weak_ptr<bool> alive = m_alive;
      m_running->x11->flow().onStateChange([this, alive](dictation::AppState s) {
        if (alive.lock()) stateChanged(s);
      });
      log(LogLevel::Info, m_installAttempts == 0
                              ? "Event tap installed. Shortcut: " + recordShortcutText(m_d.defaults)
                              : "Event tap installed after " + std::to_string(m_installAttempts) +
                                    " retries. Shortcut: " + recordShortcutText(m_d.defaults));
      m_installAttempts = 0;
      // The Home page's "shortcuts ready": the global key hook is in place.
      ui::PermissionMirror::shared().setShortcutsReady(true);
      makeAfterPastePrompts();
      // A failed save of the custom modes is told on the pill.
      if (auto* store = m_d.modes ? m_d.modes() : nullptr; store && !store->onSaveFailed)
        store->onSaveFailed = [this, alive] {
          if (alive.lock()) m_customModes->modesSaveFailed();
        };
      m_cleanup->refresh();
      m_modes.refreshModeDisplay();
      frontAppTick();
      return;
    }
    failure = started.error().message;
  }
  ++m_installAttempts;
  ui::PermissionMirror::shared().setShortcutsReady(false);
  if (m_installAttempts < 6 || m_installAttempts % 20 == 0)
    log(LogLevel::Warn, "Event tap creation failed (" + failure + "); retrying in 3 s (attempt " +
                            std::to_string(m_installAttempts) + ")");
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.after(kInstallRetrySeconds, [this, alive] {
    if (alive.lock() && !running()) installEventTap();
  });
}

// A history that cannot be sealed is lost at quit: said once per run, a moment after the first
// dictation that was meant to be stored.
void AppDictation::scheduleHistoryKeyCheck() {
  if (m_historyWarningShown || !m_d.historyKeyUnavailable) return;
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.after(2.0, [this, alive] {
    if (!alive.lock() || m_historyWarningShown || !m_d.historyKeyUnavailable()) return;
    m_historyWarningShown = true;
    log(LogLevel::Warn, "History is not being saved this session: the history key is not available from the keyring");
    m_pill->showToast("History isn't being saved",
                      "Dorvu couldn't read its key from the keyring. Quit and reopen Dorvu, and unlock the keyring "
                      "if it asks.",
                      8);
  });
}

bool AppDictation::localCleanupAvailable() {
  return m_cleanup->localAvailability(engines::dictationLanguage(m_d.defaults)) == ai::LocalCleanupAvailability::Available;
}

ai::LocalCleanupAvailability AppDictation::localCleanupAvailability(const std::string& language) {
  return m_cleanup->localAvailability(language);
}

void AppDictation::prewarmCleanup() { m_cleanup->prewarm(engines::dictationLanguage(m_d.defaults)); }

void AppDictation::shortcutsChanged() {
  if (running()) installEventTap();
}

CustomModes::Services AppDictation::customModeServices() {
  CustomModes::Services s{m_d.defaults, m_d.modes, m_d.stats};
  s.selectCustom = [this](const Uuid& id, bool quiet) { return m_modes.selectCustom(id, quiet); };
  // The Modes page at the route, through the one bridge the modes pages fill.
  s.openModes = [](const ModesRoute& route) { ModesBridge::shared().openModes(route); };
  s.notice = [this](const CustomModes::Notice& n) {
    if (!m_d.pill || !m_d.hasPill()) return m_pill->showToast(n.title, n.text, n.seconds);
    ui::PillToastOptions o;
    o.title = n.title;
    o.message = n.text;
    o.duration = n.seconds;
    o.showsSymbol = false;
    if (n.tint)
      o.tint = ui::Tint::fixed({uint8_t(n.tint->red * 255 + 0.5), uint8_t(n.tint->green * 255 + 0.5),
                                uint8_t(n.tint->blue * 255 + 0.5), 255});
    m_d.pill->showToast(std::move(o));
  };
  s.suggest = [this](const DictationModes::Prompt& p) {
    if (!m_d.pill || !m_d.hasPill()) return false;
    ui::PillToastOptions o;
    o.title = p.title;
    o.message = p.text;
    o.duration = p.seconds;
    for (size_t i = 0; i < p.actions.size(); ++i)
      o.actions.push_back({p.actions[i].first, i + 1 == p.actions.size(), p.actions[i].second});
    m_d.pill->showToast(std::move(o));
    return true;
  };
  s.hasPill = [this] { return m_d.pill && m_d.hasPill(); };
  s.tracker = [this] { return &m_modes.tracker(); };
  s.modesDidChange = [this] { m_modes.modesDidChange(); };
  s.localCleanupAvailable = [this] {
    return m_cleanup->localAvailability(engines::dictationLanguage(m_d.defaults)) ==
           ai::LocalCleanupAvailability::Available;
  };
  return s;
}

ModeCaptures::Services AppDictation::captureServices() {
  ModeCaptures::Services s;
  s.idle = [this] { return state() == dictation::AppState::Idle; };
  s.recording = [this] { return state() == dictation::AppState::Recording; };
  s.capturingSelection = [] { return false; };  // no selection rewrite on this platform yet
  s.recordKeyDown = [this] {
    if (running()) m_running->x11->flow().recordKeyDown();
  };
  s.recordKeyUp = [this] {
    if (running()) m_running->x11->flow().recordKeyUp();
  };
  // The pill has no label of its own for the recording: the mode badge carries it meanwhile.
  s.label = [this](const std::optional<std::string>& label, const std::optional<AccentColor>& tint) {
    if (!m_d.pill || !m_d.hasPill()) return;
    if (!label) return m_modes.refreshModeDisplay();
    m_d.pill->setMode(*label, *label);
    const AccentColor c = tint.value_or(AccentColor{1, 1, 1});
    m_d.pill->setModeAccent(ui::Tint::fixed({uint8_t(c.red * 255 + 0.5), uint8_t(c.green * 255 + 0.5),
                                             uint8_t(c.blue * 255 + 0.5), 255}));
  };
  s.pillAtTop = [this] { return m_d.pill && m_d.pill->presentation() == ui::PillPresentation::Notch; };
  s.notice = [this](const CustomModes::Notice& n) { m_customModes->notice(n); };
  s.capturedToIdle = [this] {
    if (running()) m_running->x11->flow().capturedToIdle();
  };
  return s;
}

Menu AppDictation::modeMenu() {
  static const std::vector<CustomMode> kNoModes;
  const ModeStore* store = m_d.modes ? m_d.modes() : nullptr;
  return app::modeMenu(store ? store->modes() : kNoModes, ModeRef::loadCurrent(m_d.defaults),
                       m_d.defaults.get(settings::kLocalModeEnabled));
}

void AppDictation::stateChanged(dictation::AppState s) {
  if (m_d.stateChanged) m_d.stateChanged(s);
  if (s == dictation::AppState::Recording) {
    // The record key pressed over a showing mode editor records a test of its mode.
    if (!m_captures->active() && hotkeyCapture)
      if (auto capture = hotkeyCapture()) m_captures->begin(std::move(*capture));
    auto front = m_running->x11->frontApp();
    m_startApp = front && front->pid != ::getpid() ? front->bundleID : std::nullopt;
    if (m_modes.modeForFrontApp().builtInMode() == ai::CleanupMode::Cleanup)
      m_cleanup->prewarm(engines::dictationLanguage(m_d.defaults));
    return;
  }
  if (s != dictation::AppState::Idle) return;
  if (std::exchange(m_rewriteShown, false)) m_modes.refreshModeDisplay();
  // A capture whose dictation ended without text still tells the page.
  if (m_captures->active()) m_captures->finish(std::nullopt);
  m_modes.queueAutoCloudAsk(m_startApp);
  m_modes.dictationEnded();
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.after(kFollowUpDelay, [this, alive] {
    if (!alive.lock() || state() != dictation::AppState::Idle || !m_d.pill || !m_d.hasPill()) return;
    if (m_modes.bindQuestionPending()) return m_modes.askToBindMode();
    auto q = m_modes.takeAutoCloudQuestion();
    if (!q) return m_modes.announceAutoModeWidening();
    ui::PillToastOptions o;
    o.title = q->text.title;
    o.message = q->text.subtitle;
    o.duration = 12.0;
    o.actions.push_back({"Not in this app", false, nullptr});
    o.actions.push_back({"Always", true, [this, alive, question = *q] {
                           if (alive.lock()) m_modes.answerAlways(question);
                         }});
    m_d.pill->showToast(std::move(o));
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
  if (pid != m_lastFrontPid && pid != ::getpid()) {
    m_lastFrontPid = pid;
    if (pid) m_running->x11->pasteAgain().frontChanged(m_running->x11->windows().front());
    auto front = pid ? m_running->x11->frontApp() : std::nullopt;
    auto app = front ? front->bundleID : std::nullopt;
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
    o.title = "Make the pill yours";
    o.message = "Hover for mode & language · drag it anywhere to move it.";
    o.duration = std::nullopt;  // until dismissed
    o.tint = ui::Tint::fixed(ui::Rgba{122, 194, 245, 255});
    m_d.pill->showToast(std::move(o));
  });
}

void AppDictation::stopServer() {
  auto model = engines::WhisperModel::find("kb-medium");
  if (!model) return;
  if (auto whisper = std::dynamic_pointer_cast<engines::Transcriber>(m_engines->engine(*model)))
    whisper->server().stop();
}

void AppDictation::promptUnfinishedSession(const std::optional<std::string>& sessionID) {
  if (sessionID) m_sessions->offerSessionResume();
}

DictationSessions::Services AppDictation::sessionServices() {
  DictationSessions::Services s{m_d.main, m_d.defaults, m_d.log};
  s.sessionEntries = [this](const std::string& id) -> std::optional<std::vector<HistoryEntry>> {
    HistoryStore* store = m_d.history ? m_d.history() : nullptr;
    if (!store || !store->loadApplied()) return std::nullopt;
    auto entries = store->entries(id);
    std::reverse(entries.begin(), entries.end());  // the history's order: newest first
    return entries;
  };
  s.historySession = [this](const std::optional<std::string>& id) {
    if (HistoryStore* store = m_d.history ? m_d.history() : nullptr) store->setActiveSessionID(id);
  };
  // The history loads in the background at launch, in well under a second on any list.
  s.whenHistoryLoaded = [this](std::function<void()> then) {
    std::weak_ptr<bool> alive = m_alive;
    auto check = std::make_shared<std::function<void()>>();
    *check = [this, alive, then, weakCheck = std::weak_ptr<std::function<void()>>(check)] {
      if (!alive.lock()) return;
      HistoryStore* store = m_d.history ? m_d.history() : nullptr;
      if (store && store->loadApplied()) return then();
      if (auto again = weakCheck.lock()) m_d.main.after(0.25, [again] { (*again)(); });
    };
    m_d.main.after(0.25, [check] { (*check)(); });
  };
  s.busy = [this] { return state() != dictation::AppState::Idle; };
  s.toast = [this](const std::string& title, const std::string& detail, double seconds) {
    m_pill->showToast(title, detail, seconds);
  };
  // A notice that stays is dismissed by what it waits for; the summary's answer comes within
  // its 45 s time-out.
  s.notice = [this](const std::string& title, const std::string& message, std::optional<double> seconds) {
    m_pill->showToast(title, message, seconds.value_or(ai::task_bodies::kSummaryTimeout + 5));
  };
  s.dismissToast = [this] { m_pill->dismissToast(); };
  s.setPillCount = [this](std::optional<int> count) {
    if (m_d.pill) m_d.pill->setSessionCount(count);
  };
  s.refreshPanel = [this] {
    if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
  };
  s.alert = [](const SessionAlert& a) { return runSessionAlert(a); };
  s.savePanel = [](const SessionSavePanel& p, std::function<void(std::optional<std::filesystem::path>)> done) {
    beginSessionSavePanel(p, std::move(done));
  };
  s.summarize = [this](const std::string& text, std::function<void(ai::CleanupOutcome)> done) {
    m_cleanup->summarize(text, std::move(done));
  };
  s.copyToClipboard = [this](const std::string& text) { putOnClipboard(text); };
  return s;
}

void AppDictation::restoreLeftLowered() {
  if (running()) return;  // the running dictation gave the leftover back when it started
  auto pulse = pulse::sharedPulseClient();
  if (!pulse) return;
  auto volume = dictation::pulseOutputVolume(*pulse);
  dictation::AudioDucker ducker(*volume, m_d.defaults, m_d.log);
  ducker.restoreLeftover();
  ducker.waitIdle();
}

void AppDictation::restore(double) {
  if (!running()) return;
  auto& ducker = m_running->x11->ducker();
  ducker.restore();
  ducker.waitIdle();
}

void AppDictation::giveBackBeforeQuit(const std::optional<Uuid>& keptID) {
  if (!running()) return;
  auto& flow = m_running->x11->flow();
  std::optional<Uuid> kept = keptID;
  if (!kept && flow.undoWindowOpen()) kept = flow.undoableBorrowID();
  m_running->x11->keeper().giveBackBeforeQuitting(kept);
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
  const ModeRef current = m_modes.modeForFrontApp();
  if (auto b = current.builtInMode()) in.currentModeId = ai::rawValue(*b);
  else in.currentModeId = current.customId()->str();
  in.currentModeLabel = ModeDisplay::of(current, custom).name;
  in.recording = state() == dictation::AppState::Recording;
  in.localModeEnabled = m_d.defaults.get(settings::kLocalModeEnabled);
  in.languageCode = m_d.defaults.get(settings::kWhisperLanguage);
  std::weak_ptr<bool> alive = m_alive;
  in.chooseLanguage = [this, alive](const std::string& code) {
    if (alive.lock()) selectLanguage(code);
  };
  return in;
}

bool AppDictation::perform(std::string_view action) {
  if (action == "rewrite" || action == "startRewriteFromMenu") return toggleRewrite(), true;
  if (action == "session" || action == "startSessionMenuAction") return m_sessions->requestSessionStart(), true;
  if (action == "toggleSession") return m_sessions->toggleSession(), true;
  if (action == "endSession" || action == "endSessionMenuAction") return m_sessions->confirmEndSession(), true;
  if (action == "saveSessionMenuAction") return m_sessions->saveSession(), true;
  if (action == "summarizeSessionMenuAction") return m_sessions->summarizeSession(false), true;
  if (action == "toggleRecording") {
    if (running()) m_running->x11->flow().toggleRecording();
    else m_pill->showToast("Dictation is not ready", "The record shortcut could not be installed yet.", 3);
    return true;
  }
  if (auto handled = performPasteAgain(action)) return *handled;
  if (action == "setAPIKey") return apiKeyEntry().promptForAPIKey(), true;
  if (action.starts_with("setLanguage:")) return selectLanguage(std::string(action.substr(12))), true;
  if (action.starts_with("setModel:")) return selectSpeechModel(std::string(action.substr(9))), true;
  if (action == "newModeFromMenu") return m_customModes->newMode(), true;
  if (action == "manageModesFromMenu") return m_customModes->manageModes(), true;
  if (action.starts_with("setCustomMode:")) return m_customModes->customModeFromMenu(std::string(action.substr(14))), true;
  if (action.starts_with("setBuiltInMode:")) {
    if (auto mode = ai::cleanupModeFromRaw(action.substr(15))) m_modes.selectBuiltIn(*mode, true);
    return true;
  }
  if (action.starts_with("mode:")) {
    const auto name = action.substr(5);
    if (auto mode = ai::cleanupModeFromRaw(name)) return m_modes.selectBuiltIn(*mode, true), true;
    if (auto id = Uuid::parse(name)) return m_modes.selectCustom(*id, true), true;
    return false;
  }
  return false;
}

// ---- prompts after a dictation ----

void AppDictation::makeAfterPastePrompts() {
  if (!m_spelling) m_spelling = std::make_unique<VocabularySpelling>(spellChecker());
  auto& x11 = *m_running->x11;
  dictation::AfterPastePrompts::Services s{x11.main(), m_d.defaults, m_d.log};
  s.idle = [this] { return state() == dictation::AppState::Idle; };
  s.recordingGeneration = [&x11] { return x11.flow().recordingGeneration(); };
  s.hasPill = [this] { return m_d.pill && m_d.hasPill(); };
  s.toastAwaitsAnswer = [this] { return m_d.pill && m_d.pill->toastAwaitsAnswer(); };
  s.prompt = [this](const dictation::AfterPastePrompts::Prompt& p) {
    if (!m_d.pill || !m_d.hasPill()) return;
    ui::PillToastOptions o;
    o.title = p.title;
    o.message = p.text;
    o.duration = p.seconds;
    for (size_t i = 0; i < p.actions.size(); ++i)
      o.actions.push_back({p.actions[i].first, i + 1 == p.actions.size(), p.actions[i].second});
    m_d.pill->showToast(std::move(o));
  };
  s.notice = [this](const std::string& title, const std::string& detail, double seconds) {
    m_pill->showToast(title, detail, seconds);
  };
  s.undoableBorrowID = [&x11] {
    return x11.flow().undoWindowOpen() ? x11.flow().undoableBorrowID() : std::optional<Uuid>{};
  };
  s.willGiveBack = [&x11](const Uuid& id) { return x11.keeper().willGiveBack(id); };
  s.cameBackUnchanged = [&x11](const Uuid& id) { return x11.keeper().cameBackUnchanged(id); };
  s.openRecordingSettings = [this] {
    if (m_d.openPage) m_d.openPage("recording");
  };
  s.openDictionary = [this](const std::string&) {
    if (m_d.openPage) m_d.openPage("dictionary");
  };
  s.vocabulary = [this] { return m_d.vocabulary ? m_d.vocabulary() : nullptr; };
  s.dictionary = [this] { return m_d.dictionary ? m_d.dictionary() : nullptr; };
  s.spelling = [this] { return m_spelling.get(); };
  s.language = [this] { return engines::dictationLanguage(m_d.defaults); };
  s.voiceActions = [this] { return m_d.voiceActions ? m_d.voiceActions() : nullptr; };
  s.stats = [this] { return m_d.stats ? m_d.stats() : nullptr; };
  s.openVoiceActions = [this] {
    if (m_d.openPage) m_d.openPage("voiceActions");
  };
  s.shareTestimonial = [this] {
    if (m_d.menuAction) m_d.menuAction("shareTestimonial");
  };
  s.customModeNudge = [this](bool undoToastVisible) {
    return m_customModes->maybeNudgeCustomMode(undoToastVisible, m_startApp);
  };
  m_afterPaste = std::make_unique<dictation::AfterPastePrompts>(std::move(s));
}

// ---- the AI vendor's key ----

APIKeyEntry& AppDictation::apiKeyEntry() {
  if (m_apiKey) return *m_apiKey;
  m_keyQueue = std::make_unique<SerialQueue>("app.dorvu.api-key");
  m_keyCheck = std::make_unique<ai::AnthropicKeyCheck>(
      ai::AnthropicKeyCheck::configuredBaseURL(m_d.defaults),
      ai::ClaudeCleanup::Services{m_d.defaults, KeychainHelper::shared(), ai::CloudConsent::shared()}, m_d.main);
  APIKeyEntry::Services s{m_d.main, *m_keyQueue, m_d.log};
  s.readKey = [] { return KeychainHelper::shared().anthropicAPIKey(); };
  s.saveKey = [](const std::string& key) { return KeychainHelper::shared().saveAnthropicAPIKey(key); };
  s.deleteKey = [] { KeychainHelper::shared().deleteAnthropicAPIKey(); };
  s.validate = [this](const std::string& key, ai::AnthropicKeyCheck::Completion done) {
    m_keyCheck->validate(key, std::move(done));
  };
  s.ask = &APIKeyEntry::askWithQt;
  s.alert = [this](const std::string& title, const std::string& text) {
    if (m_d.alert) m_d.alert(title, text);
  };
  s.message = [this](const std::string& title, double seconds) { m_pill->showToast(title, "", seconds); };
  s.refreshStatusPanel = [this] {
    if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
  };
  m_apiKey = std::make_unique<APIKeyEntry>(std::move(s));
  return *m_apiKey;
}

// ---- language and model ----

void AppDictation::selectLanguage(const std::string& code) {
  applyLanguage(code);
  fetchModel(m_d.defaults.get(settings::kWhisperModel));
}

void AppDictation::languageChosen(const std::string& code) {
  applyLanguage(code);
  const std::string id = m_d.defaults.get(settings::kWhisperModel);
  if (isModelInstalled(id)) return warmUp(id);
  log(LogLevel::Info, "Pipeline: speech model " + id + " is not installed: fetching it for the chosen language");
  if (onModelNeeded) onModelNeeded(id);
  else if (onModelMissing) onModelMissing(id);
}

void AppDictation::applyLanguage(const std::string& code) {
  m_d.defaults.put(settings::kWhisperLanguage, code);
  const std::string current = m_d.defaults.get(settings::kWhisperModel);
  const std::string next = engines::modelIDForLanguage(code, current);
  if (next == current) {
    log(LogLevel::Info, "Language '" + code + "': keeping '" + current + "'");
  } else {
    log(LogLevel::Info, "Language '" + code + "': moving from '" + current + "' to '" + next + "'");
    m_d.defaults.put(settings::kWhisperModel, next);
  }
  if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
  if (m_d.pill && m_d.hasPill()) m_d.pill->setLanguage(code);
}

void AppDictation::selectSpeechModel(const std::string& id) {
  if (!engines::WhisperModel::find(id)) {
    log(LogLevel::Warn, "Ignoring a switch to unknown model '" + id + "'");
    return;
  }
  m_d.defaults.put(settings::kWhisperModel, id);
  m_d.defaults.put(settings::kRevovuvavoOfferPending, false);
  fetchModel(id);
  if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
}

// ---- developer replays ----

std::shared_ptr<dictation::DebugReplayServices> AppDictation::debugServices() {
  if (!m_debugMain) m_debugMain = std::make_unique<MainScheduler>(m_d.main);
  std::weak_ptr<bool> alive = m_alive;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return std::make_shared<dictation::DebugReplayServices>(dictation::DebugReplayServices{
      *m_debugMain, m_d.defaults, m_d.log, *m_engines,
      [this, alive](const std::string& id) { return alive.lock() && isModelInstalled(id); },
      [this, alive](const std::string& language) {
        auto* store = alive.lock() && m_d.dictionary ? m_d.dictionary() : nullptr;
        return store ? store->activeEntries(language) : std::vector<DictionaryEntry>{};
      },
      ec ? std::filesystem::path("/tmp") : temp});
}

void AppDictation::transcribeFileAsDictation(const std::string& path) {
  dictation::debugTranscribeFile(debugServices(), path);
}

void AppDictation::replayLive(const std::string& path) {
  auto host = std::make_shared<dictation::LiveReplayHost>();
  std::weak_ptr<bool> alive = m_alive;
  host->liveDecoder = [this, alive]() -> std::optional<engines::LiveDecoder> {
    if (!alive.lock()) return std::nullopt;
    std::vector<DictionaryEntry> entries;
    std::string language;
    return liveDecoderNow(entries, language);
  };
  host->warmUp = [this, alive] {
    if (alive.lock()) warmUp(m_d.defaults.get(settings::kWhisperModel));
  };
  auto* pill = m_d.pill;
  auto shows = [this, alive, pill] { return alive.lock() && pill && m_d.hasPill(); };
  host->pillRecording = [pill, shows](bool recording) {
    if (!shows()) return;
    if (recording) pill->present();
    pill->setState(recording ? ui::PillState::Recording : ui::PillState::Processing);
  };
  host->pillIdle = [pill, shows] {
    if (shows()) pill->setState(ui::PillState::Idle);
  };
  host->pillLevel = [pill, shows](float level) {
    if (shows()) pill->setLevel(level);
  };
  host->showLiveText = [pill, shows](const engines::LiveText& text) {
    if (shows()) pill->showLiveText(text);
  };
  dictation::replayLiveFile(debugServices(), host, path);
}

// Copy and paste of the last dictation: the tray menu's items ("paste" is the status panel's row,
// pasted after the focus went back), the paste-last shortcut and the palette's recent entries.
std::optional<bool> AppDictation::performPasteAgain(std::string_view action) {
  static const std::string_view kNames[] = {"copyLastDictation",          "copyLastRawDictation",
                                            "pasteLastDictationFromMenu", "pasteLastRawDictationFromMenu",
                                            "paste",                      "pasteLastDictation"};
  const bool named = std::find(std::begin(kNames), std::end(kNames), action) != std::end(kNames);
  const bool recent = action.starts_with("copyRecentEntry:") || action.starts_with("pasteHistory:");
  if (!named && !recent) return std::nullopt;
  if (!running()) {
    m_pill->showToast("Dictation is not ready", "The record shortcut could not be installed yet.", 3);
    return true;
  }
  auto& again = m_running->x11->pasteAgain();
  static const std::vector<HistoryEntry> kNone;
  const HistoryStore* store = m_d.history ? m_d.history() : nullptr;
  const auto& entries = store ? store->entries() : kNone;
  if (action == "copyLastDictation") again.copyLastDictation(entries);
  else if (action == "copyLastRawDictation") again.copyLastRawDictation(entries);
  else if (action == "pasteLastDictationFromMenu" || action == "paste") again.pasteLastDictation(entries, true);
  else if (action == "pasteLastRawDictationFromMenu") again.pasteLastRawDictation(entries, true);
  else if (action == "pasteLastDictation") again.pasteLastDictation(entries, false);
  else if (action.starts_with("copyRecentEntry:")) again.pasteAgain(std::string(action.substr(16)), true);
  else {
    const auto id = action.substr(13);
    for (const auto& e : entries)
      if (e.id == id) {
        again.pasteAgain(e.cleanText, false);
        break;
      }
  }
  return true;
}

std::unique_ptr<AppDictation> makeAppDictation(
    Scheduler& main, UserDefaults& defaults, DorvuLogger& logger, AppDelegate& delegate, ui::PillWindow& pill,
    InterfaceShell& shell,
    std::function<bool(const std::string&, const std::string&, const std::vector<std::pair<std::string, std::string>>&,
                       std::function<void(const std::string&)>)>
        notification) {
  AppDictation::Deps deps{main, defaults,
            [&logger](LogLevel level, const std::string& line) {
              logger.log(static_cast<DorvuLogger::Level>(level), line);
            },
            [&delegate] { return delegate.history(); },
            [&delegate] { return delegate.dictionary(); },
            [&delegate] { return delegate.modes(); }};
  deps.pill = &pill;
  deps.hasPill = [&shell] { return shell.hasPill(); };
  deps.notify = [notification](const std::string& title, const std::string& body) {
    if (notification) notification(title, body, {}, nullptr);
  };
  deps.stateChanged = [&delegate](dictation::AppState s) { delegate.setAppState(s); };
  deps.dataFolder = paths::dataFolder();
  deps.refreshStatusPanel = [&shell] { shell.refreshStatusPanel(); };
  deps.alert = [&shell](const std::string& title, const std::string& text) { shell.showAlert(title, text); };
  deps.openPage = [&shell](const std::string& page) { shell.openMainWindow(page); };
  deps.vocabulary = [&delegate] { return delegate.vocabulary(); };
  deps.stats = [&delegate] { return delegate.stats(); };
  deps.voiceActions = [&delegate] { return delegate.voiceActions(); };
  deps.menuAction = [&delegate](const std::string& action) { delegate.performMenuAction(action, "", nullptr); };
  deps.appIsActive = [&shell] { return shell.isActive(); };
  deps.historyKeyUnavailable = [] { return KeychainHelper::shared().historyKeyUnavailable(); };
  return std::make_unique<AppDictation>(std::move(deps));
}

}  // namespace dorvu::app
