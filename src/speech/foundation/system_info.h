#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "speech/foundation/app_logger.h"

namespace sonvexa {

// A one-line description of the host for the log, and the process's memory figures.
struct SystemInfo {
  // The processor family the program is built for; both false on this system's builds.
  static constexpr bool isAppleSilicon = false;
  static constexpr bool isIntelMac = false;

  // "<OS> <version>, arch=<arch>, chip=<brand>, cores=<online>/<configured>, mem=<size>,
  // rosetta=false"; a fact that cannot be read gives its fallback ("UnknownChip").
  static std::string summary();
  // From /proc/self/status; nothing when it cannot be read.
  static std::optional<std::uint64_t> currentResidentMemoryBytes();
  static std::optional<std::uint64_t> peakResidentMemoryBytes();
  // Writes "Host environment: " and the summary at info level, once per process.
  static void logOnce(const AppLogger& logger);

  // A byte count in binary units with one number and its unit ("16 GB", "512 MB", "1.5 GB").
  static std::string formatBinaryBytes(std::uint64_t bytes);
};

}  // namespace sonvexa
