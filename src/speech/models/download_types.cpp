/*
 * Holds the shared default configuration, built once on first use.
 */
#include "speech/models/download_types.h"

namespace sonvexa::models {

const DownloadConfig& DownloadConfig::defaults() {
  static const DownloadConfig config{};
  return config;
}

}  // namespace sonvexa::models
