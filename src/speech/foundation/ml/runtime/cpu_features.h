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

// The instruction sets the matrix kernels are written for: AVX2 with FMA and F16C, and on top
// of it AVX-512 F, BW, DQ and VL. One definition, so that every kernel file agrees on them.
inline bool cpuHasAvx2Kernels() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpuHasF16c();
#else
  return false;
#endif
}
inline bool cpuHasAvx512Kernels() {
#if defined(__x86_64__)
  return cpuHasAvx2Kernels() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

// 8-bit dot products on 512-bit vectors (vpdpbusd, AVX512-VNNI), on top of the AVX-512 set.
inline bool cpuHasAvx512Vnni() {
#if defined(__x86_64__)
  return cpuHasAvx512Kernels() && __builtin_cpu_supports("avx512vnni");
#else
  return false;
#endif
}

}  // namespace sonvexa::runtime
