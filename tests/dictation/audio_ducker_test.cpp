/*
 * Checks that the ducker lowers the output while recording and gives the volume back, and that the
 * synthesised cue tones have the right shape and are stored privately. The ducker works in the
 * background after a short delay, so a test calls duck or restore and then waitIdle before it
 * reads the volume. What is owed to an output is kept in the settings, which lets a second ducker
 * built over the same DuckWorld act as the next run. The tone tests examine the raw samples, the
 * WAV image made from them and the files that the player writes.
 */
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

// An output exists as long as it has an entry in volumes. Erasing the entry acts out unplugging:
// reading gives nullopt and setting fails, while the default output keeps its name.
class FakeVolume final : public OutputVolumeControl {
 public:
  std::optional<std::string> output = std::string("speakers");
  std::map<std::string, float> volumes{{"speakers", 0.8f}};
  // Makes every write fail while reads still work, as with an output whose volume is fixed.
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

// The ducker is declared last, so it is built after the volume, settings and log it uses and
// destroyed before them. Calling make() again gives a new ducker over the same settings and
// volumes.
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
  // A fifth of the starting volume: 0.8 × 0.2 = 0.16.
  EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.16f);
  ASSERT_EQ(w.ducker->leftover().size(), 1u);  // owed until given back
  // Told once the volume is back: the stop tone waits for that.
  std::optional<float> whenBack;
  // The callback notes the volume at the moment it runs. Had it run too early it would have caught
  // 0.16, and had it never run the optional would stay empty.
  w.ducker->restoreThen([&] { whenBack = w.volume.volumes["speakers"]; });
  w.ducker->waitIdle();
  EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.8f);
  EXPECT_EQ(whenBack, 0.8f);
  EXPECT_TRUE(w.ducker->leftover().empty());
}

TEST(AudioDucker, AVolumeTheUserMovedStaysWhereTheyPutIt) {
  DuckWorld w;
  w.ducker->duck();
  w.ducker->waitIdle();
  // 0.5 differs from the 0.16 that the ducker set, which marks it as the user's choice. The debt
  // is dropped as well, so a later launch does not raise the volume to 0.8.
  w.volume.volumes["speakers"] = 0.5f;
  w.ducker->restore();
  w.ducker->waitIdle();
  EXPECT_FLOAT_EQ(w.volume.volumes["speakers"], 0.5f);
  EXPECT_TRUE(w.ducker->leftover().empty());
}

TEST(AudioDucker, ARestoreDuringTheDelayCancelsTheLower) {
  DuckWorld w;
  w.ducker->duck();
  // There is no waitIdle between the two calls, so the restore arrives before the delayed lowering
  // has taken place.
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
  // With the output gone there is nothing to set, so the debt has to outlive the failed restore.
  ASSERT_EQ(next->leftover().size(), 1u);
  // The value matters: it equals what the ducker had set, so the volume does not pass for one that
  // the user moved.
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
    // Nothing was lowered, so nothing may be owed; a leftover entry would make the next launch
    // restore a volume that never changed.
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

// The four cues as they sound: their notes in order, each a sine that rises over 5 ms and falls
// to nothing over its length, the silences between the notes, and the volume.
TEST(Tones, EachCueHasItsNotesSilencesAndVolume) {
  // Lengths are in samples at 44100 per second: 2646 is 60 ms, 4410 is 100 ms, and the 661 gap is
  // 15 ms rounded down.
  struct Note {
    double hz;
    size_t samples;
  };
  struct Case {
    Tone tone;
    std::vector<Note> notes;
    size_t gap;
    double volume;
  };
  const Case cases[] = {
      {Tone::On, {{1200, 2646}}, 0, 0.3},
      {Tone::Off, {{800, 2205}}, 0, 0.2},
      {Tone::Notice, {{659, 4410}, {880, 4410}, {1175, 6174}}, 661, 0.26},
      {Tone::Done, {{880, 2205}, {1320, 3087}}, 441, 0.22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.tone));
    const auto samples = synthesiseTone(c.tone);
    // Gaps lie only between notes. Notice has 2 × 661 + 4410 + 4410 + 6174 = 16316 samples, and a
    // one-note cue has no gap at all.
    size_t length = c.gap * (c.notes.size() - 1);
    for (const Note& n : c.notes) length += n.samples;
    ASSERT_EQ(samples.size(), length);
    size_t at = 0;
    for (size_t k = 0; k < c.notes.size(); ++k) {
      const Note& n = c.notes[k];
      EXPECT_EQ(samples[at], 0) << "note " << k << " starts from silence";
      int peak = 0, crossings = 0, sign = 0;
      for (size_t i = at; i < at + n.samples; ++i) {
        peak = std::max(peak, std::abs(int(samples[i])));
        // Samples that are exactly zero keep the previous sign, so +, 0, - counts as one crossing
        // and +, 0, + as none. The On tone should give 2 × 1200 × 2646 / 44100 = 144.
        const int s = samples[i] > 0 ? 1 : samples[i] < 0 ? -1 : 0;
        if (s != 0 && sign != 0 && s != sign) ++crossings;
        if (s != 0) sign = s;
      }
      EXPECT_LE(peak, int(c.volume * 32767)) << "note " << k;
      // The lower bound catches a note that is too faint. For On the peak must lie above 7864 and
      // at most at 9830.
      EXPECT_GT(peak, int(0.8 * c.volume * 32767)) << "note " << k;
      // A sine crosses zero twice per period.
      EXPECT_NEAR(crossings, 2 * n.hz * double(n.samples) / 44100, 3) << "note " << k;
      EXPECT_LT(std::abs(int(samples[at + n.samples - 1])), 100) << "note " << k << " ends faded out";
      at += n.samples;
      if (k + 1 == c.notes.size()) break;
      for (size_t i = at; i < at + c.gap; ++i) ASSERT_EQ(samples[i], 0) << "the silence after note " << k;
      at += c.gap;
    }
  }
  const auto on = synthesiseTone(Tone::On);
  const auto image = wavImage(on);
  EXPECT_EQ(image.size(), 44 + on.size() * 2);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RIFF");
  const auto head = wav::parseHeader(image.data());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->format, (wav::Format{.tag = wav::kPcm, .channels = 1, .rate = 44100, .bitsPerSample = 16}));
  EXPECT_EQ(head->dataBytes, on.size() * 2);
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 on top of the data.
  EXPECT_EQ(head->riffBytes, head->dataBytes + 36);
  // Sample 100 begins 200 bytes into the data, low byte first.
  EXPECT_EQ(image[44 + 200] | image[45 + 200] << 8, uint16_t(on[100]));
}

// The cue files and their folder are the user's alone, whatever the umask.
TEST(Tones, TheCueFilesAreTheUsersAlone) {
  test::TempDir dir;
  {
    // Declared before the player, so the umask is in force for the whole of its construction,
    // which is when the files are written.
    test::CommonUmask umask;
    PaplayTonePlayer player(dir / "data" / "Sounds");
  }
  // Existence is checked first, since a folder without files would have nothing to report as not
  // private.
  for (const char* cue : {"on.wav", "off.wav", "done.wav", "notice.wav"})
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "Sounds" / cue)) << cue;
  EXPECT_EQ(test::notPrivate(dir / "data"), std::vector<std::string>{});
}

}  // namespace
}  // namespace dorvu::dictation
