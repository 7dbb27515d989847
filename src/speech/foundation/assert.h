#pragma once

namespace sonvexa::detail {
// Stops a debug build; in release it logs a fault through the package logger and carries on.
void assertionFailed(const char* expr, const char* why, const char* file, int line);
}  // namespace sonvexa::detail

#define SONVEXA_ASSERT(cond, why)                                                    \
  do {                                                                               \
    if (!(cond)) ::sonvexa::detail::assertionFailed(#cond, why, __FILE__, __LINE__); \
  } while (0)
