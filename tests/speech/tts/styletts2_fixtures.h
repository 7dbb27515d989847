#pragma once
// Shared pieces of the StyleTTS2 tests: a log capture with levels.
#include <mutex>
#include <string>
#include <vector>

#include "speech/foundation/app_logger.h"

namespace sonvexa::tts::styletts2_test {

struct LogLine {
  AppLogger::Level level;
  std::string category;
  std::string message;
};

// Collects the package's log lines for the life of the object, keeping standard error quiet.
class Logs {
 public:
  Logs() : m_mirrored(AppLogger::mirrorsToConsole()) {
    AppLogger::setMirrorsToConsole(false);
    AppLogger::installSink([this](const AppLogger::Record& r) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back({r.level, std::string(r.category), std::string(r.message)});
    });
  }
  ~Logs() {
    AppLogger::installSink({});
    AppLogger::setMirrorsToConsole(m_mirrored);
  }
  std::vector<LogLine> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // Messages of one category that start with `prefix`.
  std::vector<LogLine> find(const std::string& category, const std::string& prefix) const {
    std::vector<LogLine> out;
    for (const auto& l : lines())
      if (l.category == category && l.message.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  bool m_mirrored;
  mutable std::mutex m_mutex;
  std::vector<LogLine> m_lines;
};

}  // namespace sonvexa::tts::styletts2_test
