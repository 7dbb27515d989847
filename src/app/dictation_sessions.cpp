/*
 * Drives a dictation session from its start through saving, summarizing and ending to the resume
 * question at launch. The stored session identifier is the state the rest follows: reads look it
 * up afresh, and starting or clearing a session changes it first and then tells the history, the
 * panel and the pill. Saving passes through a save panel whose answer arrives in a callback; the
 * file is written there, and only a successful write runs the step that ends the session.
 * Callbacks that may outlive the object check a weak token before they touch it.
 */
#include "app/dictation_sessions.h"

#include <ctime>

#include "dictation/setting_keys.h"
#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"

namespace dorvu::app {

namespace {

// Formats in the computer's local time zone. strftime returns 0 when the result does not fit the
// buffer, which gives an empty string here; the formats used in this file need at most 15
// characters.
std::string localFormat(DictationSessions::Clock::time_point at, const char* format) {
  const std::time_t t = DictationSessions::Clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

// An entry without the mark counts as sent to the cloud; only an explicit `true` keeps it out of a
// summary.
bool sentToCloud(const HistoryEntry& e) { return !e.localOnly.value_or(false); }

}  // namespace

DictationSessions::DictationSessions(Services services) : m_s(std::move(services)) {
  // The two optional services get defaults here, so that the methods can call them without a test.
  if (!m_s.newIdentifier) m_s.newIdentifier = [] { return Uuid::random().str(); };
  if (!m_s.dateTimeText)
    m_s.dateTimeText = [locale = m_s.locale](Clock::time_point at) {
      // The locale is asked for at each call, so a header written after a change of the interface
      // language follows it.
      return ui::mediumDateShortTime(at, locale ? locale() : ui::InterfaceLocale::EnglishUS);
    };
}

// Panels, summaries and the wait for the history may still hold callbacks with `this`; ending the
// token makes them return without using it.
DictationSessions::~DictationSessions() { m_alive.end(); }

void DictationSessions::log(LogLevel level, const std::string& line) const {
  if (m_s.log) m_s.log(level, line);
}

// Whether the key exists decides if a session is active, so ending one has to remove the key and
// not merely overwrite its value.
std::optional<std::string> DictationSessions::activeSession() const {
  if (!m_s.defaults.contains(settings::kActiveSessionID)) return std::nullopt;
  return m_s.defaults.get(settings::kActiveSessionID);
}

std::vector<HistoryEntry> DictationSessions::dictations() const {
  const auto session = activeSession();
  if (!session || !m_s.sessionEntries) return {};
  // A history that is not loaded looks the same as an empty session here. offerSessionResume has
  // to tell the two apart and therefore asks the service itself.
  return m_s.sessionEntries(*session).value_or(std::vector<HistoryEntry>{});
}

std::string DictationSessions::sessionText(const std::vector<HistoryEntry>& dictations,
                                           const std::optional<std::string>& summary, const std::string& dateTime) {
  // TRANSLATORS: the first line of a saved session's text file; %2 is its date and time.
  std::string out = i18ncp("Session file: first line", "Dorvu session: %1 dictation \u00B7 %2",
                           "Dorvu session: %1 dictations \u00B7 %2", int64_t(dictations.size()),
                           int64_t(dictations.size()), dateTime) +
                    "\n\n";
  // An empty summary is treated like none: the file then has only the plain banner above its
  // dictations.
  if (summary && !summary->empty())
    out += "\u2550\u2550\u2550  " + i18nc("Session file: banner above the summary", "SUMMARY") +
           "  \u2550\u2550\u2550\n\n" + *summary + "\n\n\n\u2550\u2550\u2550  " +
           i18nc("Session file: banner above the dictations", "RAW DICTATIONS (what the summary was made from)") +
           "  \u2550\u2550\u2550\n\n";
  else out += "\u2500\u2500 " + i18nc("Session file: banner above the dictations", "Dictations") + " \u2500\u2500\n\n";
  // Blocks keep the order of the list. A dictation made at 14:30 becomes "[14:30]  " and its text,
  // with a blank line before each block but the first.
  for (size_t i = 0; i < dictations.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += "[" + localFormat(dictations[i].timestamp, "%H:%M") + "]  " + dictations[i].cleanText;
  }
  // Adds the closing line break only when the text lacks one; without dictations the banner
  // already ends with it.
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

// The name goes down to the minute, so two saves within the same minute suggest the same name.
std::string DictationSessions::fileName(bool summary, Clock::time_point at) {
  return std::string(summary ? "dorvu-session-summary-" : "dorvu-session-") + localFormat(at, "%Y-%m-%d-%H%M") + ".txt";
}

void DictationSessions::toggleSession() {
  // Tested before anything else, so a running dictation keeps the session state it began with: the
  // key neither starts nor ends a session meanwhile.
  if (m_s.busy && m_s.busy()) {
    m_s.toast(i18nc("Pill message", "Finish the current dictation first"), "", 1.5);
    return;
  }
  if (activeSession()) confirmEndSession();
  else startSession();
}

void DictationSessions::requestSessionStart() {
  if (m_s.busy && m_s.busy()) {
    m_s.toast(i18nc("Pill message", "Finish the current dictation first"), "", 1.5);
    return;
  }
  startSession();
}

void DictationSessions::startSession() {
  const std::string id = m_s.newIdentifier();
  // The identifier is stored before the history and the panel are told, so whatever they read back
  // already shows the new session.
  m_s.defaults.put(settings::kActiveSessionID, id);
  if (m_s.historySession) m_s.historySession(id);
  if (m_s.refreshPanel) m_s.refreshPanel();
  if (m_s.setPillCount) m_s.setPillCount(1);
  m_s.notice(i18nc("Pill toast title", "Session started"),
             i18nc("Pill toast subtitle", "Dictations collect here. Save or summarize anytime, then end the session."),
             2, "");
  log(LogLevel::Info, "Session started");
}

// Undoes what startSession set up, without a message: callers show their own toast where one is
// due. No history entry is touched.
void DictationSessions::clearSession() {
  m_s.defaults.remove(settings::kActiveSessionID);
  if (m_s.historySession) m_s.historySession(std::nullopt);
  if (m_s.refreshPanel) m_s.refreshPanel();
  if (m_s.setPillCount) m_s.setPillCount(std::nullopt);
}

void DictationSessions::save(const std::vector<HistoryEntry>& entries, std::function<void()> afterSave) {
  // One instant serves both the header and the file name, so the two agree. The text is also fixed
  // here: dictations added while the panel is open are not in the file.
  const auto now = m_s.now();
  const std::string text = sessionText(entries, std::nullopt, m_s.dateTimeText(now));
  std::weak_ptr<bool> weak = m_alive;
  m_s.savePanel({i18nc("Save panel title", "Save Session"), fileName(false, now)},
                [this, weak, text, afterSave = std::move(afterSave)](std::optional<std::filesystem::path> file) {
                  if (isAlive(weak)) panelClosed(file, false, text, afterSave);
                });
}

void DictationSessions::saveSession() {
  const auto entries = dictations();
  if (entries.empty()) {
    m_s.toast(i18nc("Pill message", "Nothing captured yet"), "", 1.6);
    return;
  }
  // The empty `afterSave` leaves the session active and lets panelClosed show its plain message.
  save(entries, {});
}

void DictationSessions::confirmEndSession() {
  const auto entries = dictations();
  // With nothing collected there is nothing to lose, so the session ends without a question.
  if (entries.empty()) {
    clearSession();
    return;
  }
  const bool cloud = !m_s.defaults.get(settings::kLocalModeEnabled);
  const int64_t n = int64_t(entries.size());
  SessionAlert a{i18nc("Alert title", "End session?"),
                 cloud ? i18ncp("Alert text",
                                "Your %1 dictation stay in History either way. Save or summarize them to a file first, "
                                "or just end.",
                                "Your %1 dictations stay in History either way. Save or summarize them to a file "
                                "first, or just end.",
                                n)
                       : i18ncp("Alert text",
                                "Your %1 dictation stay in History either way. Save them to a text file first, or just "
                                "end.",
                                "Your %1 dictations stay in History either way. Save them to a text file first, or "
                                "just end.",
                                n),
                 {}};
  enum class Answer { SaveAndEnd, SummarizeAndEnd, End, Cancel };
  // Filled in step with the buttons, because the summary button is missing in Local Mode. Index 1
  // means SummarizeAndEnd with the cloud, but End without it.
  std::vector<Answer> answers;
  a.buttons.push_back(i18nc("Alert button", "Save & End\u2026"));
  answers.push_back(Answer::SaveAndEnd);
  if (cloud) {
    a.buttons.push_back(i18nc("Alert button", "Summarize & End\u2026"));
    answers.push_back(Answer::SummarizeAndEnd);
  }
  a.buttons.push_back(i18nc("Alert button", "End Session"));
  answers.push_back(Answer::End);
  a.buttons.push_back(i18nc("Alert button", "Cancel"));
  answers.push_back(Answer::Cancel);
  const int pressed = m_s.alert(a);
  // An index outside the list changes nothing, just like Cancel.
  if (pressed < 0 || size_t(pressed) >= answers.size()) return;
  switch (answers[size_t(pressed)]) {
    case Answer::SaveAndEnd: saveAndEndSession(); break;
    case Answer::SummarizeAndEnd: summarizeSession(true); break;
    case Answer::End:
      clearSession();
      m_s.toast(i18nc("Pill message", "Session ended"), "", 1.4);
      break;
    case Answer::Cancel: break;
  }
}

void DictationSessions::saveAndEndSession() {
  const auto entries = dictations();
  if (entries.empty()) {
    clearSession();
    return;
  }
  std::weak_ptr<bool> weak = m_alive;
  // Clearing waits for the successful write. A cancelled panel or a failed write leaves the
  // session active, so the user can try again.
  save(entries, [this, weak] {
    if (!isAlive(weak)) return;
    clearSession();
    m_s.toast(i18nc("Pill message", "Saved \u00B7 session ended"), "", 1.6);
  });
}

void DictationSessions::summarizeSession(bool endAfter) {
  // The setting as it is now decides, even when the session holds dictations made while the cloud
  // was allowed.
  if (m_s.defaults.get(settings::kLocalModeEnabled)) {
    m_s.notice(i18nc("Pill toast title", "Local Mode is on"),
               i18nc("Pill toast subtitle",
                     "Summarize needs the cloud. Use End & Save\u2026 for a local text file, or turn off Local Mode in "
                     "Settings."),
               5, "lock.fill");
    return;
  }
  // What was said in Local Mode never leaves the computer.
  std::vector<HistoryEntry> sent;
  for (const auto& e : dictations())
    if (sentToCloud(e)) sent.push_back(e);
  if (sent.empty()) {
    m_s.toast(i18nc("Pill message", "Nothing to summarize yet"), "", 1.6);
    return;
  }
  // Without a duration the notice stays up while the cloud works; saveSummary takes it down.
  m_s.notice(i18nc("Pill toast title", "Summarizing your session\u2026"),
             i18nc("Pill toast subtitle", "Your summary will be ready to save in a moment."), std::nullopt,
             "wand.and.stars");
  std::string text;
  // Only the texts go out, without times, parted by blank lines: "a" and "b" become "a", an empty
  // line, "b".
  for (size_t i = 0; i < sent.size(); ++i) text += (i ? "\n\n" : "") + sent[i].cleanText;
  std::weak_ptr<bool> weak = m_alive;
  // Taken out of `m_s` now, because the completion may run on another thread after this object has
  // gone. The token is then checked on the main thread, where the object lives.
  Executor& main = m_s.main;
  m_s.summarize(text, [this, weak, &main, sent, endAfter](ai::CleanupOutcome outcome) {
    main.post([this, weak, sent, endAfter, outcome = std::move(outcome)] {
      if (isAlive(weak)) saveSummary(outcome, sent, endAfter);
    });
  });
}

void DictationSessions::saveSummary(const ai::CleanupOutcome& outcome, const std::vector<HistoryEntry>& entries,
                                    bool endAfter) {
  // Comes before the look at the outcome, so the lasting notice disappears after a failure too.
  if (m_s.dismissToast) m_s.dismissToast();
  if (!ai::succeeded(outcome)) {
    const std::string said = std::get<ai::CleanupError>(outcome).pillText();
    m_s.toast(said.empty() ? i18nc("Pill message", "Summarize failed") : said, "", 2.2);
    return;
  }
  const auto now = m_s.now();
  // `entries` holds only what was sent, so the dictations below the summary are exactly those it
  // was made from.
  const std::string text = sessionText(entries, std::get<std::string>(outcome), m_s.dateTimeText(now));
  std::function<void()> afterSave;
  std::weak_ptr<bool> weak = m_alive;
  // Otherwise `afterSave` stays empty and panelClosed reports the save itself.
  if (endAfter)
    afterSave = [this, weak] {
      if (!isAlive(weak)) return;
      clearSession();
      m_s.toast(i18nc("Pill message", "Summarized \u00B7 session ended"), "", 1.6);
    };
  m_s.savePanel({i18nc("Save panel title", "Save Session Summary"), fileName(true, now)},
                [this, weak, text, afterSave](std::optional<std::filesystem::path> file) {
                  if (isAlive(weak)) panelClosed(file, true, text, afterSave);
                });
}

void DictationSessions::panelClosed(const std::optional<std::filesystem::path>& file, bool isSummary,
                                    const std::string& text, std::function<void()> afterSave) {
  // A dismissed panel never runs `afterSave`, so the session goes on even when the user chose to
  // end it.
  if (!file) {
    // A summary the cloud made is not thrown away with the panel.
    if (isSummary) {
      // This is the whole text of the file, with its header and dictations, not the summary alone.
      if (m_s.copyToClipboard) m_s.copyToClipboard(text);
      m_s.toast(i18nc("Pill message", "Summary copied to clipboard"), "", 2);
    }
    return;
  }
  // Files the user saves where they choose are theirs to share: readable as any document.
  if (auto written = writeFileAtomically(*file, text, 0644); !written) {
    log(LogLevel::Error, "Session save failed: " + written.error().message);
    // What the disk said, so that the user knows whether another place or some room will do.
    const auto& cause = written.error().shortForm;
    // TRANSLATORS: %1 is what went wrong, %2 what the disk said ("No space left on the disk").
    m_s.alert({i18nc("Alert title", "Couldn't save"),
               cause.empty() ? written.error().message : i18nc("Alert text", "%1 %2.", written.error().message, cause),
               {i18nc("Alert button", "OK")}});
    // Returns before `afterSave`, so a failed write cannot end the session.
    return;
  }
  // A given `afterSave` shows its own toast; the general one would only replace it.
  if (afterSave) afterSave();
  else
    m_s.toast(isSummary ? i18nc("Pill message", "Summary saved") : i18nc("Pill message", "Dictations saved"), "", 1.6);
}

void DictationSessions::offerSessionResume() {
  const auto session = activeSession();
  if (!session) return;
  const auto entries = m_s.sessionEntries ? m_s.sessionEntries(*session) : std::nullopt;
  if (!entries) {
    // The flag keeps a second call from registering another wait, which would ask the question
    // twice.
    if (m_waitingForHistory || !m_s.whenHistoryLoaded) return;
    m_waitingForHistory = true;
    std::weak_ptr<bool> weak = m_alive;
    m_s.whenHistoryLoaded([this, weak] {
      if (!isAlive(weak)) return;
      // Reset before the retry, which could then wait again if the entries are still not there.
      m_waitingForHistory = false;
      offerSessionResume();
    });
    return;
  }
  // A session that was started but never used is dropped without asking.
  if (entries->empty()) {
    m_s.defaults.remove(settings::kActiveSessionID);
    if (m_s.historySession) m_s.historySession(std::nullopt);
    return;
  }
  const int pressed =
      m_s.alert({i18nc("Alert title", "Resume your session?"),
                 i18ncp("Alert text",
                        "You have an unfinished session with %1 dictation. Resume to keep adding (and save/summarize "
                        "when ready), or end it. Either way the dictations stay in History.",
                        "You have an unfinished session with %1 dictations. Resume to keep adding (and save/summarize "
                        "when ready), or end it. Either way the dictations stay in History.",
                        int64_t(entries->size())),
                 {i18nc("Alert button", "Resume"), i18nc("Alert button", "End Session")}});
  // Only the first button resumes. The history is told the identifier again, since this run has
  // not heard it yet, and the pill continues from the stored count: 3 entries show 3.
  if (pressed == 0) {
    if (m_s.historySession) m_s.historySession(*session);
    if (m_s.refreshPanel) m_s.refreshPanel();
    if (m_s.setPillCount) m_s.setPillCount(int(entries->size()));
  } else {
    clearSession();
  }
}

}  // namespace dorvu::app
