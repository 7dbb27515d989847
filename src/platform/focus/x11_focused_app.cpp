#include "platform/focus/x11_focused_app.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <mutex>
#include <set>

#include "platform/focus/accessible_walk.h"
#include "platform/focus/window_identity.h"
#include "platform/interface_text.h"

namespace dorvu::focus {
namespace {

// Xlib's default error handler ends the process, and a window that vanishes between two
// requests is ordinary here. The handler is process-wide, so ours ignores errors only on the
// connections of these sources and hands every other error to the handler it replaced.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::set<Display*>& ownDisplays() {
  static std::set<Display*> s;
  return s;
}
XErrorHandler& previousHandler() {
  static XErrorHandler h = nullptr;
  return h;
}

int onXError(Display* d, XErrorEvent* e) {
  XErrorHandler previous;
  {
    std::lock_guard lock(registryMutex());
    if (ownDisplays().count(d)) return 0;
    previous = previousHandler();
  }
  return previous ? previous(d, e) : 0;
}

void adopt(Display* d) {
  std::lock_guard lock(registryMutex());
  ownDisplays().insert(d);
  static bool installed = false;
  if (!installed) {
    previousHandler() = XSetErrorHandler(onXError);
    installed = true;
  }
}

void release(Display* d) {
  std::lock_guard lock(registryMutex());
  ownDisplays().erase(d);
}

struct DisplayCloser {
  void operator()(Display* d) const {
    XCloseDisplay(d);
    release(d);
  }
};

}  // namespace

struct X11FocusedAppSource::Impl {
  std::unique_ptr<Display, DisplayCloser> display;
  X11FocusConfig config;
  std::mutex mutex;
  Atom activeWindow, gtkAppId, utf8String, netWmName, netWmPid;

  // The raw bytes of a window property of the given type, or nothing.
  std::optional<std::vector<unsigned char>> property(Window w, Atom name, Atom type, int format) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(display.get(), w, name, 0, 4096, False, type, &actualType, &actualFormat, &items,
                                      &after, &data);
    std::optional<std::vector<unsigned char>> out;
    if (rc == Success && data && actualType == type && actualFormat == format) {
      const size_t bytes = format == 32 ? items * sizeof(long) : items * size_t(format / 8);
      out.emplace(data, data + bytes);
    }
    if (data) XFree(data);
    return out;
  }

  std::optional<Window> active() {
    const Window root = DefaultRootWindow(display.get());
    auto v = property(root, activeWindow, XA_WINDOW, 32);
    if (!v || v->size() < sizeof(long)) return std::nullopt;
    long w;
    std::memcpy(&w, v->data(), sizeof w);
    if (w == 0) return std::nullopt;
    return static_cast<Window>(w);
  }

  std::optional<std::string> text(Window w, Atom name, Atom type) {
    auto v = property(w, name, type, 8);
    if (!v) return std::nullopt;
    return std::string(v->begin(), v->end());
  }

  WindowIdentity identity(Window w) {
    WindowIdentity id;
    id.gtkApplicationId = text(w, gtkAppId, utf8String);
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(display.get(), w, &hint)) {
      if (hint.res_name) id.instance = hint.res_name;
      if (hint.res_class) id.windowClass = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return id;
  }

  std::optional<std::string> title(Window w) {
    if (auto t = text(w, netWmName, utf8String)) return t;
    return text(w, XA_WM_NAME, XA_STRING);
  }

  std::optional<int> pid(Window w) {
    auto v = property(w, netWmPid, XA_CARDINAL, 32);
    if (!v || v->size() < sizeof(long)) return std::nullopt;
    long p;
    std::memcpy(&p, v->data(), sizeof p);
    return p > 0 ? std::optional<int>(static_cast<int>(p)) : std::nullopt;
  }
};

X11FocusedAppSource::X11FocusedAppSource(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
X11FocusedAppSource::~X11FocusedAppSource() = default;

Result<std::unique_ptr<X11FocusedAppSource>> X11FocusedAppSource::open(X11FocusConfig config) {
  Display* d = XOpenDisplay(config.display ? config.display->c_str() : nullptr);
  if (!d)
    return fail(FocusError::NoDisplay, i18n("The display cannot be reached."), config.display.value_or("$DISPLAY"));
  adopt(d);
  auto impl = std::make_unique<Impl>();
  impl->display.reset(d);
  impl->config = std::move(config);
  impl->activeWindow = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  impl->gtkAppId = XInternAtom(d, "_GTK_APPLICATION_ID", False);
  impl->utf8String = XInternAtom(d, "UTF8_STRING", False);
  impl->netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  impl->netWmPid = XInternAtom(d, "_NET_WM_PID", False);
  return std::unique_ptr<X11FocusedAppSource>(new X11FocusedAppSource(std::move(impl)));
}

std::optional<std::string> X11FocusedAppSource::frontApp() {
  std::lock_guard lock(m_impl->mutex);
  auto w = m_impl->active();
  if (!w) return std::nullopt;
  return desktopIdFor(m_impl->identity(*w), m_impl->config.desktopEntryDirs);
}

std::optional<std::string> X11FocusedAppSource::frontTitle() {
  std::lock_guard lock(m_impl->mutex);
  auto w = m_impl->active();
  return w ? m_impl->title(*w) : std::nullopt;
}

std::optional<int> X11FocusedAppSource::frontPid() {
  std::lock_guard lock(m_impl->mutex);
  auto w = m_impl->active();
  return w ? m_impl->pid(*w) : std::nullopt;
}

std::optional<unsigned long> X11FocusedAppSource::frontWindow() {
  std::lock_guard lock(m_impl->mutex);
  auto w = m_impl->active();
  return w ? std::optional<unsigned long>(*w) : std::nullopt;
}

bool X11FocusedAppSource::activate(unsigned long window) {
  std::lock_guard lock(m_impl->mutex);
  Display* d = m_impl->display.get();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = static_cast<Window>(window);
  e.xclient.message_type = m_impl->activeWindow;
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // the source is a pager: window managers honour it without a timestamp
  e.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  return sent != 0;
}

bool X11FocusedAppSource::windowExists(unsigned long window) {
  std::lock_guard lock(m_impl->mutex);
  XWindowAttributes attributes;
  // A destroyed window answers with an error, which this source's handler keeps quiet.
  return XGetWindowAttributes(m_impl->display.get(), static_cast<Window>(window), &attributes) != 0;
}

bool X11FocusedAppSource::frontIsFullScreen() {
  std::lock_guard lock(m_impl->mutex);
  auto w = m_impl->active();
  if (!w) return false;
  Display* d = m_impl->display.get();
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom fullScreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  auto v = m_impl->property(*w, state, XA_ATOM, 32);
  if (!v) return false;
  for (size_t at = 0; at + sizeof(long) <= v->size(); at += sizeof(long)) {
    long atom;
    std::memcpy(&atom, v->data() + at, sizeof atom);
    if (static_cast<Atom>(atom) == fullScreen) return true;
  }
  return false;
}

std::optional<std::string> X11FocusedAppSource::browserHost(const std::string& app) {
  std::optional<std::string> title;
  std::optional<int> pid;
  {
    std::lock_guard lock(m_impl->mutex);
    auto w = m_impl->active();
    if (!w) return std::nullopt;
    // The tab belongs to the application asked about; another window in front has none.
    if (desktopIdFor(m_impl->identity(*w), m_impl->config.desktopEntryDirs) != app) return std::nullopt;
    title = m_impl->title(*w);
    pid = m_impl->pid(*w);
  }
  if (m_impl->config.readAccessibility && pid) {
    const WalkResult r = findDocumentHost(atspiApplication(*pid));
    if (r.addressFound) return r.host;
  }
  return title ? hostFromTitle(*title) : std::nullopt;
}

}  // namespace dorvu::focus
