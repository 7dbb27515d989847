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

// Reads a buffer of kBandwidthProbeBytes, evicted from the caches first, once per run, on as many
// threads as a local model's generation would use, and reports the bytes read per second, in
// GB/s. Generating one token reads every weight once, spread over those threads: one thread
// alone reaches a fraction of what the memory delivers (on a 15-core desktop about 17 of 72 GB/s).
// No table of x86 or Arm parts says what a given machine's memory delivers; a read does. Its one
// buffer is the most it holds.
inline constexpr std::size_t kBandwidthProbeBytes = std::size_t(64) << 20;
inline constexpr unsigned kBandwidthProbeMaxThreads = 8;
double measuredMemoryBandwidthGBps();
// The threads the probe reads with: the cores this process may run on, at most
// kBandwidthProbeMaxThreads (a desktop's memory is saturated by then), at least one.
unsigned bandwidthProbeThreads(unsigned usableCores);

}  // namespace dorvu
