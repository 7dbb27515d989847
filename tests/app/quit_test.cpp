#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include "app/session_meeting_control.h"
#include "audio/file_feed_source.h"
#include "audio/float_wav_writer.h"
#include "meeting/meeting_session.h"
#include "platform/atomic_file.h"
#include "dictation/dictation_state.h"
#include "shell_fixture.h"
#include "storage/history_store.h"
#include "storage/notes_store.h"
#include "storage/sealed_store.h"
#include "storage/store_fixture.h"
#include "storage/transcript_store.h"
#include "support/small_disk.h"

using namespace dorvu;
using dorvu::test::ShellFixture;

namespace {

class FakeMeeting final : public app::MeetingControl {
 public:
  State state() const override { return current; }
  void stop(std::function<void()> done) override {
    ++stops;
    pendingStop = std::move(done);
  }
  void whenIdle(std::function<void()> done) override { idleWaiters.push_back(std::move(done)); }
  State current = State::Idle;
  std::vector<std::function<void()>> idleWaiters;
  int stops = 0;
  std::function<void()> pendingStop;
};

void writeTone(const std::filesystem::path& path, double seconds, double hz) {
  auto w = audio::FloatWavWriter::create(path, 16000);
  ASSERT_TRUE(w);
  std::vector<float> s(size_t(seconds * 16000));
  for (size_t i = 0; i < s.size(); ++i) s[i] = float(0.3 * std::sin(2 * M_PI * hz * double(i) / 16000));
  ASSERT_TRUE((*w)->write(s));
  (*w)->close();
}

// The RIFF and data sizes agree with the file's length: a player reads every sample written.
int64_t wavDataBytesIfIntact(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  auto u32 = [&](size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
  };
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF") return -1;
  if (u32(4) != b.size() - 8) return -1;
  if (std::string(b.begin() + 36, b.begin() + 40) != "data" || u32(40) != b.size() - 44) return -1;
  return int64_t(u32(40));
}

}  // namespace

TEST(QuitTest, IdleQuitGivesBackWhatWasBorrowedThenStopsTheServersThenReplies) {
  ShellFixture f;
  auto& d = f.make();
  d.setUndoable(Uuid::random(), std::chrono::system_clock::now() - std::chrono::seconds(1),
                app::AppDelegate::UndoableKind::Dictation);
  bool replied = false;
  EXPECT_EQ(d.shouldTerminate([&] { replied = true; }), app::AppDelegate::TerminateReply::Later);
  f.settle();
  EXPECT_TRUE(replied);
  const std::vector<std::string> order = {"log Quit requested", "clipboard.giveBack -",
                                          "volume.restore 0.5", "dictation.stopServer",
                                          "llm.shutDown",       "log whisper-server shutdown complete"};
  std::vector<std::string> seen;
  for (const auto& line : f.trace.snapshot())
    for (const auto& o : order)
      if (line.rfind(o, 0) == 0) seen.push_back(o);
  EXPECT_EQ(seen, order) << "an undo window that has closed keeps no loan";
  EXPECT_EQ(f.trace.find("ui.confirmQuit"), -1);
  int replies = 0;
  d.shouldTerminate([&] { ++replies; });
  f.settle();
  EXPECT_EQ(replies, 0) << "a second request joins the first quit";
  EXPECT_EQ(std::count(f.trace.lines.begin(), f.trace.lines.end(), "llm.shutDown"), 1);
}

TEST(QuitTest, OpenUndoWindowGivesItsLoanBack) {
  ShellFixture f;
  auto& d = f.make();
  const Uuid loan = Uuid::random();
  d.setUndoable(loan, std::chrono::system_clock::now() + std::chrono::seconds(30),
                app::AppDelegate::UndoableKind::Dictation);
  d.shouldTerminate([] {});
  EXPECT_NE(f.trace.find("clipboard.giveBack " + loan.str()), -1);
}

// Before the computer sleeps a loan that waits for the user's own paste is given back, as the
// launch's sleep watch reports it.
TEST(QuitTest, TheClipboardIsGivenBackBeforeTheComputerSleeps) {
  ShellFixture f;
  auto& d = f.make();
  d.handleSystemWillSleep();
  EXPECT_NE(f.trace.find("clipboard.beforeSleep"), -1);
}

// The pill's placement chosen in the settings applies at once: switched off it goes, switched
// on again it is made anew in the dictation's face.
TEST(QuitTest, ThePillsPlacementAppliesAtOnce) {
  ShellFixture f;
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  ASSERT_TRUE(f.ui.pill);
  f.defaults.set("showFloatingPill", false);
  d.pillVisibilitySettingChanged();
  EXPECT_FALSE(f.ui.pill);
  f.trace.lines.clear();
  d.setAppState(dictation::AppState::Recording);
  f.defaults.set("showFloatingPill", true);
  d.pillVisibilitySettingChanged();
  EXPECT_TRUE(f.ui.pill);
  const auto lines = f.trace.snapshot();
  const auto made = std::find(lines.begin(), lines.end(), "ui.pill");
  ASSERT_NE(made, lines.end());
  EXPECT_NE(std::find(made, lines.end(), "ui.pillFace recording"), lines.end()) << "the new pill shows the recording";
}

TEST(QuitTest, MeetingStatesDecideBetweenAskingWaitingAndCancelling) {
  using State = app::MeetingControl::State;
  {
    SCOPED_TRACE("Cancel while recording keeps the meeting and calls off a language relaunch");
    ShellFixture f;
    FakeMeeting meeting;
    meeting.current = State::Recording;
    f.ports.meetings = &meeting;
    f.ui.answerStopAndQuit = false;
    auto& d = f.make();
    d.relaunchRequested = true;
    bool replied = false;
    EXPECT_EQ(d.shouldTerminate([&] { replied = true; }), app::AppDelegate::TerminateReply::Cancel);
    f.settle(10);
    EXPECT_FALSE(replied);
    EXPECT_EQ(meeting.stops, 0);
    EXPECT_FALSE(d.relaunchRequested);
    f.ui.answerStopAndQuit = true;
    EXPECT_EQ(d.shouldTerminate([&] { replied = true; }), app::AppDelegate::TerminateReply::Later)
        << "a cancelled quit can be asked again";
    EXPECT_EQ(meeting.stops, 1);
  }
  {
    SCOPED_TRACE("stopping: no question; the stop and the 4 s cap both fire, the shut-down runs once");
    ShellFixture f;
    FakeMeeting meeting;
    meeting.current = State::Stopping;
    f.ports.meetings = &meeting;
    auto& d = f.make();
    int replies = 0;
    EXPECT_EQ(d.shouldTerminate([&] { ++replies; }), app::AppDelegate::TerminateReply::Later);
    EXPECT_EQ(f.trace.find("ui.confirmQuit"), -1);
    f.settle(3.9);
    EXPECT_EQ(replies, 0);
    meeting.pendingStop();
    f.settle(0);
    EXPECT_EQ(replies, 1);
    f.settle(1);
    EXPECT_EQ(replies, 1);
  }
  {
    SCOPED_TRACE("a meeting that never finishes stopping holds the quit 4 s at most");
    ShellFixture f;
    FakeMeeting meeting;
    meeting.current = State::Starting;
    f.ports.meetings = &meeting;
    auto& d = f.make();
    int replies = 0;
    d.shouldTerminate([&] { ++replies; });
    EXPECT_NE(f.trace.find("ui.confirmQuit"), -1);
    f.settle(3.9);
    EXPECT_EQ(replies, 0);
    f.settle(0.2);
    EXPECT_EQ(replies, 1);
  }
}

// Nothing the quit ends starts again: from the moment the quit begins no speech server starts,
// also while the meeting takes its time to stop, long before the shut-down stops the one that
// runs. A quit the user called off leaves the server free to start.
TEST(QuitTest, NoSpeechServerStartsOnceTheQuitHasBegun) {
  using State = app::MeetingControl::State;
  struct Case {
    const char* name;
    State meeting;
    bool stopAndQuit;
    bool quits;
  };
  const Case cases[] = {
      {"no meeting", State::Idle, true, true},
      {"a meeting being recorded, stop and quit", State::Recording, true, true},
      {"a meeting stopping", State::Stopping, true, true},
      {"a meeting being recorded, the quit called off", State::Recording, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFixture f;
    FakeMeeting meeting;
    meeting.current = c.meeting;
    f.ports.meetings = &meeting;
    f.ui.answerStopAndQuit = c.stopAndQuit;
    auto& d = f.make();
    d.shouldTerminate([] {});
    const int ended = f.trace.find("dictation.endServerStarts");
    EXPECT_EQ(ended != -1, c.quits);
    if (c.meeting != State::Idle) EXPECT_EQ(f.trace.find("dictation.stopServer"), -1) << "before the meeting stopped";
    f.settle(5);
    if (c.quits) {
      const int stopped = f.trace.find("dictation.stopServer");
      ASSERT_NE(stopped, -1);
      EXPECT_LT(ended, stopped);
    }
  }
}

// A quit during a meeting keeps both tracks whole: the user's quit once "Stop and Quit" is
// answered, and a session that ends (a logout's SIGTERM) without any question, as nobody is left
// to answer it; here the question would have been cancelled.
TEST(QuitTest, QuitInTheMiddleOfAMeetingKeepsBothTracksIntact) {
  using Cause = app::AppDelegate::QuitCause;
  for (const Cause cause : {Cause::User, Cause::SessionEnds}) {
    SCOPED_TRACE(cause == Cause::User ? "the user quits" : "the session ends");
    ShellFixture f;
    f.ui.answerStopAndQuit = cause == Cause::User;
    app::EventLoop loop;
    f.scheduler = &loop;
    writeTone(f.dir / "you-in.wav", 30, 440);
    writeTone(f.dir / "others-in.wav", 30, 660);
    TranscriptStore store(TranscriptStore::Deps{loop, f.dir / "transcripts",
                                                [] { return std::optional(crypto::SymmetricKey{}); }, f.logger},
                          false);
    meeting::MeetingSession::Dependencies deps;
    deps.store = &store;
    deps.model = [](const std::string&) { return std::optional<std::string>("revovuvavo"); };
    deps.makeSource = [&](const audio::MeetingFiles& files) -> std::shared_ptr<audio::MeetingAudioSource> {
      return audio::FileFeedSource::create(files, {f.dir / "you-in.wav", f.dir / "others-in.wav"}, 1.0);
    };
    auto session = meeting::MeetingSession::create(loop, std::move(deps));
    app::SessionMeetingControl control(session);
    f.ports.meetings = &control;
    f.ports.background = [&](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    auto& d = f.make();

    std::optional<Uuid> id;
    std::optional<app::AppDelegate::TerminateReply> answer;
    loop.post([&] {
      session->startForProbe("sv", "Quit test", [&](Result<Uuid> r) {
        ASSERT_TRUE(r);
        id = *r;
        // Quit 1.5 s into the recording.
        loop.after(1.5, [&] {
          EXPECT_EQ(control.state(), app::MeetingControl::State::Recording);
          answer = d.shouldTerminate([&] { loop.quit(0); }, cause);
        });
      });
    });
    loop.after(20, [&] { loop.quit(1); });  // a hang fails the test instead of blocking it
    ASSERT_EQ(loop.run(), 0);
    ASSERT_TRUE(id);
    EXPECT_EQ(answer, app::AppDelegate::TerminateReply::Later);
    EXPECT_EQ(f.trace.find("ui.confirmQuit") != -1, cause == Cause::User) << "asked only when the user quits";
    EXPECT_EQ(control.state(), app::MeetingControl::State::Idle) << "the meeting stopped before the reply";
    for (const char* track : {"you.wav", "others.wav"}) {
      SCOPED_TRACE(track);
      const int64_t bytes = wavDataBytesIfIntact(store.folder(*id) / track);
      EXPECT_GE(bytes, int64_t(1.0 * 16000 * 2)) << "at least a second of the 1.5 s recorded";
    }
    auto t = store.transcript(*id);
    ASSERT_TRUE(t);
    EXPECT_NE(t->status.kind, TranscriptStatus::Kind::Recording) << "left for transcription, not recording";
    store.drained().get();
  }
}

TEST(QuitTest, ALogoutOrHangUpEndsTheSessionWhileCtrlCIsTheUsersOwnQuit) {
  using Cause = app::AppDelegate::QuitCause;
  const std::vector<std::pair<int, Cause>> cases = {
      {SIGTERM, Cause::SessionEnds}, {SIGHUP, Cause::SessionEnds}, {SIGINT, Cause::User}};
  for (const auto& [signal, cause] : cases) {
    SCOPED_TRACE(signal);
    EXPECT_EQ(app::AppDelegate::quitCauseOf(signal), cause);
  }
}

// Transcripts saved while the keyring gave no key wait in memory; a quit before the key came says
// which were not saved, in the log and in a notification, and still ends.
TEST(QuitTest, TranscriptsStillWaitingForTheKeyAreNamedAtTheQuit) {
  ShellFixture f;
  // The key is recorded as kept by a keyring this run cannot reach: none is made here.
  ASSERT_TRUE(writeFileAtomically(f.dir / "keyring-backend", std::string_view("secret-service")));
  f.collectNotifications();
  const auto& notified = f.notified;
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  Transcript meeting, file;
  meeting.title = "Weekly sync";
  file.title = "Interview";
  d.transcripts()->save(meeting);
  d.transcripts()->save(file);
  f.settle();
  EXPECT_FALSE(std::filesystem::exists(d.transcripts()->folder(meeting.id) / "transcript.json"));
  bool replied = false;
  d.shouldTerminate([&] { replied = true; });
  f.settle();
  EXPECT_TRUE(replied);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].first, "Dorvu couldn't save everything");
  EXPECT_NE(notified[0].second.find("weren't saved"), std::string::npos) << notified[0].second;
  for (const char* title : {"\u201cWeekly sync\u201d", "\u201cInterview\u201d"})
    EXPECT_NE(notified[0].second.find(title), std::string::npos) << notified[0].second;
  EXPECT_NE(f.trace.find("log Quit: 2 transcript(s) not saved, the keyring gave no key"), -1);
  // The log holds no dictated text; the titles go to the notification only.
  for (const auto& line : f.trace.snapshot())
    for (const char* title : {"Weekly sync", "Interview"})
      if (line.rfind("log ", 0) == 0) {
        EXPECT_EQ(line.find(title), std::string::npos) << line;
      }
}

// A dictation made while the keyring gave no key waits in memory like a transcript; a quit before
// the key came says so. With the key, the same quit says nothing.
TEST(QuitTest, DictationsStillWaitingForTheKeyAreToldAtTheQuit) {
  for (const bool keyReachable : {false, true}) {
    SCOPED_TRACE(keyReachable ? "key at hand" : "no key");
    ShellFixture f;
    if (!keyReachable) {
      ASSERT_TRUE(writeFileAtomically(f.dir / "keyring-backend", std::string_view("secret-service")));
    }
    std::vector<std::string> notified;
    f.ports.systemNotification = [&](const std::string&, const std::string& body, const auto&, const auto&,
                                     const std::string&, auto shown) {
      notified.push_back(body);
      if (shown) shown(true);
    };
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle();
    HistoryEntry entry;
    entry.id = "h1";
    entry.rawText = entry.cleanText = "Remember to call the bank";
    entry.timestamp = std::chrono::system_clock::now();
    d.history()->append(entry);
    bool replied = false;
    d.shouldTerminate([&] { replied = true; });
    f.settle();
    EXPECT_TRUE(replied);
    if (keyReachable) {
      EXPECT_TRUE(notified.empty());
      EXPECT_TRUE(std::filesystem::exists(d.history()->fileURL()));
      continue;
    }
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_NE(notified[0].find("so your latest dictations weren't saved."), std::string::npos) << notified[0];
    EXPECT_EQ(notified[0].find("recordings"), std::string::npos) << "no transcript waited";
    EXPECT_NE(f.trace.find("log Quit: the latest dictations not saved, the keyring gave no key"), -1);
    EXPECT_FALSE(std::filesystem::exists(d.history()->fileURL())) << "never written unsealed";
  }
}

// A dictation made while the disk is full: the user hears once that it is not saved and why, and
// it is on disk after the quit when space came back before it; a quit on a disk still full says
// what was not saved and why.
TEST(QuitTest, ADictationMadeOnAFullDiskIsToldAndWrittenBeforeTheQuit) {
  for (const bool spaceBack : {true, false}) {
    SCOPED_TRACE(spaceBack ? "space came back" : "still full at the quit");
    test::SmallDisk disk;
    DORVU_NEEDS_SMALL_DISK(disk);
    ShellFixture f;
    f.dataFolder = disk.path();
    f.collectNotifications();
    const auto& notified = f.notified;
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle();
    auto dictate = [&](const std::string& id) {
      HistoryEntry entry;
      entry.id = id;
      entry.rawText = entry.cleanText = "Dictation " + id + " " + std::string(3000, 'x');
      entry.timestamp = std::chrono::system_clock::now();
      d.history()->append(entry);
      f.settle();
    };
    for (int i = 0; i < 5; ++i) dictate("d" + std::to_string(i));
    disk.fill();
    dictate("d5");
    EXPECT_EQ(d.history()->entries().size(), 6u);
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].first, "Dorvu couldn't save your dictation history");
    EXPECT_EQ(notified[0].second.rfind("The disk is full. ", 0), 0u) << notified[0].second;
    EXPECT_NE(f.trace.find("log Unsaved: your dictation history (The disk is full)"), -1);
    dictate("d6");
    EXPECT_EQ(notified.size(), 1u) << "told once, not at every dictation";
    if (spaceBack) disk.free();
    bool replied = false;
    d.shouldTerminate([&] { replied = true; });
    f.settle();
    EXPECT_TRUE(replied);
    UnsavedChanges other;
    HistoryStore reread(HistoryStore::Deps{f.main, f.keychain, f.defaults, f.logger, f.notifications, disk.path(),
                                           HistoryStore::kSessionLimit, other});
    reread.waitForIO();
    f.main.advance(0);
    if (spaceBack) {
      EXPECT_EQ(reread.entries().size(), 7u) << "on disk after the quit";
      EXPECT_EQ(notified.size(), 1u) << "nothing left to tell at the quit";
    } else {
      EXPECT_EQ(reread.entries().size(), 5u);
      ASSERT_EQ(notified.size(), 2u);
      EXPECT_EQ(notified[1].first, "Dorvu couldn't save everything");
      EXPECT_EQ(notified[1].second, "The disk is full, so your dictation history wasn't saved.");
      EXPECT_NE(f.trace.find("log Quit: your dictation history not saved: The disk is full"), -1);
    }
  }
}

// A transcript the full disk refused, still refused at the quit: the quit says the disk did not
// take it, not that the keyring gave no key, which it did.
TEST(QuitTest, ATranscriptTheFullDiskRefusedIsToldWithTheDiskAsTheCause) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  ShellFixture f;
  f.dataFolder = disk.path();
  f.collectNotifications();
  const auto& notified = f.notified;
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  Transcript meeting;
  meeting.title = "Weekly sync";
  d.transcripts()->save(meeting);
  d.transcripts()->drained().get();
  disk.fill();
  meeting.title = "Weekly sync with the board";
  meeting.paragraphs.resize(1);
  meeting.paragraphs[0].text = std::string(20000, 'w');
  d.transcripts()->save(meeting);
  d.transcripts()->drained().get();
  f.settle();
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].first, "Dorvu couldn't save your transcripts");
  bool replied = false;
  d.shouldTerminate([&] { replied = true; });
  f.settle();
  EXPECT_TRUE(replied);
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[1].first, "Dorvu couldn't save everything");
  EXPECT_EQ(notified[1].second,
            "The disk is full, so \u201cWeekly sync with the board\u201d wasn't saved. The recordings are kept in "
            "Dorvu's transcripts folder.");
  EXPECT_EQ(f.trace.find("the keyring gave no key"), -1) << "the key was there all along";
  EXPECT_NE(f.trace.find("log Quit: your transcripts not saved: The disk is full"), -1);
  for (const auto& line : f.trace.snapshot()) {
    if (line.rfind("log ", 0) == 0) {
      EXPECT_EQ(line.find("Weekly sync"), std::string::npos) << line;
    }
  }
}

// The program started while the desktop's keyring asks for its password (locked at a later start,
// new at the first): the notes on disk stay where they are and show once the password is typed,
// and a note added meanwhile is on disk after the quit, even one that comes right after the
// password. A quit before the password says which were not saved.
TEST(QuitTest, NotesAddedWhileTheKeyringAsksForItsPasswordAreKept) {
  enum class Then { KeyArrives, QuitAtOnce, NeverAnswered };
  struct Case {
    const char* what;
    bool fileBefore;
    Then then;
  };
  const Case cases[] = {
      {"a later start, unlocked while the program runs", true, Then::KeyArrives},
      {"a later start, unlocked and quit at once", true, Then::QuitAtOnce},
      {"the first start, a new keyring's password chosen and quit at once", false, Then::QuitAtOnce},
      {"a later start, never unlocked", true, Then::NeverAnswered},
  };
  using namespace std::chrono_literals;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSecretStore keyring("fake");
    auto* prompting = new test::PromptingStore(keyring, c.fileBefore);
    ShellFixture f(false, std::unique_ptr<SecretStore>(prompting));
    f.keychain.setAskLimit(20ms);
    const auto file = f.dir / "data" / "notes.json";
    // What this keyring holds and the file it opens, as an earlier run left them.
    KeychainHelper earlier(std::make_unique<test::SharedSecretStore>(keyring), f.dir / "keyring-backend", f.logger);
    const auto notesIn = [&] {
      auto bytes = readWholeFile(file);
      if (!bytes) return std::vector<std::string>{};
      auto plain = openStoreData(*bytes, earlier);
      auto decoded = plain ? NotesStore::decodeReadable(std::string(plain->begin(), plain->end())) : std::nullopt;
      std::vector<std::string> out;
      if (decoded)
        for (const auto& n : decoded->notes) out.push_back(n.text);
      return out;
    };
    DorvuNote before;
    before.id = Uuid::random();
    before.text = "from before";
    before.createdAt = std::chrono::system_clock::now() - 1h;
    if (c.fileBefore) {
      const std::string json = NotesStore::encodeEnvelope({before});
      auto sealed =
          sealStoreData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()), earlier);
      ASSERT_TRUE(sealed);
      ASSERT_TRUE(createPrivateFolder(file.parent_path()));
      ASSERT_TRUE(writeFileAtomically(file, *sealed));
    }
    const auto bytesOf = [&file]() -> std::optional<std::vector<uint8_t>> {
      auto bytes = readWholeFile(file);
      if (!bytes) return std::nullopt;
      return *bytes;
    };
    const auto bytesBefore = bytesOf();
    std::vector<std::string> notified;
    f.ports.systemNotification = [&](const std::string&, const std::string& body, const auto&, const auto&,
                                     const std::string&, auto shown) {
      notified.push_back(body);
      if (shown) shown(true);
    };
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle();
    // Told after the program's own listener, which has posted its work by then.
    std::promise<void> arrived;
    f.keychain.whenKeyArrives([&arrived] { arrived.set_value(); });
    ASSERT_TRUE(f.keychain.historyKeyPending());

    d.notes()->addSpoken("call the plumber", std::nullopt, std::chrono::system_clock::now());
    f.settle();
    EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(file).empty()) << "a pending key is no damage";
    EXPECT_EQ(bytesOf(), bytesBefore) << "never written over while it cannot be read";

    bool replied = false;
    if (c.then == Then::NeverAnswered) {
      d.shouldTerminate([&] { replied = true; });
      f.settle();
      EXPECT_TRUE(replied);
      ASSERT_EQ(notified.size(), 1u);
      EXPECT_NE(notified[0].find("so your latest notes weren't saved."), std::string::npos) << notified[0];
      EXPECT_NE(f.trace.find("log Quit: the latest notes not saved, the keyring gave no key"), -1);
      EXPECT_EQ(bytesOf(), bytesBefore) << "kept as it was for the next start";
      EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(file).empty());
      f.delegate.reset();
      prompting->answer();  // lets the keyring's thread end before the fixture goes
      arrived.get_future().wait();
      continue;
    }
    prompting->answer();
    arrived.get_future().wait();
    const auto all = c.fileBefore ? std::vector<std::string>{"Call the plumber", "from before"}
                                  : std::vector<std::string>{"Call the plumber"};
    if (c.then == Then::KeyArrives) {
      f.settle();
      f.settle();
      std::vector<std::string> shown;
      for (const auto& n : d.notes()->notes()) shown.push_back(n.text);
      EXPECT_EQ(shown, all) << "the notes on disk show once the password is typed";
      EXPECT_EQ(notesIn(), all) << "written without waiting for the quit";
    }
    // As SIGTERM does: the quit runs before anything the key's arrival posted.
    d.shouldTerminate([&] { replied = true; });
    f.settle();
    EXPECT_TRUE(replied);
    EXPECT_TRUE(notified.empty()) << (notified.empty() ? "" : notified[0]);
    f.delegate.reset();
    EXPECT_EQ(notesIn(), all);
    EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(file).empty());
  }
}
