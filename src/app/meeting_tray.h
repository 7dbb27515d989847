#pragma once

#include <functional>
#include <memory>

#include "app/meeting_services.h"

namespace dorvu::ui {
class Interface;
}  // namespace dorvu::ui

namespace dorvu::app {

class InterfaceShell;

// The meeting controller's hooks on the Qt interface: modal alerts and questions, the meeting
// clock in the tray icon's tooltip, a repeating Qt timer, the floating meeting panel and the
// transcript view. `kit`, `shell` and `meetings` are asked at each use: the hooks are made
// before the meeting services that hold them.
meeting::MeetingController::Hooks qtMeetingHooks(UserDefaults& defaults, std::function<ui::Interface*()> kit,
                                                 std::function<InterfaceShell*()> shell,
                                                 const std::unique_ptr<MeetingServices>& meetings);

}  // namespace dorvu::app
