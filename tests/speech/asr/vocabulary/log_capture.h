/*
 * Turns console mirroring off and routes log records through a sink for the object's lifetime,
 * keeping those whose category matches so that tests can compare them by level.
 */
#pragma once

#include <string>
#include <vector>

#include "speech/foundation/app_logger.h"

namespace sonvexa::vocabulary::testing {

// Collects the package's log lines of one category while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string category) : m_category(std::move(category)) {
    AppLogger::setMirrorsToConsole(false);
    AppLogger::installSink([this](const AppLogger::Record& r) {
      if (r.category == m_category) lines.push_back({r.level, std::string(r.message)});
    });
  }
  // The sink holds this object's address, so it is removed here, before lines and m_category are
  // destroyed; a copy would not receive records.
  ~LogCapture() {
    AppLogger::installSink({});
    AppLogger::setMirrorsToConsole(true);
  }
  struct Line {
    AppLogger::Level level;
    std::string message;
    bool operator==(const Line&) const = default;
  };
  std::vector<std::string> messages(AppLogger::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.level == level) out.push_back(l.message);
    }
    return out;
  }
  std::vector<Line> lines;

 private:
  std::string m_category;
};

}  // namespace sonvexa::vocabulary::testing
