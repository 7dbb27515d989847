#pragma once

#include <QPointer>
#include <QString>

class QLayout;
class QWidget;

namespace dorvu::ui {

// Hides a widget and deletes it once the event loop is back, then forgets it: the widget may be
// the sender of the click that asked for the rebuild, so it must outlive the handler.
void retire(QWidget*& widget);

// Empties a layout for a rebuild: every widget in it (and in layouts inside it) is retired, every
// item deleted.
void clearLayout(QLayout* layout);

// Over a rebuild inside `within`: the keys that were on a control there go, at the end of the
// scope, to the control of the same object name made again (not yet shown, where the ones taken
// away are hidden), rather than on to whatever comes next in the window.
class KeepFocusOverRebuild {
 public:
  explicit KeepFocusOverRebuild(QWidget* within);
  ~KeepFocusOverRebuild();
  KeepFocusOverRebuild(const KeepFocusOverRebuild&) = delete;
  KeepFocusOverRebuild& operator=(const KeepFocusOverRebuild&) = delete;

 private:
  QPointer<QWidget> m_within;
  QWidget* m_focused = nullptr;
  QString m_name;
};

}  // namespace dorvu::ui
