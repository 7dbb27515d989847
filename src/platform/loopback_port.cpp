#include "platform/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace dorvu {

namespace {

// Binds a throw-away socket to the port and reports the port the system gave it.
std::optional<int> bindLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<int> bound;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    bound = ntohs(addr.sin_port);
  ::close(fd);
  return bound;
}

constexpr int kListenState = 0x0A;

// The inodes of the sockets listening on `port` that take connections to 127.0.0.1, from one of
// /proc/net/tcp and tcp6: each line holds "address:port" in hexadecimal, the state and the inode.
bool listeningInodes(const char* table, int port, bool v6, std::set<unsigned long>& inodes) {
  std::ifstream in(table);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // the column names
  // The kernel writes each 32-bit word of the address as it lies in memory, in network order.
  auto word = [](uint32_t hostOrder) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", htonl(hostOrder));
    return std::string(hex);
  };
  const std::string v4Loopback = word(INADDR_LOOPBACK);
  const std::string any4 = "00000000", any6(32, '0');
  const std::string mapped = any4 + any4 + word(0xFFFF) + v4Loopback;  // ::ffff:127.0.0.1
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos || std::strtol(state.c_str(), nullptr, 16) != kListenState) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    const std::string address = local.substr(0, colon);
    const bool takesLoopback = v6 ? (address == any6 || address == mapped) : (address == v4Loopback || address == any4);
    if (takesLoopback && inode != 0) inodes.insert(inode);
  }
  return true;
}

}  // namespace

std::optional<LoopbackListeners> loopbackListeners(int port, pid_t pid) {
  std::set<unsigned long> listening;
  if (!listeningInodes("/proc/net/tcp", port, false, listening)) return std::nullopt;
  (void)listeningInodes("/proc/net/tcp6", port, true, listening);  // absent without IPv6
  LoopbackListeners found;
  if (listening.empty()) return found;
  // The process's open sockets show as links named "socket:[inode]".
  std::set<unsigned long> own;
  std::error_code ec;
  if (pid > 0)
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && fd != end;
         fd.increment(ec)) {
      std::error_code linkError;
      const std::string target = std::filesystem::read_symlink(fd->path(), linkError).string();
      if (!linkError && target.starts_with("socket:[")) own.insert(std::strtoul(target.c_str() + 8, nullptr, 10));
    }
  for (unsigned long inode : listening) (own.count(inode) ? found.byProcess : found.byOthers) = true;
  return found;
}

std::optional<int> freeLoopbackPort() { return bindLoopback(0); }

bool isLoopbackPortFree(int port) { return bindLoopback(std::clamp(port, 0, 65535)).has_value(); }

}  // namespace dorvu
