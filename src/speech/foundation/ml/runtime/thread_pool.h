#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace sonvexa::runtime {

namespace detail {
using RangeFn = void (*)(const void* context, int64_t begin, int64_t end);
void parallelRun(int64_t n, int64_t grain, int threads, RangeFn fn, const void* context);
void partsRun(int parts, int threads, RangeFn fn, const void* context);
void sectionBegin(int threads);
void sectionEnd(int threads);
// Pool helpers asleep now, and the pool's size (for tests and diagnostics).
int sleepingHelpers();
int poolHelpers();
// Tests only: a function each helper calls after it has joined a job and before it looks for a
// piece (nullptr: none), to hold a helper there as the system may.
void setJoinHookForTests(void (*hook)());
// Returns once `count` holds at least `target`, spinning and then yielding the processor.
void waitForCount(const std::atomic<int64_t>& count, int64_t target);
}  // namespace detail

// While one is open on any thread, the first `threads - 1` pool helpers wait awake for the next
// job for far longer than they otherwise would: until they have spun half a millisecond of their
// own running time without working (time the system took the processor away is not counted).
// A model's prediction opens one around its steps: on a busy or virtual machine, a step that
// takes a while on one thread (or a caller the host sets aside for a few milliseconds) otherwise
// sent every helper to sleep, and each helper's wake-up then cost far more than the work it came
// for. Helpers that have spun that long sleep so as not to take the processor from threads that
// work; the next job wakes as many as it has seats for. Sections nest and may be open on several
// threads at once (the helpers kept awake are then their sum, at most the pool's size); they
// never change which results a loop computes.
class ParallelSection {
 public:
  explicit ParallelSection(int threads) : m_threads(threads > 1 ? threads : 0) {
    if (m_threads > 0) detail::sectionBegin(m_threads);
  }
  ~ParallelSection() {
    if (m_threads > 0) detail::sectionEnd(m_threads);
  }
  ParallelSection(const ParallelSection&) = delete;
  ParallelSection& operator=(const ParallelSection&) = delete;

 private:
  int m_threads;
};

// Runs fn(begin, end) over [0, n) in pieces of `grain` items (the last may be shorter) on up to
// `threads` threads, the calling one included, and returns when every piece is done. With one
// thread, or when the range is a single piece, fn gets the whole range in one call.
//
// The pieces are claimed one at a time from a counter, and the caller waits only for pieces
// that were claimed, never for a helper to turn up or to leave. On a busy machine a helper that is not
// scheduled in time simply takes no piece and the caller does the work itself, instead of
// every product waiting for the slowest thread as a fork-join team does. Helpers join a job
// without a lock, so a decoder step's few short products cost little to hand out; helpers
// stay awake between jobs only as long as jobs have recently come that soon. Calls made from
// inside a piece run serially on that thread. fn must not throw: pieces are kernel loops.
template <class F>
void parallelFor(int64_t n, int64_t grain, int threads, const F& fn) {
  static_assert(std::is_invocable_v<const F&, int64_t, int64_t>, "fn(begin, end)");
  if (n <= 0) return;
  if (grain < 1) grain = 1;
  if (threads <= 1 || n <= grain) {
    fn(int64_t{0}, n);
    return;
  }
  detail::parallelRun(
      n, grain, threads, [](const void* ctx, int64_t b, int64_t e) noexcept { (*static_cast<const F*>(ctx))(b, e); },
      &fn);
}

// Runs fn(part) once for every part in [0, parts) on up to `threads` threads, as parallelFor
// does, but parts are dealt to threads by number (the calling thread 0, pool helper i i + 1;
// thread t owns parts t, t + threads, …): each takes its own parts first and only then any
// part still left. A step that runs again and again over the same weights (a decoder step)
// thus mostly finds each part's rows in the caches of the core that read them last time.
// Beyond 64 parts they are claimed in turn, as parallelFor's pieces are.
template <class F>
void parallelParts(int parts, int threads, const F& fn) {
  static_assert(std::is_invocable_v<const F&, int>, "fn(part)");
  if (parts <= 0) return;
  if (threads <= 1 || parts == 1) {
    for (int p = 0; p < parts; ++p) fn(p);
    return;
  }
  detail::partsRun(
      parts, threads,
      [](const void* ctx, int64_t p, int64_t) noexcept { (*static_cast<const F*>(ctx))(static_cast<int>(p)); }, &fn);
}

// Runs fn(begin, end) over [0, n) cut into about `perThread` ranges per thread (whole multiples
// of `align` items but the last), dealt to threads by number as parallelParts deals its parts.
// For one-row products over large matrices (joint and decoder steps): each call, a thread
// reads the rows it read the call before, which are then still in the caches near its core
// (a processor with more than one L3 keeps them in that core's own), where pieces claimed in
// turn sent the same rows to a different core every step.
template <class F>
void parallelOwnedRanges(int64_t n, int64_t align, int threads, int perThread, const F& fn) {
  static_assert(std::is_invocable_v<const F&, int64_t, int64_t>, "fn(begin, end)");
  if (n <= 0) return;
  if (align < 1) align = 1;
  if (threads <= 1) {
    fn(int64_t{0}, n);
    return;
  }
  // Dealt by number only up to 64 parts (see parallelParts).
  const int64_t parts = std::max<int64_t>(threads, std::min<int64_t>(int64_t{threads} * std::max(1, perThread), 64));
  const int64_t per = std::max(align, ((n + parts - 1) / parts + align - 1) / align * align);
  const int count = static_cast<int>((n + per - 1) / per);
  parallelParts(count, threads, [&](int part) {
    const int64_t begin = part * per;
    fn(begin, begin + per < n ? begin + per : n);
  });
}

// Runs fn(begin, end) over [0, n), cut into `threads` equal ranges, one for each thread that
// joins: a thread works through its own range from the front in pieces that end where
// cut(begin, end) says (begin < cut <= end), then takes the back half of the largest range still
// left (an absent helper's whole range goes this way) and works through that the same way. With
// threads of equal speed each does exactly its own range, in order, and none waits for another;
// only a slower thread gives work away, and only from what it has not started. For products
// whose every piece streams weights that no other thread reads: pieces claimed in turn from one
// counter fall across the weights' blocks and make two threads read the same block.
template <class Cut, class F>
void parallelBalancedRanges(int64_t n, int threads, const Cut& cut, const F& fn, bool byThread = false) {
  static_assert(std::is_invocable_r_v<int64_t, const Cut&, int64_t, int64_t>, "cut(begin, end)");
  static_assert(std::is_invocable_v<const F&, int64_t, int64_t>, "fn(begin, end)");
  if (n <= 0) return;
  const auto serial = [&] {
    for (int64_t b = 0; b < n;) {
      const int64_t e = std::clamp(cut(b, n), b + 1, n);
      fn(b, e);
      b = e;
    }
  };
  // Each range is one word (begin in the low half, end in the high), so that taking from either
  // end is a single compare-and-swap.
  constexpr int kMaxRanges = 64;
  const int ranges = static_cast<int>(std::min<int64_t>({threads, kMaxRanges, n}));
  if (ranges <= 1 || n >= (int64_t{1} << 31)) {
    serial();
    return;
  }
  const auto pack = [](int64_t b, int64_t e) { return static_cast<uint64_t>(b) | (static_cast<uint64_t>(e) << 32); };
  const auto lo = [](uint64_t s) { return static_cast<int64_t>(s & 0xffffffffu); };
  const auto hi = [](uint64_t s) { return static_cast<int64_t>(s >> 32); };
  std::atomic<uint64_t> span[kMaxRanges];
  for (int r = 0; r < ranges; ++r) span[r].store(pack(n * r / ranges, n * (r + 1) / ranges), std::memory_order_relaxed);
  const auto run = [&](int64_t own) {
    std::atomic<uint64_t>& mine = span[own];
    for (;;) {
      for (uint64_t s = mine.load(std::memory_order_relaxed); lo(s) < hi(s);) {
        const int64_t b = lo(s), e = std::clamp(cut(b, hi(s)), b + 1, hi(s));
        if (!mine.compare_exchange_weak(s, pack(e, hi(s)), std::memory_order_relaxed)) continue;
        fn(b, e);
        s = mine.load(std::memory_order_relaxed);
      }
      // Nothing of its own left: the back half of the largest range, which becomes this
      // thread's own (others may take from it in turn). Only a range's owner stores into it,
      // and only once it is empty, so a thief's compare-and-swap on a stale value fails.
      bool took = false;
      while (!took) {
        int victim = -1;
        int64_t most = 0;
        uint64_t seen = 0;
        for (int r = 0; r < ranges; ++r) {
          const uint64_t s = span[r].load(std::memory_order_relaxed);
          if (hi(s) - lo(s) > most) most = hi(s) - lo(s), victim = r, seen = s;
        }
        if (victim < 0) return;
        const int64_t mid = lo(seen) + most / 2;
        if (span[victim].compare_exchange_strong(seen, pack(lo(seen), mid), std::memory_order_relaxed)) {
          mine.store(pack(mid, hi(seen)), std::memory_order_relaxed);
          took = true;
        }
      }
    }
  };
  if (byThread) parallelParts(ranges, ranges, [&](int own) { run(own); });
  else parallelFor(ranges, 1, ranges, [&](int64_t own, int64_t) { run(own); });
}

// As parallelBalancedRanges, but range r is dealt to thread r (the calling thread 0, pool helper
// i i + 1, as parallelParts deals parts): call after call a thread starts on the same range. For
// a stack of layers over the same positions (a convolution stack's frames), each layer then
// reads what the layer before wrote on that core; a slow thread still gives away the back of
// what it has not started.
template <class Cut, class F>
void parallelThreadRanges(int64_t n, int threads, const Cut& cut, const F& fn) {
  parallelBalancedRanges(n, threads, cut, fn, true);
}

// What parallelStagesAfter keeps from one call to the next when given one (see there): each
// stage's ranges and counts of items done, on lines of their own.
// Only parallelStagesAfter reads or writes its members.
struct StageBoard {
  StageBoard() = default;
  StageBoard(const StageBoard&) = delete;
  StageBoard& operator=(const StageBoard&) = delete;

  // A range's items still to take, [lo, hi) with the call's tag (see parallelStagesAfter); the
  // items done in it, counted over every call since the board was set up.
  struct Range {
    alignas(64) std::atomic<uint64_t> span{0};
    alignas(64) std::atomic<int64_t> done{0};
  };
  std::unique_ptr<Range[]> m_ranges;
  std::unique_ptr<int64_t[]> m_total;
  int m_stages = 0, m_count = 0;
  uint64_t m_calls = 0;
};

// Runs stages 0, 1, … in one hand-out: fn(stage, begin, end) over [0, size(stage)) of each, a
// piece of stage s > 0 only once the items of stage s − 1 that needs(s, begin, end) names (a
// pair [lo, hi), clipped to that stage's items) are done; it must read nothing else that an
// earlier stage writes. Within a stage the items are cut into `threads` equal ranges dealt by
// thread number as parallelThreadRanges deals them (each worked through in pieces that end where
// cut(stage, begin, end) says, a slow or absent thread's remainder taken by the others), so
// stage after stage a thread works on the same items: for a stack of layers over the same
// frames, most of what a layer reads was written on its own core, and a thread goes on to the
// next layer as soon as its neighbours have written what it reads there. A stack of small layers
// paid a hand-out per layer and each layer's helpers joined late; here the helpers join once.
// Only pieces that were started are waited for, never a thread that has not turned up: every
// item of a stage is taken before any thread moves on to the next.
//
// A caller that runs the same stages again and again (a model's prediction) may keep a board for
// them: a call that finds it set up for the same sizes and thread count starts without writing
// to it. Set up afresh by the caller each call, the ranges and counts were lines the other cores
// held, and a beat tracker's caller spent a tenth of a prediction on seven threads fetching them
// before the helpers could start (each line hundreds of nanoseconds away in a virtual machine).
// A board serves one call at a time.
template <class Size, class Cut, class Needs, class F>
void parallelStagesAfter(int stages, int threads, const Size& size, const Cut& cut, const Needs& needs, const F& fn,
                         StageBoard* board = nullptr) {
  static_assert(std::is_invocable_r_v<int64_t, const Size&, int>, "size(stage)");
  static_assert(std::is_invocable_r_v<int64_t, const Cut&, int, int64_t, int64_t>, "cut(stage, begin, end)");
  static_assert(std::is_invocable_v<const Needs&, int, int64_t, int64_t>, "needs(stage, begin, end)");
  static_assert(std::is_invocable_v<const F&, int, int64_t, int64_t>, "fn(stage, begin, end)");
  constexpr int kMaxRanges = 64;
  // A span is one word: begin, end and the tag of the call that last changed it (see below).
  constexpr int kBits = 24;
  constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;
  if (stages <= 0) return;
  int ranges = std::min(threads, kMaxRanges);
  StageBoard local;
  StageBoard& bd = board ? *board : local;
  bool same = bd.m_stages == stages && bd.m_count == ranges && bd.m_ranges;
  for (int s = 0; s < stages; ++s) {
    const int64_t n = std::max<int64_t>(0, size(s));
    if (n > static_cast<int64_t>(kMask)) ranges = 1;
    same = same && bd.m_total[static_cast<size_t>(s)] == n;
  }
  if (ranges <= 1) {
    for (int s = 0; s < stages; ++s)
      for (int64_t b = 0, n = std::max<int64_t>(0, size(s)); b < n;) {
        const int64_t e = std::clamp(cut(s, b, n), b + 1, n);
        fn(s, b, e);
        b = e;
      }
    return;
  }
  if (!same) {
    bd.m_total = std::make_unique<int64_t[]>(static_cast<size_t>(stages));
    for (int s = 0; s < stages; ++s) bd.m_total[static_cast<size_t>(s)] = std::max<int64_t>(0, size(s));
    bd.m_ranges = std::make_unique<StageBoard::Range[]>(static_cast<size_t>(stages) * static_cast<size_t>(ranges));
    bd.m_stages = stages;
    bd.m_count = ranges;
    bd.m_calls = 0;
  }
  const int64_t* const total = bd.m_total.get();
  StageBoard::Range* const span = bd.m_ranges.get();
  // Done counts only grow: this call's range is complete at (calls before + 1) times its items.
  const int64_t call = static_cast<int64_t>(bd.m_calls++);
  // A span whose tag is not this call's is its whole range, untaken: nobody resets the spans
  // between calls (a range of no items keeps an old tag, which reads as empty either way; a tag
  // seen again after 2^16 calls can only be such a range's).
  const uint64_t tag = static_cast<uint64_t>(call) & 0xffff;
  const auto pack = [tag](int64_t b, int64_t e) {
    return static_cast<uint64_t>(b) | (static_cast<uint64_t>(e) << kBits) | (tag << (2 * kBits));
  };
  const auto lo = [](uint64_t v) { return static_cast<int64_t>(v & kMask); };
  const auto hi = [](uint64_t v) { return static_cast<int64_t>((v >> kBits) & kMask); };
  const auto first = [&](int s, int64_t r) { return total[static_cast<size_t>(s)] * r / ranges; };
  const auto items = [&](int s, int64_t r) { return first(s, r + 1) - first(s, r); };
  // The span range r of stage s holds now, from the word read.
  const auto current = [&](int s, int64_t r, uint64_t raw) {
    return (raw >> (2 * kBits)) == tag ? raw : pack(first(s, r), first(s, r + 1));
  };
  // The range item i of stage s was dealt in.
  const auto rangeOf = [&](int s, int64_t i) {
    int64_t r = i * ranges / std::max<int64_t>(1, total[static_cast<size_t>(s)]);
    while (r > 0 && first(s, r) > i) --r;
    while (r + 1 < ranges && first(s, r + 1) <= i) ++r;
    return r;
  };
  // A board just set up holds zeros, which would read as this call's empty spans.
  if (!same)
    for (int s = 0; s < stages; ++s)
      for (int r = 0; r < ranges; ++r)
        span[static_cast<size_t>(s * ranges + r)].span.store(pack(first(s, r), first(s, r + 1)),
                                                             std::memory_order_relaxed);
  const auto stage = [&](int s, int own) {
    StageBoard::Range* const row = &span[static_cast<size_t>(s * ranges)];
    StageBoard::Range* const before = s > 0 ? &span[static_cast<size_t>((s - 1) * ranges)] : nullptr;
    uint64_t ready = 0;  // ranges of the stage before seen complete
    // Waits for what a piece needs before the piece is claimed: a thread the system sets aside
    // while it waits then holds nothing, and the others take its range as they would an absent
    // thread's. (Claimed first, a piece waited for another that waited in turn, and on a busy
    // machine a stack ran slower on seven threads than on one.) Every item of the stage before
    // has been claimed, so what is waited for is being worked on.
    const auto await = [&](int64_t b, int64_t e) {
      if (!before) return;
      const auto need = needs(s, b, e);
      const int64_t from = std::max<int64_t>(0, need.first),
                    to = std::min(total[static_cast<size_t>(s - 1)], need.second);
      if (from < to)
        for (int64_t r = rangeOf(s - 1, from), last = rangeOf(s - 1, to - 1); r <= last; ++r)
          if ((ready & (uint64_t{1} << r)) == 0) {
            detail::waitForCount(before[r].done, (call + 1) * items(s - 1, r));
            ready |= uint64_t{1} << r;
          }
    };
    for (int64_t mine = own;;) {
      std::atomic<uint64_t>& at = row[mine].span;
      // A span lies inside one dealt range: what is done of it is counted once, when it runs
      // out (the stages after wait for whole ranges only), not piece by piece on a line the
      // neighbours watch.
      int64_t ran = 0, in = -1;
      uint64_t raw = at.load(std::memory_order_relaxed);
      for (uint64_t v = current(s, mine, raw); lo(v) < hi(v);) {
        const int64_t b = lo(v), e = std::clamp(cut(s, b, hi(v)), b + 1, hi(v));
        await(b, e);
        if (!at.compare_exchange_weak(raw, pack(e, hi(v)), std::memory_order_relaxed)) {
          v = current(s, mine, raw);
          continue;
        }
        fn(s, b, e);
        if (in < 0) in = rangeOf(s, b);
        ran += e - b;
        raw = at.load(std::memory_order_relaxed);
        v = current(s, mine, raw);
      }
      // What these pieces wrote is seen by every thread whose wait the count ends.
      if (ran > 0) row[in].done.fetch_add(ran, std::memory_order_release);
      // The back half of the largest range left becomes this thread's (see parallelBalancedRanges).
      int victim = -1;
      for (;;) {
        int64_t most = 0;
        uint64_t seenRaw = 0, seen = 0;
        victim = -1;
        for (int r = 0; r < ranges; ++r) {
          const uint64_t w = row[r].span.load(std::memory_order_relaxed), v = current(s, r, w);
          if (hi(v) - lo(v) > most) most = hi(v) - lo(v), victim = r, seenRaw = w, seen = v;
        }
        if (victim < 0) break;
        const int64_t mid = lo(seen) + most / 2;
        if (row[victim].span.compare_exchange_strong(seenRaw, pack(lo(seen), mid), std::memory_order_relaxed)) {
          row[mine].span.store(pack(mid, hi(seen)), std::memory_order_relaxed);
          break;
        }
      }
      if (victim < 0) return;
    }
  };
  // Each part returns once every item of every stage has been taken; the caller returns once
  // every part has, so every piece is done by then.
  parallelParts(ranges, ranges, [&](int own) {
    for (int s = 0; s < stages; ++s) stage(s, own);
  });
}

// As parallelStagesAfter with every piece of a stage waiting for the whole stage before.
template <class Size, class Cut, class F>
void parallelStages(int stages, int threads, const Size& size, const Cut& cut, const F& fn) {
  parallelStagesAfter(
      stages, threads, size, cut,
      [&](int s, int64_t, int64_t) {
        return std::pair<int64_t, int64_t>{0, size(s - 1)};
      },
      fn);
}

// A piece size that gives each of `threads` threads about `perThread` pieces of at least
// `minimum` items, so a late helper costs little and pieces stay large enough to pay off.
int64_t pieceSize(int64_t n, int threads, int64_t minimum, int perThread = 2);

}  // namespace sonvexa::runtime
