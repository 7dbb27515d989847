#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sonvexa::models {

struct DownloadConfig {
  double timeout = 1800.0;          // seconds without data before a request fails
  int64_t minStallBytes = 1048576;  // least growth per stall window; 0 or less: no watchdog
  double stallWindow = 120.0;       // seconds; 0 or less: no watchdog
  int maxConcurrentFiles = 4;       // files in flight in a folder download

  static const DownloadConfig& defaults();
  bool operator==(const DownloadConfig&) const = default;
};

struct DownloadPhase {
  enum class Kind { listing, downloading, compiling };
  Kind kind = Kind::listing;
  int completedFiles = 0;  // downloading
  int totalFiles = 0;      // downloading
  std::string modelName;   // compiling; empty marks the end

  static DownloadPhase listing() { return {Kind::listing}; }
  static DownloadPhase downloading(int completed, int total) { return {Kind::downloading, completed, total, {}}; }
  static DownloadPhase compiling(std::string model) { return {Kind::compiling, 0, 0, std::move(model)}; }
  bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
  double fractionCompleted = 0;
  DownloadPhase phase;
  bool operator==(const DownloadProgress&) const = default;
};

// Called from any thread.
using ProgressHandler = std::function<void(const DownloadProgress&)>;

}  // namespace sonvexa::models
