#pragma once

#include <QWidget>
#include <functional>

#include "storage/notes_store.h"
#include "ui/home/locale_text.h"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;

namespace dorvu::ui::quicknotes {

// One note of the list: the completion circle, the text (or its editor while the page edits this
// note), the time it was taken and the application it was said in, and while the pointer rests
// on it Copy, Share and Delete. It changes nothing itself: every intent goes out through a
// callback.
class NoteRow final : public QWidget {
 public:
  struct Actions {
    std::function<void()> onToggle, onCopy, onShare, onDelete;
    std::function<void(const std::string& draft)> onCommitEdit;
    std::function<void()> onCancelEdit;
    // A click on the row (for the selection), a double click, a right click at a global point.
    std::function<void(Qt::KeyboardModifiers)> onClick;
    std::function<void()> onDoubleClick;
    std::function<void(QPoint global)> onContextMenu;
  };
  NoteRow(DorvuNote note, bool editing, const std::string& draft, bool selected, InterfaceLocale locale,
          Actions actions, QWidget* parent = nullptr);

  const DorvuNote& note() const { return m_note; }
  bool hovering() const { return m_hovering; }
  bool selected() const { return m_selected; }
  QAbstractButton* toggleButton() const { return m_toggle; }
  QAbstractButton* copyButton() const { return m_copy; }
  QAbstractButton* shareButton() const { return m_share; }
  QAbstractButton* deleteButton() const { return m_delete; }
  QLabel* textLabel() const { return m_text; }
  QLabel* captionLabel() const { return m_caption; }
  QPlainTextEdit* editor() const { return m_editor; }
  void setHovering(bool hovering);
  void setSelected(bool selected) {
    m_selected = selected;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitEditor();
  DorvuNote m_note;
  Actions m_actions;
  bool m_selected;
  bool m_hovering = false;
  QAbstractButton* m_toggle = nullptr;
  QAbstractButton* m_copy = nullptr;
  QAbstractButton* m_share = nullptr;
  QAbstractButton* m_delete = nullptr;
  QWidget* m_hoverActions = nullptr;
  QLabel* m_text = nullptr;
  QLabel* m_caption = nullptr;
  QPlainTextEdit* m_editor = nullptr;
};

}  // namespace dorvu::ui::quicknotes
