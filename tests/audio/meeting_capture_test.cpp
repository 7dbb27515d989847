/*
 * Drives MeetingCapture, which records the microphone as the you track and the output's monitor as
 * the others track, against a fake sound server and a hand-moved clock. A typical test makes a
 * capture, starts it, pushes time-stamped blocks or moves the clock and ticks, stops it, then
 * reads the event logs and the WAV files back. Timers are off, so watchdog and retry steps run
 * when a test asks. The last groups check which sound users count as others playing, and
 * FileFeedSource, which replays two WAV files through the same kind of callbacks.
 */
#include "audio/meeting_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <limits>
#include <mutex>
#include <map>
#include <thread>

#include "audio/audio_test_support.h"
#include "audio/capture_test_support.h"
#include "audio/file_feed_source.h"
#include "audio/host_clock.h"
#include "audio/float_wav_writer.h"
#include "platform/pulse/fake_pulse_client.h"
#include "storage/dorvu_logger.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::audio;
using dorvu::test::EventLog;
using dorvu::test::TempDir;
using nlohmann::json;

namespace {
// The fake clock's first value. When a test does not move the clock before start(), a block pushed
// at kStart + hostTicks(t) lies t seconds into the recording.
constexpr uint64_t kStart = 100'000'000'000ull;

// Shared ground for a capture and its test: the fake server, the config, the clock and the logs
// its callbacks fill. Tests set config.permission before make(), since make() hands config to the
// capture. The callbacks hold a raw this, so a capture must not outlast the fixture.
class MeetingCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake->addSource("mic", 16000, 1);
    fake->addSink("speakers", 16000, 1);
  }

  std::shared_ptr<MeetingCapture> make(MeetingFiles files = {}) {
    if (files.you.empty()) files = {dir / "you.wav", dir / "others.wav"};
    config.client = fake;
    // With no timers, tick() and checkControlQueue() run when a test calls them, at the clock
    // value it has set.
    config.runTimers = false;
    config.clock = [this] { return clock.load(); };
    config.pickedMicUID = [] { return std::nullopt; };
    auto c = MeetingCapture::create(files, config);
    c->onEvent = [this](const std::string& n, const json& d) { events.add(n, d); };
    c->onProblem = [this](const MeetingProblem& p) { problems.add(p.describe()); };
    c->onRecovered = [this](MeetingRecovery r) {
      recoveries.add(r == MeetingRecovery::Others ? "others" : r == MeetingRecovery::You ? "you" : "audioSystem");
    };
    return c;
  }

  // Turns the asynchronous start into a blocking call. After the answer it also waits for the
  // control queue, so work that start() left there is done before the test looks. An answer that
  // does not come hangs the test.
  std::optional<Error> start(const std::shared_ptr<MeetingCapture>& c) {
    std::promise<std::optional<Error>> done;
    c->start([&](std::optional<Error> e) { done.set_value(e); });
    auto e = done.get_future().get();
    c->control().waitIdle();
    return e;
  }

  // Blocks until the capture answers. The number is the length of the you track in seconds, and
  // tests read the WAV files after it, when they are complete.
  double stop(const std::shared_ptr<MeetingCapture>& c) {
    std::promise<double> done;
    c->stop([&](double s) { done.set_value(s); });
    return done.get_future().get();
  }

  // Moves time without running anything; the capture notices when it next reads the clock.
  void advance(double seconds) { clock += hostTicks(seconds); }
  // Runs the tick on the control queue and waits for it, so its events are in the logs when this
  // returns.
  void tick(const std::shared_ptr<MeetingCapture>& c) {
    c->control().sync([&] { c->tick(); });
  }

  TempDir dir;
  std::shared_ptr<pulse::FakePulseClient> fake = std::make_shared<pulse::FakePulseClient>();
  MeetingCaptureConfig config;
  // Atomic because the capture can read it on other threads while the test moves it.
  std::atomic<uint64_t> clock{kStart};
  EventLog events, problems, recoveries;
};
}  // namespace

TEST(MeetingTypesTest, ProblemEquality) {
  using K = MeetingProblem::Kind;
  EXPECT_NE((MeetingProblem{K::OthersStopped, "a"}), (MeetingProblem{K::OthersStopped, "b"}));
  EXPECT_EQ((MeetingProblem{K::AudioSystemBusy, {}}), (MeetingProblem{K::AudioSystemBusy, {}}));
  EXPECT_EQ((MeetingProblem{K::CannotWrite, "disk full"}).describe(), "cannotWrite(\"disk full\")");
}

TEST_F(MeetingCaptureTest, TwoTracks_AreAlignedAndPaddedToTheStop) {
  auto c = make();
  ASSERT_FALSE(start(c));
  EXPECT_EQ(events.last("started")["permission"], "authorized");
  EXPECT_EQ(events.last("started")["t"], 0.0);
  EXPECT_EQ(events.last("tap-started")["output"], "speakers");
  EXPECT_EQ(events.last("tap-started")["own_sounds_excluded"], false)
      << "a server that refuses the routing leaves the output's own monitor";
  EXPECT_EQ(recoveries.count("others"), 1u);

  EventLog samples;
  c->onSamples = [&](MeetingTrack t, const std::vector<float>& s, double at) {
    samples.add(meetingTrackRaw(t), json{{"at", at}, {"n", s.size()}});
  };
  auto tone = dorvu::test::sine(1000, 0.25);
  // The same moment, half a second after the start, in both tracks; the others' block comes
  // with a hole before it.
  fake->push("mic", std::vector<float>(8000, 0.0f), kStart);
  fake->push("mic", tone, kStart + hostTicks(0.5));
  fake->push("speakers.monitor", tone, kStart + hostTicks(0.5));
  // The tracks end at the stop, not at the last block: 2 s make 32000 samples. The tone fills 8000
  // to 12000 in both; the others' hole before it and the rest after it are zeros.
  advance(2.0);
  double seconds = stop(c);
  EXPECT_DOUBLE_EQ(seconds, 2.0);
  auto you = dorvu::test::pcm16(dorvu::test::readBytes(dir / "you.wav"));
  auto others = dorvu::test::pcm16(dorvu::test::readBytes(dir / "others.wav"));
  ASSERT_EQ(you.size(), 32000u);
  ASSERT_EQ(others.size(), 32000u);
  for (size_t i = 0; i < 8000; ++i) ASSERT_EQ(others[i], 0) << i;
  for (size_t i = 8000; i < 12000; ++i) ASSERT_EQ(you[i], others[i]) << i;
  for (size_t i = 12000; i < 32000; ++i) ASSERT_EQ(others[i], 0) << "padding " << i;
  EXPECT_EQ(events.last("stopped")["you_gaps"], 0);
  EXPECT_EQ(samples.last("others")["at"], 0.5) << "the filled hole is not handed on";
  EXPECT_EQ(samples.count("others"), 1u);
  EXPECT_DOUBLE_EQ(stop(c), 2.0) << "a second stop answers the you length at once";
  EXPECT_EQ(events.count("stopped"), 1u);
}

TEST_F(MeetingCaptureTest, AWriterFallingBehind_QueuesAtMostTheBoundAndWritesAllItTook) {
  std::mutex linesLock;
  std::vector<std::string> lines;
  // The listener may run on another thread than the test, hence the lock; waitIdle() further down
  // lets it receive the last lines before it is removed.
  const int listener = DorvuLogger::shared().addListener([&](DorvuLogger::Level, std::string_view line) {
    std::lock_guard l(linesLock);
    if (line.rfind("MeetingCapture: ", 0) == 0) lines.emplace_back(line);
  });
  auto c = make();
  ASSERT_FALSE(start(c));
  std::promise<void> release, entered;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  c->onSamples = [&](MeetingTrack t, const std::vector<float>&, double) {
    // exchange lets the first you block alone wait; the blocks handed on after the release pass
    // straight through.
    if (t == MeetingTrack::You && first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  // The you queue is held inside its first block while 40 s past the bound arrive, one second a block.
  const int pushed = int(MeetingCapture::kMaxQueuedSeconds) + 40;
  fake->push("mic", std::vector<float>(16000, 0.5f), kStart);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  for (int i = 1; i <= pushed; ++i) fake->push("mic", std::vector<float>(16000, 0.5f), kStart + hostTicks(i));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Blocks last one second, so queued seconds and dropped blocks add up to the blocks taken in
  // after the held one. The loop ends when that sum reaches pushed.
  auto handled = [&] { return c->queuedSeconds(MeetingTrack::You) + double(c->droppedBlocks(MeetingTrack::You)); };
  while (handled() < pushed && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(c->queuedSeconds(MeetingTrack::You), MeetingCapture::kMaxQueuedSeconds);
  EXPECT_EQ(c->droppedBlocks(MeetingTrack::You), 40);
  release.set_value();
  advance(pushed + 1);
  EXPECT_DOUBLE_EQ(stop(c), pushed + 1.0);
  // The block being written and the queued ones are all in the file; the dropped rest is the
  // silence that keeps the time line.
  auto you = dorvu::test::pcm16(dorvu::test::readBytes(dir / "you.wav"));
  ASSERT_EQ(you.size(), size_t(pushed + 1) * 16000);
  // One second for the held block plus the full queue. The 40 s that were dropped still count as
  // time, so the file is pushed + 1 seconds long.
  const size_t kept = size_t(1 + MeetingCapture::kMaxQueuedSeconds) * 16000;
  // Without this, the comparison with you[0] would also pass for a silent file.
  ASSERT_NE(you[0], 0);
  for (size_t i = 0; i < kept; ++i) ASSERT_EQ(you[i], you[0]) << i;
  for (size_t i = kept; i < you.size(); ++i) ASSERT_EQ(you[i], 0) << i;
  DorvuLogger::shared().waitIdle();
  DorvuLogger::shared().removeListener(listener);
  std::lock_guard l(linesLock);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "MeetingCapture: you writing fell behind, 40 blocks (40 s) dropped"),
            1)
      << ::testing::PrintToString(lines);
}

// The probe stamps a line that comes from another thread (a second microphone user's answer)
// with the seconds since the capture's start, read on that thread.
TEST_F(MeetingCaptureTest, SecondsSinceStart_CountOnTheHostClockFromTheStart) {
  auto c = make();
  // Time before the start does not count: the 3 s here are missing from the 12.25 read later.
  advance(3.0);
  EXPECT_EQ(c->secondsSinceStart(), 0.0) << "not started";
  ASSERT_FALSE(start(c));
  advance(12.25);
  double seen = -1;
  std::thread([&] { seen = c->secondsSinceStart(); }).join();
  EXPECT_DOUBLE_EQ(seen, 12.25);
  stop(c);
}

TEST_F(MeetingCaptureTest, StopBeforeStart_AnswersZeroAndEmitsNothing) {
  auto c = make();
  // A stop without a start must still answer, or the helper would wait for ever.
  EXPECT_EQ(stop(c), 0.0);
  EXPECT_TRUE(events.names().empty());
}

TEST_F(MeetingCaptureTest, NoMicrophone_FailsTheStartWithHeaderOnlyFiles) {
  fake->removeSource("mic");
  auto c = make();
  auto e = start(c);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "no input device failed (-1)");
  // The files are created even though the microphone cannot be opened, so a failed start leaves
  // WAV files of 44 header bytes and no samples.
  EXPECT_EQ(std::filesystem::file_size(dir / "you.wav"), 44u);
  EXPECT_EQ(std::filesystem::file_size(dir / "others.wav"), 44u);
  EXPECT_EQ(events.count("started"), 0u);
  advance(3);
  EXPECT_EQ(stop(c), 0.0);
}

TEST_F(MeetingCaptureTest, UnwritableTrackFolder_FailsTheStart) {
  auto c = make({dir / "missing" / "you.wav", dir / "others.wav"});
  auto e = start(c);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->is(TrackError::CannotCreate));
}

TEST_F(MeetingCaptureTest, PermissionDenied_RecordsOnlyTheMicrophone) {
  config.permission.preflight = [] { return AudioCapturePermission::Status::Denied; };
  auto c = make();
  // A refusal is no start error: the microphone is recorded, and the others' track is silence as
  // long as the recording, 16000 samples for 1 s.
  ASSERT_FALSE(start(c));
  EXPECT_EQ(events.last("started")["permission"], "denied");
  EXPECT_EQ(events.count("permission-denied"), 1u);
  EXPECT_EQ(problems.count("othersNeedPermission"), 1u);
  EXPECT_EQ(fake->openCount("speakers.monitor"), 0);
  advance(1);
  tick(c);
  EXPECT_EQ(events.count("second"), 0u) << "no watchdog without a tap";
  EXPECT_EQ(stop(c), 1.0);
  auto others = dorvu::test::pcm16(dorvu::test::readBytes(dir / "others.wav"));
  EXPECT_EQ(others.size(), 16000u);
}

TEST_F(MeetingCaptureTest, PermissionAsked_GrantStartsTheTapLater) {
  std::function<void(bool)> answer;
  config.permission.preflight = [] { return AudioCapturePermission::Status::Unknown; };
  // Keeps the answer for later, as with a user who leaves the question open; start() has to finish
  // without it.
  config.permission.request = [&](std::function<void(bool)> a) { answer = std::move(a); };
  auto c = make();
  ASSERT_FALSE(start(c));
  EXPECT_EQ(events.count("permission-asked"), 1u);
  EXPECT_EQ(problems.count("waitingForPermission"), 1u);
  ASSERT_TRUE(answer);
  answer(true);
  ASSERT_TRUE(events.waitFor("tap-started"));
  c->control().waitIdle();
  EXPECT_EQ(events.last("permission-answered")["granted"], true);
  EXPECT_EQ(recoveries.count("others"), 1u);
  stop(c);
}

// A refusal leaves the others' track to the silence added at the stop; an answer that comes after
// the stop starts nothing.
TEST_F(MeetingCaptureTest, PermissionAsked_ARefusalOrALateAnswerMakesNoTap) {
  struct Case {
    const char* name;
    bool granted;
    bool afterStop;
    size_t answered, needPermission;
  };
  for (const Case& k : {Case{"refused", false, false, 1, 1}, Case{"granted after the stop", true, true, 0, 0}}) {
    SCOPED_TRACE(k.name);
    // Both cases log into the same fixture, so these counts are taken as differences from here.
    const size_t answeredBefore = events.count("permission-answered");
    const size_t needBefore = problems.count("othersNeedPermission");
    std::function<void(bool)> answer;
    config.permission.preflight = [] { return AudioCapturePermission::Status::Unknown; };
    config.permission.request = [&](std::function<void(bool)> a) { answer = std::move(a); };
    auto c = make();
    ASSERT_FALSE(start(c));
    ASSERT_TRUE(answer);
    advance(2);
    // In the late case the capture has already stopped when the answer comes, so neither an event
    // nor a tap may follow.
    if (k.afterStop) {
      EXPECT_EQ(stop(c), 2.0);
    }
    answer(k.granted);
    c->control().waitIdle();
    EXPECT_EQ(events.count("permission-answered") - answeredBefore, k.answered);
    EXPECT_EQ(problems.count("othersNeedPermission") - needBefore, k.needPermission);
    EXPECT_EQ(events.count("tap-started"), 0u);
    EXPECT_EQ(fake->openCount("speakers.monitor"), 0);
    if (!k.afterStop) {
      EXPECT_EQ(stop(c), 2.0);
    }
    auto others = dorvu::test::pcm16(dorvu::test::readBytes(dir / "others.wav"));
    EXPECT_EQ(others.size(), 32000u);
    EXPECT_EQ(std::count(others.begin(), others.end(), 0), 32000);
  }
}

// Every event tells its time since the start; the once-a-minute "second" goes to the listener
// only, so a long meeting does not fill the log with it.
TEST_F(MeetingCaptureTest, EveryEventCarriesItsTime_AndSecondsStayOutOfTheLog) {
  std::mutex linesLock;
  std::vector<std::string> lines;
  const int listener = DorvuLogger::shared().addListener([&](DorvuLogger::Level, std::string_view line) {
    std::lock_guard l(linesLock);
    if (line.rfind("MeetingCapture: ", 0) == 0) lines.emplace_back(line);
  });
  auto c = make();
  ASSERT_FALSE(start(c));
  // Half a millisecond rounds up to 0.001 in the rebuild event; after 60 more seconds the clock
  // stands at 60.0005, reported as 60.001.
  advance(0.0005);
  c->forceRebuild();
  c->control().waitIdle();
  for (int s = 0; s < 60; ++s) {
    advance(1);
    tick(c);
  }
  stop(c);
  DorvuLogger::shared().waitIdle();
  DorvuLogger::shared().removeListener(listener);
  EXPECT_EQ(events.last("rebuild")["t"], 0.001) << "rounded half away from zero";
  EXPECT_EQ(events.count("second"), 1u);
  EXPECT_EQ(events.last("second")["t"], 60.001);
  for (const auto& [name, details] : events.all()) EXPECT_TRUE(details.contains("t")) << name;
  std::lock_guard l(linesLock);
  for (const char* name : {"started", "tap-started", "rebuild", "stopped"}) {
    // The trailing space stops a longer name such as rebuild-storm from counting as rebuild.
    const std::string head = std::string("MeetingCapture: ") + name + " ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& x) { return x.rfind(head, 0) == 0; }), 1)
        << name;
  }
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& x) { return x.rfind("MeetingCapture: second", 0) == 0; }),
            0);
}

TEST_F(MeetingCaptureTest, TapFailure_IsRetriedEveryFiveSeconds) {
  auto c = make();
  // Taken away after make() and before start(), so the very first tap attempt fails while the
  // start itself succeeds.
  fake->setDefaultSink("");
  ASSERT_FALSE(start(c));
  EXPECT_EQ(events.count("tap-failed"), 1u);
  EXPECT_EQ(problems.count("othersStopped(\"DefaultOutputDevice failed (-1)\")"), 1u);
  // Ticks fall at 1, 2 and 7 s: the first retries at once, the second is too soon after it, and
  // the third, six seconds after the first, tries again and finds the output.
  advance(1);
  tick(c);
  EXPECT_EQ(events.count("tap-retry"), 1u) << "the first round comes at once";
  EXPECT_EQ(events.count("tap-failed"), 2u);
  advance(1);
  tick(c);
  EXPECT_EQ(events.count("tap-retry"), 1u) << "rounds are five seconds apart";
  fake->setDefaultSink("speakers");
  advance(5);
  tick(c);
  EXPECT_EQ(events.count("tap-retry"), 2u);
  EXPECT_EQ(events.count("tap-started"), 1u);
  EXPECT_EQ(recoveries.count("others"), 1u);
  stop(c);
}

TEST_F(MeetingCaptureTest, SeventhRebuildInAMinute_IsAStorm) {
  auto c = make();
  ASSERT_FALSE(start(c));
  // The clock stands still, so all seven requests fall within one minute. Six are carried out; the
  // seventh closes the tap and reports the others as stopped.
  for (int i = 0; i < 7; ++i) {
    c->forceRebuild();
    c->control().waitIdle();
  }
  EXPECT_EQ(events.count("rebuild"), 6u);
  EXPECT_EQ(events.last("rebuild")["reason"], "forced");
  EXPECT_EQ(events.count("rebuild-storm"), 1u);
  EXPECT_EQ(problems.count("othersStopped(\"The audio device kept changing.\")"), 1u);
  EXPECT_EQ(fake->openCount("speakers.monitor"), 0);
  // Past the minute the ordinary retry opens the tap again. That makes two tap-started events,
  // because a rebuild logs rebuild instead.
  advance(61);
  tick(c);
  EXPECT_EQ(events.count("tap-retry"), 1u);
  EXPECT_EQ(events.count("tap-started"), 2u);
  stop(c);
}

TEST_F(MeetingCaptureTest, DeadTap_IsRebuiltByTheWatchdogWhileOthersPlay) {
  // Another process has to be playing, since silence from the tap proves nothing when nobody
  // plays. Any pid but the test's own will do.
  fake->setSoundUsers({pulse::SoundUser{int(::getpid()) + 1, "Call", "call", true, false}});
  auto c = make();
  ASSERT_FALSE(start(c));
  c->simulateDeadTap();
  c->control().waitIdle();
  EXPECT_EQ(events.count("fake-dead"), 1u);
  // The pushed blocks hold sound, but the simulated fault turns them to zeros. Ten such seconds in
  // a row bring one rebuild.
  for (int s = 1; s <= 10; ++s) {
    fake->push("speakers.monitor", dorvu::test::sine(440, 1.0), kStart + hostTicks(s - 1));
    advance(1);
    tick(c);
  }
  ASSERT_EQ(events.count("rebuild"), 1u);
  EXPECT_EQ(events.last("rebuild")["reason"], "watchdog-zero");
  EXPECT_EQ(events.last("second")["zero_run"], 10);
  fake->push("speakers.monitor", dorvu::test::sine(440, 1.0), kStart + hostTicks(10));
  advance(1);
  tick(c);
  // last() still returns the event of the tenth second, because the tick after the rebuild adds no
  // new one.
  EXPECT_EQ(events.last("second")["zero_run"], 10) << "no new verdict: sound again";
  stop(c);
  auto others = dorvu::test::pcm16(dorvu::test::readBytes(dir / "others.wav"));
  ASSERT_GE(others.size(), 11u * 16000);
  // Looks 100 samples into the second, since a sine may start at zero.
  EXPECT_EQ(others[5 * 16000 + 100], 0) << "silenced while dead";
  EXPECT_NE(others[10 * 16000 + 100], 0) << "sound after the rebuild";
}

TEST_F(MeetingCaptureTest, BurstOfSystemChanges_GivesOneRebuild) {
  auto c = make();
  ASSERT_FALSE(start(c));
  // The repeated default change appears once in the reason, and the two different causes are
  // joined with a plus sign. Output and rate are those of the new default.
  fake->addSink("hdmi", 48000, 2);
  fake->setDefaultSink("hdmi");
  fake->setDefaultSink("hdmi");
  fake->setSinkRate("speakers", 44100);
  ASSERT_TRUE(events.waitFor("rebuild"));
  EXPECT_EQ(events.last("rebuild")["reason"], "default-output-changed+output-sample-rate-changed");
  EXPECT_EQ(events.last("rebuild")["output"], "hdmi");
  EXPECT_EQ(events.last("rebuild")["rate"], 48000.0);
  stop(c);
  // Counted after the stop, so a second rebuild that came late would show.
  EXPECT_EQ(events.count("rebuild"), 1u);
}

TEST_F(MeetingCaptureTest, StalledControlQueue_IsReportedOnceAndCleared) {
  auto c = make();
  ASSERT_FALSE(start(c));
  // Nothing runs on the control queue while the clock moves, so it looks stuck. 14 s are
  // tolerated, 16 s are reported, and the second check at 16 s adds nothing.
  advance(14);
  c->checkControlQueue();
  EXPECT_EQ(problems.count("audioSystemBusy"), 0u);
  advance(2);
  c->checkControlQueue();
  c->checkControlQueue();
  EXPECT_EQ(problems.count("audioSystemBusy"), 1u);
  // A tick that gets through shows that the queue works again and clears the report.
  tick(c);
  EXPECT_EQ(events.count("audio-system-answers"), 1u);
  EXPECT_EQ(recoveries.count("audioSystem"), 1u);
  stop(c);
  advance(60);
  c->checkControlQueue();
  EXPECT_EQ(problems.count("audioSystemBusy"), 1u) << "nothing after stop";
}

TEST_F(MeetingCaptureTest, LostMicrophone_IsReportedOnceAndRetried) {
  auto c = make();
  ASSERT_FALSE(start(c));
  fake->removeSource("mic");
  // Removing the source makes the capture try a restart by itself; the problem goes out with that
  // first failure, and a failed retry adds an event but no second problem.
  ASSERT_TRUE(events.waitFor("mic-restart-failed"));
  c->control().waitIdle();
  EXPECT_EQ(problems.count("youStopped(\"no input device failed (-1)\")"), 1u);
  advance(5);
  tick(c);
  EXPECT_EQ(events.count("mic-retry-failed"), 1u);
  // The retry takes the default source of that moment, here a different device from the one the
  // capture began with.
  fake->addSource("usb", 16000, 1);
  fake->setDefaultSource("usb");
  advance(5);
  tick(c);
  EXPECT_EQ(events.count("mic-recovered"), 1u);
  EXPECT_EQ(recoveries.count("you"), 1u);
  EXPECT_EQ(problems.count("youStopped(\"no input device failed (-1)\")"), 1u);
  stop(c);
}

// The disk the others' track is on fills during the meeting: the capture stops itself and says
// why in the user's words.
TEST_F(MeetingCaptureTest, WriteFailure_StopsTheCapture) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  auto c = make({dir / "you.wav", disk / "others.wav"});
  ASSERT_FALSE(start(c));
  // Filled after the start, so the track files exist and it is a later block of the others' track
  // that fails.
  disk.fill();
  fake->push("speakers.monitor", std::vector<float>(16000, 0.2f), kStart);
  // The capture stops by itself here; stop() below merely asks for the length, which is 0 because
  // no microphone block came and the clock stood still.
  ASSERT_TRUE(events.waitFor("stopped"));
  EXPECT_EQ(events.last("write-failed")["track"], "others");
  EXPECT_EQ(problems.all().back().first, "cannotWrite(\"The disk is full\")");
  EXPECT_EQ(stop(c), 0.0);
}

// A meeting started on a full disk does not start: no track without a header is left.
TEST_F(MeetingCaptureTest, AStartOnAFullDiskFailsWithTheReason) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  // Filled before the start, so creating the track fails, whereas a disk that fills later fails a
  // write.
  disk.fill();
  auto c = make({disk / "you.wav", disk / "others.wav"});
  const auto error = start(c);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "The disk is full, so the recording could not be started.");
  EXPECT_FALSE(std::filesystem::exists(disk / "you.wav"));
}

TEST_F(MeetingCaptureTest, TrackStatus_DescribesBothTracks) {
  auto c = make();
  ASSERT_FALSE(start(c));
  fake->push("mic", std::vector<float>(16000, 0.1f), kStart);
  c->control().waitIdle();
  std::promise<json> status;
  // The block may still be on its way through the input's delivery queue.
  fake->push("mic", std::vector<float>(16000, 0.1f), kStart + hostTicks(1.5));
  // Stopping first lets the queued block be written. The blocks cover 0 to 1 s and 1.5 to 2.5 s,
  // which gives one gap of 0.5 s and a length of 2.5 s, though the clock has not moved.
  stop(c);
  c->trackStatus([&](json s) { status.set_value(s); });
  auto s = status.get_future().get();
  EXPECT_EQ(s["you"]["gaps"], 1);
  EXPECT_DOUBLE_EQ(s["you"]["max_gap"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(s["you"]["seconds"].get<double>(), 2.5);
  EXPECT_EQ(s["others"]["gaps"], 0);
}

TEST_F(MeetingCaptureTest, CrashMidMeeting_LeavesFilesTheRepairCompletes) {
  auto c = make();
  ASSERT_FALSE(start(c));
  EventLog written;
  c->onSamples = [&](MeetingTrack t, const std::vector<float>& s, double) {
    if (t == MeetingTrack::You) written.add("you", s.size());
  };
  for (int i = 0; i < 6; ++i) fake->push("mic", std::vector<float>(16000, 0.5f), kStart + hostTicks(i));
  // The copy below relies on onSamples coming after a block is written: six calls mean that 6 s
  // are in the file.
  ASSERT_TRUE(written.waitFor("you", 6));
  // What a crash would leave: copies taken while the capture still runs.
  std::filesystem::copy_file(dir / "you.wav", dir / "crashed.wav");
  auto before = dorvu::test::readBytes(dir / "crashed.wav");
  // Offset 40 of the 44-byte header holds the size of the data in bytes: 160000 are 80000 samples
  // of 16 bits, or 5 s, while 6 s are there.
  EXPECT_EQ(dorvu::test::le32(before, 40), 160'000u) << "the header lags by up to 5 s";
  auto repaired = TrackWriter::repairHeader(dir / "crashed.wav");
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(*repaired);
  auto contents = readWavFile(dir / "crashed.wav");
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->samples.size(), 96'000u) << "every written sample is back";
  EXPECT_EQ(TrackWriter::trackDuration(dir / "crashed.wav"), 6.0);
  stop(c);
}

TEST(SoundUsersTest, OtherPlayers) {
  pulse::FakePulseClient fake;
  int self = int(::getpid());
  struct Case {
    const char* name;
    std::vector<pulse::SoundUser> users;
    bool othersPlay;
  };
  // The test's own pid does not count, nor does a user that is not playing; a pid of 0 is not the
  // test's own and counts.
  for (const Case& c : {
           Case{"only us", {{self, "Dorvu", "dorvu", true, true}}, false},
           Case{"a call", {{self + 1, "Call", "callapp", true, true}}, true},
           Case{"paused player", {{self + 2, "Music", "music", false, false}}, false},
           Case{"unknown pid", {{0, "", "", true, true}}, true},
           Case{"no binary", {{self + 3, "Recorder", "", false, true}}, false},
       }) {
    SCOPED_TRACE(c.name);
    fake.setSoundUsers(c.users);
    EXPECT_EQ(otherProcessPlaysAudio(fake), c.othersPlay);
  }
  fake.setConnected(false);
  EXPECT_FALSE(otherProcessPlaysAudio(fake));
}

// ---- file-fed source ----

namespace {
void writeFloatWav(const std::filesystem::path& p, const std::vector<float>& s, int rate = 16000) {
  auto w = FloatWavWriter::create(p, rate);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->write(s));
}
}  // namespace

TEST(FileFeedSourceTest, ReplaysBothTracksAlignedToTheirEnds) {
  TempDir dir;
  writeFloatWav(dir / "a.wav", std::vector<float>(4000, 0.25f));
  writeFloatWav(dir / "b.wav", std::vector<float>(2500, -0.25f));
  // The first pair are the tracks to write, the second the recordings to play. At speed 1000 the
  // quarter second of sound passes in about 0.25 ms.
  auto source = FileFeedSource::create({dir / "you.wav", dir / "others.wav"}, {dir / "a.wav", dir / "b.wav"}, 1000);
  EventLog log;
  source->onSamples = [&](MeetingTrack t, const std::vector<float>& s, double at) {
    log.add(meetingTrackRaw(t), json{{"n", s.size()}, {"at", at}});
  };
  std::promise<void> finished;
  source->onFinished = [&] { finished.set_value(); };
  std::promise<std::optional<Error>> started;
  source->start([&](std::optional<Error> e) { started.set_value(e); });
  ASSERT_FALSE(started.get_future().get());
  finished.get_future().get();
  std::promise<double> stopped;
  source->stop([&](double s) { stopped.set_value(s); });
  EXPECT_DOUBLE_EQ(stopped.get_future().get(), 4000.0 / 16000);
  // Blocks hold 1600 samples: 4000 make 1600, 1600 and 800, and 2500 make 1600 and 900, the last
  // starting at 0.1 s. The shorter track is not padded to the longer.
  EXPECT_EQ(log.count("you"), 3u);
  EXPECT_EQ(log.count("others"), 2u);
  EXPECT_EQ(log.last("you")["n"], 800);
  EXPECT_EQ(log.last("others")["n"], 900);
  EXPECT_EQ(log.last("others")["at"], 0.1);
  EXPECT_EQ(dorvu::test::pcm16(dorvu::test::readBytes(dir / "you.wav")).size(), 4000u);
  EXPECT_EQ(dorvu::test::pcm16(dorvu::test::readBytes(dir / "others.wav")).size(), 2500u);
}

// However fast a feed is asked to run, it plays every block and comes to its end.
TEST(FileFeedSourceTest, AnyFasterSpeedStillReachesTheEnd) {
  TempDir dir;
  writeFloatWav(dir / "a.wav", std::vector<float>(4000, 0.25f));
  writeFloatWav(dir / "b.wav", std::vector<float>(2500, -0.25f));
  // A block of 0.1 s at 2e9 times lasts 0.05 ns, and at infinity no time at all, so a wait worked
  // out from the speed can come out as zero; the feed must still move on.
  for (double speed : {2e9, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(speed);
    auto source = FileFeedSource::create({dir / "you.wav", dir / "others.wav"}, {dir / "a.wav", dir / "b.wav"}, speed);
    std::promise<void> finished;
    source->onFinished = [&] { finished.set_value(); };
    std::promise<std::optional<Error>> started;
    source->start([&](std::optional<Error> e) { started.set_value(e); });
    ASSERT_FALSE(started.get_future().get());
    // Bounded, so a feed that gets stuck fails the test here instead of hanging it.
    EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::promise<double> stopped;
    source->stop([&](double s) { stopped.set_value(s); });
    EXPECT_DOUBLE_EQ(stopped.get_future().get(), 4000.0 / 16000);
  }
}

TEST(FileFeedSourceTest, WrongFormats_FailTheStart) {
  TempDir dir;
  writeFloatWav(dir / "ok.wav", std::vector<float>(100, 0.1f));
  writeFloatWav(dir / "fast.wav", std::vector<float>(100, 0.1f), 44100);
  struct Case {
    std::string you;
    std::string message;
  };
  // Both wrong inputs answer start() with an error, and stop() afterwards still answers with 0.
  // The format message names the file without its folder.
  for (const Case& c : {Case{"fast.wav", "fast.wav is not 16 kHz mono failed (-1)"},
                        Case{"absent.wav", "The recording could not be read."}}) {
    SCOPED_TRACE(c.you);
    auto source = FileFeedSource::create({dir / "you.wav", dir / "others.wav"}, {dir / c.you, dir / "ok.wav"}, 1);
    std::promise<std::optional<Error>> started;
    source->start([&](std::optional<Error> e) { started.set_value(e); });
    auto e = started.get_future().get();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, c.message);
    std::promise<double> stopped;
    source->stop([&](double s) { stopped.set_value(s); });
    EXPECT_EQ(stopped.get_future().get(), 0.0);
  }
  // Speeds of 0 and below are raised to 0.1, so time in the feed still moves forward. The paths
  // can be empty because nothing is started.
  EXPECT_EQ(FileFeedSource::create({}, {}, 0)->speed(), 0.1);
  EXPECT_EQ(FileFeedSource::create({}, {}, -3)->speed(), 0.1);
}

TEST(FileFeedSourceTest, ParseFeedPaths) {
  TempDir dir;
  // One byte is enough: parsing asks that the files exist, not that they are WAV.
  std::ofstream(dir / "a.wav") << "x";
  std::ofstream(dir / "b.wav") << "x";
  std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string();
  auto ok = FileFeedSource::parseFeedPaths(a + " | \t" + b);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, dir / "a.wav");
  EXPECT_EQ(ok->second, dir / "b.wav");
  // An empty part between two bars is skipped, while the blank one in the list below makes the
  // value invalid.
  EXPECT_TRUE(FileFeedSource::parseFeedPaths(a + "||" + b));
  // A path with no file behind it is refused like a value of one path: the meeting records for
  // real.
  const std::string absent = (dir / "c.wav").string();
  for (const std::string& bad :
       {a, a + "|" + b + "|" + a, a + "| |" + b, a + "|  ", std::string(), a + "|" + absent, absent + "|" + b}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(FileFeedSource::parseFeedPaths(bad));
  }
}
