#include "ai/ai_log.h"

namespace dorvu::ai {

LogSink applicationLog() {
  return [](DorvuLogger::Level level, const std::string& line) { DorvuLogger::shared().log(level, line); };
}

}  // namespace dorvu::ai
