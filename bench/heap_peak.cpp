// The allocator's entry points wrap glibc's own, counting the usable size of each block. A
// process-wide count: the benchmarks that read it run their work on one thread.
#include "heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<long long> held{0};
std::atomic<long long> peak{0};

void counted(void* p) {
  if (!p) return;
  const long long now =
      held.fetch_add(static_cast<long long>(malloc_usable_size(p))) + static_cast<long long>(malloc_usable_size(p));
  long long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void released(void* p) {
  if (p) held.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  counted(p);
  return p;
}

void free(void* p) {
  released(p);
  __libc_free(p);
}

void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  counted(p);
  return p;
}

void* realloc(void* old, size_t size) {
  released(old);
  void* p = __libc_realloc(old, size);
  // A failed growth leaves the old block in place.
  counted(p || size == 0 ? p : old);
  return p;
}

void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  counted(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

namespace dorvu::bench {

HeapPeak::HeapPeak() : m_base(held.load()) { peak.store(m_base); }

size_t HeapPeak::bytes() const {
  const long long top = peak.load() - m_base;
  return top > 0 ? static_cast<size_t>(top) : 0;
}

}  // namespace dorvu::bench
