#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/memory_speed.h"

namespace dorvu {

// What the local language models need to know of this machine: whether a model fits beside the
// speech model, and how fast it would write.
struct LocalHardware {
  std::string chip;       // the processor's model name; empty when unknown
  double totalRAMGB = 0;  // units of 2^30 bytes
  double freeDiskGB = 0;  // units of 10^9 bytes, on the home folder's volume; 0 when unknown
  double speechModelGB = 1.5;
  // Memory bandwidth in GB/s when measured; absent lets a chip table decide.
  std::optional<double> memoryBandwidthGBps;
  bool operator==(const LocalHardware&) const = default;

  // /proc/cpuinfo, sysinfo and statvfs, and this computer's memory speed (memory_speed.h): kept
  // once measured, so that it reads the same on every screen and in every run.
  static LocalHardware current();
};

}  // namespace dorvu
