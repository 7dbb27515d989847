#pragma once

#include <QAbstractButton>

namespace dorvu::ui {

// A chip of the pill's hover row (the mode, the language), or a control a face draws (stop,
// pause), as a button of its own: it takes the press, so that the pill is not dragged from it
// and the release comes back to it, shows the pointing hand, and stands on the accessibility bus
// as a button named by its text. The pill paints it; a chip's letters brighten under the pointer.
class PillChip final : public QAbstractButton {
 public:
  explicit PillChip(QWidget* pill);
  bool hovered() const { return m_hovered; }

 protected:
  void paintEvent(QPaintEvent*) override {}
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool m_hovered = false;
};

}  // namespace dorvu::ui
