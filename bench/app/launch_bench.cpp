// Process start to the launch line (menu and tray item are set up right after it) and to ready
// (stores loaded), against the start of a one-shot `dorvu --version` in the same run.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  return dorvu::bench::startProgram(args, extraEnv, false);
}

using dorvu::bench::logHas;

void BM_VersionCommand(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = spawn({DORVU_BINARY, "--version"}, {});
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_VersionCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counters: ms to the launch line and to ready, per run.
void BM_LaunchToReady(benchmark::State& state) {
  double toLaunch = 0, toReady = 0;
  for (auto _ : state) {
    char pattern[] = "/tmp/dorvu-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    const fs::path log = root / "state" / "Logs" / "dorvu.log";
    // A returning user: the one-time scrub is done, so the log keeps every launch line.
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "settings.json") << R"({"logScrubV1":true,"onboardingComplete":true})";
    const auto start = Clock::now();
    pid_t pid = spawn({DORVU_BINARY},
                      {"DORVU_ROOT=" + root.string(), "XDG_RUNTIME_DIR=" + (root / "run").string(), "DISPLAY="});
    bool launched = false;
    while (Clock::now() - start < std::chrono::seconds(10)) {
      if (!launched && logHas(log, "launching")) {
        launched = true;
        toLaunch += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
      if (launched && logHas(log, "AppDelegate: ready")) {
        toReady += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    state.PauseTiming();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
    state.ResumeTiming();
  }
  state.counters["ms_to_launch_line"] = toLaunch / double(state.iterations());
  state.counters["ms_to_ready"] = toReady / double(state.iterations());
}
BENCHMARK(BM_LaunchToReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
