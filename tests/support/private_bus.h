#pragma once

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace dorvu::test {

// A message bus of the test's own, ended with the test, its folder removed with it. By default it
// starts no service on demand, so nothing of the machine's desktop answers on it. With
// `Services::Desktop` it may start the desktop's session services (the accessibility bus, for
// one), which get `environment` ("NAME=value", a display for one) on top of the test's own.
struct PrivateSessionBus {
  enum class Services { None, Desktop };

  std::string address;
  std::string dir;
  pid_t pid = 0;

  explicit PrivateSessionBus(Services services = Services::None, const std::vector<std::string>& environment = {}) {
    // In the temporary folder of the run (TMPDIR when set), so a run can see that none is left.
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "dorvu-bus-XXXXXX").string();
    if (ec || !::mkdtemp(pattern.data())) return;
    dir = pattern;
    const std::string config = dir + "/bus.conf";
    // On a path of its own, so that a bus started again there has the address clients know.
    if (FILE* f = std::fopen(config.c_str(), "w")) {
      std::fprintf(f,
                   "<busconfig><type>session</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>%s"
                   "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                   "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>",
                   dir.c_str(), services == Services::Desktop ? "<standard_session_servicedirs/>" : "");
      std::fclose(f);
    }
    // The services it starts inherit the daemon's environment.
    m_command = "env";
    for (const std::string& variable : environment) m_command += " " + quoted(variable);
    m_command += " dbus-daemon --config-file=" + quoted(config) + " --fork --print-address=1 --print-pid=1";
    start();
  }

  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  ~PrivateSessionBus() {
    stop();
    if (dir.empty()) return;
    std::error_code ec;
    for (int attempt = 0; attempt < 3 && std::filesystem::exists(dir, ec); ++attempt)
      std::filesystem::remove_all(dir, ec);
  }

  // Ends the daemon and starts another on the same address, as a desktop's bus restarted: every
  // connection to the first one is closed.
  bool restart() {
    stop();
    start();
    return pid > 0;
  }
  // Stops or resumes the daemon: a bus that does not answer.
  void pause(bool paused) {
    if (pid > 0) ::kill(pid, paused ? SIGSTOP : SIGCONT);
  }

 private:
  void start() {
    FILE* p = ::popen(m_command.c_str(), "r");
    if (!p) return;
    char line[512];
    address.clear();
    pid = 0;
    if (std::fgets(line, sizeof line, p)) address = line;
    if (std::fgets(line, sizeof line, p)) pid = pid_t(std::atoi(line));
    ::pclose(p);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  }

  void stop() {
    if (pid > 0) ::kill(pid, SIGCONT);
    if (pid > 0 && ::kill(pid, SIGTERM) == 0) {
      // The daemon unlinks its socket as it exits: removing the folder while it does so loses
      // the race on that entry and leaves the folder behind. It is not our child, so poll.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!(::kill(pid, 0) != 0 && errno == ESRCH) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid = 0;
  }

  std::string m_command;

  // One word for the shell, whatever it holds.
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
};

}  // namespace dorvu::test
