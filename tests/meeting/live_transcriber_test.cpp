#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "meeting/file_fed_meeting.h"
#include "meeting/live_meeting_transcriber.h"
#include "platform/outside_calls.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::meeting;
using audio::MeetingTrack;
using dorvu::test::TempDir;

namespace {

std::vector<float> tone(double seconds) {
  std::vector<float> out(size_t(seconds * 16000));
  for (size_t i = 0; i < out.size(); ++i) out[i] = float(0.3 * std::sin(0.05 * double(i)));
  return out;
}

struct Live {
  SerialQueue main{"main"};
  std::atomic<int> recognised{0};
  std::atomic<bool> busy{false};
  std::atomic<int> busyAsked{0};
  std::vector<std::pair<MeetingTrack, std::vector<TimedWord>>> words;  // on main
  std::shared_ptr<LiveMeetingTranscriber> live;
  std::function<void()> gate;  // held inside each recognition
  // The spellings handed back with each window's words; none: as heard.
  std::function<std::vector<TimedWord>(const std::vector<TimedWord>&)> spell;

  explicit Live(std::filesystem::path others = "/nonexistent/others.wav") {
    live = LiveMeetingTranscriber::create(
        main,
        [this](const std::vector<float>& s) -> Result<LiveMeetingTranscriber::Recognition> {
          if (gate) gate();
          LiveMeetingTranscriber::Recognition r{
              TimedTranscript{{{"hi", 0.5, double(s.size()) / 16000, {}}}, TimingQuality::Approximate}, spell};
          ++recognised;  // last: a recognition that timed out is waited for by this count
          return r;
        },
        [this] {
          ++busyAsked;
          return busy.load();
        },
        others);
    live->dictationPoll = 0.01;
    live->onWords = [this](MeetingTrack t, std::vector<TimedWord> w) { words.emplace_back(t, std::move(w)); };
  }
  void drain() {
    std::promise<void> done;
    main.post([&] { live->finish([&] { done.set_value(); }); });
    done.get_future().wait();
  }
};

TEST(LiveMeetingTranscriberTest, WordsComeOnTheMeetingTimeLine) {
  Live l;
  l.live->enqueue(tone(1), MeetingTrack::Others, 30);
  l.drain();
  ASSERT_EQ(l.words.size(), 1u);
  EXPECT_EQ(l.words[0].first, MeetingTrack::Others);
  EXPECT_DOUBLE_EQ(l.words[0].second[0].start, 30.5);
  // After the finish the meeting is over: later windows are dropped.
  EXPECT_TRUE(l.live->abandoned());
  l.live->enqueue(tone(1), MeetingTrack::Others, 40);
  l.main.sync([] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(l.recognised.load(), 1);
}

TEST(LiveMeetingTranscriberTest, AWindowParkedForADictationIsDroppedWhenTheMeetingEnded) {
  Live l;
  l.busy = true;
  l.live->enqueue(tone(1), MeetingTrack::Others, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // parked in the dictation wait
  l.live->abandon();
  l.busy = false;
  l.drain();
  EXPECT_EQ(l.recognised.load(), 0);
  EXPECT_TRUE(l.words.empty());
}

// The record key held through the program's end: the meeting's end gives the parked window up
// without waiting for the dictation, so its thread reaches nothing the end takes down.
TEST(LiveMeetingTranscriberTest, AWindowParkedForADictationHeldThroughTheEndIsGivenUpAtOnce) {
  Live l;
  // Let go at the test's end either way, so that a failure does not hang the chain's thread.
  struct LetGo {
    Live& l;
    ~LetGo() { l.busy = false; }
  } letGo{l};
  l.busy = true;
  l.live->enqueue(tone(1), MeetingTrack::Others, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (l.busyAsked.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GT(l.busyAsked.load(), 0) << "the window never reached the dictation wait";
  l.live->abandon();
  auto ended = std::make_shared<std::promise<void>>();
  auto endedFuture = ended->get_future();
  l.main.post([&l, ended] { l.live->finish([ended] { ended->set_value(); }); });
  ASSERT_EQ(endedFuture.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the parked window still waits for the dictation";
  EXPECT_EQ(l.recognised.load(), 0);
  EXPECT_TRUE(l.words.empty());
}

TEST(LiveMeetingTranscriberTest, ABacklogKeepsTheNewestEightWindows) {
  Live l;
  std::promise<void> release, entered;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  l.gate = [&] {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  // The first window is being recognised while eleven more arrive.
  l.live->enqueue(tone(0.5), MeetingTrack::You, 0);
  entered.get_future().wait();
  for (int i = 1; i < 12; ++i) l.live->enqueue(tone(0.5), MeetingTrack::You, i);
  release.set_value();
  l.drain();
  // The first is recognised at once; of the eleven then waiting the oldest three go.
  EXPECT_EQ(l.live->skipped(), 3);
  EXPECT_EQ(l.recognised.load(), 9);
}

TEST(LiveMeetingTranscriberTest, AHeldRecogniserKeepsTheSamplesOfTheNewestEightWindowsOnly) {
  Live l;
  std::promise<void> release, entered;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  l.gate = [&] {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  // Input far faster than the engine: forty windows arrive while the first is recognised.
  const auto window = tone(0.5);
  l.live->enqueue(window, MeetingTrack::Others, 0);
  entered.get_future().wait();
  int64_t most = 0;
  for (int i = 1; i <= 40; ++i) {
    l.live->enqueue(window, MeetingTrack::Others, i);
    most = std::max(most, l.live->heldSamples());
  }
  EXPECT_EQ(most, int64_t(LiveMeetingTranscriber::kMaxWaiting * window.size()));
  release.set_value();
  l.drain();
  EXPECT_EQ(l.live->skipped(), 32);
  EXPECT_EQ(l.recognised.load(), 9);
  EXPECT_EQ(l.live->heldSamples(), 0);
}

TEST(LiveMeetingTranscriberTest, TheDictionarysSpellingsGoOverTheWordsOnTheMeetingTimeLine) {
  Live l;
  std::vector<double> seenAt;  // where the words were when they were spelt
  l.spell = [&seenAt](const std::vector<TimedWord>& words) {
    seenAt.push_back(words.front().start);
    auto out = words;
    for (auto& w : out)
      if (w.text == "hi") w.text = "Hej";
    return out;
  };
  l.live->enqueue(tone(1), MeetingTrack::You, 12);
  l.drain();
  ASSERT_EQ(l.words.size(), 1u);
  EXPECT_EQ(l.words[0].second[0].text, "Hej");
  EXPECT_EQ(seenAt, std::vector<double>{12.5});
}

TEST(LiveMeetingTranscriberTest, AWindowTheEngineDoesNotAnswerInTimeIsGivenUpAndTheNextOneFollows) {
  std::promise<void> release;  // made first: the held recognition outlives the transcriber's work
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  Live l;
  l.gate = [&] {
    if (first.exchange(false)) released.wait();
  };
  l.live->windowLimit = 0.2;
  l.live->enqueue(tone(0.5), MeetingTrack::Others, 0);
  l.live->enqueue(tone(0.5), MeetingTrack::Others, 3);
  l.drain();
  EXPECT_EQ(l.live->failures(), 1);
  ASSERT_EQ(l.words.size(), 1u) << "only the second window's words";
  EXPECT_DOUBLE_EQ(l.words[0].second[0].start, 3.5);
  // The late answer of the first window is dropped.
  release.set_value();
  while (l.recognised.load() < 2) std::this_thread::yield();
  l.main.sync([] {});
  EXPECT_EQ(l.words.size(), 1u);
}

TEST(LiveMeetingTranscriberTest, TheEndOfAMeetingDoesNotWaitLongerThanItsLimit) {
  std::promise<void> release;
  auto released = release.get_future().share();
  Live l;
  l.gate = [&] { released.wait(); };
  l.live->windowLimit = 60;  // the window itself would wait long
  l.live->finishLimit = 0.2;
  l.live->enqueue(tone(0.5), MeetingTrack::You, 0);
  l.drain();  // returns although the window is still being recognised
  EXPECT_TRUE(l.live->abandoned());
  EXPECT_TRUE(l.words.empty());
  // Released, the window's words still arrive; the test ends once they have.
  release.set_value();
  for (bool arrived = false; !arrived; std::this_thread::yield()) l.main.sync([&] { arrived = !l.words.empty(); });
}

// A window the engine fails on is counted and told once, with its track and its whole second,
// and the track's next window follows. The microphone window is heard although the others' track
// cannot be read: the echo check then has only silence to compare with.
TEST(LiveMeetingTranscriberTest, AFailedWindowIsToldWithItsTrackAndSecondAndTheNextFollows) {
  SerialQueue main{"main"};
  std::atomic<int> calls{0};
  auto live = LiveMeetingTranscriber::create(
      main,
      [&calls](const std::vector<float>& s) -> Result<LiveMeetingTranscriber::Recognition> {
        if (calls++ == 0) return fail(LiveTranscriptionError::TimedOut, "The engine broke.");
        return LiveMeetingTranscriber::Recognition{
            TimedTranscript{{{"hi", 0.5, double(s.size()) / 16000, {}}}, TimingQuality::Approximate}, {}};
      },
      [] { return false; }, "/nonexistent/others.wav");
  std::vector<std::pair<MeetingTrack, double>> heard;  // on main
  live->onWords = [&heard](MeetingTrack t, std::vector<TimedWord> w) { heard.emplace_back(t, w.front().start); };
  std::mutex lock;
  std::vector<std::string> told;
  const int listener = DorvuLogger::shared().addListener([&](DorvuLogger::Level level, std::string_view line) {
    if (level != DorvuLogger::Level::Warn || line.find("LiveMeetingTranscriber") == std::string_view::npos) return;
    std::lock_guard l(lock);
    told.emplace_back(line);
  });
  live->enqueue(tone(1), MeetingTrack::You, 12.7);
  live->enqueue(tone(1), MeetingTrack::You, 20);
  std::promise<void> done;
  main.post([&] { live->finish([&] { done.set_value(); }); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  DorvuLogger::shared().removeListener(listener);
  EXPECT_EQ(live->failures(), 1);
  EXPECT_EQ(live->echoWindows(), 0);
  {
    std::lock_guard l(lock);
    EXPECT_EQ(told, std::vector<std::string>{"LiveMeetingTranscriber: you window at 12 s failed: The engine broke."});
  }
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, MeetingTrack::You);
  EXPECT_DOUBLE_EQ(heard[0].second, 20.5);
}

TEST(DebugFeedTest, TheFeedSettingCountsOnlyWithDeveloperHooks) {
  TempDir dir;
  std::ofstream(dir / "you.wav").close();
  std::ofstream(dir / "others.wav").close();
  const std::string value = (dir / "you.wav").string() + "|" + (dir / "others.wav").string();
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    UserDefaults settings(dir / (allowed ? "a.json" : "b.json"), dir / "managed.json");
    settings.set(kDebugMeetingFromFilesKey, value);
    auto paths = takeDebugFeedPaths(settings, allowed);
    EXPECT_EQ(paths.has_value(), allowed);
    // Used once when it counts; left alone when it does not.
    EXPECT_EQ(settings.contains(kDebugMeetingFromFilesKey), !allowed);
    if (paths) {
      EXPECT_EQ(paths->second, dir / "others.wav");
    }
  }
}

// A logout during a meeting: the program's end waits for the window being recognised, and once it
// has begun no window starts, since what a window reaches (the dictionary's spellings among it)
// goes with the program.
TEST(LiveMeetingTranscriberTest, TheProgramsEndWaitsForTheWindowInFlightAndStartsNoOther) {
  std::promise<void> release, entered;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  Live l;
  l.gate = [&] {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  l.live->enqueue(tone(0.5), MeetingTrack::You, 0);
  entered.get_future().wait();
  l.live->enqueue(tone(0.5), MeetingTrack::You, 1);  // waits behind the first
  OutsideCalls::close();
  EXPECT_GE(OutsideCalls::waitForAll(std::chrono::milliseconds(50)), 1) << "the window in flight is counted";
  release.set_value();
  EXPECT_EQ(OutsideCalls::waitForAll(std::chrono::seconds(20)), 0);
  l.drain();
  OutsideCalls::reopen();
  EXPECT_EQ(l.recognised.load(), 1) << "the window behind it never started";
}

}  // namespace
