#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace sonvexa {

// How many processors this process may run on now: the processors of its CPU affinity (which a
// cpuset or `taskset` narrows), lowered to a cgroup CPU quota rounded up where one is set; at
// least 1. Thread counts are sized from this rather than from the machine's total, so that a
// program held to 8 of 15 cores starts 8 threads, not 15 that take turns on 8. The affinity is
// read anew on every call (a process may be pinned after it starts), the quota once.
int usableProcessors();

// The processors a cgroup CPU quota allows, rounded up (at least 1), or nothing where no quota
// is set. `selfCgroup` is the text of /proc/self/cgroup and `root` the folder the cgroup file
// systems are mounted under (/sys/fs/cgroup): cgroup v2's `cpu.max` (at the root or under
// `unified/`), or v1's `cpu.cfs_quota_us` over `cpu.cfs_period_us` under the `cpu` controller's
// folder. The tightest quota of the process's cgroup and its ancestors holds.
std::optional<int> cgroupQuotaProcessors(const std::filesystem::path& root, std::string_view selfCgroup);

}  // namespace sonvexa
