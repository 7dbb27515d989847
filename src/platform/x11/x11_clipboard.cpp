#include "platform/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

// The server's resource mask is kept in the display's own fields; its helper macros go.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace dorvu::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// How long quitting waits for the clipboard manager to take a copy of what we hold.
constexpr std::chrono::milliseconds kHandOverWithin{2000};

// Targets that describe the selection rather than hold its data.
const std::set<std::string>& metaTargets() {
  static const std::set<std::string> s{"TARGETS",          "TIMESTAMP",     "MULTIPLE",
                                       "SAVE_TARGETS",     "DELETE",        "INSERT_PROPERTY",
                                       "INSERT_SELECTION", "_QT_SELECTION", "CLIPBOARD_MANAGER"};
  return s;
}

}  // namespace

struct X11Clipboard::Impl {
  Display* dpy = nullptr;
  Window win = 0;
  Atom clipboard = 0, primary = 0, targetsAtom = 0, timestampAtom = 0, incr = 0, transfer = 0, atomAtom = 0;
  Atom multiple = 0, atomPair = 0, manager = 0, saveTargets = 0;
  int fixesEvent = 0;
  int timeoutMs = 1000;
  int wake[2] = {-1, -1};

  std::mutex lock;  // guards tasks
  std::deque<std::function<void()>> tasks;
  std::atomic<bool> stopping{false};
  std::thread thread;

  // Clipboard thread only.
  bool owner = false;
  Time ownedSince = CurrentTime;
  std::vector<Format> data;
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> served{0};
  // PRIMARY, taken only to hand a dictation to a terminal's Shift+Insert.
  bool primaryOwner = false;
  Bytes primaryText;
  std::atomic<uint64_t> primaryServed{0};
  // The bits of a resource id above the server's resource mask, the same for every client: they
  // name the client that made the window.
  XID clientBits = 0;
  std::mutex servedLock;  // guards servedTo
  // Reads served by selection and reading client (a requestor's client bits); at most one entry
  // for each client the server can hold.
  std::map<std::pair<Selection, XID>, uint64_t> servedTo;
  // Reads refused until then (see withhold), by the reading client of these bits only when set.
  Clock::time_point clipboardWithheld{}, primaryWithheld{};
  std::optional<XID> clipboardWithheldFrom, primaryWithheldFrom;

  bool refused(Selection selection, Window requestor, Clock::time_point now) const {
    const bool primarySelection = selection == Selection::Primary;
    const auto& from = primarySelection ? primaryWithheldFrom : clipboardWithheldFrom;
    return now < (primarySelection ? primaryWithheld : clipboardWithheld) &&
           (!from || (requestor & clientBits) == *from);
  }

  ~Impl() {
    if (thread.joinable()) {
      // What we hold goes with our connection: the desktop's clipboard manager keeps a copy.
      run<bool>([this] {
        handOver();
        return true;
      });
      stopping = true;
      poke();
      thread.join();
    }
    if (dpy) XCloseDisplay(dpy);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  void poke() {
    const char c = 0;
    [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
  }

  template <class T>
  std::future<T> start(std::function<T()> work) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    auto result = task->get_future();
    {
      std::lock_guard g(lock);
      tasks.emplace_back([task] { (*task)(); });
    }
    poke();
    return result;
  }

  template <class T>
  T run(std::function<T()> work) {
    return start(std::move(work)).get();
  }

  // A read whose answer is of no use after `by`: the caller stops waiting then, even when the
  // clipboard thread is still busy with an earlier request, and the late answer is dropped.
  template <class T>
  std::optional<T> runUntil(std::function<std::optional<T>()> work, Clock::time_point by) {
    auto result = start(std::move(work));
    if (result.wait_until(by) != std::future_status::ready) return std::nullopt;
    return result.get();
  }

  void loop() {
    while (!stopping) {
      pump();
      std::deque<std::function<void()>> now;
      {
        std::lock_guard g(lock);
        now.swap(tasks);
      }
      for (auto& t : now) t();
      if (!now.empty()) continue;
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, 200);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        [[maybe_unused]] auto n = ::read(wake[0], buf, sizeof buf);
      }
    }
  }

  // Handles every event already queued.
  void pump() {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      handle(ev);
    }
  }

  // Pumps events until `match` takes one, or `deadline` passes.
  bool waitFor(const std::function<bool(XEvent&)>& match, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (match(ev)) return true;
        handle(ev);
      }
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&fd, 1, std::max(1, std::min(left, 50)));
    }
    return false;
  }

  void handle(XEvent& ev) {
    if (ev.type == fixesEvent + XFixesSelectionNotify) {
      auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(ev);
      // Our own takes were counted when they were made.
      if (n.selection == clipboard && n.owner != win) ++count;
      return;
    }
    switch (ev.type) {
      case SelectionClear:
        if (ev.xselectionclear.selection == clipboard) {
          owner = false;
          data.clear();
        } else if (ev.xselectionclear.selection == primary) {
          primaryOwner = false;
          primaryText.clear();
        }
        break;
      case SelectionRequest: serve(ev.xselectionrequest); break;
      default: break;
    }
  }

  std::string atomName(Atom a) {
    char* n = XGetAtomName(dpy, a);
    std::string s = n ? n : "";
    if (n) XFree(n);
    return s;
  }

  void serve(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    const Atom property = req.property == None ? req.target : req.property;
    const auto now = Clock::now();
    if (primaryOwner && req.selection == primary && !refused(Selection::Primary, req.requestor, now)) {
      if (req.target == targetsAtom) {
        std::vector<Atom> list{targetsAtom, timestampAtom};
        for (const auto& t : textTargets()) list.push_back(XInternAtom(dpy, t.c_str(), False));
        XChangeProperty(dpy, req.requestor, property, atomAtom, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
        reply.property = property;
      } else if (std::ranges::find(textTargets(), atomName(req.target)) != textTargets().end()) {
        XChangeProperty(dpy, req.requestor, property, req.target, 8, PropModeReplace, primaryText.data(),
                        int(primaryText.size()));
        reply.property = property;
        countRead(Selection::Primary, req.requestor);
      }
    } else if (owner && req.selection == clipboard && !refused(Selection::Clipboard, req.requestor, now)) {
      if (req.target == targetsAtom) {
        std::vector<Atom> list{targetsAtom, timestampAtom, multiple};
        for (auto& f : data) list.push_back(XInternAtom(dpy, f.first.c_str(), False));
        XChangeProperty(dpy, req.requestor, property, atomAtom, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
        reply.property = property;
      } else if (req.target == timestampAtom) {
        long t = long(ownedSince);
        XChangeProperty(dpy, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        reply.property = property;
      } else if (req.target == multiple && req.property != None) {
        // Several targets at once (clipboard managers ask so): pairs of target and property, a
        // target we cannot give turned into None. A longer list than kMostMultiplePairs is
        // refused whole.
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* bytes = nullptr;
        if (XGetWindowProperty(dpy, req.requestor, req.property, 0, long(2 * kMostMultiplePairs), False, atomPair,
                               &type, &format, &items, &after, &bytes) == Success &&
            bytes && format == 32 && after == 0) {
          auto* pairs = reinterpret_cast<unsigned long*>(bytes);
          for (unsigned long k = 0; k + 1 < items; k += 2)
            if (!giveData(req.requestor, Atom(pairs[k]), Atom(pairs[k + 1]))) pairs[k] = None;
          XChangeProperty(dpy, req.requestor, req.property, atomPair, 32, PropModeReplace, bytes, int(items));
          reply.property = req.property;
        }
        if (bytes) XFree(bytes);
      } else if (giveData(req.requestor, req.target, property)) {
        reply.property = property;
      }
    }
    XSendEvent(dpy, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
  }

  // Puts our data for `target` on the requestor's property; false when we offer no such format.
  bool giveData(Window requestor, Atom target, Atom property) {
    if (target == None || property == None) return false;
    const std::string name = atomName(target);
    for (auto& f : data)
      if (f.first == name) {
        XChangeProperty(dpy, requestor, property, target, 8, PropModeReplace, f.second.data(), int(f.second.size()));
        countRead(Selection::Clipboard, requestor);
        return true;
      }
    return false;
  }

  void countRead(Selection selection, Window requestor) {
    {
      std::lock_guard g(servedLock);
      ++servedTo[{selection, requestor & clientBits}];
    }
    ++(selection == Selection::Primary ? primaryServed : served);
  }

  // Asks the desktop's clipboard manager to keep what we hold on CLIPBOARD, and answers its reads
  // until it says it has, or for a short while at most; nothing without a manager or data.
  void handOver() {
    if (!owner || data.empty() || XGetSelectionOwner(dpy, manager) == None) return;
    std::vector<Atom> list;
    for (auto& f : data) list.push_back(XInternAtom(dpy, f.first.c_str(), False));
    const Atom saving = XInternAtom(dpy, "DORVU_SAVE_TARGETS", False);
    XChangeProperty(dpy, win, saving, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list.data()),
                    int(list.size()));
    XConvertSelection(dpy, manager, saveTargets, saving, win, ownedSince);
    XFlush(dpy);
    waitFor(
        [&](XEvent& ev) {
          return ev.type == SelectionNotify && ev.xselection.selection == manager &&
                 ev.xselection.target == saveTargets;
        },
        Clock::now() + kHandOverWithin);
  }

  // Reads and deletes our window's transfer property. Nothing when it is missing.
  std::optional<std::pair<Atom, Bytes>> takeProperty() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(dpy, win, transfer, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &items, &after,
                           &bytes) != Success)
      return std::nullopt;
    if (type == None) {
      if (bytes) XFree(bytes);
      return std::nullopt;
    }
    // Xlib hands 32-bit items back as longs.
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    Bytes out(bytes, bytes + items * unit);
    XFree(bytes);
    return std::make_pair(type, std::move(out));
  }

  std::optional<std::pair<Atom, Bytes>> convert(Atom target, Clock::time_point deadline) {
    XDeleteProperty(dpy, win, transfer);
    XConvertSelection(dpy, clipboard, target, transfer, win, CurrentTime);
    XFlush(dpy);
    bool answered = false;
    bool refused = false;
    if (!waitFor(
            [&](XEvent& ev) {
              // An answer to an earlier request that ran out of time is not this one's.
              if (ev.type != SelectionNotify || ev.xselection.selection != clipboard || ev.xselection.target != target)
                return false;
              answered = true;
              refused = ev.xselection.property == None;
              return true;
            },
            deadline) ||
        !answered || refused)
      return std::nullopt;
    auto first = takeProperty();
    if (!first || first->first != incr) return first;
    // Large data comes in pieces: each deletion asks for the next one, an empty piece ends it.
    Bytes all;
    for (;;) {
      if (!waitFor(
              [&](XEvent& ev) {
                return ev.type == PropertyNotify && ev.xproperty.window == win && ev.xproperty.atom == transfer &&
                       ev.xproperty.state == PropertyNewValue;
              },
              deadline))
        return std::nullopt;
      auto piece = takeProperty();
      if (!piece) return std::nullopt;
      if (piece->second.empty()) return std::make_pair(piece->first, std::move(all));
      all.insert(all.end(), piece->second.begin(), piece->second.end());
    }
  }

  Time serverTime() {
    XChangeProperty(dpy, win, timestampAtom, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(dpy);
    Time t = CurrentTime;
    waitFor(
        [&](XEvent& ev) {
          if (ev.type == PropertyNotify && ev.xproperty.window == win && ev.xproperty.atom == timestampAtom) {
            t = ev.xproperty.time;
            return true;
          }
          return false;
        },
        Clock::now() + std::chrono::milliseconds(timeoutMs));
    return t;
  }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
X11Clipboard::~X11Clipboard() = default;

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(std::optional<std::string> display, int timeoutMs) {
  auto impl = std::make_unique<Impl>();
  impl->timeoutMs = timeoutMs;
  impl->dpy = XOpenDisplay(display ? display->c_str() : nullptr);
  if (!impl->dpy) return fail(X11Error::NoDisplay, "The X display cannot be reached");
  int fixesError = 0;
  if (!XFixesQueryExtension(impl->dpy, &impl->fixesEvent, &fixesError))
    return fail(X11Error::NoExtension, "The X server has no XFixes extension");
  if (::pipe(impl->wake) != 0) return fail(X11Error::NoDisplay, "No wake pipe");
  Display* d = impl->dpy;
  impl->clientBits = ~d->resource_mask;
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  impl->win = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attrs);
  impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
  impl->primary = XA_PRIMARY;
  impl->targetsAtom = XInternAtom(d, "TARGETS", False);
  impl->timestampAtom = XInternAtom(d, "TIMESTAMP", False);
  impl->incr = XInternAtom(d, "INCR", False);
  impl->transfer = XInternAtom(d, "DORVU_CLIPBOARD", False);
  impl->atomAtom = XInternAtom(d, "ATOM", False);
  impl->multiple = XInternAtom(d, "MULTIPLE", False);
  impl->atomPair = XInternAtom(d, "ATOM_PAIR", False);
  impl->manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  impl->saveTargets = XInternAtom(d, "SAVE_TARGETS", False);
  XFixesSelectSelectionInput(d, impl->win, impl->clipboard,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(d);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->loop(); });
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

std::optional<std::vector<std::string>> X11Clipboard::targets(Deadline by) {
  return m_impl->runUntil<std::vector<std::string>>(
      [i = m_impl.get(), by]() -> std::optional<std::vector<std::string>> {
        if (i->owner) {
          std::vector<std::string> out;
          for (auto& f : i->data) out.push_back(f.first);
          return out;
        }
        if (XGetSelectionOwner(i->dpy, i->clipboard) == None) return std::vector<std::string>{};
        auto answer = i->convert(i->targetsAtom, by);
        if (!answer) return std::nullopt;
        std::vector<std::string> out;
        const auto* atoms = reinterpret_cast<const unsigned long*>(answer->second.data());
        const size_t n = answer->second.size() / sizeof(unsigned long);
        for (size_t k = 0; k < n; ++k) {
          std::string name = i->atomName(Atom(atoms[k]));
          if (name.empty() || metaTargets().count(name)) continue;
          if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        }
        return out;
      },
      by);
}

std::optional<Bytes> X11Clipboard::read(const std::string& target, Deadline by) {
  return m_impl->runUntil<Bytes>(
      [i = m_impl.get(), target, by]() -> std::optional<Bytes> {
        if (i->owner) {
          for (auto& f : i->data)
            if (f.first == target) return f.second;
          return std::nullopt;
        }
        auto answer = i->convert(XInternAtom(i->dpy, target.c_str(), False), by);
        if (!answer) return std::nullopt;
        return std::move(answer->second);
      },
      by);
}

bool X11Clipboard::write(std::vector<Format> formats) {
  return m_impl->run<bool>([i = m_impl.get(), formats = std::move(formats)]() mutable {
    ++i->count;
    i->clipboardWithheld = {};
    i->clipboardWithheldFrom.reset();
    if (formats.empty()) {
      // An empty clipboard: we hold it offering nothing, so pastes find nothing to insert.
      i->data.clear();
    } else {
      i->data = std::move(formats);
    }
    i->ownedSince = i->serverTime();
    XSetSelectionOwner(i->dpy, i->clipboard, i->win, i->ownedSince);
    i->owner = XGetSelectionOwner(i->dpy, i->clipboard) == i->win;
    XFlush(i->dpy);
    if (!i->owner) i->data.clear();
    return i->owner;
  });
}

uint64_t X11Clipboard::changeCount() {
  // Owner changes queued by the server are counted before the answer.
  return m_impl->run<uint64_t>([i = m_impl.get()] {
    XSync(i->dpy, False);
    i->pump();
    return i->count.load();
  });
}

std::optional<uint64_t> X11Clipboard::readsServed(Selection selection) {
  return selection == Selection::Primary ? m_impl->primaryServed.load() : m_impl->served.load();
}

std::optional<uint64_t> X11Clipboard::readsServedTo(Selection selection, unsigned long window) {
  std::lock_guard g(m_impl->servedLock);
  const auto it = m_impl->servedTo.find({selection, window & m_impl->clientBits});
  return it == m_impl->servedTo.end() ? 0 : it->second;
}

bool X11Clipboard::offerPrimary(const std::string& text) {
  return m_impl->run<bool>([i = m_impl.get(), bytes = Bytes(text.begin(), text.end())]() mutable {
    i->primaryText = std::move(bytes);
    i->primaryWithheld = {};
    i->primaryWithheldFrom.reset();
    XSetSelectionOwner(i->dpy, i->primary, i->win, i->serverTime());
    i->primaryOwner = XGetSelectionOwner(i->dpy, i->primary) == i->win;
    XFlush(i->dpy);
    if (!i->primaryOwner) i->primaryText.clear();
    return i->primaryOwner;
  });
}

void X11Clipboard::withhold(Selection selection, std::chrono::steady_clock::time_point until,
                            std::optional<unsigned long> from) {
  // On the clipboard thread: every request it answered before is counted, every later one refused.
  m_impl->run<bool>([i = m_impl.get(), selection, until, from] {
    const bool primarySelection = selection == Selection::Primary;
    (primarySelection ? i->primaryWithheld : i->clipboardWithheld) = until;
    auto& by = primarySelection ? i->primaryWithheldFrom : i->clipboardWithheldFrom;
    if (from) by = XID(*from) & i->clientBits;
    else by.reset();
    return true;
  });
}

}  // namespace dorvu::x11
