/*
 * Checks how per-chunk speech probabilities become time segments, along with the settings and
 * sample arithmetic behind that step. The table cases pass a probability list, a sample total and
 * a config to segmentProbabilities and compare the resulting segments as sample ranges. The other
 * tests take vadThresholds, config validation and VadSegment more directly. The expected ranges
 * are worked out for 4096-sample chunks at 16 kHz, so a changed default duration, padding or
 * threshold offset moves many of them at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "speech/vad/vad_manager.h"

namespace sonvexa::vad {
namespace {

// With the default offset of 0.15 this gives speech from 0.85 and silence below 0.7. A value
// between them, such as 0.8, neither starts a segment nor counts as silence.
constexpr float kDefault = 0.85f;
// Samples covered by one probability, 256 ms at 16 kHz. Expected ranges are multiples of it, plus
// or minus padding.
constexpr std::int64_t kChunk = 4096;

// One table row. An empty expected list means that no segment may come out.
struct Case {
  const char* name;
  std::vector<float> probabilities;
  std::int64_t total;  // samples; -1: one full chunk per probability
  VadSegmentationConfig config;
  std::vector<std::pair<std::int64_t, std::int64_t>> expected;  // sample ranges
};

// The case's name in the test log instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Returns the default config with one edit applied, so a row shows just what it changes. The
// parameter is a plain function pointer, so the lambdas passed in cannot capture anything.
VadSegmentationConfig with(void (*edit)(VadSegmentationConfig&)) {
  VadSegmentationConfig c;
  edit(c);
  return c;
}

// Expands runs of (probability, count) into one value per chunk: {{0.0f, 2}, {0.9f, 5}} becomes
// two zeros followed by five 0.9s.
std::vector<float> seq(std::initializer_list<std::pair<float, int>> runs) {
  std::vector<float> v;
  for (auto [p, n] : runs) v.insert(v.end(), static_cast<std::size_t>(n), p);
  return v;
}

class SegmentationTable : public ::testing::TestWithParam<Case> {};

TEST_P(SegmentationTable, FindsTheExpectedSampleRanges) {
  const Case& c = GetParam();
  // A total given explicitly can end inside the last chunk. With six probabilities and 5 * 4096 +
  // 3000 samples, the sixth covers just 3000 samples, and segments must stop there.
  const std::int64_t total = c.total < 0 ? static_cast<std::int64_t>(c.probabilities.size()) * kChunk : c.total;
  const auto segments = segmentProbabilities(c.probabilities, total, kDefault, c.config);
  std::vector<std::pair<std::int64_t, std::int64_t>> got;
  // Segments hold seconds. Comparing them as samples keeps the expected values whole numbers.
  for (const auto& s : segments) got.emplace_back(s.startSample(), s.endSample());
  EXPECT_EQ(got, c.expected);
}

// Default padding adds 1600 samples to each side of a stretch but stays within the audio, so
// OneSpeechChunk remains 0 to 4096. Silence ends a segment once it has lasted long enough, and the
// end is then set back to where the silence began. A split does the same with a remembered pause:
// one over chunks 10 to 12 ends the first segment at 10 * 4096 + 1600 and starts the next at 13 *
// 4096 - 1600. The last argument turns case names into test names, so they must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Vad, SegmentationTable,
                         ::testing::Values(
                             Case{"NoResults", {}, 1000, {}, {}}, Case{"NoSamples", {0.9f}, 0, {}, {}},
                             Case{"OneSpeechChunk", {0.9f}, 4096, {}, {{0, 4096}}},
                             // Ends with the fourth chunk below 0.7: the segment stops where the silence began, padded.
                             Case{"SpeechThenSilence",
                                  seq({{0.0f, 2}, {0.9f, 5}, {0.1f, 6}}),
                                  -1,
                                  {},
                                  {{2 * kChunk - 1600, 7 * kChunk + 1600}}},
                             // Three silent chunks (8192 samples when the third arrives) do not end it.
                             Case{"ShortPauseKeepsOneSegment",
                                  seq({{0.9f, 3}, {0.1f, 3}, {0.9f, 3}, {0.0f, 5}}),
                                  -1,
                                  {},
                                  {{0, 9 * kChunk + 1600}}},
                             // Only the last chunk speaks and it is long enough (T − start ≥ 2400).
                             Case{"SpeechOnlyInLastChunk",
                                  seq({{0.0f, 5}, {0.9f, 1}}),
                                  5 * kChunk + 3000,
                                  {},
                                  {{5 * kChunk - 1600, 5 * kChunk + 3000}}},
                             Case{"LastChunkTooShortToCount", seq({{0.0f, 5}, {0.9f, 1}}), 5 * kChunk + 2000, {}, {}},
                             // Two stretches 8192 samples apart with 4800 samples of padding share the gap.
                             Case{"PaddingSharesANarrowGap",
                                  seq({{0.9f, 2}, {0.1f, 2}, {0.9f, 2}, {0.0f, 4}}),
                                  -1,
                                  with([](VadSegmentationConfig& c) {
                                    // 4800 samples per side would need 9600, but the gap has 8192.
                                    // Each side gets half, so both segments meet at sample 12288,
                                    // while the end after the last stretch keeps its full 4800.
                                    c.speechPadding = 0.3;
                                    // 4000 samples, so the second silent chunk already ends the
                                    // segment. With the default the pause would be bridged and
                                    // there would be no gap to share.
                                    c.minSilenceDuration = 0.25;
                                  }),
                                  {{0, 2 * kChunk + 4096}, {4 * kChunk - 4096, 6 * kChunk + 4800}}},
                             Case{"MinimumSpeechDropsShortStretch",
                                  seq({{0.9f, 1}, {0.0f, 6}}),
                                  -1,
                                  with([](VadSegmentationConfig& c) { c.minSpeechDuration = 0.3; }),
                                  {}},
                             // Negative threshold 0.5 with offset 0.15: speech from 0.65, silence below 0.5.
                             Case{"NegativeThresholdSetsBoth",
                                  seq({{0.66f, 2}, {0.55f, 3}, {0.49f, 4}}),
                                  -1,
                                  with([](VadSegmentationConfig& c) { c.negativeThreshold = 0.5f; }),
                                  {{0, 5 * kChunk + 1600}}},
                             // Without a remembered pause the segment is cut where it passed the limit (the 54th chunk)
                             // and speech starts again only at the next speech chunk.
                             Case{"SplitWithoutPauseCutsAtTheLimit",
                                  seq({{0.9f, 60}, {0.0f, 4}}),
                                  -1,
                                  {},
                                  {{0, 53 * kChunk + 1600}, {54 * kChunk - 1600, 60 * kChunk + 1600}}},
                             Case{"InfiniteMaximumNeverSplits",
                                  seq({{0.9f, 120}}),
                                  -1,
                                  with([](VadSegmentationConfig& c) {
                                    // Infinity is a valid setting that means no limit. The 120
                                    // chunks last 30.72 s, far beyond the 54th chunk where the
                                    // default limit cuts.
                                    c.maxSpeechDuration = std::numeric_limits<double>::infinity();
                                  }),
                                  {{0, 120 * kChunk}}},
                             // Two remembered pauses: the deep one (0.2) wins over the longer shallow one (0.6).
                             Case{"SplitPrefersTheDeepPause",
                                  seq({{0.9f, 10}, {0.6f, 3}, {0.9f, 20}, {0.2f, 1}, {0.9f, 30}}),
                                  -1,
                                  {},
                                  {{0, 33 * kChunk + 1600}, {34 * kChunk - 1600, 64 * kChunk}}},
                             // No deep pause: the longest (three chunks) is used, the next segment starts at its end.
                             Case{"SplitFallsBackToTheLongestPause",
                                  seq({{0.9f, 10}, {0.6f, 3}, {0.9f, 20}, {0.65f, 1}, {0.9f, 30}}),
                                  -1,
                                  {},
                                  {{0, 10 * kChunk + 1600}, {13 * kChunk - 1600, 64 * kChunk}}},
                             Case{"SplitAtTheLatestPauseWhenAsked",
                                  seq({{0.9f, 10}, {0.6f, 3}, {0.9f, 20}, {0.65f, 1}, {0.9f, 30}}),
                                  -1,
                                  with([](VadSegmentationConfig& c) { c.useMaxPossibleSilenceAtMaxSpeech = false; }),
                                  {{0, 33 * kChunk + 1600}, {34 * kChunk - 1600, 64 * kChunk}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A probability of exactly θ is speech and one of exactly ν is not silence.
TEST(VadSegmentationTest, ThresholdValuesThemselves) {
  const VadSegmentationConfig c;
  // The limits come from the function itself because 0.85f - 0.15f need not equal 0.7f to the last
  // bit, and this test depends on exact equality.
  const auto t = vadThresholds(kDefault, c);
  std::vector<float> p = seq({{t.speech, 2}, {t.silence, 6}});
  auto segments = segmentProbabilities(p, 8 * kChunk, kDefault, c);
  ASSERT_EQ(segments.size(), 1u);
  // Six chunks at exactly the silence limit never start a silence, so the segment runs to the end
  // of the audio.
  EXPECT_EQ(segments[0].endSample(), 8 * kChunk);
  // The largest float below the limit, the smallest step that turns a chunk into silence. Chunks 4
  // to 7 get it, and four silent chunks are enough to end a segment where three are not.
  p.back() = std::nextafter(t.silence, 0.0f);
  p[6] = p.back();
  p[5] = p.back();
  p[4] = p.back();
  segments = segmentProbabilities(p, 8 * kChunk, kDefault, c);
  ASSERT_EQ(segments.size(), 1u);
  // The end is counted from chunk 4, the first one below the limit. Chunks 2 and 3 still sit on it
  // and belong to the speech.
  EXPECT_EQ(segments[0].endSample(), 4 * kChunk + 1600);
}

TEST(VadSegmentationConfigTest, RefusesValuesOutsideTheirRanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    void (*edit)(VadSegmentationConfig&);
    const char* message;
  };
  // Each row breaks one field of an otherwise default config, so the message must name that field.
  const Bad table[] = {
      {[](VadSegmentationConfig& c) { c.minSpeechDuration = -0.1; }, "minSpeechDuration must be at least 0"},
      {[](VadSegmentationConfig& c) { c.minSilenceDuration = std::numeric_limits<double>::quiet_NaN(); },
       "minSilenceDuration must be at least 0"},
      {[](VadSegmentationConfig& c) { c.maxSpeechDuration = 0; }, "maxSpeechDuration must be above 0"},
      {[](VadSegmentationConfig& c) { c.speechPadding = -1; }, "speechPadding must be at least 0"},
      {[](VadSegmentationConfig& c) { c.silenceThresholdForSplit = 1.5f; },
       "silenceThresholdForSplit must be between 0 and 1"},
      {[](VadSegmentationConfig& c) { c.negativeThreshold = -0.2f; }, "negativeThreshold must be between 0 and 1"},
      {[](VadSegmentationConfig& c) { c.negativeThresholdOffset = -0.1f; },
       "negativeThresholdOffset must be at least 0"},
      {[](VadSegmentationConfig& c) { c.minSilenceAtMaxSpeech = -1; }, "minSilenceAtMaxSpeech must be at least 0"},
  };
  for (const Bad& b : table) {
    VadSegmentationConfig c;
    b.edit(c);
    auto r = c.validate();
    ASSERT_FALSE(r) << b.message;
    EXPECT_TRUE(r.error().is(VadConfigurationError::invalidValue));
    EXPECT_EQ(r.error().message, b.message);
  }
  // NaN compares false with every number, so a check written as "value <= 0" would let it through.
  // Infinity in the same place is accepted just below.
  EXPECT_FALSE(VadSegmentationConfig::make(0.15, 0.75, nan, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true));
  auto unlimited = VadSegmentationConfig::make(0.15, 0.75, inf, 0.1, 0.3f, 0.4f, 0.15f, 0.098, false);
  ASSERT_TRUE(unlimited);
  EXPECT_EQ(unlimited->negativeThreshold, 0.4f);
  EXPECT_FALSE(unlimited->useMaxPossibleSilenceAtMaxSpeech);
}

TEST(VadSegmentationConfigTest, ThresholdsFollowTheNegativeThreshold) {
  VadSegmentationConfig c;
  auto t = vadThresholds(0.85f, c);
  EXPECT_FLOAT_EQ(t.speech, 0.85f);
  EXPECT_FLOAT_EQ(t.silence, 0.7f);
  // 0.1 - 0.15 would be negative, and no probability could ever fall below that.
  EXPECT_FLOAT_EQ(vadThresholds(0.1f, c).silence, 0.01f);  // raised to the floor
  // Once set, the negative threshold replaces the default passed in: the 0.2 below has no
  // influence on either limit.
  c.negativeThreshold = 0.9f;
  t = vadThresholds(0.2f, c);
  EXPECT_FLOAT_EQ(t.speech, 1.0f);  // 0.9 + 0.15 capped
  EXPECT_FLOAT_EQ(t.silence, 0.9f);
}

TEST(VadSegmentTest, SampleArithmeticTruncates) {
  const VadSegment s{0.5, 1.25};
  EXPECT_DOUBLE_EQ(s.duration(), 0.75);
  EXPECT_EQ(s.startSample(), 8000);
  EXPECT_EQ(s.endSample(), 20000);
  EXPECT_EQ(s.sampleCount(), 12000);
  // At 8000 Hz the ends lie at 0.08 and 1.52 samples. Truncation gives 0 and 1, so one sample;
  // rounding each end would give two.
  EXPECT_EQ((VadSegment{0.00001, 0.00019}).sampleCount(8000), 1);
}

}  // namespace
}  // namespace sonvexa::vad
