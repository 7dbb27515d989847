#include "speech/foundation/ml/runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

namespace sonvexa::runtime {
namespace {

// Every index is visited exactly once, whatever the piece size, thread count and length; on
// more than one thread no piece is longer than asked.
TEST(ThreadPoolTest, ParallelFor_VisitsEveryIndexOnce) {
  struct Case {
    int64_t n, grain;
    int threads;
  };
  for (const Case& c : {Case{0, 4, 4}, Case{1, 4, 4}, Case{5, 1, 1}, Case{1000, 7, 3}, Case{1000, 1000, 8},
                        Case{1001, 10, 8}, Case{64, 1, 16}, Case{3, 0, 2}}) {
    SCOPED_TRACE(testing::Message() << c.n << " items in pieces of " << c.grain << " on " << c.threads);
    std::vector<std::atomic<int>> seen(static_cast<size_t>(c.n));
    std::atomic<int64_t> bad{0};
    parallelFor(c.n, c.grain, c.threads, [&](int64_t b, int64_t e) {
      if (b < 0 || e > c.n || b >= e || (c.threads > 1 && e - b > std::max<int64_t>(c.grain, 1))) ++bad;
      for (int64_t i = b; i < e && i < c.n; ++i) seen[static_cast<size_t>(i)]++;
    });
    EXPECT_EQ(bad.load(), 0);
    for (int64_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)].load(), 1) << "index " << i;
  }
}

// Parts dealt to threads by number: each part runs exactly once, whether its owner turns up
// or not, with more parts than threads, more than the claim bits hold, inside another loop's
// piece and from several callers at once.
TEST(ThreadPoolTest, ParallelParts_RunsEveryPartOnce) {
  struct Case {
    int parts, threads;
  };
  auto check = [](const Case& c) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(std::max(c.parts, 0)));
    std::atomic<int> bad{0};
    parallelParts(c.parts, c.threads, [&](int p) {
      if (p < 0 || p >= c.parts) ++bad;
      else seen[static_cast<size_t>(p)]++;
    });
    EXPECT_EQ(bad.load(), 0);
    for (int p = 0; p < c.parts; ++p) ASSERT_EQ(seen[static_cast<size_t>(p)].load(), 1) << "part " << p;
  };
  for (const Case& c : {Case{0, 4}, Case{1, 8}, Case{5, 1}, Case{8, 8}, Case{3, 8}, Case{16, 8}, Case{17, 3},
                        Case{64, 8}, Case{65, 8}, Case{200, 5}}) {
    SCOPED_TRACE(testing::Message() << c.parts << " parts on " << c.threads);
    for (int round = 0; round < 20; ++round) check(c);
  }
  std::atomic<int> nested{0};
  parallelFor(8, 1, 4, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) parallelParts(6, 4, [&](int) { ++nested; });
  });
  EXPECT_EQ(nested.load(), 48);
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t)
    callers.emplace_back([&] {
      for (int round = 0; round < 100; ++round) check(Case{8 + round % 9, 8});
    });
  for (auto& c : callers) c.join();
}

// Fixed ranges dealt by number: every index once, each range a whole number of `align` items
// but the last, no more ranges than the claim bits hold, and the same cut on every call (the
// point of dealing them: a thread meets the rows it read last time).
TEST(ThreadPoolTest, ParallelOwnedRanges_CutsTheSameWholeRangesEveryCall) {
  struct Case {
    int64_t n, align;
    int threads, perThread;
  };
  for (const Case& c :
       {Case{0, 4, 4, 4}, Case{1, 4, 8, 4}, Case{3, 4, 8, 4}, Case{7, 1, 1, 4}, Case{8198, 4, 8, 4},
        Case{1001, 4, 3, 4}, Case{818, 1, 8, 4}, Case{100, 16, 8, 4}, Case{5000, 4, 15, 8}, Case{9, 0, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.n << " items, align " << c.align << ", " << c.threads << " threads");
    std::vector<std::pair<int64_t, int64_t>> first;
    for (int round = 0; round < 10; ++round) {
      std::vector<std::atomic<int>> seen(static_cast<size_t>(c.n));
      std::mutex m;
      std::vector<std::pair<int64_t, int64_t>> ranges;
      parallelOwnedRanges(c.n, c.align, c.threads, c.perThread, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e && i < c.n; ++i) seen[static_cast<size_t>(std::max<int64_t>(i, 0))]++;
        std::lock_guard<std::mutex> lock(m);
        ranges.emplace_back(b, e);
      });
      std::sort(ranges.begin(), ranges.end());
      for (int64_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)].load(), 1) << "index " << i;
      EXPECT_LE(ranges.size(), 64u);
      const int64_t align = std::max<int64_t>(c.align, 1);
      for (const auto& [b, e] : ranges) {
        EXPECT_TRUE(b >= 0 && b < e && e <= c.n) << b << ".." << e;
        EXPECT_EQ(b % align, 0) << b;
        if (e < c.n) {
          EXPECT_EQ((e - b) % align, 0) << b << ".." << e;
        }
      }
      if (round == 0) first = ranges;
      EXPECT_EQ(ranges, first);
    }
  }
}

// A parallel loop inside a piece runs on that thread, and callers on several threads at once
// (with sections open or not) each get all of their own pieces done before they return.
TEST(ThreadPoolTest, NestedAndConcurrentCallers_Complete) {
  std::atomic<int64_t> inner{0};
  parallelFor(16, 1, 4, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) {
      const std::thread::id outer = std::this_thread::get_id();
      parallelFor(100, 3, 4, [&](int64_t ib, int64_t ie) {
        EXPECT_EQ(std::this_thread::get_id(), outer);
        inner += ie - ib;
      });
    }
  });
  EXPECT_EQ(inner.load(), 1600);

  std::vector<std::thread> callers;
  std::vector<int64_t> sums(6, 0);
  for (size_t t = 0; t < sums.size(); ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Half the callers hold sections, as predictions do.
        std::optional<ParallelSection> section;
        if (t % 2 == 0) section.emplace(3);
        std::vector<int64_t> v(257, 0);
        parallelFor(257, 5, 3, [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; ++i) v[static_cast<size_t>(i)] = i;
        });
        for (int64_t x : v) sums[t] += x;
      }
    });
  for (auto& c : callers) c.join();
  for (int64_t s : sums) EXPECT_EQ(s, 50 * 256 * 257 / 2);
}

// Many short jobs from more callers than the pool has job slots: a helper that arrives at a slot
// after its job ended and the slot went to another caller must neither run the old job's pieces
// nor miss the new one's, and callers without a slot still finish their loops.
TEST(ThreadPoolTest, ManyCallersWithShortJobs_EachGetsItsOwnResult) {
  constexpr int kCallers = 24, kRounds = 300;
  std::vector<std::thread> callers;
  std::vector<int64_t> wrong(kCallers, 0);
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const int64_t n = 17 + (round + t) % 40;
        std::vector<int64_t> v(static_cast<size_t>(n), -1);
        parallelFor(n, 1 + round % 3, 8, [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; ++i) v[static_cast<size_t>(i)] = i * kCallers + t;
        });
        for (int64_t i = 0; i < n; ++i) wrong[static_cast<size_t>(t)] += v[static_cast<size_t>(i)] != i * kCallers + t;
        // Gaps between jobs let helpers stop waiting awake and go to sleep now and then.
        if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  for (auto& c : callers) c.join();
  for (int t = 0; t < kCallers; ++t) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "caller " << t;
}

// Waits up to a generous deadline for the pool to show `sleeping` helpers asleep; false if it
// never does. Only whether it gets there is checked, never how fast.
bool sleepingBecomes(int sleeping) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (detail::sleepingHelpers() != sleeping) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A job on `threads` threads whose pieces each wait until all of them have started: it needs
// that many threads at once, so sleeping helpers must be woken for it.
void gatheringJob(int threads) {
  std::atomic<int> arrived{0};
  std::atomic<bool> late{false};
  parallelFor(threads, 1, threads, [&](int64_t, int64_t) {
    ++arrived;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.load() < threads)
      if (std::chrono::steady_clock::now() > deadline) {
        late = true;
        break;
      }
  });
  EXPECT_FALSE(late) << "only " << arrived.load() << " of " << threads << " threads came";
}

// An open section wakes nobody; the helpers its jobs woke wait awake for a while but, with no
// job coming, go to sleep before it closes, and the next job, nested section or not, still
// gets every thread it asks for at once. Inside a piece a section is nothing.
TEST(ThreadPoolTest, Section_LetsIdleHelpersSleepAndWakesThemForItsJobs) {
  std::atomic<int64_t> sum{0};
  parallelFor(64, 1, 4, [&](int64_t b, int64_t e) { sum += e - b; });  // starts the pool
  ASSERT_EQ(sum.load(), 64);
  const int helpers = detail::poolHelpers();
  if (helpers < 3) GTEST_SKIP() << "the pool has " << helpers << " helpers";
  ASSERT_TRUE(sleepingBecomes(helpers)) << detail::sleepingHelpers() << " of " << helpers << " asleep";
  {
    const ParallelSection section(3);
    EXPECT_EQ(detail::sleepingHelpers(), helpers);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      gatheringJob(3);
      EXPECT_TRUE(sleepingBecomes(helpers)) << detail::sleepingHelpers() << " of " << helpers << " asleep";
    }
    {
      const ParallelSection nested(helpers);
      gatheringJob(helpers + 1);
      EXPECT_TRUE(sleepingBecomes(helpers)) << detail::sleepingHelpers() << " of " << helpers << " asleep";
      gatheringJob(helpers + 1);
    }
    gatheringJob(3);
  }
  EXPECT_TRUE(sleepingBecomes(helpers)) << detail::sleepingHelpers() << " of " << helpers << " asleep";
  gatheringJob(3);
  EXPECT_TRUE(sleepingBecomes(helpers));
  parallelFor(2, 1, 2, [&](int64_t, int64_t) {
    const ParallelSection inner(8);
    sum += 1;
  });
  EXPECT_EQ(sum.load(), 66);
  EXPECT_TRUE(sleepingBecomes(helpers));
}

// While one caller's job holds some helpers busy (two predictions side by side), a job from
// another caller that needs several threads at once still gets them: the sleeping helpers it
// needs are woken, those busy in the other job not counted as free to join it.
TEST(ThreadPoolTest, SecondCallersJob_WakesHelpersWhileAnotherJobHoldsSome) {
  parallelFor(64, 1, 4, [](int64_t, int64_t) {});  // starts the pool
  constexpr int kFirst = 3;
  const int helpers = detail::poolHelpers();
  for (const int second : {2, 4, 5}) {
    if (helpers < kFirst - 1 + second - 1) GTEST_SKIP() << "the pool has " << helpers << " helpers";
    SCOPED_TRACE(testing::Message() << "second job on " << second << " threads");
    ASSERT_TRUE(sleepingBecomes(helpers)) << detail::sleepingHelpers() << " of " << helpers << " asleep";
    std::atomic<int> arrived{0};
    std::atomic<bool> release{false}, late{false};
    std::thread first([&] {
      parallelFor(kFirst, 1, kFirst, [&](int64_t, int64_t) {
        ++arrived;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!release.load())
          if (std::chrono::steady_clock::now() > deadline) {
            late = true;
            break;
          }
      });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.load() < kFirst && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(arrived.load(), kFirst) << "the first job did not get its threads";
    gatheringJob(second);
    release = true;
    first.join();
    EXPECT_FALSE(late);
  }
}

// Helpers held after joining a job and before taking a piece, as the system may hold one it
// set aside, until the test lets them go (or a deadline passes).
std::atomic<int> gHeldHelpers{0};
std::atomic<bool> gLetGo{false};

void holdHelper() {
  ++gHeldHelpers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!gLetGo.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  --gHeldHelpers;
}

// A helper that joined a job but took no piece holds nothing: the caller does every piece, its
// own and the ones dealt to that helper, and returns without waiting for it to leave. The held
// helpers, let go later, run nothing of the finished job, and the pool goes on giving every
// caller its own results.
TEST(ThreadPoolTest, Caller_DoesNotWaitForAHelperThatTookNoPiece) {
  parallelFor(64, 1, 4, [](int64_t, int64_t) {});  // starts the pool
  if (detail::poolHelpers() < 2) GTEST_SKIP() << "the pool has " << detail::poolHelpers() << " helpers";
  struct Case {
    const char* name;
    bool dealt;
  };
  // More rounds than the pool has job slots: a slot its caller left must come free again.
  for (int round = 0; round < 20; ++round) {
    const Case c = round % 2 == 0 ? Case{"pieces claimed in turn", false} : Case{"parts dealt by number", true};
    SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
    ASSERT_TRUE(sleepingBecomes(detail::poolHelpers()));
    gLetGo = false;
    detail::setJoinHookForTests(&holdHelper);
    constexpr int kParts = 24;
    std::vector<std::atomic<int>> seen(kParts);
    std::atomic<bool> noneJoined{false};
    auto piece = [&](int64_t p) {
      // The caller's first piece waits for a helper to be held inside the job.
      if (p == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (gHeldHelpers.load() == 0)
          if (std::chrono::steady_clock::now() > deadline) {
            noneJoined = true;
            break;
          }
      }
      seen[static_cast<size_t>(p)]++;
    };
    if (c.dealt) parallelParts(kParts, 4, [&](int p) { piece(p); });
    else
      parallelFor(kParts, 1, 4, [&](int64_t b, int64_t e) {
        for (int64_t p = b; p < e; ++p) piece(p);
      });
    const int heldAtReturn = gHeldHelpers.load();
    detail::setJoinHookForTests(nullptr);
    gLetGo = true;
    EXPECT_FALSE(noneJoined) << "no helper joined the job";
    EXPECT_GT(heldAtReturn, 0) << "the caller waited for the held helpers";
    for (int p = 0; p < kParts; ++p) EXPECT_EQ(seen[static_cast<size_t>(p)].load(), 1) << "part " << p;
    while (gHeldHelpers.load() > 0) std::this_thread::yield();
    for (int p = 0; p < kParts; ++p) EXPECT_EQ(seen[static_cast<size_t>(p)].load(), 1) << "part " << p << " after";
  }
  // A job that needs three threads at once still finds a slot, and several callers' jobs
  // still get their own results.
  gatheringJob(3);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int round = 0; round < 40; ++round) {
        std::vector<int64_t> v(100, -1);
        parallelFor(100, 3, 4, [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; ++i) v[static_cast<size_t>(i)] = i;
        });
        for (int64_t i = 0; i < 100; ++i) wrong += v[static_cast<size_t>(i)] != i;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Results against a one-thread run over a sweep of lengths, piece sizes and thread counts, with
// some pieces on helpers held up for a millisecond or two (as the system holds one it sets
// aside), so that callers wait long for their last pieces.
TEST(ThreadPoolTest, HeldUpPieces_GiveTheOneThreadResults) {
  struct Case {
    int64_t n, grain;
    int threads;
  };
  const auto value = [](int64_t i) { return static_cast<double>(i) * 0.5 + static_cast<double>(i % 7); };
  for (const Case& c :
       {Case{1, 1, 2}, Case{17, 1, 2}, Case{100, 3, 3}, Case{257, 16, 8}, Case{64, 1, 8}, Case{1000, 7, 16}}) {
    SCOPED_TRACE(testing::Message() << c.n << " items in pieces of " << c.grain << " on " << c.threads);
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 3; ++round) {
      std::vector<double> got(static_cast<size_t>(c.n), -1.0);
      std::atomic<int> holds{0};
      parallelFor(c.n, c.grain, c.threads, [&](int64_t b, int64_t e) {
        if (std::this_thread::get_id() != caller && (b / c.grain) % 5 == round % 5 && holds.fetch_add(1) < 2)
          std::this_thread::sleep_for(std::chrono::milliseconds(1 + round));
        for (int64_t i = b; i < e; ++i) got[static_cast<size_t>(i)] = value(i);
      });
      for (int64_t i = 0; i < c.n; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], value(i)) << "index " << i;
      std::vector<std::atomic<int>> parts(static_cast<size_t>(c.n % 70 + 1));
      const int count = static_cast<int>(parts.size());
      parallelParts(count, c.threads, [&](int p) {
        if (std::this_thread::get_id() != caller && p % 3 == round && holds.fetch_add(1) < 4)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        parts[static_cast<size_t>(p)]++;
      });
      for (int p = 0; p < count; ++p) ASSERT_EQ(parts[static_cast<size_t>(p)].load(), 1) << "part " << p;
    }
  }
}

// Balanced ranges, claimed in turn or dealt by thread number: every index exactly once, each
// piece inside one cut (a thread's own pieces and the ones it takes over alike), over lengths
// shorter than the thread count, uneven splits, cuts of one item and of more than a range, with
// some pieces held up so that others take over what is left of their ranges, and from inside
// another loop's piece (serially).
TEST(ThreadPoolTest, BalancedRanges_VisitEveryIndexOnceWithinTheCuts) {
  struct Case {
    int64_t n, cut;
    int threads;
  };
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : {Case{0, 4, 4}, Case{1, 4, 8}, Case{5, 1, 8}, Case{7, 3, 1}, Case{168, 21, 8}, Case{1344, 42, 8},
                        Case{1001, 10, 3}, Case{100, 1000, 4}, Case{333, 7, 15}, Case{64, 1, 64}, Case{90, 5, 70}}) {
    SCOPED_TRACE(testing::Message() << c.n << " items cut every " << c.cut << " on " << c.threads);
    // Rounds 4 to 7 deal the ranges by thread number (parallelThreadRanges).
    for (int round = 0; round < 8; ++round) {
      std::vector<std::atomic<int>> seen(static_cast<size_t>(c.n));
      std::atomic<int64_t> bad{0};
      std::atomic<int> holds{0};
      const auto cut = [&](int64_t b, int64_t e) { return std::min(e, (b / c.cut + 1) * c.cut); };
      const auto piece = [&](int64_t b, int64_t e) {
        if (b < 0 || e > c.n || b >= e || (b / c.cut) != ((e - 1) / c.cut)) ++bad;
        // Odd rounds hold a helper's first piece or two: the rest of its range goes to others.
        if (round % 2 == 1 && std::this_thread::get_id() != caller && holds.fetch_add(1) < 2)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (int64_t i = std::max<int64_t>(b, 0); i < e && i < c.n; ++i) seen[static_cast<size_t>(i)]++;
      };
      if (round < 4) parallelBalancedRanges(c.n, c.threads, cut, piece);
      else parallelThreadRanges(c.n, c.threads, cut, piece);
      EXPECT_EQ(bad.load(), 0);
      for (int64_t i = 0; i < c.n; ++i)
        ASSERT_EQ(seen[static_cast<size_t>(i)].load(), 1) << "index " << i << ", round " << round;
    }
  }
  std::atomic<int64_t> inner{0};
  parallelFor(6, 1, 3, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) {
      const std::thread::id outer = std::this_thread::get_id();
      parallelBalancedRanges(
          50, 4, [](int64_t b2, int64_t e2) { return std::min(e2, b2 + 7); },
          [&](int64_t b2, int64_t e2) {
            EXPECT_EQ(std::this_thread::get_id(), outer);
            inner += e2 - b2;
          });
    }
  });
  EXPECT_EQ(inner.load(), 300);
}

// Stages in one hand-out: every item of every stage exactly once, each piece inside one cut, and
// no piece before the items of the stage before that it needs have finished (all of them, or
// those within `reach` of its own), over stages of no items, one item, fewer items than threads
// and uneven splits; with a helper held up inside a piece (the others must wait for it, and
// take the rest of its range) or held before it takes any (nothing waits for it), and from
// inside another loop's piece (serially). Each case runs without a board and with one kept
// from case to case (set up again whenever the sizes or the thread count change, reused over
// the rounds of a case).
TEST(ThreadPoolTest, Stages_RunEveryItemOnceAndEachAfterWhatItNeeds) {
  struct Case {
    std::vector<int64_t> sizes;
    int64_t cut;
    int threads;
    int64_t reach;  // -1: the whole stage before
  };
  const std::thread::id caller = std::this_thread::get_id();
  const Case cases[] = {
      {{63, 63, 63, 63, 63}, 3, 7, -1},
      {{63, 63, 63, 63, 63}, 3, 7, 2},
      {{63, 63, 63, 63, 63}, 1, 7, 0},
      {{1, 1, 1}, 1, 8, -1},
      {{1, 1, 1}, 1, 8, 0},
      {{0, 5, 0, 9}, 2, 3, -1},
      {{0, 5, 0, 9}, 2, 3, 1},
      {{1000, 17, 333}, 7, 8, -1},
      {{1000, 1000, 1000}, 7, 8, 30},
      {{5, 40}, 100, 2, -1},
      {{12, 12, 12}, 1, 1, 1},
      {{90, 3, 90}, 4, 64, -1},
      {{200, 200, 200}, 5, 64, 3},
      {{}, 1, 4, -1},
  };
  StageBoard board;
  for (const Case& c : cases)
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.sizes.size() << " stages cut every " << c.cut << " on " << c.threads
                                      << ", reach " << c.reach << (kept ? ", a board kept" : ""));
      const int stages = static_cast<int>(c.sizes.size());
      for (int round = 0; round < 6; ++round) {
        std::vector<std::vector<std::atomic<int>>> seen(c.sizes.size());
        for (size_t s = 0; s < c.sizes.size(); ++s)
          seen[s] = std::vector<std::atomic<int>>(static_cast<size_t>(c.sizes[s]));
        std::atomic<int64_t> bad{0}, early{0};
        std::atomic<int> holds{0};
        const auto size = [&](int s) { return c.sizes[static_cast<size_t>(s)]; };
        const auto cut = [&](int s, int64_t b, int64_t e) {
          if (s < 0 || s >= stages) ++bad;
          return std::min(e, (b / c.cut + 1) * c.cut);
        };
        // Items of stage s − 1 within `reach` of [b, e): stages of another size read all of it.
        const auto needs = [&](int s, int64_t b, int64_t e) {
          if (c.reach < 0 || size(s) != size(s - 1)) return std::pair<int64_t, int64_t>{0, size(s - 1)};
          return std::pair<int64_t, int64_t>{b - c.reach, e + c.reach};
        };
        const auto piece = [&](int s, int64_t b, int64_t e) {
          if (s < 0 || s >= stages || b < 0 || e > size(s) || b >= e || b / c.cut != (e - 1) / c.cut) {
            ++bad;
            return;
          }
          if (s > 0) {
            const auto [from, to] = needs(s, b, e);
            for (int64_t i = std::max<int64_t>(0, from); i < std::min(size(s - 1), to); ++i)
              if (seen[static_cast<size_t>(s - 1)][static_cast<size_t>(i)].load() != 1) ++early;
          }
          // Rounds 1 and 3 hold a helper's piece for a while: what needs it must wait.
          if (round % 2 == 1 && std::this_thread::get_id() != caller && holds.fetch_add(1) < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          for (int64_t i = b; i < e; ++i) seen[static_cast<size_t>(s)][static_cast<size_t>(i)]++;
        };
        // Rounds 4 and 5 hold helpers as they join, before they take anything.
        if (round >= 4) {
          gLetGo = false;
          detail::setJoinHookForTests(&holdHelper);
        }
        if (c.reach < 0 && !kept) parallelStages(stages, c.threads, size, cut, piece);
        else if (c.reach < 0)
          parallelStagesAfter(
              stages, c.threads, size, cut,
              [&](int s, int64_t, int64_t) {
                return std::pair<int64_t, int64_t>{0, size(s - 1)};
              },
              piece, &board);
        else parallelStagesAfter(stages, c.threads, size, cut, needs, piece, kept ? &board : nullptr);
        if (round >= 4) {
          detail::setJoinHookForTests(nullptr);
          gLetGo = true;
          while (gHeldHelpers.load() > 0) std::this_thread::yield();
        }
        EXPECT_EQ(bad.load(), 0);
        EXPECT_EQ(early.load(), 0) << "a piece started before what it needs had finished, round " << round;
        for (int s = 0; s < stages; ++s)
          for (int64_t i = 0; i < size(s); ++i)
            ASSERT_EQ(seen[static_cast<size_t>(s)][static_cast<size_t>(i)].load(), 1)
                << "stage " << s << ", item " << i << ", round " << round;
      }
    }
  std::atomic<int64_t> inner{0};
  parallelFor(6, 1, 3, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) {
      const std::thread::id outer = std::this_thread::get_id();
      parallelStages(
          3, 4, [](int) { return int64_t{50}; }, [](int, int64_t b2, int64_t e2) { return std::min(e2, b2 + 7); },
          [&](int, int64_t b2, int64_t e2) {
            EXPECT_EQ(std::this_thread::get_id(), outer);
            inner += e2 - b2;
          });
    }
  });
  EXPECT_EQ(inner.load(), 900);
}

// A board kept over more calls than a span's tag tells apart (2^16), with a range of no items
// (fewer items than threads, and a stage of none) whose span is never written: every call runs
// every item exactly once, and no piece before the whole stage before is done.
TEST(ThreadPoolTest, Stages_ABoardKeptOverManyCallsRunsEachItemOnceACall) {
  const std::vector<int64_t> sizes = {3, 0, 5, 2};
  std::vector<std::atomic<int>> seen[4];
  for (size_t s = 0; s < sizes.size(); ++s) seen[s] = std::vector<std::atomic<int>>(static_cast<size_t>(sizes[s]));
  StageBoard board;
  std::atomic<int64_t> early{0};
  constexpr int kCalls = 70000;
  int wrong = 0;
  for (int call = 0; call < kCalls && wrong == 0; ++call) {
    parallelStagesAfter(
        4, 4, [&](int s) { return sizes[static_cast<size_t>(s)]; }, [](int, int64_t b, int64_t) { return b + 1; },
        [&](int s, int64_t, int64_t) {
          return std::pair<int64_t, int64_t>{0, sizes[static_cast<size_t>(s - 1)]};
        },
        [&](int s, int64_t b, int64_t e) {
          if (s > 0)
            for (auto& v : seen[s - 1])
              if (v.load() != call + 1) ++early;
          for (int64_t i = b; i < e; ++i) seen[s][static_cast<size_t>(i)]++;
        },
        &board);
    for (size_t s = 0; s < sizes.size(); ++s)
      for (auto& v : seen[s]) wrong += v.load() != call + 1;
    if (wrong) ADD_FAILURE() << "call " << call << ": an item ran other than once";
  }
  EXPECT_EQ(early.load(), 0);
}

TEST(ThreadPoolTest, PieceSize_SharesWorkButKeepsTheMinimum) {
  EXPECT_EQ(pieceSize(1000, 4, 10), 125);  // two pieces per thread
  EXPECT_EQ(pieceSize(1000, 4, 300), 300);
  EXPECT_EQ(pieceSize(7, 8, 1), 1);
  EXPECT_EQ(pieceSize(0, 8, 1), 1);
  EXPECT_EQ(pieceSize(100, 1, 1, 1), 100);
}

}  // namespace
}  // namespace sonvexa::runtime
