// Key grabs on a private X display: a combination another client holds is reported as refused,
// the refusal does not end the process, and a refused grab keeps none of its lock variants.
#include <gtest/gtest.h>

#include "platform/x11/x11_keys.h"

// After gtest: Xlib defines macros (None, Bool) its headers use as names.
#include <X11/Xlib.h>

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

}  // namespace
}  // namespace dorvu::x11
