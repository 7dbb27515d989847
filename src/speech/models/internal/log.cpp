#include "speech/models/internal/log.h"

#include <mutex>
#include <unistd.h>

namespace sonvexa::models::internal {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& sinkSlot() {
  static LogSink sink;
  return sink;
}

void writeToStderr(LogLevel level, std::string_view category, std::string_view message) {
  if (level != LogLevel::Warning && level != LogLevel::Error) return;
  std::string line = "[";
  line += level == LogLevel::Warning ? "WARN" : "ERROR";
  line += "] [Sonvexa.";
  line += category;
  line += "] ";
  line += message;
  line += '\n';
  // One write per line so that lines of several threads do not interleave.
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

void Logger::write(LogLevel level, std::string_view message) const {
  LogSink sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = sinkSlot();
  }
  if (sink) {
    sink(level, m_category, message);
  } else {
    writeToStderr(level, m_category, message);
  }
}

const Logger& downloadLogger() {
  static const Logger logger("DownloadUtils");
  return logger;
}

const Logger& registryLogger() {
  static const Logger logger("ModelRegistry");
  return logger;
}

const Logger& listerLogger() {
  static const Logger logger("HFTreeLister");
  return logger;
}

}  // namespace sonvexa::models::internal
