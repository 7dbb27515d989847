#pragma once

#include <functional>
#include <memory>

#include "app/meeting_services.h"

namespace dorvu::ui {
class Interface;
struct InterfaceServices;
}  // namespace dorvu::ui

namespace dorvu::app {

class InterfaceShell;

// The meeting controller's hooks on the Qt interface: modal alerts and questions, the meeting
// clock in the tray icon's tooltip, a repeating Qt timer, the floating meeting panel and the
// transcript view. `kit`, `shell` and `meetings` are asked at each use, since they come later.
meeting::MeetingController::Hooks qtMeetingHooks(UserDefaults& defaults, std::function<ui::Interface*()> kit,
                                                 std::function<InterfaceShell*()> shell,
                                                 const std::unique_ptr<MeetingServices>& meetings);

// Gives the meetings the first say on the interface's actions and their part of the status
// panel; `meetings` is asked at each use and may still be empty.
void routeMeetingActions(ui::InterfaceServices& services, const std::unique_ptr<MeetingServices>& meetings);

}  // namespace dorvu::app
