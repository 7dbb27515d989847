/*
 * Filters the speech package's records and writes the rest as lines of the application's log. The
 * sink passes each record to the converter and logs only when it gets a line back.
 */
#include "app/speech_package_log.h"

namespace dorvu::app {

using sonvexa::AppLogger;

std::optional<std::pair<DorvuLogger::Level, std::string>> speechPackageLine(const AppLogger::Record& record) {
  DorvuLogger::Level level = DorvuLogger::Level::Info;
  switch (record.type) {
    case AppLogger::SystemLogType::Debug: return std::nullopt;
    case AppLogger::SystemLogType::Info:
    case AppLogger::SystemLogType::Default: level = DorvuLogger::Level::Info; break;
    // Warnings and errors share the system log's error type; the log keeps them apart.
    case AppLogger::SystemLogType::Error:
      level = record.level == AppLogger::Level::Warning ? DorvuLogger::Level::Warn : DorvuLogger::Level::Error;
      break;
    case AppLogger::SystemLogType::Fault: level = DorvuLogger::Level::Error; break;
  }
  std::string line;
  // Ten is the eight characters of "Sonvexa." plus the two of ": ", so the appends below need no
  // further allocation.
  line.reserve(10 + record.category.size() + record.message.size());
  line += "Sonvexa.";
  line += record.category;
  line += ": ";
  line += record.message;
  return std::pair{level, std::move(line)};
}

void installSpeechPackageLog(DorvuLogger& log) {
  // The sink keeps a reference, so `log` has to outlive it or the sink has to be removed first.
  AppLogger::installSink([&log](const AppLogger::Record& record) {
    if (auto line = speechPackageLine(record)) log.log(line->first, line->second);
  });
}

void removeSpeechPackageLog() { AppLogger::installSink({}); }

}  // namespace dorvu::app
