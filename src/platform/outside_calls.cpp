/*
 * Counts the work that is out, so that the program's end can wait for it. Detached threads from
 * start() and admitted scopes raise and lower one shared number under one mutex, and waitForAll()
 * sleeps until it is zero or time is up.
 */
#include "platform/outside_calls.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace dorvu {
namespace {

struct Count {
  std::mutex mutex;
  std::condition_variable ended;
  int out = 0;
  bool closed = false;
};

// Never destroyed: a call still out when the process ends may return while its destructors run.
Count& count() {
  static Count* c = new Count;
  return *c;
}

}  // namespace

void OutsideCalls::start(std::function<void()> call) {
  Count& c = count();
  {
    // Counted on the caller's thread before the new one exists, so a waitForAll() right after
    // start() cannot miss the call.
    std::lock_guard lock(c.mutex);
    ++c.out;
  }
  std::thread([&c, call = std::move(call)] {
    call();
    std::lock_guard lock(c.mutex);
    --c.out;
    c.ended.notify_all();
  }).detach();
}

void OutsideCalls::close() {
  Count& c = count();
  std::lock_guard lock(c.mutex);
  c.closed = true;
}

void OutsideCalls::reopen() {
  Count& c = count();
  std::lock_guard lock(c.mutex);
  c.closed = false;
}

OutsideCalls::Scope::Scope() {
  Count& c = count();
  std::lock_guard lock(c.mutex);
  // Test and count share one lock, so no scope slips in after close() has returned.
  if (c.closed) return;
  ++c.out;
  m_admitted = true;
}

OutsideCalls::Scope::~Scope() {
  if (!m_admitted) return;
  Count& c = count();
  std::lock_guard lock(c.mutex);
  --c.out;
  c.ended.notify_all();
}

int OutsideCalls::waitForAll(std::chrono::milliseconds bound) {
  Count& c = count();
  std::unique_lock lock(c.mutex);
  c.ended.wait_for(lock, bound, [&c] { return c.out == 0; });
  return c.out;
}

}  // namespace dorvu
