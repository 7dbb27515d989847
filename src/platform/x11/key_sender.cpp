#include "platform/x11/key_sender.h"

#include <algorithm>

namespace dorvu::x11 {

std::vector<KeyStep> shortcutSteps(unsigned letter, unsigned control, unsigned shift, bool controlHeld,
                                   bool withShift) {
  std::vector<KeyStep> steps;
  if (!controlHeld) steps.push_back({control, true});
  if (withShift) steps.push_back({shift, true});
  steps.push_back({letter, true});
  steps.push_back({letter, false});
  if (withShift) steps.push_back({shift, false});
  if (!controlHeld) steps.push_back({control, false});
  return steps;
}

std::vector<KeyStep> shiftInsertSteps(unsigned insert, unsigned shift, bool shiftHeld) {
  std::vector<KeyStep> steps;
  if (!shiftHeld) steps.push_back({shift, true});
  steps.push_back({insert, true});
  steps.push_back({insert, false});
  if (!shiftHeld) steps.push_back({shift, false});
  return steps;
}

void OwnKeyLedger::posted(unsigned keycode) {
  std::lock_guard lock(m_lock);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(m_posted, [&](const auto& p) { return now - p.second > kWindow; });
  m_posted.emplace_back(keycode, now);
}

bool OwnKeyLedger::isOwn(unsigned keycode) {
  std::lock_guard lock(m_lock);
  const auto now = std::chrono::steady_clock::now();
  return std::any_of(m_posted.begin(), m_posted.end(),
                     [&](const auto& p) { return p.first == keycode && now - p.second <= kWindow; });
}

}  // namespace dorvu::x11
