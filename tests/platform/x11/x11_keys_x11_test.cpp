// Key grabs on a private X display: a combination another client holds is reported as refused,
// the refusal does not end the process, and a refused grab keeps none of its lock variants.
// Synthetic keys: held modifiers are let go around a paste, and nothing is typed while another
// client grabs the keyboard.
#include <gtest/gtest.h>

#include "platform/x11/x11_keys.h"

// After gtest: Xlib defines macros (None, Bool) its headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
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

// A window of `d` on the screen, hearing its keys.
Window mappedWindow(Display* d) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapRaised(d, w);
  // A window manager maps it in its own time.
  XEvent mapped;
  do XNextEvent(d, &mapped);
  while (mapped.type != MapNotify);
  return w;
}

// A window of `d` on the screen with the input focus, hearing its keys.
Window focusedWindow(Display* d) {
  const Window w = mappedWindow(d);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  return w;
}

// The state of the first press of V that reaches `d` within a few seconds.
std::optional<unsigned> vPressState(Display* d) {
  const unsigned v = XKeysymToKeycode(d, XK_v);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == KeyPress && e.xkey.keycode == v) return e.xkey.state;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// The key events, core or XInput2, that have reached `d` by now.
int keyEventsArrived(Display* d) {
  XSync(d, False);
  int keys = 0;
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == KeyPress || e.type == KeyRelease) ++keys;
    if (e.type == GenericEvent && XGetEventData(d, &e.xcookie)) {
      if (e.xcookie.evtype == XI_KeyPress || e.xcookie.evtype == XI_KeyRelease) ++keys;
      XFreeEventData(d, &e.xcookie);
    }
  }
  return keys;
}

int masterKeyboard(Display* d) {
  int count = 0, id = -1;
  XIDeviceInfo* devices = XIQueryDevice(d, XIAllMasterDevices, &count);
  for (int i = 0; i < count; ++i)
    if (devices[i].use == XIMasterKeyboard) id = devices[i].deviceid;
  XIFreeDeviceInfo(devices);
  return id;
}

// The user still holds Alt (of the undo shortcut, say) as the paste is typed: the window sees
// V with Control alone, and Alt is held again afterwards.
TEST(X11SyntheticKeys, AHeldAltIsLetGoAroundThePasteAndHeldAgain) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  focusedWindow(d);
  const unsigned alt = XKeysymToKeycode(d, XK_Alt_L);
  XTestFakeKeyEvent(d, alt, True, CurrentTime);
  XSync(d, False);

  auto sender = XTestKeySender::open(std::make_shared<OwnKeyLedger>());
  ASSERT_TRUE(sender) << sender.error().message;
  ASSERT_TRUE((*sender)->post(EditKey::Paste));

  const auto stateOfV = vPressState(d);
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

// While another client grabs the keyboard (an unlock prompt, a screen locker, a menu) every key
// would go to it: no shortcut and no text goes out, and the sender says why. A key grabbed only
// passively, as the record key is, keeps nothing back; nor does a grab once let go.
TEST(X11SyntheticKeys, NothingIsTypedWhileAnotherClientGrabsTheKeyboard) {
  struct Holder {
    const char* name;
    std::function<bool(Display*, Window)> grab;
    std::function<void(Display*)> release;
    bool keepsKeysBack;
  };
  const std::vector<Holder> holders{
      {"a core keyboard grab",
       [](Display* h, Window w) {
         return XGrabKeyboard(h, w, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
       },
       [](Display* h) { XUngrabKeyboard(h, CurrentTime); }, true},
      {"an XInput2 grab of the keyboard, as toolkits make",
       [](Display* h, Window w) {
         unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
         XISetMask(bits, XI_KeyPress);
         XISetMask(bits, XI_KeyRelease);
         XIEventMask mask{masterKeyboard(h), sizeof bits, bits};
         return XIGrabDevice(h, masterKeyboard(h), w, CurrentTime, 0, GrabModeAsync, GrabModeAsync, False, &mask) ==
                GrabSuccess;
       },
       [](Display* h) { XIUngrabDevice(h, masterKeyboard(h), CurrentTime); }, true},
      {"a passive grab of a key not held",
       [](Display* h, Window) {
         XGrabKey(h, kCode + 8, kMods, DefaultRootWindow(h), True, GrabModeAsync, GrabModeAsync);
         XSync(h, False);
         return true;
       },
       [](Display* h) { XUngrabKey(h, kCode + 8, kMods, DefaultRootWindow(h)); }, false},
  };
  auto sender = XTestKeySender::open(std::make_shared<OwnKeyLedger>());
  ASSERT_TRUE(sender) << sender.error().message;
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.name);
    Display* h = XOpenDisplay(nullptr);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(h && d);
    const Window prompt = mappedWindow(h);
    focusedWindow(d);
    ASSERT_TRUE(holder.grab(h, prompt));
    XSync(h, False);

    if (holder.keepsKeysBack) {
      EXPECT_FALSE((*sender)->post(EditKey::Paste));
      EXPECT_EQ((*sender)->whyNotSent(), "another program holds the keyboard");
      EXPECT_FALSE((*sender)->postPaste(PasteChord::ControlShiftV));
      EXPECT_FALSE((*sender)->postPaste(PasteChord::ShiftInsert));
      EXPECT_FALSE((*sender)->typeText("secret"));
      EXPECT_EQ((*sender)->whyNotSent(), "another program holds the keyboard");
      // The sender's requests are all handled by now; keys typed would have reached one of them.
      EXPECT_EQ(keyEventsArrived(h), 0) << "the grabbing client got our keys";
      EXPECT_EQ(keyEventsArrived(d), 0);
      holder.release(h);
      XSync(h, False);
    }
    ASSERT_TRUE((*sender)->post(EditKey::Paste));
    EXPECT_EQ((*sender)->whyNotSent(), "");
    const auto state = vPressState(d);
    ASSERT_TRUE(state) << "the paste never reached the focused window";
    EXPECT_TRUE(*state & ControlMask);
    if (!holder.keepsKeysBack) holder.release(h);
    XCloseDisplay(h);
    XCloseDisplay(d);
  }
}

}  // namespace
}  // namespace dorvu::x11
