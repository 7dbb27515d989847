#pragma once

#include <sys/types.h>

#include <optional>

namespace dorvu {

// A TCP port on 127.0.0.1 that was free a moment ago (the system's pick for port 0), or nothing.
// Another process may take it before the caller binds it, so callers must handle a failed start.
std::optional<int> freeLoopbackPort();

// Whether a TCP port on 127.0.0.1 can be bound now; ports outside 0–65535 are clamped.
bool isLoopbackPortFree(int port);

// Who listens on a TCP port of 127.0.0.1 (sockets bound to it, or to any address, IPv4 or IPv6),
// from the kernel's socket tables: the process `pid`, and anyone else. Two servers that both ask
// for port reuse listen on one port side by side, and each connection goes to either of them.
struct LoopbackListeners {
  bool byProcess = false;
  bool byOthers = false;
};
// Nothing when the tables cannot be read.
std::optional<LoopbackListeners> loopbackListeners(int port, pid_t pid);

}  // namespace dorvu
