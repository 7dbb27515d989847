// The status panel on a real X display with a window manager, opened while another program has
// the focus and holds the keyboard and the pointer for a moment (as the keys of a paste do, right
// after a dictation): once they are let go, Escape and a click elsewhere still close it. Run
// through run-with-xvfb.sh.
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>

#include "ui/main/status_panel.h"
#include "ui/main/status_panel_model.h"
#include "ui/pill/pill_popup_menu.h"
#include "ui/interface.h"
// Last: their macros clash with names in Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dorvu::ui {
namespace {

// Polls until the condition holds: what the server and the window manager do arrives when it
// arrives, and on a loaded machine that can take seconds.
bool within(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(20);
  }
  return true;
}

// Another program on the display: a connection of its own, with a window the window manager
// focuses, as the field a dictation was pasted into.
class OtherProgram {
 public:
  OtherProgram() : m_x(XOpenDisplay(nullptr)) {
    if (!m_x) return;
    m_window = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 50, 500, 600, 400, 0, 0, 0xFFFFFF);
    XStoreName(m_x, m_window, "field");
    XMapWindow(m_x, m_window);
    XSync(m_x, False);
  }
  ~OtherProgram() {
    if (m_x) XCloseDisplay(m_x);
  }
  bool open() const { return m_x != nullptr; }

  void activate() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = m_window;
    e.xclient.message_type = XInternAtom(m_x, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager-like tool
    XSendEvent(m_x, DefaultRootWindow(m_x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(m_x, False);
  }
  bool focused() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_x, &focus, &revert);
    return focus == m_window;
  }
  Window window() const { return m_window; }
  // The window the window manager says is active (_NET_ACTIVE_WINDOW), 0 for none.
  Window activeWindow() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    Window active = 0;
    if (XGetWindowProperty(m_x, DefaultRootWindow(m_x), XInternAtom(m_x, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &bytes) == Success &&
        bytes && items == 1 && format == 32)
      active = *reinterpret_cast<Window*>(bytes);
    if (bytes) XFree(bytes);
    return active;
  }
  void hold() {
    XGrabKeyboard(m_x, DefaultRootWindow(m_x), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XGrabPointer(m_x, DefaultRootWindow(m_x), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
    XSync(m_x, False);
  }
  void letGo() {
    XUngrabKeyboard(m_x, CurrentTime);
    XUngrabPointer(m_x, CurrentTime);
    XSync(m_x, False);
  }
  // Whether some other client holds both: this one's own try is refused, and let go at once.
  bool heldElsewhere() {
    const int keys = XGrabKeyboard(m_x, DefaultRootWindow(m_x), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keys == GrabSuccess) XUngrabKeyboard(m_x, CurrentTime);
    const int pointer = XGrabPointer(m_x, DefaultRootWindow(m_x), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                     0, 0, CurrentTime);
    if (pointer == GrabSuccess) XUngrabPointer(m_x, CurrentTime);
    XSync(m_x, False);
    return keys == AlreadyGrabbed && pointer == AlreadyGrabbed;
  }
  // What a person does, through XTest.
  void pressEscape() {
    const KeyCode code = XKeysymToKeycode(m_x, XK_Escape);
    XTestFakeKeyEvent(m_x, code, True, CurrentTime);
    XTestFakeKeyEvent(m_x, code, False, CurrentTime);
    XSync(m_x, False);
  }
  void clickInField() {
    XTestFakeMotionEvent(m_x, -1, 300, 700, CurrentTime);
    XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
    XSync(m_x, False);
  }

 private:
  Display* m_x;
  Window m_window = 0;
};

StatusPanelModel model() {
  StatusPanelInputs in;
  in.modes = builtInModes();
  in.currentModeId = "Cleanup";
  in.currentModeLabel = "Cleanup";
  in.run = [](std::string_view) {};
  return buildStatusPanelModel(in);
}

struct CloseCase {
  const char* name;
  void (OtherProgram::*gesture)();
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class PanelOnX11 : public ::testing::TestWithParam<CloseCase> {};

TEST_P(PanelOnX11, ClosesAfterOpeningWhileAnotherProgramHeldTheInput) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
  OtherProgram field;
  ASSERT_TRUE(field.open());
  field.activate();
  ASSERT_TRUE(within([&] { return field.focused(); })) << "the window manager never focused the field";

  StatusPanelController panel;
  field.hold();
  panel.show(model(), QRect(1500, 0, 24, 24));
  ASSERT_TRUE(within([&] { return panel.isOpen() && panel.window()->isVisible(); }));
  const QPointer<QWidget> shown = panel.window();
  field.letGo();

  EXPECT_TRUE(within([&] { return field.heldElsewhere(); }))
      << "the panel never took the keyboard and the pointer once they were free";
  (field.*GetParam().gesture)();
  EXPECT_TRUE(within([&] { return !panel.isOpen(); }, std::chrono::seconds(5))) << "the panel stayed open";
  // Gone for good, so that no pop-up is left over for the next case.
  panel.close();
  EXPECT_TRUE(within([&] { return !shown || !shown->isVisible(); }));
  EXPECT_TRUE(within([&] { return !field.heldElsewhere(); })) << "the closed panel kept the keyboard or the pointer";
}

INSTANTIATE_TEST_SUITE_P(Gestures, PanelOnX11,
                         ::testing::Values(CloseCase{"Escape", &OtherProgram::pressEscape},
                                           CloseCase{"ClickElsewhere", &OtherProgram::clickInField}),
                         [](const auto& info) { return std::string(info.param.name); });

// An action chosen in the panel is for the program the user was in, which takes the panel's place in
// front a moment after the panel has gone: Read Selection Aloud reads the selection of the window
// in front, so it runs once that window is the field the panel opened over, every time.
TEST(PanelActionsOnX11, AChosenActionFindsTheWindowThePanelOpenedOverInFront) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
  OtherProgram field;
  ASSERT_TRUE(field.open());
  field.activate();
  ASSERT_TRUE(within([&] { return field.activeWindow() == field.window(); }))
      << "the window manager never made the field active";
  std::optional<Window> inFront;
  StatusPanelInputs in;
  in.modes = builtInModes();
  in.currentModeId = "Cleanup";
  in.currentModeLabel = "Cleanup";
  in.run = [&](std::string_view id) {
    if (id == "read") inFront = field.activeWindow();
  };
  StatusPanelController panel;
  constexpr int kRuns = 20;
  int found = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    inFront.reset();
    panel.show(buildStatusPanelModel(in), QRect(1500, 0, 24, 24));
    ASSERT_TRUE(within([&] {
      return panel.isOpen() && field.activeWindow() == static_cast<Window>(panel.window()->winId());
    })) << "the panel never came in front";
    panel.activateRow("read");
    ASSERT_TRUE(within([&] { return inFront.has_value(); })) << "the action never ran";
    if (*inFront == field.window()) ++found;
  }
  EXPECT_EQ(found, kRuns) << "the action ran with another window in front";
}

// The pill's menu opens from the pill, which takes no focus, over the field a dictation goes to:
// it holds the keyboard and the pointer while open, closes on Escape or on a click in the field,
// and leaves the field focused again.
class PillMenuOnX11 : public ::testing::TestWithParam<CloseCase> {};

TEST_P(PillMenuOnX11, ClosesOnAGestureAndTheFieldHasTheFocusAgain) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
  OtherProgram field;
  ASSERT_TRUE(field.open());
  field.activate();
  ASSERT_TRUE(within([&] { return field.focused(); })) << "the window manager never focused the field";

  PillPopupMenu menu;
  std::vector<std::string> chosen;
  menu.show(
      {{"English", {}, true, [&] { chosen.push_back("en"); }}, {"Svenska", {}, false, [&] { chosen.push_back("sv"); }}},
      QRect(700, 100, 40, 18), 180);
  const QPointer<QWidget> shown = menu.window();
  ASSERT_TRUE(within([&] { return shown && shown->isVisible(); }));
  EXPECT_TRUE(within([&] { return field.heldElsewhere(); })) << "the menu never took the keyboard and the pointer";
  (field.*GetParam().gesture)();
  EXPECT_TRUE(within([&] { return !shown || !shown->isVisible(); }, std::chrono::seconds(5))) << "the menu stayed open";
  EXPECT_TRUE(chosen.empty()) << "nothing was chosen";
  EXPECT_TRUE(within([&] { return !field.heldElsewhere(); })) << "the closed menu kept the keyboard or the pointer";
  EXPECT_TRUE(within([&] { return field.focused(); }, std::chrono::seconds(5)))
      << "the field did not get the focus back";
  menu.close();
}

INSTANTIATE_TEST_SUITE_P(Gestures, PillMenuOnX11,
                         ::testing::Values(CloseCase{"Escape", &OtherProgram::pressEscape},
                                           CloseCase{"ClickElsewhere", &OtherProgram::clickInField}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvu::ui
