#pragma once

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace dorvu::test {

// A message bus of the test's own, with no services to start on demand; ended with the test,
// its folder removed with it.
struct PrivateSessionBus {
  std::string address;
  std::string dir;
  pid_t pid = 0;

  PrivateSessionBus() {
    // In the temporary folder of the run (TMPDIR when set), so a run can see that none is left.
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "dorvu-bus-XXXXXX").string();
    if (ec || !::mkdtemp(pattern.data())) return;
    dir = pattern;
    const std::string config = dir + "/bus.conf";
    if (FILE* f = std::fopen(config.c_str(), "w")) {
      std::fprintf(f,
                   "<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>"
                   "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                   "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>",
                   dir.c_str());
      std::fclose(f);
    }
    const std::string command = "dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return;
    char line[512];
    if (std::fgets(line, sizeof line, p)) address = line;
    if (std::fgets(line, sizeof line, p)) pid = pid_t(std::atoi(line));
    ::pclose(p);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  }

  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  ~PrivateSessionBus() {
    if (pid > 0 && ::kill(pid, SIGTERM) == 0) {
      // The daemon unlinks its socket as it exits: removing the folder while it does so loses
      // the race on that entry and leaves the folder behind. It is not our child, so poll.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!(::kill(pid, 0) != 0 && errno == ESRCH) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (dir.empty()) return;
    std::error_code ec;
    for (int attempt = 0; attempt < 3 && std::filesystem::exists(dir, ec); ++attempt)
      std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace dorvu::test
