#include "meeting/auto_notes.h"

#include "meeting/setting_keys.h"
#include "platform/user_defaults.h"

namespace dorvu::meeting::AutoNotes {

using power::Thermal;

std::string text(Wait wait) {
  switch (wait) {
    case Wait::Busy: return "Notes are written here when Dorvu is free.";
    case Wait::Heat: return "Notes are written here when this computer has cooled down.";
    case Wait::LowPower: return "Notes are written here when the power saver is off.";
    case Wait::LowBattery: return "Notes are written here when the battery is above 20 % or the computer is charging.";
    case Wait::Unplugged: return "Notes are written here when the computer is plugged in.";
  }
  return {};
}

bool liftedByWriteNow(Wait wait) {
  return wait == Wait::LowPower || wait == Wait::LowBattery || wait == Wait::Unplugged;
}

std::optional<Wait> Conditions::wait() const {
  if (busy) return Wait::Busy;
  if (power.thermal == Thermal::Serious || power.thermal == Thermal::Critical) return Wait::Heat;
  if (power.lowPower) return Wait::LowPower;
  if (!power.onBattery) return std::nullopt;
  if (onlyPluggedIn) return Wait::Unplugged;
  if (power.batteryPercent && *power.batteryPercent < 20) return Wait::LowBattery;
  return std::nullopt;
}

bool isEnabled(const UserDefaults& defaults) { return defaults.get(settings::kAutoNotesEnabled); }

AutoNotesState afterFailure(ai::LocalNotesFailure failure, const std::optional<AutoNotesState>& current) {
  using F = ai::LocalNotesFailure;
  if (failure == F::NoModel) return AutoNotesState{AutoNotesState::Kind::Pending, 0, {}};
  if (failure == F::NoServer || failure == F::TooLong || failure == F::Language)
    return AutoNotesState{AutoNotesState::Kind::Failed, 2, ai::rawValue(failure)};
  const int64_t n = current && current->kind == AutoNotesState::Kind::Failed ? current->failedCount : 0;
  return AutoNotesState{AutoNotesState::Kind::Failed, n + 1, ai::rawValue(failure)};
}

bool isCandidate(const std::optional<AutoNotesState>& state) {
  if (!state) return false;
  return state->kind == AutoNotesState::Kind::Pending ||
         (state->kind == AutoNotesState::Kind::Failed && state->failedCount < 2);
}

Announcement notification(const std::vector<std::pair<std::string, int64_t>>& entries, bool firstTime) {
  Announcement a;
  if (entries.size() == 1) {
    a.title = "Notes ready: " + entries[0].first;
    a.body = std::to_string(entries[0].second) + " words · written on this computer";
  } else {
    a.title = "Notes ready for " + std::to_string(entries.size()) + " meetings";
    for (size_t i = 0; i < entries.size() && i < 3; ++i) a.body += (i ? ", " : "") + entries[i].first;
    if (entries.size() >= 4) a.body += " and more";
  }
  // The first announcement says where to turn it off, so that it does not come as a surprise.
  if (firstTime) a.body += ". Turn this off in the Notes tab of the AI page in Settings.";
  return a;
}

}  // namespace dorvu::meeting::AutoNotes
