/*
 * Gathers host and process facts from /proc, /etc/os-release, uname and sysconf, and formats them
 * as text. One line scanner reads all the "key, separator, value" files, and its empty result lets
 * callers fall back or pass on that nothing was found. A process-wide flag limits the log line to
 * one.
 */
#include "speech/foundation/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sonvexa {
namespace {

std::string trim(std::string s) {
  // Quotes are cut along with blanks, because os-release may wrap its values in them.
  const auto b = s.find_first_not_of(" \t\"");
  const auto e = s.find_last_not_of(" \t\"\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The value after "key:" (or "key=") on the first line that starts with key.
std::optional<std::string> field(const char* file, const std::string& key, char separator) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const auto at = line.find(separator);
    if (at == std::string::npos) continue;
    // The prefix test also lets through longer names that begin with key, so the whole name is
    // compared here. It is trimmed first because cpuinfo pads names with tabs.
    if (trim(line.substr(0, at)) != key) continue;
    return trim(line.substr(at + 1));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> statusKilobytes(const std::string& key) {
  auto v = field("/proc/self/status", key, ':');
  if (!v) return std::nullopt;
  std::uint64_t kb = 0;
  // Reads the leading number and ignores the unit after it: "2048 kB" gives 2048, returned as
  // 2097152 bytes.
  if (std::sscanf(v->c_str(), "%lu", &kb) != 1) return std::nullopt;
  return kb * 1024;
}

const char* buildArch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

std::atomic<bool> g_didLog{false};

}  // namespace

std::string SystemInfo::formatBinaryBytes(std::uint64_t bytes) {
  static const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(bytes);
  int unit = 0;
  // Stops at PB, the last unit, so larger counts just give a larger number. 1536 becomes 1.5 and
  // prints as "1.5 KB", while 1024 prints as "1 KB".
  while (v >= 1024 && unit < 5) {
    v /= 1024;
    ++unit;
  }
  char buf[32];
  if (unit == 0 || v == static_cast<double>(static_cast<std::uint64_t>(v))) {
    std::snprintf(buf, sizeof buf, "%.0f %s", v, units[unit]);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[unit]);
  }
  return buf;
}

std::string SystemInfo::summary() {
  std::string os = "Linux";
  if (auto pretty = field("/etc/os-release", "PRETTY_NAME", '=')) {
    os += " " + *pretty;
  } else if (utsname u{}; ::uname(&u) == 0) {
    os += std::string(" ") + u.release;
  }
  std::string chip = field("/proc/cpuinfo", "model name", ':').value_or("");
  if (chip.empty()) chip = field("/proc/cpuinfo", "Hardware", ':').value_or("");
  if (chip.empty()) chip = "UnknownChip";
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf gives −1 when it can't tell; the size then shows as "0 bytes" instead of a huge
  // unsigned product.
  const std::uint64_t mem =
      pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
  std::ostringstream s;
  s << os << ", arch=" << buildArch() << ", chip=" << chip << ", cores=" << online << "/" << configured
    << ", mem=" << formatBinaryBytes(mem) << ", rosetta=false";
  return s.str();
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return statusKilobytes("VmRSS"); }

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return statusKilobytes("VmHWM"); }

void SystemInfo::logOnce(const AppLogger& logger) {
  // The exchange reads and sets the flag in one step, so of several threads arriving together only
  // one logs.
  if (g_didLog.exchange(true)) return;
  logger.info("Host environment: " + summary());
}

}  // namespace sonvexa
