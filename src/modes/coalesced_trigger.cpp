/*
 * Posts one task per burst; a task that outlives the trigger finds its token ended and leaves the
 * members alone.
 */
#include "modes/coalesced_trigger.h"

namespace dorvu {

CoalescedTrigger::CoalescedTrigger(std::function<void(std::function<void()>)> post, std::function<void()> action)
    : m_post(std::move(post)), m_action(std::move(action)) {}

CoalescedTrigger::~CoalescedTrigger() { m_alive.end(); }

void CoalescedTrigger::fire() {
  if (m_pending || !m_post) return;
  m_pending = true;
  m_post([this, weak = m_alive.weak()] {
    if (!isAlive(weak)) return;
    // Cleared first, so a fire from inside the action queues another run.
    m_pending = false;
    if (m_action) m_action();
  });
}

}  // namespace dorvu
