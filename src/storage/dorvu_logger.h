#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dorvu {

class SerialQueue;

// The application log: one line per call, "[stamp] LEVEL message", appended on the logger's own
// queue to "dorvu.log" in the logs folder and rotated to "dorvu.log.old" at 5 MiB. Never throws,
// never waits for file work, never reports its own failures.
class DorvuLogger {
 public:
  enum class Level : uint8_t { Info = 0, Warn = 1, Error = 2 };

  struct Options {
    std::filesystem::path logsFolder;
    bool testHost = false;  // inside a unit-test run nothing is written
  };

  static constexpr int64_t maxFileSize = 5'242'880;

  // The one logger of the process, writing to the logs folder of paths.h. It also receives
  // the platform layer's lines. Under a test run (DORVU_TEST_HOST set) it writes nothing.
  static DorvuLogger& shared();

  explicit DorvuLogger(Options options);
  ~DorvuLogger();  // writes the lines already queued
  DorvuLogger(const DorvuLogger&) = delete;
  DorvuLogger& operator=(const DorvuLogger&) = delete;

  void log(Level level, std::string_view message);
  void info(std::string_view m) { log(Level::Info, m); }
  void warn(std::string_view m) { log(Level::Warn, m); }
  void error(std::string_view m) { log(Level::Error, m); }

  // The logs folder, created when missing (a failure is ignored).
  std::filesystem::path logsFolder() const;
  std::filesystem::path logFile() const { return m_options.logsFolder / "dorvu.log"; }
  std::filesystem::path oldLogFile() const { return m_options.logsFolder / "dorvu.log.old"; }

  // Hears every line as it is logged, written or not (a test run writes none), on the thread
  // that logs it. Answers a number for removeListener.
  int addListener(std::function<void(Level, std::string_view)> heard);
  void removeListener(int id);

  // Waits until every line logged so far is written. For tests and orderly tools only.
  void waitIdle();

  // Removes what earlier runs wrote to the log files, in the order of the lines: every line this
  // run logged before the call stays, so the first launch's one-time scrub keeps what the launch
  // has said until then. Done when it returns.
  void eraseEarlierRuns();

  // Set by the probes that ask for quiet; never cleared.
  static std::atomic<bool> isQuiet;

  static const char* word(Level level);
  // "2026-03-01T09:15:42.517Z": UTC with milliseconds.
  static std::string stamp(std::chrono::system_clock::time_point t);
  static std::string line(Level level, std::string_view message, std::chrono::system_clock::time_point t);

 private:
  void write(const std::string& line);
  void rotateIfNeeded();

  Options m_options;
  // Where this run's lines start in the log file and, once it rotated, in the old one; on the
  // logger's queue only. None: this run has written nothing there.
  std::optional<off_t> m_runStart, m_runStartInOld;
  std::unique_ptr<SerialQueue> m_queue;
  std::mutex m_listenersLock;
  std::map<int, std::function<void(Level, std::string_view)>> m_listeners;
  int m_nextListener = 0;
};

}  // namespace dorvu
