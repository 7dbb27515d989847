#pragma once

#include <functional>
#include <string>

namespace dorvu {

enum class LogLevel : unsigned char { Info = 0, Warn = 1, Error = 2 };

// The platform layer sits below the application log, so it reports through a sink the
// application installs at start. Without a sink, lines are dropped.
using LogSink = std::function<void(LogLevel, const std::string&)>;
void setPlatformLogSink(LogSink sink);
void platformLog(LogLevel level, const std::string& message);

}  // namespace dorvu
