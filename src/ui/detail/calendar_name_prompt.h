#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/kit/theme.h"

class QAbstractButton;
class QLineEdit;

namespace dorvu::ui::detail {

// The sheet that asks what a meeting with a made-up name was about before it goes into the
// calendar. It never closes itself: its presenter does, in `onAdd` and `onCancel`.
class CalendarNamePrompt final : public QWidget, public Themed {
 public:
  static constexpr int kWidth = 380;

  CalendarNamePrompt(std::function<void(const std::string& name)> onAdd, std::function<void()> onCancel,
                     QWidget* parent = nullptr);

  // The typed name trimmed of blanks and line breaks.
  std::string trimmedName() const;
  // Add (the button, or Return in the field): `onAdd` with the trimmed name, nothing while it is
  // empty.
  void add();

  QLineEdit* field() const { return m_field; }
  QAbstractButton* addButton() const { return m_add; }
  QAbstractButton* cancelButton() const { return m_cancel; }
  void applyTheme() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  std::function<void(const std::string&)> m_onAdd;
  std::function<void()> m_onCancel;
  QLineEdit* m_field = nullptr;
  QAbstractButton* m_add = nullptr;
  QAbstractButton* m_cancel = nullptr;
};

// The prompt in a modal dialog over `parent`: the trimmed name, or none when it was cancelled.
std::optional<std::string> askCalendarName(QWidget* parent);

}  // namespace dorvu::ui::detail
