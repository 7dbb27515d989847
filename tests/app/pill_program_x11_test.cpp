// The recording pill in the program's own parts on a private desktop (ProgramParts, made as
// bin/dorvu makes them), at the top centre of the screen where the user chose it: the mode it
// shows from the start, the look of a step the cloud AI takes (a stand-in cloud function that
// answers when the test says), the application's icon, its place when the top of the screen
// moves, the session's count, the notices that come while a question stands and the mark a
// failure is told with. The record key is pressed through XTest; the pill is read as it shows.
#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QImage>

#include "app/app_dictation.h"
#include "app/app_read_aloud.h"
#include "app/qt_shell.h"
#include "held_cloud.h"
#include "modes/mode_store.h"
#include "run_program.h"
#include "storage/history_store.h"
#include "ui/interface.h"
#include "ui/pill/pill_window.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "program_on_desktop.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace dorvu::app {
namespace {

using dictation::AppState;
using test::HeldCloud;
using test::occurrences;
using test::ProgramDesktop;
using test::RunningProgram;

class PillInTheProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    s_cloud = new HeldCloud;
    s_desktop = ProgramDesktop::open({{"whisperModel", "kb-medium"},
                                      {"whisperLanguage", "sv"},
                                      {"onboardingComplete", true},
                                      {"autoModeEnabled", false},
                                      {"currentModeRef", "builtin:Raw"},
                                      {"useNotchPill", true},
                                      {"pillHoverHintShown", true},
                                      {"soundsEnabled", false},
                                      {"pauseMusicWhileDictating", false}},
                                     {"DORVU_DEVELOPER_HOOKS=1", "DORVU_CLOUD_ENDPOINT=" + s_cloud->endpoint()});
    if (!s_desktop || !s_desktop->ready()) return;
    UserDefaults::standard().set("whisperProgramFolder", s_desktop->bin().string());
    std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, s_desktop->bin() / "whisper-server");
    std::ofstream(s_desktop->models() / "kb-whisper-medium.bin")
        << nlohmann::json{{"text", " hej\n"}, {"replyDelayMs", 1500}}.dump();
    // The text field's program is installed, with an icon of its own, as a user's programs are.
    const auto share = s_desktop->root() / "share";
    std::filesystem::create_directories(share / "applications");
    QImage icon(48, 48, QImage::Format_ARGB32);
    icon.fill(QColor(230, 20, 230));
    icon.save(QString::fromStdString((share / "field.png").string()));
    std::ofstream(share / "applications" / "text_field_window.desktop")
        << "[Desktop Entry]\nType=Application\nName=Text Field\nExec=text_field_window\nIcon="
        << (share / "field.png").string() << "\n";
    ::setenv("XDG_DATA_HOME", share.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete s_desktop;
    delete s_cloud;
  }
  void SetUp() override {
    if (!s_desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
    ASSERT_TRUE(s_desktop->ready()) << "the private desktop did not start";
    UserDefaults::standard().set("currentModeRef", "builtin:Raw");
  }

  // Right Ctrl held over a second of sound, then let go.
  static void dictate(RunningProgram& program, AppDictation& dictation) {
    auto& session = s_desktop->session();
    session.key(XK_Control_R, true);
    ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
    session.say(test::tone());
    ASSERT_TRUE(program.runUntil([&] { return !session.saying(); }));
    session.key(XK_Control_R, false);
  }
  static ui::PillWindow& pill(RunningProgram& program) { return program.parts->interface->kit->pill(); }
  // Right Ctrl held over the program in front, `app`: how many pixels of the top-centre face, as
  // it stands on the screen (saved as `picture`), are of the icon's colour; then the recording
  // is cancelled.
  static int iconPixelsWhileRecording(RunningProgram& program, const std::string& app, const char* picture,
                                      const std::function<bool(const QColor&)>& ofTheIcon) {
    AppDictation& dictation = *program.parts->dictation->app;
    ui::PillWindow& shown = pill(program);
    auto& session = s_desktop->session();
    session.key(XK_Control_R, true);
    int pixels = 0;
    if (program.runUntil([&] { return dictation.state() == AppState::Recording; })) {
      EXPECT_EQ(shown.recordingApp(), std::optional<std::string>(app));
      EXPECT_TRUE(shown.showsAppIcon());
      EXPECT_TRUE(program.runUntil([&] { return shown.width() == 190 + 32; })) << shown.width();
      const QImage image = shown.grab().toImage();
      if (const char* dir = std::getenv("DORVU_VIEW_PNG_DIR")) image.save(QString(dir) + "/" + picture + ".png");
      for (int py = 0; py < image.height(); ++py)
        for (int px = 0; px < image.width(); ++px) pixels += ofTheIcon(image.pixelColor(px, py));
    } else {
      ADD_FAILURE() << "no recording\n" << RunningProgram::log();
    }
    session.key(XK_Control_R, false);
    session.key(XK_Escape, true);
    session.key(XK_Escape, false);
    EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30));
    return pixels;
  }
  static size_t dictations(RunningProgram& program) {
    HistoryStore* history = program.delegate().history();
    return history ? history->entries().size() : 0;
  }

  static ProgramDesktop* s_desktop;
  static HeldCloud* s_cloud;
};

ProgramDesktop* PillInTheProgram::s_desktop = nullptr;
HeldCloud* PillInTheProgram::s_cloud = nullptr;

// The brightest pixel of a part of the pill as it stands on the screen, and how many stand out.
QColor brightestIn(const QImage& image, QRect part, int* lit) {
  QColor best;
  int light = -1;
  *lit = 0;
  for (int y = part.top(); y <= part.bottom(); ++y)
    for (int x = part.left(); x <= part.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int l = c.red() + c.green() + c.blue();
      *lit += l > 240;
      if (l > light) light = l, best = c;
    }
  return best;
}

// A panel along the top of the screen, as a desktop's top bar is: the top-centre pill moves
// below it while it stands. `show` false takes it away.
class TopPanel {
 public:
  explicit TopPanel(Display* x) : m_x(x) {
    const int width = DisplayWidth(x, DefaultScreen(x));
    m_panel = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, unsigned(width), 40, 0, 0, 0x333333);
    const Atom dock = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(x, m_panel, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    const long strut[12] = {0, 0, 40, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    XChangeProperty(x, m_panel, XInternAtom(x, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 12);
    XChangeProperty(x, m_panel, XInternAtom(x, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 4);
    XMapWindow(x, m_panel);
    XSync(x, False);
  }
  ~TopPanel() {
    XDestroyWindow(m_x, m_panel);
    XSync(m_x, False);
  }
  TopPanel(const TopPanel&) = delete;
  TopPanel& operator=(const TopPanel&) = delete;

 private:
  Display* m_x;
  Window m_panel;
};

// A custom mode chosen in an earlier run is the pill's mode from the start and stays so when
// another program comes to the front; its dictation runs in the cloud AI, and while it waits for
// the answer the pill shows the cloud mark in the mode's colour where the application's icon
// stood during the recording.
TEST_F(PillInTheProgram, AChosenCustomModeShowsFromTheStartAndItsCloudStepInItsColour) {
  CustomMode haiku;
  haiku.id = Uuid::random();
  haiku.name = "Haiku";
  haiku.instruction = "Write it as a haiku.";
  haiku.accent = ModeAccent::Purple;
  {
    // The earlier run: the mode made on the modes page, then chosen in the status panel.
    RunningProgram program;
    AppDictation& dictation = *program.parts->dictation->app;
    ASSERT_TRUE(program.runUntil([&] {
      return dictation.running() && program.delegate().modes() && program.delegate().modes()->isLoaded();
    })) << RunningProgram::log();
    program.delegate().modes()->updateModes([&](std::vector<CustomMode>& modes) { modes.push_back(haiku); });
    ASSERT_TRUE(dictation.modes().selectCustom(haiku.id, true));
    ASSERT_TRUE(program.quit(30));
  }

  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && shown.isVisible(); })) << RunningProgram::log();
  EXPECT_TRUE(program.runUntil([&] { return shown.modeLabel() == "Haiku"; }, 5))
      << "the pill shows " << shown.modeLabel();

  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const auto typed = s_desktop->root() / "haiku.txt";
  const pid_t field = session.openWindow(DORVU_TEXT_FIELD_WINDOW, typed, false, "");
  ASSERT_TRUE(test::activate(x, field));
  ASSERT_TRUE(program.runUntil([&] { return dictation.modes().tracker().lastExternalApp.has_value(); }))
      << "the field never came to the front";
  EXPECT_EQ(shown.modeLabel(), "Haiku") << "another program in front took the mode back";

  // Ctrl+7, the first custom mode's key, is grabbed once the modes file has been read: it starts
  // a dictation in that mode.
  for (auto [key, press] : {std::pair{XK_Control_L, true}, {XK_7, true}, {XK_7, false}, {XK_Control_L, false}})
    session.key(key, press);
  EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; }))
      << "Ctrl+7 started no dictation\n"
      << RunningProgram::log();
  session.key(XK_Escape, true);
  session.key(XK_Escape, false);
  EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30));

  s_cloud->hold();
  const int asked = s_cloud->asked();
  dictate(program, dictation);
  ASSERT_TRUE(program.runUntil([&] { return s_cloud->asked() > asked; }, 30)) << RunningProgram::log();
  EXPECT_EQ(dictation.state(), AppState::Cleaning);
  EXPECT_EQ(shown.state(), ui::PillState::Processing);
  EXPECT_TRUE(shown.visibleTexts().contains("Writing as Haiku…")) << shown.visibleTexts().join("|").toStdString();
  EXPECT_TRUE(shown.showsCloudMark());
  EXPECT_FALSE(shown.showsAppIcon()) << "the mark takes the icon's place at the top centre";
  EXPECT_EQ(shown.toolTip().toStdString(), "Processed by AI");
  // The pill as it stands on the screen: the mark in the mode's purple, the dots too.
  const QImage picture = shown.grab().toImage();
  if (const char* dir = std::getenv("DORVU_VIEW_PNG_DIR")) picture.save(QString(dir) + "/pill-program-cloud.png");
  const double scale = picture.width() / double(shown.width());
  int lit = 0;
  const QColor mark = brightestIn(
      picture, QRect(int(18 * scale), int((shown.height() - 14) / 2 * scale), int(14 * scale), int(14 * scale)), &lit);
  EXPECT_GT(lit, 10);
  EXPECT_GT(mark.blue() - mark.green(), 40) << "not the mode's purple: " << mark.name().toStdString();

  s_cloud->release();
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30)) << RunningProgram::log();
  ASSERT_GE(dictations(program), 1u);
  EXPECT_EQ(program.delegate().history()->entries().front().modeName, "custom:" + haiku.id.str());
  XCloseDisplay(x);
}

// The icon of the program the words go to stands before the recording at the top centre, from
// its installed entry.
TEST_F(PillInTheProgram, TheRecordingAtTheTopCentreShowsTheIconOfTheProgramItGoesTo) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && shown.isVisible(); })) << RunningProgram::log();
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const pid_t field = session.openWindow(DORVU_TEXT_FIELD_WINDOW, s_desktop->root() / "icon.txt", false, "");
  ASSERT_TRUE(test::activate(x, field));
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == field; }));
  EXPECT_GT(iconPixelsWhileRecording(program, "text_field_window", "pill-program-app",
                                     [](const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() > 200; }),
            60)
      << "the program's icon is not drawn";
  XCloseDisplay(x);
}

// The child of the root that holds `w`: the window itself, or the frame the window manager put
// it in.
Window topLevelOf(Display* x, Window w) {
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

// Whether `upper` stands above `lower` on the screen: later among the root's children.
bool stackedAbove(Display* x, Window upper, Window lower) {
  const Window a = topLevelOf(x, upper), b = topLevelOf(x, lower);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
  int at = -1, under = -1;
  for (unsigned i = 0; i < count; ++i) {
    if (children[i] == a) at = int(i);
    if (children[i] == b) under = int(i);
  }
  if (children) XFree(children);
  return at >= 0 && under >= 0 && at > under;
}

// The window of process `pid` that the window manager manages.
Window clientOf(Display* x, long pid) {
  for (long w : test::windowProperty(x, DefaultRootWindow(x), "_NET_CLIENT_LIST")) {
    const auto owner = test::windowProperty(x, Window(w), "_NET_WM_PID");
    if (!owner.empty() && owner[0] == pid) return Window(w);
  }
  return 0;
}

// A full-screen window of another program hides the resting floating pill; a dictation started
// over it brings the pill back, recording, in sight above it, and the pill goes again once the
// dictation has ended. The pill at the top centre stands where a notch pill would and stays in
// sight above it, at rest too.
TEST_F(PillInTheProgram, ADictationOverAFullScreenWindowRunsWithItsPill) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && shown.isVisible(); })) << RunningProgram::log();
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const pid_t field = session.openWindow(DORVU_TEXT_FIELD_WINDOW, s_desktop->root() / "full.txt", false, "");
  ASSERT_TRUE(test::activate(x, field));
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == field; }));
  const Window full = clientOf(x, field);
  ASSERT_NE(full, 0u);
  auto inSight = [&] {
    XSync(x, False);
    return shown.isVisible() && stackedAbove(x, Window(shown.winId()), full);
  };
  struct Case {
    const char* placement;
    bool atTop;
  };
  for (const Case& c : {Case{"floating", false}, Case{"top centre", true}}) {
    SCOPED_TRACE(c.placement);
    UserDefaults::standard().set("useNotchPill", c.atTop);
    program.delegate().pillVisibilitySettingChanged();
    ASSERT_TRUE(program.runUntil([&] { return shown.isVisible(); }));
    ASSERT_TRUE(program.runUntil([&] { return shown.state() == ui::PillState::Idle; }));
    const QRect resting = shown.geometry();
    const std::string seen = "Full screen in front: the resting pill gives way";
    const size_t before = occurrences(RunningProgram::log(), seen);
    ASSERT_TRUE(test::setFullScreen(x, field, true));
    ASSERT_TRUE(program.runUntil([&] { return occurrences(RunningProgram::log(), seen) > before; }, 10))
        << RunningProgram::log();
    EXPECT_EQ(shown.isVisible(), c.atTop) << "at rest over the full-screen window";
    if (c.atTop) {
      EXPECT_TRUE(program.runUntil(inSight, 5)) << "under the full-screen window";
    }

    // The dictation keeps its pill in sight; at rest again the screen is looked at afresh.
    const size_t atRest = occurrences(RunningProgram::log(), seen);
    session.key(XK_Control_R, true);
    ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
    // Shown as the dictation starts, not at the next look at the screen.
    EXPECT_TRUE(shown.isVisible()) << "the dictation runs with no pill";
    EXPECT_TRUE(program.runUntil(inSight, 5)) << "the recording pill is under the full-screen window";
    EXPECT_EQ(shown.state(), ui::PillState::Recording);
    session.key(XK_Control_R, false);
    session.key(XK_Escape, true);
    session.key(XK_Escape, false);
    ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30));
    EXPECT_TRUE(program.runUntil([&] { return occurrences(RunningProgram::log(), seen) > atRest; }, 10))
        << "at rest the full-screen window was not looked at again";
    EXPECT_EQ(shown.isVisible(), c.atTop) << "at rest again";
    ASSERT_TRUE(test::setFullScreen(x, field, false));
    EXPECT_TRUE(program.runUntil([&] { return shown.isVisible() && !shown.aboveFullScreen(); }, 10))
        << "full screen ended: the pill is stacked by the window manager again";
    // It stands where it stood, on the X server too, and the next recording grows from there.
    auto standsAt = [&](QRect where) {
      XSync(x, False);
      Window child = 0;
      int sx = -1, sy = -1;
      XTranslateCoordinates(x, Window(shown.winId()), DefaultRootWindow(x), 0, 0, &sx, &sy, &child);
      return shown.geometry() == where && QPoint(sx, sy) == where.topLeft();
    };
    EXPECT_TRUE(program.runUntil([&] { return standsAt(resting); }, 10))
        << "at rest at " << shown.geometry().x() << "," << shown.geometry().y() << ", not " << resting.x() << ","
        << resting.y();
    session.key(XK_Control_R, true);
    ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
    EXPECT_TRUE(program.runUntil([&] {
      return shown.state() == ui::PillState::Recording && shown.geometry().top() > 0 &&
             std::abs(shown.geometry().center().x() - resting.center().x()) <= 1;
    })) << "recording at "
        << shown.geometry().x() << "," << shown.geometry().y();
    session.key(XK_Control_R, false);
    session.key(XK_Escape, true);
    session.key(XK_Escape, false);
    ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30));
    EXPECT_TRUE(program.runUntil([&] { return standsAt(resting); }, 10)) << "at rest again";
  }
  UserDefaults::standard().set("useNotchPill", true);
  program.delegate().pillVisibilitySettingChanged();
  XCloseDisplay(x);
}

// A window that goes full screen while a dictation runs, before the resting pill was ever hidden
// for it: at rest the pill gives way, and once full screen ends it stands where it stood, on the X
// server as in the toolkit, and the next recording grows from there, not from the screen's corner.
TEST_F(PillInTheProgram, APillHiddenAfterADictationOverAFullScreenWindowComesBackInItsPlace) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && shown.isVisible(); })) << RunningProgram::log();
  UserDefaults::standard().set("useNotchPill", false);
  program.delegate().pillVisibilitySettingChanged();
  ASSERT_TRUE(program.runUntil([&] { return shown.isVisible() && shown.state() == ui::PillState::Idle; }));
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const pid_t field = session.openWindow(DORVU_TEXT_FIELD_WINDOW, s_desktop->root() / "late-full.txt", false, "");
  ASSERT_TRUE(test::activate(x, field));
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == field; }));
  auto standsAt = [&](QRect where) {
    XSync(x, False);
    Window child = 0;
    int sx = -1, sy = -1;
    XTranslateCoordinates(x, Window(shown.winId()), DefaultRootWindow(x), 0, 0, &sx, &sy, &child);
    return shown.isVisible() && shown.geometry() == where && QPoint(sx, sy) == where.topLeft();
  };
  ASSERT_TRUE(program.runUntil([&] { return shown.geometry().top() > 0; }));
  const QRect resting = shown.geometry();
  ASSERT_TRUE(program.runUntil([&] { return standsAt(resting); }, 10));
  const std::string gaveWay = "Full screen in front: the resting pill gives way";
  const std::string back = "Full screen in front no longer";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t hidden = occurrences(RunningProgram::log(), gaveWay);
    const size_t shownAgain = occurrences(RunningProgram::log(), back);
    // Full screen comes while the record key is held: the resting pill was in sight until then.
    session.key(XK_Control_R, true);
    ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
    ASSERT_TRUE(test::setFullScreen(x, field, true));
    session.key(XK_Control_R, false);
    session.key(XK_Escape, true);
    session.key(XK_Escape, false);
    ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30));
    ASSERT_TRUE(program.runUntil([&] { return occurrences(RunningProgram::log(), gaveWay) > hidden; }, 10))
        << RunningProgram::log();
    EXPECT_FALSE(shown.isVisible()) << "at rest over the full-screen window";
    ASSERT_TRUE(test::setFullScreen(x, field, false));
    ASSERT_TRUE(program.runUntil([&] { return occurrences(RunningProgram::log(), back) > shownAgain; }, 10))
        << RunningProgram::log();
    EXPECT_TRUE(program.runUntil([&] { return standsAt(resting); }, 10))
        << "at rest at " << shown.geometry().x() << "," << shown.geometry().y() << ", not " << resting.x() << ","
        << resting.y();
    session.key(XK_Control_R, true);
    ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
    EXPECT_TRUE(program.runUntil([&] {
      return shown.state() == ui::PillState::Recording && shown.geometry().top() > 0 &&
             std::abs(shown.geometry().center().x() - resting.center().x()) <= 1;
    })) << "recording at "
        << shown.geometry().x() << "," << shown.geometry().y();
    session.key(XK_Control_R, false);
    session.key(XK_Escape, true);
    session.key(XK_Escape, false);
    ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30));
    EXPECT_TRUE(program.runUntil([&] { return standsAt(resting); }, 10)) << "at rest again";
  }
  UserDefaults::standard().set("useNotchPill", true);
  program.delegate().pillVisibilitySettingChanged();
  XCloseDisplay(x);
}

// A panel that takes the top of the screen moves the top-centre pill below it, also during a
// recording, whose face and clock go on; when it goes, the pill goes back up.
TEST_F(PillInTheProgram, TheTopCentrePillFollowsTheTopOfTheScreen) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && shown.isVisible(); })) << RunningProgram::log();
  ASSERT_TRUE(program.runUntil([&] { return shown.geometry().top() == 6; })) << shown.geometry().top();

  auto& session = s_desktop->session();
  session.key(XK_Control_R, true);
  session.key(XK_Control_R, false);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  ASSERT_TRUE(program.runUntil([&] { return shown.visibleTexts().value(0) == "0:01"; }));

  // A panel of 40 points along the top.
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  std::optional<TopPanel> panel(std::in_place, x);
  EXPECT_TRUE(program.runUntil([&] {
    return shown.state() == ui::PillState::Recording && shown.height() == 42 && shown.geometry().top() == 46;
  })) << "the pill stays at "
      << shown.geometry().top();
  EXPECT_NE(shown.visibleTexts().value(0), "0:00") << "the recording's clock started again";
  session.key(XK_Escape, true);
  session.key(XK_Escape, false);
  EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30));

  panel.reset();
  EXPECT_TRUE(program.runUntil([&] { return shown.geometry().top() == 6; })) << shown.geometry().top();
  XCloseDisplay(x);
}

// Each dictation of a session is counted on the pill as it starts: the second one is the
// session's second.
TEST_F(PillInTheProgram, EachDictationOfASessionIsCountedAsItStarts) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && shown.isVisible(); })) << RunningProgram::log();
  dictation.sessions().requestSessionStart();
  EXPECT_EQ(shown.sessionCount(), 1);
  const size_t before = dictations(program);
  dictate(program, dictation);
  EXPECT_EQ(shown.sessionCount(), 1);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle && dictations(program) > before; }, 30))
      << RunningProgram::log();
  auto& session = s_desktop->session();
  session.key(XK_Control_R, true);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  EXPECT_EQ(shown.sessionCount(), 2) << "the session's second dictation";
  session.key(XK_Control_R, false);
  session.key(XK_Escape, true);
  session.key(XK_Escape, false);
  EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30));
  UserDefaults::standard().remove("activeSessionID");
}

// A notice that comes while a question waits for its answer on the pill (here the offer to add a
// word to the dictionary) is not lost: it shows once the question is answered.
TEST_F(PillInTheProgram, ANoticeThatComesWhileAQuestionStandsShowsAfterIt) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && shown.isVisible(); })) << RunningProgram::log();
  dictation.showVocabularyPrompt("Zorblaxen", "zorblaxen", 5);
  ASSERT_TRUE(shown.toast());
  ASSERT_TRUE(shown.toastAwaitsAnswer());
  ui::PillToast* question = shown.toast();
  EXPECT_EQ(question->title().toStdString(), "Zorblaxen");
  EXPECT_EQ(question->mark().symbol, "character.book.closed") << "the dictionary's mark, not a check mark";

  program.delegate().microphoneLost(true);
  EXPECT_EQ(shown.toast(), question) << "the notice took the question's place";
  EXPECT_EQ(shown.waitingToasts(), 1u) << "the notice was dropped";
  EXPECT_NE(RunningProgram::log().find("Microphone lost while dictating; told: The microphone stopped"),
            std::string::npos);
  question->dismiss();  // its close button
  EXPECT_TRUE(program.runUntil([&] {
    return shown.toast() && shown.toast()->title().toStdString().starts_with("The microphone stopped");
  })) << (shown.toast() ? shown.toast()->title().toStdString() : "no toast");
}

// A failure is told with the warning mark in orange, never the check mark of a thing done: the
// storage-key toast of a note that could not be saved, as the delegate hands it to the shell, is
// read off the pill's card as it is drawn.
TEST_F(PillInTheProgram, AFailedSaveIsToldWithTheWarningMarkNotACheckMark) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && shown.isVisible(); })) << RunningProgram::log();
  for (const bool warning : {true, false}) {
    SCOPED_TRACE(warning ? "a warning" : "a confirmation");
    Toast toast;
    toast.title = warning ? "Couldn't save note" : "Copied";
    toast.subtitle = warning ? "Copied to the clipboard instead. Dorvu couldn't unlock its storage key." : "";
    toast.seconds = 6;
    if (warning) toast.symbol = "exclamationmark.triangle.fill";
    toast.warning = warning;
    program.parts->interface->shell->showToast(toast);
    ASSERT_TRUE(program.runUntil([&] {
      return shown.toast() && shown.toast()->isVisible() && shown.toast()->title().toStdString() == toast.title;
    }));
    ui::PillToast* card = shown.toast();
    EXPECT_EQ(card->mark().kind, warning ? ui::PillToastMark::Kind::Symbol : ui::PillToastMark::Kind::Check);
    EXPECT_EQ(card->mark().symbol, warning ? "exclamationmark.triangle.fill" : "");
    // The mark's place before the title: its ink is orange for the warning, green otherwise.
    const QImage image = card->grab().toImage();
    if (const char* dir = std::getenv("DORVU_VIEW_PNG_DIR"))
      image.save(QString(dir) + (warning ? "/toast-warning.png" : "/toast-confirmation.png"));
    int orange = 0, green = 0;
    for (int y = 9; y < 24; ++y)
      for (int x = 12; x < 26; ++x) {
        const QColor c = image.pixelColor(x, y);
        orange += c.red() > 80 && c.red() > c.green() + 25 && c.green() > c.blue();
        green += c.green() > 80 && c.green() > c.red() + 25;
      }
    EXPECT_GT(warning ? orange : green, 5) << "orange " << orange << ", green " << green;
    EXPECT_EQ(warning ? green : orange, 0);
    card->dismiss();
    ASSERT_TRUE(program.runUntil([&] { return shown.toast() != card; }));
  }
}

// Words said into the welcome guide's own window are taken as said, whatever mode is chosen: the
// guide's field is no place for the cloud AI's rewrite.
TEST_F(PillInTheProgram, WordsSaidIntoTheWelcomeGuideAreTakenAsSaid) {
  UserDefaults::standard().set("currentModeRef", "builtin:Email");
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  QtInterfaceShell& shell = *program.parts->interface->shell;
  shell.showWelcomeGuide(false, [] {});
  ASSERT_TRUE(program.runUntil([&] {
    const QWidget* active = QApplication::activeWindow();
    return active && active->objectName() == QStringLiteral("app.dorvu.welcome");
  })) << "the guide never came to the front";
  s_cloud->release();
  const int asked = s_cloud->asked();
  const size_t before = dictations(program);
  dictate(program, dictation);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle && dictations(program) > before; }, 30))
      << RunningProgram::log();
  EXPECT_EQ(program.delegate().history()->entries().front().modeName, "Raw");
  EXPECT_EQ(s_cloud->asked(), asked) << "the guide's words went to the cloud";
  if (shell.closeWelcomeGuide) shell.closeWelcomeGuide();
}

// A reading aloud keeps its face, paused as it was, when the screen's top changes under the pill
// and when it changes back.
TEST_F(PillInTheProgram, TheReadingFaceStaysWhenTheTopOfTheScreenMoves) {
  auto& defaults = UserDefaults::standard();
  defaults.set("debugReadAloudText", "Hej. Det här är en text som läses upp en bra stund, mening för mening.");
  defaults.set("readAloudControlsHintShown", true);
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  AppReadAloud& reading = *program.parts->readAloud->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && shown.isVisible(); })) << RunningProgram::log();
  ASSERT_TRUE(program.runUntil([&] { return shown.geometry().top() == 6; })) << shown.geometry().top();
  reading.readSelectionAloud();
  ASSERT_TRUE(program.runUntil([&] { return shown.state() == ui::PillState::Reading; }, 30)) << RunningProgram::log();
  reading.perform("pauseReading");
  ASSERT_TRUE(program.runUntil([&] { return shown.visibleTexts().contains("Resume reading"); }))
      << shown.visibleTexts().join("|").toStdString();
  // The reading face with its language, pause and stop, not the idle one.
  const QSize face(186, 40);
  ASSERT_TRUE(program.runUntil([&] { return shown.size() == face; })) << shown.width() << "x" << shown.height() << "\n"
                                                                      << RunningProgram::log();

  Display* x = XOpenDisplay(s_desktop->session().display().c_str());
  ASSERT_TRUE(x);
  {
    TopPanel panel(x);
    EXPECT_TRUE(program.runUntil([&] { return shown.geometry().top() == 46 && shown.size() == face; }))
        << "the pill at " << shown.geometry().top() << ", " << shown.width() << "x" << shown.height();
    EXPECT_EQ(shown.state(), ui::PillState::Reading);
    EXPECT_TRUE(shown.visibleTexts().contains("Resume reading")) << shown.visibleTexts().join("|").toStdString();
    const QImage picture = shown.grab().toImage();
    if (const char* dir = std::getenv("DORVU_VIEW_PNG_DIR")) picture.save(QString(dir) + "/pill-program-reading.png");
  }
  EXPECT_TRUE(program.runUntil([&] { return shown.geometry().top() == 6 && shown.size() == face; }))
      << "the pill at " << shown.geometry().top() << ", " << shown.width() << "x" << shown.height();
  EXPECT_EQ(shown.state(), ui::PillState::Reading);
  reading.perform("stopReading");
  EXPECT_TRUE(program.runUntil([&] { return !reading.readingOrTranslating(); }));
  XCloseDisplay(x);
  defaults.remove("debugReadAloudText");
}

// A program with no installed entry still shows its icon at the top centre: the one its window
// carries.
TEST_F(PillInTheProgram, AProgramWithoutAnEntryShowsTheIconItsWindowCarries) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && shown.isVisible(); })) << RunningProgram::log();
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  // A window of a program of its own, green icon and all, that names no process.
  const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 40, 120, 300, 120, 0, 0, 0xffffff);
  std::string instance = "iconapp", windowClass = "Iconapp";
  XClassHint hint{instance.data(), windowClass.data()};
  XSetClassHint(x, w, &hint);
  std::vector<long> icon{32, 32};
  icon.insert(icon.end(), 32 * 32, long(0xff20c040));
  XChangeProperty(x, w, XInternAtom(x, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(icon.data()), int(icon.size()));
  XMapRaised(x, w);
  XSync(x, False);
  const auto active = [&] {
    const auto now = test::windowProperty(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW");
    return !now.empty() && Window(now[0]) == w;
  };
  ASSERT_TRUE(program.runUntil([&] {
    if (active()) return true;
    dictation::test::activateWindow(x, w);
    return false;
  })) << "the window never came to the front";
  EXPECT_GT(iconPixelsWhileRecording(program, "iconapp", "pill-program-window-icon",
                                     [](const QColor& c) { return c.green() > 150 && c.red() < 80 && c.blue() < 110; }),
            60)
      << "the window's icon is not drawn";
  XDestroyWindow(x, w);
  XCloseDisplay(x);
}

// A custom mode bound to the program in front says once that AI rewrites the text there, and
// only once it did: a run the network cut off tells "No connection" alone and leaves the notice
// for the first real rewrite.
TEST_F(PillInTheProgram, ACustomModesBindingIsAnnouncedAtItsFirstRealRewrite) {
  CustomMode verse;
  verse.id = Uuid::random();
  verse.name = "Verse";
  verse.instruction = "Write it as a verse.";
  verse.accent = ModeAccent::Teal;
  verse.appBindings = {"text_field_window"};
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::PillWindow& shown = pill(program);
  ASSERT_TRUE(program.runUntil([&] {
    return dictation.running() && shown.isVisible() && program.delegate().modes() &&
           program.delegate().modes()->isLoaded();
  })) << RunningProgram::log();
  program.delegate().modes()->updateModes([&](std::vector<CustomMode>& modes) { modes.push_back(verse); });
  // A prompt after the paste (the voice commands' introduction) would take the notices' place:
  // one was shown today, so none comes.
  UserDefaults::standard().set(
      "lastNudgeDate", std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const pid_t field = session.openWindow(DORVU_TEXT_FIELD_WINDOW, s_desktop->root() / "verse.txt", false, "");
  ASSERT_TRUE(test::activate(x, field));
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == field; }));
  const auto announced = [&] {
    const auto list = UserDefaults::standard().value("customModeFirstBindingToastShown");
    return list && list->is_array() && std::find(list->begin(), list->end(), verse.id.str()) != list->end();
  };
  // Every title the pill's card shows, in order, as the loop turns.
  std::vector<std::string> titles;
  const auto note = [&] {
    const std::string title = shown.toast() ? shown.toast()->title().toStdString() : "";
    if (!title.empty() && (titles.empty() || titles.back() != title)) titles.push_back(title);
  };
  const auto dictateUntil = [&](const std::function<bool()>& done) {
    titles.clear();
    const int asked = s_cloud->asked();
    dictate(program, dictation);
    EXPECT_TRUE(program.runUntil([&] { return s_cloud->asked() > asked; }, 30)) << RunningProgram::log();
    EXPECT_TRUE(program.runUntil(
        [&] {
          note();
          return dictation.state() == AppState::Idle && done();
        },
        30))
        << testing::PrintToString(titles) << RunningProgram::log();
  };

  s_cloud->release();
  s_cloud->dropAnswers(true);
  dictateUntil([&] { return std::find(titles.begin(), titles.end(), "No connection") != titles.end(); });
  s_cloud->dropAnswers(false);
  EXPECT_FALSE(announced()) << "a run that rewrote nothing counted the notice as shown";
  for (const auto& t : titles) EXPECT_EQ(t.find(" is on in "), std::string::npos) << t;

  const std::string notice = "Verse is on in Text Field";
  dictateUntil([&] { return std::find(titles.begin(), titles.end(), notice) != titles.end(); });
  EXPECT_TRUE(announced());
  // The next rewrite there is not announced again.
  EXPECT_TRUE(program.runUntil([&] { return !shown.toast() || shown.toast()->title().toStdString() != notice; }, 10));
  dictateUntil([&] { return true; });
  EXPECT_TRUE(program.runUntil(
      [&] {
        note();
        return !shown.toast();
      },
      10));
  EXPECT_EQ(std::find(titles.begin(), titles.end(), notice), titles.end()) << testing::PrintToString(titles);

  // The later cases dictate into the same program with no mode bound to it.
  program.delegate().modes()->updateModes([&](std::vector<CustomMode>& modes) {
    std::erase_if(modes, [&](const CustomMode& m) { return m.id == verse.id; });
  });
  UserDefaults::standard().remove("lastNudgeDate");
  ASSERT_TRUE(program.quit(30));
  XCloseDisplay(x);
}

// `dorvu --auto-mode-probe` on this desktop, in front of a program on no list: no mode, until the
// developer's writing-application setting names it (the developer hooks are on here).
TEST_F(PillInTheProgram, TheAutoModeProbeTakesTheDevelopersWritingApp) {
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const pid_t field = session.openWindow(DORVU_TEXT_FIELD_WINDOW, s_desktop->root() / "probe.txt", false, "");
  ASSERT_TRUE(test::activate(x, field));
  dorvu::test::TempDir scratch;
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "not named");
    if (named) UserDefaults::standard().set("debugAutoModeWritingApp", std::string("text_field_window"));
    const std::string line = dorvu::test::runProgram(DORVU_BINARY, {"--auto-mode-probe"}, {}, scratch.path()).out;
    EXPECT_NE(line.find("\"app\":\"text_field_window\""), std::string::npos) << line;
    EXPECT_NE(line.find(named ? "\"mode\":\"cleanup\"" : "\"mode\":null"), std::string::npos) << line;
  }
  UserDefaults::standard().remove("debugAutoModeWritingApp");
  XCloseDisplay(x);
}

}  // namespace
}  // namespace dorvu::app
