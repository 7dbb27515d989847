// The typing speed test: scoring and texts as tables, the sheet driven with a clock the test
// moves, and the statistics figures that follow the measured speed.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "storage/setting_keys.h"
#include "storage/stats_snapshot.h"
#include "storage/stats_store.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/stats/overview_stats.h"
#include "ui/stats/typing_speed_test.h"
#include "ui/stats/typing_speed_test_view.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using Clock = TypingSpeedTest::Clock;
using Mark = TypingSpeedTest::Mark;
using Pieces = std::vector<TypingSpeedTest::Piece>;

struct TestWorld {
  Clock::time_point now{std::chrono::seconds(5000)};
  size_t next = 0;  // the sentence drawn next
  std::vector<double> offered;
  std::function<bool(double)> accept = [](double wpm) { return wpm >= 5 && wpm <= 400; };
  TypingSpeedTest::Services services() {
    TypingSpeedTest::Services s;
    s.record = [this](double wpm) {
      offered.push_back(wpm);
      return accept(wpm);
    };
    s.now = [this] { return now; };
    s.draw = [this](size_t count) { return next % count; };
    return s;
  }
  void wait(double seconds) { now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); }
};

TEST(TypingSpeedTest, SpeedsAreWordsOverMinutesAndComparedWithTheAverageTypist) {
  struct Case {
    size_t sentence;
    double seconds;
    double wpm;
    const char* comparison;
  };
  const std::vector<Case> cases = {
      {0, 21, 40, "That's about average typing speed (~40 wpm)."},
      {1, 20, 48, "That's 20% faster than the average typist (~40 wpm)."},
      {0, 30, 28, "That's 30% slower than the average typist (~40 wpm)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    TestWorld w;
    w.next = c.sentence;
    TypingSpeedTest test(w.services());
    const std::string target = test.targetSentence();
    EXPECT_FALSE(test.typedChanged(target.substr(0, 1)));
    EXPECT_TRUE(test.timing());
    w.wait(c.seconds);
    EXPECT_TRUE(test.typedChanged(target));
    ASSERT_TRUE(test.result());
    EXPECT_DOUBLE_EQ(*test.result(), c.wpm);
    EXPECT_EQ(TypingSpeedTest::comparisonText(*test.result(), InterfaceLocale::EnglishUS), c.comparison);
  }
  const std::vector<std::pair<double, const char*>> edges = {
      {42, "That's 5% faster than the average typist (~40 wpm)."},
      {38, "That's 5% slower than the average typist (~40 wpm)."},
      {41.9, "That's about average typing speed (~40 wpm)."},
      {38.1, "That's about average typing speed (~40 wpm)."},
  };
  for (const auto& [wpm, text] : edges) EXPECT_EQ(TypingSpeedTest::comparisonText(wpm, InterfaceLocale::EnglishUS), text) << wpm;
  EXPECT_EQ(TypingSpeedTest::elapsedText(12.34, InterfaceLocale::EnglishUS), "12.3s");
  EXPECT_EQ(TypingSpeedTest::elapsedText(12.34, InterfaceLocale::SwedishSE), "12,3s");
  for (const char* s : TypingSpeedTest::sentences()) {
    const auto words = StatsStore::wordCount(s);
    EXPECT_TRUE(words == 14 || words == 16) << s;
  }
}

TEST(TypingSpeedTest, OnlyTheExactSentenceFinishesAndAPasteIsRefused) {
  TestWorld w;
  TypingSpeedTest test(w.services());
  const std::string target = test.targetSentence();
  ASSERT_EQ(target, TypingSpeedTest::sentences()[0]);
  test.typedChanged("T");
  const std::vector<std::string> neverFinish = {
      "the quick brown fox jumps over the lazy dog near the old wooden fence.",
      "The quick brown fox jumps over the lazy dog near the old wooden fence",
      "The quick brown fox jumps over the lazy dog near the old  wooden fence.",
  };
  w.wait(10);
  for (const auto& text : neverFinish) EXPECT_FALSE(test.typedChanged(text)) << text;
  EXPECT_FALSE(test.typedChanged("")) << "emptying the field goes on with the attempt";
  EXPECT_TRUE(test.timing());
  w.wait(11);
  EXPECT_TRUE(test.typedChanged("  " + target + " \n"));
  ASSERT_TRUE(test.result());
  EXPECT_DOUBLE_EQ(*test.result(), 40) << "timed from the first keystroke, 21 s before";

  // Pasted at once: started and finished in the same change, far too fast.
  TestWorld p;
  TypingSpeedTest pasted(p.services());
  EXPECT_TRUE(pasted.typedChanged(target));
  ASSERT_EQ(p.offered.size(), 1u);
  EXPECT_TRUE(std::isinf(p.offered[0]) || p.offered[0] > 400);
  EXPECT_FALSE(pasted.result());
  EXPECT_EQ(pasted.errorMessage(), std::optional<std::string>(TypingSpeedTest::kImplausible));
  EXPECT_EQ(pasted.typed(), "");
  EXPECT_FALSE(pasted.timing());
  EXPECT_EQ(pasted.targetSentence(), target) << "the sentence stays";
  pasted.typedChanged("T");
  EXPECT_FALSE(pasted.errorMessage()) << "the next attempt's first key clears it";

  // The store decides what is believable; the test shows what it answered.
  TestWorld slow;
  slow.accept = [](double) { return false; };
  TypingSpeedTest refused(slow.services());
  refused.typedChanged("T");
  slow.wait(60);
  refused.typedChanged(target);
  EXPECT_FALSE(refused.result());
  EXPECT_TRUE(refused.errorMessage());

  // Retake draws again and starts over.
  w.next = 3;
  test.retake();
  EXPECT_EQ(test.targetSentence(), TypingSpeedTest::sentences()[3]);
  EXPECT_FALSE(test.result());
  EXPECT_FALSE(test.timing());
  EXPECT_EQ(test.elapsedSeconds(), 0);
}

TEST(TypingSpeedTest, TheSentenceIsMarkedCharacterByCharacter) {
  struct Case {
    const char* name;
    std::string target, typed;
    Pieces pieces;
  };
  const std::vector<Case> cases = {
      {"nothing typed", "Abc", "", {{"Abc", Mark::Pending}}},
      {"right so far", "Abc", "Ab", {{"Ab", Mark::Right}, {"c", Mark::Pending}}},
      {"a slip shows the target's character", "Abc", "Axc", {{"A", Mark::Right}, {"b", Mark::Wrong}, {"c", Mark::Right}}},
      {"the surplus comes after", "Ab", "Abcd", {{"Ab", Mark::Right}, {"cd", Mark::Wrong}}},
      {"by user-perceived characters", "e\u0301x", "ex", {{"e\u0301", Mark::Wrong}, {"x", Mark::Right}}},
      {"no look-ahead", "abc", "bc", {{"ab", Mark::Wrong}, {"c", Mark::Pending}}},
  };
  for (const auto& c : cases) EXPECT_EQ(TypingSpeedTest::sentencePieces(c.target, c.typed), c.pieces) << c.name;
}

TEST(TypingSpeedTestView, TakingTheTestChangesTheFigures) {
  ::dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  StatsStore stats{defaults, std::chrono::system_clock::now()};
  const auto before = StatsSnapshot::current(stats, defaults, std::chrono::system_clock::now());
  EXPECT_EQ(speedTestLine(before, InterfaceLocale::EnglishUS), "Time saved assumes you type ~40 wpm.");

  TestWorld w;
  w.next = 1;
  TypingSpeedTest::Services s = w.services();
  s.record = [&](double wpm) { return stats.recordMeasuredTypingWPM(wpm); };
  TypingSpeedTestView sheet(std::move(s), InterfaceLocale::EnglishUS);
  sheet.show();
  QApplication::processEvents();
  const std::string target = TypingSpeedTest::sentences()[1];
  EXPECT_EQ(sheet.sentenceLabel()->text().count(QStringLiteral("<span")), 1) << "all still to type";
  QTest::keyClicks(sheet.field(), QString::fromStdString(target.substr(0, 10)));
  EXPECT_TRUE(sheet.test().timing());
  w.wait(7.5);
  QTest::keyClicks(sheet.field(), QString::fromStdString(target.substr(10)));
  // 16 words: the clock moved 7.5 s before the last stretch of typing.
  ASSERT_TRUE(sheet.test().result());
  EXPECT_FALSE(sheet.field()->isVisibleTo(&sheet));
  EXPECT_TRUE(sheet.resultLabel()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.resultLabel()->text().toStdString(), "128 wpm");
  EXPECT_DOUBLE_EQ(*stats.measuredTypingWPM(), 128) << "stored unrounded";
  EXPECT_DOUBLE_EQ(defaults.get(settings::kDorvuStatsMeasuredTypingWPM), 128);

  const auto after = StatsSnapshot::current(stats, defaults, std::chrono::system_clock::now());
  EXPECT_EQ(after.typingWPM(), 128);
  EXPECT_EQ(speedTestLine(after, InterfaceLocale::EnglishUS), "Measured against your 128 wpm typing.");
  test::saveViewPicture(&sheet, "typing-speed-test-result", Theme::shared().color(Swatch::canvas));

  // A paste is refused: the field empties, the error shows, nothing more is stored.
  sheet.retakeButton()->click();
  QApplication::processEvents();
  EXPECT_TRUE(sheet.field()->isVisibleTo(&sheet));
  sheet.field()->insert(QString::fromStdString(sheet.test().targetSentence()));
  EXPECT_EQ(sheet.field()->text(), QString());
  EXPECT_TRUE(sheet.errorLabel()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.errorLabel()->text().toStdString(), TypingSpeedTest::kImplausible);
  EXPECT_DOUBLE_EQ(*stats.measuredTypingWPM(), 128);
}

TEST(TypingSpeedTestView, TheSpeedLineAsksForTheTest) {
  StatsSnapshot snapshot;
  OverviewStats view(snapshot, InterfaceLocale::EnglishUS);
  auto* button = view.findChild<QAbstractButton*>(QStringLiteral("speedTestButton"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text().toStdString(), "Take the 1-minute test");
  int asked = 0;
  ObserverToken token(NotificationCenter::defaultCenter(),
                      NotificationCenter::defaultCenter().addObserver(kStartTypingSpeedTest, [&](const Notification&) { ++asked; }));
  button->click();
  EXPECT_EQ(asked, 1);
  snapshot.measuredTypingWPM = 55.4;
  OverviewStats measured(snapshot, InterfaceLocale::EnglishUS);
  EXPECT_EQ(measured.findChild<QAbstractButton*>(QStringLiteral("speedTestButton"))->text().toStdString(), "Retake");
}

class TypingSpeedTestPictures : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  void TearDown() override { Theme::shared().setAppearance(Appearance::Light); }
};

TEST_P(TypingSpeedTestPictures, HalfwayWithASlip) {
  TestWorld w;
  TypingSpeedTestView sheet(w.services(), InterfaceLocale::EnglishUS);
  sheet.show();
  QTest::keyClicks(sheet.field(), QStringLiteral("The quick briwn fox jumps"));
  w.wait(4.2);
  EXPECT_TRUE(sheet.test().timing());
  EXPECT_NE(sheet.sentenceLabel()->text().indexOf(QStringLiteral("underline")), -1);
  test::saveViewPicture(&sheet, "typing-speed-test", Theme::shared().color(Swatch::canvas));
}

INSTANTIATE_TEST_SUITE_P(Appearances, TypingSpeedTestPictures, ::testing::Values(Appearance::Light, Appearance::Dark));

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
