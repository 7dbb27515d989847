#include <gtest/gtest.h>

#include "meeting/meeting_turns.h"

using namespace dorvu;
using namespace dorvu::meeting;

namespace {

using Speaker = Transcript::Speaker;

// Words of one second each, half a second apart, from `start`; a text ending in "." ends a
// sentence.
std::vector<TimedWord> run(double start, std::vector<std::string> texts, double step = 1.5) {
  std::vector<TimedWord> out;
  for (auto& t : texts) {
    out.push_back({t, start, start + 1.0, std::nullopt});
    start += step;
  }
  return out;
}

// "Y@20 O@30 Y@31.5" for the speakers and first starts of the paragraphs.
std::string shape(const std::vector<Transcript::Paragraph>& ps) {
  std::string s;
  for (const auto& p : ps) {
    if (!s.empty()) s += ' ';
    s += (p.speaker == Speaker::You ? "Y@" : "O@");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", p.start);
    s += buf;
  }
  return s;
}

TEST(MeetingTurnsTest, EmptyAndSingleTrack) {
  EXPECT_TRUE(MeetingTurns::paragraphs({}, {}).empty());
  // Two paragraphs of others split at a long pause, nothing of you.
  auto others = run(0, {"a", "b."});
  auto more = run(10, {"c", "d"});
  others.insert(others.end(), more.begin(), more.end());
  auto ps = MeetingTurns::paragraphs({}, others);
  EXPECT_EQ(shape(ps), "O@0 O@10");
  EXPECT_EQ(ps[0].text, "a b.");
  EXPECT_EQ(ps[1].words->size(), 2u);
}

TEST(MeetingTurnsTest, RunningParagraphIsCutForTheOtherTurn) {
  struct Case {
    const char* name;
    std::vector<TimedWord> you;
    std::vector<TimedWord> others;
    const char* expected;
  };
  // You speak from 20 to 44 in words 0.3 s apart (no pause); others start at 30.
  auto youWords = [](std::optional<size_t> stopAt, double stopEnd, double nextStart) {
    std::vector<TimedWord> w;
    double t = 20;
    for (size_t i = 0; t < 44; ++i) {
      TimedWord word{"w", t, t + 1.2, std::nullopt};
      if (stopAt && i == *stopAt) {
        word.text = "end.";
        word.end = stopEnd;
        w.push_back(word);
        t = nextStart;
        continue;
      }
      w.push_back(word);
      t += 1.5;
    }
    return w;
  };
  const auto others = run(30, {"yes", "indeed"});
  std::vector<Case> cases = {
      // A full stop ending at 31.2 and the next word at 31.5: the cut goes to 31.5.
      {"sentence end", youWords(7, 31.2, 31.5), others, "Y@20 O@30 Y@31.5"},
      // No sentence end and no pause: the cut is the other start itself.
      {"no boundary", youWords(std::nullopt, 0, 0), others, "Y@20 O@30 Y@30.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(MeetingTurns::paragraphs(c.you, c.others)), c.expected);
  }
}

TEST(MeetingTurnsTest, CutTimeRules) {
  struct Case {
    const char* name;
    std::vector<TimedWord> words;
    double x;
    std::optional<double> expected;
  };
  std::vector<Case> cases = {
      {"nothing starts after x", run(0, {"a", "b"}), 10, std::nullopt},
      {"last word ends a question, all within reach", run(0, {"a", "b", "c?"}), 1, std::nullopt},
      {"pause of 0.6 s is remembered",
       {{"a", 0, 1, {}}, {"b", 1.7, 2, {}}, {"c", 2.1, 3, {}}, {"d", 3.1, 4, {}}},
       1,
       1.7},
      {"sentence end after a pause wins",
       {{"a", 0, 1, {}}, {"b", 1.7, 2, {}}, {"c.", 2.1, 3, {}}, {"d", 3.1, 4, {}}, {"e", 4.1, 5, {}}},
       1,
       3.1},
      {"sentence end beyond 8 s is not reached", run(0, {"a", "b", "c", "d", "e", "f", "g", "h.", "i", "j"}, 1.5), 1,
       1},
      {"ellipsis and closing quote are no sentence ends",
       {{"a", 0, 1, {}}, {"so\xE2\x80\xA6", 1.1, 2, {}}, {"\"yes.\"", 2.1, 3, {}}, {"d", 3.1, 4, {}}},
       1.1,
       1.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MeetingTurns::cutTime(c.words, c.x), c.expected);
  }
}

TEST(MeetingTurnsTest, OrderingAndDuplicateCuts) {
  // Equal starts: you first.
  EXPECT_EQ(shape(MeetingTurns::paragraphs(run(5, {"hi"}), run(5, {"hello"}))), "Y@5 O@5");
  // Two other starts inside one paragraph leading to the same cut (one sentence end): one cut,
  // and no empty paragraph.
  std::vector<TimedWord> you = {
      {"a", 0, 0.9, {}}, {"b", 1, 1.9, {}}, {"c.", 2, 2.9, {}}, {"d", 3, 3.9, {}}, {"e", 4, 4.9, {}}};
  std::vector<TimedWord> others = {{"x", 1.2, 1.25, {}}, {"y", 2.5, 2.55, {}}};
  auto ps = MeetingTurns::paragraphs(you, others);
  EXPECT_EQ(shape(ps), "Y@0 O@1.2 O@2.5 Y@3");
  for (const auto& p : ps) EXPECT_FALSE(p.words->empty());
}

}  // namespace
