#pragma once

// A private desktop for end-to-end dictation tests: Xvfb on a display of its own (-displayfd),
// openbox for the active window, a session bus for the accessibility bus, and a PulseAudio
// daemon whose microphone is fed from a FIFO in real time by a feeder thread.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/float_wav_writer.h"
#include "support/private_bus.h"
#include "support/pulse_daemon.h"

// X11 last: its macros (None, Success...) clash with names in our headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dorvu::dictation::test {

using dorvu::test::Child;

// Reads until `done` holds or the time is up; answers the last reading either way, so a
// failing check shows what was there.
inline std::string waitFor(const std::function<std::string()>& read,
                           const std::function<bool(const std::string&)>& done, int timeoutMs) {
  std::string text;
  for (int i = 0; i < timeoutMs / 50; ++i) {
    text = read();
    if (done(text)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return text;
}
using dorvu::test::slurp;
using dorvu::test::spawn;

inline void stopChild(Child& c) {
  if (c.pid > 0) {
    ::kill(c.pid, SIGTERM);
    ::waitpid(c.pid, nullptr, 0);
    c.pid = -1;
  }
}

// Reads one line a child prints on the given descriptor.
inline std::string readLine(int fd, int timeoutMs = 10000) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return out;
    out += c;
  }
  return out;
}

// Starts a program whose standard output is a pipe; the first line it prints is returned.
inline std::pair<Child, std::string> spawnReading(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env, int fdArg = -1) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::vector<std::string> a = argv;
  if (fdArg >= 0) a[size_t(fdArg)] = std::to_string(fds[1]);
  std::vector<char*> av, ev;
  for (auto& s : a) av.push_back(s.data());
  av.push_back(nullptr);
  std::vector<std::string> envs(env);
  for (char** p = environ; *p; ++p) envs.emplace_back(*p);
  for (auto& s : envs) ev.push_back(s.data());
  ev.push_back(nullptr);
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    if (fdArg < 0) ::dup2(fds[1], 1);
    else ::close(fds[0]);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::execvpe(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line = readLine(fds[0]);
  ::close(fds[0]);
  return {c, line};
}

// Polls `find` until it answers or `ms` have passed: the program draws in its own time.
template <typename T>
std::optional<T> waitUntil(const std::function<std::optional<T>()>& find, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto found = find()) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// A port of 127.0.0.1 that nothing listens on: a connection there is refused at once, as offline.
inline int closedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(s);
  return ntohs(a.sin_port);
}

// A rectangle on the screen.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
};

// The window's WM_CLASS class, or "".
inline std::string windowClass(Display* x, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(x, w, &hint)) return "";
  std::string name = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return name;
}

// The program's tray icon, docked in the tray's panel and shown: where it is on the screen.
inline std::optional<Box> trayIcon(Display* x) {
  std::function<std::optional<Box>(Window, bool)> search = [&](Window w, bool inTray) -> std::optional<Box> {
    const std::string cls = windowClass(x, w);
    inTray = inTray || cls == "trayer";
    XWindowAttributes a{};
    if (inTray && cls == "Dorvu" && XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable) {
      int rx = 0, ry = 0;
      Window child = 0;
      XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
      return Box{rx, ry, a.width, a.height};
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(x, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Box> found;
    for (unsigned i = 0; i < n && !found; ++i) found = search(children[i], inTray);
    if (children) XFree(children);
    return found;
  };
  return search(DefaultRootWindow(x), false);
}

// A window property of 32-bit items.
inline std::vector<long> windowProperty(Display* x, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::vector<long> items;
  if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &count,
                         &left, &data) == Success &&
      data && format == 32)
    items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return items;
}

// The process that owns the window the window manager has made active, if it says.
inline std::optional<long> activePid(Display* x) {
  const auto active = windowProperty(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW");
  if (active.empty() || active[0] == 0) return std::nullopt;
  const auto pid = windowProperty(x, Window(active[0]), "_NET_WM_PID");
  if (pid.empty()) return std::nullopt;
  return pid[0];
}

// Sends the window manager a request about window `w`, as a pager sends it.
inline void sendToWindowManager(Display* x, Window w, const char* request, std::initializer_list<long> data) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(x, request, False);
  ev.xclient.format = 32;
  int i = 0;
  for (long item : data) ev.xclient.data.l[i++] = item;
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(x);
}

// Asks the window manager to bring window `w` forward, as a pager asks: honoured without
// focus-stealing checks.
inline void activateWindow(Display* x, Window w) { sendToWindowManager(x, w, "_NET_ACTIVE_WINDOW", {2, CurrentTime}); }

// Clicks `button` at the middle of `box`, through XTest.
inline void click(Display* x, const Box& box, unsigned button) {
  XTestFakeMotionEvent(x, -1, box.centreX(), box.centreY(), CurrentTime);
  XTestFakeButtonEvent(x, button, True, CurrentTime);
  XTestFakeButtonEvent(x, button, False, CurrentTime);
  XSync(x, False);
}

// Presses the keys of `chord` in turn and lets them go in the reverse order, through XTest.
inline void pressKeys(Display* x, const std::vector<KeySym>& chord) {
  for (KeySym k : chord) XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), True, CurrentTime);
  for (auto k = chord.rbegin(); k != chord.rend(); ++k)
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, *k), False, CurrentTime);
  XSync(x, False);
}

class DesktopSession {
 public:
  DesktopSession() {
    auto [xvfb, number] =
        spawnReading({"Xvfb", "-displayfd", "", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, {}, 2);
    m_xvfb = xvfb;
    if (number.empty()) return;
    m_display = ":" + number;
    m_openbox = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + m_display});
    // The accessibility bus is started on demand by the session bus, on this display.
    m_bus.emplace(dorvu::test::PrivateSessionBus::Services::Desktop, std::vector<std::string>{"DISPLAY=" + m_display});
    m_busAddress = m_bus->address;
    if (m_busAddress.empty() || !m_pulse.ready()) return;
    // libatspi in this process reads the bus from the environment.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.c_str(), 1);
    m_x = XOpenDisplay(m_display.c_str());
    m_mic.emplace(m_pulse.fifo());
    m_ready = m_x != nullptr && m_mic->open();
  }

  ~DesktopSession() {
    m_mic.reset();
    for (auto& w : m_windows) stopChild(w);
    if (m_x) XCloseDisplay(m_x);
    stopChild(m_openbox);
    m_bus.reset();
    stopChild(m_xvfb);
  }

  bool ready() const { return m_ready; }
  const std::string& display() const { return m_display; }
  dorvu::test::PulseDaemon& pulse() { return m_pulse; }
  std::vector<std::string> env() const {
    return {"DISPLAY=" + m_display, "DBUS_SESSION_BUS_ADDRESS=" + m_busAddress, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
            "QT_QPA_PLATFORM=xcb", "PULSE_SERVER=" + m_pulse.server()};
  }

  // Opens the test's text-field window and waits until it has written its first text.
  // `select`: the first character and the length of a selection made in it.
  pid_t openWindow(const std::string& program, const std::filesystem::path& out, bool password,
                   const std::string& initial, bool selectAll = false,
                   std::optional<std::pair<int, int>> select = std::nullopt) {
    std::vector<std::string> argv{program, "--out", out.string()};
    if (password) argv.push_back("--password");
    if (selectAll) argv.push_back("--select-all");
    if (select) argv.insert(argv.end(), {"--select", std::to_string(select->first), std::to_string(select->second)});
    if (!initial.empty()) argv.insert(argv.end(), {"--initial", initial});
    m_windows.push_back(spawn(argv, env()));
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return m_windows.back().pid;
  }

  // Another program on the desktop (a terminal, a Tk window); it ends with the session.
  pid_t openProgram(const std::vector<std::string>& argv) {
    m_windows.push_back(spawn(argv, env()));
    return m_windows.back().pid;
  }

  // Starts a tray docked at the top right and waits until it owns the screen's tray selection,
  // from when it takes icons; false when it did not within 20 seconds.
  bool openTray() {
    openProgram({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--heighttype", "pixel",
                 "--height", "24", "--SetDockType", "true"});
    const Atom traySelection = XInternAtom(m_x, "_NET_SYSTEM_TRAY_S0", False);
    return waitUntil<bool>([&] { return XGetSelectionOwner(m_x, traySelection) ? std::optional(true) : std::nullopt; },
                           20000)
        .has_value();
  }

  // Presses or releases a key as a person would, through XTest.
  void key(KeySym sym, bool press) {
    XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, sym), press ? True : False, CurrentTime);
    XSync(m_x, False);
  }

  // Queues 16 kHz samples for the microphone; the feeder plays them in real time.
  void say(const std::vector<float>& samples) { m_mic->say(samples); }
  // The level the microphone holds when nothing is said (a faint hiss by default).
  void setBackground(float level) { m_mic->setBackground(level); }
  bool saying() { return m_mic->saying(); }

  // espeak-ng's rendering of a text, at 16 kHz.
  static std::vector<float> speech(const std::string& text, const std::filesystem::path& scratch,
                                   const std::string& voice = "en") {
    const auto wav = scratch / "speech.wav";
    auto c = spawn({"espeak-ng", "-v", voice, "-w", wav.string(), text}, {});
    dorvu::test::waitExit(c.pid);
    auto contents = audio::readWavFile(wav);
    if (!contents || contents->sampleRateHz <= 0) return {};
    const double step = contents->sampleRateHz / 16000.0;
    std::vector<float> out;
    for (double t = 0; t + 1 < double(contents->samples.size()); t += step) {
      const size_t i = size_t(t);
      const double f = t - double(i);
      out.push_back(float(contents->samples[i] * (1 - f) + contents->samples[i + 1] * f));
    }
    return out;
  }

 private:
  Child m_xvfb, m_openbox;
  std::optional<dorvu::test::PrivateSessionBus> m_bus;
  std::vector<Child> m_windows;
  std::string m_display, m_busAddress;
  dorvu::test::PulseDaemon m_pulse;
  Display* m_x = nullptr;
  std::optional<dorvu::test::FifoMicrophone> m_mic;
  bool m_ready = false;
};

}  // namespace dorvu::dictation::test
