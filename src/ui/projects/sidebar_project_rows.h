#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/project_library.h"
#include "ui/kit/motion.h"
#include "ui/kit/theme.h"
#include "ui/main/navigation.h"
#include "ui/projects/project_sheet_model.h"

class QMenu;
class QVariantAnimation;
class QVBoxLayout;

namespace dorvu::ui {

// The sidebar's projects beneath the Transcribe row, as plain values: one row per project in the
// library's order, then "New Project". A row reads as shown only while the Transcribe page shows
// that project's list.
struct SidebarProjects {
  struct Row {
    std::string title;
    std::optional<ProjectColour> colour;  // none: the "New Project" row
    std::optional<Uuid> project;
    bool shown = false;
    std::string help;
    bool notice = false;  // the library's load problem, explained when clicked
    bool operator==(const Row&) const = default;
  };

  static constexpr size_t kScrollFrom = 9;  // from nine projects the rows scroll
  static constexpr int kRowHeight = 26;
  static constexpr int kScrollHeight = 208;  // eight rows

  // A read-only library shows why in place of "New Project"; a file set aside at the load is told
  // in a row just before it until the user has read it.
  static std::vector<Row> rows(const std::vector<Project>& projects, const NavigationState& nav,
                               const std::optional<ProjectLibrary::LoadProblem>& problem = std::nullopt);
  static bool scrolls(size_t projects) { return projects >= kScrollFrom; }
  // The page first, then the filter, so the page change never sees the new filter.
  static void select(const Uuid& project, NavigationState& nav);
  // Deleting the project the list is filtered by falls back to every meeting and file.
  static void deleted(const Project& project, NavigationState& nav);
};

// The fold button on the Transcribe row: a chevron that turns up while the projects show.
class SidebarProjectsChevron final : public QAbstractButton, public Themed {
 public:
  static constexpr int kTurnMs = DorvuMotion::valueChangeMs;

  SidebarProjectsChevron(bool open, bool onSelectedRow, QWidget* parent = nullptr);
  void setOpen(bool open);
  // Turns to point up (open) or down, over kTurnMs when animated, at once otherwise.
  void turnTo(bool open, bool animated);
  bool open() const { return m_open; }
  // Whether the Transcribe row under it is the chosen one, whose plate it then stands on.
  void setOnSelectedRow(bool onSelectedRow);
  // How far the chevron has turned: 0 pointing down, 1 pointing up.
  double turn() const { return m_turn; }
  // The turn under way, if any.
  QVariantAnimation* turning() const { return m_turning; }
  void applyTheme() override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool m_open;
  bool m_onSelectedRow;
  double m_turn = 0;
  QVariantAnimation* m_turning = nullptr;
};

// The section itself: the rows, their context menus, the sheet and the delete confirmation.
class SidebarProjectRows final : public QWidget, public Themed {
 public:
  struct Services {
    ProjectLibrary& library;
    NavigationState& nav;
    // Opens the project sheet for the edit.
    std::function<void(const ProjectEdit&)> openSheet;
    // Asks before a project goes; default: the kit's confirmation dialog.
    std::function<bool(const Project&)> confirmDelete;
    // Explains the library's load problem; default: an information dialog.
    std::function<void(const ProjectLibrary::LoadProblem&)> explain;
  };

  SidebarProjectRows(Services services, QWidget* parent = nullptr);
  ~SidebarProjectRows() override;

  void rebuild();
  void applyTheme() override { rebuild(); }
  // The row buttons in order, the "New Project" row (or why there is none) last.
  const std::vector<QAbstractButton*>& rowButtons() const { return m_buttons; }
  bool scrolling() const { return m_scroll != nullptr; }
  QWidget* scrollArea() const { return m_scroll; }
  // The context menu of a project row.
  void fillMenu(QMenu* menu, const Project& project);
  void requestDelete(const Project& project);

 private:
  Services m_s;
  int m_observer = -1;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_scroll = nullptr;
  std::vector<QAbstractButton*> m_buttons;
  bool m_problemRead = false;  // a set-aside notice goes once explained
};

}  // namespace dorvu::ui
