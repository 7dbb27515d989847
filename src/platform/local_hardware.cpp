#include "platform/local_hardware.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace dorvu {

namespace {

// Evicts a buffer from every cache level, so that the copy that follows reads and writes
// memory rather than a cache as large as the buffer. Elsewhere than x86 the buffer is kept
// larger than common caches instead.
void evict(const char* data, std::size_t bytes) {
#if defined(__x86_64__) || defined(__i386__)
  for (std::size_t at = 0; at < bytes; at += 64) _mm_clflush(data + at);
  _mm_mfence();
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

double measuredCopyBandwidthGBps() {
  // A small copy out of evicted buffers, the faster of three runs counted (the first also pays for
  // faulting pages in). Its buffers are all it holds: a copy of hundreds of MB raised the peak
  // memory of the first screen that asked by as much.
  static const double measured = [] {
    std::vector<char> from(kCopyBandwidthBytes, 1), to(kCopyBandwidthBytes, 0);
    double best = 0;
    for (int run = 0; run < 3; ++run) {
      evict(from.data(), from.size());
      evict(to.data(), to.size());
      const auto start = std::chrono::steady_clock::now();
      std::memcpy(to.data(), from.data(), kCopyBandwidthBytes);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (s > 0) best = std::max(best, 2.0 * double(kCopyBandwidthBytes) / s / 1e9);
      from[static_cast<std::size_t>(run)] = to[kCopyBandwidthBytes - 1 - static_cast<std::size_t>(run)];  // keeps the copies observable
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
