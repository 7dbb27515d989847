/*
 * Prints a failed assertion to stderr, then aborts, or returns to the caller when NDEBUG is
 * defined.
 */
#include "platform/assert.h"

#include <cstdio>
#include <cstdlib>

namespace dorvu::detail {

void assertionFailed(const char* expr, const char* why, const char* file, int line) {
  std::fprintf(stderr, "assertion failed: %s (%s) at %s:%d\n", expr, why, file, line);
#ifndef NDEBUG
  std::abort();
#endif
}

}  // namespace dorvu::detail
