#include "ui/settings/pill_placement_preview.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/kit/tokens.h"

namespace dorvu::ui {

PillPlacementPreview::PillPlacementPreview(PillPlacement placement, QWidget* parent)
    : QWidget(parent), m_placement(placement) {
  setObjectName(QStringLiteral("pillPlacementPreview"));
  setFixedSize(kWidth, kHeight);
  // A picture of the choice next to it; the choice itself is what a screen reader reads.
  setAccessibleName(QString());
}

void PillPlacementPreview::setPlacement(PillPlacement placement) {
  if (placement == m_placement) return;
  m_placement = placement;
  update();
}

QPointF PillPlacementPreview::pillCentre(PillPlacement placement) {
  return {33, placement == PillPlacement::Top ? 5.0 : 21.0};
}

void PillPlacementPreview::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The screen: the ink at 12 %, outlined by the border, the line inside the widget's edge.
  QPainterPath screen;
  screen.addRoundedRect(QRectF(0.5, 0.5, kWidth - 1, kHeight - 1), 4, 4);
  p.fillPath(screen, theme.color(Swatch::ink, 0.12));
  p.setPen(QPen(theme.color(Swatch::hairline), 1));
  p.drawPath(screen);
  if (m_placement == PillPlacement::Off) return;
  const QPointF centre = pillCentre(m_placement);
  QPainterPath pill;
  pill.addRoundedRect(QRectF(centre.x() - 10, centre.y() - 3, 20, 6), 3, 3);
  p.fillPath(pill, theme.color(Swatch::ink, 0.5));
}

}  // namespace dorvu::ui
