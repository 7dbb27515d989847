#include "platform/local_hardware.h"

#include <sched.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace dorvu {

namespace {

// Evicts a buffer from every cache level, so that the read that follows reads memory rather
// than a cache as large as the buffer. Elsewhere than x86 the buffer is kept
// larger than common caches instead.
void evict(const char* data, std::size_t bytes) {
#if defined(__x86_64__) || defined(__i386__)
  for (std::size_t at = 0; at < bytes; at += 64) _mm_clflush(data + at);
  _mm_mfence();
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

unsigned bandwidthProbeThreads(unsigned usableCores) {
  return std::clamp(usableCores, 1u, kBandwidthProbeMaxThreads);
}

namespace {

unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// Four running sums, so that the loads and not one chain of additions set the pace.
std::uint64_t sumWords(const std::uint64_t* p, std::size_t n) {
  std::uint64_t a = 0, b = 0, c = 0, d = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a += p[i];
    b += p[i + 1];
    c += p[i + 2];
    d += p[i + 3];
  }
  for (; i < n; ++i) a += p[i];
  return a + b + c + d;
}

// One timed read of the whole buffer: each thread evicts its slice, waits for the start, then
// reads it; the time runs from the start to the last thread's end.
double timedRead(std::vector<std::uint64_t>& buffer, unsigned threads, std::atomic<std::uint64_t>& sink) {
  const std::size_t slice = buffer.size() / threads;
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::chrono::steady_clock::time_point> ends(threads);
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const std::uint64_t* from = buffer.data() + t * slice;
      evict(reinterpret_cast<const char*>(from), slice * sizeof(std::uint64_t));
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      sink.fetch_add(sumWords(from, slice), std::memory_order_relaxed);
      ends[t] = std::chrono::steady_clock::now();
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  for (auto& worker : pool) worker.join();
  const auto last = *std::max_element(ends.begin(), ends.end());
  const double s = std::chrono::duration<double>(last - start).count();
  return s > 0 ? double(slice * threads * sizeof(std::uint64_t)) / s / 1e9 : 0;
}

}  // namespace

double measuredMemoryBandwidthGBps() {
  // The fastest of several reads counted: one thread the scheduler sets aside holds up a whole
  // read on a busy machine. The buffer is all it holds: a probe of hundreds of MB raised the peak
  // memory of the first screen that asked by as much.
  static const double measured = [] {
    constexpr int kRuns = 8;
    const unsigned threads = bandwidthProbeThreads(usableCores());
    std::vector<std::uint64_t> buffer(kBandwidthProbeBytes / sizeof(std::uint64_t), 1);
    std::atomic<std::uint64_t> sink{0};
    double best = 0;
    for (int run = 0; run < kRuns; ++run) best = std::max(best, timedRead(buffer, threads, sink));
    buffer[0] = sink.load();  // keeps the reads observable
    return best > 0 ? best : 100.0;
  }();
  return measured;
}

LocalHardware LocalHardware::current() {
  LocalHardware h;
  std::ifstream cpu("/proc/cpuinfo");
  for (std::string line; std::getline(cpu, line);) {
    if (line.rfind("model name", 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) break;
    const auto first = line.find_first_not_of(" \t", colon + 1);
    const auto last = line.find_last_not_of(" \t\r");
    if (first != std::string::npos && last != std::string::npos && last >= first)
      h.chip = line.substr(first, last - first + 1);
    break;
  }
  struct sysinfo info {};
  if (::sysinfo(&info) == 0)
    h.totalRAMGB = static_cast<double>(info.totalram) * info.mem_unit / static_cast<double>(1ULL << 30);
  struct statvfs fsInfo {};
  if (const char* home = std::getenv("HOME"); home && ::statvfs(home, &fsInfo) == 0)
    h.freeDiskGB = static_cast<double>(fsInfo.f_bavail) * static_cast<double>(fsInfo.f_frsize) / 1e9;
  h.memoryBandwidthGBps = measuredMemoryBandwidthGBps();
  return h;
}

}  // namespace dorvu
