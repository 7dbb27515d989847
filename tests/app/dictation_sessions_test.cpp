/*
 * Drives a DictationSessions object through starting, ending, saving, summarizing and resuming a
 * session, with its outside services replaced by lambdas that record what they are given.
 * SessionRig holds both the answers those lambdas return and the lists they fill, so a test sets
 * fields, calls a method and compares the lists. Alerts and save panels answer inside the call,
 * while the outcome of a summary waits on a ManualQueue until the test drains it. An active
 * session shows as the stored activeSessionID default. The clock stands at 14:30 and a new session
 * is called S1, so file names, headers and history entries can be compared exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include "app/dictation_sessions.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::app;
using Clock = DictationSessions::Clock;

namespace {

// A local time of day, so that the "[HH:mm]" blocks read the same in any time zone.
Clock::time_point at(int hour, int minute) {
  // tm_year counts from 1900 and tm_mon from 0, so 126, 2 and 6 mean 6 March 2026. The empty
  // braces leave the seconds at 0.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 6;
  t.tm_hour = hour;
  t.tm_min = minute;
  // Minus one lets mktime work out whether daylight saving applies. The 0 left by the braces would
  // claim standard time and could shift the hour in a zone that has summer time on that date.
  t.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&t));
}

// Makes an entry of session S1, the identifier the rig hands out. The text doubles as the id, so
// two entries need different texts to have different ids.
HistoryEntry dictation(std::string text, int hour, int minute, bool localOnly = false) {
  HistoryEntry e;
  // Copied before the next line moves from text; in the other order the id would come from a
  // moved-from string.
  e.id = text;
  e.cleanText = std::move(text);
  e.timestamp = at(hour, minute);
  e.sessionID = "S1";
  if (localOnly) e.localOnly = true;
  return e;
}

// A file that can't be opened gives an empty string and no error, so callers look for text that
// must be there.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The sessions over recorded alerts, panels and a fake cloud.
struct SessionRig {
  // Member order matters. defaults is built from dir, and sessions, declared last, is destroyed
  // first, while the queue, the defaults and the lists its lambdas write to are still alive.
  test::TempDir dir;
  UserDefaults defaults{dir / "s.json", dir / "m.json"};
  ManualQueue main;
  // An empty list means loaded with nothing in it. No list at all makes the sessions wait through
  // whenHistoryLoaded.
  std::optional<std::vector<HistoryEntry>> history = std::vector<HistoryEntry>{};  // none: not loaded
  std::optional<std::string> historySession;
  bool busy = false;
  std::vector<std::string> toasts, notices, logs;
  // Each notice's time on screen ("until dismissed" when it has none) and symbol.
  std::vector<std::string> noticeLooks;
  // An element without a value records the count being taken away, as the end of a session does.
  std::vector<std::optional<int>> counts;
  std::vector<SessionAlert> alerts;
  std::vector<int> answers;  // the buttons pressed, in turn
  std::vector<SessionSavePanel> panels;
  std::optional<std::filesystem::path> saveTo;  // none: the panel is cancelled
  std::vector<std::string> summarized;
  // A test puts a CleanupError here in place of the text to make the summary fail.
  ai::CleanupOutcome summary = std::string("Three points.");
  std::vector<std::string> clipboard;
  // Kept uncalled, so that a test decides when the history counts as loaded.
  std::vector<std::function<void()>> loadWaiters;
  int dismissed = 0;
  std::unique_ptr<DictationSessions> sessions;

  // With a `locale` the header's date is the sessions' own, in that locale.
  explicit SessionRig(std::optional<ui::InterfaceLocale> locale = std::nullopt) {
    // The lambdas below capture this, so a rig has to stay where it was built; the tests hold it
    // as a local variable and don't move it.
    DictationSessions::Services s{main, defaults, [this](LogLevel, const std::string& l) { logs.push_back(l); }};
    // Filters anew at each call and keeps the order of history, so a test can swap the entries
    // between two steps and the next call sees the new ones.
    s.sessionEntries = [this](const std::string& id) -> std::optional<std::vector<HistoryEntry>> {
      if (!history) return std::nullopt;
      std::vector<HistoryEntry> out;
      for (const auto& e : *history)
        if (e.sessionID == id) out.push_back(e);
      return out;
    };
    s.historySession = [this](const std::optional<std::string>& id) { historySession = id; };
    s.whenHistoryLoaded = [this](std::function<void()> f) { loadWaiters.push_back(std::move(f)); };
    s.busy = [this] { return busy; };
    s.toast = [this](const std::string& t, const std::string&, double) { toasts.push_back(t); };
    s.notice = [this](const std::string& t, const std::string&, std::optional<double> seconds,
                      const std::string& symbol) {
      notices.push_back(t);
      noticeLooks.push_back((seconds ? std::to_string(int(*seconds)) + " s" : std::string("until dismissed")) + ", " +
                            (symbol.empty() ? std::string("no symbol") : symbol));
    };
    s.dismissToast = [this] { ++dismissed; };
    s.setPillCount = [this](std::optional<int> c) { counts.push_back(c); };
    s.alert = [this](const SessionAlert& a) {
      alerts.push_back(a);
      // Minus one is no button's position, so a test that sets no answers doesn't press the first
      // button by accident.
      if (answers.empty()) return -1;
      const int pressed = answers.front();
      answers.erase(answers.begin());
      return pressed;
    };
    s.savePanel = [this](const SessionSavePanel& p, std::function<void(std::optional<std::filesystem::path>)> done) {
      panels.push_back(p);
      // Answers before returning, so the file is written, or the cancel handled, by the time the
      // tested call comes back.
      done(saveTo);
    };
    s.summarize = [this](const std::string& text, std::function<void(ai::CleanupOutcome)> done) {
      summarized.push_back(text);
      // Calls back on the caller's stack. The sessions still take the outcome through main, which
      // is why no panel is open until a test drains that queue.
      done(summary);
    };
    s.copyToClipboard = [this](const std::string& t) { clipboard.push_back(t); };
    s.now = [] { return at(14, 30); };
    s.newIdentifier = [] { return std::string("S1"); };
    // Without a locale the header gets a fixed text, so the expected files don't depend on how the
    // installed ICU writes a time.
    if (locale) s.locale = [locale] { return *locale; };
    else s.dateTimeText = [](Clock::time_point) { return std::string("6 Mar 2026 14:30"); };
    sessions = std::make_unique<DictationSessions>(std::move(s));
  }
  // A session with these dictations, newest first.
  void active(std::vector<HistoryEntry> entries) {
    // Stores the identifier directly instead of calling toggleSession, so no notice, log line or
    // count is recorded before the step under test.
    defaults.set("activeSessionID", "S1");
    history = std::move(entries);
  }
  bool sessionActive() const { return defaults.contains("activeSessionID"); }
};

}  // namespace

// Calls the text and name builders directly, without a rig. The noun follows the number of
// entries: two give "2 dictations", one gives "1 dictation".
TEST(DictationSessionsTest, TheTextFileListsTheDictationsAsGivenUnderItsHeader) {
  const std::vector<HistoryEntry> two{dictation("Second thought.", 9, 5), dictation("First thought.", 8, 0)};
  EXPECT_EQ(DictationSessions::sessionText(two, std::nullopt, "6 Mar 2026 14:30"),
            "Dorvu session: 2 dictations \u00B7 6 Mar 2026 14:30\n\n"
            "\u2500\u2500 Dictations \u2500\u2500\n\n"
            "[09:05]  Second thought.\n\n"
            "[08:00]  First thought.\n");
  // With a summary the layout changes: the summary comes first under its own heading, and the
  // heading over the entries says that they are what it was made from.
  EXPECT_EQ(DictationSessions::sessionText({two[1]}, std::string("Sum."), "D"),
            "Dorvu session: 1 dictation \u00B7 D\n\n"
            "\u2550\u2550\u2550  SUMMARY  \u2550\u2550\u2550\n\nSum.\n\n\n"
            "\u2550\u2550\u2550  RAW DICTATIONS (what the summary was made from)  \u2550\u2550\u2550\n\n"
            "[08:00]  First thought.\n");
  // An empty summary is no summary; a text ending in a line break gets no second one.
  EXPECT_EQ(DictationSessions::sessionText({dictation("Line\n", 8, 0)}, std::string(""), "D"),
            "Dorvu session: 1 dictation \u00B7 D\n\n\u2500\u2500 Dictations \u2500\u2500\n\n[08:00]  Line\n");
  // Hours and minutes take two digits each, so 9:05 becomes 0905 and names with the same beginning
  // sort by time.
  EXPECT_EQ(DictationSessions::fileName(false, at(14, 30)), "dorvu-session-2026-03-06-1430.txt");
  EXPECT_EQ(DictationSessions::fileName(true, at(9, 5)), "dorvu-session-summary-2026-03-06-0905.txt");
}

TEST(DictationSessionsTest, TheKeyStartsASessionEndsOneOrWaitsForTheDictation) {
  SessionRig r;
  r.busy = true;
  r.sessions->toggleSession();
  EXPECT_EQ(r.toasts, std::vector<std::string>{"Finish the current dictation first"});
  EXPECT_FALSE(r.sessionActive());

  r.busy = false;
  r.sessions->toggleSession();
  EXPECT_EQ(r.sessions->activeSession(), "S1");
  EXPECT_EQ(r.historySession, "S1");
  // A session just started shows 1 although it holds no dictation yet, so the count is not simply
  // the number of entries.
  EXPECT_EQ(r.counts.back(), 1);
  EXPECT_EQ(r.notices, std::vector<std::string>{"Session started"});
  EXPECT_EQ(r.logs, std::vector<std::string>{"Session started"});

  // Nothing said yet: the end asks nothing.
  r.sessions->toggleSession();
  EXPECT_FALSE(r.sessionActive());
  // It held S1 a moment ago, so an empty value proves that the end passed none on to the history.
  EXPECT_FALSE(r.historySession);
  EXPECT_EQ(r.counts.back(), std::nullopt);
  EXPECT_TRUE(r.alerts.empty());
}

// Runs the prompt on a fresh rig for each case. An answer is a position in the button list, so the
// same action has another number in Local Mode: without the summary button, End Session moves from
// 2 to 1.
TEST(DictationSessionsTest, TheEndPromptOffersWhatTheModeAllowsAndDoesWhatIsPicked) {
  struct Case {
    std::string name;
    bool localMode;
    std::vector<int> answers;
    // When false the panel returns no path, which stands for a cancelled panel and not for a
    // failed write.
    bool saveSucceeds;
    bool stillActive;
    std::string lastToast;
  };
  // Backing out of the panel leaves the session open. After the save button that is silent, as
  // nothing new was made; after the summary button a text already exists, and the toast says it
  // was copied.
  for (const Case& c : {
           Case{"end", false, {2}, false, false, "Session ended"},
           Case{"cancel", false, {3}, false, true, ""},
           Case{"save and end", false, {0}, true, false, "Saved \u00B7 session ended"},
           Case{"save cancelled", false, {0}, false, true, ""},
           Case{"summarize and end", false, {1}, true, false, "Summarized \u00B7 session ended"},
           Case{"summary panel cancelled", false, {1}, false, true, "Summary copied to clipboard"},
           Case{"local mode: end is the third button", true, {1}, false, false, "Session ended"},
       }) {
    SCOPED_TRACE(c.name);
    SessionRig r;
    r.defaults.set("localModeEnabled", c.localMode);
    r.active({dictation("Two.", 9, 0), dictation("One.", 8, 0)});
    r.answers = c.answers;
    if (c.saveSucceeds) r.saveTo = r.dir / "out.txt";
    r.sessions->confirmEndSession();
    r.main.drain();  // a summary's answer
    // An ASSERT, because the lines below index alerts[0] and must not run on an empty list.
    ASSERT_EQ(r.alerts.size(), 1u);
    EXPECT_EQ(r.alerts[0].message, "End session?");
    const std::vector<std::string> buttons =
        c.localMode ? std::vector<std::string>{"Save & End\u2026", "End Session", "Cancel"}
                    : std::vector<std::string>{"Save & End\u2026", "Summarize & End\u2026", "End Session", "Cancel"};
    EXPECT_EQ(r.alerts[0].buttons, buttons);
    EXPECT_TRUE(r.alerts[0].informative.starts_with("Your 2 dictations stay in History either way."))
        << r.alerts[0].informative;
    EXPECT_EQ(r.sessionActive(), c.stillActive);
    EXPECT_EQ(r.toasts.empty() ? "" : r.toasts.back(), c.lastToast);
    if (c.saveSucceeds) {
      EXPECT_TRUE(read(r.dir / "out.txt").starts_with("Dorvu session: 2 dictations"));
    }
  }
}

TEST(DictationSessionsTest, ASummaryLeavesOutWhatWasSaidInLocalModeAndIsNeverLost) {
  SessionRig r;
  // The local-only entry stands between the other two, so the text sent shows both that it is
  // dropped and that the rest keep their order, joined by an empty line.
  r.active({dictation("Cloud two.", 9, 0), dictation("Private.", 8, 30, true), dictation("Cloud one.", 8, 0)});
  r.saveTo = r.dir / "summary.txt";
  r.sessions->summarizeSession(false);
  EXPECT_EQ(r.summarized, std::vector<std::string>{"Cloud two.\n\nCloud one."});
  EXPECT_EQ(r.notices, std::vector<std::string>{"Summarizing your session\u2026"});
  // The length of the wait is unknown, so the notice has no time of its own; the one dismissal
  // counted after the drain takes it off the screen.
  EXPECT_EQ(r.noticeLooks, std::vector<std::string>{"until dismissed, wand.and.stars"});
  EXPECT_TRUE(r.panels.empty()) << "the answer comes back on the main thread";
  r.main.drain();
  EXPECT_EQ(r.dismissed, 1);
  ASSERT_EQ(r.panels.size(), 1u);
  EXPECT_EQ(r.panels[0], (SessionSavePanel{"Save Session Summary", "dorvu-session-summary-2026-03-06-1430.txt"}));
  const std::string file = read(r.dir / "summary.txt");
  EXPECT_NE(file.find("Three points."), std::string::npos);
  // The local-only text is kept out of the file as well as out of the request.
  EXPECT_EQ(file.find("Private."), std::string::npos);
  EXPECT_EQ(r.toasts.back(), "Summary saved");
  // Called with false, so a saved summary alone does not end the session.
  EXPECT_TRUE(r.sessionActive());

  // A failed summary says so and keeps the session; in Local Mode nothing is sent at all.
  SessionRig f;
  f.active({dictation("One.", 8, 0)});
  f.summary = ai::CleanupError::of(ai::CleanupErrorKind::ServerUnavailable);
  // Called with true, unlike above, to show that a failure leaves the session active in that case
  // too.
  f.sessions->summarizeSession(true);
  f.main.drain();
  EXPECT_EQ(f.toasts.back(), ai::CleanupError::of(ai::CleanupErrorKind::ServerUnavailable).pillText());
  EXPECT_TRUE(f.panels.empty());
  EXPECT_TRUE(f.sessionActive());

  SessionRig l;
  // The entry is not marked local-only, so it is the mode itself that stops the request. The last
  // rig has it the other way round.
  l.defaults.set("localModeEnabled", true);
  l.active({dictation("One.", 8, 0)});
  l.sessions->summarizeSession(false);
  EXPECT_TRUE(l.summarized.empty());
  EXPECT_EQ(l.notices, std::vector<std::string>{"Local Mode is on"});
  EXPECT_EQ(l.noticeLooks, std::vector<std::string>{"5 s, lock.fill"});

  SessionRig o;
  // The mode is off, but leaving out the only entry leaves nothing to send, and no empty request
  // goes out.
  o.active({dictation("Private.", 8, 0, true)});
  o.sessions->summarizeSession(false);
  EXPECT_TRUE(o.summarized.empty());
  EXPECT_EQ(o.toasts.back(), "Nothing to summarize yet");
}

TEST(DictationSessionsTest, SavingKeepsTheSessionAndAFailedWriteIsTold) {
  SessionRig r;
  // No session is stored yet, so this stops before a panel opens; the single panel counted below
  // belongs to the second call.
  r.sessions->saveSession();
  EXPECT_EQ(r.toasts.back(), "Nothing captured yet");
  r.active({dictation("One.", 8, 0)});
  // A folder that was never made lets the write fail whatever rights the tests run with.
  r.saveTo = r.dir / "missing-folder" / "out.txt";
  r.sessions->saveSession();
  ASSERT_EQ(r.panels.size(), 1u);
  EXPECT_EQ(r.panels[0], (SessionSavePanel{"Save Session", "dorvu-session-2026-03-06-1430.txt"}));
  ASSERT_EQ(r.alerts.size(), 1u);
  EXPECT_EQ(r.alerts[0].message, "Couldn't save");
  // The alert gives the file's name without its path, and the reason in plain words.
  EXPECT_EQ(r.alerts[0].informative, "Could not save out.txt. The folder is gone.");
  ASSERT_FALSE(r.logs.empty());
  EXPECT_TRUE(r.logs.back().starts_with("Session save failed: ")) << r.logs.back();
  EXPECT_TRUE(r.sessionActive());
  // The same session is saved again after the failure, this time with the whole file compared.
  r.saveTo = r.dir / "out.txt";
  r.sessions->saveSession();
  EXPECT_EQ(r.toasts.back(), "Dictations saved");
  EXPECT_EQ(
      read(r.dir / "out.txt"),
      "Dorvu session: 1 dictation \u00B7 6 Mar 2026 14:30\n\n\u2500\u2500 Dictations \u2500\u2500\n\n[08:00]  One.\n");
  EXPECT_TRUE(r.sessionActive());
}

// The saved file's first line ends with the moment in the interface's medium date and short time:
// the month by its name and the year in full, hours and minutes without seconds.
TEST(DictationSessionsTest, TheFilesFirstLineEndsWithTheMediumDateAndTheShortTime) {
  struct Case {
    ui::InterfaceLocale locale;
    std::string date;
    std::vector<std::string> times;  // the clock as the locale writes it (ICU puts U+202F before PM)
  };
  // The times are alternatives and one match is enough, since ICU data differs in the space it
  // puts before PM.
  for (const auto& c : {Case{ui::InterfaceLocale::EnglishUS, "Mar 6, 2026", {"2:30\u202FPM", "2:30 PM"}},
                        Case{ui::InterfaceLocale::SwedishSE, "6 mars 2026", {"14:30"}}}) {
    SCOPED_TRACE(c.date);
    SessionRig r(c.locale);
    r.active({dictation("One.", 8, 0)});
    r.saveTo = r.dir / "out.txt";
    r.sessions->saveSession();
    const std::string text = read(r.dir / "out.txt");
    // If there is no line break, find gives npos and substr takes the whole text.
    const std::string first = text.substr(0, text.find('\n'));
    const std::string head = "Dorvu session: 1 dictation \u00B7 " + c.date;
    // Date and time are checked apart, leaving out what stands between them, because locales join
    // the two differently.
    EXPECT_EQ(first.substr(0, head.size()), head) << first;
    EXPECT_TRUE(std::any_of(c.times.begin(), c.times.end(), [&](const std::string& t) { return first.ends_with(t); }))
        << first;
    // Seconds would read 2:30:00 or 14:30:00, and both contain this piece.
    EXPECT_EQ(first.find(":30:"), std::string::npos) << "no seconds: " << first;
  }
}

TEST(DictationSessionsTest, AtLaunchAStoredSessionIsOfferedOnceTheHistoryHasLoaded) {
  SessionRig r;
  r.defaults.set("activeSessionID", "S1");
  // With no list the sessions can't tell whether S1 has any dictations, so they register a waiter
  // instead of asking.
  r.history.reset();
  r.sessions->offerSessionResume();
  r.sessions->offerSessionResume();
  EXPECT_EQ(r.loadWaiters.size(), 1u) << "one wait, however often it is asked";
  EXPECT_TRUE(r.alerts.empty());
  // Filled before the waiter runs, because the prompt counts the entries the history holds at that
  // moment.
  r.history = std::vector<HistoryEntry>{dictation("Two.", 9, 0), dictation("One.", 8, 0)};
  r.answers = {0};
  r.loadWaiters[0]();
  ASSERT_EQ(r.alerts.size(), 1u);
  EXPECT_EQ(r.alerts[0].message, "Resume your session?");
  EXPECT_EQ(r.alerts[0].buttons, (std::vector<std::string>{"Resume", "End Session"}));
  EXPECT_NE(r.alerts[0].informative.find("with 2 dictations."), std::string::npos);
  EXPECT_EQ(r.historySession, "S1");
  EXPECT_EQ(r.counts.back(), 2);
  EXPECT_TRUE(r.sessionActive());

  SessionRig e;
  e.defaults.set("activeSessionID", "S1");
  // Loaded but empty, unlike the first rig, so the answer is known at once and no waiting is
  // needed.
  e.history = std::vector<HistoryEntry>{};
  e.sessions->offerSessionResume();
  EXPECT_TRUE(e.alerts.empty()) << "nothing left: removed without a question";
  EXPECT_FALSE(e.sessionActive());

  SessionRig n;
  n.active({dictation("One.", 8, 0)});
  // Position 1 is End Session. Ending from this prompt shows no toast, unlike ending from the end
  // prompt.
  n.answers = {1};
  n.sessions->offerSessionResume();
  EXPECT_FALSE(n.sessionActive());
  EXPECT_TRUE(n.toasts.empty());
}
