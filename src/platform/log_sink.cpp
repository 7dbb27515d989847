/*
 * Holds one process-wide sink behind a mutex.
 */
#include "platform/log_sink.h"

#include <memory>
#include <mutex>

namespace dorvu {
namespace {
std::mutex g_mutex;
std::shared_ptr<LogSink> g_sink;
}  // namespace

void setPlatformLogSink(LogSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
}

void platformLog(LogLevel level, const std::string& message) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  // Called outside the lock, so that a sink may itself log or be replaced meanwhile; the copied
  // pointer keeps it alive.
  if (sink) (*sink)(level, message);
}

}  // namespace dorvu
