#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <numeric>
#include <pthread.h>
#include <string_view>
#include <thread>

#include "support/private_modes.h"
#include "support/small_disk.h"
#include "interjections_fixture.h"
#include "meeting_fixture.h"
#include "platform/media/media_file.h"
#include "speech/foundation/ml/runtime/executor.h"
#include "speech/foundation/usable_processors.h"
#include "transcripts/stand_in_diarizer.h"

using namespace dorvu;
using namespace dorvu::test;
using namespace dorvu::transcripts;
namespace fs = std::filesystem;

namespace {

using Speaker = Transcript::Speaker;

// "O Y O": the speakers of the paragraphs in order.
std::string speakers(const Transcript& t) {
  std::string s;
  for (const auto& p : t.paragraphs) {
    if (!s.empty()) s += ' ';
    s += p.speaker == Speaker::You ? 'Y' : 'O';
  }
  return s;
}

// Counts the engine's calls per track side and can hold each call back.
class CountingEngine final : public StandInEngine {
 public:
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const engines::WhisperModel& m,
                                                 const std::string& l, const std::vector<DictionaryEntry>& d) override {
    ++calls;
    lastDictionary = d;
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    return StandInEngine::transcribeTimed(samples, m, l, d);
  }
  std::atomic<int> calls{0};
  std::atomic<double> delay{0};
  std::vector<DictionaryEntry> lastDictionary;
};

const std::vector<Line> kConversation = {
    {false, 0.5, "Hello there, how was your weekend at the lake?"},
    {true, 4.5, "It was great, thank you for asking."},
    {false, 8.0, "Good to hear that, see you at the next meeting then."},
};

// The others' words of a transcript, each with the voice of its paragraph.
std::vector<std::pair<TimedWord, std::string>> voicedWords(const Transcript& t) {
  std::vector<std::pair<TimedWord, std::string>> out;
  for (const auto& p : t.paragraphs)
    if (p.speaker == Speaker::Others && p.words)
      for (const auto& w : *p.words) out.emplace_back(w, p.voice.value_or(""));
  return out;
}

// Two recorded voices, one of them interjecting, told apart by the program's own diariser: the
// meeting lists two speakers, and the words of A that no segment covers, which lie nearer to B's
// last segment but go on into A's sentence, are A's. Without the phrase rule A's "Perfect, thank
// you," went to B and cut A's paragraph.
TEST(MeetingJobTest, ARecordedMeetingWithInterjectionsListsItsTwoSpeakers) {
  TempDir dir;
  writeInterjectionTracks(dir / "tracks");
  QueueFixture f(dir / "store");
  const Uuid id = f.addMeetingCopy(dir / "tracks");
  auto d = f.deps();
  auto diarizer = std::make_shared<RecordedDiarizer>();
  d.diarizer = diarizer;
  f.runQueue(d);
  const Transcript t = f.stored(id);
  ASSERT_EQ(t.status.kind, TranscriptStatus::Kind::Done);
  EXPECT_TRUE(diarizer->heard) << "the others' work track went to the diariser";
  EXPECT_EQ(t.voiceLabels(), (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
  const auto spoken = spokenWords();
  const auto words = voicedWords(t);
  ASSERT_GT(words.size(), spoken.size() * 9 / 10) << "the stand-in engine hears each word";
  // Each voice stands for the person who said most of its words.
  std::map<std::string, std::map<std::string, int>> heardAs;
  for (const auto& [w, voice] : words) ++heardAs[voice][spokenBy(spoken, w.start, w.end)];
  EXPECT_GT(heardAs["S1"]["A"], heardAs["S1"]["B"]);
  EXPECT_GT(heardAs["S2"]["B"], heardAs["S2"]["A"]);
  // "Perfect, thank you, sure then let us": one paragraph of A's voice. The stand-in engine
  // hears each word a little narrower than it was laid down, so words are found by their middle.
  auto heardAt = [&](double time) {
    return std::ranges::min_element(words, {},
                                    [&](auto& w) { return std::abs((w.first.start + w.first.end) / 2 - time); });
  };
  EXPECT_EQ(heardAt(43.46)->second, "S1") << "Perfect,";
  EXPECT_EQ(heardAt(44.26)->second, "S1") << "thank";
  EXPECT_EQ(heardAt(44.95)->second, "S1") << "you,";
  EXPECT_EQ(heardAt(46.46)->second, "S1") << "then";
  auto paragraphOf = [&](double time) {
    const double at = heardAt(time)->first.start;
    return std::ranges::find_if(t.paragraphs, [&](auto& p) { return p.start <= at && at <= p.end; });
  };
  EXPECT_EQ(paragraphOf(43.46), paragraphOf(46.46));
  ASSERT_EQ(t.voices[0].id, "S1");
  EXPECT_EQ(t.voices[0].embedding.size(), 256u);
}

TEST(MeetingJobTest, TwoTrackMeetingsBecomeInterleavedTurns) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    bool echo;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"turns in time order", kConversation, false, "O Y O"},
      // The microphone hears the others through the speakers; without the echo check the
      // others' lines would come back as "you" at the same moments.
      {"echo of the others is not you", kConversation, true, "O Y O"},
      {"only the others speak", {{false, 0.5, "Nobody else said a single word in this meeting."}}, true, "O"},
      {"only you speak", {{true, 1.0, "I am talking to myself again today."}}, false, "Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QueueFixture f(dir / "store");
    Uuid id = f.addMeeting(c.lines, 12, c.echo);
    f.runQueue(f.deps());
    Transcript t = f.stored(id);
    EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Done);
    EXPECT_EQ(speakers(t), c.expected);
    EXPECT_EQ(t.piecesDone, int64_t(t.pieces.size()));
    EXPECT_NEAR(t.duration, 12, 0.01);
    // The words of each paragraph lie where its speaker spoke.
    for (const auto& p : t.paragraphs) {
      bool inside = false;
      for (const auto& l : c.lines)
        inside |= (l.mine == (p.speaker == Speaker::You)) && p.start >= l.at - 0.1 && p.start < l.at + 4;
      EXPECT_TRUE(inside) << "paragraph at " << p.start;
    }
    f.main.sync([&] { f.store->drained().wait(); });
    for (const char* work : {"work-you.wav", "work-others.wav", "work.partial.wav", "you.clean.wav"})
      EXPECT_FALSE(fs::exists(dir / "store" / id.str() / work)) << work;
    // The kept tracks are compressed in place of the recordings.
    EXPECT_FALSE(fs::exists(dir / "store" / id.str() / "you.wav"));
    EXPECT_TRUE(fs::exists(dir / "store" / id.str() / "you.m4a"));
    EXPECT_TRUE(fs::exists(dir / "store" / id.str() / "others.m4a"));
  }
}

// A finished meeting keeps its tracks compressed; transcribed again, its microphone track still
// hears the others through the speakers. The echo is found through decoded copies of the kept
// tracks, which are gone again once the tracks are decoded.
TEST(MeetingJobTest, TranscribedAgainAKeptMeetingLeavesTheEchoOut) {
  TempDir dir;
  QueueFixture f(dir / "store");
  const Uuid id = f.addMeeting(kConversation, 12, true);
  f.runQueue(f.deps());
  ASSERT_EQ(speakers(f.stored(id)), "O Y O");
  f.written();
  const fs::path folder = dir / "store" / id.str();
  ASSERT_TRUE(fs::exists(folder / "you.m4a") && fs::exists(folder / "others.m4a"));
  ASSERT_FALSE(fs::exists(folder / "you.wav"));

  std::optional<std::string> refused = "not asked";
  f.main.sync([&] { refused = f.queue->transcribeAgain(id, "en", "revovuvavo"); });
  EXPECT_EQ(refused, std::nullopt);
  f.runQueue(f.deps());
  const Transcript again = f.stored(id);
  EXPECT_EQ(again.status.kind, TranscriptStatus::Kind::Done) << again.status.failureText;
  EXPECT_EQ(speakers(again), "O Y O") << "the others' words heard through the speakers are not yours";
  f.written();
  for (const char* name : {"you.decoded.wav", "others.decoded.wav", "you.clean.wav"})
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(folder / "you.m4a") && fs::exists(folder / "others.m4a")) << "the kept tracks stay";
}

// A meeting is run again from its own tracks only: a folder without a usable one (a header
// alone counts as none, and a mixed copy of the sound is no track) is refused with the meeting's
// text and the transcript stays as it was.
TEST(MeetingJobTest, ARunAgainNeedsAMeetingTrack) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, size_t>> files;  // name and size in the meeting's folder
    std::optional<std::string> answer;
  };
  const std::string refused = "Dorvu no longer keeps this meeting's sound, so it can't be transcribed again.";
  const Case cases[] = {
      {"a mixed copy only", {{"audio.m4a", 4096}}, refused},
      {"a header alone", {{"you.wav", 44}}, refused},
      {"nothing", {}, refused},
      {"a kept track", {{"others.m4a", 4096}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QueueFixture f(dir / "store");
    Transcript t;
    t.title = "Meeting";
    t.source = TranscriptSource::meeting();
    t.modelID = "revovuvavo";
    t.language = "en";
    t.status = TranscriptStatus{TranscriptStatus::Kind::Done};
    t.audioFile = "audio.m4a";
    const fs::path folder = dir / "store" / t.id.str();
    fs::create_directories(folder);
    for (const auto& [name, size] : c.files) std::ofstream(folder / name, std::ios::binary) << std::string(size, 'x');
    f.main.sync([&] { f.store->save(t); });
    std::optional<std::string> answer = "not asked";
    f.main.sync([&] { answer = f.queue->transcribeAgain(t.id, "sv", "kb-large"); });
    EXPECT_EQ(answer, c.answer);
    const Transcript after = f.stored(t.id);
    if (c.answer) {
      EXPECT_EQ(after.status.kind, TranscriptStatus::Kind::Done) << "nothing changed";
      EXPECT_EQ(after.modelID, "revovuvavo");
    } else {
      EXPECT_EQ(after.status.kind, TranscriptStatus::Kind::Queued);
      EXPECT_EQ(after.modelID, "kb-large");
    }
  }
}

// A kept track that holds no sound (a compressed copy with no audio in it, or one of no length)
// is a track in which nothing was said, as a silent recorded one is: the meeting is transcribed
// from the other track, or ends with no text, and is never told that a file has no sound.
TEST(MeetingJobTest, AKeptTrackWithoutSoundIsATrackWhereNothingWasSaid) {
  struct Case {
    const char* name;
    std::vector<const char*> silent;  // tracks replaced by a kept copy without sound
    const char* ffmpegInput;
    std::string speakers;
  };
  const Case cases[] = {
      {"the others' copy has no audio in it", {"others"}, "-f lavfi -i color=c=black:s=16x16:d=1 -c:v mpeg4", "Y"},
      {"your copy has no length", {"you"}, "-f lavfi -i anullsrc=r=16000:cl=mono -t 0 -c:a aac", "O O"},
      {"neither copy has sound", {"you", "others"}, "-f lavfi -i anullsrc=r=16000:cl=mono -t 0 -c:a aac", ""},
      {"the others' copy is a file of no bytes", {"others"}, nullptr, "Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QueueFixture f(dir / "store");
    const Uuid id = f.addMeeting(kConversation, 12, false);
    const fs::path folder = dir / "store" / id.str();
    for (const char* track : c.silent) {
      fs::remove(folder / (std::string(track) + ".wav"));
      if (!c.ffmpegInput) {
        std::ofstream(folder / (std::string(track) + ".m4a"));
        continue;
      }
      run(std::string("ffmpeg -v error -y ") + c.ffmpegInput + " -f mp4 '" +
          (folder / (std::string(track) + ".m4a")).string() + "'");
    }
    f.runQueue(f.deps());
    const Transcript t = f.stored(id);
    EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Done) << t.status.failureText;
    EXPECT_EQ(t.failureCode, std::nullopt);
    EXPECT_EQ(speakers(t), c.speakers);
  }
}

// The copies made for the echo check of kept tracks belong to that preparation alone: a run
// again that fails after them (here its work file cannot be written) leaves none of them behind.
TEST(MeetingJobTest, ARunAgainThatFailsLeavesNoCopiesOfTheKeptTracks) {
  TempDir dir;
  QueueFixture f(dir / "store");
  const Uuid id = f.addMeeting(kConversation, 12, true);
  f.runQueue(f.deps());
  ASSERT_EQ(f.stored(id).status.kind, TranscriptStatus::Kind::Done);
  f.written();
  const fs::path folder = dir / "store" / id.str();
  ASSERT_TRUE(fs::exists(folder / "you.m4a") && fs::exists(folder / "others.m4a"));
  // A folder, with something in it, where the work file is written.
  fs::create_directories(folder / "work.partial.wav" / "in the way");

  f.main.sync([&] { EXPECT_EQ(f.queue->transcribeAgain(id, "en", "revovuvavo"), std::nullopt); });
  f.runQueue(f.deps());
  const Transcript failed = f.stored(id);
  ASSERT_EQ(failed.status.kind, TranscriptStatus::Kind::Failed) << "the work file could be written after all";
  f.written();
  for (const char* name : {"you.decoded.wav", "others.decoded.wav", "you.clean.wav"})
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(folder / "you.m4a") && fs::exists(folder / "others.m4a")) << "the kept tracks stay";
}

// A meeting whose work copies the disk has no room for waits for room instead of failing: the
// job goes back to waiting, the queue says the disk is full, and no cut-short work copy is left
// in its folder. Once room comes back the meeting is transcribed, without waiting out the
// queue's long pause.
TEST(MeetingJobTest, AMeetingOnAFullDiskWaitsForRoomAndIsTranscribedOnceItComes) {
  SmallDisk disk(4 * 1024 * 1024);
  DORVU_NEEDS_SMALL_DISK(disk);
  QueueFixture f(disk / "store");
  const Uuid id = f.addMeeting(kConversation, 12, false);
  const fs::path folder = disk / "store" / id.str();
  f.written();
  disk.fill();
  std::optional<std::string> paused;
  int observer = 0;
  f.main.sync([&] {
    f.queue->pauseSeconds = 3600;  // only the room coming back may start it again
    observer = f.queue->addObserver([&] {
      std::lock_guard l(f.lock);
      if (auto reason = f.queue->pausedReason()) paused = *reason;
      f.idle.notify_all();
    });
    f.queue->setDependencies(f.deps());
    f.queue->startWorkerIfNeeded();
  });
  {
    std::unique_lock l(f.lock);
    ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(120), [&] { return paused || f.isIdle; }));
  }
  ASSERT_TRUE(paused) << "failed: " << f.stored(id).status.failureText;
  EXPECT_EQ(paused->rfind("The disk is full", 0), 0u) << *paused;
  EXPECT_NE(paused->find("MB more free space"), std::string::npos) << "what is missing: " << *paused;
  EXPECT_EQ(f.stored(id).status.kind, TranscriptStatus::Kind::Queued);
  EXPECT_FALSE(fs::exists(folder / "work.partial.wav"));
  EXPECT_TRUE(fs::exists(folder / "you.wav") && fs::exists(folder / "others.wav")) << "the recording stays";

  disk.free();
  {
    std::unique_lock l(f.lock);
    ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(120), [&] { return f.isIdle; }));
  }
  const Transcript done = f.stored(id);
  EXPECT_EQ(done.status.kind, TranscriptStatus::Kind::Done) << done.status.failureText;
  EXPECT_FALSE(done.paragraphs.empty());
  f.main.sync([&] {
    EXPECT_FALSE(f.queue->pausedReason());
    f.queue->removeObserver(observer);
  });
}

// A job waits for the store's earlier writes before its long work. When the queue goes away
// meanwhile (the program quits while the disk is slow), it stops waiting at once: the program
// waits for the store at quit with a bound of its own, which a worker still waiting here would
// turn into an endless wait of the interface thread.
TEST(MeetingJobTest, AQueueGoingAwayDoesNotWaitForTheStoresWrites) {
  TempDir dir;
  std::mutex lock;
  std::condition_variable changed;
  bool hold = false, held = false, gone = false, releasedLate = false;
  // The store's own thread ("…transcripts") waits in the key while `hold` is set; other threads
  // get the key at once.
  auto key = [&]() -> std::optional<crypto::SymmetricKey> {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string_view(name).find("transcripts") != std::string_view::npos) {
      std::unique_lock l(lock);
      if (hold) {
        held = true;
        changed.notify_all();
        changed.wait(l, [&] { return !hold; });
      }
    }
    return fixedKey();
  };
  QueueFixture f(dir / "store", key);
  f.addMeeting(kConversation, 12, false);
  f.written();
  {
    std::lock_guard l(lock);
    hold = true;
  }
  f.main.sync([&] {
    f.queue->setDependencies(f.deps());
    f.queue->startWorkerIfNeeded();
  });
  {
    std::unique_lock l(lock);
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(60), [&] { return held; })) << "the job saved nothing";
  }
  // Only a guard against a test that would never end: the store is let go after 20 s at most.
  std::thread guard([&] {
    std::unique_lock l(lock);
    if (!changed.wait_for(l, std::chrono::seconds(20), [&] { return gone; })) releasedLate = true;
    hold = false;
    changed.notify_all();
  });
  f.main.sync([&] { f.queue.reset(); });
  {
    std::lock_guard l(lock);
    gone = true;
    changed.notify_all();
  }
  guard.join();
  EXPECT_FALSE(releasedLate) << "the queue went away only once the store had written";
}

TEST(MeetingJobTest, TracksAreKeptAsTheSettingSaysWhenTheMeetingEnds) {
  // The tracks are compressed while the pieces are recognised; the setting that counts is the
  // one read when the meeting is finished.
  struct Case {
    const char* name;
    KeepAudio atStart, atEnd;
  };
  for (const Case& c : {Case{"kept, then never", KeepAudio::Always, KeepAudio::Never},
                        Case{"never, then kept", KeepAudio::Never, KeepAudio::Always},
                        Case{"kept for a month", KeepAudio::Month, KeepAudio::Month}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QueueFixture f(dir / "store");
    Uuid id = f.addMeeting(kConversation, 12, false);
    auto engine = std::make_shared<CountingEngine>();
    engine->delay = 0.05;  // the pieces take long enough for the copies to be made meanwhile
    auto d = f.deps(engine);
    auto asked = std::make_shared<std::atomic<int>>(0);
    d.keepAudio = [asked, c] { return (*asked)++ == 0 ? c.atStart : c.atEnd; };
    f.runQueue(d);
    EXPECT_EQ(f.stored(id).status.kind, TranscriptStatus::Kind::Done);
    EXPECT_GE(asked->load(), 2);
    f.written();
    const fs::path folder = dir / "store" / id.str();
    const bool kept = c.atEnd != KeepAudio::Never;
    for (const char* name : {"you.m4a", "others.m4a"}) EXPECT_EQ(fs::exists(folder / name), kept) << name;
    for (const char* name : {"you.wav", "others.wav", "you.partial.m4a", "others.partial.m4a", "audio.partial.m4a"})
      EXPECT_FALSE(fs::exists(folder / name)) << name;
  }
}

TEST(MeetingJobTest, PiecesWaitWhileADictationRuns) {
  struct Case {
    const char* name;
    double busyFor;
    bool waitingShown;
  };
  // The poll is 0.05 s here: the flag shows after four polls.
  const std::vector<Case> cases = {{"short dictation", 0.1, false}, {"long dictation", 0.5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QueueFixture f(dir / "store");
    Uuid id = f.addMeeting(kConversation, 12, false);
    auto engine = std::make_shared<CountingEngine>();
    auto d = f.deps(engine);
    // The dictation starts when the first piece asks, whatever the preparation took.
    std::optional<std::chrono::steady_clock::time_point> until;
    std::atomic<int> callsWhileBusy{-1};
    d.dictationBusy = [&] {
      if (!until)
        until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(c.busyFor));
      bool busy = std::chrono::steady_clock::now() < *until;
      if (busy) callsWhileBusy = engine->calls.load();
      return busy;
    };
    bool sawWaiting = false;
    f.main.sync([&] {
      f.queue->dictationPoll = 0.05;
      f.queue->onChange = [&] { sawWaiting |= f.queue->waitingForRecording(); };
    });
    f.runQueue(d);
    EXPECT_EQ(sawWaiting, c.waitingShown);
    EXPECT_EQ(callsWhileBusy.load(), 0) << "no piece is transcribed during a dictation";
    f.main.sync([&] { EXPECT_FALSE(f.queue->waitingForRecording()); });
    EXPECT_EQ(f.stored(id).status.kind, TranscriptStatus::Kind::Done);
  }
}

TEST(MeetingJobTest, ResumesAtTheFirstPieceNotDone) {
  TempDir dir;
  Uuid id;
  int64_t pieces = 0;
  {
    QueueFixture f(dir / "store");
    id = f.addMeeting(kConversation, 12, false);
    auto engine = std::make_shared<CountingEngine>();
    engine->delay = 0.3;
    auto d = f.deps(engine);
    f.main.sync([&] {
      f.queue->setDependencies(d);
      f.queue->startWorkerIfNeeded();
    });
    // Stop the queue (as a quit does) once the first piece is stored.
    for (int i = 0; i < 400 && f.stored(id).piecesDone < 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Transcript t = f.stored(id);
    ASSERT_GE(t.piecesDone, 1);
    pieces = int64_t(t.pieces.size());
    ASSERT_GT(pieces, t.piecesDone);
  }
  QueueFixture again(dir / "store");
  again.load();
  Transcript before = again.stored(id);
  ASSERT_NE(before.status.kind, TranscriptStatus::Kind::Done);
  auto engine = std::make_shared<CountingEngine>();
  again.runQueue(again.deps(engine));
  Transcript t = again.stored(id);
  EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Done);
  EXPECT_EQ(engine->calls.load(), pieces - before.piecesDone);
  EXPECT_EQ(speakers(t), "O Y O");
}

// Hands out a handle for its model and notes whether every piece ran while it was held.
class HoldingEngine final : public StandInEngine {
 public:
  std::shared_ptr<const void> keepLoaded(const engines::WhisperModel& m) override {
    ++holds;
    heldModel = m.id;
    auto handle = std::make_shared<int>(0);
    held = handle;
    return handle;
  }
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const engines::WhisperModel& m,
                                                 const std::string& l, const std::vector<DictionaryEntry>& d) override {
    ++calls;
    if (held.expired()) ++callsUnheld;
    return StandInEngine::transcribeTimed(samples, m, l, d);
  }
  std::atomic<int> holds{0}, calls{0}, callsUnheld{0};
  std::string heldModel;
  std::weak_ptr<const void> held;
};

TEST(MeetingJobTest, TheEngineHoldsItsModelForEveryPieceAndOnlyThen) {
  TempDir dir;
  QueueFixture f(dir / "store");
  Uuid id = f.addMeeting(kConversation, 12, false);
  auto engine = std::make_shared<HoldingEngine>();
  auto d = f.deps(engine);
  bool heldWhileSpeakersFound = true;
  d.diarizer = std::make_shared<StandInDiarizer>();
  d.findSpeakers = [&] {
    heldWhileSpeakersFound = !engine->held.expired();
    return true;
  };
  f.runQueue(d);
  EXPECT_EQ(f.stored(id).status.kind, TranscriptStatus::Kind::Done);
  EXPECT_EQ(engine->holds.load(), 1);
  EXPECT_EQ(engine->heldModel, "revovuvavo");
  EXPECT_GE(engine->calls.load(), 2);  // a piece on each track at least
  EXPECT_EQ(engine->callsUnheld.load(), 0);
  EXPECT_FALSE(heldWhileSpeakersFound);
  EXPECT_TRUE(engine->held.expired());

  // A job whose pieces are all done asks for no model.
  f.main.sync([&] {
    auto t = f.store->transcript(id);
    t->status = TranscriptStatus{TranscriptStatus::Kind::Queued};
    f.store->save(*t);
  });
  f.runQueue(d);
  EXPECT_EQ(f.stored(id).status.kind, TranscriptStatus::Kind::Done);
  EXPECT_EQ(engine->holds.load(), 1);
}

TEST(MeetingJobTest, JobsThatCannotRunFailWithTheirCause) {
  struct Case {
    const char* name;
    std::string model;
    bool tracks;
    bool engine;
    const char* code;
    std::string text;  // what the user reads, where it names the model
  };
  const std::vector<Case> cases = {
      {"no track left", "revovuvavo", false, true, "DV-SOURCE"},
      {"model not in the catalogue", "no-such-model", true, true, "DV-MODEL",
       "no-such-model isn't downloaded. Download it in Speech Models, or pick another model."},
      {"no engine for the model", "revovuvavo", true, false, "DV-ENGINE", "Revovuvavo can't transcribe files."},
      {"model not downloaded", "kb-medium", true, true, "DV-MODEL",
       "KB medium isn't downloaded. Download it in Speech Models, or pick another model."},
      // A meeting rebuilt from its tracks while no model was installed.
      {"no model named", "", true, true, "DV-MODEL",
       "No speech model for English is installed. Download one in Speech Models."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QueueFixture f(dir / "store");
    Uuid id = f.addMeeting({{false, 0.5, "Hello."}}, 3, false, c.model);
    if (!c.tracks) {
      f.written();  // else the store may still be writing into the folder being removed
      fs::remove_all(dir / "store" / id.str());
    }
    auto d = f.deps();
    if (!c.engine) d.registry = std::make_shared<engines::TranscriptionEngineRegistry>();
    if (c.model == "kb-medium") d.isInstalled = [](const std::string& m) { return m != "kb-medium"; };
    std::vector<std::string> told;  // the application tells the user of each failure
    d.failed = [&](const Transcript& t) { told.push_back(t.id.str() + " " + t.status.failureText); };
    f.runQueue(d);
    Transcript t = f.stored(id);
    EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Failed);
    EXPECT_EQ(t.failureCode.value_or(""), c.code);
    EXPECT_EQ(told, std::vector<std::string>{id.str() + " " + t.status.failureText});
    if (!c.text.empty()) {
      EXPECT_EQ(t.status.failureText, c.text);
    }
  }
}

TEST(MeetingJobTest, CancelStopsTheRunningJobAndWithdrawsWaitingOnes) {
  TempDir dir;
  QueueFixture f(dir / "store");
  Uuid running = f.addMeeting(kConversation, 12, false);
  Uuid waiting = f.addMeeting(kConversation, 12, false);
  auto engine = std::make_shared<CountingEngine>();
  engine->delay = 0.2;
  auto d = f.deps(engine);
  d.dictationBusy = [&] { return false; };
  f.main.sync([&] {
    f.queue->setDependencies(d);
    f.queue->startWorkerIfNeeded();
  });
  for (int i = 0; i < 400 && engine->calls.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  f.main.sync([&] {
    ASSERT_EQ(f.queue->current(), running);  // the older meeting goes first
    f.queue->cancel(waiting);
    f.queue->cancel(running);
  });
  for (int i = 0; i < 400 && f.stored(running).status.kind != TranscriptStatus::Kind::Cancelled; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.stored(running).status.kind, TranscriptStatus::Kind::Cancelled);
  EXPECT_EQ(f.stored(waiting).status.kind, TranscriptStatus::Kind::Cancelled);
  // A finished transcript is left alone.
  f.main.sync([&] {
    auto t = *f.store->transcript(running);
    t.status = TranscriptStatus{TranscriptStatus::Kind::Done};
    f.store->save(t);
    f.queue->cancel(running);
    EXPECT_EQ(f.store->transcript(running)->status.kind, TranscriptStatus::Kind::Done);
  });
}

// A stop while a track is being read ends the reading at its next minute: a long track is not
// read to its end first.
TEST(MeetingJobTest, AStopWhileATrackIsReadEndsTheReading) {
  TempDir dir;
  QueueFixture f(dir / "store");
  const Uuid id = f.addMeeting({}, 30 * 60, false);
  auto d = f.deps(std::make_shared<CountingEngine>());
  double furthest = 0;
  bool cancelled = false;
  f.main.sync([&] {
    f.queue->addObserver([&] {
      const auto stage = f.queue->stage();
      if (stage.kind != transcripts::TranscriptionQueue::Stage::Kind::Extracting) return;
      furthest = std::max(furthest, stage.progress);
      // The first minute of the first track is read.
      if (stage.progress > 0 && !cancelled) {
        cancelled = true;
        f.queue->cancel(id);
      }
    });
  });
  f.runQueue(d);
  EXPECT_EQ(f.stored(id).status.kind, TranscriptStatus::Kind::Cancelled);
  f.main.sync([&] {
    EXPECT_TRUE(cancelled);
    EXPECT_LT(furthest, 0.45) << "the first of the two tracks was read to its end after the stop";
  });
}

// Takes `lanes` pieces at once. The first call waits until another call has returned, so with
// two lanes a later piece's words are ready before the first piece's; the call numbered
// `failAt` fails. Notes each call's runtime thread limit and the most calls seen at once.
class SideBySideEngine final : public StandInEngine {
 public:
  explicit SideBySideEngine(int lanes, int failAt = -1) : m_lanes(lanes), m_failAt(failAt) {}
  int sideBySide(const engines::WhisperModel&) const override { return m_lanes; }
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const engines::WhisperModel& m,
                                                 const std::string& l, const std::vector<DictionaryEntry>& d) override {
    int call = 0;
    {
      std::unique_lock lock(m_lock);
      call = calls++;
      mostAtOnce = std::max(mostAtOnce, ++inFlight);
      limits.push_back(sonvexa::runtime::PredictionThreadLimit::current());
      // Bounded, so that an engine whose calls never overlap ends with a failed expectation.
      if (call == 0 && m_lanes > 1) m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned > 0; });
    }
    auto words =
        call == m_failAt
            ? Result<std::vector<TimedWord>>(fail(engines::EngineError::TranscriptionFailed, "the engine broke down"))
            : StandInEngine::transcribeTimed(samples, m, l, d);
    std::lock_guard lock(m_lock);
    --inFlight;
    ++returned;
    m_changed.notify_all();
    return words;
  }
  int calls = 0, inFlight = 0, mostAtOnce = 0, returned = 0;  // read once the queue is idle
  std::vector<int> limits;

 private:
  const int m_lanes, m_failAt;
  std::mutex m_lock;
  std::condition_variable m_changed;
};

// What a reader sees of the paragraphs; their ids are new on every run.
std::vector<std::string> shown(const Transcript& t) {
  std::vector<std::string> out;
  for (const auto& p : t.paragraphs) {
    std::string line = (p.speaker == Speaker::You ? "Y " : "O ") + std::to_string(p.start) + "-" +
                       std::to_string(p.end) + " " + p.text;
    if (p.words)
      for (const auto& w : *p.words)
        line += " [" + w.text + " " + std::to_string(w.start) + "-" + std::to_string(w.end) + "]";
    out.push_back(line);
  }
  return out;
}

const std::vector<Line> kLongerConversation = {
    {false, 0.5, "Hello everyone, let us start with the numbers for the second quarter."},
    {true, 6.0, "Thanks, the sales went up by twelve percent compared to last year."},
    {false, 12.0, "That is great news. What about the costs for the new office?"},
    {true, 18.0, "They stayed within the budget, apart from the furniture."},
    {false, 24.0, "Good, then we can move on to the next point."},
    {true, 30.0, "The next point is the summer party, and who plans it this year."},
};

TEST(MeetingJobTest, PiecesRecognisedSideBySideAreStoredInTheirTurn) {
  const int processors = sonvexa::usableProcessors();
  std::vector<std::string> alone;
  int64_t pieces = 0;
  TempDir tracks;
  writeMeeting(tracks.path(), kLongerConversation, 36, false);
  for (int lanes : {1, 2}) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    TempDir dir;
    QueueFixture f(dir / "store");
    Uuid id = f.addMeetingCopy(tracks.path());
    auto engine = std::make_shared<SideBySideEngine>(lanes);
    std::vector<TranscriptionQueue::Stage> stages;
    f.main.sync([&] { f.queue->onChange = [&] { stages.push_back(f.queue->stage()); }; });
    f.runQueue(f.deps(engine));
    Transcript t = f.stored(id);
    ASSERT_EQ(t.status.kind, TranscriptStatus::Kind::Done);
    ASSERT_GE(t.pieces.size(), 4u);
    EXPECT_EQ(engine->calls, int(t.pieces.size()));
    EXPECT_EQ(engine->mostAtOnce, lanes);
    EXPECT_EQ(engine->inFlight, 0);
    // One lane leaves the runtime's threads alone; two take half of the processors each.
    for (int limit : engine->limits) EXPECT_EQ(limit, lanes == 1 ? 0 : std::max(1, processors / 2));
    // The progress counts every piece in order, whichever was recognised first.
    std::vector<int64_t> done;
    for (const auto& s : stages)
      if (s.kind == TranscriptionQueue::Stage::Kind::Transcribing && (done.empty() || done.back() != s.done))
        done.push_back(s.done);
    std::vector<int64_t> expected(t.pieces.size());
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(done, expected);
    if (lanes == 1) {
      alone = shown(t);
      pieces = int64_t(t.pieces.size());
    } else {
      EXPECT_EQ(int64_t(t.pieces.size()), pieces);
      EXPECT_EQ(shown(t), alone) << "the same transcript as one piece after the other";
    }
  }
}

// Held to two processors (as `taskset -c 0,1` holds it), two pieces side by side take one runtime
// thread each, not half of the machine's processors.
TEST(MeetingJobTest, PiecesSideBySideShareTheProcessorsTheProcessMayRunOn) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
    if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &two), ++kept;
  if (CPU_COUNT(&two) < 2) GTEST_SKIP() << "this process may run on fewer than two processors";
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  TempDir dir;
  QueueFixture f(dir / "store");
  Uuid id = f.addMeeting(kLongerConversation, 36, false);
  auto engine = std::make_shared<SideBySideEngine>(2);
  f.runQueue(f.deps(engine));
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(f.stored(id).status.kind, TranscriptStatus::Kind::Done);
  ASSERT_FALSE(engine->limits.empty());
  for (int limit : engine->limits) EXPECT_EQ(limit, 1);
}

TEST(MeetingJobTest, AJobEndsOnlyOnceThePiecesBesideItAreDone) {
  struct Case {
    const char* name;
    int failAt;
    TranscriptStatus::Kind status;
  };
  const std::vector<Case> cases = {{"a piece fails", 1, TranscriptStatus::Kind::Failed},
                                   {"the job is cancelled", -1, TranscriptStatus::Kind::Cancelled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QueueFixture f(dir / "store");
    Uuid id = f.addMeeting(kLongerConversation, 36, false);
    auto engine = std::make_shared<SideBySideEngine>(2, c.failAt);
    auto d = f.deps(engine);
    if (c.status == TranscriptStatus::Kind::Cancelled) {
      // Cancelled as the first piece is stored, while the pieces after it are recognised.
      f.main.sync([&] {
        f.queue->onChange = [&] {
          if (f.queue->stage().kind == TranscriptionQueue::Stage::Kind::Transcribing && f.queue->stage().done == 1)
            f.queue->cancel(id);
        };
      });
    }
    f.runQueue(d);
    Transcript t = f.stored(id);
    EXPECT_EQ(t.status.kind, c.status);
    if (c.status == TranscriptStatus::Kind::Failed) {
      EXPECT_EQ(t.status.failureText, "the engine broke down");
    }
    EXPECT_LE(t.piecesDone, 1);
    EXPECT_LT(engine->calls, int(t.pieces.size()));
    EXPECT_EQ(engine->inFlight, 0) << "no piece is still being recognised once the job has ended";
  }
}

TEST(FileJobTest, DroppedFilesGoThroughTheSameQueue) {
  TempDir dir;
  QueueFixture f(dir / "store");
  // espeak-ng writes 22.05 kHz: the file is converted on the way in. The name's extension makes it
  // a video until it is read; what the reading finds (no picture) stays.
  run("espeak-ng -v en -s 160 -w '" + (dir / "Interview.MOV").string() +
      "' 'Welcome to the interview. Please tell us about your work. Thank you very much.'");
  std::vector<Uuid> ids;
  f.main.sync([&] {
    f.queue->setDependencies([&] {
      auto d = f.deps();
      d.keepAudio = [] { return KeepAudio::Never; };
      return d;
    }());
    ids = f.queue->enqueue({dir / "Interview.MOV", dir / "gone.wav"}, "en", "revovuvavo", {" Anna ", "", "Anna", "Bo"});
    EXPECT_TRUE(f.store->transcript(ids[0])->source.file->isVideo);
  });
  ASSERT_EQ(ids.size(), 2u);
  {
    std::unique_lock l(f.lock);
    ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
  }
  Transcript t = f.stored(ids[0]);
  EXPECT_EQ(t.title, "Interview");
  ASSERT_TRUE(t.source.file);
  EXPECT_FALSE(t.source.file->isVideo);
  EXPECT_EQ(t.vocabulary, (std::vector<std::string>{"Anna", "Bo"}));
  EXPECT_EQ(t.timing, TimingQuality::Exact);
  EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Done);
  ASSERT_FALSE(t.paragraphs.empty());
  for (const auto& p : t.paragraphs) EXPECT_EQ(p.speaker, std::nullopt);
  EXPECT_GT(t.duration, 2);
  // The user's own file is never removed, whatever the keep-audio setting.
  EXPECT_TRUE(fs::exists(dir / "Interview.MOV"));
  Transcript gone = f.stored(ids[1]);
  EXPECT_EQ(gone.status.kind, TranscriptStatus::Kind::Failed);
  EXPECT_EQ(gone.failureCode.value_or(""), "DV-SOURCE");
}

TEST(FileJobTest, AKeptFileSoundIsACompressedCopyInTheTranscriptsFolder) {
  // Whatever the umask, what the import leaves in the store is the user's alone.
  test::CommonUmask umask;
  for (KeepAudio keep : {KeepAudio::Always, KeepAudio::Never}) {
    SCOPED_TRACE(keep == KeepAudio::Always ? "always" : "never");
    TempDir dir;
    QueueFixture f(dir / "store");
    run("espeak-ng -v en -s 160 -w '" + (dir / "talk.wav").string() + "' 'Welcome to the interview. Thank you.'");
    std::vector<Uuid> ids;
    f.main.sync([&] {
      f.queue->setDependencies([&] {
        auto d = f.deps();
        d.keepAudio = [keep] { return keep; };
        return d;
      }());
      ids = f.queue->enqueue({dir / "talk.wav"}, "en", "revovuvavo", {});
    });
    ASSERT_EQ(ids.size(), 1u);
    {
      std::unique_lock l(f.lock);
      ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
    }
    Transcript t = f.stored(ids[0]);
    ASSERT_EQ(t.status.kind, TranscriptStatus::Kind::Done);
    const fs::path copy = dir / "store" / ids[0].str() / "audio.m4a";
    if (keep == KeepAudio::Never) {
      EXPECT_EQ(t.audioFile, std::nullopt);
      EXPECT_FALSE(fs::exists(copy));
      continue;
    }
    EXPECT_EQ(t.audioFile, "audio.m4a");
    ASSERT_TRUE(fs::exists(copy));
    f.written();
    EXPECT_EQ(test::notPrivate(dir / "store"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "store" / ids[0].str() / "audio.partial.m4a"));
    auto opened = media::MediaFile::open(copy);
    ASSERT_TRUE(opened);
    EXPECT_NEAR((*opened)->info().duration, t.duration, 0.05);
  }
}

// A file moved away after its transcript was made is run again from the copy kept of its sound;
// without a copy it is refused, and nothing changes. The record keeps the file's size and time
// from the moment it was handed in.
TEST(FileJobTest, ARunAgainTakesTheKeptSoundWhenTheOriginalHasMoved) {
  for (KeepAudio keep : {KeepAudio::Always, KeepAudio::Never}) {
    SCOPED_TRACE(keep == KeepAudio::Always ? "kept" : "not kept");
    TempDir dir;
    QueueFixture f(dir / "store");
    const fs::path talk = dir / "talk.wav";
    run("espeak-ng -v en -s 160 -w '" + talk.string() + "' 'Welcome to the interview. Thank you.'");
    const auto stamp = SourceStamp::ofFile(talk);
    ASSERT_TRUE(stamp);
    auto deps = [&] {
      auto d = f.deps();
      d.keepAudio = [keep] { return keep; };
      return d;
    };
    std::vector<Uuid> ids;
    f.main.sync([&] { ids = f.queue->enqueue({talk}, "en", "revovuvavo", {}); });
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(f.stored(ids[0]).sourceStamp, stamp);
    f.runQueue(deps());
    const Transcript first = f.stored(ids[0]);
    ASSERT_EQ(first.status.kind, TranscriptStatus::Kind::Done);
    ASSERT_FALSE(first.paragraphs.empty());

    fs::rename(talk, dir / "moved.wav");
    std::optional<std::string> refused = "not asked";
    f.main.sync([&] { refused = f.queue->transcribeAgain(ids[0], "en", "revovuvavo"); });
    if (keep == KeepAudio::Never) {
      EXPECT_EQ(refused, "The original file can't be found anymore.");
      EXPECT_EQ(f.stored(ids[0]).status.kind, TranscriptStatus::Kind::Done) << "nothing changed";
      continue;
    }
    EXPECT_EQ(refused, std::nullopt);
    f.runQueue(deps());
    const Transcript again = f.stored(ids[0]);
    EXPECT_EQ(again.status.kind, TranscriptStatus::Kind::Done) << again.status.failureText;
    EXPECT_EQ(again.fullText(), first.fullText());
  }
}

TEST(MeetingJobTest, VocabularyWordsJoinTheEngineDictionaryOnce) {
  DictionaryEntry replaced;
  replaced.term = "dorvo";
  replaced.replacement = "Dorvu";
  DictionaryEntry plain;
  plain.term = "Sonvexa";
  plain.aliases = {"Anna"};
  DictionaryEntry accented;
  accented.term = "östen";
  auto d = engineDictionary({replaced, plain, accented}, {" dorvu ", "SONVEXA", "", "Anna", "Bo", "Bo", "bo", "ÖSTEN"});
  std::vector<std::string> added;
  for (size_t i = 3; i < d.size(); ++i) added.push_back(d[i].term);
  // The replacement and a term without replacement are spelt already, in any letter case of
  // any alphabet; an alias is not.
  EXPECT_EQ(added, (std::vector<std::string>{"Anna", "Bo", "bo"}));
}

}  // namespace

namespace {

// A diariser that hears nobody: no segment, no voice.
class SilentDiarizer final : public meeting::OfflineDiarizer {
 public:
  Result<meeting::FoundVoices> diarize(const fs::path&) override { return meeting::FoundVoices{}; }
};

}  // namespace

// A voice left from an earlier run that no paragraph carries any more goes once the speakers
// are found again, also when the diariser told nobody apart.
TEST(MeetingJobTest, AVoiceNoParagraphCarriesGoesAfterTheSpeakersAreFound) {
  TempDir dir;
  QueueFixture f(dir / "store");
  const Uuid id = f.addMeeting(kConversation, 12, false);
  f.main.sync([&] {
    auto t = f.store->transcript(id);
    ASSERT_TRUE(t);
    Transcript::Voice unused;
    unused.id = "S9";
    t->voices = {unused};
    f.store->save(*t);
  });
  auto d = f.deps();
  d.diarizer = std::make_shared<SilentDiarizer>();
  f.runQueue(d);
  const Transcript t = f.stored(id);
  ASSERT_EQ(t.status.kind, TranscriptStatus::Kind::Done);
  EXPECT_TRUE(t.voices.empty()) << t.voices.size() << " voices left";
}
