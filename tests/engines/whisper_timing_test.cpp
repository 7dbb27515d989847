#include <gtest/gtest.h>

#include "engines/whisper_words.h"
#include "text/level_track.h"

namespace dorvu::engines {
namespace {

using Segment = WhisperServer::Segment;

std::vector<float> track(double seconds, const std::vector<std::pair<double, double>>& speech) {
  std::vector<float> levels(static_cast<std::size_t>(seconds / 0.02 + 0.5), 0.001f);
  for (const auto& [a, b] : speech)
    for (auto i = static_cast<std::size_t>(a / 0.02 + 0.5); i < b / 0.02 - 0.5; ++i) levels[i] = 0.2f;
  return levels;
}

TimedWord word(std::string text, double start, double end) { return {std::move(text), start, end, {}}; }

TEST(WhisperTimingTest, SegmentsShrinkToTheirSpeechAndNeverOverlap) {
  const auto levels = track(4, {{1, 2}, {2.5, 3.5}});
  const std::vector<Segment> segments{{0.5, 2.3, "hello world", false, {}}, {1.5, 3.8, "again", false, {}}};
  const auto words = timedWords(segments, levels).words;
  ASSERT_EQ(words.size(), 3u);
  // Nothing before the speech at 1 s or after its end at 3.5 s, and no word before the last.
  EXPECT_NEAR(words[0].start, 1.0, 1e-5);
  for (std::size_t i = 1; i < words.size(); ++i) EXPECT_GE(words[i].start, words[i - 1].end) << i;
  EXPECT_LE(words[2].end, 3.5 + 1e-9);
  // Without the track the segments keep their own, overlapping times.
  const auto plain = timedWords(segments).words;
  EXPECT_DOUBLE_EQ(plain[0].start, 0.5);
  EXPECT_DOUBLE_EQ(plain[2].start, 1.5);
}

TEST(WhisperTimingTest, NonSpeechIsDroppedButAContinuationNeverIs) {
  const std::vector<Segment> segments{{0, 1, "beauti", false, {}},
                                      {1, 2, "[Music]", true, {}},
                                      {2, 3, "[Music]", false, {}},
                                      {3, 4, "ful day", false, {}}};
  const auto words = timedWords(segments).words;
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "beauti[Music]");  // joined: a continuation is never judged
  EXPECT_EQ(words[1].text, "ful");
}

TEST(WhisperTimingTest, SpreadOverSpeech) {
  const SpeechRegions regions{{0, 1}, {2, 3}};
  const auto spread = spreadOverSpeech({word("ab", 9, 9), word("cd", 9, 9)}, regions);
  // Two seconds of speech, weights 3 and 3: each word gets 2/3 s, then a 1/3 s pause.
  EXPECT_NEAR(spread[0].start, 0, 1e-5);
  EXPECT_NEAR(spread[0].end, 2.0 / 3, 1e-9);
  EXPECT_NEAR(spread[1].start, 2, 1e-5);  // the silence between the regions takes no share
  EXPECT_NEAR(spread[1].end, 2 + 2.0 / 3, 1e-9);
  // A one-character word weighs as much as an empty one.
  const auto even = spreadOverSpeech({word("a", 0, 0), word("", 0, 0)}, {{0, 4}});
  EXPECT_NEAR(even[0].end - even[0].start, even[1].end - even[1].start, 1e-5);
  const std::vector<TimedWord> untouched{word("x", 5, 6)};
  EXPECT_EQ(spreadOverSpeech(untouched, {{1, 1}}), untouched);
}

TEST(WhisperTimingTest, ATextPlacedTooEarlyMovesOntoTheLaterSpeech) {
  std::vector<TimedWord> words;
  for (int i = 0; i < 10; ++i) words.push_back(word("words", i * 0.08, i * 0.08 + 0.07));
  const auto moved = shiftToLaterSpeech(words, track(9, {{0, 0.3}, {3, 8}}));
  EXPECT_GE(moved.front().start, 3.0);
  EXPECT_LE(moved.back().end, 8.0);
  // With only one speech region there is nowhere else to put it.
  EXPECT_EQ(shiftToLaterSpeech(words, track(9, {{3, 8}})), words);
}

TEST(WhisperTimingTest, GroupsAnchorWithTheirPunctuationsTolerance) {
  const auto levels = track(4, {{0, 1}, {2, 3}});
  auto words = [](const char* second) {
    return std::vector<TimedWord>{word("Is", 0, 0.3), word(second, 0.4, 0.9), word("Yes", 1.2, 1.5),
                                  word("indeed", 1.6, 2.6)};
  };
  // After a question mark inside a closing quotation mark, 0.8 s from the next region is close
  // enough (1.2 s); after a comma it is not (0.6 s) and the group keeps its times.
  const auto sentence = anchorGroupsToSpeech(words("it?\u201D"), levels);
  EXPECT_GE(sentence[2].start, 2.0);
  EXPECT_LE(sentence[1].end, 1.0);
  const auto clause = anchorGroupsToSpeech(words("it,"), levels);
  EXPECT_DOUBLE_EQ(clause[2].start, 1.2);
  EXPECT_DOUBLE_EQ(clause[3].end, 2.6);
}

}  // namespace
}  // namespace dorvu::engines
