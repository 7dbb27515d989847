#pragma once

#include "speech/foundation/app_logger.h"

namespace sonvexa::models::internal {

// The model layer's loggers, made on first use.
const AppLogger& downloadLogger();  // "DownloadUtils": downloads, cache and loaders
const AppLogger& registryLogger();  // "ModelRegistry"
const AppLogger& listerLogger();    // "HFTreeLister"

}  // namespace sonvexa::models::internal
