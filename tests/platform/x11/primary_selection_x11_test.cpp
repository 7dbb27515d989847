// Reading the PRIMARY selection on a private X display with a window manager: a client of the
// test owns it and answers requests as a text editor does; nothing comes back without an owner
// or without text, and the selected text is only taken from the program whose window is in front.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/x11/primary_selection.h"

// After gtest: Xlib defines macros (None, Bool) its headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace dorvu::x11 {
namespace {

// Owns PRIMARY and answers UTF8_STRING requests with `text` (or refuses every request).
class SelectionOwner {
 public:
  // `shown`: its window is mapped, so that the window manager brings it to the front; `owns`:
  // false for a program that selected nothing.
  SelectionOwner(std::string text, bool answersText, bool shown = false, bool owns = true)
      : m_text(std::move(text)), m_answers(answersText) {
    // Under a full parallel run the private server now and then refuses a second client for a
    // moment: try again for a while rather than take a null display.
    for (int attempt = 0; attempt < 100 && !m_dpy; ++attempt) {
      m_dpy = XOpenDisplay(nullptr);
      if (!m_dpy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!m_dpy) return;
    m_win = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 1, 1, 0, 0, 0);
    m_utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
    if (owns) XSetSelectionOwner(m_dpy, XA_PRIMARY, m_win, CurrentTime);
    // A program shows a window of its own and owns the selection through another, as toolkits do.
    if (shown) {
      m_shown = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 200, 100, 0, 0, 0);
      XMapWindow(m_dpy, m_shown);
    }
    XSync(m_dpy, False);
    m_thread = std::thread([this] { serve(); });
  }
  ~SelectionOwner() {
    if (!m_dpy) return;
    m_stop = true;
    m_thread.join();
    XDestroyWindow(m_dpy, m_win);
    if (m_shown) XDestroyWindow(m_dpy, m_shown);
    XCloseDisplay(m_dpy);
  }
  bool connected() const { return m_dpy != nullptr; }
  Window shown() const { return m_shown; }
  int served() const { return m_served; }

 private:
  void serve() {
    while (!m_stop) {
      while (XPending(m_dpy)) {
        XEvent ev;
        XNextEvent(m_dpy, &ev);
        if (ev.type != SelectionRequest) continue;
        XSelectionRequestEvent& r = ev.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = None;
        if (m_answers && r.target == m_utf8) {
          XChangeProperty(m_dpy, r.requestor, r.property, m_utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(m_text.data()), int(m_text.size()));
          reply.xselection.property = r.property;
        }
        // Counted before the answer goes: the reader may return and ask for the count first.
        ++m_served;
        XSendEvent(m_dpy, r.requestor, False, 0, &reply);
        XFlush(m_dpy);
      }
      pollfd fd{ConnectionNumber(m_dpy), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }
  std::string m_text;
  bool m_answers;
  Display* m_dpy = nullptr;
  Window m_win = 0;
  Window m_shown = 0;
  Atom m_utf8 = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_served{0};
  std::thread m_thread;
};

TEST(PrimarySelection, TheOwnersTextComesBackAndNothingWithoutIt) {
  EXPECT_EQ(primarySelectionText(std::nullopt, 300), std::nullopt);  // no owner yet
  {
    SelectionOwner owner("Läs upp det här: 14:30, 2 500 kr.", true);
    ASSERT_TRUE(owner.connected()) << "the test's own client could not open the display";
    EXPECT_EQ(primarySelectionText(), "Läs upp det här: 14:30, 2 500 kr.");
    EXPECT_EQ(selectedText(), std::nullopt) << "no window is in front to have selected it";
    EXPECT_EQ(owner.served(), 1);
  }
  SelectionOwner refusing("never sent", false);
  ASSERT_TRUE(refusing.connected()) << "the test's own client could not open the display";
  EXPECT_EQ(primarySelectionText(std::nullopt, 300), std::nullopt);
  EXPECT_EQ(activeWindow().window, 0u) << "no window is in front";
}

// The window the window manager made active, once it is `want` (or the last one seen).
Window activeWindowOnceItIs(Window want) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  Window active = 0;
  for (int i = 0; i < 200 && active != want; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                           &type, &format, &items, &after, &data) == Success &&
        data) {
      if (items == 1 && format == 32) active = Window(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    if (active != want) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  XCloseDisplay(d);
  return active;
}

// PRIMARY stays with whichever program selected last: it is the selection of the window in
// front only while that window's program owns it.
TEST(PrimarySelection, OnlyTheProgramInFrontGivesItsSelection) {
  SelectionOwner owner("selected in the window in front", true, true);
  ASSERT_TRUE(owner.connected()) << "the test's own client could not open the display";
  ASSERT_EQ(activeWindowOnceItIs(owner.shown()), owner.shown()) << "the window manager did not bring it forward";
  EXPECT_EQ(selectedText(), "selected in the window in front");
  SelectionOwner other("", false, true, false);
  ASSERT_TRUE(other.connected());
  ASSERT_EQ(activeWindowOnceItIs(other.shown()), other.shown());
  const int served = owner.served();
  EXPECT_EQ(selectedText(), std::nullopt) << "another program's selection was taken";
  EXPECT_EQ(owner.served(), served) << "the owner in the back was not even asked";
}

}  // namespace
}  // namespace dorvu::x11
