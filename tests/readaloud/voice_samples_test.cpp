// The voice samples: a repeated cloud sample costs nothing, a superseded one neither plays nor
// reports, and the messages a sample can end with.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "platform/pulse/fake_pulse_client.h"
#include "readaloud/read_aloud_player.h"
#include "readaloud/voice_samples.h"
#include "support/temp_dir.h"

namespace dorvu::readaloud {
namespace {

using Lookup = KeychainHelper::APIKeyLookup;

// Fixture that runs the samples against a fake sound server, with both queues drained by hand so
// that a test decides how far the work gets before the next call. What was sent and reported piles
// up in requests and messages.
class VoiceSamplesTest : public ::testing::Test {
 protected:
  ManualQueue main, worker;
  std::shared_ptr<pulse::FakePulseClient> server = std::make_shared<pulse::FakePulseClient>();
  Lookup key{Lookup::Kind::Found, "sk"};
  std::vector<http::Request> requests;
  // 4800 bytes at two bytes a sample give the 2400 samples that the first test pulls.
  Result<http::Response> reply = http::Response{200, std::string(4800, '\x02')};
  test::TempDir dir;
  // Declared after the queues, server and folder, so it is destroyed before the things it points
  // at.
  std::unique_ptr<VoiceSamples> samples;
  std::vector<std::optional<std::string>> messages;

  void SetUp() override {
    VoiceSamples::Services s;
    s.main = &main;
    s.worker = &worker;
    // The key and the reply are read when they are asked for, so a test can change either between
    // two plays.
    s.readKey = [this] { return key; };
    s.send = [this](const http::Request& r) {
      requests.push_back(r);
      return reply;
    };
    s.makePlayer = [this](int rate) { return ReadAloudPlayer::make(rate, {server, "", &main}); };
    s.recordedFolder = dir.path();
    // Ignores the path, so a recorded file may hold any bytes. The result is 480 samples, 20 ms at
    // 24 kHz.
    s.decode = [](const std::filesystem::path&) {
      return std::optional<SpokenAudio>(SpokenAudio{std::vector<float>(480, 0.5f), 24000});
    };
    s.baseURL = "https://tts.test";
    samples = std::make_unique<VoiceSamples>(std::move(s));
  }
  // Work on one queue may post to the other, so this repeats until a pass finds both empty.
  void settle() {
    while (main.drain() + worker.drain() > 0) {
    }
  }
  // Only the voice varies between calls, so it alone decides whether two plays are the same
  // sample.
  void play(const std::string& voice = "v1") {
    samples->stopSamples();
    samples->playCloud("Hi there.", voice, "eleven_flash_v2_5", 1.0, "en",
                       [this](std::optional<std::string> m) { messages.push_back(m); });
  }
};

TEST_F(VoiceSamplesTest, SameSampleTwice_SendsOneRequest) {
  play();
  settle();
  play();
  settle();
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(messages, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  server->pullPlayback(2400);
  EXPECT_EQ(server->played().size(), 2400u);
  play("v2");  // another voice is another sample
  settle();
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_EQ(VoiceSamples::sampleKey("v", "m", 1.0, "sv"), "v|m|1.00|sv");
}

TEST_F(VoiceSamplesTest, SupersededSample_KeepsItsReplyButNeitherPlaysNorReports) {
  play("first");
  // Leaving main undrained puts the second play between the arrival of the first reply and its
  // handling.
  worker.drain();  // the reply for "first" waits on the main queue
  play("second");
  settle();
  EXPECT_EQ(samples->cachedCount(), 2u);
  EXPECT_EQ(messages.size(), 1u);  // only the second reported
  EXPECT_EQ(server->playbackCount(), 1);
}

TEST_F(VoiceSamplesTest, FailuresBecomeTheSamplesMessage) {
  // The first three plays use the same voice, and each gets a new message, so a failure is not
  // kept as that sample's answer.
  key = {Lookup::Kind::Missing, {}};
  play();
  settle();
  key = {Lookup::Kind::Found, "sk"};
  reply = http::Response{429, ""};
  play();
  settle();
  reply = fail(http::TransportError::TimedOut, "timed out");
  play();
  settle();
  server->failPlayback(true);
  // The reply succeeds, so the failure can only come from starting playback.
  reply = http::Response{200, "ab"};
  play("fresh");
  settle();
  EXPECT_EQ(messages, (std::vector<std::optional<std::string>>{
                          "Save your ElevenLabs key first", "ElevenLabs is busy, try again in a moment",
                          "ElevenLabs couldn't be reached", "Couldn't start the sound"}));
}

TEST_F(VoiceSamplesTest, RecordedSamples_ByVoiceAndLanguage) {
  EXPECT_EQ(samples->sampleURL("EXAVITQu4vr4xnSDxMaL", "sv"), std::nullopt);
  std::ofstream(dir / "EXAVITQu4vr4xnSDxMaL-sv.m4a") << "x";
  ASSERT_TRUE(samples->sampleURL("EXAVITQu4vr4xnSDxMaL", "sv"));
  // A voice holding a path step gets no file.
  EXPECT_EQ(samples->sampleURL("../EXAVITQu4vr4xnSDxMaL", "sv"), std::nullopt);
  ASSERT_TRUE(samples->playRecorded(*samples->sampleURL("EXAVITQu4vr4xnSDxMaL", "sv")));
  settle();
  server->pullPlayback(480);
  EXPECT_EQ(server->played().size(), 480u);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(VoiceSamples::sampleSentence("da"),
            "Hej! Sådan lyder jeg, når jeg læser din tekst op, med tal som 14:30 og 2.500 kr.");
  // rfind with position 0 is a prefix test: Finnish gets the English sentence.
  EXPECT_EQ(VoiceSamples::sampleSentence("fi").rfind("Hi! This is how I sound", 0), 0u);
}

}  // namespace
}  // namespace dorvu::readaloud
