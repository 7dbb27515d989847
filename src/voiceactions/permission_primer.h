#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/reminders/reminder_service.h"
#include "storage/voice_action_store.h"

namespace dorvu {

// An explanation shown when voice actions are switched on whose targets depend on something the
// desktop may have to give first: the task lists of the reminder target, the Spotify player of
// the Spotify targets. The desktop grants both without asking the user (every program of the
// user reads the task lists; players answer anyone on the session bus), so a primer shows only
// where the desktop itself would ask, and otherwise the user is told what is missing and cannot
// be granted from here. Nothing is stored: a primer may come again the next time.
namespace PermissionPrimer {

// What the desktop offers now.
struct Facts {
  reminders::ReminderAccess reminders = reminders::ReminderAccess::Full;
  bool sessionBus = true;      // the D-Bus session bus answers
  bool spotifyRunning = true;  // Spotify's player is on that bus
};

enum class Step {
  Nothing,     // nothing to ask: go on
  Primer,      // explain, then let the desktop ask ("Continue") or wait ("Not Now")
  Wait,        // nothing can be asked until the player runs; the phrase stays on
  Unavailable  // cannot be granted from here: say why
};

// The kinds that the enabled actions need, each action counting its first reminder or Spotify
// target only; reminders first.
std::vector<PermissionKind> neededKinds(const std::vector<VoiceAction>& actions);
Step step(PermissionKind kind, const Facts& facts);

struct Alert {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // the first is the default
};
// The alert of a step; an empty title for Nothing.
Alert alert(PermissionKind kind, Step step);

// How the chain shows its alerts and asks: `run` shows an alert modally and answers the index
// of the button pressed; `requestReminders` lets the desktop ask and answers whether access
// was given.
struct Host {
  std::function<Facts()> facts;
  std::function<int(const Alert&)> run;
  std::function<void(std::function<void(bool granted)>)> requestReminders;
};

// Primes the kinds in order, each after the previous one is finished, then calls `done`.
void prime(std::vector<PermissionKind> kinds, const Host& host, std::function<void()> done = {});
inline void primeIfNeeded(const std::vector<VoiceAction>& actions, const Host& host, std::function<void()> done = {}) {
  prime(neededKinds(actions), host, std::move(done));
}

}  // namespace PermissionPrimer

}  // namespace dorvu
