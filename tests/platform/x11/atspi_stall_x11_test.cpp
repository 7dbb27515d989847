// The looks at the focused field while the accessibility bus stalls, on a private display (run by
// run-with-xvfb.sh) with a private session bus that starts the accessibility bus: one thread
// looks at the field as the dictation's field watch does, another reads the selection as the
// rewrite and the dictionary key do, and a third iterates the process's default GLib main
// context as the interface's event loop does. The bus daemons are stopped and resumed under
// them, for long stretches and in short bursts. The process must come through it (a memory
// fault aborts it under the sanitizers), the looks must answer again once the bus does, and the
// interface's loop must never be the one that dispatches the accessibility bus's connection.
#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/atspi_field_probe.h"
#include "platform/x11/primary_selection.h"
#include "support/private_bus.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"

// X11 last: its macros (None, Success...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dorvu::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The accessibility bus's processes of this test's session: its launcher, its bus daemon and the
// registry. The session bus starts them detached, so they are found by the session they inherit.
std::vector<pid_t> accessibilityBusOf(const std::string& sessionAddress) {
  const std::string mark = "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress;
  const std::set<std::string> names{"at-spi-bus-laun", "dbus-daemon", "at-spi2-registr"};
  std::vector<pid_t> found;
  DIR* d = ::opendir("/proc");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string at = "/proc/" + std::to_string(pid);
    std::string name;
    std::getline(std::ifstream(at + "/comm"), name);
    if (!names.count(name)) continue;
    std::ifstream environment(at + "/environ");
    for (std::string variable; std::getline(environment, variable, '\0');)
      if (variable == mark) {
        found.push_back(pid);
        break;
      }
  }
  ::closedir(d);
  return found;
}

// The accessibility bus's socket ("unix:path=..." or "unix:abstract=..." in its address), as
// getpeername gives it on a connection to it: an abstract name after a zero byte.
std::string socketOf(const std::string& address) {
  for (const std::string key : {"path=", "abstract="}) {
    const auto at = address.find(key);
    if (at == std::string::npos) continue;
    const auto from = at + key.size();
    const std::string value = address.substr(from, address.find(',', from) - from);
    return key == "path=" ? value : std::string(1, '\0') + value;
  }
  return {};
}

std::string accessibilityAddress() {
  std::string out;
  if (FILE* p = ::popen("dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "
                        "org.a11y.Bus.GetAddress 2>/dev/null",
                        "r")) {
    char line[1024];
    while (std::fgets(line, sizeof line, p)) out += line;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.front() == ' ')) {
    if (out.back() == '\n') out.pop_back();
    else out.erase(0, 1);
  }
  return out;
}

// Whether the interface thread's context ever waited on a connection to the accessibility bus:
// then its loop, not the thread that makes the looks, dispatches what comes on it.
std::string s_accessibilitySocket;
std::atomic<bool> s_interfacePolledTheBus{false};

gint recordingPoll(GPollFD* fds, guint n, gint timeout) {
  for (guint i = 0; i < n; ++i) {
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fds[i].fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX)
      continue;
    const size_t pathLength = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    std::string path(peer.sun_path, pathLength);
    if (!path.empty() && path[0] != '\0') path = path.c_str();
    if (!s_accessibilitySocket.empty() && path == s_accessibilitySocket) s_interfacePolledTheBus = true;
  }
  return g_poll(fds, n, timeout);
}

// How many looks a looker has finished, and how its last one ended; the test waits on these.
class Tally {
 public:
  void add(bool answered) {
    {
      std::lock_guard g(m_m);
      ++m_looks;
      m_answered += answered;
      m_lastAnswered = answered;
    }
    m_cv.notify_all();
  }
  int looks() {
    std::lock_guard g(m_m);
    return m_looks;
  }
  int answered() {
    std::lock_guard g(m_m);
    return m_answered;
  }
  // Waits until a look that started after this call has ended (at least two more looks:
  // the one under way may have begun before); with `answered`, one that saw the field.
  bool waitNext(bool mustAnswer, Clock::duration within) {
    std::unique_lock g(m_m);
    const int from = m_looks;
    return m_cv.wait_until(g, Clock::now() + within,
                           [&] { return m_looks >= from + 2 && (!mustAnswer || m_lastAnswered); });
  }

 private:
  std::mutex m_m;
  std::condition_variable m_cv;
  int m_looks = 0, m_answered = 0;
  bool m_lastAnswered = false;
};

// One desktop for the suite: libatspi keeps the process's first accessibility bus.
class AccessibilityBusStall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (s_up) return;
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "run under tests/ui/run-with-xvfb.sh";
    // The window in front may have closed between reading which it is and reading its process
    // (one of another program): as in the program, that error is not fatal.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    m_bus.emplace(test::PrivateSessionBus::Services::Desktop,
                  std::vector<std::string>{std::string("DISPLAY=") + display});
    ASSERT_FALSE(m_bus->address.empty()) << "the session bus did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address.c_str(), 1);
    const auto out = m_dir / "field.txt";
    m_window = test::spawn({DORVU_TEXT_FIELD_WINDOW, "--out", out.string(), "--initial", "A sentence to select"},
                           {std::string("DISPLAY=") + display, "DBUS_SESSION_BUS_ADDRESS=" + m_bus->address,
                            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb",
                            // Another program: under the thread sanitizer its toolkit's own
                            // reports are not this test's.
                            "TSAN_OPTIONS=report_bugs=0"});
    ASSERT_GT(m_window.pid, 0);
    // The window is up once its program has written the field's text, and on the bus once a
    // look finds its field.
    auto probe = atspiFieldProbe();
    const auto giveUp = Clock::now() + 30s;
    while (Clock::now() < giveUp) {
      if (activeWindow().pid == m_window.pid)
        if (auto look = probe->look(m_window.pid); look && !look->element.empty()) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_LT(Clock::now(), giveUp) << "the field never showed on the accessibility bus";
    s_up = true;
  }

  void TearDown() override {
    for (pid_t pid : m_stopped) ::kill(pid, SIGCONT);
    m_stopped.clear();
    m_busRuns = true;
    if (m_window.pid > 0) ::kill(m_window.pid, SIGCONT);
  }

  static void TearDownTestSuite() {
    if (m_window.pid > 0) {
      ::kill(m_window.pid, SIGCONT);
      ::kill(m_window.pid, SIGTERM);
      test::waitExit(m_window.pid);
    }
    m_bus.reset();
  }

  // Stops (or resumes) the accessibility bus: its daemon and the registry.
  void stopBus(bool stop) {
    m_busRuns = !stop;
    if (stop) m_stopped = accessibilityBus();
    for (pid_t pid : m_stopped) ::kill(pid, stop ? SIGSTOP : SIGCONT);
    if (!stop) m_stopped.clear();
  }
  bool busFound() { return !accessibilityBus().empty(); }
  // Without the session bus itself.
  std::vector<pid_t> accessibilityBus() {
    auto found = accessibilityBusOf(m_bus->address);
    std::erase(found, m_bus->pid);
    return found;
  }

  pid_t field() const { return m_window.pid; }
  static inline std::atomic<bool> m_busRuns{true};

 private:
  static inline bool s_up = false;
  static inline test::TempDir m_dir;
  static inline std::optional<test::PrivateSessionBus> m_bus;
  static inline test::Child m_window;
  static inline std::vector<pid_t> m_stopped;
};

TEST_F(AccessibilityBusStall, LooksOnWorkerThreadsComeThroughAStoppedAndASlowBus) {
  ASSERT_TRUE(busFound()) << "no accessibility bus runs for the test's session";
  const std::string address = accessibilityAddress();
  s_accessibilitySocket = socketOf(address);
  ASSERT_FALSE(s_accessibilitySocket.empty()) << "the accessibility bus's address: \"" << address << '"';
  std::atomic<bool> done{false};
  // The interface's event loop: the default main context, iterated on a thread of its own.
  g_main_context_set_poll_func(g_main_context_default(), recordingPoll);
  std::thread interface([&] {
    GMainContext* context = g_main_context_default();
    while (!done) g_main_context_iteration(context, TRUE);
  });
  // Someone types into the field while the bus runs: its program sends the bus a stream of
  // events, which the interface thread's context takes in. (While the bus is stopped they would
  // pile up until the bus drops the program.)
  std::thread typing([&] {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return;
    for (int i = 0; !done; ++i) {
      if (!m_busRuns) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      const KeyCode key = XKeysymToKeycode(x, i % 2 ? XK_BackSpace : XK_a);
      XTestFakeKeyEvent(x, key, True, CurrentTime);
      XTestFakeKeyEvent(x, key, False, CurrentTime);
      XSync(x, False);
      std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(x);
  });
  Tally watched, selected;
  std::thread watch([&] {
    auto probe = atspiFieldProbe();
    while (!done) {
      auto look = probe->look(field());
      watched.add(look && !look->element.empty());
    }
  });
  std::thread selection([&] {
    while (!done) {
      const auto state = atspiSelection(field()).state;
      selected.add(state == FieldSelection::State::NothingSelected || state == FieldSelection::State::Selected);
    }
  });
  // Each stall lasts until both lookers have ended a look during it; each run of the bus until
  // both have seen the field again.
  auto stall = [&](int times) {
    for (int i = 0; i < times; ++i) {
      SCOPED_TRACE("stall " + std::to_string(i));
      stopBus(true);
      EXPECT_TRUE(watched.waitNext(false, 20s)) << "the field watch's look did not end under a stopped bus";
      EXPECT_TRUE(selected.waitNext(false, 20s)) << "the selection look did not end under a stopped bus";
      stopBus(false);
      EXPECT_TRUE(watched.waitNext(true, 20s)) << "the field watch never saw the field again";
      EXPECT_TRUE(selected.waitNext(true, 20s)) << "the selection look never read the selection again";
    }
  };
  stall(6);
  // A slow bus: stopped and resumed in short bursts, one look's end apart.
  for (int i = 0; i < 30; ++i) {
    stopBus(true);
    watched.waitNext(false, 5s);
    stopBus(false);
    selected.waitNext(false, 5s);
  }
  stall(2);

  done = true;
  g_main_context_wakeup(g_main_context_default());
  typing.join();
  watch.join();
  selection.join();
  interface.join();
  EXPECT_GT(watched.answered(), 0);
  EXPECT_GT(selected.answered(), 0);
  EXPECT_FALSE(s_interfacePolledTheBus) << "the interface's main loop dispatches the accessibility bus";
}

// A look whose requests get no answer is a look that timed out, whichever request missed (with
// the bus stopped, the child count comes back as -1 with no error): the selection is "not read",
// and PRIMARY, which may hold what another window of the program selected, is never read in its
// place.
TEST_F(AccessibilityBusStall, ALookThatGotNoAnswerTimesOutAndNeverFallsBackToPrimary) {
  struct Case {
    const char* name;
    bool wholeBus;  // else only the field's program
  };
  for (const Case c : {Case{"the accessibility bus stopped", true}, Case{"the field's program stopped", false}}) {
    SCOPED_TRACE(c.name);
    if (c.wholeBus) stopBus(true);
    else ::kill(field(), SIGSTOP);
    EXPECT_EQ(int(atspiSelection(field()).state), int(FieldSelection::State::TimedOut));

    int primaryAsked = 0;
    SelectionSources sources;
    sources.front = [&] { return ActiveWindow{activeWindow().window, field()}; };
    sources.field = [](int pid) { return atspiSelection(pid); };
    sources.ownsPrimary = [](unsigned long) { return true; };
    sources.primary = [&] {
      ++primaryAsked;
      return std::optional<std::string>("a sentence another window selected");
    };
    sources.now = [] { return Clock::now(); };
    sources.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    EXPECT_EQ(int(readSelection(sources, 1500ms).state), int(SelectionRead::State::NotRead));
    EXPECT_EQ(primaryAsked, 0);

    if (c.wholeBus) stopBus(false);
    else ::kill(field(), SIGCONT);
    // Running again, the field answers: nothing selected in it.
    FieldSelection::State state = FieldSelection::State::TimedOut;
    for (const auto giveUp = Clock::now() + 20s; Clock::now() < giveUp;) {
      state = atspiSelection(field()).state;
      if (state != FieldSelection::State::TimedOut) break;
    }
    EXPECT_EQ(int(state), int(FieldSelection::State::NothingSelected));
  }
}

}  // namespace
}  // namespace dorvu::x11
