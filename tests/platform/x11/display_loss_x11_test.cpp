// The X server going away under a program that holds several connections, each on a thread of
// its own as the program does (Qt's, the clipboard's, the key watch's): the process ends with
// status 1, and its exit handlers never run from two threads at once. Xlib's own answer, exit()
// from every thread whose connection broke, runs them side by side, and the program's static
// destructors then crash in each other ("free(): corrupted unsorted chunks").
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/display_loss.h"

// After gtest: Xlib defines macros (None, Bool) its headers use as names.
#include <X11/Xlib.h>

namespace dorvu::x11 {
namespace {

using namespace std::chrono_literals;

// A private X server that the test can take away; it says its display once it takes clients.
class Server {
 public:
  Server() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~Server() { stop(); }
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  std::string display;

 private:
  pid_t m_pid = -1;
};

// What the child's exit handlers write to the report pipe: 'r' for a handler that ran alone,
// 'o' for one that began while another was still running.
int g_report = -1;
std::atomic<bool> g_inHandler{false};

void slowHandler() {
  g_inHandler = true;
  std::this_thread::sleep_for(300ms);  // room for a second thread's exit() to come in meanwhile
  g_inHandler = false;
  [[maybe_unused]] const ssize_t n = ::write(g_report, "r", 1);
}

void watchingHandler() { [[maybe_unused]] const ssize_t n = ::write(g_report, g_inHandler ? "o" : "r", 1); }

constexpr int kConnections = 3;

// The child: its handlers, the guard, then one connection a thread, each waiting for events;
// each says 'c' on `ready` once it is connected.
[[noreturn]] void runChild(const std::string& display, int report, int ready) {
  g_report = report;
  std::atexit(watchingHandler);  // runs last
  std::atexit(slowHandler);      // runs first
  endProcessWhenTheDisplayGoes();
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i)
    threads.emplace_back([&display, ready] {
      Display* d = XOpenDisplay(display.c_str());
      if (!d) ::_exit(3);
      XSync(d, False);
      [[maybe_unused]] const ssize_t n = ::write(ready, "c", 1);
      XEvent event;
      for (;;) XNextEvent(d, &event);
    });
  for (auto& t : threads) t.join();
  ::_exit(4);
}

// Reads what arrives on `fd` until it closes or `limit` passes.
std::string readAll(int fd, std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) break;
    out += c;
  }
  return out;
}

TEST(DisplayLoss, TheProcessEndsOnceAndItsExitHandlersNeverRunSideBySide) {
  if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "Xvfb is missing (scripts/setup installs it)";
  Server server;
  ASSERT_FALSE(server.display.empty()) << "the private X server did not start";
  int report[2], ready[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::close(ready[0]);
    runChild(server.display, report[1], ready[1]);
  }
  ::close(report[1]);
  ::close(ready[1]);
  std::string connected;
  for (int i = 0; i < kConnections * 50 && connected.size() < size_t(kConnections); ++i)
    connected += readAll(ready[0], 100ms);
  ::close(ready[0]);
  ASSERT_EQ(connected, std::string(kConnections, 'c')) << "the child's connections did not all come up";

  server.stop();
  // The report pipe closes when the child has ended, however it ended.
  const std::string ran = readAll(report[0], 20s);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  EXPECT_EQ(ran.find('o'), std::string::npos) << "exit handlers ran side by side: " << ran;
}

}  // namespace
}  // namespace dorvu::x11
