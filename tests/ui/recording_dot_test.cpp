// The recording dots: the meeting panel's fixed dot with its growing ring (none under reduced
// motion), and the breathing dot of the live panel, which draws what its model says.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <filesystem>
#include <numbers>

#include "platform/user_defaults.h"
#include "ui/kit/recording_dot.h"
#include "ui/kit/ring_dot.h"
#include "ui/kit/theme.h"
#include "ui/meeting/meeting_panel.h"

namespace dorvu::ui {
namespace {

using Phase = MeetingPanelInputs::Phase;

class RecordingDotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("dorvu-recording-dot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
    m_defaults = std::make_unique<UserDefaults>(m_dir / "settings.json", m_dir / "managed.json");
    Theme::shared().setDefaults(m_defaults.get(), true);
  }
  void TearDown() override {
    Theme::shared().setDefaults(nullptr, false);
    std::filesystem::remove_all(m_dir);
  }
  void reduceMotion(bool on) { m_defaults->set("debugReduceMotion", on); }
  std::filesystem::path m_dir;
  std::unique_ptr<UserDefaults> m_defaults;
};

TEST_F(RecordingDotTest, ThePanelsDotStaysWhileItsRingGrowsAndFadesUnlessMotionIsReduced) {
  struct Case {
    const char* name;
    bool reducedMotion;
    Phase phase;
    bool pulsing;
  };
  const Case cases[] = {
      {"recording", false, Phase::Recording, true},
      {"starting", false, Phase::Starting, true},
      {"stopping", false, Phase::Stopping, true},
      {"recording, reduced motion", true, Phase::Recording, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reduceMotion(c.reducedMotion);
    MeetingPanelView view;
    view.setInputs({c.phase, 10, false, false, 0.6f, 0.2f});
    RingDotView& dot = view.dot();
    EXPECT_EQ(dot.pulsing(), c.pulsing);
    EXPECT_EQ(dot.cycle().state() == QAbstractAnimation::Running, c.pulsing);
    if (c.reducedMotion) {
      EXPECT_EQ(dot.ring().opacity, 0) << "no ring at all";
      continue;
    }
    // The ring over its 1.4 s: from the dot's size at 0.8 to 2.2 times at nothing, eased out.
    dot.cycle().setCurrentTime(0);
    EXPECT_DOUBLE_EQ(dot.ring().scale, 1);
    EXPECT_DOUBLE_EQ(dot.ring().opacity, 0.8);
    dot.cycle().setCurrentTime(700);
    EXPECT_GT(dot.ring().scale, 1.6) << "ease-out: past halfway at half the time";
    EXPECT_LT(dot.ring().opacity, 0.4);
    dot.cycle().setCurrentTime(RingDotView::kCycleMs - 1);
    EXPECT_NEAR(dot.ring().scale, 2.2, 1e-3);
    EXPECT_NEAR(dot.ring().opacity, 0, 1e-3);
    EXPECT_EQ(dot.cycle().loopCount(), -1) << "over and over";
  }
  // Reduced motion turned on while shown stops the ring at the next look.
  reduceMotion(false);
  MeetingPanelView view;
  view.setInputs({Phase::Recording, 10});
  ASSERT_TRUE(view.dot().pulsing());
  reduceMotion(true);
  view.setInputs({Phase::Recording, 11});
  EXPECT_FALSE(view.dot().pulsing());
}

TEST_F(RecordingDotTest, ThePanelsDotIsAFixedRedDotOfEightPointsWithItsRingAround) {
  reduceMotion(false);
  RingDotView dot(22);
  dot.follow();
  dot.cycle().setCurrentTime(0);
  QImage image(22, 22, QImage::Format_ARGB32);
  auto draw = [&] {
    image.fill(Qt::transparent);
    dot.render(&image, {}, {}, QWidget::DrawChildren);
  };
  draw();
  const QColor centre = image.pixelColor(11, 11);
  EXPECT_NEAR(centre.alphaF(), 1, 0.01) << "the dot does not breathe";
  EXPECT_NEAR(centre.redF(), 0.93, 0.01);
  dot.cycle().setCurrentTime(500);
  draw();
  EXPECT_NEAR(image.pixelColor(11, 11).alphaF(), 1, 0.01);
  // Growing, the ring stands well outside the dot (radius 4): 6 to 9 points from the centre.
  int ringFrom = 0;
  for (int x = 11 + 6; x < 22; ++x)
    if (image.pixelColor(x, 11).alpha() > 0) {
      ringFrom = x;
      break;
    }
  EXPECT_GT(ringFrom, 0) << "the ring is drawn beyond the dot";
  EXPECT_EQ(image.pixelColor(11 + 5, 11).alpha(), 0) << "between the dot and the grown ring nothing is drawn";
  reduceMotion(true);
  dot.follow();
  draw();
  for (int x = 11 + 5; x < 22; ++x) EXPECT_EQ(image.pixelColor(x, 11).alpha(), 0) << x;
}

TEST_F(RecordingDotTest, EachFrameIsTheModelsBreathAndSize) {
  reduceMotion(false);
  RecordingDotView dot(40);
  dot.start();
  dot.setLevel(3);  // clamped to the whole scale
  EXPECT_DOUBLE_EQ(dot.model().level, 1);
  dot.setLevel(0);
  struct Case {
    int steps;       // frames since the start, at 30 a second
    double opacity;  // the breath alone, the level being 0
  };
  // A quarter of the 1.5 s breath is at its fullest, three quarters at its faintest.
  for (const Case& c : {Case{0, 0.7}, Case{11, 0.55 + 0.3 * (0.5 * std::sin(2 * std::numbers::pi * 11 / 45.0) + 0.5)},
                        Case{34, 0.55 + 0.3 * (0.5 * std::sin(2 * std::numbers::pi * 34 / 45.0) + 0.5)}}) {
    RecordingDotView frame(40);
    frame.start();
    for (int i = 0; i < c.steps; ++i) frame.step();
    EXPECT_NEAR(frame.model().opacity(), c.opacity, 1e-9) << c.steps;
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    frame.render(&image, {}, {}, QWidget::DrawChildren);
    const QColor centre = image.pixelColor(20, 20);
    EXPECT_NEAR(centre.alphaF(), c.opacity, 0.01) << c.steps;
    EXPECT_NEAR(centre.redF(), 0.93, 0.01);
    // 72 % of 40 at rest: the dot ends 14.4 points from the centre, nothing beyond.
    EXPECT_GT(image.pixelColor(20 + 13, 20).alpha(), 0);
    EXPECT_EQ(image.pixelColor(20 + 16, 20).alpha(), 0);
  }
  RecordingDotView breathing(40);
  breathing.start();
  breathing.step();
  breathing.start();  // a second start does not begin the breath again
  EXPECT_NEAR(breathing.model().phase, 1.0 / 30, 1e-12);

  // The breath is a shade and a swell in place, not a movement: reduced motion keeps it, and the
  // dot still follows the voice.
  reduceMotion(true);
  RecordingDotView reduced(40);
  reduced.start();
  EXPECT_TRUE(reduced.pulsing());
  reduced.setLevel(0.5);
  EXPECT_DOUBLE_EQ(reduced.model().level, 0.5);
}

// The panel is painted; a screen reader still reaches its status, its buttons and its meters.
TEST_F(RecordingDotTest, ThePanelsPaintedPartsAreElementsAndItsButtonsPress) {
  MeetingPanelView view;
  view.setInputs({Phase::Recording, 75, false, true, 0.5f, 0});
  view.resize(view.sizeHint());
  std::vector<std::string> ran;
  view.onStop = [&] { ran.push_back("stop"); };
  view.onHide = [&] { ran.push_back("hide"); };
  view.onToggleCompact = [&] { ran.push_back("compact"); };
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&view);
  ASSERT_TRUE(a);
  std::vector<std::string> names;
  for (int i = 0; i < a->childCount(); ++i) {
    QAccessibleInterface* part = a->child(i);
    ASSERT_TRUE(part);
    names.push_back(part->text(QAccessible::Name).toStdString());
    if (auto* action = part->actionInterface()) action->doAction(QAccessibleActionInterface::pressAction());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"1:15", "Make Smaller", "Hide", "Stop Meeting", "You: level 6 of 12",
                                             "Others: not heard"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"compact", "hide", "stop"}));
}

}  // namespace
}  // namespace dorvu::ui
