#include "speech/foundation/ml/runtime/thread_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "runtime_test_support.h"
#include "speech/foundation/ml/runtime/mil_parser.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {
namespace {

// Runs `runs` predictions, each taking what `took` says for its thread count; the counts used.
std::vector<int> drive(ThreadChoice& choice, int runs, const std::map<int, double>& took) {
  std::vector<int> used;
  for (int r = 0; r < runs; ++r) {
    const int t = choice.next();
    used.push_back(t);
    choice.record(t, took.at(t));
  }
  return used;
}

TEST(ThreadChoiceTest, CandidatesAreAllHalfAndOne) {
  struct Case {
    int threads;
    std::set<int> counts;
  };
  for (const Case& c : {Case{1, {1}}, Case{2, {2, 1}}, Case{3, {3, 2, 1}}, Case{7, {7, 4, 1}}, Case{8, {8, 4, 1}}}) {
    SCOPED_TRACE(c.threads);
    ThreadChoice choice(c.threads);
    std::map<int, double> took;
    for (int t : c.counts) took[t] = 1e-3;
    const std::vector<int> used = drive(choice, 200, took);
    EXPECT_EQ(std::set<int>(used.begin(), used.end()), c.counts);
    EXPECT_EQ(used.front(), c.threads) << "the first run takes every thread";
  }
}

TEST(ThreadChoiceTest, MovesToTheFasterCountAndBackWhenTheMachineChanges) {
  ThreadChoice choice(8);
  // Busy machine: one thread is fastest. Within the first looks at the others it is chosen.
  drive(choice, 3 * ThreadChoice::kFirstInterval, {{8, 2e-3}, {4, 1.5e-3}, {1, 0.6e-3}});
  EXPECT_EQ(choice.chosen(), 1);
  // Looks at the others grow rarer while they confirm the choice: far fewer than one in 16.
  std::vector<int> used = drive(choice, 4000, {{8, 2e-3}, {4, 1.5e-3}, {1, 0.6e-3}});
  const auto others = std::count_if(used.begin(), used.end(), [](int t) { return t != 1; });
  EXPECT_GT(others, 0);
  EXPECT_LT(others, 4000 / 64);
  EXPECT_EQ(choice.chosen(), 1);
  // Quiet again: all threads are faster, and the next look at them takes them back.
  used =
      drive(choice, 2 * static_cast<int>(ThreadChoice::kLongestInterval) + 1, {{8, 0.2e-3}, {4, 0.3e-3}, {1, 0.6e-3}});
  EXPECT_EQ(choice.chosen(), 8);
}

// Fewer threads take over as soon as they are faster by more than noise; more threads only
// when they gain a tenth, so neither a small lead of more threads nor noise moves the choice.
TEST(ThreadChoiceTest, FewerThreadsTakeOverWhenFasterMoreOnlyWhenATenthFaster) {
  struct Case {
    const char* name;
    std::map<int, double> took;
    int want;
  };
  for (const Case& c : {Case{"half 2% faster: noise", {{8, 1.00e-3}, {4, 0.98e-3}, {1, 1.5e-3}}, 8},
                        Case{"half 6% faster", {{8, 1.00e-3}, {4, 0.94e-3}, {1, 1.5e-3}}, 4},
                        Case{"one 2% faster than half: noise", {{8, 1.00e-3}, {4, 0.95e-3}, {1, 0.93e-3}}, 4},
                        Case{"one 5% faster than half", {{8, 1.00e-3}, {4, 0.95e-3}, {1, 0.90e-3}}, 1},
                        Case{"all threads a tenth faster than half", {{8, 0.85e-3}, {4, 1.00e-3}, {1, 1.5e-3}}, 8}}) {
    SCOPED_TRACE(c.name);
    ThreadChoice choice(8);
    drive(choice, 500, c.took);
    EXPECT_EQ(choice.chosen(), c.want);
  }
  // Settled on fewer threads, more that are only 5% faster do not take the choice back.
  ThreadChoice choice(8);
  drive(choice, 500, {{8, 1.00e-3}, {4, 0.94e-3}, {1, 1.5e-3}});
  ASSERT_EQ(choice.chosen(), 4);
  drive(choice, 2000, {{8, 0.90e-3}, {4, 0.94e-3}, {1, 1.5e-3}});
  EXPECT_EQ(choice.chosen(), 4);
  // Runs of the chosen count a tenth slower, or one the system held up ten times as long, do
  // not move it; runs twice as slow for a while move it past the others.
  ThreadChoice held(4);
  drive(held, 500, {{4, 1.00e-3}, {2, 1.05e-3}, {1, 1.2e-3}});
  ASSERT_EQ(held.chosen(), 4);
  held.record(4, 1.1e-3);
  EXPECT_EQ(held.chosen(), 4);
  held.record(4, 10e-3);
  EXPECT_EQ(held.chosen(), 4);
  for (int r = 0; r < 40 && held.chosen() == 4; ++r) held.record(4, 2e-3);
  EXPECT_EQ(held.chosen(), 2) << "the fewer threads that first overtake it";
}

// A busy machine: every run of every count is now and then held up many times over, in bursts.
// The choice stays on the count that is fastest when not held up, looking at the others rarely.
TEST(ThreadChoiceTest, RunsHeldUpNowAndThenDoNotMoveTheChoice) {
  ThreadChoice choice(8);
  std::map<int, double> quiet = {{8, 0.15e-3}, {4, 0.2e-3}, {1, 0.3e-3}};
  uint32_t seed = 1;
  std::vector<int> used;
  for (int r = 0; r < 5000; ++r) {
    const int t = choice.next();
    used.push_back(t);
    seed = seed * 1664525u + 1013904223u;
    // One run in eight is held up 2-10 times its time.
    const double held = (seed >> 29) == 0 ? 2.0 + static_cast<double>((seed >> 8) % 9) : 1.0;
    choice.record(t, quiet.at(t) * held);
  }
  EXPECT_EQ(choice.chosen(), 8);
  EXPECT_GT(std::count(used.begin() + 1000, used.end(), 8), 4000 - 4000 / 32);
}

// A machine so busy that most runs on all threads wait for a helper the system set aside, when
// one thread, which waits for nobody, is held up far less: the choice goes to one thread,
// although the fastest runs on all threads are still the fastest of any.
TEST(ThreadChoiceTest, AMachineTooBusyForAllThreadsMovesTheChoiceToOne) {
  ThreadChoice choice(8);
  uint32_t seed = 7;
  std::vector<int> used;
  for (int r = 0; r < 6000; ++r) {
    const int t = choice.next();
    used.push_back(t);
    seed = seed * 1664525u + 1013904223u;
    const uint32_t roll = seed >> 28;  // 0..15
    double took = 0.3e-3 * (1.0 + static_cast<double>(roll) / 64.0);
    // Eight and four threads: three runs in four held up 3-6 times their 0.15 or 0.2 ms.
    if (t == 8) took = 0.15e-3 * (roll < 12 ? 3.0 + static_cast<double>(roll % 4) : 1.0);
    if (t == 4) took = 0.2e-3 * (roll < 12 ? 3.0 + static_cast<double>(roll % 4) : 1.0);
    choice.record(t, took);
  }
  EXPECT_EQ(choice.chosen(), 1);
  EXPECT_GT(std::count(used.begin() + 2000, used.end(), 1), 4000 - 4000 / 16);
}

// The pool as a step model meets it: a run on more threads than the run before finds the extra
// helpers asleep and pays for waking them, both on a look at more threads and on the first run
// back on the chosen count after a look at fewer. Timing those runs kept the choice on one
// thread for good, or moved it off all threads after every look at half.
TEST(ThreadChoiceTest, ALookAtMoreThreadsIsNotJudgedByTheRunThatWakesThem) {
  struct Case {
    const char* name;
    std::map<int, double> awake;  // a run's time with its helpers awake
    int want;
  };
  for (const Case& c : {Case{"all threads fastest", {{8, 0.1e-3}, {4, 0.15e-3}, {1, 0.25e-3}}, 8},
                        Case{"half fastest", {{8, 0.2e-3}, {4, 0.12e-3}, {1, 0.25e-3}}, 4},
                        Case{"one fastest", {{8, 0.4e-3}, {4, 0.3e-3}, {1, 0.2e-3}}, 1}}) {
    SCOPED_TRACE(c.name);
    ThreadChoice choice(8);
    // Start on one thread, as a busy moment leaves it.
    choice.record(8, 1e-3);
    choice.record(1, 0.1e-3);
    ASSERT_EQ(choice.chosen(), 1);
    int last = 1;
    std::vector<int> used;
    for (int r = 0; r < 4000; ++r) {
      const int t = choice.next();
      used.push_back(t);
      choice.record(t, c.awake.at(t) + (t > last ? 0.5e-3 : 0.0));
      last = t;
    }
    EXPECT_EQ(choice.chosen(), c.want);
    // Once settled, runs keep to the choice but for the looks.
    const auto settled = std::count(used.end() - 1000, used.end(), c.want);
    EXPECT_GT(settled, 1000 - 1000 / 64);
  }
}

// A plan that adapts its thread count gives the same bits on every prediction, whatever count
// each ran on, as one that does not: in 48 runs every other count is looked at (runs 16, 32, 48),
// and the chosen one may change between.
TEST(ThreadChoiceTest, AdaptedPlansGiveTheFixedPlansResults) {
  const std::string text = test::oneFunction(
      "tensor<fp32, [1, 20, 600]> x, tensor<fp32, [20, 20, 5]> w, tensor<fp32, [20]> b",
      "tensor<fp32, [1, 20, 600]> c = conv(x = x, weight = w, bias = b, pad_type = string(\"custom\"), "
      "pad = tensor<int32, [2]>([8, 8]), dilations = tensor<int32, [1]>([4]));\n"
      "    tensor<fp32, [1, 20, 600]> r = relu(x = c);\n"
      "    tensor<fp32, [1, 20, 600]> y = add(x = x, y = r);\n"
      "    tensor<fp32, [1, 20, 600]> n = layer_norm(x = y, axes = tensor<int32, [1]>([-1]), epsilon = fp32(1e-5));",
      "n");
  auto program = parseMilProgram(text);
  ASSERT_TRUE(program) << program.error().message;
  WeightStore weights([](const std::string& p) -> Outcome<std::filesystem::path> {
    return runtimeError(RuntimeErrorCode::MalformedWeights, "no weight file here: " + p);
  });
  ExecutionOptions fixed;
  fixed.threads = 8;
  ExecutionOptions adapted = fixed;
  adapted.adaptThreads = true;
  auto a = ExecutablePlan::build(*program, "main", weights, fixed);
  auto b = ExecutablePlan::build(*program, "main", weights, adapted);
  ASSERT_TRUE(a && b);
  const std::map<std::string, Tensor> in = {{"x", test::randomTensor({1, 20, 600}, 1)},
                                            {"w", test::randomTensor({20, 20, 5}, 2, 0.3f)},
                                            {"b", test::randomTensor({20}, 3)}};
  auto want = (*a)->run(in, nullptr);
  ASSERT_TRUE(want) << want.error().message;
  const Tensor& n = want->at("n");
  for (int r = 0; r < 3 * static_cast<int>(ThreadChoice::kFirstInterval); ++r) {
    auto got = (*b)->run(in, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(std::memcmp(got->at("n").f32(), n.f32(), static_cast<size_t>(n.numel()) * sizeof(float)), 0)
        << "run " << r;
  }
  EXPECT_EQ((*a)->runningThreads(), 8) << "a plan that does not adapt keeps its count";
}

std::atomic<int> gHelperJoins{0};
void countJoin() { gHelperJoins.fetch_add(1, std::memory_order_relaxed); }

// A limit on the calling thread's predictions: under a limit of one no pool helper joins a
// prediction of an eight-thread plan (adapted or not), a wider limit leaves the plan's count,
// nested limits give way to the outer one when they end, another thread keeps no limit, and
// every count gives the bits of the unlimited run.
TEST(ThreadChoiceTest, PredictionThreadLimitsKeepTheResultsAndOnlyTheirThread) {
  const std::string text =
      test::oneFunction("tensor<fp32, [1, 64, 600]> x, tensor<fp32, [64, 64, 3]> w",
                        "tensor<fp32, [1, 64, 600]> c = conv(x = x, weight = w, pad_type = string(\"same\"));\n"
                        "    tensor<fp32, [1, 64, 600]> n = relu(x = c);",
                        "n");
  auto program = parseMilProgram(text);
  ASSERT_TRUE(program) << program.error().message;
  WeightStore weights([](const std::string& p) -> Outcome<std::filesystem::path> {
    return runtimeError(RuntimeErrorCode::MalformedWeights, "no weight file here: " + p);
  });
  const std::map<std::string, Tensor> in = {{"x", test::randomTensor({1, 64, 600}, 1)},
                                            {"w", test::randomTensor({64, 64, 3}, 2, 0.2f)}};
  for (bool adapt : {false, true}) {
    SCOPED_TRACE(adapt ? "adapted plan" : "fixed plan");
    ExecutionOptions options;
    options.threads = 8;
    options.adaptThreads = adapt;
    auto plan = ExecutablePlan::build(*program, "main", weights, options);
    ASSERT_TRUE(plan) << plan.error().message;
    auto want = (*plan)->run(in, nullptr);
    ASSERT_TRUE(want) << want.error().message;
    const Tensor& n = want->at("n");
    const auto same = [&](const std::map<std::string, Tensor>& got) {
      return std::memcmp(got.at("n").f32(), n.f32(), static_cast<size_t>(n.numel()) * sizeof(float)) == 0;
    };
    EXPECT_EQ(PredictionThreadLimit::current(), 0);
    {
      const PredictionThreadLimit outer(3);
      EXPECT_EQ(PredictionThreadLimit::current(), 3);
      {
        const PredictionThreadLimit one(1);
        EXPECT_EQ(PredictionThreadLimit::current(), 1);
        // A helper late for the unlimited run's last job may still join it (a caller never
        // waits for helpers to turn up): the count starts once those have had their time.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gHelperJoins = 0;
        detail::setJoinHookForTests(&countJoin);
        for (int r = 0; r < 5; ++r) {
          auto got = (*plan)->run(in, nullptr);
          ASSERT_TRUE(got) << got.error().message;
          EXPECT_TRUE(same(*got)) << "limit 1, run " << r;
        }
        detail::setJoinHookForTests(nullptr);
        EXPECT_EQ(gHelperJoins.load(), 0) << "a helper joined a prediction limited to one thread";
        int elsewhere = -1;
        std::thread([&] { elsewhere = PredictionThreadLimit::current(); }).join();
        EXPECT_EQ(elsewhere, 0) << "a limit holds for its own thread only";
      }
      EXPECT_EQ(PredictionThreadLimit::current(), 3);
      auto got = (*plan)->run(in, nullptr);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_TRUE(same(*got)) << "limit 3";
    }
    EXPECT_EQ(PredictionThreadLimit::current(), 0);
    const PredictionThreadLimit wide(64);
    auto got = (*plan)->run(in, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(same(*got)) << "limit above the plan's count";
    if (!adapt) {
      EXPECT_EQ((*plan)->runningThreads(), 8);
    }
  }
}

}  // namespace
}  // namespace sonvexa::runtime
