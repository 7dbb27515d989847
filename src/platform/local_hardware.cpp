/*
 * Gathers the machine's figures from the system, each probe on its own, so that a failed one
 * leaves its field at the default; the memory speed comes last because it is looked up by chip and
 * memory size.
 */
#include "platform/local_hardware.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cstdlib>
#include <fstream>

namespace dorvu {

LocalHardware LocalHardware::current() {
  LocalHardware h;
  std::ifstream cpu("/proc/cpuinfo");
  for (std::string line; std::getline(cpu, line);) {
    if (line.rfind("model name", 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) break;
    const auto first = line.find_first_not_of(" \t", colon + 1);
    const auto last = line.find_last_not_of(" \t\r");
    if (first != std::string::npos && last != std::string::npos && last >= first)
      h.chip = line.substr(first, last - first + 1);
    break;
  }
  struct sysinfo info {};
  // totalram counts units of mem_unit bytes, and is made a double first so that the product cannot
  // overflow.
  if (::sysinfo(&info) == 0)
    h.totalRAMGB = static_cast<double>(info.totalram) * info.mem_unit / static_cast<double>(1ULL << 30);
  struct statvfs fsInfo {};
  // Blocks open to unprivileged users: 25,000,000 of 4096 bytes give 102.4.
  if (const char* home = std::getenv("HOME"); home && ::statvfs(home, &fsInfo) == 0)
    h.freeDiskGB = static_cast<double>(fsInfo.f_bavail) * static_cast<double>(fsInfo.f_frsize) / 1e9;
  h.memoryBandwidthGBps = memorySpeedGBps(memorySpeedMachine(h.chip, h.totalRAMGB));
  return h;
}

}  // namespace dorvu
