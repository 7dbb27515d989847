/*
 * Checks on synthetic sound where UnheardStretches::find reports tone that no word accounts for,
 * and which decoded words newWordsOnly lets through. Sine bursts in silence, at 16000 samples a
 * second, stand for speech, and tables pair them with words and expected stretches. Expected edges
 * mostly lie 0.25 s outside the tone, and the tolerance of 0.021 s is just over one frame of 0.02
 * s.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "transcripts/unheard_stretches.h"

using namespace dorvu;
using namespace dorvu::transcripts;

namespace {

// `seconds` of silence with tone over the given [start, end) stretches.
std::vector<float> sound(double seconds, std::vector<TimeRange> tones) {
  // Tones running past the end are clipped to the buffer.
  std::vector<float> s(size_t(seconds * 16000), 0.0f);
  for (const auto& t : tones)
    for (size_t i = size_t(t.start * 16000); i < size_t(t.end * 16000) && i < s.size(); ++i)
      s[i] = 0.3f * float(std::sin(double(i) * 0.3));
  return s;
}

TEST(UnheardStretchesTest, SpeechFarFromEveryWordIsFound) {
  struct Case {
    const char* name;
    std::vector<TimeRange> tones;
    std::vector<TimedWord> words;
    std::vector<TimeRange> stretches;
  };
  // In the joined case the gap is 0.6 s, wider than the bridge, yet 0.8 s and 1.3 s together make
  // one stretch although neither is enough alone.
  const std::vector<Case> cases = {
      {"speech covered by words", {{1, 3}}, {{"a", 1.1, 1.6, {}}, {"b", 1.9, 2.4, {}}, {"c", 2.5, 2.9, {}}}, {}},
      {"speech after the last word", {{0, 5}}, {{"a", 0.2, 0.8, {}}}, {{0.95, 5.25}}},
      {"two short parts with a quiet gap are joined", {{1.0, 1.8}, {2.4, 3.7}}, {}, {{0.75, 3.95}}},
      {"one short part alone is too little", {{1.0, 1.8}}, {}, {}},
      {"the other part alone too", {{2.4, 3.7}}, {}, {}},
      {"a word in the gap keeps the parts apart", {{1.0, 1.8}, {2.4, 3.7}}, {{"a", 2.0, 2.1, {}}}, {}},
      // Exactly half a second of quiet (25 frames) is bridged: one region of 2.1 s, its gap
      // counted, where two parts of 0.8 s would add up to too little.
      {"a quiet gap of exactly the bridge is bridged", {{0.9, 1.7}, {2.2, 3.0}}, {}, {{0.65, 3.25}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = UnheardStretches::find(sound(6, c.tones), c.words);
    // Must stop the test on a mismatch, as the loop indexes the expected stretches by the same i.
    ASSERT_EQ(got.size(), c.stretches.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].start, c.stretches[i].start, 0.021);
      EXPECT_NEAR(got[i].end, c.stretches[i].end, 0.021);
    }
  }
}

TEST(UnheardStretchesTest, LongStretchesAreCutIntoPiecesOfAtMostSixSeconds) {
  auto got = UnheardStretches::find(sound(10, {{0.5, 9.5}}), {});
  // 9 s of tone widened at both ends is 9.5 s, too long for one piece. Where the cuts fall is left
  // open.
  ASSERT_GE(got.size(), 2u);
  EXPECT_NEAR(got.front().start, 0.25, 0.021);
  EXPECT_NEAR(got.back().end, 9.75, 0.021);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_LE(got[i].end - got[i].start, 6.0 + 1e-9) << i;
    if (i > 0) {
      EXPECT_NEAR(got[i].start, got[i - 1].end, 1e-9) << "pieces follow each other";
    }
  }
  EXPECT_TRUE(UnheardStretches::find({}, {}).empty());
}

TEST(UnheardStretchesTest, OnlyNewAndCertainWordsAreAdded) {
  const std::vector<TimedWord> existing = {{"x", 1.5, 2.5, {}}};
  struct Case {
    const char* name;
    std::vector<TimedWord> decoded;
    std::vector<std::string> kept;
  };
  // The first word shares 0.5 s with "x" and goes. Confidence is judged for the passage: 0.4
  // beside 0.6 drops both words, while {} means no confidence, not zero, and keeps both.
  const std::vector<Case> cases = {
      {"an overlapping word is dropped", {{"a", 1.0, 2.0, 0.9f}, {"b", 3.0, 4.0, 0.9f}}, {"b"}},
      {"touching is no overlap", {{"a", 2.5, 3.0, 0.9f}}, {"a"}},
      {"an uncertain passage is dropped whole", {{"a", 3.0, 3.5, 0.4f}, {"b", 3.5, 4.0, 0.6f}}, {}},
      {"a word without confidence keeps the passage", {{"a", 3.0, 3.5, 0.4f}, {"b", 3.5, 4.0, {}}}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> kept;
    for (const auto& w : UnheardStretches::newWordsOnly(c.decoded, existing)) kept.push_back(w.text);
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
