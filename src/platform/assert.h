#pragma once

namespace dorvu::detail {
// Stops a debug build; in release it logs through the installed handler and carries on.
void assertionFailed(const char* expr, const char* why, const char* file, int line);
}  // namespace dorvu::detail

#define DORVU_ASSERT(cond, why)                                                    \
  do {                                                                             \
    if (!(cond)) ::dorvu::detail::assertionFailed(#cond, why, __FILE__, __LINE__); \
  } while (0)
