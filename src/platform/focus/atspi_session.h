#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace dorvu::focus {

// libatspi is not safe to call from two threads, and it dispatches its connection from a GLib
// main context: by default the one the interface's event loop iterates on the main thread, which
// then handles the bus's messages beside a look on a worker. So every libatspi call of the
// process is made on one thread of its own: it owns the connection, iterates the context
// libatspi is moved to, and runs the looks handed to it one after another.
using AtspiClock = std::chrono::steady_clock;

// Runs `work` on that thread and waits for it until `waitUntil`. Work that could not start by
// `startBy` (a slow look ran before it) is dropped. True once it has run to its end; false when
// it was dropped or is still running (it then ends there alone, so it owns all it touches).
bool runOnAtspiThread(std::function<void()> work, AtspiClock::time_point startBy, AtspiClock::time_point waitUntil);
// The same for work with an answer: nothing when it did not end in time.
template <class T>
std::optional<T> askAtspiThread(std::function<T()> work, AtspiClock::time_point startBy,
                                AtspiClock::time_point waitUntil) {
  auto answer = std::make_shared<std::optional<T>>();
  if (!runOnAtspiThread([answer, work = std::move(work)] { *answer = work(); }, startBy, waitUntil))
    return std::nullopt;
  return std::move(*answer);
}
// Runs `work` there without waiting for it (dropping a reference, say).
void postToAtspiThread(std::function<void()> work);

// Connects on first use, with 250 ms per request; false without a session or accessibility bus
// (a probe never launches daemons). Only on the thread above.
bool atspiReady();

}  // namespace dorvu::focus
