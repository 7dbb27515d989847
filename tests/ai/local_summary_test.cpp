#include <gtest/gtest.h>

#include <atomic>

#include "ai/local_summary.h"
#include "ai/local_summary_points.h"

namespace dorvu::ai {
namespace {

using namespace summary_points;
using E = LocalSummaryError::Kind;

TEST(LocalSummaryTest, ErrorMessagesAndNames) {
  EXPECT_EQ((LocalSummaryError{E::Unavailable, LocalCleanupAvailability::LanguageUnsupported}).message(),
            "The local model doesn't support this language yet.");
  EXPECT_EQ(LocalSummaryError::of(E::Changed).message(), "The text changed while it was summarized. Try Again.");
  EXPECT_EQ((LocalSummaryError{E::Unavailable, LocalCleanupAvailability::ModelNotReady}).caseName(),
            "unavailable(modelNotReady)");
  EXPECT_NE((LocalSummaryError{E::Unavailable, LocalCleanupAvailability::ModelNotReady}),
            (LocalSummaryError{E::Unavailable, LocalCleanupAvailability::UnsupportedOS}));
}

TEST(SummaryTimeoutTest, AnswerInTimeOrTimedOutOrNoTimeAtAll) {
  auto quick = withSummaryTimeout<int>(30, [](const std::function<bool()>&) { return 7; });
  EXPECT_EQ(quick, 7);
  std::atomic<bool> ran{false};
  EXPECT_FALSE(withSummaryTimeout<int>(0, [&](const std::function<bool()>&) {
    ran = true;
    return 1;
  }));
  EXPECT_FALSE(ran);
  // The work waits until it has lost; the caller sees the time-out and the late answer is dropped.
  auto late = withSummaryTimeout<int>(0.05, [](const std::function<bool()>& lost) {
    while (!lost()) std::this_thread::yield();
    return 9;
  });
  EXPECT_FALSE(late);
}

TEST(SummaryPointsTest, CleanPointAndHeadline) {
  EXPECT_EQ(cleanPoint("- Budget approved"), "Budget approved");
  EXPECT_EQ(cleanPoint("• \t* budget approved "), "budget approved");
  EXPECT_EQ(cleanPoint("  –  "), "");
  EXPECT_EQ(cleanHeadline("\"## Budget talks.\""), "Budget talks");
  EXPECT_EQ(cleanHeadline("First line\nsecond"), "First line");
  EXPECT_EQ(cleanHeadline("Dots..."), "Dots..");
  const std::string longHead = std::string(89, 'h') + " " + std::string(30, 'x');
  EXPECT_EQ(cleanHeadline(longHead), std::string(89, 'h') + "…");
  EXPECT_EQ(cleanHeadline(std::string(90, 'h')), std::string(90, 'h'));
}

TEST(SummaryPointsTest, TasksForSomebody) {
  const std::string text = "You: vi pratar om offerten med Tova Lind.\nProjektet är sent. Sigrid tar det.";
  const auto names = namesSaid(text, {"Tova Lind"});
  EXPECT_TRUE(names.count("tova"));
  EXPECT_TRUE(names.count("lind"));
  EXPECT_TRUE(names.count("you"));
  EXPECT_TRUE(names.count("sigrid"));
  EXPECT_FALSE(names.count("projektet"));
  struct Case {
    std::string point;
    bool task;
  };
  const Case cases[] = {
      {"Tova ska skicka offerten", true},
      {"Tova säger att budgeten räcker", false},
      {"Tova skickar offerten i dag", true},
      {"Tova sends the draft", true},
      {"Tova's budget grows", false},
      {"Vi ska ses igen", false},
      {"Vi ska be Tova om siffrorna", true},
      {"Jag fixar det till fredag", true},
      {"Rapporten klar till fredag", false},
      {"Review the figures (Tova).", true},
      {"Review the figures – you", true},
      {"Review the figures (budget).", false},
      {"Ansvarig: Ruben", true},
      {"Action items were not discussed", true},
      {"Tova och Sigrid will write it", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTaskForSomebody(c.point, names), c.task) << c.point;
}

// A letter written as a base and a combining mark is one character, in any case test.
TEST(SummaryPointsTest, NamesWithDecomposedLettersCountCharacters) {
  struct Case {
    std::string text;
    std::string word;
    bool named;
  };
  const Case cases[] = {
      {"vi träffade Rene\u0301 i går", "rene\u0301", true},            // inside a sentence
      {"Zoe\u0308 kommer. Hon ringer", "zoe\u0308", true},             // at a sentence start
      {"Zoe\u0308 kommer. zoe\u0308 är ett ord", "zoe\u0308", false},  // said in lower case too
      {"E\u0301l kommer", "e\u0301l", false},                          // two characters at a start
      {"vi såg A\u030A i går", "a\u030a", false},                      // one character inside
      {"vi såg A\u030Ake i går", "a\u030ake", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(namesSaid(c.text, {}).count(c.word) == 1, c.named);
  }
}

TEST(SummaryPointsTest, NamesNeverIncludeI) {
  EXPECT_FALSE(namesSaid("Then I said yes. I think so", {"I"}).count("i"));
}

TEST(SummaryPointsTest, MakeSummary_DedupesDropsTasksAndChoosesHeadline) {
  const auto now = std::chrono::system_clock::now();
  auto out = makeSummary("", {"- Budget approved", "• budget approved", "Tova ska skicka offerten", "Plan kept"},
                         "text", {"Tova"}, "sv", now);
  ASSERT_EQ(out.index(), 0u);
  const auto& s = std::get<LocalSummary>(out);
  EXPECT_EQ(s.headline, "Budget approved");
  EXPECT_EQ(s.points, (std::vector<std::string>{"Budget approved", "Plan kept"}));
  EXPECT_EQ(s.language, "sv");
  EXPECT_EQ(s.createdAt, now);

  std::vector<std::string> many;
  for (int i = 0; i < 9; ++i) many.push_back("Point " + std::to_string(i));
  EXPECT_EQ(std::get<LocalSummary>(makeSummary("Head", many, "", {}, "en")).points.size(), 7u);
  EXPECT_EQ(std::get<LocalSummaryError>(makeSummary("H", {"Tova ska ringa"}, "", {"Tova"}, "sv")),
            LocalSummaryError::of(E::OnlyActions));
  EXPECT_EQ(std::get<LocalSummaryError>(makeSummary("H", {"  ", "-"}, "", {}, "sv")), LocalSummaryError::of(E::Failed));
}

}  // namespace
}  // namespace dorvu::ai
