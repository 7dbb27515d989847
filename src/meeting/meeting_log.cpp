/*
 * Forwards each line to the shared logger; the cast needs both level enums numbered alike.
 */
#include "meeting/meeting_log.h"

#include "storage/dorvu_logger.h"

namespace dorvu::meeting {

LogSink applicationLogSink() {
  return [](LogLevel level, const std::string& line) {
    DorvuLogger::shared().log(static_cast<DorvuLogger::Level>(level), line);
  };
}

}  // namespace dorvu::meeting
