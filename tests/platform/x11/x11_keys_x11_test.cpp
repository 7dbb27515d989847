// Key grabs on a private X display: a combination another client holds is reported as refused,
// the refusal does not end the process, and a refused grab keeps none of its lock variants.
#include <gtest/gtest.h>

#include "platform/x11/x11_keys.h"

// After gtest: Xlib defines macros (None, Bool) its headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace dorvu::x11 {
namespace {

constexpr int kCode = 44;  // an evdev key code; X adds 8
constexpr unsigned kMods = ControlMask | Mod1Mask;

int g_otherErrors = 0;
int countOtherErrors(Display*, XErrorEvent*) {
  ++g_otherErrors;
  return 0;
}

std::unique_ptr<XInputKeyWatcher> openWatcher() {
  auto w = XInputKeyWatcher::open(std::make_shared<OwnKeyLedger>());
  EXPECT_TRUE(w) << (w ? "" : w.error().message);
  return w ? std::move(*w) : nullptr;
}

TEST(X11KeyGrabs, HeldCombinationsAreRefusedWithoutLeavingPartialGrabs) {
  // Errors of this test's own connection go to a handler installed before the watchers chain theirs.
  XSetErrorHandler(countOtherErrors);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // The other client holds only the Caps Lock form of the combination.
  XGrabKey(other, kCode + 8, kMods | LockMask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  ASSERT_EQ(g_otherErrors, 0);

  auto first = openWatcher();
  auto second = openWatcher();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->grab(kCode, kMods));

  XUngrabKey(other, kCode + 8, kMods | LockMask, DefaultRootWindow(other));
  XSync(other, False);
  // Had the refused grab kept its other three forms, this one would be refused as well.
  EXPECT_TRUE(second->grab(kCode, kMods));
  EXPECT_FALSE(first->grab(kCode, kMods));
  second->ungrab(kCode, kMods);
  EXPECT_TRUE(first->grab(kCode, kMods));

  // Errors of connections that are not a watcher's still reach the handler installed before.
  XGrabKey(other, kCode + 8, kMods, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(g_otherErrors, 1);
  XCloseDisplay(other);
}

// The user still holds Alt (of the undo shortcut, say) as the paste is typed: the window sees
// V with Control alone, and Alt is held again afterwards.
TEST(X11SyntheticKeys, AHeldAltIsLetGoAroundThePasteAndHeldAgain) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapRaised(d, w);
  // A window manager maps it in its own time: the focus can be given once it is on the screen.
  XEvent mapped;
  do XNextEvent(d, &mapped);
  while (mapped.type != MapNotify);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  const unsigned alt = XKeysymToKeycode(d, XK_Alt_L);
  const unsigned v = XKeysymToKeycode(d, XK_v);
  XTestFakeKeyEvent(d, alt, True, CurrentTime);
  XSync(d, False);

  auto sender = XTestKeySender::open(std::make_shared<OwnKeyLedger>());
  ASSERT_TRUE(sender) << sender.error().message;
  ASSERT_TRUE((*sender)->post(EditKey::Paste));

  std::optional<unsigned> stateOfV;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!stateOfV && std::chrono::steady_clock::now() < deadline) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == KeyPress && e.xkey.keycode == v) stateOfV = e.xkey.state;
    }
    if (!stateOfV) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stateOfV) << "the paste never reached the window";
  EXPECT_TRUE(*stateOfV & ControlMask);
  EXPECT_FALSE(*stateOfV & Mod1Mask) << "V arrived with Alt: Ctrl+Alt+V is no paste";
  char keymap[32];
  XQueryKeymap(d, keymap);
  EXPECT_TRUE(keymap[alt / 8] & (1 << (alt % 8))) << "Alt is held again after the paste";
  const unsigned control = XKeysymToKeycode(d, XK_Control_L);
  EXPECT_FALSE(keymap[control / 8] & (1 << (control % 8))) << "Control was left down";
  XTestFakeKeyEvent(d, alt, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace dorvu::x11
