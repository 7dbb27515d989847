/*
 * Records log lines as "category: message" by taking over the logger's global sink and muting its
 * console output until destruction, so two captures must not overlap.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "speech/foundation/app_logger.h"

namespace sonvexa::asr::testing {

// Collects the package's log lines for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    AppLogger::setMirrorsToConsole(false);
    AppLogger::installSink([this](const AppLogger::Record& r) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(std::string(r.category) + ": " + std::string(r.message));
    });
  }
  ~LogCapture() {
    // The sink holds a pointer to this object and has to go before the members do.
    AppLogger::installSink({});
    AppLogger::setMirrorsToConsole(true);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  bool contains(const std::string& text) const {
    // Takes the lock through lines(), so it must not already be held here.
    for (const auto& l : lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace sonvexa::asr::testing
