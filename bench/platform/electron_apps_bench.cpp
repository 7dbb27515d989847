// Telling whether the focused program runs on Electron, by the size of its process's maps:
//   BM_ElectronCheckByMaps/<bytes>  a process whose executable has no Electron resources and
//                                   whose maps hold no Electron file, so every line is read; a
//                                   fresh check each time (nothing kept)
//   BM_ElectronCheckOfThisProcess   the same for this benchmark's own process in /proc
// Sizes: 4 KB, 1 MB, and 8 MB, twice the 4 MB the check reads.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/focus/electron_apps.h"

namespace dorvu::focus {
namespace {

namespace fs = std::filesystem;

constexpr int kPid = 4242;

// A /proc of one process: its stat line, an executable link and maps lines of a program's
// libraries, about `bytes` in all.
fs::path fakeProc(std::size_t bytes) {
  std::string pattern = (fs::temp_directory_path() / "dorvu-electron-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  const fs::path process = root / std::to_string(kPid);
  fs::create_directories(process);
  std::ofstream(process / "stat") << kPid
                                  << " (code) S 1 4242 4242 0 -1 4194560 9000 0 0 0 120 30 0 0 20 0 "
                                     "42 0 123456 1000000 5000 18446744073709551615\n";
  fs::create_symlink("/usr/lib/code/code", process / "exe");
  std::ofstream maps(process / "maps");
  char line[200];
  for (std::size_t written = 0, n = 0; written < bytes; ++n) {
    const int len =
        std::snprintf(line, sizeof line,
                      "7f%010zx-7f%010zx r-xp 00000000 fe:01 %zu      /usr/lib/x86_64-linux-gnu/libpiece%zu.so.1\n",
                      n * 4096, n * 4096 + 4096, 100000 + n, n);
    maps.write(line, len);
    written += static_cast<std::size_t>(len);
  }
  return root;
}

void BM_ElectronCheckByMaps(benchmark::State& state) {
  const fs::path root = fakeProc(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ElectronApps apps(root);
    if (apps.isElectron(kPid)) state.SkipWithError("a plain program was taken for Electron");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          std::min<std::int64_t>(state.range(0), ElectronApps::kMapsBytes));
  fs::remove_all(root);
}
BENCHMARK(BM_ElectronCheckByMaps)->Arg(4 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

void BM_ElectronCheckOfThisProcess(benchmark::State& state) {
  for (auto _ : state) {
    ElectronApps apps;
    benchmark::DoNotOptimize(apps.isElectron(::getpid()));
  }
}
BENCHMARK(BM_ElectronCheckOfThisProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dorvu::focus
