#pragma once

#include <memory>
#include <thread>

#include "platform/serial_queue.h"

namespace dorvu::audio {

// An owner whose last reference goes away inside work running on one of its own queues cannot
// join that queue's thread; the queues are then handed to a thread of their own, which lets the
// current work finish and ends them.
template <class... Queues>
void retireQueuesIfCurrent(std::unique_ptr<Queues>&... queues) {
  bool current = ((queues && queues->isCurrent()) || ...);
  if (!current) return;
  std::thread([... q = std::move(queues)]() mutable { ((q.reset()), ...); }).detach();
}

}  // namespace dorvu::audio
