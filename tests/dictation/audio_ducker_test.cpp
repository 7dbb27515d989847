#include <gtest/gtest.h>

#include <map>

#include "dictation/audio_ducker.h"
#include "dictation/tone_player.h"
#include "platform/user_defaults.h"
#include "platform/wav_header.h"
#include "support/private_modes.h"
#include "support/temp_dir.h"

namespace dorvu::dictation {
namespace {

class FakeVolume final : public OutputVolumeControl {
 public:
  std::optional<std::string> output = std::string("speakers");
  std::map<std::string, float> volumes{{"speakers", 0.8f}};
  bool refuses = false;
  std::optional<std::string> defaultOutputUID() override { return output; }
  std::optional<float> volume(const std::string& uid) override {
    auto it = volumes.find(uid);
    if (it == volumes.end()) return std::nullopt;
    return it->second;
  }
  bool setVolume(float v, const std::string& uid) override {
    if (refuses || !volumes.count(uid)) return false;
    volumes[uid] = v;
    return true;
  }
};

struct DuckWorld {
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "s.json", {}};
  FakeVolume volume;
  std::vector<std::string> lines;
  std::unique_ptr<AudioDucker> ducker = make();
  std::unique_ptr<AudioDucker> make() {
    return std::make_unique<AudioDucker>(volume, defaults,
                                         [this](LogLevel, const std::string& s) { lines.push_back(s); });
  }
};

TEST(AudioDucker, LowersToAFifthAndGivesBack) {
  DuckWorld w;
  w.ducker->duck();
  w.ducker->waitIdle();
  EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.16f);
  ASSERT_EQ(w.ducker->leftover().size(), 1u);  // owed until given back
  w.ducker->restore();
  w.ducker->waitIdle();
  EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.8f);
  EXPECT_TRUE(w.ducker->leftover().empty());
}

TEST(AudioDucker, AVolumeTheUserMovedStaysWhereTheyPutIt) {
  DuckWorld w;
  w.ducker->duck();
  w.ducker->waitIdle();
  w.volume.volumes["speakers"] = 0.5f;
  w.ducker->restore();
  w.ducker->waitIdle();
  EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.5f);
  EXPECT_TRUE(w.ducker->leftover().empty());
}

TEST(AudioDucker, ARestoreDuringTheDelayCancelsTheLower) {
  DuckWorld w;
  w.ducker->duck();
  w.ducker->restore();
  w.ducker->waitIdle();
  EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.8f);
}

TEST(AudioDucker, ACrashedRunIsGivenBackAtLaunchAGoneOutputWaits) {
  DuckWorld w;
  w.ducker->duck();
  w.ducker->waitIdle();
  w.ducker.reset();  // the run ends without a restore, as a crash would
  auto next = w.make();
  next->restoreLeftover();
  next->waitIdle();
  EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.8f);
  EXPECT_TRUE(next->leftover().empty());

  next->duck();
  next->waitIdle();
  w.volume.volumes.erase("speakers");  // unplugged while recording
  next->restore();
  next->waitIdle();
  ASSERT_EQ(next->leftover().size(), 1u);
  w.volume.volumes["speakers"] = 0.16f;  // back again, at the lowered volume
  auto third = w.make();
  third->restoreLeftover();
  third->waitIdle();
  EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.8f);
}

TEST(AudioDucker, QuietOutputsRefusalsAndTheSettingLowerNothing) {
  {
    DuckWorld w;
    w.volume.volumes["speakers"] = 0.05f;
    w.ducker->duck();
    w.ducker->waitIdle();
    EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.05f);
  }
  {
    DuckWorld w;
    w.volume.refuses = true;
    w.ducker->duck();
    w.ducker->waitIdle();
    EXPECT_TRUE(w.ducker->leftover().empty());
    EXPECT_EQ(w.lines.back(), "AudioDucker: the output refused a new volume, left as it was");
  }
  {
    DuckWorld w;
    w.defaults.set("lowerAudioWhileRecording", false);
    w.ducker->duck();
    w.ducker->waitIdle();
    EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.8f);
  }
}

TEST(Tones, CuesAreShortSoftEdgedAndDistinct) {
  const auto on = synthesiseTone(Tone::On);
  const auto off = synthesiseTone(Tone::Off);
  EXPECT_EQ(on.size(), size_t(0.09 * 44100));
  EXPECT_NE(on, off);
  EXPECT_LT(std::abs(on.front()), 200);
  EXPECT_LT(std::abs(on.back()), 200);
  int16_t peak = 0;
  for (auto s : on) peak = std::max<int16_t>(peak, int16_t(std::abs(s)));
  EXPECT_GT(peak, 6000);
  const auto image = wavImage(on);
  EXPECT_EQ(image.size(), 44 + on.size() * 2);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RIFF");
  const auto head = wav::parseHeader(image.data());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->format, (wav::Format{.tag = wav::kPcm, .channels = 1, .rate = 44100, .bitsPerSample = 16}));
  EXPECT_EQ(head->dataBytes, on.size() * 2);
  EXPECT_EQ(head->riffBytes, head->dataBytes + 36);
  EXPECT_EQ(image[44] | image[45] << 8, uint16_t(on[0]));
}

// The cue files and their folder are the user's alone, whatever the umask.
TEST(Tones, TheCueFilesAreTheUsersAlone) {
  test::TempDir dir;
  {
    test::CommonUmask umask;
    PaplayTonePlayer player(dir / "data" / "Sounds");
  }
  for (const char* cue : {"on.wav", "off.wav", "done.wav", "notice.wav"})
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "Sounds" / cue)) << cue;
  EXPECT_EQ(test::notPrivate(dir / "data"), std::vector<std::string>{});
}

}  // namespace
}  // namespace dorvu::dictation
