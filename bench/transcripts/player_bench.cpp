// The media player playing a meeting's two 10-minute tracks through a private PulseAudio server
// (a null sink): from a seek to anywhere while playing to the first frame of the new place heard
// (aim: 100 ms), beside opening the same tracks and playing them from a stop to their first
// frame heard, for the ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "platform/media/media_player.h"
#include "platform/media/player_test_support.h"
#include "support/pulse_daemon.h"

namespace {

using namespace dorvu;
using namespace dorvu::media;
using Clock = std::chrono::steady_clock;

// The program's output, with a clock of when the first new frame is heard after a flush.
class TimedOutput final : public AudioOutput {
 public:
  TimedOutput(std::unique_ptr<AudioOutput> inner, std::atomic<int64_t>* heardAfterFlush)
      : m_inner(std::move(inner)), m_heard(heardAfterFlush) {}
  Result<void> open(int rate, int channels, std::function<void()> wake) override {
    return m_inner->open(rate, channels, std::move(wake));
  }
  size_t writableFrames() override { return m_inner->writableFrames(); }
  void write(const float* f, size_t n) override { m_inner->write(f, n); }
  void flush() override {
    m_inner->flush();
    m_heard->store(m_inner->framesHeard());
  }
  void setCorked(bool c) override { m_inner->setCorked(c); }
  void trigger() override { m_inner->trigger(); }
  int64_t framesHeard() override { return m_inner->framesHeard(); }
  bool pending() override { return m_inner->pending(); }
  bool alive() override { return m_inner->alive(); }
  AudioOutput& inner() { return *m_inner; }

 private:
  std::unique_ptr<AudioOutput> m_inner;
  std::atomic<int64_t>* m_heard;
};

struct Rig {
  dorvu::test::PulseDaemon daemon;
  dorvu::media::test::WaitingExecutor main;
  std::atomic<int64_t> flushHeard{0};
  TimedOutput* output = nullptr;
  std::unique_ptr<MediaPlayer> player;

  Rig() {
    dorvu::media::test::writeWav(daemon.dir() / "you.wav", dorvu::media::test::tone(440, 600, 0.2), 16000, 1);
    dorvu::media::test::writeWav(daemon.dir() / "others.wav", dorvu::media::test::tone(660, 600, 0.2), 16000, 1);
  }
  void open() {
    player = makeMediaPlayer(main, PlayerConfig{}, [this] {
      auto out = std::make_unique<TimedOutput>(makePulseOutput("Dorvu bench", daemon.server()), &flushHeard);
      output = out.get();
      return out;
    });
    player->load({daemon.dir() / "you.wav", daemon.dir() / "others.wav"});
    main.runUntil([&] { return player->status().state == PlaybackState::Paused; });
  }
  // Waits (polling the sink's clock each 0.2 ms) until a frame written after the last flush is heard.
  double untilHeard(Clock::time_point from, int64_t baseline) {
    const auto deadline = from + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
      if (output && output->inner().framesHeard() > baseline + 16) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  }
};

void SeekWhilePlayingToFirstSound(benchmark::State& state) {
  Rig rig;
  if (!rig.daemon.ready()) return state.SkipWithError("no sound server");
  rig.open();
  rig.player->play();
  rig.main.runUntil([&] { return rig.player->status().position > 0.5; });
  std::mt19937 random(7);
  std::uniform_real_distribution<double> anywhere(1, 590);
  for (auto _ : state) {
    const double target = anywhere(random);
    rig.flushHeard.store(INT64_MAX);
    const auto t0 = Clock::now();
    rig.player->seek(target);
    // The engine flushes on its own thread; the baseline is what was heard at that flush.
    while (rig.flushHeard.load() == INT64_MAX) std::this_thread::yield();
    const double ms = rig.untilHeard(t0, rig.flushHeard.load());
    state.SetIterationTime(ms / 1000);
    rig.main.runUntil([] { return false; }, std::chrono::milliseconds(150));
  }
}
BENCHMARK(SeekWhilePlayingToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void OpenAndPlayToFirstSound(benchmark::State& state) {
  Rig rig;
  if (!rig.daemon.ready()) return state.SkipWithError("no sound server");
  for (auto _ : state) {
    const auto t0 = Clock::now();
    rig.open();
    rig.player->play();
    const double ms = rig.untilHeard(t0, 0);
    state.SetIterationTime(ms / 1000);
    rig.player.reset();
  }
}
BENCHMARK(OpenAndPlayToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
