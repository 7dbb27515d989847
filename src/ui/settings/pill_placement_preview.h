#pragma once

#include <QWidget>

#include "ui/kit/theme.h"
#include "ui/settings/settings_model.h"

namespace dorvu::ui {

// A miniature screen beside the recording-indicator choice: where the pill will sit, or an empty
// screen for none. 66 by 42 points.
class PillPlacementPreview final : public QWidget, public Themed {
 public:
  explicit PillPlacementPreview(PillPlacement placement, QWidget* parent = nullptr);
  void setPlacement(PillPlacement placement);
  PillPlacement placement() const { return m_placement; }
  QSize sizeHint() const override { return {kWidth, kHeight}; }
  void applyTheme() override { update(); }

  static constexpr int kWidth = 66;
  static constexpr int kHeight = 42;
  // The pill's centre: a third of the way down for the floating bar, at the top edge in the notch.
  static QPointF pillCentre(PillPlacement placement);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  PillPlacement m_placement;
};

}  // namespace dorvu::ui
