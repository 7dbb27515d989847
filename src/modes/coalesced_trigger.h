#pragma once

#include <functional>

#include "platform/alive_token.h"

namespace dorvu {

// Any number of fires within one turn of a queue run the action once, on the next turn: a burst
// of changes (a mode added, an app bound and a mode renamed together) refreshes once.
class CoalescedTrigger {
 public:
  // `post` queues work on the queue the action runs on (the main one).
  CoalescedTrigger(std::function<void(std::function<void()>)> post, std::function<void()> action);
  ~CoalescedTrigger();
  CoalescedTrigger(const CoalescedTrigger&) = delete;
  CoalescedTrigger& operator=(const CoalescedTrigger&) = delete;

  void fire();
  bool pending() const { return m_pending; }

 private:
  std::function<void(std::function<void()>)> m_post;
  std::function<void()> m_action;
  bool m_pending = false;
  AliveToken m_alive;
};

}  // namespace dorvu
