#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engines/percent_signs.h"

namespace dorvu::engines {
namespace {

constexpr double kRate = 16000;

// A voiced word: a low tone that never changes sign fast enough to count as a hiss.
void tone(std::vector<float>& s, double from, double to, float amplitude, double hz) {
  for (auto i = static_cast<std::size_t>(from * kRate); i < static_cast<std::size_t>(to * kRate) && i < s.size(); ++i)
    s[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate));
}

void noise(std::vector<float>& s, double from, double to, float amplitude) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  for (auto i = static_cast<std::size_t>(from * kRate); i < static_cast<std::size_t>(to * kRate) && i < s.size(); ++i)
    s[i] = d(rng);
}

TEST(PercentSignsTest, OnlySwedishRevovuvavo) {
  EXPECT_TRUE(percentPassApplies("revovuvavo", "sv"));
  EXPECT_FALSE(percentPassApplies("revovuvavo-da", "sv"));
  EXPECT_FALSE(percentPassApplies("revovuvavo", "en"));
  EXPECT_FALSE(percentPassApplies("ultra", "sv"));
}

// "ökade 25 ___ i år": the number at 0.5–0.9 s, then the pause filled by the case, then "i".
TEST(PercentSignsTest, PauseDecidesTheSign) {
  struct Case {
    const char* name;
    void (*fill)(std::vector<float>&);  // what the pause holds
    double nextStart;
    const char* next;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"hiss", [](auto& s) { noise(s, 0.9, 1.2, 0.05f); }, 1.2, "i", {"ökade", "25%", "i"}},
      {"hiss before a capital", [](auto& s) { noise(s, 0.9, 1.2, 0.05f); }, 1.2, "Sedan", {"ökade", "25%.", "Sedan"}},
      {"silence", [](auto&) {}, 1.2, "i", {"ökade", "25", "i"}},
      {"hum", [](auto& s) { tone(s, 0.9, 1.2, 0.05f, 120); }, 1.2, "i", {"ökade", "25", "i"}},
      {"faint hiss under the reference", [](auto& s) { noise(s, 0.9, 1.2, 0.002f); }, 1.2, "i", {"ökade", "25", "i"}},
      {"pause too short", [](auto& s) { noise(s, 0.9, 1.0, 0.05f); }, 1.0, "i", {"ökade", "25", "i"}},
      {"next word is a number", [](auto& s) { noise(s, 0.9, 1.2, 0.05f); }, 1.2, "30", {"ökade", "25", "30"}},
      {"next word is a number in other digits",
       [](auto& s) { noise(s, 0.9, 1.2, 0.05f); },
       1.2,
       "٣٠",
       {"ökade", "25", "٣٠"}},
      {"next word is a fraction", [](auto& s) { noise(s, 0.9, 1.2, 0.05f); }, 1.2, "½", {"ökade", "25", "½"}},
  };
  for (const auto& c : cases) {
    std::vector<float> samples(static_cast<std::size_t>(2 * kRate), 0.f);
    tone(samples, 0.1, 0.4, 0.3f, 180);
    tone(samples, 0.5, 0.9, 0.3f, 200);
    c.fill(samples);
    tone(samples, c.nextStart, c.nextStart + 0.3, 0.3f, 160);
    const std::vector<TimedWord> words{{"ökade", 0.1, 0.4, {}}, {"25", 0.5, 0.9, {}}, {c.next, c.nextStart, 1.5, {}}};
    const auto out = appendPercentSigns(words, samples, kRate);
    ASSERT_EQ(out.size(), 3u) << c.name;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i].text, c.expected[i]) << c.name;
    const bool marked = out[1].text != "25";
    // A marked number reaches over the hiss to 20 ms before the next word.
    EXPECT_DOUBLE_EQ(out[1].end, marked ? c.nextStart - 0.02 : 0.9) << c.name;
    EXPECT_EQ(out[0], words[0]) << c.name;
    EXPECT_EQ(out[2], words[2]) << c.name;
  }
}

TEST(PercentSignsTest, LastWordHearsTheRestOfTheSamples) {
  std::vector<float> samples(static_cast<std::size_t>(1.3 * kRate), 0.f);
  tone(samples, 0.5, 0.9, 0.3f, 200);
  noise(samples, 0.9, 1.3, 0.05f);
  const auto out = appendPercentSigns({{"12,5", 0.5, 0.9, {}}}, samples, kRate);
  EXPECT_EQ(out.front().text, "12,5%");
  // It reaches over the hiss to 20 ms before the recording ends.
  EXPECT_DOUBLE_EQ(out.front().end, 1.3 - 0.02);
}

TEST(PercentSignsTest, TextFormNeedsOneSpanPerWord) {
  std::vector<float> samples(static_cast<std::size_t>(2 * kRate), 0.f);
  tone(samples, 0.5, 0.9, 0.3f, 200);
  noise(samples, 0.9, 1.2, 0.05f);
  const std::vector<std::pair<double, double>> spans{{0.1, 0.4}, {0.5, 0.9}, {1.2, 1.5}};
  EXPECT_EQ(appendPercentSigns("ökade  25\ni", spans, samples, kRate), "ökade 25% i");
  // Unchanged texts keep their own spacing; a count mismatch or no spans leaves them alone.
  EXPECT_EQ(appendPercentSigns("ökade  25 i", {{0.1, 0.4}, {0.5, 0.9}}, samples, kRate), "ökade  25 i");
  EXPECT_EQ(appendPercentSigns("", {}, samples, kRate), "");
  EXPECT_EQ(appendPercentSigns("ökade  tjugo i", spans, samples, kRate), "ökade  tjugo i");
  // No samples (a conversion that failed) can show no hiss.
  EXPECT_EQ(appendPercentSigns("ökade 25 i", spans, {}, kRate), "ökade 25 i");
}

}  // namespace
}  // namespace dorvu::engines
