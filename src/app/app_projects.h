#pragma once

#include <memory>

class QWidget;

namespace dorvu {
class ProjectLibrary;
class UserDefaults;
namespace ui {
class NavigationState;
struct ProjectEdit;
}  // namespace ui
namespace app {
class MeetingServices;
}
}  // namespace dorvu

namespace dorvu::app {

// The project sheet in a dialog of its own over `parent`'s window: a new project (filing the
// edit's transcript in it) or the edit of one. Every "New Project…" opens this one.
void openProjectSheet(const ui::ProjectEdit& edit, ProjectLibrary& library, MeetingServices* meetings,
                      UserDefaults& defaults, QWidget* parent);

// The sidebar's projects section over the meetings' project library, with the project sheet in a
// dialog of its own; null (nothing shows) until the library exists.
QWidget* sidebarProjectRows(QWidget* parent, ui::NavigationState& nav, MeetingServices& meetings,
                            UserDefaults& defaults);

}  // namespace dorvu::app
