/*
 * Drives the application delegate of a ShellFixture through its notices and checks where they end
 * up: a toast on the pill, a desktop notification, the clipboard or the log. A systemNotification
 * port stands in for the desktop: it records each post and reports through its shown callback
 * whether a server displayed it. That report decides whether a notification falls back to the pill
 * and whether the first notes notice counts as given. Ports are set before make() builds the
 * delegate, and settle() lets queued work run where a result depends on it. Two tests call the
 * text builders directly, and the lost-key test runs two launches over one data folder and
 * keyring.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "app/notices.h"
#include "meeting/meeting_session.h"
#include "platform/atomic_file.h"
#include "platform/serial_queue.h"
#include "platform/wav_header.h"
#include "shell_fixture.h"
#include "storage/sealed_store.h"
#include "storage/store_fixture.h"
#include "storage/transcript_store.h"

using namespace dorvu;
using dorvu::test::ShellFixture;

namespace {
// One call of the systemNotification port, kept so that a test can read its texts after the
// delegate has returned.
struct Posted {
  std::string title, body;
  // Pairs of action key and button label, in the order they were passed.
  std::vector<std::pair<std::string, std::string>> actions;
  // The delegate's own answer handler; calling it with an action key plays the user's click.
  std::function<void(const std::string&)> onAction;
};
}  // namespace

// Two things choose the route: whether a pill is there, and whether the call was showNotice or
// postUserNotification. showNotice goes to the pill first and posts only without one;
// postUserNotification posts first and turns to the pill only when the server does not answer.
TEST(NoticeTest, RoutesBetweenPillAndDesktopNotification) {
  struct Case {
    const char* what;
    bool pill;
    bool serverAnswers;
    bool plain;  // postUserNotification rather than showNotice
    std::vector<std::string> uiLines;
    // Counts calls of the port, not what the user saw, so the rows without a server still expect
    // 1: the post was tried and reported as not shown.
    size_t notifications;
  };
  const std::vector<Case> cases = {
      {"notice with a pill: toast only", true, true, false, {"ui.toast Switched"}, 0},
      {"notice without a pill: notification only", false, true, false, {}, 1},
      {"notice without pill or server: nothing", false, false, false, {}, 1},
      {"plain notification shown by the server", true, true, true, {}, 1},
      {"plain notification, no server: a notice on the pill", true, false, true, {"ui.toast Switched"}, 1},
      {"plain notification, no server, no pill: nothing", false, false, true, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f;
    std::vector<Posted> posted;
    // The answer comes inside the call itself, so a fallback toast is already in the trace when
    // the post returns and no settle() is needed here. The shown callback may be empty, hence the
    // check before calling it.
    f.ports.systemNotification = [&](const std::string& t, const std::string& b, const auto& a, auto h,
                                     const std::string&, auto shown) {
      posted.push_back({t, b, a, h});
      if (shown) shown(c.serverAnswers);
    };
    f.ui.pill = c.pill;
    auto& d = f.make();
    if (c.plain) d.postUserNotification("Switched", "detail");
    else d.showNotice("Switched", "detail");
    std::vector<std::string> ui;
    // The trace also holds lines of other kinds, such as log lines, so only those beginning with
    // "ui." are compared.
    for (const auto& l : f.trace.snapshot())
      if (l.rfind("ui.", 0) == 0) ui.push_back(l);
    EXPECT_EQ(ui, c.uiLines);
    EXPECT_EQ(posted.size(), c.notifications);
    // True for one row only: plain, with a pill and no server. A toast from showNotice is not held
    // to these rules.
    if (c.plain && !c.uiLines.empty()) {
      // It stands in for the notification: its body kept as the second line, a later toast
      // waits for it, and it stays long enough to read.
      ASSERT_EQ(f.ui.toasts.size(), 1u);
      EXPECT_EQ(f.ui.toasts[0].subtitle, "detail");
      EXPECT_TRUE(f.ui.toasts[0].notice);
      EXPECT_GE(f.ui.toasts[0].seconds, 5.0);
    }
  }
}

// The pill stands in for a notification under its tag: a notice that grew replaces its older form
// there as the notification server would.
TEST(NoticeTest, TheStandInOfATaggedNotificationCarriesItsTag) {
  ShellFixture f;
  f.ports.systemNotification = [&](const std::string&, const std::string&, const auto&, auto, const std::string&,
                                   auto shown) {
    // Reporting every post as not shown sends both notifications below to the pill.
    if (shown) shown(false);
  };
  f.ui.pill = true;
  auto& d = f.make();
  d.postUserNotification("Dorvu couldn't save your settings", "The disk is full.", "dorvu-unsaved");
  d.postUserNotification("Switched", "detail");
  ASSERT_EQ(f.ui.toasts.size(), 2u);
  EXPECT_EQ(f.ui.toasts[0].tag, "dorvu-unsaved");
  EXPECT_TRUE(f.ui.toasts[0].notice);
  EXPECT_EQ(f.ui.toasts[1].tag, "") << "an untagged notification stays untagged";
}

// One meeting is named in the title with its word count in the body. Several are counted in the
// title and named in the body, at most three of them: A, B, C stand alone, while a fourth turns
// the list into "A, B, C and more". The word counts are then left out.
TEST(NoticeTest, NotesReadyTextsNameOneMeetingOrCountMany) {
  struct Case {
    std::vector<std::pair<std::string, int64_t>> meetings;
    // True adds the sentence that says where to turn the notices off.
    bool first;
    app::NoticeText text;
  };
  const Case cases[] = {
      {{{"Weekly sync", 812}}, false, {"Notes ready: Weekly sync", "812 words · written on this computer"}},
      {{{"A", 1}, {"B", 2}}, false, {"Notes ready for 2 meetings", "A, B"}},
      {{{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}, false, {"Notes ready for 4 meetings", "A, B, C and more"}},
      {{{"A", 1}, {"B", 2}, {"C", 3}},
       true,
       {"Notes ready for 3 meetings", "A, B, C. Turn this off in the Notes tab of the AI page in Settings."}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::notesReadyTexts(c.meetings, c.first), c.text) << c.text.title;
}

namespace {
// createdAt only has to order the meetings, so small numbers do: 2000 is newer than 1000. With
// notes, the transcript gets two summaries, the older one first, so a reader that took the first
// instead of the last would yield "old notes".
Transcript meetingTranscript(const std::string& title, double createdAt, bool withNotes) {
  Transcript t;
  t.id = Uuid::random();
  t.title = title;
  t.createdAt = Date{createdAt};
  if (withNotes) {
    TranscriptSummary older, newer;
    older.text = "old notes";
    newer.text = "- ship it";
    t.summaries = {older, newer};
  }
  return t;
}
}  // namespace

// The calls that must post nothing come first, so posted[0] and posted[1] further down belong to
// the two calls that do post.
TEST(NoticeTest, NotesReadyNamesTheNewestMeetingAndReplacesItsEarlierNotice) {
  ShellFixture f;
  std::vector<Posted> posted;
  std::vector<std::string> tags;
  f.ports.systemNotification = [&](const std::string& t, const std::string& b, const auto& a, auto h,
                                   const std::string& tag, auto shown) {
    posted.push_back({t, b, a, h});
    tags.push_back(tag);
    if (shown) shown(true);
  };
  auto& d = f.make();
  const Transcript older = meetingTranscript("Planning", 1000, true);
  const Transcript newer = meetingTranscript("Retro", 2000, true);

  f.ui.active = true;
  d.notifyNotesReady({older, newer});
  EXPECT_TRUE(posted.empty()) << "the user is looking at the application";
  // A notice held back must not use up the first-time hint, or the user would never be told where
  // to turn the notices off.
  EXPECT_FALSE(f.defaults.boolValue("autoNotesNotifiedOnce"));
  f.ui.active = false;
  d.notifyNotesReady({});
  EXPECT_TRUE(posted.empty());

  d.notifyNotesReady({older, newer});
  d.notifyNotesReady({newer});
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].title, "Notes ready for 2 meetings");
  EXPECT_NE(posted[0].body.find("Turn this off"), std::string::npos) << "the first notice says where to turn it off";
  EXPECT_EQ(posted[1].body.find("Turn this off"), std::string::npos);
  // The tag comes from the newest meeting. Both posts contain newer, the first beside older and
  // the second alone, so they share one tag and the second replaces the first on the desktop.
  EXPECT_EQ(tags, (std::vector<std::string>{"notes-" + newer.id.str(), "notes-" + newer.id.str()}));
  // "default" is the key the desktop sends for a click on the notification itself; "open" and
  // "copy" are its buttons.
  EXPECT_EQ(posted[0].actions, (std::vector<std::pair<std::string, std::string>>{
                                   {"default", "Open"}, {"open", "Open"}, {"copy", "Copy"}}));
  EXPECT_TRUE(f.defaults.boolValue("autoNotesNotifiedOnce"));
}

// The first notice, the one that says where to turn it off, counts as given only when the desktop
// showed it: without a notification server the next notice is still the first one.
TEST(NoticeTest, NotesReadyCountsAsToldOnlyWhenItWasShown) {
  ShellFixture f;
  std::vector<Posted> posted;
  // Captured by reference, so changing it between posts acts like a notification server that
  // starts later.
  bool served = false;
  f.ports.systemNotification = [&](const std::string& t, const std::string& b, const auto& a, auto h,
                                   const std::string&, auto shown) {
    posted.push_back({t, b, a, h});
    if (shown) shown(served);
  };
  auto& d = f.make();
  const Transcript t = meetingTranscript("Planning", 1000, true);
  // Three posts follow: the first is not shown and leaves the flag unset, the second is shown and
  // still carries the hint, the third comes after the flag is set and lacks it.
  d.notifyNotesReady({t});
  f.settle();
  EXPECT_FALSE(f.defaults.boolValue("autoNotesNotifiedOnce"));
  served = true;
  d.notifyNotesReady({t});
  f.settle();
  EXPECT_TRUE(f.defaults.boolValue("autoNotesNotifiedOnce"));
  d.notifyNotesReady({t});
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_NE(posted[1].body.find("Turn this off"), std::string::npos) << "the first one shown says where";
  EXPECT_EQ(posted[2].body.find("Turn this off"), std::string::npos);
}

// An answer carries only an action key and a transcript id, and the transcript may be gone by the
// time the user clicks. A plain click then still brings the program to the front, while the Open
// button does nothing.
TEST(NoticeTest, AnswersToANotificationRunOnTheMainThreadAndNeedTheTranscript) {
  struct Case {
    const char* what;
    std::string action;
    int transcript;  // 0: with notes, 1: without notes, 2: not stored, 3: not an id
    std::vector<std::string> ui;
    std::vector<std::string> copied;
  };
  const std::vector<Case> cases = {
      {"open shows the transcript and comes to the front", "open", 0, {"ui.transcript", "ui.front"}, {}},
      {"a click on the notification opens too", "default", 1, {"ui.transcript", "ui.front"}, {}},
      {"copy puts the newest notes on the clipboard", "copy", 0, {}, {"- ship it"}},
      {"copy without notes copies nothing and stays behind", "copy", 1, {}, {}},
      {"a deleted transcript: a click only comes to the front", "default", 2, {"ui.front"}, {}},
      {"a deleted transcript: open does nothing", "open", 2, {}, {}},
      {"a garbled id: a click only comes to the front", "default", 3, {"ui.front"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f;
    std::vector<Posted> posted;
    f.ports.systemNotification = [&](const std::string& t, const std::string& b, const auto& a, auto h,
                                     const std::string&, auto shown) {
      posted.push_back({t, b, a, h});
      if (shown) shown(true);
    };
    std::vector<std::string> copied;
    f.ports.copyNotes = [&](const TranscriptSummary& notes) { copied.push_back(notes.text); };
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle();
    Transcript t = meetingTranscript("Weekly sync", 1000, c.transcript == 0);
    // Kind 2 is announced below but never saved, which to the answer looks the same as a
    // transcript deleted after its notice.
    if (c.transcript < 2) d.transcripts()->save(t);
    const std::string id = c.transcript == 3 ? std::string("not-a-uuid") : t.id.str();
    // Launching has written lines of its own; without this the check for an empty trace before
    // settle() would fail.
    f.trace.lines.clear();
    // A posted notice carries the id of a real transcript, so a garbled id can only be handed to
    // notificationResponse directly. That call acts at once, without settle().
    if (c.transcript == 3) {
      d.notificationResponse(c.action, id);
    } else {
      d.notifyNotesReady({t});
      ASSERT_EQ(posted.size(), 1u);
      // The handler only queues the work, since an answer may arrive on another thread; the trace
      // stays empty until settle() runs the main queue.
      posted[0].onAction(c.action);
      EXPECT_TRUE(f.trace.snapshot().empty()) << "not before the main thread runs";
      f.settle();
    }
    std::vector<std::string> ui;
    // Cuts the line at its first space, so that only the kind of call is compared and not its
    // argument, such as the transcript.
    for (const auto& l : f.trace.snapshot())
      if (l.rfind("ui.", 0) == 0) ui.push_back(l.substr(0, l.find(' ')));
    EXPECT_EQ(ui, c.ui);
    EXPECT_EQ(copied, c.copied);
  }
}

// One notice tells of a lost key: what it set aside, which meetings came back from their
// recordings and which transcripts left the library.
TEST(NoticeTest, LostKeyTextsNameWhatWasSetAsideAndWhatLeftTheLibrary) {
  // The body is built from parts: this lead, the list of what was set aside, then the closing
  // words and, where they apply, a sentence on recovered meetings and one on lost folders.
  const std::string lead = "The keyring no longer has the key Dorvu sealed its records with, so ";
  const std::string aside = " set aside in Dorvu's folder; nothing was deleted.";
  struct Case {
    const char* what;
    // In order: the store files set aside, the number of meetings recovered, and the folder names
    // of transcripts that left the library. The transcripts set aside are the sum of the last two:
    // 2 recovered and 1 folder give "3 transcripts". With several folders only the first is named,
    // so three give "A1 and 2 more".
    app::LostKeyRecords records;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"the history alone", {{"history.json"}, 0, {}}, lead + "your dictation history was" + aside},
      {"modes alone", {{"modes.json"}, 0, {}}, lead + "your custom modes were" + aside},
      {"stores and transcripts",
       {{"history.json", "modes.json", "voices.json"}, 2, {"1B2C"}},
       lead + "your dictation history, your custom modes, the voices Dorvu knows and 3 transcripts were" + aside +
           " 2 meetings came back from their recordings as \u201cRecovered meeting\u201d. 1 transcript is no longer in "
           "the library; its folder is 1B2C."},
      {"one meeting back",
       {{}, 1, {}},
       lead + "1 transcript was" + aside + " 1 meeting came back from its recording as \u201cRecovered meeting\u201d."},
      {"transcripts out",
       {{}, 0, {"A1", "B2", "C3"}},
       lead + "3 transcripts were" + aside +
           " 3 transcripts are no longer in the library; their folders are A1 and 2 more (see the log)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = app::lostKeyTexts(c.records);
    EXPECT_EQ(text.title, "Dorvu's key was lost");
    EXPECT_EQ(text.body, c.body);
  }
}

// A keyring that lost the key: the sealed records are set aside and the user is told once, after
// the recovery, what went and which transcripts left the library with it, whenever the keyring
// answers: before the launch has looked, or long after it (a password prompt left standing, a
// keyring that starts after the program). The meeting comes back from its recording; the file's
// transcript is named by its folder. The next launch has the new key and says nothing.
TEST(NoticeTest, ALostKeyIsToldOnceAfterTheMeetingsAreRecovered) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  for (const bool answersLate : {false, true}) {
    SCOPED_TRACE(answersLate ? "the keyring answers after the launch" : "the keyring answers at once");
    // Outlives the fixture and is shared by the helpers of the earlier run, the first launch and
    // the next one, so a key removed or made by one is seen by the others.
    FakeSecretStore keyring("fake");
    // The fixture takes ownership in the next statement; this pointer is kept only to call
    // answer() later, and stays null when the keyring answers at once.
    test::PromptingStore* prompting = answersLate ? new test::PromptingStore(keyring, true) : nullptr;
    ShellFixture f(false, prompting ? std::unique_ptr<SecretStore>(prompting)
                                    : std::make_unique<test::SharedSecretStore>(keyring));
    // In the late case no answer comes until answer() is called further down, so the wait for the
    // keyring is kept to 20 ms.
    f.keychain.setAskLimit(20ms);
    const fs::path data = f.dir / "data", transcripts = data / "transcripts";
    // The first entry is a single sealed file; the second is a folder whose subfolders, one per
    // transcript, each hold a sealed transcript.json.
    const std::vector<KeychainHelper::SealedPath> sealed = {{data / "history.json"}, {transcripts, "transcript.json"}};
    Transcript meeting, file;
    meeting.title = "Standup";
    meeting.status = TranscriptStatus{TranscriptStatus::Kind::Done};
    file.title = "Interview";
    file.source.file = TranscriptSource::File{"/home/user/interview.m4a", std::nullopt, false};
    {
      // Plays an earlier run of the program: it makes the key in the shared keyring and leaves two
      // transcripts and a history sealed with it.
      KeychainHelper before(std::make_unique<test::SharedSecretStore>(keyring), f.dir / "keyring-backend", f.logger);
      const auto key = before.historyKey();
      ASSERT_TRUE(key);
      ManualQueue io;
      TranscriptStore store({io, transcripts, [key] { return key; }, f.logger}, false);
      store.save(meeting);
      store.save(file);
      // Waits until both transcripts are on disk; the launch below must find them there.
      store.drained().get();
      // A 44-byte WAV header and 32000 bytes of zeros, which is silence. Only the meeting's folder
      // gets a recording, so only the meeting can come back; the interview has nothing to be
      // rebuilt from.
      std::vector<uint8_t> sound(44 + 32000, 0);
      const auto header = wav::header(wav::Format{}, 32000);
      std::copy(header.begin(), header.end(), sound.begin());
      ASSERT_TRUE(writeFileAtomically(store.folder(meeting.id) / "you.wav", sound));
      const std::string history = R"({"version":1,"entries":[]})";
      auto bytes = sealStoreData(std::span(reinterpret_cast<const uint8_t*>(history.data()), history.size()), before);
      ASSERT_TRUE(bytes);
      ASSERT_TRUE(writeFileAtomically(data / "history.json", *bytes));
    }
    // Only the key goes. The sealed files stay on disk, now unreadable, which is the state the
    // launch has to notice.
    ASSERT_TRUE(keyring.remove(KeychainHelper::kService, KeychainHelper::kStoreKeyAccount));

    std::vector<Posted> posted;
    f.ports.systemNotification = [&](const std::string& t, const std::string& b, const auto& a, auto h,
                                     const std::string&, auto shown) {
      posted.push_back({t, b, a, h});
      if (shown) shown(true);
    };
    // Keeps the recovery sessions alive after the port returns, since their work may still be
    // queued.
    std::vector<std::shared_ptr<meeting::MeetingSession>> sessions;
    f.ports.recoverMeetings = [&](TranscriptStore& store) {
      meeting::MeetingSession::Dependencies deps{&store, {}, {}};
      deps.model = [](const std::string&) { return std::optional<std::string>("revovuvavo"); };
      deps.language = [] { return std::string("en"); };
      sessions.push_back(meeting::MeetingSession::create(f.main, deps));
      sessions.back()->recoverInterrupted();
    };
    // Counts by title, because a launch may post other notifications too.
    auto told = [&] {
      return std::count_if(posted.begin(), posted.end(),
                           [](const Posted& p) { return p.title == "Dorvu's key was lost"; });
    };
    f.keychain.setSealedPaths(sealed);
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle();
    if (answersLate) {
      EXPECT_EQ(told(), 0) << "told before the keyring answered";
      std::promise<void> arrived;
      // Registered before answer() is called, so that the arrival cannot slip by unseen.
      f.keychain.whenKeyArrives([&arrived] { arrived.set_value(); });
      prompting->answer();
      ASSERT_EQ(arrived.get_future().wait_for(20s), std::future_status::ready) << "the keyring never answered";
      // The stores read again, then the notice waits for the transcripts.
      f.settle();
      f.settle();
    }
    ASSERT_EQ(told(), 1);
    // A reference into posted, good only until posted grows or is cleared. The check above that
    // exactly one notice was told also keeps this from dereferencing the end iterator.
    const auto& body = std::find_if(posted.begin(), posted.end(), [](const Posted& p) {
                         return p.title == "Dorvu's key was lost";
                       })->body;
    EXPECT_NE(body.find("your dictation history and 2 transcripts were set aside"), std::string::npos) << body;
    EXPECT_FALSE(d.transcripts()->transcript(file.id));
    // Set aside means kept beside the original path under another name: one copy, neither lost nor
    // made twice.
    EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(transcripts / file.id.str() / "transcript.json").size(), 1u);
    if (answersLate) {
      // The meetings were looked at for recovery before the key was known lost: the notice says
      // that both left the library, and the next start brings the meeting back.
      EXPECT_NE(body.find("2 transcripts are no longer in the library"), std::string::npos) << body;
    } else {
      for (const std::string& part : {std::string("1 meeting came back from its recording"),
                                      "1 transcript is no longer in the library; its folder is " + file.id.str()})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
      const auto back = d.transcripts()->transcript(meeting.id);
      ASSERT_TRUE(back);
      // The title "Standup" was inside the sealed transcript and went with the key; the recording
      // can give back only the sound, so the meeting gets a general title.
      EXPECT_EQ(back->title, "Recovered meeting");
    }

    // The first launch ends completely before the second opens the same data folder. Clearing
    // posted makes told() count the second launch alone.
    f.delegate.reset();
    sessions.clear();
    posted.clear();
    // A fresh helper over the plain shared store, so the second launch gets its key at once in
    // both cases, even where the first had to wait.
    KeychainHelper again(std::make_unique<test::SharedSecretStore>(keyring), f.dir / "keyring-backend", f.logger);
    again.setSealedPaths(sealed);
    auto context = f.context();
    // The same context as before except for the key helper, which is now the new one. The ports
    // are reused as well, so meeting recovery runs again at this launch.
    app::ShellContext next{context.main,       context.defaults,      context.logger,
                           context.log,        context.notifications, again,
                           context.dataFolder, context.logsFolder,    context.legacySettingsFile};
    f.delegate = std::make_unique<app::AppDelegate>(next, f.ports);
    f.delegate->applicationDidFinishLaunching();
    f.settle();
    EXPECT_EQ(told(), 0) << "told once";
    // When the keyring answered at once the meeting was already back; when it answered late, this
    // launch is the one that recovers it.
    EXPECT_TRUE(f.delegate->transcripts()->transcript(meeting.id));
    f.delegate.reset();  // before the keyring it was made with
  }
}

// The argument tells two events apart: true means the dictation was cut short and the rest must be
// spoken again, false that recording moved to the default microphone. With a pill both become
// toasts and nothing is posted; without one both are posted, in the order they happened.
TEST(NoticeTest, MicrophoneLossBecomesAToastOrANotification) {
  for (bool pill : {true, false}) {
    ShellFixture f;
    std::vector<Posted> posted;
    f.ports.systemNotification = [&](const std::string& t, const std::string& b, const auto& a, auto h,
                                     const std::string&, auto shown) {
      posted.push_back({t, b, a, h});
      if (shown) shown(true);
    };
    f.ui.pill = pill;
    auto& d = f.make();
    d.microphoneLost(true);
    d.microphoneLost(false);
    if (pill) {
      EXPECT_TRUE(posted.empty());
      EXPECT_NE(f.trace.find("ui.toast The microphone stopped"), -1);
      EXPECT_NE(f.trace.find("ui.toast Switched to the default microphone"), -1);
    } else {
      ASSERT_EQ(posted.size(), 2u);
      EXPECT_EQ(posted[0].body, "An audio device changed while you dictated. Dictate the rest again.");
      EXPECT_EQ(posted[1].title, "Switched to the default microphone");
    }
  }
}

// What the user hears after a Launch at Login change from the settings: an approval to give
// opens the desktop's settings of startup programs, a failure says to try again, a success
// says nothing.
TEST(NoticeTest, LaunchAtLoginAnswersFromTheSettings) {
  struct Case {
    const char* what;
    bool requested, needsApproval;
    std::optional<std::string> error;
    // Empty means that no toast may appear at all.
    std::optional<std::string> toast;
    bool opensSettings;
  };
  // A refusal gives the same toast whether the user was turning the setting on or off; only the
  // waiting approval opens the desktop's settings.
  const std::vector<Case> cases = {
      {"turned on", true, false, std::nullopt, std::nullopt, false},
      {"waits for approval", true, true, std::nullopt, "Allow Dorvu to start at login in your desktop's settings",
       true},
      {"refused", true, false, "the autostart folder is read-only",
       "Launch at Login didn't change. Try again in a moment.", false},
      {"refused to turn off", false, false, "busy", "Launch at Login didn't change. Try again in a moment.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f;
    int opened = 0;
    // Returns the name of the program it opened, which the log line checked at the end must
    // repeat.
    f.ports.openLoginItemSettings = [&opened]() -> std::optional<std::string> {
      ++opened;
      return std::string("xfce4-session-settings");
    };
    f.ui.pill = true;
    f.make().launchAtLoginDidChange(c.requested, c.needsApproval, c.error);
    EXPECT_EQ(f.ui.toasts.empty() ? std::nullopt : std::optional(f.ui.toasts.back().title), c.toast);
    EXPECT_EQ(opened, c.opensSettings ? 1 : 0);
    // The cause of a failure goes to the log in its own words; the toast stays general and does
    // not show it.
    if (c.error) {
      EXPECT_NE(f.trace.find("log Launch at Login could not be changed: " + *c.error), -1);
    }
    if (c.opensSettings) {
      EXPECT_NE(f.trace.find("log LoginItem: opened xfce4-session-settings for the programs that start at login"), -1);
    }
  }
}
