#include "speech/foundation/ml/runtime/thread_pool.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "speech/foundation/usable_processors.h"

namespace sonvexa::runtime {
namespace detail {
namespace {

thread_local bool tInsidePiece = false;

std::atomic<void (*)()> gJoinHook{nullptr};

// A job lives in one of the pool's slots, never on a caller's stack, so a helper that looks at
// a slot late touches memory that is still there. Everything a helper needs to join or leave
// is in one word: the slot's generation (odd while a caller owns it or helpers are still
// inside), the helpers inside, the seats still free and whether the caller has gone. Joining
// validates the generation and takes a seat in one compare-and-swap, so the claim path takes
// no lock. The caller returns once every piece is done, not when the helpers have left: one
// the system set aside after it joined and before it took a piece holds nothing, and the
// caller did its pieces meanwhile. The last helper to leave a slot its caller left frees it.
struct alignas(64) Slot {
  std::atomic<uint64_t> state{0};
  RangeFn fn = nullptr;
  const void* context = nullptr;
  int64_t n = 0, grain = 1, pieces = 0;
  bool byOwner = false;  // pieces claimed in `taken`, each thread's own first
  int64_t owners = 1;    // threads the pieces are dealt to
  alignas(64) std::atomic<int64_t> next{0};
  std::atomic<uint64_t> taken{0};
  alignas(64) std::atomic<int64_t> done{0};  // pieces finished
};

constexpr uint64_t kSeatMask = 0x7fff;
constexpr uint64_t kCallerGone = uint64_t{1} << 15;
constexpr uint64_t kOneActive = uint64_t{1} << 16;
constexpr uint64_t kActiveMask = kSeatMask << 16;

uint64_t generation(uint64_t s) { return s >> 32; }
bool owned(uint64_t s) { return (generation(s) & 1) != 0; }
uint64_t seats(uint64_t s) { return s & kSeatMask; }
uint64_t active(uint64_t s) { return (s & kActiveMask) >> 16; }

// Takes piece p of a dealt job if no thread has it yet.
bool claim(Slot& slot, int64_t p) {
  const uint64_t bit = uint64_t{1} << p;
  return (slot.taken.load(std::memory_order_relaxed) & bit) == 0 &&
         (slot.taken.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
}

// Pieces done are counted once per thread and job, as they leave: one shared write per thread
// instead of one per piece on the line the caller watches.
void work(Slot& slot, int self) {
  const bool outer = tInsidePiece;
  tInsidePiece = true;
  int64_t ran = 0;
  const auto runPiece = [&](int64_t begin, int64_t end) {
    slot.fn(slot.context, begin, end);
    ++ran;
  };
  if (slot.byOwner) {
    // Own pieces are self, self + owners, …; then whatever the others left.
    const int64_t own = self % slot.owners;
    for (int64_t p = own; p < slot.pieces; p += slot.owners)
      if (claim(slot, p)) runPiece(p, p + 1);
    for (int64_t i = 1; i < slot.pieces; ++i) {
      const int64_t p = (own + i) % slot.pieces;
      if (claim(slot, p)) runPiece(p, p + 1);
    }
  } else {
    for (;;) {
      const int64_t p = slot.next.fetch_add(1, std::memory_order_relaxed);
      if (p >= slot.pieces) break;
      const int64_t begin = p * slot.grain;
      runPiece(begin, std::min(slot.n, begin + slot.grain));
    }
  }
  // The caller may return once the count is complete.
  if (ran > 0) slot.done.fetch_add(ran, std::memory_order_release);
  tInsidePiece = outer;
}

// Callers at once beyond this run their loops alone; a dictation app has a handful.
constexpr int kSlots = 16;

// A helper that worked lately, or one of the first helpers as many as the last job asked for,
// waits awake for the next job, since a model runs products back to back and a wake-up costs
// tens of microseconds (more in a virtual machine). How long it waits adapts: doubled when a
// job came in time, halved when none did, so sparse work (a diariser's or a voice detector's
// steps) does not keep seven threads spinning between jobs.
constexpr int64_t kMinSpinMicros = 20;
constexpr int64_t kMaxSpinMicros = 300;
// How long after its last piece a helper counts as one that jobs still use.
constexpr int64_t kRecentMicros = 2000;
// A gap this long between two looks at the clock while spinning (a few microseconds apart) means
// the helper did not run in between.
constexpr auto kSetAside = std::chrono::microseconds(50);
// Inside a section a helper waits awake this long (time it ran, not time it was set aside)
// since it last worked, then sleeps until a job wakes it. Waiting awake for the whole section
// kept seven helpers spinning through a prediction whose jobs had seats for two (a diariser's
// LSTM beside its embedding, half the processor samples), and on a loaded machine the spinning
// took the processor from the threads that held pieces. Steps' jobs come microseconds apart,
// so helpers that work never reach it.
constexpr auto kSectionSpin = std::chrono::microseconds(500);

enum class Waited { Job, Section, Expired };

class Pool {
 public:
  static Pool& shared() {
    // Never destroyed: helpers may be waiting on it while the process exits.
    static Pool* pool = new Pool();
    return *pool;
  }

  int helperCount() {
    std::call_once(m_started, [this] {
      const int hw = usableProcessors();
      m_helpers = std::min(std::max(0, hw - 1), static_cast<int>(kSeatMask));
      m_sleepers = std::make_unique<Sleeper[]>(static_cast<size_t>(m_helpers));
      for (int i = 0; i < m_helpers; ++i) std::thread([this, i] { helperLoop(i); }).detach();
    });
    return m_helpers;
  }

  void beginSection(int helpers) {
    helpers = std::min(helpers, helperCount());
    if (helpers <= 0) return;
    // Helpers asleep are left to the jobs to wake, as many as come in time: waking them all
    // here made a short prediction after a pause wake seven helpers for a job that one or two
    // could join, and spin them for the rest of it.
    m_sectionSeats.fetch_add(helpers, std::memory_order_seq_cst);
  }

  int sleeping() const { return m_sleeping.load(std::memory_order_seq_cst); }

  void endSection(int helpers) {
    helpers = std::min(helpers, helperCount());
    if (helpers > 0) m_sectionSeats.fetch_sub(helpers, std::memory_order_seq_cst);
  }

  void run(RangeFn fn, const void* context, int64_t n, int64_t grain, int helpers, bool byOwner) {
    const int64_t pieces = (n + grain - 1) / grain;
    helpers = static_cast<int>(std::min<int64_t>({helpers, helperCount(), pieces - 1}));
    Slot* slot = helpers > 0 ? acquire() : nullptr;
    if (slot == nullptr) {
      const bool outer = tInsidePiece;
      tInsidePiece = true;
      for (int64_t b = 0; b < n; b += grain) fn(context, b, std::min(n, b + grain));
      tInsidePiece = outer;
      return;
    }
    slot->byOwner = byOwner;
    slot->owners = helpers + 1;
    slot->taken.store(0, std::memory_order_relaxed);
    slot->fn = fn;
    slot->context = context;
    slot->n = n;
    slot->grain = grain;
    slot->pieces = pieces;
    slot->next.store(0, std::memory_order_relaxed);
    slot->done.store(0, std::memory_order_relaxed);
    const uint64_t mine = slot->state.load(std::memory_order_relaxed);
    slot->state.store(mine | static_cast<uint64_t>(helpers), std::memory_order_seq_cst);
    if (m_recentSeats.load(std::memory_order_relaxed) != helpers)
      m_recentSeats.store(helpers, std::memory_order_relaxed);
    m_published.fetch_add(1, std::memory_order_seq_cst);
    // Helpers still awake take the job without a wake-up. Only when fewer are awake than there
    // are seats is a sleeping one woken, once, and each helper that joins wakes the next while
    // that is still so: the caller pays one wake at most. Waking regardless (a 4-thread job with
    // seven helpers) cost a wake per job, and the woken helper, late, held up the caller.
    // Helpers inside another caller's job are awake but not free: counted as free, two
    // predictions side by side woke no one for the second's jobs, which then waited for the
    // first's helpers or ran on the caller alone.
    const int sleeping = m_sleeping.load(std::memory_order_seq_cst);
    if (sleeping > 0 && m_helpers - sleeping - m_working.load(std::memory_order_seq_cst) < helpers) wakeOne();
    work(*slot, 0);
    // No new helper may join now; only pieces already taken are waited for, never a helper.
    slot->state.fetch_and(~kSeatMask, std::memory_order_acq_rel);
    for (int spins = 0; slot->done.load(std::memory_order_acquire) < pieces; ++spins) {
      if (spins < 4096) _mm_pause();
      else std::this_thread::yield();
    }
    // Free the slot, or leave that to the last helper still inside (it finds no piece left).
    uint64_t s = slot->state.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t next = active(s) == 0 ? (generation(mine) + 1) << 32 : s | kCallerGone;
      if (slot->state.compare_exchange_weak(s, next, std::memory_order_acq_rel, std::memory_order_acquire)) break;
    }
  }

 private:
  Pool() = default;

  Slot* acquire() {
    for (Slot& slot : m_slots) {
      uint64_t s = slot.state.load(std::memory_order_relaxed);
      if (owned(s)) continue;
      // A free slot has no helper inside and no seat: none can join until it is published.
      if (slot.state.compare_exchange_strong(s, (generation(s) + 1) << 32, std::memory_order_acquire,
                                             std::memory_order_relaxed))
        return &slot;
    }
    return nullptr;
  }

  Slot* join(int start) {
    for (int i = 0; i < kSlots; ++i) {
      Slot& slot = m_slots[static_cast<size_t>((start + i) % kSlots)];
      uint64_t s = slot.state.load(std::memory_order_acquire);
      while (owned(s) && seats(s) > 0) {
        if (slot.state.compare_exchange_weak(s, s - 1 + kOneActive, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
          // Seats left that the helpers awake and in no job cannot fill: wake that many.
          // Counting those already inside (this job's or another caller's) as free stopped the
          // chain at half the seats, and a job after a pause then ran on half its threads;
          // waking one at a time, each joining helper the next, made the last of seven a chain
          // of wake-ups late.
          const int working = m_working.fetch_add(1, std::memory_order_seq_cst) + 1;
          const int sleeping = m_sleeping.load(std::memory_order_seq_cst);
          for (int missing = static_cast<int>(seats(s)) - 1 - (m_helpers - sleeping - working);
               missing > 0 && wakeOne();)
            --missing;
          return &slot;
        }
      }
    }
    return nullptr;
  }

  // The caller may be gone; the last one out of a slot it left frees it.
  static void leave(Slot& slot) {
    const uint64_t s = slot.state.fetch_sub(kOneActive, std::memory_order_acq_rel);
    if ((s & kCallerGone) != 0 && active(s) == 1)
      slot.state.store((generation(s) + 1) << 32, std::memory_order_release);
  }

  bool anySeat() const {
    for (const Slot& slot : m_slots) {
      const uint64_t s = slot.state.load(std::memory_order_seq_cst);
      if (owned(s) && seats(s) > 0) return true;
    }
    return false;
  }

  // Wakes the sleeping helper of lowest index, if any: the helpers that work are then the same
  // few from job to job (their caches still hold what the last job left), and those a section
  // keeps awake are the ones that work. Exactly one of a waker and the sleeper itself takes the
  // sleeper off the count.
  bool wakeOne() {
    for (int i = 0; i < m_helpers; ++i) {
      Sleeper& s = m_sleepers[static_cast<size_t>(i)];
      bool asleep = true;
      if (s.asleep.load(std::memory_order_seq_cst) &&
          s.asleep.compare_exchange_strong(asleep, false, std::memory_order_seq_cst)) {
        m_sleeping.fetch_sub(1, std::memory_order_seq_cst);
        s.bell.fetch_add(1, std::memory_order_release);
        s.bell.notify_one();
        return true;
      }
    }
    return false;
  }

  void sleep(int index) {
    Sleeper& me = m_sleepers[static_cast<size_t>(index)];
    // The bell is read before this helper shows as asleep: a ring after that changes it, and
    // the wait below then returns at once.
    const uint32_t bell = me.bell.load(std::memory_order_acquire);
    me.asleep.store(true, std::memory_order_seq_cst);
    m_sleeping.fetch_add(1, std::memory_order_seq_cst);
    // Counted before the last look for work: a caller that publishes after that look sees the
    // count and rings.
    if (!anySeat()) me.bell.wait(bell, std::memory_order_acquire);
    bool asleep = true;
    if (me.asleep.compare_exchange_strong(asleep, false, std::memory_order_seq_cst))
      m_sleeping.fetch_sub(1, std::memory_order_seq_cst);
  }

  // Spins until a job is published after `published`, or (in a section) the section no longer
  // keeps this helper, or this helper has run `budget` without either; `spent` gathers the
  // time it ran. A stretch the system (or a virtual machine's host) took the processor away
  // for is not counted, or a helper set aside for a moment would go to sleep at once on its
  // return and the next job would pay for its wake.
  Waited spin(uint64_t published, std::chrono::nanoseconds budget, std::chrono::nanoseconds& spent, int index,
              bool inSection) {
    auto last = std::chrono::steady_clock::now();
    for (unsigned i = 1;; ++i) {
      if (m_published.load(std::memory_order_acquire) != published) return Waited::Job;
      if ((i & 127) == 0) {
        if (inSection && m_sectionSeats.load(std::memory_order_relaxed) <= index) return Waited::Section;
        const auto now = std::chrono::steady_clock::now();
        if (now - last <= kSetAside) spent += now - last;
        last = now;
        if (spent >= budget) return Waited::Expired;
        // Now and then the processor is offered to any other thread that is waiting for it: on
        // a machine with more threads than cores, one of those may be the thread whose work
        // every helper is waiting for.
        if (inSection && (i & 1023) == 0) std::this_thread::yield();
      }
      _mm_pause();
    }
  }

  void helperLoop(int index) {
    const int start = index % kSlots;
    int64_t spinMicros = kMaxSpinMicros;
    // When this helper last worked, and the time it has since spun inside sections.
    auto worked = std::chrono::steady_clock::time_point{};
    std::chrono::nanoseconds sectionIdle{0};
    for (;;) {
      const uint64_t published = m_published.load(std::memory_order_acquire);
      if (Slot* slot = join(start)) {
        if (auto hook = gJoinHook.load(std::memory_order_relaxed)) hook();
        work(*slot, index + 1);
        leave(*slot);
        m_working.fetch_sub(1, std::memory_order_seq_cst);
        worked = std::chrono::steady_clock::now();
        sectionIdle = {};
        continue;
      }
      const int sectionSeats = m_sectionSeats.load(std::memory_order_relaxed);
      if (index < sectionSeats) {
        // Awake until the next job or the section's end, however long the caller takes, as
        // long as this helper has not spun long without working; then asleep until a job
        // wakes it. A job published meanwhile that had no seat for it does not restart the
        // wait, or jobs with seats for others would keep it spinning for nothing.
        if (sectionIdle < kSectionSpin && spin(published, kSectionSpin, sectionIdle, index, true) != Waited::Expired)
          continue;
        sleep(index);
        continue;
      }
      // Helpers that have not worked lately and are beyond what the last job asked for sleep at
      // once, so idle helpers take no time from busy threads. One that worked lately stays awake
      // even when the last job had no seat for it (an encoder's small row jobs, on four threads,
      // come between products on eight, which would otherwise each start with a wake), unless a
      // section keeps others awake for its jobs.
      const bool recent = std::chrono::steady_clock::now() - worked < std::chrono::microseconds(kRecentMicros);
      if ((sectionSeats == 0 && recent) || index < m_recentSeats.load(std::memory_order_relaxed)) {
        // Waiting on until the job this helper worked on has ended was tried, for helpers that
        // run out of pieces early: it gained nothing once products hand out shrinking runs,
        // and when steps come sparsely, helpers spinning through a step took the processor
        // from the one still working and made the step several times slower.
        std::chrono::nanoseconds spent{0};
        const bool seen = spin(published, std::chrono::microseconds(spinMicros), spent, index, false) == Waited::Job;
        spinMicros = seen ? std::min(kMaxSpinMicros, spinMicros * 2) : std::max(kMinSpinMicros, spinMicros / 2);
        if (seen) continue;
      }
      sleep(index);
    }
  }

  // One per helper, on a line of its own: a sleeping helper waits on its own bell, so a caller
  // can wake exactly the one it wants.
  struct alignas(64) Sleeper {
    std::atomic<uint32_t> bell{0};
    std::atomic<bool> asleep{false};
  };

  std::once_flag m_started;
  int m_helpers = 0;
  std::array<Slot, kSlots> m_slots;
  alignas(64) std::atomic<uint64_t> m_published{0};
  alignas(64) std::atomic<int> m_sleeping{0};
  // Helpers inside a job, any caller's (counted from joining to leaving).
  std::atomic<int> m_working{0};
  // Seats the last job offered: that many helpers keep waiting awake.
  std::atomic<int> m_recentSeats{0};
  // Helpers the open sections keep awake, summed.
  alignas(64) std::atomic<int> m_sectionSeats{0};
  std::unique_ptr<Sleeper[]> m_sleepers;
};

}  // namespace

void parallelRun(int64_t n, int64_t grain, int threads, RangeFn fn, const void* context) {
  if (tInsidePiece) {
    fn(context, 0, n);
    return;
  }
  Pool::shared().run(fn, context, n, grain, threads - 1, false);
}

void partsRun(int parts, int threads, RangeFn fn, const void* context) {
  if (tInsidePiece) {
    for (int p = 0; p < parts; ++p) fn(context, p, p + 1);
    return;
  }
  // More parts than claim bits: claimed in turn instead.
  Pool::shared().run(fn, context, parts, 1, threads - 1, parts <= 64);
}

void sectionBegin(int threads) {
  if (!tInsidePiece) Pool::shared().beginSection(threads - 1);
}

void sectionEnd(int threads) {
  if (!tInsidePiece) Pool::shared().endSection(threads - 1);
}

int sleepingHelpers() { return Pool::shared().sleeping(); }

void waitForCount(const std::atomic<int64_t>& count, int64_t target) {
  for (int spins = 0; count.load(std::memory_order_acquire) < target; ++spins) {
    if (spins < 4096) _mm_pause();
    else std::this_thread::yield();
  }
}

void setJoinHookForTests(void (*hook)()) { gJoinHook.store(hook, std::memory_order_relaxed); }

int poolHelpers() { return Pool::shared().helperCount(); }

}  // namespace detail

int64_t pieceSize(int64_t n, int threads, int64_t minimum, int perThread) {
  const int64_t pieces = std::max<int64_t>(1, static_cast<int64_t>(threads) * perThread);
  return std::max(std::max<int64_t>(1, minimum), (n + pieces - 1) / pieces);
}

}  // namespace sonvexa::runtime
