#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonvexa::runtime {

// 32-byte aligned space for n values of T in `v`, which the caller keeps (thread_local) between
// calls so that products of the sizes a model has allocate nothing after the first.
template <class T>
T* alignedScratch(std::vector<T>& v, size_t n) {
  v.resize(n + 32 / sizeof(T));
  return v.data() + ((32 - reinterpret_cast<uintptr_t>(v.data()) % 32) % 32) / sizeof(T);
}

}  // namespace sonvexa::runtime
