/*
 * Feeds synthetic recordings, a loud tone followed by a faint tail, to AudioTrimmer::decide and
 * checks either the length kept or the reason for leaving the audio whole.
 */
#include "modes/audio_trimmer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace dorvu {
namespace {

constexpr double kRate = 16000;

// A 440 Hz tone of `loud` amplitude for `speech` seconds, then `quiet` amplitude noise-like
// alternation for `silence` seconds.
std::vector<float> recording(double speech, double silence, float loud = 0.5f, float quiet = 0.001f) {
  std::vector<float> s;
  const auto n1 = static_cast<size_t>(speech * kRate);
  const auto n2 = static_cast<size_t>(silence * kRate);
  for (size_t i = 0; i < n1; ++i) s.push_back(loud * static_cast<float>(std::sin(2 * M_PI * 440 * double(i) / kRate)));
  // The sign flips on each sample, so the tail averages about zero while its level stays at
  // `quiet`.
  for (size_t i = 0; i < n2; ++i) s.push_back(i % 2 ? quiet : -quiet);
  return s;
}

TEST(AudioTrimmerTest, Outcomes) {
  using R = AudioTrimmer::Reason;
  struct Case {
    const char* name;
    std::vector<float> samples;
    double rate;
    bool removed;
    R reason;
    size_t keep;
  };
  // In the last row 32000 tail samples follow 16000 of tone, and 7200 of them (0.45 s) are kept.
  // The row before has a tail of only 0.3 s, which is shorter than that, so nothing is cut.
  const Case cases[] = {
      {"short recording", recording(0.5, 0.4), kRate, false, R::TooShort, 0},
      {"bad rate", recording(1, 1), 0, false, R::TooShort, 0},
      {"all zero", std::vector<float>(32000, 0.f), kRate, false, R::NoSpeechFound, 0},
      {"ends in speech", recording(2, 0), kRate, false, R::StillSpeakingAtStop, 0},
      {"short tail within the padding", recording(1.2, 0.3), kRate, false, R::NothingToRemove, 0},
      {"long silent tail", recording(1.0, 2.0), kRate, true, R::NothingToRemove, 16000 + 7200},
  };
  for (const auto& c : cases) {
    auto o = AudioTrimmer::decide(c.samples, c.rate);
    EXPECT_EQ(o.removed, c.removed) << c.name;
    // A reason is compared only when nothing was cut, so the one in the last row is a filler.
    if (c.removed) {
      EXPECT_EQ(o.keep, c.keep) << c.name;
      EXPECT_NEAR(o.secondsCut, double(c.samples.size() - c.keep) / c.rate, 1e-9) << c.name;
    } else {
      EXPECT_EQ(o.reason, c.reason) << c.name << " " << AudioTrimmer::reasonName(o.reason);
    }
  }
  EXPECT_EQ(AudioTrimmer::reasonName(R::StillSpeakingAtStop), "stillSpeakingAtStop");
}

}  // namespace
}  // namespace dorvu
