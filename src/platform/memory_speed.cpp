#include "platform/memory_speed.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/setting_keys.h"
#include "platform/user_defaults.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace dorvu {

namespace {

// Evicts a buffer from every cache level, so that the read that follows reads memory rather
// than a cache as large as the buffer. Elsewhere than x86 the buffer is kept larger than common
// caches' share of one thread instead.
void evict(const char* data, std::size_t bytes) {
#if defined(__x86_64__) || defined(__i386__)
  for (std::size_t at = 0; at < bytes; at += 64) _mm_clflush(data + at);
  _mm_mfence();
#else
  (void)data;
  (void)bytes;
#endif
}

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
double timedRead(const std::uint64_t* buffer, std::size_t words, unsigned threads, std::atomic<std::uint64_t>& sink) {
  const std::size_t slice = words / threads;
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::chrono::steady_clock::time_point> ends(threads);
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const std::uint64_t* from = buffer + t * slice;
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

// Past any memory a desktop or server has; a kept figure beyond it is not one.
constexpr double kMostGBps = 10000;

bool plausible(double gbps) { return std::isfinite(gbps) && gbps > 0 && gbps <= kMostGBps; }

std::mutex& figureMutex() {
  static std::mutex m;
  return m;
}
UserDefaults*& keptIn() {
  static UserDefaults* d = nullptr;
  return d;
}
std::optional<double>& figureOfThisRun() {
  static std::optional<double> f;
  return f;
}

}  // namespace

unsigned bandwidthProbeThreads(unsigned usableCores) { return std::clamp(usableCores, 1u, kBandwidthProbeMaxThreads); }

double measureMemoryBandwidthGBps() {
  // Mapped for this alone, so that unmapping gives the pages back at once rather than leaving
  // them to the heap. 100 GB/s stands in when the memory cannot be had.
  void* mapped = ::mmap(nullptr, kBandwidthProbeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return 100.0;
  auto* words = static_cast<std::uint64_t*>(mapped);
  const std::size_t count = kBandwidthProbeBytes / sizeof(std::uint64_t);
  std::fill(words, words + count, 1);  // every page backed before the first read
  const unsigned threads = bandwidthProbeThreads(usableCores());
  std::atomic<std::uint64_t> sink{0};
  // The fastest of many short reads: one thread the scheduler sets aside holds up a whole read on
  // a busy machine, and a short read has the better chance of finding the machine quiet.
  double best = 0;
  for (int run = 0; run < kBandwidthProbeRuns; ++run) best = std::max(best, timedRead(words, count, threads, sink));
  words[0] = sink.load();  // keeps the reads observable
  ::munmap(mapped, kBandwidthProbeBytes);
  return best > 0 ? best : 100.0;
}

std::string memorySpeedMachine(const std::string& chip, double totalRAMGB) {
  return (chip.empty() ? std::string("unknown processor") : chip) + " \u00B7 " +
         std::to_string(std::thread::hardware_concurrency()) + " threads \u00B7 " +
         std::to_string(std::isfinite(totalRAMGB) ? std::llround(totalRAMGB) : 0) + " GB";
}

double recordedMemorySpeedGBps(UserDefaults* record, const std::string& machine,
                               const std::function<double()>& measure) {
  if (record) {
    const nlohmann::json kept = record->get(settings::kMachineMemorySpeed);
    if (kept.is_object()) {
      const auto m = kept.find("machine");
      const auto g = kept.find("GBps");
      if (m != kept.end() && m->is_string() && *m == machine && g != kept.end() && g->is_number() &&
          plausible(g->get<double>()))
        return g->get<double>();
    }
  }
  const double measured = measure();
  if (record && plausible(measured))
    record->put(settings::kMachineMemorySpeed, nlohmann::json{{"machine", machine}, {"GBps", measured}});
  return measured;
}

void keepMemorySpeedIn(UserDefaults* defaults) {
  std::lock_guard lock(figureMutex());
  keptIn() = defaults;
}

double memorySpeedGBps(const std::string& machine) {
  // One measurement at a time, and callers from every screen wait for the one under way.
  std::lock_guard lock(figureMutex());
  if (!figureOfThisRun()) figureOfThisRun() = recordedMemorySpeedGBps(keptIn(), machine, measureMemoryBandwidthGBps);
  return *figureOfThisRun();
}

}  // namespace dorvu
