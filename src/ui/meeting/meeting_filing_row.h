#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "storage/project_library.h"
#include "transcripts/setting_keys.h"

class QLineEdit;
class QPushButton;
class QToolButton;

namespace dorvu {
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::ui {

// What the meeting panel needs to show the filing row of the running meeting.
struct MeetingFilingContext {
  TranscriptStore* store = nullptr;
  ProjectLibrary* library = nullptr;
  UserDefaults* defaults = nullptr;
  std::function<void(bool editing)> onEditing;
};

// The part of the meeting panel where the running meeting is named and filed: its title with a
// pencil, which a click turns into a field (Return or leaving it stores the name, Escape drops
// it), and a menu that puts the meeting into a project or takes it out of one. It owns only its
// editing state; names go into the transcript, memberships into the library.
class MeetingFilingRow final : public QWidget {
 public:
  static constexpr const char* kLastProjectKey = settings::kMeetingLastProject.name.data();

  MeetingFilingRow(Uuid id, MeetingFilingContext context, std::function<void()> onResize, QWidget* parent = nullptr);
  ~MeetingFilingRow() override;

  // The transcript's title, or "Meeting" while the store holds none.
  std::string currentTitle() const;
  // The project chosen last first, then the library's order.
  std::vector<Project> menuProjects() const;
  std::string menuLabel() const;

  void beginEditing();
  void commitName();
  void cancelEditing();
  void toggle(const Project& project);
  // The store or the library changed: the title and the menu follow.
  void refresh();

  bool editing() const { return m_editing; }
  QLineEdit* field() const { return m_field; }
  QPushButton* nameButton() const { return m_name; }
  QToolButton* menuButton() const { return m_menu; }

 protected:
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void endEditing(bool resize);
  void rebuildMenu();

  Uuid m_id;
  MeetingFilingContext m_context;
  std::function<void()> m_onResize;
  bool m_editing = false;
  int m_observer = -1;
  int m_libraryObserver = -1;
  QPushButton* m_name = nullptr;
  QLineEdit* m_field = nullptr;
  QToolButton* m_menu = nullptr;
};

}  // namespace dorvu::ui
