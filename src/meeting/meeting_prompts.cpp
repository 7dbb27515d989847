/*
 * Keeps at most one card up, under a generation number that moves on whenever a card goes up or
 * away. Timeouts and answers carry the number they were made with, so an outdated one cannot
 * dismiss a newer card.
 */
#include "meeting/meeting_prompts.h"

#include <utility>

namespace dorvu::meeting {

MeetingPromptPanel::~MeetingPromptPanel() {
  if (auto cancel = std::exchange(m_cancelTimeout, nullptr)) cancel();
}

bool MeetingPromptPanel::show(MeetingPrompt prompt) {
  // A prompt of equal importance replaces the card on screen.
  if (m_showing && prompt.kind < *m_showing) return false;
  dismiss();
  m_showing = prompt.kind;
  const unsigned generation = ++m_generation;
  std::weak_ptr<bool> alive = m_alive;
  // The card goes first, then the answer runs: an answer that shows a prompt finds the panel empty.
  auto answer = [this, alive, generation](std::function<void()> action) {
    return [this, alive, generation, action = std::move(action)] {
      // The token is checked first: without it `this` may be gone.
      if (alive.lock() && generation == m_generation) dismiss();
      if (action) action();
    };
  };
  auto primary = answer(prompt.onPrimary);
  auto secondary = answer(prompt.onSecondary);
  if (m_hooks.present) m_hooks.present(prompt, std::move(primary), std::move(secondary));
  if (prompt.timeout && m_hooks.after)
    m_cancelTimeout = m_hooks.after(*prompt.timeout, [this, alive, generation] {
      if (alive.lock() && generation == m_generation) dismiss();
    });
  return true;
}

void MeetingPromptPanel::dismiss() {
  if (auto cancel = std::exchange(m_cancelTimeout, nullptr)) cancel();
  if (!m_showing) return;
  m_showing.reset();
  ++m_generation;
  if (m_hooks.hide) m_hooks.hide();
}

}  // namespace dorvu::meeting
