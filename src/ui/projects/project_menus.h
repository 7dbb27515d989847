#pragma once

#include <QIcon>
#include <functional>
#include <string>

#include "platform/uuid.h"
#include "storage/project_library.h"
#include "platform/interface_text.h"

class QMenu;
class QWidget;

namespace dorvu::ui {

// The 10-point menu image of a project colour: a filled circle of 8 points in the colour of the
// current appearance, never tinted by the menu.
QIcon menuDotImage(ProjectColour colour);

// The items that act on one project: "Edit Project…", the "Colour" submenu, "Show in Files"
// when it has a folder, and "Delete Project…".
void addProjectActionItems(QMenu* menu, const Project& project, ProjectLibrary& library, std::function<void()> onEdit,
                           std::function<void()> onDelete, std::function<void(const std::string& folder)> reveal = {});

// The deletion of a project: the confirmation's title and message, and the deletion itself with
// `onDeleted` run first (a caller clears a filter that shows the project).
struct ProjectDeletion {
  static std::string title(const std::string& name);  // "Delete “Acme”?"
  static constexpr LazyText kMessage = i18nLazy("The meetings and files in it are kept.");
  static constexpr LazyText kButton = i18nLazy("Delete Project");
  static void confirmed(const Project& project, ProjectLibrary& library,
                        const std::function<void(const Project&)>& onDeleted);
  // Asks in a dialog; true when the user chose "Delete Project".
  static bool ask(const Project& project, QWidget* parent);
};

}  // namespace dorvu::ui
