// The player through a real sound server that the test starts: what it plays arrives at the
// sink, mixed, and the position is reported at least 20 times a second while it plays.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/media_player.h"
#include "platform/media/player_test_support.h"
#include "platform/pulse/pulse_client.h"
#include "support/pulse_daemon.h"

namespace dorvu::media {
namespace {

// Correlates the samples with a cosine and a sine of the frequency, so the phase at which the tone
// starts does not matter. A pure tone gives back its own amplitude when the range holds whole
// periods: 9600 frames at 48 kHz are 0.2 s, which is 88 periods of 440 Hz and 140 of 700 Hz, so
// neither tone adds to the other's figure. `to` must be greater than `from`.
double toneAmplitude(const std::vector<float>& s, double frequency, int rate, size_t from, size_t to) {
  double c = 0, q = 0;
  for (size_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * frequency * double(i) / rate;
    c += s[i] * std::cos(w);
    q += s[i] * std::sin(w);
  }
  return 2 * std::sqrt(c * c + q * q) / double(to - from);
}

TEST(MediaPlayerPulseTest, BothTracksAreHeardAtTheSinkAndThePositionFollowsOften) {
  dorvu::test::PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  const auto& dir = daemon.dir();
  test::writeWav(dir / "you.wav", test::tone(440, 1.2, 0.3), 16000, 1);
  test::writeWav(dir / "others.wav", test::tone(700, 0.6, 0.4), 16000, 1);

  // The sink's monitor, recorded through the program's own capture client.
  pulse::PulseConnectOptions options;
  options.server = daemon.server();
  auto client = pulse::connectPulse(options);
  ASSERT_TRUE(client) << client.error().detail;
  std::mutex mutex;
  std::vector<float> left;  // the first channel of the sink's 48 kHz stereo
  pulse::CaptureCallbacks callbacks;
  callbacks.onBlock = [&](pulse::StreamBlock&& b) {
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < b.interleaved.size(); i += size_t(b.channels)) left.push_back(b.interleaved[i]);
  };
  // Opened before the player starts, so the recording also holds the quiet before the sound and
  // the onset can be searched for.
  auto capture = (*client)->openCapture("others.monitor", callbacks);
  ASSERT_TRUE(capture) << capture.error().detail;

  test::WaitingExecutor main;
  auto player = makeMediaPlayer(main, PlayerConfig{}, [&] { return makePulseOutput("Dorvu test", daemon.server()); });
  std::vector<double> positions;
  player->observe([&](const PlayerStatus& s) {
    // Reports from loading, pausing and the end are left out, so that only those made while
    // playing count towards the rate.
    if (s.state == PlaybackState::Playing) positions.push_back(s.position);
  });
  player->load({dir / "you.wav", dir / "others.wav"});
  ASSERT_TRUE(main.runUntil([&] { return player->status().state == PlaybackState::Paused; })) << player->status().error;
  player->play();
  ASSERT_TRUE(main.runUntil([&] { return player->status().state == PlaybackState::Ended; }));
  capture->reset();

  ASSERT_GE(positions.size(), 20u) << "1.2 s at 20 reports a second or more";
  for (size_t i = 1; i < positions.size(); ++i) EXPECT_GE(positions[i], positions[i - 1]);
  EXPECT_NEAR(player->status().position, 1.2, 1e-3);

  std::lock_guard lock(mutex);
  // The delay between play() and the sink is not known, so times are counted from the first sample
  // that reaches 0.05, far below the mix's peak of about 0.7.
  size_t onset = 0;
  while (onset < left.size() && std::abs(left[onset]) < 0.05f) ++onset;
  // The last window measured below ends at onset + 38400 + 9600, so a shorter recording would be
  // read past its end.
  ASSERT_LT(onset + 48000, left.size()) << "the sound reached the sink";
  const size_t together = onset + 4800;  // 0.1 s in: both tracks
  const size_t alone = onset + 38400;    // 0.8 s in: the others' track has ended
  const double you = toneAmplitude(left, 440, 48000, together, together + 9600);
  const double others = toneAmplitude(left, 700, 48000, together, together + 9600);
  // The ratio is compared, not the two levels, so a volume applied to the whole mix does not
  // matter.
  EXPECT_NEAR(others / you, 0.4 / 0.3, 0.15);
  EXPECT_GT(toneAmplitude(left, 440, 48000, alone, alone + 9600), 0.5 * you);
  EXPECT_LT(toneAmplitude(left, 700, 48000, alone, alone + 9600), 0.05 * others);
}

TEST(MediaPlayerPulseTest, WithoutAServerLoadingFailsAsNoOutput) {
  dorvu::test::TempDir dir;
  test::writeWav(dir / "you.wav", test::tone(440, 0.2, 0.3), 16000, 1);
  test::WaitingExecutor main;
  // The socket path lies in the test's own directory, where nothing listens.
  auto player = makeMediaPlayer(main, PlayerConfig{},
                                [&] { return makePulseOutput("Dorvu test", "unix:" + (dir / "nobody").string()); });
  player->load({dir / "you.wav"});
  ASSERT_TRUE(main.runUntil([&] { return player->status().state == PlaybackState::Failed; }));
  EXPECT_EQ(player->status().error, "The sound can't be played: the sound server does not answer.");
}

}  // namespace
}  // namespace dorvu::media
