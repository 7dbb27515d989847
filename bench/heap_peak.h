#pragma once

#include <cstddef>

// The most heap a piece of work held at once, counted at the C allocator, so that ICU's and Qt's
// buffers count beside the program's own. Linked into the benchmarks that report it.
namespace dorvu::bench {

class HeapPeak {
 public:
  // Counts from now: what was already held is the base.
  HeapPeak();
  // The highest count above the base since construction, in bytes.
  size_t bytes() const;

 private:
  long long m_base;
};

}  // namespace dorvu::bench
