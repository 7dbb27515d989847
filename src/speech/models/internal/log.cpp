/*
 * Returns references to function-local statics, so each logger is constructed once, even under
 * concurrent first calls, and outlives the call.
 */
#include "speech/models/internal/log.h"

namespace sonvexa::models::internal {

const AppLogger& downloadLogger() {
  static const AppLogger logger("DownloadUtils");
  return logger;
}

const AppLogger& registryLogger() {
  static const AppLogger logger("ModelRegistry");
  return logger;
}

const AppLogger& listerLogger() {
  static const AppLogger logger("HFTreeLister");
  return logger;
}

}  // namespace sonvexa::models::internal
