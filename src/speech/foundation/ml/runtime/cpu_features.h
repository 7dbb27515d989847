#pragma once

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace sonvexa::runtime {

// F16C through CPUID (leaf 1, ECX bit 29): not every compiler's cpu-support builtin names it.
inline bool cpuHasF16c() {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 29)) != 0;
#else
  return false;
#endif
}

}  // namespace sonvexa::runtime
