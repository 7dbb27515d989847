/*
 * Finds the text selected in the window in front. readSelection takes the active window and its
 * process id, asks the accessibility bus about that process's focused field, and turns to the
 * PRIMARY selection only when the field is unreadable or the process id is unknown, and then only
 * if the window's own program owns PRIMARY. Each X helper opens and closes a connection of its
 * own, so they share no state and run in sequence. The looking, the clock and the pause come in
 * through SelectionSources, which the overload taking a display fills with the real ones.
 */
#include "platform/x11/primary_selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "platform/x11/atspi_field_probe.h"

namespace dorvu::x11 {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open(const std::optional<std::string>& display) {
  return DisplayPtr(XOpenDisplay(display ? display->c_str() : nullptr));
}

// A selection larger than this is not a text to read aloud; its answer would be an incremental
// transfer, which is not taken.
constexpr long kMaxLongs = 4 * 1024 * 1024 / 4;

}  // namespace

std::optional<std::string> primarySelectionText(const std::optional<std::string>& display, int timeoutMs) {
  DisplayPtr dpy = open(display);
  if (!dpy) return std::nullopt;
  Display* d = dpy.get();
  if (XGetSelectionOwner(d, XA_PRIMARY) == None) return std::nullopt;
  // Never mapped, so nothing shows on screen: it is there to be the requestor that the owner's
  // answer is addressed to.
  const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom property = XInternAtom(d, "DORVU_SELECTION", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  XConvertSelection(d, XA_PRIMARY, utf8, property, win, CurrentTime);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A plain string, empty when nothing came: the optimiser lost track of an optional's flag
  // through the event loop and warned of an unset string.
  std::string out;
  bool answered = false;
  while (!answered) {
    // Xlib may already have read events off the socket, and poll would not wake for those, so its
    // queue is emptied before each wait.
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != SelectionNotify || ev.xselection.requestor != win) continue;
      answered = true;
      // The owner refused the conversion to UTF-8. That counts as an answer, so the wait ends here
      // with no text.
      if (ev.xselection.property == None) break;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, win, property, 0, kMaxLongs, True, AnyPropertyType, &type, &format, &items, &after,
                             &data) == Success &&
          data) {
        // Bytes left over mean the text passed the limit: at 4 MiB plus one byte, `after` is 1 and
        // the whole text is dropped rather than cut short.
        if (type != incr && format == 8 && after == 0) out.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
      }
      break;
    }
    if (answered) break;
    // Measured afresh each round, so unrelated events cannot stretch the wait: with 500 ms in all
    // and one arriving after 200, the next poll gets at most 300.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, int(left.count()));
  }
  XDestroyWindow(d, win);
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

// 0 stands for none: no window and no process has it.
unsigned long windowProperty(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format, &items, &after,
                         &data) == Success &&
      data) {
    // Xlib hands 32-bit items back as an array of unsigned long, even where that is 64 bits wide,
    // hence the cast.
    if (items == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return value;
}

// Whether the program that owns PRIMARY also made `window`: every window of one program carries
// the resource base the server gave its connection, in the bits outside the server's mask.
bool primaryOwnedByMakerOf(const std::optional<std::string>& display, Window window) {
  xcb_connection_t* c = xcb_connect(display ? display->c_str() : nullptr, nullptr);
  // A failed xcb_connect still returns a connection object, which has to be disconnected too.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  // Copied out now because the setup data belongs to the connection and goes with it.
  const uint32_t mask = xcb_get_setup(c)->resource_id_mask;
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr);
  const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
  free(reply);
  xcb_disconnect(c);
  // With mask 0x1fffff, owner 0x3a00007 and window 0x3a00012 both reduce to 0x3a00000 and match;
  // 0x3c00001 does not.
  return owner != XCB_NONE && mask != 0 && (owner & ~mask) == (uint32_t(window) & ~mask);
}

}  // namespace

ActiveWindow activeWindow(const std::optional<std::string>& display) {
  DisplayPtr dpy = open(display);
  if (!dpy) return {};
  Display* d = dpy.get();
  const Window active = windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active == 0) return {};
  return {active, int(windowProperty(d, active, "_NET_WM_PID", XA_CARDINAL))};
}

SelectionRead readSelection(const SelectionSources& s, std::chrono::milliseconds within) {
  using State = SelectionRead::State;
  const ActiveWindow front = s.front();
  if (front.window == 0) return {};
  if (front.pid > 0) {
    const auto deadline = s.now() + within;
    for (;;) {
      auto field = s.field(front.pid);
      switch (field.state) {
        case FieldSelection::State::Selected: return {State::Selected, std::move(field.text)};
        case FieldSelection::State::Password: return {State::Password, {}};
        case FieldSelection::State::NothingSelected: return {};
        case FieldSelection::State::Unreadable: break;
        case FieldSelection::State::TimedOut:
          // Gives up when the next look would start at or past the deadline: with 2000 ms, a
          // timeout at 1940 is tried again at 1990, one at 1960 ends as NotRead.
          if (s.now() + kSelectionLookEvery >= deadline) return {State::NotRead, {}};
          s.pause(kSelectionLookEvery);
          continue;
      }
      // Reached only for Unreadable, whose own break leaves just the switch; this one leaves the
      // loop for PRIMARY.
      break;
    }
  }
  if (!s.ownsPrimary(front.window)) return {};
  auto text = s.primary();
  if (!text) return {};
  return {State::Selected, std::move(*text)};
}

SelectionRead readSelection(const std::optional<std::string>& display) {
  // The lambdas hold `display` by reference, which is sound because `s` does not outlive this
  // call.
  SelectionSources s;
  s.front = [&display] { return activeWindow(display); };
  s.field = [](int pid) { return atspiSelection(pid); };
  s.ownsPrimary = [&display](unsigned long window) { return primaryOwnedByMakerOf(display, Window(window)); };
  s.primary = [&display] { return primarySelectionText(display); };
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return readSelection(s);
}

std::optional<std::string> selectedText(const std::optional<std::string>& display) {
  return readSelection(display).selected();
}

}  // namespace dorvu::x11
