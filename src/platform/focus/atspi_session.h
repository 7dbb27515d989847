#pragma once

#include <mutex>

namespace dorvu::focus {

// libatspi keeps one connection per process and is not safe to call from two threads at once:
// every user of it in the process holds this lock around its calls. Timed, so that a bounded look
// gives up rather than wait behind a slow one.
std::timed_mutex& atspiMutex();
// Connects on first use, with 250 ms per request; false without a session or accessibility bus
// (a probe never launches daemons). Call with the lock held.
bool atspiReady();

}  // namespace dorvu::focus
