// The player of a reading: buffers as the sound server takes them, the finished callback, stop,
// pause and the level, against the scripted sound server.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/pulse/fake_pulse_client.h"
#include "platform/pulse/pulse_client.h"
#include "readaloud/read_aloud_player.h"

namespace dorvu::readaloud {
namespace {

// Builds little-endian bytes, low byte first, so 0x8000 goes in as 00 80. The values are unsigned
// bit patterns: 0x8000 stands for the sample -32768.
std::string pcm(std::initializer_list<uint16_t> values) {
  std::string s;
  for (uint16_t v : values) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
  }
  return s;
}

class PlayerTest : public ::testing::Test {
 protected:
  std::shared_ptr<pulse::FakePulseClient> server = std::make_shared<pulse::FakePulseClient>();
  // Callbacks posted here wait until a test calls drain(), so a test can look at the state between
  // a pull and what it reports.
  ManualQueue main;
  int finished = 0;
  // The finished callback counts in the fixture, so a second call would show as 2. An empty sink
  // name leaves the choice of sink open.
  std::shared_ptr<ReadAloudPlayer> started(std::string sink = {}) {
    auto p = ReadAloudPlayer::make(24000, {server, std::move(sink), &main});
    EXPECT_TRUE(p->start([this] { ++finished; }));
    return p;
  }
  void SetUp() override { server->addSink("speakers"); }
};

TEST_F(PlayerTest, Pcm16_ConvertsWithTrailingSilence) {
  // Four samples and three of silence make seven; the lone "x" is half a sample.
  const auto s = ReadAloudPlayer::samplesOfPcm16(pcm({0x8000, 0x7FFF, 0x0000, 0x4000}) + "x", 3);
  ASSERT_EQ(s.size(), 7u);  // the odd last byte is ignored
  EXPECT_FLOAT_EQ(s[0], -1.0f);
  // The divisor is 32768 for both signs, so the highest positive sample stays just below 1, and
  // 0x4000 (16384) gives exactly 0.5.
  EXPECT_FLOAT_EQ(s[1], 32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(s[3], 0.5f);
  EXPECT_EQ(s[4] + s[5] + s[6], 0.0f);

  auto p = started();
  // Every sample is 0x1010, which is not zero, so sound and the silence behind it can be told
  // apart sample by sample.
  const std::string second(48000, '\x10');
  EXPECT_EQ(p->schedule(second, 0.25), 30000u);  // 24 000 samples and 6000 of silence
  server->pullPlayback(30000);
  const auto played = server->played();
  ASSERT_EQ(played.size(), 30000u);
  EXPECT_NE(played[23999], 0.0f);
  EXPECT_TRUE(std::all_of(played.begin() + 24000, played.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(PlayerTest, Stream_IsOursOnTheChosenSink) {
  auto p = started("speakers");
  const auto options = server->lastPlaybackOptions();
  ASSERT_TRUE(options);
  EXPECT_EQ(options->sink, "speakers");
  EXPECT_TRUE(options->ownSound);
  EXPECT_EQ(options->rateHz, 24000);
  EXPECT_FALSE(ReadAloudPlayer::make(24000, {server, "gone", &main})->start([] {}));
}

TEST_F(PlayerTest, Finished_FiresOnceAfterTheLastBufferIsHeard) {
  auto p = started();
  p->schedule(std::vector<float>(100, 0.5f), 0);
  p->schedule(std::vector<float>(100, 0.5f), 0);
  EXPECT_EQ(p->pending(), 2);
  p->close();
  // 150 samples take the whole first buffer and half of the second: one is still pending, so
  // finished must wait although close() came long before.
  server->pullPlayback(150);
  main.drain();
  EXPECT_EQ(p->pending(), 1);
  EXPECT_EQ(finished, 0);
  server->pullPlayback(150);
  main.drain();
  EXPECT_EQ(p->pending(), 0);
  EXPECT_EQ(finished, 1);
  server->pullPlayback(150);
  main.drain();
  EXPECT_EQ(finished, 1);
}

TEST_F(PlayerTest, CloseWithNothingPending_FinishesAtTheNextPull) {
  auto p = started();
  p->close();
  // With no buffer left to complete, it is this pull of an empty stream that carries the end.
  server->pullPlayback(10);
  main.drain();
  EXPECT_EQ(finished, 1);
}

TEST_F(PlayerTest, Stop_SilencesAtOnceAndNothingFollows) {
  auto p = started();
  int played = 0;
  p->onBufferPlayed = [&] { ++played; };
  p->schedule(std::vector<float>(100, 0.5f), 0);
  p->close();
  server->pullPlayback(100);  // the buffer is handed on; its completion is still queued
  // Stopping while a completion waits in the queue is the point here: the drain below still runs
  // it, and it must not count as a finish.
  p->stop();
  EXPECT_EQ(server->playbackCount(), 0);
  main.drain();
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(p->schedule(std::vector<float>(10, 0.5f), 0), 0u);
}

TEST_F(PlayerTest, Pause_KeepsWhatIsScheduledAndResumeGoesOn) {
  auto p = started();
  p->schedule(std::vector<float>(300, 0.25f), 0);
  server->pullPlayback(100);
  p->pause();
  EXPECT_TRUE(server->playbackPaused());
  // A pull during the pause takes nothing, so no sample is lost: 100 before it and 200 after it
  // make the 300 scheduled.
  EXPECT_EQ(server->pullPlayback(100), 0u);
  p->resume();
  EXPECT_EQ(server->pullPlayback(500), 200u);
  EXPECT_EQ(server->played().size(), 300u);
}

TEST_F(PlayerTest, Level_FollowsWhatIsHeardSilenceIncluded) {
  auto p = started();
  std::vector<float> levels;
  p->onLevel = [&](float l) { levels.push_back(l); };
  std::vector<float> tone(1024);
  // Alternating signs give a mean of zero but an RMS of 0.1, which is heard as level 0.6. Full
  // scale by the same factor would be 6, hence the cap at 1.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = i % 2 ? 0.1f : -0.1f;
  p->schedule(tone, 0);
  server->pullPlayback(1024);
  server->pullPlayback(1024);  // nothing scheduled: silence pads it
  p->schedule(std::vector<float>(1024, 1.0f), 0);
  server->pullPlayback(1024);  // full scale: the level is held at 1
  main.drain();
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_NEAR(levels[0], 0.6f, 1e-5);
  EXPECT_EQ(levels[1], 0.0f);
  EXPECT_EQ(levels[2], 1.0f);
}

}  // namespace
}  // namespace dorvu::readaloud
