#include "platform/local_hardware.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace dorvu {

double measuredCopyBandwidthGBps() {
  // 256 MB copied twice, the faster run counted: the first run also pays for faulting pages in.
  static const double measured = [] {
    constexpr std::size_t kBytes = 256u << 20;
    std::vector<char> from(kBytes, 1), to(kBytes, 0);
    double best = 0;
    for (int run = 0; run < 2; ++run) {
      const auto start = std::chrono::steady_clock::now();
      std::memcpy(to.data(), from.data(), kBytes);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (s > 0) best = std::max(best, 2.0 * kBytes / s / 1e9);
      from[static_cast<std::size_t>(run)] = to[kBytes - 1 - static_cast<std::size_t>(run)];  // keeps the copies observable
    }
    return best > 0 ? best : 100.0;
  }();
  return measured;
}

LocalHardware LocalHardware::current() {
  LocalHardware h;
  std::ifstream cpu("/proc/cpuinfo");
  for (std::string line; std::getline(cpu, line);) {
    if (line.rfind("model name", 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) break;
    const auto first = line.find_first_not_of(" \t", colon + 1);
    const auto last = line.find_last_not_of(" \t\r");
    if (first != std::string::npos && last != std::string::npos && last >= first)
      h.chip = line.substr(first, last - first + 1);
    break;
  }
  struct sysinfo info {};
  if (::sysinfo(&info) == 0)
    h.totalRAMGB = static_cast<double>(info.totalram) * info.mem_unit / static_cast<double>(1ULL << 30);
  struct statvfs fsInfo {};
  if (const char* home = std::getenv("HOME"); home && ::statvfs(home, &fsInfo) == 0)
    h.freeDiskGB = static_cast<double>(fsInfo.f_bavail) * static_cast<double>(fsInfo.f_frsize) / 1e9;
  h.memoryBandwidthGBps = measuredCopyBandwidthGBps();
  return h;
}

}  // namespace dorvu
