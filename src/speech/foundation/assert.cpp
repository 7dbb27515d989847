/*
 * Logs a failed check as a fault, then aborts the process unless NDEBUG is defined.
 */
#include "speech/foundation/assert.h"

#include <cstdlib>
#include <string>

#include "speech/foundation/app_logger.h"

namespace sonvexa::detail {

void assertionFailed(const char* expr, const char* why, const char* file, int line) {
  AppLogger log("Assert");
  log.fault(std::string("assertion failed: ") + expr + " (" + why + ") at " + file + ":" + std::to_string(line));
#ifndef NDEBUG
  // Comes after the log call, so the message is handed on before the process ends.
  std::abort();
#endif
}

}  // namespace sonvexa::detail
