/*
 * Passes each message to an application sink and, for the higher levels, to a console descriptor
 * as well. The process-wide settings sit in one mutex-guarded object; log() copies what it needs
 * under the lock and does the slow work with the lock released. A setter therefore acts on later
 * messages, while a message already past the copy finishes with the old settings.
 */
#include "speech/foundation/app_logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace sonvexa {
namespace {

struct Shared {
  std::mutex mutex;
  AppLogger::Configuration config;
  std::string defaultSubsystem = "com.morvane";
  // Held by shared pointer so a message can call the sink outside the lock while another
  // thread replaces it.
  std::shared_ptr<const AppLogger::Sink> sink;
  int consoleFd = STDERR_FILENO;
};

// Built on first use, so a logger constructed during static initialisation elsewhere still finds
// it ready; the language makes that first construction thread-safe.
Shared& shared() {
  static Shared s;
  return s;
}

long long localMillisecondsOfDay() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  // localtime_r fills the caller's own struct, so threads logging at once do not share a static
  // buffer.
  localtime_r(&t, &local);
  const long long ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return ((local.tm_hour * 60LL + local.tm_min) * 60LL + local.tm_sec) * 1000LL + ms;
}

// A failed or short write is reported on standard output and not retried, so the rest of a partly
// written line is lost and the caller learns nothing of it.
void writeConsole(int fd, const std::string& line) {
  const ssize_t n = ::write(fd, line.data(), line.size());
  if (n < 0 || static_cast<size_t>(n) != line.size()) {
    const std::string reason = n < 0 ? std::strerror(errno) : "short write";
    std::printf("Failed to write to stderr: %s\n", reason.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

AppLogger::AppLogger(std::string category) : m_subsystem(defaultSubsystem()), m_category(std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category)) {}

std::optional<AppLogger::Level> AppLogger::levelFromRaw(int raw) {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<Level>(raw);
}

// Warning and Error share one type because the system log types have none for warnings. The return
// after the switch is reached only by a value that is not an enumerator.
AppLogger::SystemLogType AppLogger::systemLogType(Level level) {
  switch (level) {
    case Level::Debug: return SystemLogType::Debug;
    case Level::Info: return SystemLogType::Info;
    case Level::Notice: return SystemLogType::Default;
    case Level::Warning:
    case Level::Error: return SystemLogType::Error;
    case Level::Fault: return SystemLogType::Fault;
  }
  return SystemLogType::Default;
}

std::string_view AppLogger::consoleWord(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Notice: return "NOTICE";
    case Level::Warning: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fault: return "FAULT";
  }
  return "INFO";
}

// For example, Warning, category "Assert", message "x" and 3723004 ms give "[01:02:03.004] [WARN]
// [Sonvexa.Assert] x" and a line feed. Hours wrap at 24, so 86400000 prints as 00:00:00.000.
std::string AppLogger::consoleLine(Level level, std::string_view category, std::string_view message,
                                   long long millisecondsOfDay) {
  const long long ms = millisecondsOfDay % 1000;
  const long long s = millisecondsOfDay / 1000;
  char time[64];
  std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld.%03lld", (s / 3600) % 24, (s / 60) % 60, s % 60, ms);
  std::string line;
  line.reserve(40 + category.size() + message.size());
  line += '[';
  line += time;
  line += "] [";
  line += consoleWord(level);
  line += "] [Sonvexa.";
  line += category;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void AppLogger::log(Level level, std::string_view message) const {
  Configuration config;
  std::shared_ptr<const Sink> sink;
  int fd;
  {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    config = s.config;
    if (level < config.minimumLevel) return;
    sink = s.sink;
    fd = s.consoleFd;
  }
  // Runs on the logging thread without the lock, so a sink may change settings without deadlock.
  // The record holds views into the logger and the message; a sink that keeps them past the call
  // must copy the text.
  if (sink && *sink) (*sink)(Record{level, systemLogType(level), m_subsystem, m_category, message});
  if (Level::Notice < level && config.mirrorsToConsole) {
    writeConsole(fd, consoleLine(level, m_category, message, localMillisecondsOfDay()));
  }
}

AppLogger::Level AppLogger::minimumLevel() { return configuration().minimumLevel; }

void AppLogger::setMinimumLevel(Level level) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.config.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() { return configuration().mirrorsToConsole; }

void AppLogger::setMirrorsToConsole(bool on) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.config.mirrorsToConsole = on;
}

// Copies both settings at one moment; calling the two single getters in turn can straddle a change
// made by another thread.
AppLogger::Configuration AppLogger::configuration() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.config;
}

std::string AppLogger::defaultSubsystem() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.defaultSubsystem;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.defaultSubsystem = std::move(subsystem);
}

void AppLogger::installSink(Sink sink) {
  // An empty function becomes a null pointer, which log() skips. The allocation happens before the
  // lock is taken, so it holds up no other thread.
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(next);
}

// The descriptor is neither duplicated nor closed here; the caller has to keep it open while
// messages may still be mirrored.
void AppLogger::setConsoleDescriptor(int fd) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.consoleFd = fd;
}

}  // namespace sonvexa
