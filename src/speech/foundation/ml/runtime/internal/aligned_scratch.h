#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonvexa::runtime {

// 32-byte aligned space for n values of T in `v`, which the caller keeps (thread_local) between
// calls so that products of the sizes a model has allocate nothing after the first. The space
// only grows, and what it holds is whatever the last call left: shrunk and grown back, as
// products of 1024 and 4096 wide inputs take turns, resize() filled what it regained with
// zeros every time (0.4% of a W8A8 encoder's time at one thread).
template <class T>
T* alignedScratch(std::vector<T>& v, size_t n) {
  if (v.size() < n + 32 / sizeof(T)) v.resize(n + 32 / sizeof(T));
  return v.data() + ((32 - reinterpret_cast<uintptr_t>(v.data()) % 32) % 32) / sizeof(T);
}

}  // namespace sonvexa::runtime
