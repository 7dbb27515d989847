#include "platform/x11/x11_keys.h"

#include "platform/interface_text.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace dorvu::x11 {
namespace {

// The key code typing `sym` at the first level of the active group; any group as a fallback.
unsigned keycodeFor(Display* d, KeySym sym) {
  XkbStateRec state{};
  int group = 0;
  if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) group = state.group;
  int minCode = 8, maxCode = 255;
  XDisplayKeycodes(d, &minCode, &maxCode);
  for (int kc = minCode; kc <= maxCode; ++kc)
    if (XkbKeycodeToKeysym(d, KeyCode(kc), group, 0) == sym) return unsigned(kc);
  return XKeysymToKeycode(d, sym);
}

bool keyDown(const char keymap[32], unsigned kc) { return kc && (keymap[kc / 8] & (1 << (kc % 8))); }

// Xlib reports a refused grab (another client holds the key) asynchronously through the process's
// error handler, whose default ends the process. The watcher's display gets a handler of its own
// that counts refusals instead; errors of other displays go on to the handler installed before.
std::mutex& errorMutex() {
  static std::mutex m;
  return m;
}
std::map<Display*, int>& refusedGrabs() {
  static std::map<Display*, int> m;
  return m;
}
XErrorHandler& previousErrorHandler() {
  static XErrorHandler h = nullptr;
  return h;
}

int onXError(Display* d, XErrorEvent* e) {
  XErrorHandler previous;
  {
    std::lock_guard g(errorMutex());
    auto it = refusedGrabs().find(d);
    if (it != refusedGrabs().end()) {
      if (e->error_code == BadAccess) ++it->second;
      return 0;
    }
    previous = previousErrorHandler();
  }
  return previous ? previous(d, e) : 0;
}

void countErrorsOf(Display* d) {
  std::lock_guard g(errorMutex());
  refusedGrabs()[d] = 0;
  static bool installed = false;
  if (!installed) {
    previousErrorHandler() = XSetErrorHandler(onXError);
    installed = true;
  }
}

void forgetErrorsOf(Display* d) {
  std::lock_guard g(errorMutex());
  refusedGrabs().erase(d);
}

int takeRefusedGrabs(Display* d) {
  std::lock_guard g(errorMutex());
  return std::exchange(refusedGrabs()[d], 0);
}

}  // namespace

struct XTestKeySender::Impl {
  Display* dpy = nullptr;
  std::shared_ptr<OwnKeyLedger> ledger;
  std::mutex lock;
  ~Impl() {
    if (dpy) XCloseDisplay(dpy);
  }
};

XTestKeySender::XTestKeySender(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
XTestKeySender::~XTestKeySender() = default;

Result<std::unique_ptr<XTestKeySender>> XTestKeySender::open(std::shared_ptr<OwnKeyLedger> ledger,
                                                             std::optional<std::string> display) {
  auto impl = std::make_unique<Impl>();
  impl->ledger = std::move(ledger);
  impl->dpy = XOpenDisplay(display ? display->c_str() : nullptr);
  if (!impl->dpy) return fail(X11Error::NoDisplay, i18n("The X display cannot be reached"));
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(impl->dpy, &ev, &err, &major, &minor))
    return fail(X11Error::NoExtension, i18n("The X server has no XTEST extension"));
  return std::unique_ptr<XTestKeySender>(new XTestKeySender(std::move(impl)));
}

namespace {

// The keys of `syms` that are down in `keymap`, each key code once.
std::vector<unsigned> keysDown(Display* d, const char keymap[32], std::initializer_list<KeySym> syms) {
  std::vector<unsigned> down;
  for (KeySym sym : syms) {
    const unsigned kc = XKeysymToKeycode(d, sym);
    if (keyDown(keymap, kc) && std::find(down.begin(), down.end(), kc) == down.end()) down.push_back(kc);
  }
  return down;
}

// The modifiers besides Control and Shift that change what a chord means.
constexpr std::initializer_list<KeySym> kOtherModifiers = {
    XK_Alt_L,   XK_Alt_R,   XK_Meta_L,           XK_Meta_R,      XK_Super_L,         XK_Super_R,
    XK_Hyper_L, XK_Hyper_R, XK_ISO_Level3_Shift, XK_Mode_switch, XK_ISO_Level5_Shift};

// Posts the steps in one burst; when the server refuses one, what went out is undone, so that no
// key (Control above all) is left down.
bool postSteps(Display* d, OwnKeyLedger& ledger, const std::vector<KeyStep>& steps) {
  for (const auto& s : steps) ledger.posted(s.keycode);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (XTestFakeKeyEvent(d, steps[i].keycode, steps[i].press ? True : False, CurrentTime)) continue;
    for (const auto& u : stepsUndoing(steps, i)) {
      ledger.posted(u.keycode);
      XTestFakeKeyEvent(d, u.keycode, u.press ? True : False, CurrentTime);
    }
    XSync(d, False);
    return false;
  }
  XSync(d, False);
  return true;
}

}  // namespace

bool XTestKeySender::post(EditKey key, bool terminal) {
  std::lock_guard g(m_impl->lock);
  Display* d = m_impl->dpy;
  const KeySym letterSym = key == EditKey::Paste ? XK_v : key == EditKey::Undo ? XK_z : XK_c;
  const unsigned letter = keycodeFor(d, letterSym);
  const unsigned control = XKeysymToKeycode(d, XK_Control_L);
  const unsigned shift = XKeysymToKeycode(d, XK_Shift_L);
  if (!letter || !control || !shift) return false;
  char keymap[32];
  XQueryKeymap(d, keymap);
  const bool controlHeld = keyDown(keymap, control) || keyDown(keymap, XKeysymToKeycode(d, XK_Control_R));
  HeldModifiers held{keysDown(d, keymap, {XK_Shift_L, XK_Shift_R}), keysDown(d, keymap, kOtherModifiers)};
  std::erase_if(held.others, [&](unsigned kc) { return kc == letter || kc == control; });
  return postSteps(d, *m_impl->ledger,
                   shortcutSteps(letter, control, shift, controlHeld, terminal && key == EditKey::Paste, held));
}

bool XTestKeySender::postPaste(PasteChord chord) {
  if (chord != PasteChord::ShiftInsert) return post(EditKey::Paste, chord == PasteChord::ControlShiftV);
  std::lock_guard g(m_impl->lock);
  Display* d = m_impl->dpy;
  const unsigned insert = XKeysymToKeycode(d, XK_Insert);
  const unsigned shift = XKeysymToKeycode(d, XK_Shift_L);
  if (!insert || !shift) return false;
  char keymap[32];
  XQueryKeymap(d, keymap);
  const bool shiftHeld = keyDown(keymap, shift) || keyDown(keymap, XKeysymToKeycode(d, XK_Shift_R));
  auto others = keysDown(d, keymap, kOtherModifiers);
  const auto control = keysDown(d, keymap, {XK_Control_L, XK_Control_R});
  others.insert(others.end(), control.begin(), control.end());
  std::erase_if(others, [&](unsigned kc) { return kc == insert || kc == shift; });
  return postSteps(d, *m_impl->ledger, shiftInsertSteps(insert, shift, shiftHeld, others));
}

namespace {

// The key symbol that types one code point: Latin-1 symbols are the code points themselves,
// the rest of Unicode sits at 0x1000000 above.
KeySym keysymFor(char32_t c) {
  if (c == U'\n') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return KeySym(c);
  return KeySym(0x1000000 + c);
}

// UTF-8 to code points; a broken sequence ends the text.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + size_t(n) > text.size()) break;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
    out.push_back(c);
    i += size_t(n);
  }
  return out;
}

}  // namespace

bool XTestKeySender::typeText(const std::string& text) {
  std::lock_guard g(m_impl->lock);
  Display* d = m_impl->dpy;
  const auto chars = codePoints(text);
  if (chars.empty()) return false;
  XkbStateRec state{};
  int group = 0;
  if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) group = state.group;
  int minCode = 8, maxCode = 255;
  XDisplayKeycodes(d, &minCode, &maxCode);
  const unsigned shift = XKeysymToKeycode(d, XK_Shift_L);
  // A key code without symbols, borrowed for characters the layout lacks.
  unsigned spare = 0;
  for (int kc = maxCode; kc >= minCode && !spare; --kc) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, KeyCode(kc), 1, &per);
    bool empty = true;
    for (int k = 0; k < per; ++k) empty = empty && syms[k] == NoSymbol;
    if (syms) XFree(syms);
    if (empty) spare = unsigned(kc);
  }
  auto tap = [&](unsigned kc, bool withShift) {
    m_impl->ledger->posted(kc);
    if (withShift) {
      m_impl->ledger->posted(shift);
      XTestFakeKeyEvent(d, shift, True, CurrentTime);
    }
    XTestFakeKeyEvent(d, kc, True, CurrentTime);
    XTestFakeKeyEvent(d, kc, False, CurrentTime);
    if (withShift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  };
  bool borrowed = false;
  for (char32_t c : chars) {
    const KeySym sym = keysymFor(c);
    unsigned found = 0;
    bool withShift = false;
    for (int kc = minCode; kc <= maxCode && !found; ++kc)
      for (int level = 0; level < 2 && !found; ++level)
        if (XkbKeycodeToKeysym(d, KeyCode(kc), group, level) == sym) {
          found = unsigned(kc);
          withShift = level == 1;
        }
    if (found && (!withShift || shift)) {
      tap(found, withShift);
      continue;
    }
    if (!spare) return false;
    KeySym one[2] = {sym, sym};
    XChangeKeyboardMapping(d, int(spare), 2, one, 1);
    XSync(d, False);
    borrowed = true;
    tap(spare, false);
    XSync(d, False);
    // The target looks the symbol up when it reads the key: the mapping must hold until then.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  if (borrowed) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, int(spare), 2, none, 1);
  }
  XSync(d, False);
  return true;
}

struct XInputKeyWatcher::Impl {
  Display* dpy = nullptr;
  // The grabs are made on a connection of their own. The server keeps a key's raw events from the
  // client whose grab is active (it got them through the grab, which asks for no raw events), so
  // on one connection every release made during our own grab went unseen: the Ctrl of a Ctrl+2 let
  // go before the 2 stayed down here for good.
  Display* grabDpy = nullptr;
  int xiOpcode = 0;
  int xtestKeyboard = -1;
  std::shared_ptr<OwnKeyLedger> ledger;
  std::mutex lock;  // guards handler and the display while the thread is parked
  std::function<void(const KeyEvent&)> handler;
  std::atomic<bool> stopping{false};
  int wake[2] = {-1, -1};
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      stopping = true;
      const char c = 0;
      [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
      thread.join();
    }
    for (Display* d : {dpy, grabDpy})
      if (d) {
        XCloseDisplay(d);
        forgetErrorsOf(d);
      }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  // The raw events asked for on the root window: the keys, and the mouse's buttons with `clicks`.
  void select(bool clicks) {
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    if (clicks) XISetMask(mask, XI_RawButtonPress);
    XIEventMask em{XIAllMasterDevices, sizeof mask, mask};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &em, 1);
    XFlush(dpy);
  }

  void loop() {
    while (!stopping) {
      {
        std::lock_guard g(lock);
        while (XPending(dpy)) {
          XEvent ev;
          XNextEvent(dpy, &ev);
          XGenericEventCookie* cookie = &ev.xcookie;
          if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(dpy, cookie)) continue;
          if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            auto* raw = static_cast<XIRawEvent*>(cookie->data);
            KeyEvent k;
            k.code = raw->detail - 8;
            k.press = cookie->evtype == XI_RawKeyPress;
            k.repeat = (raw->flags & XIKeyRepeat) != 0;
            k.own = raw->sourceid == xtestKeyboard && ledger->isOwn(unsigned(raw->detail));
            if (handler) handler(k);
          } else if (cookie->evtype == XI_RawButtonPress) {
            // Buttons 4 to 7 are the wheel's steps, which click nothing.
            auto* raw = static_cast<XIRawEvent*>(cookie->data);
            if (handler && (raw->detail < 4 || raw->detail > 7)) {
              KeyEvent k;
              k.code = raw->detail;
              k.press = true;
              k.click = true;
              handler(k);
            }
          }
          XFreeEventData(dpy, cookie);
        }
        // The grabbed keys' own events come to the grab's connection; the raw ones above tell all.
        while (XPending(grabDpy)) {
          XEvent ev;
          XNextEvent(grabDpy, &ev);
        }
      }
      pollfd fds[3] = {
          {ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}, {ConnectionNumber(grabDpy), POLLIN, 0}};
      ::poll(fds, 3, 200);
      if (fds[1].revents & POLLIN) {
        char buf[16];
        [[maybe_unused]] auto n = ::read(wake[0], buf, sizeof buf);
      }
    }
  }
};

XInputKeyWatcher::XInputKeyWatcher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
XInputKeyWatcher::~XInputKeyWatcher() = default;

Result<std::unique_ptr<XInputKeyWatcher>> XInputKeyWatcher::open(std::shared_ptr<OwnKeyLedger> ledger,
                                                                 std::optional<std::string> display) {
  auto impl = std::make_unique<Impl>();
  impl->ledger = std::move(ledger);
  impl->dpy = XOpenDisplay(display ? display->c_str() : nullptr);
  if (!impl->dpy) return fail(X11Error::NoDisplay, i18n("The X display cannot be reached"));
  countErrorsOf(impl->dpy);
  impl->grabDpy = XOpenDisplay(display ? display->c_str() : nullptr);
  if (!impl->grabDpy) return fail(X11Error::NoDisplay, i18n("The X display cannot be reached"));
  countErrorsOf(impl->grabDpy);
  int event = 0, error = 0;
  if (!XQueryExtension(impl->dpy, "XInputExtension", &impl->xiOpcode, &event, &error))
    return fail(X11Error::NoExtension, i18n("The X server has no XInput extension"));
  int major = 2, minor = 1;
  if (XIQueryVersion(impl->dpy, &major, &minor) != Success)
    return fail(X11Error::NoExtension, i18n("The X server has no XInput 2.1"));
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(impl->dpy, XIAllDevices, &count);
  for (int i = 0; i < count; ++i)
    if (devices[i].use == XISlaveKeyboard && std::strstr(devices[i].name, "XTEST keyboard"))
      impl->xtestKeyboard = devices[i].deviceid;
  XIFreeDeviceInfo(devices);
  impl->select(false);
  if (::pipe(impl->wake) != 0) return fail(X11Error::NoDisplay, i18n("No wake pipe"));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->loop(); });
  return std::unique_ptr<XInputKeyWatcher>(new XInputKeyWatcher(std::move(impl)));
}

void XInputKeyWatcher::setHandler(std::function<void(const KeyEvent&)> handler) {
  std::lock_guard g(m_impl->lock);
  m_impl->handler = std::move(handler);
}

// Num Lock and Caps Lock must not defeat a grab, so each combination is grabbed with them too.
static const unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

bool XInputKeyWatcher::grab(int code, unsigned modifiers) {
  std::lock_guard g(m_impl->lock);
  Display* d = m_impl->grabDpy;
  XSync(d, False);
  takeRefusedGrabs(d);
  for (unsigned extra : kLockVariants)
    XGrabKey(d, code + 8, modifiers | extra, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  if (takeRefusedGrabs(d) == 0) return true;
  // Another program holds the combination: keep none of the variants, so the key stays theirs.
  for (unsigned extra : kLockVariants) XUngrabKey(d, code + 8, modifiers | extra, DefaultRootWindow(d));
  XSync(d, False);
  takeRefusedGrabs(d);
  return false;
}

void XInputKeyWatcher::watchClicks(bool on) {
  std::lock_guard g(m_impl->lock);
  m_impl->select(on);
}

void XInputKeyWatcher::ungrab(int code, unsigned modifiers) {
  std::lock_guard g(m_impl->lock);
  Display* d = m_impl->grabDpy;
  for (unsigned extra : kLockVariants) XUngrabKey(d, code + 8, modifiers | extra, DefaultRootWindow(d));
  XSync(d, False);
}

}  // namespace dorvu::x11
