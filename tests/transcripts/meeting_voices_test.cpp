#include <gtest/gtest.h>

#include "meeting/meeting_voices.h"

using namespace dorvu;
using namespace dorvu::meeting;

namespace {

Transcript::Voice voice(std::string id, std::vector<float> e, double seconds = 20) {
  Transcript::Voice v;
  v.id = std::move(id);
  v.embedding = std::move(e);
  v.seconds = seconds;
  return v;
}

Transcript::Paragraph others(std::vector<TimedWord> words) {
  return Transcript::Paragraph::fromWords(std::move(words), Transcript::Speaker::Others);
}

TEST(MeetingVoicesTest, OthersParagraphsSplitWhereTheVoiceChanges) {
  std::vector<VoiceSegment> segments = {{"A", 0, 3}, {"B", 3.2, 6}};
  auto mine = Transcript::Paragraph::fromWords({{"me", 1, 2, {}}}, Transcript::Speaker::You);
  auto p = others({{"one", 0.5, 1, {}}, {"two", 2, 2.9, {}}, {"three", 3.3, 4, {}},
                   {"far", 7.5, 8, {}},     // 1.5 s from B: nearest too far, keeps B
                   {"near", 6.5, 6.9, {}}}); // 0.5 s after B
  auto split = Voices::split({mine, p}, segments);
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0].voice, std::nullopt);  // "you" paragraphs get no voice
  EXPECT_EQ(split[1].voice, "A");
  EXPECT_EQ(split[1].text, "one two");
  EXPECT_EQ(split[1].id, p.id);
  EXPECT_EQ(split[2].voice, "B");
  EXPECT_EQ(split[2].text, "three far near");
}

TEST(MeetingVoicesTest, MatchingNamesOnlyClearVoices) {
  VoiceProfile anna{"11111111-1111-1111-1111-111111111111", "Anna", {}, {{1, 0, 0}}, {}};
  VoiceProfile bo{"22222222-2222-2222-2222-222222222222", "Bo", {}, {{0, 1, 0}}, {}};
  struct Case {
    const char* name;
    Transcript::Voice v;
    std::optional<std::string> named;
    bool suggested;
  };
  const std::vector<Case> cases = {
      {"clear match", voice("v", {1, 0.05f, 0}), "Anna", false},
      {"too little speech to be named", voice("v", {1, 0.05f, 0}, 6), std::nullopt, true},
      {"too little speech to be compared", voice("v", {1, 0.05f, 0}, 3), std::nullopt, false},
      {"likely only", voice("v", {0.75f, 0, 0.66f}), std::nullopt, true},
      {"between two remembered voices", voice("v", {1, 0.9f, 0}), std::nullopt, true},
      {"nobody", voice("v", {0, 0, 1}), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Voices::match({c.v}, {anna, bo});
    EXPECT_EQ(out[0].name, c.named);
    EXPECT_EQ(out[0].profile.has_value(), c.named.has_value());
    EXPECT_EQ(out[0].suggestion.has_value(), c.suggested);
  }
  // One remembered voice names one voice only.
  auto two = Voices::match({voice("a", {1, 0, 0}), voice("b", {1, 0.01f, 0})}, {anna, bo});
  EXPECT_EQ(two[0].name, "Anna");
  EXPECT_EQ(two[1].name, std::nullopt);
}

TEST(MeetingVoicesTest, NamesCarryOverAndUnusedVoicesKeepNumbers) {
  auto named = voice("old", {1, 0, 0});
  named.name = "Speaker Anna";
  auto carried = Voices::carryNames({named}, {voice("n1", {0, 1, 0}), voice("n2", {0.99f, 0.1f, 0}),
                                              voice("n3", {1, 0, 0})});
  EXPECT_EQ(carried[0].name, std::nullopt);
  EXPECT_EQ(carried[1].name, "Speaker Anna");
  EXPECT_EQ(carried[2].name, std::nullopt);  // the earlier voice is taken once

  Transcript t;
  t.voices = {voice("A", {}), voice("B", {}), voice("C", {})};
  auto pa = others({{"x", 0, 1, {}}});
  pa.voice = "A";
  auto pc = others({{"y", 2, 3, {}}});
  pc.voice = "C";
  t.paragraphs = {pa, pc};
  Voices::removeUnused(t);
  ASSERT_EQ(t.voices.size(), 2u);
  EXPECT_EQ(t.voices[0].number, 1);
  EXPECT_EQ(t.voices[1].id, "C");
  EXPECT_EQ(t.voices[1].number, 3);
  Transcript same = t;
  Voices::removeUnused(same);
  EXPECT_EQ(same, t);
}

}  // namespace
