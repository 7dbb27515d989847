#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace dorvu {

// What the local language models need to know of this machine: whether a model fits beside the
// speech model, and how fast it would write.
struct LocalHardware {
  std::string chip;          // the processor's model name; empty when unknown
  double totalRAMGB = 0;     // units of 2^30 bytes
  double freeDiskGB = 0;     // units of 10^9 bytes, on the home folder's volume; 0 when unknown
  double speechModelGB = 1.5;
  // Memory bandwidth in GB/s when measured; absent lets a chip table decide.
  std::optional<double> memoryBandwidthGBps;
  bool operator==(const LocalHardware&) const = default;

  // /proc/cpuinfo, sysinfo and statvfs, and the copy bandwidth measured once per run.
  static LocalHardware current();
};

// Copies a buffer of kCopyBandwidthBytes, evicted from the caches first, once per run and reports
// read plus write bytes per second, in GB/s. No table of x86 or Arm parts says what a given
// machine's memory delivers; a copy does. Its two buffers are the most it holds.
inline constexpr std::size_t kCopyBandwidthBytes = std::size_t(12) << 20;
double measuredCopyBandwidthGBps();

}  // namespace dorvu
