/*
 * Holds the rules for notes written unattended, as functions that keep no state of their own.
 * Conditions::wait() turns the readings of one moment into at most one reason to wait, text()
 * words that reason, and liftedByWriteNow() tells whether the user's request may override it. A
 * meeting's progress is kept in its AutoNotesState: afterFailure() computes the next state, and
 * isCandidate() decides from it whether another attempt is due. The limit of two failures ties
 * these two together, so they have to change together.
 */
#include "meeting/auto_notes.h"

#include "meeting/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"

namespace dorvu::meeting::AutoNotes {

using power::Thermal;

std::string text(Wait wait) {
  switch (wait) {
    case Wait::Busy:
      return i18nc("Meeting notes on this computer: why they wait", "Notes are written here when Dorvu is free.");
    case Wait::Heat:
      return i18nc("Meeting notes on this computer: why they wait",
                   "Notes are written here when this computer has cooled down.");
    case Wait::LowPower:
      return i18nc("Meeting notes on this computer: why they wait",
                   "Notes are written here when the power saver is off.");
    case Wait::LowBattery:
      return i18nc("Meeting notes on this computer: why they wait",
                   "Notes are written here when the battery is above 20 % or the computer is charging.");
    case Wait::Unplugged:
      return i18nc("Meeting notes on this computer: why they wait",
                   "Notes are written here when the computer is plugged in.");
  }
  // Reached with a value outside the enumerators, which gets an empty text.
  return {};
}

bool liftedByWriteNow(Wait wait) {
  return wait == Wait::LowPower || wait == Wait::LowBattery || wait == Wait::Unplugged;
}

// The order decides which reason is shown and whether "Write Now" helps: a hot computer with the
// power saver on reports Heat, which can't be lifted. LowPower counts on mains power too, since it
// is tested before onBattery. With onlyPluggedIn set, a battery at 10 % reports Unplugged. An
// unknown charge is no reason to wait, and neither is exactly 20 %.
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
  // The count goes back to 0, so a missing model never uses up an attempt.
  if (failure == F::NoModel) return AutoNotesState{AutoNotesState::Kind::Pending, 0, {}};
  // A count of 2 is already at the limit in isCandidate(), so no second attempt follows.
  if (failure == F::NoServer || failure == F::TooLong || failure == F::Language)
    return AutoNotesState{AutoNotesState::Kind::Failed, 2, ai::rawValue(failure)};
  // A first ordinary failure gives 0 + 1 = 1, still a candidate; the second gives 2 and ends the
  // attempts. A state other than Failed starts again from 0.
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
    a.title = i18nc("Notification for finished meeting notes", "Notes ready: %1", entries[0].first);
    a.body = i18ncp("Notification body for finished meeting notes", "%1 word · written on this computer",
                    "%1 words · written on this computer", entries[0].second);
  } else {
    a.title = i18ncp("Notification for finished meeting notes", "Notes ready for %1 meeting",
                     "Notes ready for %1 meetings", static_cast<std::int64_t>(entries.size()));
    // Three titles give "A, B, C"; with four or more the fourth is left out and the text becomes
    // "A, B, C and more".
    for (size_t i = 0; i < entries.size() && i < 3; ++i) a.body += (i ? ", " : "") + entries[i].first;
    if (entries.size() >= 4) a.body = i18nc("Notification for finished meeting notes", "%1 and more", a.body);
  }
  // The first announcement says where to turn it off, so that it does not come as a surprise.
  if (firstTime)
    a.body = i18nc("Notification for finished meeting notes",
                   "%1. Turn this off in the Notes tab of the AI page in Settings.", a.body);
  return a;
}

}  // namespace dorvu::meeting::AutoNotes
