#pragma once

// A private PulseAudio daemon for tests that record through a real sound server, and the
// small process helpers they share. Each daemon lives in a temporary folder of its own with a
// null sink "others" (its monitor stands for the system sound) and a FIFO-fed source "vmic" (the
// microphone); both are the defaults.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace dorvu::test {

struct Child {
  pid_t pid = -1;
  int stdinFd = -1;
};

// Starts a program; with `pipeStdin` its standard input is a pipe we write to.
inline Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipeStdin = false,
                   const std::string& outFile = "/dev/null") {
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  std::vector<std::string> envStrings(env);
  // Each test's daemon stays off the session bus: a second daemon finds the first one's bus
  // name there and refuses to start.
  for (char** p = environ; *p; ++p)
    if (std::string_view(*p).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) envStrings.emplace_back(*p);
  for (auto& s : envStrings) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (pipeStdin) {
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  }
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Child c;
  int rc = posix_spawnp(&c.pid, a[0], &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << argv[0];
  if (pipeStdin) {
    ::close(fds[0]);
    c.stdinFd = fds[1];
  }
  return c;
}

inline int waitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PulseDaemon {
 public:
  PulseDaemon() {
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    m_server = "unix:" + (m_dir / "native").string();
    m_env = {"HOME=" + m_dir.path().string(), "XDG_RUNTIME_DIR=" + m_dir.path().string(), "PULSE_SERVER=" + m_server};
    start();
  }
  ~PulseDaemon() { end(SIGTERM); }

  // A server that is there and does not answer (SIGSTOP), and one that answers again (SIGCONT).
  void pause() { ::kill(m_daemon.pid, SIGSTOP); }
  void resume() { ::kill(m_daemon.pid, SIGCONT); }
  // The server dies and a new one takes its place on the same socket, as PipeWire's does when
  // the desktop updates it.
  bool restart() {
    end(SIGKILL);
    m_ready = false;
    // The pipe source makes its FIFO itself and refuses one that is there.
    std::filesystem::remove(fifo());
    start();
    return m_ready;
  }

  bool ready() const { return m_ready; }
  const std::string& server() const { return m_server; }
  const std::vector<std::string>& env() const { return m_env; }
  std::filesystem::path fifo() const { return m_dir / "vmic.fifo"; }
  const TempDir& dir() const { return m_dir; }

  int pactl(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {"pactl", "-s", m_server});
    auto outFile = (m_dir / "pactl.out").string();
    auto c = spawn(args, m_env, false, outFile);
    int rc = waitExit(c.pid);
    if (out) *out = slurp(outFile);
    return rc;
  }

  // The index of the module that serves `name`, from "pactl list short modules".
  std::string moduleIndex(const std::string& needle) {
    std::string out;
    pactl({"list", "short", "modules"}, &out);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.find(needle) != std::string::npos) return line.substr(0, line.find('\t'));
    return {};
  }

 private:
  void start() {
    m_daemon = spawn(
        {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--disallow-exit",
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (m_dir / "native").string(),
         "--load=module-null-sink sink_name=others rate=48000 channels=2",
         "--load=module-pipe-source source_name=vmic file=" + fifo().string() + " format=s16le rate=16000 channels=1"},
        m_env);
    // Readiness is polled a bounded number of times; the daemon needs a moment to load.
    for (int i = 0; i < 100 && !m_ready; ++i) {
      m_ready = pactl({"info"}) == 0;
      if (!m_ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (m_ready) {
      pactl({"set-default-source", "vmic"});
      pactl({"set-default-sink", "others"});
    }
  }
  void end(int signal) {
    if (m_daemon.pid <= 0) return;
    ::kill(m_daemon.pid, signal);
    ::kill(m_daemon.pid, SIGCONT);  // a stopped daemon ends too
    waitExit(m_daemon.pid);
    m_daemon.pid = -1;
  }

  TempDir m_dir;
  std::string m_server;
  std::vector<std::string> m_env;
  Child m_daemon;
  bool m_ready = false;
};

// Feeds a daemon's FIFO microphone in real time, 10 ms at a time: queued 16 kHz samples, else a
// faint hiss so that the input is live. The FIFO is held open for reading and writing, so that
// writes never fail while no daemon reads it (it stopped, or died); pieces that find the pipe
// full are dropped. A daemon started again makes a new FIFO, which is opened in its turn.
class FifoMicrophone {
 public:
  explicit FifoMicrophone(const std::filesystem::path& fifo) : m_path(fifo) {
    m_fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (m_fd >= 0) m_feeder = std::thread([this] { feed(); });
  }
  ~FifoMicrophone() {
    {
      std::lock_guard g(m_lock);
      m_feeding = false;
    }
    if (m_feeder.joinable()) m_feeder.join();
    if (m_fd >= 0) ::close(m_fd);
  }
  bool open() const { return m_fd >= 0; }

  void say(const std::vector<float>& samples) {
    std::lock_guard g(m_lock);
    m_queue.insert(m_queue.end(), samples.begin(), samples.end());
  }
  // The level the microphone holds when nothing is said (a faint hiss by default).
  void setBackground(float level) {
    std::lock_guard g(m_lock);
    m_background = level;
  }
  bool saying() {
    std::lock_guard g(m_lock);
    return !m_queue.empty();
  }
  // Waits until everything said has gone into the pipe, at most `bound`.
  bool waitSaid(std::chrono::milliseconds bound) {
    std::unique_lock g(m_lock);
    return m_said.wait_for(g, bound, [this] { return m_queue.empty(); });
  }

 private:
  void feed() {
    auto next = std::chrono::steady_clock::now();
    uint32_t noise = 1;
    for (;;) {
      std::vector<int16_t> pcm(160);
      {
        std::lock_guard g(m_lock);
        if (!m_feeding) return;
        for (auto& s : pcm) {
          noise = noise * 1664525u + 1013904223u;
          float v = m_background ? *m_background : (float((noise >> 16) & 0xff) - 128.0f) / 128.0f * 0.0005f;
          if (!m_queue.empty()) {
            v = m_queue.front();
            m_queue.pop_front();
          }
          s = int16_t(std::clamp(v, -1.0f, 1.0f) * 32767);
        }
        if (m_queue.empty()) m_said.notify_all();
      }
      reopenWhenReplaced();
      (void)!::write(m_fd, pcm.data(), pcm.size() * 2);
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  void reopenWhenReplaced() {
    struct stat now {
    }, held{};
    if (::stat(m_path.c_str(), &now) != 0 || ::fstat(m_fd, &held) != 0 || now.st_ino == held.st_ino) return;
    const int fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return;
    ::close(m_fd);
    m_fd = fd;
  }

  std::filesystem::path m_path;
  int m_fd = -1;
  std::mutex m_lock;
  std::condition_variable m_said;
  std::deque<float> m_queue;
  std::optional<float> m_background;
  bool m_feeding = true;
  std::thread m_feeder;
};

}  // namespace dorvu::test
