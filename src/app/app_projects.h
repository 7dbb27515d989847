#pragma once

#include <memory>

namespace dorvu {
class UserDefaults;
namespace ui {
struct InterfaceServices;
}
namespace app {
class MeetingServices;
}
}  // namespace dorvu

namespace dorvu::app {

// The sidebar's projects section over the meetings' project library, with the project sheet in a
// dialog of its own; nothing shows until the library exists.
void routeProjectRows(ui::InterfaceServices& services, const std::unique_ptr<MeetingServices>& meetings,
                      UserDefaults& defaults);

}  // namespace dorvu::app
