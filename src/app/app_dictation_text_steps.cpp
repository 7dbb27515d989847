/*
 * Builds the dictionary step, connects the clean-up engines to the installed model and the fact
 * guard, picks the recent dictations that go along to the cloud, and fills the service tables of
 * the modes, custom modes and captures. The questions about local clean-up, from prewarming to the
 * modes' own checks, all end at the one Cleanup object. Mode notices go to the pill when there is
 * one and fall back to a plain toast otherwise. The key entry is built at its first use and then
 * kept with its queue and checker.
 */
#include "app/app_dictation.h"

#include <algorithm>
#include <chrono>

#include "ai/anthropic_key_check.h"
#include "ai/cloud_consent.h"
#include "ai/local_llm_server.h"
#include "app/api_key_entry.h"
#include "app/app_dictation_shared.h"
#include "dictation/cleanup_route.h"
#include "dictation/setting_keys.h"
#include "dictation/text_preparation.h"
#include "dictionary/dictation_rules.h"
#include "dictionary/dictionary_store.h"
#include "engines/model_locations.h"
#include "engines/setting_keys.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "modes/setting_keys.h"
#include "storage/keychain_helper.h"
#include "storage/stats_store.h"
#include "text/fact_guard.h"
#include "text/word_similarity.h"
#include "ui/settings/ai_cleanup_pane.h"
#include "ui/pill/pill_window.h"

// What the text goes through after it comes back: the dictionary step, the clean-up on this
// machine or in the cloud with the context it takes, the mode of each dictation, and the AI
// vendor's key the cloud needs.
namespace dorvu::app {

namespace {

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a Reason is added. A value that matches no case comes out as "unknown".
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

// ---- the dictionary step ----

DictionaryStep AppDictation::dictionaryStep() {
  // A new step is built at each call. Its known-word test uses the spelling dictionaries shared by
  // the whole run, so they are not loaded again each time.
  return dictationDictionaryStep(m_d.dictionary, m_d.defaults,
                                 dictationRules([](const std::string& word, const std::string& lang) {
                                   return text::isKnownWord(word, lang, spellChecker());
                                 }),
                                 m_d.log);
}

std::string AppDictation::sampleAsDictated(const std::string& text, const std::string& language) {
  auto step = dictionaryStep();
  return dictation::prepareDictatedText(
             text, language, [&](const std::string& t) { return step(t, language, false); },
             m_d.defaults.get(settings::kDictationCommandsEnabled))
      .text;
}

std::vector<std::string> AppDictation::vocabularyTerms() {
  std::vector<std::string> terms;
  DictionaryStore* store = m_d.dictionary ? m_d.dictionary() : nullptr;
  if (!store) return terms;
  // Entries with a spelling of their own count too: the mode's rewrite must keep their terms.
  const std::string language = engines::dictationLanguage(m_d.defaults);
  // An entry without a language counts in every language. With "en" as the dictation language, an
  // enabled entry marked "en" or unmarked is kept and one marked "de" is left out.
  for (const auto& e : store->entries())
    if (e.enabled && (!e.language || *e.language == language)) terms.push_back(e.term);
  return terms;
}

// ---- clean-up ----

AppDictation::Cleanup::Cleanup(UserDefaults& defaults, app::Scheduler& main, std::function<HistoryStore*()> history)
    : m_defaults(defaults),
      m_historyStore(std::move(history)),
      m_cloud(ai::ClaudeCleanup::configuredEndpoint(defaults),
              ai::ClaudeCleanup::Services{defaults, KeychainHelper::shared(), ai::CloudConsent::shared()}),
      m_notesModels(engines::LocalModelStore::standardFolder(), defaults),
      m_local(ai::LocalCleanupEngine::Services{
          defaults, ai::LocalLLMServer::shared(),
          [this]() -> std::optional<ai::LocalModel> {
            // The model is looked up whenever the engine asks, so one installed later is found
            // without rebuilding the engine. The lambda reads m_notesModels through `this`, which
            // is why that member is declared before m_local: it is constructed earlier and
            // destroyed later.
            auto m = m_notesModels.installedModel();
            if (!m) return std::nullopt;
            return ai::LocalModel{m->id, m->contextMax, m->fileName, m->build.sizeGB};
          },
          [] { return ai::LocalHardware::current(); }, engines::LocalModelStore::standardFolder(),
          [](const std::string& source, const std::string& output,
             const std::string& language) -> std::variant<std::string, ai::FactGuardRejection> {
            auto verdict = text::FactGuard::check(source, output, language);
            // What goes on is the guard's own text, not `output`, so any change the guard made to
            // it is kept. A refusal without details falls back to a default Rejection, so the
            // engine still receives a rejection rather than a text.
            if (verdict.accepted) return verdict.text;
            const auto r = verdict.rejection.value_or(text::FactGuard::Rejection{});
            return ai::FactGuardRejection{rejectionKind(r.reason), r.payload, r.description()};
          },
          main}) {
  // A notes model installed or removed (downloaded, put in place by hand, or taken away on the AI
  // page) changes what clean-up can run here; the pages showing it hear of it.
  m_notesModelWatch = m_defaults.observe([this](const std::string& key) {
    if (key == settings::kLocalNotesModelID.name) m_local.refreshAvailability();
  });
}

// The observer captures `this` and uses m_local. Removing it in the destructor body takes it away
// while the members still exist.
AppDictation::Cleanup::~Cleanup() { m_defaults.removeObserver(m_notesModelWatch); }

std::vector<ai::ClaudeCleanup::PriorTurn> recentCloudTurns(const std::vector<HistoryEntry>& newestFirst,
                                                           const UserDefaults& defaults,
                                                           std::chrono::system_clock::time_point now) {
  // On an install marked "new", no earlier dictation is sent along until the choice of cloud
  // clean-up has been made.
  if (defaults.get(settings::kAutoModeInstall) == "new" && !defaults.get(settings::kClaudeCleanupChosen)) return {};
  std::optional<std::chrono::system_clock::time_point> chosenAt;
  // The stored value is read as seconds since the system clock's epoch, fractions included. If it
  // is missing or not a number, chosenAt stays empty and only the age limit below applies.
  if (auto v = defaults.value(settings::kClaudeCleanupChosenAt); v && v->is_number())
    chosenAt = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(v->get<double>())));
  // Ten minutes back. The test below uses <=, so an entry exactly 600 seconds old is already too
  // old, while one of 599 seconds can still go along.
  const auto cutOff = now - std::chrono::seconds(600);
  std::vector<ai::ClaudeCleanup::PriorTurn> turns;
  // The limit of three counts the entries looked at, not the turns collected. If the second newest
  // was made in "Raw", at most two turns result; the fourth entry does not move up to fill the
  // gap.
  for (size_t i = 0; i < newestFirst.size() && i < 3; ++i) {
    const auto& e = newestFirst[i];
    if (e.timestamp <= cutOff || e.localOnly.value_or(false) || e.modeName == "Raw") continue;
    if (chosenAt && e.timestamp < *chosenAt) continue;
    turns.push_back({e.rawText, e.cleanText});
  }
  // The loop collects newest first; the turns are handed on oldest first, in the order they were
  // spoken.
  std::reverse(turns.begin(), turns.end());
  return turns;
}

bool AppDictation::localCleanupAvailable() {
  return m_cleanup->localAvailability(engines::dictationLanguage(m_d.defaults)) ==
         ai::LocalCleanupAvailability::Available;
}

ai::LocalCleanupAvailability AppDictation::localCleanupAvailability(const std::string& language) {
  return m_cleanup->localAvailability(language);
}

// Only a clean-up that will run here is warmed: the server holds a large context, which a
// dictation the cloud cleans up has no use for.
void AppDictation::prewarmCleanup() {
  const auto mode = m_modes.modeForFrontApp().builtInMode();
  // A front application whose mode has no built-in counterpart warms nothing.
  if (!mode) return;
  const std::string language = engines::dictationLanguage(m_d.defaults);
  const auto route = dictation::resolveCleanupRoute(
      *mode, [this, &language] { return m_cleanup->localAvailability(language); }, m_d.defaults);
  if (route.kind == dictation::CleanupRoute::Kind::Local) m_cleanup->prewarm(language);
}

void AppDictation::refreshCleanupAvailability() { m_cleanup->refresh(); }

std::shared_ptr<void> AppDictation::watchCleanupAvailability(std::function<void()> changed) {
  const uint64_t token = m_cleanup->observeAvailability(std::move(changed));
  std::weak_ptr<bool> alive = m_alive;
  // The pointer is null on purpose: a shared_ptr built with a deleter runs it even for null, so
  // dropping the last copy of the handle ends the observation. The caller must keep the handle for
  // as long as it wants to be told. The weak reference lets the handle outlive this object, since
  // the deleter then skips m_cleanup.
  return std::shared_ptr<void>(static_cast<void*>(nullptr), [this, alive, token](void*) {
    if (isAlive(alive)) m_cleanup->removeAvailabilityObserver(token);
  });
}

// ---- the modes ----

DictationModes::Services AppDictation::modeServices() {
  DictationModes::Services s{m_d.defaults,
                             m_d.modes,
                             [this](const std::string& language) { return m_cleanup->localAvailability(language); },
                             [this] { return state() == dictation::AppState::Idle; },
                             [this](const DictationModes::Notice& n) { modeNotice(n); },
                             [this](const ModeDisplay& d) {
                               if (!m_d.pill) return;
                               m_d.pill->setMode(d.pillLabel, d.menuDescription);
                               // Adding 0.5 before the cast rounds instead of truncating: 0.5
                               // becomes 127.5, then 128, and 1.0 becomes 255.5, cut to 255. There
                               // is no clamp here, so the channels must lie between 0 and 1.
                               const ui::Rgba c{uint8_t(d.accent.red * 255 + 0.5), uint8_t(d.accent.green * 255 + 0.5),
                                                uint8_t(d.accent.blue * 255 + 0.5), 255};
                               m_d.pill->setModeAccent(ui::Tint::fixed(c));
                             },
                             [](const std::string& app) { return StatsStore::appName(app); },
                             m_d.log};
  s.hasPill = [this] { return m_d.pill && m_d.hasPill(); };
  s.refreshStatusPanel = [this] {
    if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
  };
  s.customModeCount = [this](size_t count) { customModeKeysFollow(count); };
  s.pillAtTop = [this] { return m_d.pill && m_d.pill->presentation() == ui::PillPresentation::Notch; };
  s.toastAwaitsAnswer = [this] { return m_d.pill && m_d.hasPill() && m_d.pill->toastAwaitsAnswer(); };
  s.after = [this](double seconds, std::function<void()> work) { m_d.main.after(seconds, std::move(work)); };
  s.prompt = [this](const DictationModes::Prompt& p) {
    if (!m_d.pill || !m_d.hasPill()) return false;
    // A question replaces even a toast that waits for its answer.
    if (p.awaitsAnswer) m_d.pill->dismissToast();
    // The toast's own result is passed back, so the caller learns whether the prompt was taken.
    // With `false`, a lone action is not drawn as the primary one.
    return m_d.pill->showToast(promptToast(p, false));
  };
  s.notify = [this](const std::string& title, const std::string& text, std::function<void(bool)> shown) {
    // With no notifier, or with the application in front, nothing is posted and the callback hears
    // false at once, so a caller waiting for the answer is not left hanging.
    if (!m_d.notify || (m_d.appIsActive && m_d.appIsActive())) {
      if (shown) shown(false);
      return;
    }
    m_d.notify(title, text, std::move(shown));
  };
  return s;
}

void AppDictation::modeNotice(const DictationModes::Notice& n) {
  ui::PillToastOptions o;
  o.title = n.title;
  o.message = n.text;
  o.duration = n.seconds;
  if (n.tint)
    o.tint = ui::Tint::fixed(
        {uint8_t(n.tint->red * 255 + 0.5), uint8_t(n.tint->green * 255 + 0.5), uint8_t(n.tint->blue * 255 + 0.5), 255});
  // `o` has been moved from by the time the fallback runs, so the toast is built from `n` again.
  if (!modeNoticeOnPill(std::move(o))) m_pill->showToast(n.title, n.text, n.seconds);
}

void AppDictation::modesPageNotice(const std::string& title, const std::string& text,
                                   std::vector<ui::PillToastAction> actions, std::optional<double> seconds) {
  ui::PillToastOptions o;
  o.title = title;
  o.message = text;
  o.duration = seconds;
  o.actions = std::move(actions);
  // A notice without a time keeps its empty duration on the pill; the plain toast takes a number
  // and gets 0. The fallback also carries no actions.
  if (!modeNoticeOnPill(std::move(o))) m_pill->showToast(title, text, seconds.value_or(0));
}

bool AppDictation::modeNoticeOnPill(ui::PillToastOptions o) {
  // False means there is no pill and the caller has to show the notice elsewhere. True means it
  // has been dealt with, which includes being dropped below, so the callers do not show it a
  // second time.
  if (!m_d.pill || !m_d.hasPill()) return false;
  // A question on the pill keeps it; the notice would be old news once it is answered, so it is
  // dropped rather than kept waiting.
  if (m_d.pill->toastAwaitsAnswer()) return true;
  // A card of its own for its own time: the pill's face goes on with what it was showing.
  o.showsSymbol = false;
  m_d.pill->showToast(std::move(o));
  return true;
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
    // Led by its symbol when it has one ("Local Mode is on"); the others are plain cards.
    o.showsSymbol = n.symbol.has_value();
    o.symbol = n.symbol.value_or("");
    if (n.tint)
      o.tint = ui::Tint::fixed({uint8_t(n.tint->red * 255 + 0.5), uint8_t(n.tint->green * 255 + 0.5),
                                uint8_t(n.tint->blue * 255 + 0.5), 255});
    m_d.pill->showToast(std::move(o));
  };
  s.suggest = [this](const DictationModes::Prompt& p) {
    // Unlike a notice, a suggestion has no plain-toast fallback: without a pill it is not shown,
    // and false tells the caller so.
    if (!m_d.pill || !m_d.hasPill()) return false;
    m_d.pill->showToast(promptToast(p, true));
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
  s.capturingSelection = [this] { return m_selection->isCapturing(); };
  s.recordKeyDown = [this] {
    // A capture drives the same flow as the record key, so it passes through the flow's own
    // handling of a press and a release.
    if (running()) m_running->x11->flow().recordKeyDown();
  };
  s.recordKeyUp = [this] {
    if (running()) m_running->x11->flow().recordKeyUp();
  };
  // The pill has no label of its own for the recording: the mode badge carries it meanwhile.
  s.label = [this](const std::optional<std::string>& label, const std::optional<AccentColor>& tint) {
    if (!m_d.pill || !m_d.hasPill()) return;
    // No label means the capture is done with the badge, and the current mode's name and accent
    // are put back. Without this call the capture's label would stay there.
    if (!label) return m_modes.refreshModeDisplay();
    m_d.pill->setMode(*label, *label);
    const AccentColor c = tint.value_or(AccentColor{1, 1, 1});
    m_d.pill->setModeAccent(
        ui::Tint::fixed({uint8_t(c.red * 255 + 0.5), uint8_t(c.green * 255 + 0.5), uint8_t(c.blue * 255 + 0.5), 255}));
  };
  s.pillAtTop = [this] { return m_d.pill && m_d.pill->presentation() == ui::PillPresentation::Notch; };
  s.notice = [this](const CustomModes::Notice& n) { m_customModes->notice(n); };
  s.capturedToIdle = [this] {
    if (running()) m_running->x11->flow().capturedToIdle();
  };
  return s;
}

// ---- the AI vendor's key ----

APIKeyEntry& AppDictation::apiKeyEntry() {
  // Later calls return the same entry. On the first, the queue and the checker are made before it
  // because the services refer to *m_keyQueue and validate goes through m_keyCheck; both must
  // exist for as long as the entry uses them.
  if (m_apiKey) return *m_apiKey;
  m_keyQueue = std::make_unique<SerialQueue>("app.dorvu.api-key");
  m_keyCheck = std::make_unique<ai::AnthropicKeyCheck>(
      ai::AnthropicKeyCheck::configuredBaseURL(m_d.defaults),
      ai::ClaudeCleanup::Services{m_d.defaults, KeychainHelper::shared(), ai::CloudConsent::shared()}, m_d.main);
  APIKeyEntry::Services s{m_d.main, *m_keyQueue, m_d.log};
  s.readKey = [] { return KeychainHelper::shared().anthropicAPIKey(); };
  s.saveKey = [](const std::string& key) { return KeychainHelper::shared().saveAnthropicAPIKey(key); };
  s.deleteKey = [] { return KeychainHelper::shared().deleteAnthropicAPIKey(); };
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
  // The change is broadcast through the notification centre, so whatever shows the key's state can
  // follow without being known here.
  s.keyChanged = [] { NotificationCenter::defaultCenter().post(ui::dorvuAnthropicKeyDidChange); };
  m_apiKey = std::make_unique<APIKeyEntry>(std::move(s));
  return *m_apiKey;
}

}  // namespace dorvu::app
