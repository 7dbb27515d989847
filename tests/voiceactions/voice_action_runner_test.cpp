/*
 * Runs voice actions against in-memory fakes and checks what was opened, what was noted and which
 * short text the user gets. The fixture builds one context around its fakes, hands it to
 * VoiceActionRunner::run with a fixed clock, and then drains the manual queue before a test looks
 * at the results. The fakes live as long as the fixture, so their records add up over several runs
 * within one test. The summary, dispatcher and app name tests need no fixture: they work on plain
 * values, lists and lambdas.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/reminders/fake_reminder_service.h"
#include "platform/serial_queue.h"
#include "support/swedish_interface.h"
#include "support/temp_dir.h"
#include "voiceactions/voice_action_dispatch.h"
#include "voiceactions/voice_action_runner.h"

namespace dorvu {
namespace {

using Kind = VoiceActionTarget::Kind;
using Problem = VoiceActionRunner::Problem;

class FakeWorkspace final : public VoiceActionWorkspace {
 public:
  std::set<std::string> installed = {"org.gnome.Calendar", "thunderbird"};
  std::vector<AppQuitter::App> running;
  std::vector<std::string> opened, quitRequests;
  bool shortcuts = false;
  std::optional<std::string> front = "Firefox";

  bool hasApplication(const std::string& id) const override { return installed.count(id) > 0; }
  void openApplication(const std::string& id) override { opened.push_back("app:" + id); }
  void openLink(const std::string& link) override { opened.push_back(link); }
  // With shortcuts at its default of false this refuses even the "shortcuts" scheme, so a test has
  // to switch it on to get past the check.
  bool canOpenScheme(const std::string& scheme) const override { return shortcuts && scheme == "shortcuts"; }
  std::vector<AppQuitter::App> runningApps() const override { return running; }
  // Returns how many running entries carry the id, but records the request once however many there
  // are. An id that isn't running gives 0 and leaves no record. The running list itself is not
  // changed, so the same app can be quit again by a later run in the same test.
  int quit(const std::string& id) override {
    int n = 0;
    for (const auto& a : running) n += a.bundleID == id;
    if (n) quitRequests.push_back(id);
    return n;
  }
  std::optional<std::string> frontmostAppName() const override { return front; }
};

class FakeNotes final : public VoiceActionNotes {
 public:
  std::vector<std::pair<std::string, std::optional<std::string>>> added;
  int shown = 0;
  // The time argument is dropped, so a test can check only the text and the source app of a note.
  void add(const std::string& text, double, std::optional<std::string> source) override {
    added.emplace_back(text, std::move(source));
  }
  void show() override { ++shown; }
};

// The default phrase holds the {text} slot, which suits tests that don't care about the wording.
// Tests where the phrase affects the result, such as those for reminders and the dispatcher, pass
// their own.
VoiceAction actionWith(std::vector<VoiceActionTarget> targets, std::string phrase = "gör det {text}") {
  VoiceAction a;
  a.id = Uuid::random();
  a.phrase = std::move(phrase);
  a.setTargets(targets);
  return a;
}

class RunnerTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  FakeWorkspace workspace;
  FakeNotes notes;
  // Members are built in the order they are declared. The queue must therefore stand above the
  // reminder service that is given it, and both above the context, which takes the address of the
  // service.
  ManualQueue main;
  reminders::FakeReminderService reminders{main};
  std::vector<std::string> logLines;
  std::vector<VoiceActionRunner::AsyncFailure> failures;
  // The log lambda captures the fixture, so the context must not be used after the fixture is
  // gone.
  VoiceActionRunner::Context context{
      workspace, notes, &reminders, {}, Calendar("Europe/Stockholm"), "sv", [this](LogLevel, const std::string& l) {
        logLines.push_back(l);
      }};
  // Monday 3 March 2025, 14:05 in Stockholm. The note stamps and the due dates worked out from
  // words like "i morgon" depend on this moment, so changing it means changing those expectations
  // too.
  const double now = *Calendar("Europe/Stockholm").date(2025, 3, 3, 14, 5);

  VoiceActionRunner::Summary run(const VoiceAction& a, std::optional<std::string> slot, bool localMode = false,
                                 std::optional<std::string> phrase = std::nullopt) {
    // The summary is taken before the queue is drained. A failure that is reported only while
    // draining therefore lands in failures and is not part of the returned summary.
    auto s = VoiceActionRunner::run(a, slot, phrase, now, localMode, context,
                                    [this](VoiceActionRunner::AsyncFailure f) { failures.push_back(f); });
    main.drain();
    return s;
  }
};

TEST_F(RunnerTest, OneTargetGivesItsHeadlineOrItsName) {
  // The spoken name and the id differ here: "Mail" has the id thunderbird. The quit cases speak
  // the name, while the requests checked at the end hold the id.
  workspace.running = {{"Mail", "thunderbird", {}}, {"Notes", "org.gnome.Notes", {}}};
  struct Case {
    VoiceActionTarget target;
    std::optional<std::string> slot;
    std::string pill;
  };
  const Case cases[] = {
      {VoiceActionTarget::of(Kind::DorvuNote), "köp mjölk", "Noted"},
      {VoiceActionTarget::of(Kind::WebSearch), "katter", "Searching\u2026"},
      {VoiceActionTarget::of(Kind::AskClaude), std::nullopt, "Opened Claude"},
      {VoiceActionTarget::of(Kind::QuitNamedApps), "mail and notes", "Quit Mail and Notes"},
      {VoiceActionTarget::of(Kind::QuitNamedApps), "photoshop", "Nothing to quit"},
      {VoiceActionTarget::application("org.gnome.Calendar", "Calendar"), std::nullopt, "Opened Calendar"},
      {VoiceActionTarget::quitApp("app.dorvu.app", "Dorvu"), std::nullopt, "Dorvu wasn't running"},
      {VoiceActionTarget::quitApp("thunderbird", "Mail"), std::nullopt, "Quit Mail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.summary());
    const auto a = actionWith({c.target});
    const auto s = run(a, c.slot);
    // A target that had nothing to do still counts as opened and is no problem. Both "Nothing to
    // quit" and "Dorvu wasn't running" come with opened at 1 and an empty problem list.
    EXPECT_EQ(s.opened, 1);
    EXPECT_TRUE(s.problems.empty());
    EXPECT_EQ(s.pillText(c.target.summary()), c.pill);
  }
  // The cases share the fakes, so this also shows that none of the other seven added a note. The
  // text gets a capital first letter, and the source is the frontmost app.
  EXPECT_EQ(notes.added.size(), 1u);
  EXPECT_EQ(notes.added[0].first, "Köp mjölk");
  EXPECT_EQ(notes.added[0].second, std::optional<std::string>("Firefox"));
  // "mail and notes" gives the first two requests in spoken order, and the last case quits
  // thunderbird once more. The photoshop and Dorvu cases leave no request.
  EXPECT_EQ(workspace.quitRequests, (std::vector<std::string>{"thunderbird", "org.gnome.Notes", "thunderbird"}));
}

TEST_F(RunnerTest, ProblemsNeverStopTheOtherTargets) {
  const auto three = actionWith({VoiceActionTarget::application("org.gnome.Calendar", "Calendar"),
                                 VoiceActionTarget::application("outlook", "Outlook"),
                                 VoiceActionTarget::link("https://example.org/x")});
  // The missing app is the middle target, so the link after it shows that the run went on. The
  // total in the text is opened plus problems: 2 + 1 = 3.
  auto s = run(three, std::nullopt);
  EXPECT_EQ(s.opened, 2);
  ASSERT_EQ(s.problems, (std::vector<Problem>{{Problem::Kind::ApplicationMissing, "Outlook"}}));
  EXPECT_FALSE(s.headline);
  EXPECT_EQ(s.pillText("x"), "Opened 2 of 3. Outlook not found");
  EXPECT_EQ(workspace.opened, (std::vector<std::string>{"app:org.gnome.Calendar", "https://example.org/x"}));
  // The log names the action by its raw phrase, with the {text} slot still in it.
  EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Voice action 'gör det {text}': Outlook not found"),
            logLines.end());

  const auto bothFail =
      actionWith({VoiceActionTarget::folder((dir / "missing").string()), VoiceActionTarget::link("not a link")});
  // Both targets fail, but the text names only the first problem, and a folder by its last path
  // part instead of the full path.
  s = run(bothFail, std::nullopt);
  EXPECT_EQ(s.pillText("x"), "Nothing opened. missing not found");
  // When the single target of an action fails, the problem stands alone, without the "Nothing
  // opened." that two failed targets get.
  s = run(actionWith({VoiceActionTarget::link("not a link")}), std::nullopt);
  EXPECT_EQ(s.pillText("x"), "not a link isn't a valid link");
  s = run(actionWith({VoiceActionTarget::shortcut("Morgon")}), std::nullopt);
  EXPECT_EQ(s.pillText("x"), "Shortcuts isn't available");
  s = run(actionWith({VoiceActionTarget::ofSpotify({SpotifyCommand::Verb::Pause})}), std::nullopt);
  EXPECT_EQ(s.pillText("x"), "Spotify isn't installed");
  // Each of these targets has a headline of its own, "Noted" and "Searching…", as single runs
  // show. With two that succeed, a count replaces them.
  s = run(actionWith({VoiceActionTarget::of(Kind::DorvuNote), VoiceActionTarget::of(Kind::WebSearch)}), "x");
  EXPECT_EQ(s.pillText("x"), "Opened 2 things");
}

TEST(VoiceActionSummaryTest, PillTextsInBothLanguagesKeepTheirNumbersInOrder) {
  using Summary = VoiceActionRunner::Summary;
  const Problem outlook{Problem::Kind::ApplicationMissing, "Outlook"};
  const Problem link{Problem::Kind::MalformedURL, "x"};
  test::inBothLanguages([&](bool swedish) {
    SCOPED_TRACE(swedish ? "sv" : "en");
    // The fields are the opened count, the problems and the headline. The total isn't stored but
    // follows from the first two, here 2 + 1 = 3 and in the next case 1 + 2 = 3.
    EXPECT_EQ((Summary{2, {outlook}, std::nullopt}.pillText("x")),
              swedish ? "Öppnade 2 av 3. Outlook hittades inte" : "Opened 2 of 3. Outlook not found");
    EXPECT_EQ((Summary{1, {outlook, link}, std::nullopt}.pillText("x")),
              swedish ? "Öppnade 1 av 3. Outlook hittades inte" : "Opened 1 of 3. Outlook not found");
    // List order decides which problem is named: the link comes first here, so Outlook goes
    // unmentioned.
    EXPECT_EQ((Summary{0, {link, outlook}, std::nullopt}.pillText("x")),
              swedish ? "Inget öppnades. x är inte en giltig länk" : "Nothing opened. x isn't a valid link");
    // The name passed in shows up when exactly one target opened, there is no problem and no
    // headline is set. With two opened the count is used and the name is ignored.
    EXPECT_EQ((Summary{1, {}, std::nullopt}.pillText("Firefox")), swedish ? "Öppnade Firefox" : "Opened Firefox");
    EXPECT_EQ((Summary{2, {}, std::nullopt}.pillText("x")), swedish ? "Öppnade 2 saker" : "Opened 2 things");
    // A single blocked target gets the whole sentence to itself, in the same way as other single
    // failures. The dash differs by language: an en dash in Swedish, an em dash in English.
    EXPECT_EQ((Summary{0, {{Problem::Kind::BlockedByLocalMode, "Claude"}}, std::nullopt}.pillText("Claude")),
              swedish ? "Lokalt läge är på \u2013 Claude öppnades inte" : "Local Mode is on \u2014 Claude not opened");
  });
}

TEST_F(RunnerTest, LocalModeBlocksOnlyAskingWithText) {
  const auto claude = actionWith({VoiceActionTarget::of(Kind::AskClaude)}, "fråga claude {text}");
  auto s = run(claude, "vad är klockan", true);
  EXPECT_EQ(s.opened, 0);
  EXPECT_EQ(s.pillText("Claude"), "Local Mode is on \u2014 Claude not opened");
  EXPECT_TRUE(workspace.opened.empty());
  // Without slot text the same action just opens a new chat and carries no dictated words, so
  // local mode lets it through.
  s = run(claude, std::nullopt, true);
  EXPECT_EQ(s.opened, 1);
  EXPECT_EQ(workspace.opened, (std::vector<std::string>{"https://claude.ai/new"}));
  s = run(actionWith({VoiceActionTarget::of(Kind::DorvuNote)}), "privat", true);
  EXPECT_EQ(s.headline, std::optional<std::string>("Noted"));
}

TEST_F(RunnerTest, LinksAreEncodedForTheirQuery) {
  // Letters outside ASCII are escaped byte by byte as UTF-8, so "ä" becomes %C3%A4. A space
  // becomes %20, and "&" must become %26 or it would end the q parameter.
  EXPECT_EQ(VoiceActionRunner::webSearchURL("räksmörgås & öl", context),
            "https://duckduckgo.com/search?q=r%C3%A4ksm%C3%B6rg%C3%A5s%20%26%20%C3%B6l");
  // With no text the search page is opened bare, without an empty q parameter.
  EXPECT_EQ(VoiceActionRunner::webSearchURL(std::nullopt, context), "https://duckduckgo.com");
  // An unescaped "#" would start the fragment and cut the question off at "c", and a bare "+" is
  // often read as a space.
  EXPECT_EQ(VoiceActionRunner::chatGPTURL("a=b?c#d+e", context), "https://chatgpt.com/?q=a%3Db%3Fc%23d%2Be");
  EXPECT_EQ(VoiceActionRunner::chatGPTURL(std::nullopt, context), "https://chatgpt.com/");
  // "&" is escaped here too, but "=" is left as it is, unlike in the ChatGPT link above. An empty
  // name gives no link at all.
  EXPECT_EQ(VoiceActionRunner::shortcutURL("Dag & natt=1"), "shortcuts://run-shortcut?name=Dag%20%26%20natt=1");
  EXPECT_EQ(VoiceActionRunner::shortcutURL(""), std::nullopt);
}

TEST_F(RunnerTest, NotesFilesGetOneLinePerNote) {
  const auto path = dir / "inbox.md";
  const auto a = actionWith({VoiceActionTarget::appendNote(path.string())});
  // Opens the file anew on each call, so it sees what the latest run has written.
  auto read = [&] {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // The file doesn't exist yet, so this run also has to create it. The stamp comes from the
  // fixture's clock.
  auto s = run(a, "buy milk");
  EXPECT_EQ(s.pillText("inbox.md"), "Noted");
  EXPECT_EQ(read(), "- 2025-03-03 14:05 Buy milk\n");
  { std::ofstream(path, std::ios::app) << "no newline"; }
  // The file now ends without a line break, so one has to be added before the new entry or the two
  // would share a line. Spaces and line breaks inside the note shrink to single spaces, which
  // keeps it on one line.
  run(a, "  två\n\n rader ");
  EXPECT_EQ(read(), "- 2025-03-03 14:05 Buy milk\nno newline\n- 2025-03-03 14:05 Två rader\n");
  const auto empty = dir / "empty.md";
  { std::ofstream touch(empty); }
  // An existing but empty file must not get a leading line break: there is no earlier line to
  // finish.
  run(actionWith({VoiceActionTarget::appendNote(empty.string())}), "x");
  std::ifstream in(empty);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "- 2025-03-03 14:05 X\n");

  // The parent folders are missing and are not created. The problem carries just the file name,
  // not the path.
  s = run(actionWith({VoiceActionTarget::appendNote((dir / "no" / "such" / "notes.md").string())}), "x");
  EXPECT_EQ(s.problems, (std::vector<Problem>{{Problem::Kind::NoteNotWritable, "notes.md"}}));
}

TEST_F(RunnerTest, RemindersAreAddedWithTheirDueTime) {
  auto a = actionWith({VoiceActionTarget::of(Kind::Reminder), VoiceActionTarget::of(Kind::DorvuNote)},
                      "påminn mig om {text}");
  // The time words leave the title and become the due time: "i morgon klockan 9" counted from 3
  // March gives 4 March 09:00. The leading "att" goes as well.
  auto s = run(a, "att ringa mamma i morgon klockan 9");
  EXPECT_EQ(s.opened, 2);
  ASSERT_EQ(reminders.made.size(), 1u);
  EXPECT_EQ(reminders.made[0].title, "Ringa mamma");
  EXPECT_EQ(reminders.made[0].due, Calendar("Europe/Stockholm").date(2025, 3, 4, 9, 0));
  EXPECT_TRUE(reminders.made[0].hasTime);
  // The link word the phrase swallowed is put back before the words are read.
  run(actionWith({VoiceActionTarget::of(Kind::Reminder)}, "påminn mig om {text}"), "mötet på fredag");
  ASSERT_EQ(reminders.made.size(), 2u);
  EXPECT_EQ(reminders.made[1].title, "Mötet");
  // "på fredag" counted from Monday 3 March is Friday 7 March. No hour was spoken, so the due date
  // is the bare day.
  EXPECT_EQ(reminders.made[1].due, Calendar("Europe/Stockholm").date(2025, 3, 7));

  // Makes the next save fail. The error reaches the test through the failure callback.
  reminders.failNext = {reminders::ReminderFailure::SaveFailed};
  run(actionWith({VoiceActionTarget::of(Kind::Reminder)}), "ring Kim");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(std::get<reminders::ReminderFailure>(failures[0]), reminders::ReminderFailure::SaveFailed);
  // Without slot text there is nothing to be reminded of, so the reminders app is opened instead.
  run(actionWith({VoiceActionTarget::of(Kind::Reminder)}), std::nullopt);
  EXPECT_EQ(reminders.opened, 1);
}

TEST(VoiceActionDispatch, TheGateDecidesWhatRuns) {
  std::vector<VoiceAction> actions = {actionWith({VoiceActionTarget::of(Kind::Reminder)}, "påminn mig {text}"),
                                      actionWith({VoiceActionTarget::of(Kind::QuitNamedApps)}, "stäng {text}"),
                                      actionWith({VoiceActionTarget::of(Kind::QuitNamedApps)}, "stäng allt")};
  std::vector<std::string> runs, logs;
  // The dispatcher gets its actions, language, running apps, clock and log as callbacks. The run
  // callback only writes down the matched phrase and the dictated text, so no action is carried
  // out.
  VoiceActionDispatch dispatch(
      {[&] { return actions; }, [] { return std::string("sv"); },
       [] {
         return std::vector<AppQuitter::App>{{"Firefox", "firefox", {}}};
       },
       [&](const VoiceActionMatcher::Hit& h, const std::string& d) { runs.push_back(h.matchedPhrase + "|" + d); },
       [] { return *Calendar("Europe/Stockholm").date(2025, 3, 5, 10); }, [] { return Calendar("Europe/Stockholm"); },
       [&](LogLevel, const std::string& l) { logs.push_back(l); }});
  struct Case {
    const char* dictated;
    bool ends;
    const char* log;  // the line logged, or null for none
  };
  // Matching a phrase isn't enough. The question about the code fits "påminn mig {text}" and
  // "stäng photoshop" fits "stäng {text}", yet both are turned down with a logged reason. "stäng
  // allt" equals the third phrase word for word but neither runs nor logs.
  const Case cases[] = {
      {"hej där", false, nullptr},
      {"påminn mig att ringa Kim i morgon", true, nullptr},
      {"påminn mig vad koden var?", false, "Voice action 'påminn mig {text}' passed over: not a reminder"},
      {"stäng firefox", true, nullptr},
      {"stäng photoshop", false, "Voice action 'stäng {text}' passed over: not the name of a running app (1 running)"},
      {"stäng allt", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dictated);
    logs.clear();
    const size_t before = runs.size();
    EXPECT_EQ(dispatch.tryVoiceAction(c.dictated), c.ends);
    // Ties the return value to the effect: true must mean exactly one new run, false none.
    EXPECT_EQ(runs.size(), before + (c.ends ? 1 : 0));
    if (c.log) {
      EXPECT_EQ(logs, (std::vector<std::string>{c.log}));
    } else {
      EXPECT_TRUE(logs.empty());
    }
  }
  // The cases after "stäng firefox" ran nothing, so it is still the last entry. The run callback
  // receives the full dictated text, not just the slot.
  EXPECT_EQ(runs.back(), "stäng {text}|stäng firefox");
}

TEST(AppQuitter, SpokenNamesDenoteOneRunningAppEach) {
  // The last field lists further names, so "mail" finds Thunderbird through it.
  const std::vector<AppQuitter::App> running = {{"Firefox", "firefox", {}},
                                                {"Thunderbird", "thunderbird", {"Mail"}},
                                                {"GNOME Terminal", "org.gnome.Terminal", {}},
                                                {"Terminator", "terminator", {}},
                                                {"Éditeur", "editor", {}}};
  struct Case {
    const char* spoken;
    std::optional<std::vector<std::string>> ids;
  };
  // Commas, "&", "och" and "and" separate names, while case, accents and a closing full stop don't
  // matter. Ids come in spoken order without repeats. One name that fits no app makes the whole
  // list fail, so "firefox and photoshop" doesn't yield Firefox alone.
  const Case cases[] = {
      {"firefox", std::vector<std::string>{"firefox"}},
      {"Firefox och mail.", std::vector<std::string>{"firefox", "thunderbird"}},
      {"firefox, thunderbird & firefox", std::vector<std::string>{"firefox", "thunderbird"}},
      {"editeur", std::vector<std::string>{"editor"}},
      {"term", std::nullopt},  // two partial matches
      {"gnome", std::vector<std::string>{"org.gnome.Terminal"}},
      {"firefox and photoshop", std::nullopt},
      {"Firefox\tAND\nmail", std::vector<std::string>{"firefox", "thunderbird"}},
      {"Firefox och", std::nullopt},  // an "och" with nothing after it separates nothing
      {"firefox,och mail", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken);
    const auto apps = AppQuitter::apps(c.spoken, running);
    // Past this point both sides agree on having a value, so reading c.ids below is valid once
    // apps is known to be set.
    ASSERT_EQ(apps.has_value(), c.ids.has_value());
    if (!apps) continue;
    std::vector<std::string> ids;
    for (const auto& a : *apps) ids.push_back(a.bundleID);
    EXPECT_EQ(ids, *c.ids);
  }
  EXPECT_EQ(AppQuitter::appNameList({"A", "B", "C"}), "A, B and C");
}

TEST(AppQuitter, OnlyWholeLeadingOrTrailingWordsOfOneProgramsNameStandForIt) {
  // The two Text Editor entries differ only in id, which makes both the full name and its last
  // word ambiguous.
  const std::vector<AppQuitter::App> running = {{"Microsoft Word", "word", {}},
                                                {"Android Studio", "android-studio", {}},
                                                {"Visual-Studio Code", "code", {}},
                                                {"Text Editor", "gedit-1", {}},
                                                {"Text Editor", "gedit-2", {}}};
  struct Case {
    const char* spoken;
    std::optional<std::vector<std::string>> ids;
  };
  // "soft" and "droid" sit inside a word and so match nothing. A hyphen counts as a word break,
  // which lets "visual studio code" find "Visual-Studio Code". Input of nothing but punctuation
  // holds no name and gives no value, not an empty list.
  const Case cases[] = {
      {"soft", std::nullopt},
      {"droid", std::nullopt},
      {"word", std::vector<std::string>{"word"}},
      {"microsoft", std::vector<std::string>{"word"}},
      {"visual studio code", std::vector<std::string>{"code"}},
      {"Visual Studio", std::vector<std::string>{"code"}},
      {"studio", std::vector<std::string>{"android-studio"}},  // a middle word stands for nothing
      {"android", std::vector<std::string>{"android-studio"}},
      {"text editor", std::nullopt},  // two running programs of that name
      {"editor", std::nullopt},
      {"word and soft", std::nullopt},
      {"!!, &", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken);
    const auto apps = AppQuitter::apps(c.spoken, running);
    ASSERT_EQ(apps.has_value(), c.ids.has_value());
    if (!apps) continue;
    std::vector<std::string> ids;
    for (const auto& a : *apps) ids.push_back(a.bundleID);
    EXPECT_EQ(ids, *c.ids);
  }
}

}  // namespace
}  // namespace dorvu
