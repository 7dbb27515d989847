#pragma once

#include <optional>

namespace dorvu {

// A TCP port on 127.0.0.1 that was free a moment ago (the system's pick for port 0), or nothing.
// Another process may take it before the caller binds it, so callers must handle a failed start.
std::optional<int> freeLoopbackPort();

// Whether a TCP port on 127.0.0.1 can be bound now; ports outside 0–65535 are clamped.
bool isLoopbackPortFree(int port);

}  // namespace dorvu
