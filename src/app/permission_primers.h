#pragma once

#include <vector>

#include "storage/voice_action_store.h"

class QWidget;

namespace dorvu {
class SpotifyController;
namespace reminders {
class ReminderService;
}
}  // namespace dorvu

namespace dorvu::app {

// Runs the primers of these kinds, reminders first, each after the one before is answered, with
// what this desktop offers now: the task lists' access, and whether Spotify's player can be
// reached (asked of the controller first, which answers on the main thread). Either service may
// be missing; the alerts are modal over `parent`, or free when it is gone.
void primePermissions(std::vector<PermissionKind> kinds, reminders::ReminderService* reminders,
                      SpotifyController* spotify, QWidget* parent);

}  // namespace dorvu::app
