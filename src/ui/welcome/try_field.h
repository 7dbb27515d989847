#pragma once

#include <QPlainTextEdit>

// The try-it step's field: plain text that the first dictation is pasted into like any other
// application's field. It takes the keyboard focus when it is shown and again whenever its
// window becomes active, so a dictation started from the guide lands here without a click.
namespace dorvu::ui {

class TryField : public QPlainTextEdit {
 public:
  explicit TryField(QWidget* parent = nullptr);
  // How far the text stands in from the field's edges, in points.
  static constexpr int kTextInsetWidth = 6;
  static constexpr int kTextInsetHeight = 8;
  // Sets the text unless it is already shown (the insertion point stays where it is).
  void showText(const QString& text);

 protected:
  void showEvent(QShowEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void takeFocus();
  QWidget* m_watched = nullptr;
};

}  // namespace dorvu::ui
