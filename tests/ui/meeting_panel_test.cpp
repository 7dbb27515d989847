// The floating meeting panel: its model (status, warnings, meters, fall-off, placement, presses)
// and its view drawn without a display. With DORVU_VIEW_PNG_DIR set the pictures are written
// there (scripts/render-views).
#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "qt_test_main.h"

#include <filesystem>

#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "ui/kit/ring_dot.h"
#include "ui/kit/theme.h"
#include "view_pictures.h"
#include "ui/meeting/meeting_panel.h"
#include "ui/pill/mark.h"
#include "ui/meeting/meeting_prompt_card.h"

namespace dorvu::ui {
namespace {

using Phase = MeetingPanelInputs::Phase;

// At 12 segments a level of 0.02 makes 0.24 of one and lights none, while 0.03 makes 0.36 and
// lights one. Plain rounding would give 0 for both and rounding up 1 for both, so neither alone
// fits this table. Levels outside 0 to 1 are held at 0 and 12.
TEST(MeetingPanelModelTest, LevelsLightSegments) {
  const std::vector<std::pair<float, int>> cases = {{0.0f, 0},   {0.02f, 0}, {0.03f, 1}, {0.5f, 6},
                                                    {0.96f, 12}, {1.0f, 12}, {3.0f, 12}, {-1.0f, 0}};
  for (auto [level, lit] : cases) EXPECT_EQ(litSegments(level), lit) << level;
}

TEST(MeetingPanelModelTest, StatusWarningsAndMetersFollowTheMeeting) {
  struct Case {
    const char* name;
    MeetingPanelInputs in;
    std::string status;
    std::optional<std::string> warning;
    std::vector<std::string> meters;  // accessibility labels
    int width;
  };
  // The inputs are filled by position: phase, seconds, you not heard, others not heard, your
  // level, the others' level, compact. A field inserted in the middle would shift the values in
  // these tables. The clock gains an hour part at 3600 s; a second less still reads 59:59.
  const std::vector<Case> cases = {
      {"starting",
       {Phase::Starting},
       "Starting\u2026",
       std::nullopt,
       {"You: level 0 of 12", "Others: level 0 of 12"},
       252},
      {"an hour less a second",
       {Phase::Recording, 3599, false, false, 0.5f, 1.0f},
       "59:59",
       std::nullopt,
       {"You: level 6 of 12", "Others: level 12 of 12"},
       252},
      {"an hour",
       {Phase::Recording, 3600},
       "1:00:00",
       std::nullopt,
       {"You: level 0 of 12", "Others: level 0 of 12"},
       252},
      {"stopping",
       {Phase::Stopping},
       "Stopping\u2026",
       std::nullopt,
       {"You: level 0 of 12", "Others: level 0 of 12"},
       252},
      {"nobody heard, normal form",
       {Phase::Recording, 7, true, true, 0.5f, 0.5f},
       "0:07",
       std::nullopt,
       {"You: not heard", "Others: not heard"},
       252},
      {"nobody heard, compact: the others first",
       {Phase::Recording, 7, true, true, 0.5f, 0.5f, true},
       "0:07",
       "Others not heard",
       {},
       168},
      {"you not heard, compact", {Phase::Recording, 7, true, false, 0, 0, true}, "0:07", "You not heard", {}, 168},
      {"compact without a problem", {Phase::Recording, 7, false, false, 0, 0, true}, "0:07", std::nullopt, {}, 168},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = buildMeetingPanelModel(c.in);
    EXPECT_EQ(m.status, c.status);
    // In the normal form an unheard track is reported by its meter and there is no warning. The
    // compact form has no meters, so the warning is the one place left, and it names a single
    // track even when neither is heard.
    EXPECT_EQ(m.warning, c.warning);
    std::vector<std::string> meters;
    // The spoken text holds the label, the lit count or the words for not heard, so comparing it
    // covers a whole meter in one string.
    for (const auto& meter : m.meters) meters.push_back(meter.accessibility);
    EXPECT_EQ(meters, c.meters);
    EXPECT_EQ(m.width, c.width);
  }
}

// A Swedish interface: the status, the warning and the meters' names and their spoken levels,
// with the label, the lit segments and their number each where the Swedish text has them.
TEST(MeetingPanelModelTest, TextsInSwedish) {
  // The language belongs to the process, not to this test.
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  MeetingPanelInputs in;
  in.phase = Phase::Starting;
  EXPECT_EQ(buildMeetingPanelModel(in).status, "Startar\u2026");
  in.phase = Phase::Recording;
  in.youLevel = 1.0f;
  in.othersNotHeard = true;
  const auto m = buildMeetingPanelModel(in);
  ASSERT_EQ(m.meters.size(), 2u);
  EXPECT_EQ(m.meters[0].label, "Du");
  EXPECT_EQ(m.meters[0].accessibility, "Du: nivå 12 av 12");
  EXPECT_EQ(m.meters[1].accessibility, "Andra: hörs inte");
  EXPECT_EQ(m.chevronTooltip, "Gör den mindre");
  in.compact = true;
  // The Swedish warning says "De andra" where the meter says "Andra", so the two need separate
  // texts and one cannot be put together from the other.
  EXPECT_EQ(buildMeetingPanelModel(in).warning, "De andra hörs inte");
  // Other tests in this program compare English texts, so English is put back here. The same
  // inputs then show that a model takes the language in force when it is built.
  interface_text::use("en", {});
  EXPECT_EQ(buildMeetingPanelModel(in).warning, "Others not heard");
}

// The arguments are the meter, the level heard and the time in seconds. From 1.0 a tenth of a
// second of silence takes off 0.15, giving 0.85 and then 0.70.
TEST(MeetingPanelModelTest, MetersRiseAtOnceAndFallAtOneAndAHalfPerSecond) {
  MeterFall fall;
  EXPECT_FLOAT_EQ(fall.shownLevel(0, 1.0f, 10.0), 1.0f);
  EXPECT_NEAR(fall.shownLevel(0, 0.0f, 10.1), 0.85f, 1e-5);
  EXPECT_NEAR(fall.shownLevel(0, 0.0f, 10.2), 0.70f, 1e-5);
  EXPECT_NEAR(fall.shownLevel(0, 0.9f, 10.3), 0.9f, 1e-5) << "a louder level shows at once";
  // From 0.9 the 0.7 s since the last call would take off 1.05, so the level stops at 0 instead of
  // going negative.
  EXPECT_FLOAT_EQ(fall.shownLevel(0, 0.0f, 11.0), 0.0f);
  EXPECT_FLOAT_EQ(fall.shownLevel(1, 0.4f, 11.0), 0.4f) << "each meter falls on its own";
}

TEST(MeetingPanelModelTest, ThePanelOpensWhereItWasLeftWhenThatIsStillOnAScreen) {
  // Begins at y 25 and ends at 1080, so checks that ignore the screen's own origin fail here.
  const PanelRect screen{0, 25, 1920, 1055};
  struct Case {
    const char* name;
    std::optional<std::pair<double, double>> stored;
    PanelRect expected;
  };
  // The usual place is 16 in from the right edge and 150 below the top: x 1652, y 175.
  const PanelRect fallback{1920 - 252 - 16, 25 + 150, 252, 80};
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, fallback},
      {"on the screen", std::pair{100.0, 200.0}, {100, 200, 252, 80}},
      {"on a screen no longer there", std::pair{2500.0, 200.0}, fallback},
      {"meeting the screen, its centre outside", std::pair{1800.0, 200.0}, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The centre decides, not the overlap. At x 1800 the panel still shows 120 of its width, but
    // its centre is at 1800 + 126 = 1926, past the edge at 1920, so it goes back to the usual
    // place.
    EXPECT_EQ(MeetingPanelPlacement::opening(c.stored, 252, 80, {screen}, screen), c.expected);
  }
  // With no screen to measure against, the panel gets the origin and keeps its size.
  EXPECT_EQ(MeetingPanelPlacement::opening(std::nullopt, 252, 80, {}, std::nullopt), (PanelRect{0, 0, 252, 80}));

  // A new size keeps the top-right corner, pushed back inside the screen when it would leave it.
  EXPECT_EQ(MeetingPanelPlacement::fitted({500, 300, 252, 80}, 168, 36, screen), (PanelRect{584, 300, 168, 36}));
  // Here both directions need pushing. The right edge at 118 would put the wider panel at x -134,
  // so x becomes 0; at y 1040 it would end at 1120, so y becomes 1080 - 80 = 1000. In the line
  // before, the right edge at 752 gives x 752 - 168 = 584 with no push.
  EXPECT_EQ(MeetingPanelPlacement::fitted({-50, 1040, 168, 36}, 252, 80, screen), (PanelRect{0, 1000, 252, 80}));
  // A panel wider than the screen cannot keep both edges inside; the right one wins, so x is 1920
  // - 3000 = -1080.
  EXPECT_EQ(MeetingPanelPlacement::fitted({0, 0, 10, 10}, 3000, 3000, screen).x, 1920 - 3000);

  // A fraction and a negative coordinate come back unchanged; a screen to the left of the main one
  // gives negative places.
  EXPECT_EQ(MeetingPanelPlacement::originFromText(MeetingPanelPlacement::originText(12.5, -40)),
            (std::pair{12.5, -40.0}));
  EXPECT_EQ(MeetingPanelPlacement::originFromText(""), std::nullopt) << "nothing stored";
  // A damaged stored place reads as the screen's corner and is then tested like any other.
  for (const char* bad : {"{1, 2", "12, 40", "{nan, 1}", "{1, x}", "garbage"})
    EXPECT_EQ(MeetingPanelPlacement::originFromText(bad), (std::pair{0.0, 0.0})) << bad;
  const auto damaged = MeetingPanelPlacement::originFromText("garbage");
  EXPECT_EQ(MeetingPanelPlacement::opening(damaged, 252, 80, {screen}, screen), (PanelRect{0, 0, 252, 80}))
      << "its centre lies on the screen, so the corner is used";
}

// The panel's place moves clear of the program's own controls.
TEST(MeetingPanelModelTest, APressMovesThePanelFromThreePointsOnAndIsOtherwiseAClick) {
  {
    PanelDrag drag;
    // The arguments are the pointer and then the panel's place. The first call merely notes where
    // the press began, so there is nothing to move yet.
    EXPECT_EQ(drag.moved(10, 10, 100, 100), std::nullopt);
    // Two across and one down is a distance of about 2.24, short of 3, so the release still counts
    // as a click.
    EXPECT_EQ(drag.moved(12, 11, 100, 100), std::nullopt);
    EXPECT_TRUE(drag.ended(12, 11));
  }
  {
    PanelDrag drag;
    drag.moved(10, 10, 100, 100);
    // The new place is the panel's own plus the pointer's way: 100 + 3 = 103.
    EXPECT_EQ(drag.moved(13, 10, 100, 100), (std::pair{103.0, 100.0})) << "exactly 3 moves";
    EXPECT_FALSE(drag.ended(13, 10));
  }
  {
    SCOPED_TRACE("only the distance at the release decides");
    PanelDrag drag;
    drag.moved(10, 10, 100, 100);
    EXPECT_TRUE(drag.moved(30, 10, 100, 100));
    // The pointer went 20 away, which moved the panel, but was let go 1 from the start, so the
    // release is still a click.
    EXPECT_TRUE(drag.ended(11, 10));
  }
}

// Gives each test its own settings on disk and hands them to the shared theme, with the appearance
// of the current run.
class MeetingPanelViewTest : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    // The process number is in the name, so two runs of this program at the same time do not share
    // settings.
    m_dir = std::filesystem::temp_directory_path() / ("dorvu-meeting-panel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
    m_defaults = std::make_unique<UserDefaults>(m_dir / "settings.json", m_dir / "managed.json");
    // Motion is off by default, so that the pictures do not depend on when they are taken. The
    // tests about movement turn it on themselves.
    m_defaults->set("debugReduceMotion", true);
    Theme::shared().setDefaults(m_defaults.get(), true);
    Theme::shared().setAppearance(GetParam());
  }
  void TearDown() override {
    // The theme outlives the fixture and was given a plain pointer to m_defaults, so it is
    // detached before the settings are destroyed.
    Theme::shared().setDefaults(nullptr, false);
    std::filesystem::remove_all(m_dir);
  }
  std::filesystem::path m_dir;
  std::unique_ptr<UserDefaults> m_defaults;
};

TEST_P(MeetingPanelViewTest, BothFormsAreDrawnAtTheirWidth) {
  struct Case {
    const char* name;
    MeetingPanelInputs in;
    int width;
  };
  const std::vector<Case> cases = {
      {"meeting-panel", {Phase::Recording, 427, false, false, 0.45f, 0.8f}, 252},
      {"meeting-panel-not-heard", {Phase::Recording, 65, false, true, 0.3f, 0}, 252},
      {"meeting-panel-compact", {Phase::Recording, 3725, false, false, 0, 0, true}, 168},
      {"meeting-panel-compact-warning", {Phase::Recording, 12, true, false, 0, 0, true}, 168},
      {"meeting-panel-starting", {Phase::Starting}, 252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingPanelView view;
    view.setInputs(c.in);
    view.resize(view.sizeHint());
    EXPECT_EQ(view.width(), c.width);
    // The seventh input chooses the form, and with it the least height: 36 for the compact one, 88
    // for the normal one. The height may grow beyond that, the width may not.
    EXPECT_GE(view.height(), c.in.compact ? 36 : 88);
    test::saveViewPicture(&view, QString::fromUtf8(c.name), test::desktopBackdrop());
  }
  // The recording dot's ring on its way out, a third of its cycle in.
  m_defaults->set("debugReduceMotion", false);
  MeetingPanelView ringing;
  // The last value makes this the compact form.
  ringing.setInputs({Phase::Recording, 427, false, false, 0.45f, 0.8f, true});
  ringing.resize(ringing.sizeHint());
  // The animation is stopped before its time is set, so the ring stands at the same point in every
  // run, however long the drawing takes.
  ringing.dot().cycle().pause();
  ringing.dot().cycle().setCurrentTime(RingDotView::kCycleMs / 3);
  EXPECT_GT(ringing.dot().ring().scale, 1.5);
  test::saveViewPicture(&ringing, QStringLiteral("meeting-panel-compact-ring"), test::desktopBackdrop());
}

TEST_P(MeetingPanelViewTest, ButtonsRunOnlyTheirOwnActionAndThePanelOpensTheTranscript) {
  MeetingPanelView view;
  view.setInputs({Phase::Recording, 3});
  view.resize(view.sizeHint());
  std::vector<std::string> ran;
  // Stands in for the window, which otherwise decides between moving and clicking. The view calls
  // onPress for the pointer and treats the answer at the release as "this was a click".
  PanelDrag drag;
  view.onOpen = [&] { ran.push_back("open"); };
  view.onStop = [&] { ran.push_back("stop"); };
  view.onHide = [&] { ran.push_back("hide"); };
  view.onToggleCompact = [&] { ran.push_back("compact"); };
  view.onPress = [&](QPoint p, bool ended) {
    // At the release the answer is whether the pointer stayed close to its start; during the press
    // it is false, as nothing is decided yet.
    if (ended) return drag.ended(p.x(), p.y());
    drag.moved(p.x(), p.y(), 0, 0);
    return false;
  };
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.stopRect().center());
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.hideRect().center());
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.chevronRect().center());
  // This point lies clear of the three buttons, so the press goes to the panel itself and opens
  // the transcript. Comparing the complete list also shows that the three clicks before it did not
  // open it as well.
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(40, 60));
  EXPECT_EQ(ran, (std::vector<std::string>{"stop", "hide", "compact", "open"}));
}

TEST_P(MeetingPanelViewTest, SwitchingTheFormKeepsTheTopRightCornerAndIsRemembered) {
  MeetingPanelWindow window(m_defaults.get());
  window.open({Phase::Recording, 3});
  const QRect before = window.geometry();
  EXPECT_EQ(before.width(), 252);
  // The view merely reports the click; the window stores the new form and resizes itself.
  QTest::mouseClick(&window.view(), Qt::LeftButton, {}, window.view().chevronRect().center());
  EXPECT_TRUE(m_defaults->boolValue(MeetingPanelWindow::kCompactKey));
  EXPECT_EQ(window.geometry().width(), 168);
  // The right edge is kept, so the left one moves: the panel goes from 252 to 168 wide and starts
  // 84 further right.
  EXPECT_EQ(window.geometry().right(), before.right());
  EXPECT_EQ(window.geometry().top(), before.top());

  // Shares nothing with the first window but the settings, so its width must come from the stored
  // form.
  MeetingPanelWindow later(m_defaults.get());
  later.open({Phase::Recording, 0});
  EXPECT_EQ(later.geometry().width(), 168) << "a later panel opens in the same form";
}

// Wherever the panel is moved from, the next one opens there; its opening place is not stored.
TEST_P(MeetingPanelViewTest, EveryMoveOfTheShownPanelIsRememberedButNotItsOpening) {
  MeetingPanelWindow window(m_defaults.get());
  window.open({Phase::Recording, 3});
  // Delivers the events that opening the panel caused, so that a move stored by mistake would
  // already be visible in the next check.
  QApplication::processEvents();
  EXPECT_EQ(m_defaults->get(settings::kMeetingPanelOrigin), "") << "the usual place is not a chosen one";
  // Subtracting (120, -40) means 120 to the left and 40 down.
  const QPoint to = window.pos() - QPoint(120, -40);
  window.move(to);  // as the window system moves it, without a press on the panel
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.pos() == to; }, 2000));
  // The position can already read as changed while the move event is still waiting, so events run
  // once more before the setting is read.
  QApplication::processEvents();
  EXPECT_EQ(m_defaults->get(settings::kMeetingPanelOrigin), MeetingPanelPlacement::originText(to.x(), to.y()));
}

// The panel stays at its place, the usual one or the one the user left it at, whatever other
// windows show under it: it never slides aside from their buttons.
TEST_P(MeetingPanelViewTest, ThePanelStaysAtItsPlaceOverOtherWindowsButtons) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_TRUE(screen);
  const QRect area = screen->availableGeometry();
  QWidget main;
  main.setGeometry(area);
  auto* stop = new QPushButton(QStringLiteral("Stop Meeting"), &main);
  // The button reaches from 200 to 20 before the right edge and starts 150 down. The panel's usual
  // place covers 268 to 16 before that edge, also from 150 down, so it lies over the button.
  stop->setGeometry(area.width() - 200, 150, 180, 40);
  main.show();
  // Waits until the window is really on screen; positions mapped to the screen are read from it
  // next.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  const QRect button(stop->mapToGlobal(QPoint(0, 0)), stop->size());
  QRect usual;
  {
    MeetingPanelWindow window(m_defaults.get());
    window.open({Phase::Recording, 3});
    // right() is the last pixel inside the area, so 1 is added to get the edge itself before 16
    // and the width are taken off.
    usual = QRect(area.right() + 1 - 16 - 252, area.top() + 150, 252, window.height());
    EXPECT_EQ(window.geometry(), usual);
    ASSERT_TRUE(window.geometry().intersects(button)) << "the button must lie under the panel to show anything";
    // Made smaller and larger again, it keeps its top-right corner there.
    for (int i = 0; i < 2; ++i) {
      QTest::mouseClick(&window.view(), Qt::LeftButton, {}, window.view().chevronRect().center());
      EXPECT_EQ(window.geometry().topRight(), usual.topRight());
    }
    EXPECT_EQ(window.geometry(), usual);
  }

  // Dragged over the button, it is left there, and the next panel opens where it was left.
  MeetingPanelWindow dragged(m_defaults.get());
  dragged.open({Phase::Recording, 3});
  const QPoint grab(40, 60);
  // 60 to the left and 10 down is far beyond the 3 that separate a click from a drag, and little
  // enough that the panel still overlaps the button.
  const int left = 60;
  QTest::mousePress(&dragged.view(), Qt::LeftButton, {}, grab);
  const QPointF to(grab.x() - left, grab.y() + 10);
  // The event names the left button as held and gives the global position, which the panel needs
  // because its own coordinates shift as it moves.
  QMouseEvent move(QEvent::MouseMove, to, dragged.view().mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dragged.view(), &move);
  QTest::mouseRelease(&dragged.view(), Qt::LeftButton, {}, to.toPoint());
  const QPoint leftAt = usual.topLeft() + QPoint(-left, 10);
  ASSERT_EQ(dragged.pos(), leftAt) << "the drag did not move the panel";
  ASSERT_TRUE(dragged.geometry().intersects(button));
  // Opens while the dragged panel is still there, so the place has to be in the settings already
  // and not be written when a panel closes.
  MeetingPanelWindow next(m_defaults.get());
  next.open({Phase::Recording, 3});
  EXPECT_EQ(next.pos(), leftAt);
}

// The mark beside the meters is the animated mark in its meeting look: it follows the running
// meeting's two tracks, and stands still with fixed levels (pictures, the guide's demonstration).
TEST_P(MeetingPanelViewTest, TheMarkFollowsBothTracksOfTheMeeting) {
  // The fixture reduces motion; it is allowed here so that the mark can run at all and its
  // standing still below is due to the fixed levels.
  m_defaults->set("debugReduceMotion", false);
  MeetingPanelView view;
  view.setInputs({Phase::Recording, 12, false, false, 0.45f, 0.8f});
  view.resize(view.sizeHint());
  view.show();
  MarkView& mark = view.mark();
  EXPECT_TRUE(mark.isVisibleTo(&view));
  EXPECT_EQ(mark.size(), QSize(52, 52));
  MarkInput fixed = mark.nextInput(100);
  EXPECT_EQ(fixed.state, MarkState::Meeting);
  // The time asked for is 100, yet the frame is at 4: with fixed levels the mark shows one chosen
  // moment whatever the clock says.
  EXPECT_DOUBLE_EQ(fixed.t, 4);
  EXPECT_FLOAT_EQ(float(fixed.you), 0.45f);
  EXPECT_FLOAT_EQ(float(fixed.others), 0.8f);
  EXPECT_FALSE(mark.animating()) << "fixed levels: a frozen frame";

  MarkVoices live{0.2, 0.9};
  // The function reads live by reference, so assigning to it further down changes what the mark
  // hears without setting the function again.
  view.setLiveLevels([&live] { return live; });
  EXPECT_TRUE(mark.animating());
  MarkInput heard;
  // Thirty frames, about one second. The mark approaches a level over several frames, so one call
  // would not be enough and the checks allow 0.02.
  for (int i = 0; i < 30; ++i) heard = mark.nextInput(200 + i / 30.0);
  EXPECT_EQ(heard.state, MarkState::Meeting);
  EXPECT_NEAR(heard.you, 0.2, 0.02) << "your track";
  EXPECT_NEAR(heard.others, 0.9, 0.02) << "the others' track";
  live = {0, 0};
  // Falling is slower than rising, hence sixty frames. They start at 202, after the last time used
  // above, so that time never runs backwards.
  for (int i = 0; i < 60; ++i) heard = mark.nextInput(202 + i / 30.0);
  EXPECT_LT(heard.others, 0.05) << "and falls quiet with them";

  view.setInputs({Phase::Recording, 12, false, false, 0, 0, true});
  EXPECT_FALSE(mark.isVisibleTo(&view)) << "no mark in the compact form";
}

// The panel fades in and out over a fifth of a second; with reduced motion it comes and goes at
// once.
TEST_P(MeetingPanelViewTest, ThePanelFadesInAndOutUnlessMotionIsReduced) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "with motion");
    m_defaults->set("debugReduceMotion", reduced);
    // Made with new and not deleted here, because dismiss ends in the window deleting itself. The
    // QPointer turns null when that happens, which is what the last wait looks for.
    QPointer<MeetingPanelWindow> window = new MeetingPanelWindow(m_defaults.get());
    window->open({Phase::Recording, 3});
    if (reduced) {
      EXPECT_DOUBLE_EQ(window->windowOpacity(), 1);
    } else {
      // Read straight after open with no events in between, so the fade has had no time to get
      // far.
      EXPECT_LT(window->windowOpacity(), 0.5) << "it starts clear";
      EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() > 0.99; }, 2000));
    }
    window->dismiss();
    if (!reduced) {
      // The window may already be gone when the condition is tried, so the pointer is tested
      // before the opacity.
      EXPECT_TRUE(QTest::qWaitFor([&] { return window && window->windowOpacity() < 0.9; }, 2000))
          << "it fades before it goes";
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          // A deferred delete is normally carried out on the way back to a running event loop.
          // This test has none, so the waiting deletions are sent by hand at each try.
          QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return window.isNull();
        },
        2000));
  }
}

TEST_P(MeetingPanelViewTest, TheHideButtonFadesThePanelOutUnlessMotionIsReduced) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "with motion");
    m_defaults->set("debugReduceMotion", reduced);
    // Lives on the stack, unlike the window in the dismiss test: the hide button makes the panel
    // invisible but must leave the object alive.
    MeetingPanelWindow window(m_defaults.get());
    int hidden = 0;
    window.onHide = [&hidden] { ++hidden; };
    window.open({Phase::Recording, 3});
    // Fading in has to be over first; otherwise an opacity below 0.9 could still belong to the
    // opening.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.windowOpacity() > 0.99; }, 2000));
    QTest::mouseClick(&window.view(), Qt::LeftButton, {}, window.view().hideRect().center());
    // The callback has run once already, while the panel is still fading, so listeners do not wait
    // for the animation.
    EXPECT_EQ(hidden, 1);
    if (!reduced) {
      EXPECT_TRUE(window.isVisible()) << "still there while it fades";
      // Both conditions are tested together, so a window that vanished at once cannot pass on its
      // opacity alone.
      EXPECT_TRUE(QTest::qWaitFor([&] { return window.isVisible() && window.windowOpacity() < 0.9; }, 2000))
          << "it fades before it goes";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
  }
}

TEST_P(MeetingPanelViewTest, PromptCardsAskTheirQuestionAndTheCloseButtonIsTheSecondAnswer) {
  struct Case {
    const char* name;
    MeetingPromptCardText text;
  };
  // The texts are filled by position: symbol, title, message, footnote, first answer, second
  // answer. The symbol and the footnote are optional, and the cases have one, the other or both
  // missing.
  const std::vector<Case> cases = {
      {"meeting-prompt-call",
       {std::nullopt, "Record this meeting?", "Zoom has the microphone. Dorvu records in Svenska.",
        "Tell the others you're recording. It all stays on your computer.", "Record", "Not now"}},
      {"meeting-prompt-end",
       {"stop.circle", "Stop recording?",
        "Nobody has said anything for 10 minutes. The meeting is still being recorded.", std::nullopt, "Stop",
        "Keep Recording"}},
      {"meeting-prompt-problem",
       {"speaker.slash", "Dorvu can't hear the others",
        "Only your microphone is being recorded. Allow Dorvu to record the computer's sound, then start the "
        "meeting again.",
        std::nullopt, "Open Settings", "Not now"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    MeetingPromptCard card(
        c.text, [&] { ran.push_back("primary"); }, [&] { ran.push_back("secondary"); });
    EXPECT_EQ(card.width(), MeetingPromptCard::kWidth);
    test::saveViewPicture(&card, QString::fromUtf8(c.name), test::desktopBackdrop());
    // Clicks every button on the card without naming them, so a further button would show up as an
    // extra answer. The order in which they are found does not matter, as the answers are sorted
    // before the comparison.
    for (auto* b : card.findChildren<QAbstractButton*>()) b->click();
    // The two answers and the close button, which gives the second answer.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"primary", "secondary", "secondary"}));
    QStringList texts;
    for (auto* l : card.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QString::fromStdString(c.text.title)));
    // A prompt without a sign of its own carries the mark at rest.
    MarkView* mark = nullptr;
    // Goes through the plain widgets with dynamic_cast, which works by the C++ type and does not
    // need MarkView to carry Qt's own type information.
    for (auto* w : card.findChildren<QWidget*>())
      if (auto* m = dynamic_cast<MarkView*>(w)) mark = m;
    // Compares two yes-or-no values, so it fails both when a card with a symbol also has a mark
    // and when one without a symbol has none.
    EXPECT_EQ(mark != nullptr, !c.text.symbol);
    if (mark) {
      EXPECT_EQ(mark->size(), QSize(34, 34));
      EXPECT_EQ(mark->nextInput(10).state, MarkState::Rest);
    }
    // Works in the same way: the footnote's label must exist when the text has one and must be
    // missing when it has none.
    EXPECT_EQ(texts.contains(QStringLiteral("Tell the others you're recording. It all stays on your computer.")),
              c.text.footnote.has_value());
  }
}

// Runs each parameterised test once per appearance, with the name in words instead of a number.
INSTANTIATE_TEST_SUITE_P(Appearances, MeetingPanelViewTest, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  // Must come before the QApplication, which chooses its platform while it is constructed; set
  // later, it would have no effect and the tests would need a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Comes after the application object, which Qt's font handling needs, and before the tests,
  // whose measured sizes and pictures depend on the fonts.
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
