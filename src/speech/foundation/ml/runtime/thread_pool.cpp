#include "speech/foundation/ml/runtime/thread_pool.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sonvexa::runtime {
namespace detail {
namespace {

thread_local bool tInsidePiece = false;

struct Job {
  RangeFn fn;
  const void* context;
  int64_t n, grain, pieces;
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> done{0};
  std::atomic<int> active{0};  // helpers that may still touch the job
  int helpersWanted = 0;       // guarded by the pool's mutex
};

void work(Job& job) {
  const bool outer = tInsidePiece;
  tInsidePiece = true;
  for (;;) {
    const int64_t p = job.next.fetch_add(1, std::memory_order_relaxed);
    if (p >= job.pieces) break;
    const int64_t begin = p * job.grain;
    job.fn(job.context, begin, std::min(job.n, begin + job.grain));
    job.done.fetch_add(1, std::memory_order_release);
  }
  tInsidePiece = outer;
}

// Helpers stay awake this long after their last piece: a model runs products back to back, and
// waking a sleeping thread costs tens of microseconds, as much as a whole decoder-step product.
constexpr auto kSpin = std::chrono::microseconds(300);

class Pool {
 public:
  static Pool& shared() {
    // Never destroyed: helpers may be waiting on it while the process exits.
    static Pool* pool = new Pool();
    return *pool;
  }

  int helperCount() {
    std::call_once(m_started, [this] {
      const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
      for (int i = 0; i + 1 < hw; ++i) std::thread([this] { helperLoop(); }).detach();
      m_helpers = std::max(0, hw - 1);
    });
    return m_helpers;
  }

  void run(Job& job, int helpers) {
    helpers = static_cast<int>(std::min<int64_t>({helpers, helperCount(), job.pieces - 1}));
    int wake = 0;
    if (helpers > 0) {
      std::lock_guard<std::mutex> lock(m_mutex);
      job.helpersWanted = helpers;
      m_open.push_back(&job);
      m_openCount.fetch_add(1, std::memory_order_release);
      // Helpers still awake from the last job take it without a wake-up.
      wake = std::min(helpers - std::min(helpers, m_spinning.load(std::memory_order_relaxed)), m_sleeping);
    }
    for (int i = 0; i < wake; ++i) m_wake.notify_one();
    work(job);
    if (helpers > 0) {
      std::lock_guard<std::mutex> lock(m_mutex);
      close(job);
    }
    // Only pieces already claimed are waited for; helpers that never came are not.
    for (int spins = 0; job.done.load(std::memory_order_acquire) < job.pieces ||
                        job.active.load(std::memory_order_acquire) > 0;
         ++spins) {
      if (spins < 4096)
        _mm_pause();
      else
        std::this_thread::yield();
    }
  }

 private:
  Pool() = default;

  void close(Job& job) {
    auto it = std::find(m_open.begin(), m_open.end(), &job);
    if (it == m_open.end()) return;
    m_open.erase(it);
    m_openCount.fetch_sub(1, std::memory_order_relaxed);
  }

  // Jobs without pieces left leave the list here, so that a sleeping helper's wake-up condition
  // (a job in the list) means there is work to claim.
  Job* claim() {
    while (!m_open.empty()) {
      Job* job = m_open.front();
      if (job->next.load(std::memory_order_relaxed) >= job->pieces) {
        close(*job);
        continue;
      }
      job->active.fetch_add(1, std::memory_order_relaxed);
      if (--job->helpersWanted == 0) close(*job);
      return job;
    }
    return nullptr;
  }

  void helperLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    bool worked = false;
    for (;;) {
      if (Job* job = claim()) {
        lock.unlock();
        work(*job);
        job->active.fetch_sub(1, std::memory_order_release);  // the job may be gone after this
        lock.lock();
        worked = true;
        continue;
      }
      // Only a helper that just worked waits awake for the next job; the others sleep at once,
      // so idle helpers take no time from busy threads.
      if (worked) {
        worked = false;
        m_spinning.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
        bool seen = false;
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (unsigned i = 1;; ++i) {
          if (m_openCount.load(std::memory_order_acquire) > 0) {
            seen = true;
            break;
          }
          if ((i & 127) == 0 && std::chrono::steady_clock::now() > until) break;
          _mm_pause();
        }
        lock.lock();
        m_spinning.fetch_sub(1, std::memory_order_relaxed);
        if (seen) continue;
      }
      ++m_sleeping;
      m_wake.wait(lock, [this] { return !m_open.empty(); });
      --m_sleeping;
    }
  }

  std::once_flag m_started;
  int m_helpers = 0;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<Job*> m_open;  // jobs that still take helpers
  std::atomic<int> m_openCount{0};
  std::atomic<int> m_spinning{0};
  int m_sleeping = 0;
};

}  // namespace

void parallelRun(int64_t n, int64_t grain, int threads, RangeFn fn, const void* context) {
  if (tInsidePiece) {
    fn(context, 0, n);
    return;
  }
  Job job;
  job.fn = fn;
  job.context = context;
  job.n = n;
  job.grain = grain;
  job.pieces = (n + grain - 1) / grain;
  Pool::shared().run(job, threads - 1);
}

}  // namespace detail

int64_t pieceSize(int64_t n, int threads, int64_t minimum, int perThread) {
  const int64_t pieces = std::max<int64_t>(1, static_cast<int64_t>(threads) * perThread);
  return std::max(std::max<int64_t>(1, minimum), (n + pieces - 1) / pieces);
}

}  // namespace sonvexa::runtime
