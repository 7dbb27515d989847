#pragma once

// Last among the includes: it brings the X11 headers, whose macros (None, Bool) clash with names
// in others.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dorvu::test {

// A client of the test's own that takes an X selection ("PRIMARY", "CLIPBOARD") offering
// `formats` (name, data) and answers as `answers` says: nothing at all (a program that is
// stopped), the list of its formats only, every request with its data, or a refusal to each.
// `shown`: it also maps a window of its own, which the window manager brings to the front, as a
// program shows one window and owns the selection through another; `owns`: false for a program
// that selected nothing.
class SelectionOwner {
 public:
  enum class Answers { Nothing, FormatsOnly, Everything, Refuses };

  SelectionOwner(const char* selection, std::vector<std::pair<std::string, std::string>> formats, Answers answers,
                 bool shown = false, bool owns = true)
      : m_formats(std::move(formats)), m_answers(answers) {
    // Under a full parallel run the private server now and then refuses a second client for a
    // moment: try again for a while rather than take a null display.
    for (int attempt = 0; attempt < 100 && !m_dpy; ++attempt) {
      m_dpy = XOpenDisplay(nullptr);
      if (!m_dpy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!m_dpy) return;
    m_win = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 1, 1, 0, 0, 0);
    m_targets = XInternAtom(m_dpy, "TARGETS", False);
    if (owns) XSetSelectionOwner(m_dpy, XInternAtom(m_dpy, selection, False), m_win, CurrentTime);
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
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  bool connected() const { return m_dpy != nullptr; }
  Window shown() const { return m_shown; }
  int formatListRequests() const { return m_listAsked; }
  int dataRequests() const { return m_dataAsked; }
  int served() const { return m_listAsked + m_dataAsked; }

 private:
  void serve() {
    while (!m_stop) {
      while (XPending(m_dpy)) {
        XEvent ev;
        XNextEvent(m_dpy, &ev);
        if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
      }
      pollfd fd{ConnectionNumber(m_dpy), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }
  void answer(const XSelectionRequestEvent& r) {
    const bool list = r.target == m_targets;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    if (m_answers == Answers::Everything || (list && m_answers == Answers::FormatsOnly)) {
      if (list) {
        std::vector<Atom> atoms{m_targets};
        for (const auto& [name, data] : m_formats) atoms.push_back(XInternAtom(m_dpy, name.c_str(), False));
        XChangeProperty(m_dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), int(atoms.size()));
        reply.xselection.property = r.property;
      } else {
        char* asked = XGetAtomName(m_dpy, r.target);
        for (const auto& [name, data] : m_formats)
          if (asked && name == asked) {
            XChangeProperty(m_dpy, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
            reply.xselection.property = r.property;
          }
        if (asked) XFree(asked);
      }
    }
    // Counted before the answer goes: the reader may return and ask for the count first.
    ++(list ? m_listAsked : m_dataAsked);
    if (m_answers == Answers::Nothing || (!list && m_answers == Answers::FormatsOnly)) return;
    XSendEvent(m_dpy, r.requestor, False, 0, &reply);
    XFlush(m_dpy);
  }

  std::vector<std::pair<std::string, std::string>> m_formats;
  Answers m_answers;
  Display* m_dpy = nullptr;
  Window m_win = 0;
  Window m_shown = 0;
  Atom m_targets = 0;
  std::atomic<int> m_listAsked{0}, m_dataAsked{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace dorvu::test
