#include "speech/foundation/usable_processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace sonvexa {
namespace {

// A cgroup's quota file is a line of a few numbers; anything longer is not one.
constexpr std::size_t kMaxQuotaLine = 256;
// /proc/self/cgroup is a line per hierarchy; more than this is not read.
constexpr std::size_t kMaxCgroupText = 64 * 1024;
// The longest cgroup path walked up, in folders: far deeper than any real hierarchy.
constexpr int kMaxDepth = 64;

std::optional<std::string> firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line) || line.size() > kMaxQuotaLine) return std::nullopt;
  return line;
}

std::optional<int64_t> positiveNumber(const std::string& text) {
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
    return std::nullopt;
  const int64_t v = std::stoll(text);
  return v > 0 ? std::optional<int64_t>(v) : std::nullopt;
}

int roundedUp(int64_t quota, int64_t period) {
  const int64_t n = (quota + period - 1) / period;
  return int(std::clamp<int64_t>(n, 1, 1 << 16));
}

// v2: "max 100000" (no quota) or "<quota> <period>".
std::optional<int> v2Quota(const std::filesystem::path& folder) {
  const auto line = firstLine(folder / "cpu.max");
  if (!line) return std::nullopt;
  std::istringstream in(*line);
  std::string quota, period;
  in >> quota >> period;
  const auto q = positiveNumber(quota), p = positiveNumber(period);
  if (!q || !p) return std::nullopt;
  return roundedUp(*q, *p);
}

// v1: cpu.cfs_quota_us is -1 where none is set.
std::optional<int> v1Quota(const std::filesystem::path& folder) {
  const auto quota = firstLine(folder / "cpu.cfs_quota_us"), period = firstLine(folder / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  const auto q = positiveNumber(*quota), p = positiveNumber(*period);
  if (!q || !p) return std::nullopt;
  return roundedUp(*q, *p);
}

// The tightest quota from `mount` joined with the cgroup's path up to `mount` itself. A process
// in a cgroup namespace sees its own cgroup as "/", which is then the mount's root.
template <typename Read>
std::optional<int> tightest(const std::filesystem::path& mount, const std::string& cgroupPath, const Read& read) {
  std::error_code ec;
  if (!std::filesystem::is_directory(mount, ec)) return std::nullopt;
  std::filesystem::path relative = std::filesystem::path(cgroupPath).relative_path().lexically_normal();
  std::optional<int> best;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const std::string rel = relative.generic_string();
    // A path that climbs out of the mount ("..") is not followed.
    if (rel.rfind("..", 0) == 0) break;
    const auto q = read(rel.empty() || rel == "." ? mount : mount / relative);
    if (q) best = best ? std::min(*best, *q) : *q;
    if (rel.empty() || rel == ".") break;
    relative = relative.parent_path();
  }
  return best;
}

int affinityProcessors() {
  // A machine may have more processors than a cpu_set_t holds: grow the set until it fits.
  for (int count = CPU_SETSIZE; count <= (1 << 16); count *= 2) {
    const std::size_t size = CPU_ALLOC_SIZE(count);
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(count), [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    CPU_ZERO_S(size, set.get());
    if (::sched_getaffinity(0, size, set.get()) == 0) return std::max(1, CPU_COUNT_S(size, set.get()));
    if (errno != EINVAL) break;
  }
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

std::optional<int> cgroupQuotaProcessors(const std::filesystem::path& root, std::string_view selfCgroup) {
  std::optional<int> best;
  const auto keep = [&](std::optional<int> q) {
    if (q) best = best ? std::min(*best, *q) : *q;
  };
  std::istringstream lines{std::string(selfCgroup)};
  std::string line;
  for (int n = 0; n < 256 && std::getline(lines, line); ++n) {
    // "<id>:<controllers>:<path>"; the path may itself hold colons.
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      keep(tightest(root, path, v2Quota));
      keep(tightest(root / "unified", path, v2Quota));
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    bool cpu = false;
    while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    keep(tightest(root / controllers, path, v1Quota));
    if (controllers != "cpu") keep(tightest(root / "cpu", path, v1Quota));
  }
  return best;
}

int usableProcessors() {
  // The quota is read once: a process's cgroup seldom changes, and plans are built often.
  static const std::optional<int> quota = [] {
    std::ifstream in("/proc/self/cgroup");
    if (!in) return std::optional<int>();
    std::string text(kMaxCgroupText, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    return cgroupQuotaProcessors("/sys/fs/cgroup", text);
  }();
  const int n = affinityProcessors();
  return std::max(1, quota ? std::min(n, *quota) : n);
}

}  // namespace sonvexa
