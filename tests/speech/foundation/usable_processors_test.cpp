/*
 * Checks how many processors the process may use, given the cgroup limits and the CPU affinity.
 * The quota test builds a small cgroup tree in a temporary folder and passes the text of the
 * membership file directly, so it does not depend on the host. The affinity test runs against the
 * real system and can check only bounds.
 */
#include "speech/foundation/usable_processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace sonvexa {
namespace {

using dorvu::test::TempDir;

TEST(UsableProcessorsTest, CgroupQuotaIsTheTightestOfTheGroupAndItsParentsRoundedUp) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // under the cgroup root
    std::string selfCgroup;                    // /proc/self/cgroup
    std::optional<int> processors;
  };
  // The result is quota divided by period, rounded up: 250000 / 100000 = 2.5 gives 3, and 20000 /
  // 100000 = 0.2 gives 1. With a parent at 1.5 and a child at 8, the parent decides and gives 2.
  // In v1 the controller list names the folder, so the memory and cpuacct lines must not be taken
  // for cpu.
  const std::vector<Case> cases = {
      {"v2, no quota", {{"cpu.max", "max 100000\n"}}, "0::/\n", std::nullopt},
      {"v2 at the root of a namespace", {{"cpu.max", "250000 100000\n"}}, "0::/\n", 3},
      {"v2, a whole number", {{"app/cpu.max", "400000 100000\n"}}, "0::/app\n", 4},
      {"v2, the parent is tighter",
       {{"a/cpu.max", "150000 100000\n"}, {"a/b/cpu.max", "800000 100000\n"}},
       "0::/a/b\n",
       2},
      {"v2, less than one processor is one", {{"a/cpu.max", "20000 100000\n"}}, "0::/a\n", 1},
      {"v2 under unified/ beside v1", {{"unified/s/cpu.max", "300000 100000\n"}}, "1:cpu:/\n0::/s\n", 3},
      {"v1 cpu,cpuacct",
       {{"cpu,cpuacct/job/cpu.cfs_quota_us", "150000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       "4:memory:/job\n3:cpu,cpuacct:/job\n",
       2},
      {"v1 cpu with no quota",
       {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       "2:cpuacct:/\n1:cpu:/\n",
       std::nullopt},
      {"v1 and v2 both: the tighter",
       {{"cpu/cpu.cfs_quota_us", "600000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}, {"cpu.max", "200000 100000\n"}},
       "1:cpu:/\n0::/\n",
       2},
      {"a damaged quota is none", {{"cpu.max", "lots 100000\n"}}, "0::/\n", std::nullopt},
      {"a zero period is none", {{"cpu.max", "100000 0\n"}}, "0::/\n", std::nullopt},
      {"a path that climbs out is not followed", {{"cpu.max", "max 100000\n"}}, "0::/../../etc\n", std::nullopt},
      {"no cgroup file", {{"cpu.max", "200000 100000\n"}}, "", std::nullopt},
      {"a line without its fields", {{"cpu.max", "200000 100000\n"}}, "garbage\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case keeps quota files of one case out of the next.
    TempDir dir;
    for (const auto& [file, text] : c.files) {
      std::filesystem::create_directories((dir / file).parent_path());
      // The temporary stream closes at the end of the statement, so the text is on disk before it
      // is read.
      std::ofstream(dir / file) << text;
    }
    EXPECT_EQ(cgroupQuotaProcessors(dir.path(), c.selfCgroup), c.processors);
  }
}

TEST(UsableProcessorsTest, NeverMoreThanTheAffinityAllows) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  const int n = usableProcessors();
  EXPECT_GE(n, 1);
  // Only an upper bound, because a quota on the host may lower the result further.
  EXPECT_LE(n, CPU_COUNT(&set));
}

}  // namespace
}  // namespace sonvexa
