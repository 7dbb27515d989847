#include "platform/x11/key_sender.h"

#include <algorithm>

namespace dorvu::x11 {

namespace {
// `chord` with the keys of `letGo` released before it and pressed again after it.
std::vector<KeyStep> framedBy(const std::vector<unsigned>& letGo, const std::vector<KeyStep>& chord) {
  std::vector<KeyStep> steps;
  for (unsigned k : letGo) steps.push_back({k, false});
  steps.insert(steps.end(), chord.begin(), chord.end());
  for (auto k = letGo.rbegin(); k != letGo.rend(); ++k) steps.push_back({*k, true});
  return steps;
}
}  // namespace

std::vector<KeyStep> shortcutSteps(unsigned letter, unsigned control, unsigned shift, bool controlHeld, bool withShift,
                                   const HeldModifiers& held) {
  // A Shift the user holds serves the terminal form as it is; for the plain form it goes.
  const bool pressShift = withShift && held.shift.empty();
  std::vector<unsigned> letGo = held.others;
  if (!withShift) letGo.insert(letGo.end(), held.shift.begin(), held.shift.end());
  std::vector<KeyStep> chord;
  if (!controlHeld) chord.push_back({control, true});
  if (pressShift) chord.push_back({shift, true});
  chord.push_back({letter, true});
  chord.push_back({letter, false});
  if (pressShift) chord.push_back({shift, false});
  if (!controlHeld) chord.push_back({control, false});
  return framedBy(letGo, chord);
}

std::vector<KeyStep> stepsUndoing(const std::vector<KeyStep>& steps, size_t posted) {
  posted = std::min(posted, steps.size());
  // Each key's first change tells how it was before; its last, how it is now.
  std::vector<unsigned> order;
  std::vector<std::pair<bool, bool>> states;  // (down before, down now), by `order`
  for (size_t i = 0; i < posted; ++i) {
    const auto at = std::find(order.begin(), order.end(), steps[i].keycode);
    if (at == order.end()) {
      order.push_back(steps[i].keycode);
      states.emplace_back(!steps[i].press, steps[i].press);
    } else {
      states[size_t(at - order.begin())].second = steps[i].press;
    }
  }
  std::vector<KeyStep> undo;
  for (size_t i = order.size(); i-- > 0;)
    if (states[i].first != states[i].second) undo.push_back({order[i], states[i].first});
  return undo;
}

std::vector<KeyStep> shiftInsertSteps(unsigned insert, unsigned shift, bool shiftHeld,
                                      const std::vector<unsigned>& othersHeld) {
  std::vector<KeyStep> chord;
  if (!shiftHeld) chord.push_back({shift, true});
  chord.push_back({insert, true});
  chord.push_back({insert, false});
  if (!shiftHeld) chord.push_back({shift, false});
  return framedBy(othersHeld, chord);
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
