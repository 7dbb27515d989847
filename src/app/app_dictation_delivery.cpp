/*
 * Hands the session and after-paste objects their services as tables of callbacks, and holds the
 * small clipboard and history steps around a delivery. The callbacks look up the history,
 * dictionary, pill or panel when they run, not when the table is filled, so one that appears later
 * is still found. Work put off on the main loop carries a weak reference to m_alive and stops once
 * that has gone. The clipboard steps do nothing unless running() holds, while building the
 * after-paste prompts needs m_running to be set.
 */
#include "app/app_dictation.h"

#include <algorithm>

#include "app/app_dictation_shared.h"
#include "app/session_dialogs.h"
#include "app/shell_helpers.h"
#include "dictation/after_paste.h"
#include "dictation/setting_keys.h"
#include "dictionary/vocabulary_spelling.h"
#include "engines/model_locations.h"
#include "ui/pill/pill_window.h"
#include "platform/interface_text.h"

// After the delivery: the history and its key, the clipboard at quit, the dictation sessions
// that collect the texts, and the prompts that may follow a paste.
namespace dorvu::app {

// ---- the history and the clipboard ----

// A history that cannot be sealed is lost at quit: said once per run, a moment after the first
// dictation that was meant to be stored.
void AppDictation::scheduleHistoryKeyCheck() {
  // The flag is tested here and again after the delay, because several dictations can each queue a
  // check before the first one fires; the later ones then find it set and stay quiet. The key
  // itself is asked about only when the timer fires, so one that becomes available within the two
  // seconds brings no warning.
  if (m_historyWarningShown || !m_d.historyKeyUnavailable) return;
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.after(2.0, [this, alive] {
    if (!alive.lock() || m_historyWarningShown || !m_d.historyKeyUnavailable()) return;
    m_historyWarningShown = true;
    log(LogLevel::Warn, "History is not being saved this session: the history key is not available from the keyring");
    m_pill->showMarkedToast(i18nc("Pill toast title", "History isn't being saved"),
                            i18nc("Pill toast subtitle",
                                  "Dorvu couldn't read its key from the keyring. Quit and reopen Dorvu, and unlock "
                                  "the keyring if it asks."),
                            8, "exclamationmark.triangle", std::nullopt);
  });
}

void AppDictation::putOnClipboard(const std::string& text) {
  if (running()) m_running->x11->keeper().put(text);
}

void AppDictation::giveBackBeforeQuit(const std::optional<Uuid>& keptID) {
  if (!running()) return;
  auto& flow = m_running->x11->flow();
  // The caller's borrow wins. Without one, the flow's undoable borrow is taken, but only while its
  // undo window is open; otherwise the keeper gets an empty optional.
  std::optional<Uuid> kept = keptID;
  if (!kept && flow.undoWindowOpen()) kept = flow.undoableBorrowID();
  m_running->x11->keeper().giveBackBeforeQuitting(kept);
}

void AppDictation::giveBackBeforeSleep() {
  if (running()) m_running->x11->keeper().releasePendingBorrow("before the computer sleeps");
}

// ---- sessions ----

void AppDictation::promptUnfinishedSession(const std::optional<std::string>& sessionID) {
  if (sessionID) m_sessions->offerSessionResume();
}

DictationSessions::Services AppDictation::sessionServices() {
  DictationSessions::Services s{m_d.main, m_d.defaults, m_d.log};
  s.locale = m_d.interfaceLocale;
  s.sessionEntries = [this](const std::string& id) -> std::optional<std::vector<HistoryEntry>> {
    HistoryStore* store = m_d.history ? m_d.history() : nullptr;
    // No list at all, for a store that is absent or still loading, is kept apart from an empty
    // list, which means a loaded history without entries for this session.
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
    // The check queues itself again every 0.25 seconds until the history has loaded, with no limit
    // on the tries. Each queued closure owns the function, while the function refers to itself
    // weakly: a strong reference inside it would form a cycle and never be freed. `then` runs at
    // the earliest 0.25 seconds after the request, even if the history is loaded already.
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
  // A notice that stays is dismissed by what it waits for (the summary's answer).
  s.notice = [this](const std::string& title, const std::string& message, std::optional<double> seconds,
                    const std::string& symbol) {
    // An ordinary toast needs both an empty symbol and a time. A notice with no time limit goes to
    // showNotice even when its symbol is empty.
    if (symbol.empty() && seconds) return m_pill->showToast(title, message, *seconds);
    m_pill->showNotice(title, message, seconds, symbol);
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

void AppDictation::refreshSessionCount() {
  // The setting is tested with contains first, so a session that was never stored leaves the
  // pill's count untouched instead of counting entries for the setting's default.
  if (!m_d.pill || !m_d.hasPill || !m_d.hasPill() || !m_d.defaults.contains(settings::kActiveSessionID)) return;
  const std::string session = m_d.defaults.get(settings::kActiveSessionID);
  m_d.pill->setSessionCount(int(m_history->sessionCount(session)));
}

// ---- prompts after a dictation ----

VocabularySpelling& AppDictation::vocabularySpelling() {
  if (!m_spelling) m_spelling = std::make_unique<VocabularySpelling>(spellChecker());
  return *m_spelling;
}

void AppDictation::showVocabularyPrompt(const std::string& word, const std::string& key, int64_t count) {
  if (m_afterPaste) m_afterPaste->showVocabularyPrompt(word, key, count);
}

void AppDictation::makeAfterPastePrompts() {
  // The spelling callback below hands out m_spelling.get(), which would be null if nothing had
  // built the object yet.
  vocabularySpelling();
  // Several callbacks capture this reference, so m_running must be set before the call and its x11
  // must outlive their use in m_afterPaste.
  auto& x11 = *m_running->x11;
  dictation::AfterPastePrompts::Services s{x11.main(), m_d.defaults, m_d.log};
  s.idle = [this] { return state() == dictation::AppState::Idle; };
  s.recordingGeneration = [&x11] { return x11.flow().recordingGeneration(); };
  s.hasPill = [this] { return m_d.pill && m_d.hasPill(); };
  s.toastAwaitsAnswer = [this] { return m_d.pill && m_d.pill->toastAwaitsAnswer(); };
  s.prompt = [this](const dictation::AfterPastePrompts::Prompt& p) {
    if (!m_d.pill || !m_d.hasPill()) return;
    m_d.pill->showToast(promptToast(p, true));
  };
  s.notice = [this](const std::string& title, const std::string& detail, double seconds, const std::string& symbol) {
    if (symbol.empty()) return m_pill->showToast(title, detail, seconds);
    m_pill->showMarkedToast(title, detail, seconds, symbol, std::nullopt);
  };
  s.refreshStatusPanel = [this] {
    if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
  };
  s.undoableBorrowID = [&x11] {
    // Once the undo window has closed the id is withheld, even if the flow still holds one.
    return x11.flow().undoWindowOpen() ? x11.flow().undoableBorrowID() : std::optional<Uuid>{};
  };
  s.willGiveBack = [&x11](const Uuid& id) { return x11.keeper().willGiveBack(id); };
  s.cameBackUnchanged = [&x11](const Uuid& id) { return x11.keeper().cameBackUnchanged(id); };
  s.openRecordingSettings = [this] {
    if (m_d.openPage) m_d.openPage("recording");
  };
  s.pasteLastShortcut = [this] { return effectivePasteLastShortcut(m_d.defaults); };
  s.clipboardBackText = [](const std::optional<std::string>& pasteLast) {
    return clipboardBackToastTexts(pasteLast).body;
  };
  s.noticeTone = [this] {
    if (running()) m_running->x11->playNoticeTone();
  };
  s.openDictionary = [this](const std::string& term) {
    // A handler in openDictionaryOn gets the term itself; the fallback opens the dictionary page
    // without it.
    if (openDictionaryOn) openDictionaryOn(term);
    else if (m_d.openPage) m_d.openPage("dictionary");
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
  s.customModeNudge = [this](bool undoToastVisible, bool rewrite) {
    return m_customModes->maybeNudgeCustomMode(undoToastVisible, m_startApp, rewrite);
  };
  m_afterPaste = std::make_unique<dictation::AfterPastePrompts>(std::move(s));
}

}  // namespace dorvu::app
