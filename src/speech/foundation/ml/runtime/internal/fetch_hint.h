#pragma once

namespace sonvexa::runtime {

// Requests for a cache line ahead of its reads, as statements the compiler keeps: GCC 12 at -O3
// deletes whole loops of _mm_prefetch as having no effect (the stored weights' hints in the
// blocked products compiled to nothing, and their first tile of every panel waited on memory).
// A hint never faults, so the line may lie past the end of what is read.
#if defined(__x86_64__)
inline void fetchToL1(const void* p) { asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p))); }
inline void fetchToL2(const void* p) { asm volatile("prefetcht1 %0" : : "m"(*static_cast<const char*>(p))); }
#else
inline void fetchToL1(const void*) {}
inline void fetchToL2(const void*) {}
#endif

}  // namespace sonvexa::runtime
