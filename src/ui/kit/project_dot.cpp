/*
 * Paints a project's dot, filled or as a ring, reading the theme at each paint, so a repaint is
 * enough to pick up changed colours.
 */
#include "ui/kit/project_dot.h"

#include <QPainter>

#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

ProjectDot::ProjectDot(std::optional<ProjectColour> colour, int size, QWidget* parent)
    : QWidget(parent), m_colour(colour), m_size(size) {
  setFixedSize(size, size);
  setAccessibleName(QString());
  // The row or button around the dot carries the project's name; the dot itself is not read.
  markAsDecoration(this);
  // Keeps the corners around the circle clear, so what lies behind shows through.
  setAttribute(Qt::WA_TranslucentBackground);
}

void ProjectDot::setColour(std::optional<ProjectColour> colour) {
  m_colour = colour;
  update();
}

void ProjectDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (m_colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QString::fromUtf8(displayColour(*m_colour, Theme::shared().isDark()).data())));
    p.drawEllipse(QRectF(rect()));
  } else {
    p.setPen(QPen(Theme::shared().color(Swatch::inkSecondary), 1));
    p.setBrush(Qt::NoBrush);
    // A pen of width 1 straddles its path, so the half-pixel inset keeps the ring inside: at size
    // 10 it runs from 0.5 to 9.5.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

}  // namespace dorvu::ui
