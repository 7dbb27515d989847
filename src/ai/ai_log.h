#pragma once

#include <functional>
#include <string>

#include "storage/dorvu_logger.h"

namespace dorvu::ai {

// Where the AI services write their log lines. The application passes nothing and gets the
// application log; tests pass a sink that keeps the lines.
using LogSink = std::function<void(DorvuLogger::Level, const std::string&)>;

LogSink applicationLog();

}  // namespace dorvu::ai
