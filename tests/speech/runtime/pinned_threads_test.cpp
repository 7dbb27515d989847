// Thread counts follow the processors the process may run on, not the machine's total. The pool
// sizes itself once, on first use, so the checks run in a fresh copy of this test program that
// starts pinned to two processors.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime_test_support.h"
#include "speech/foundation/ml/runtime/thread_pool.h"
#include "speech/foundation/usable_processors.h"

namespace sonvexa::runtime {
namespace {

constexpr const char* kChildVariable = "SONVEXA_PINNED_THREADS_CHILD";

// The first two processors of this process's affinity, or an empty set when it has fewer.
std::vector<int> twoProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> two;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return two;
  for (int cpu = 0; cpu < CPU_SETSIZE && two.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &set)) two.push_back(cpu);
  if (two.size() < 2) two.clear();
  return two;
}

// Runs this test again in a child pinned to `cpus`; its exit status. What the child needs is made
// before the fork: between fork and exec only async-signal-safe calls are made.
int runPinnedChild(const std::vector<int>& cpus) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string marker = std::string(kChildVariable) + "=1";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(marker.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>("pinned_child"), const_cast<char*>(filter.c_str()), nullptr};
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(90);
    ::execve("/proc/self/exe", argv, env.data());
    ::_exit(91);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A cgroup quota below two processors lowers every count below; none is expected here.
int quotaOrTwo() {
  std::ifstream in("/proc/self/cgroup");
  std::ostringstream text;
  text << in.rdbuf();
  return std::min(2, cgroupQuotaProcessors("/sys/fs/cgroup", text.str()).value_or(2));
}

TEST(PinnedThreadsTest, PoolAndModelsTakeTheTwoProcessorsOfTheAffinity) {
  if (std::getenv(kChildVariable) == nullptr) {
    const std::vector<int> two = twoProcessors();
    if (two.empty()) GTEST_SKIP() << "this process may run on fewer than two processors";
    EXPECT_EQ(runPinnedChild(two), 0) << "the pinned child's checks failed (its output is above)";
    return;
  }
  // In the pinned child.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  ASSERT_EQ(CPU_COUNT(&set), 2);
  const int expected = quotaOrTwo();
  EXPECT_EQ(usableProcessors(), expected);
  // The shared pool: the calling thread and one helper.
  EXPECT_EQ(detail::poolHelpers(), expected - 1);
  // A plan asked for no count (what the diariser's, the read-aloud voices' and the recognisers'
  // models are loaded with) runs on as many threads as there are processors to run on.
  auto plan =
      test::planProgram(test::oneFunction("tensor<fp32, [4]> x", "tensor<fp32, [4]> y = relu(x = x);", "y"), false, 0);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ((*plan)->threads(), expected);
}

}  // namespace
}  // namespace sonvexa::runtime
