/*
 * Shared building blocks for the statistics pages: a titled card frame, a tinted symbol tile and a
 * row that turns into a column when it gets narrow. `FittingRow` decides its form on each resize
 * and keeps the current one in its layout's direction. Its children have to come in through
 * `addWidget`, which also records the size policies that `fit` later restores.
 */
#include "ui/stats/stats_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"

namespace dorvu::ui {

// The accessory may be null, but `content` must be a real widget. Both are reparented, so the card
// owns them from here on.
StatsCard::StatsCard(const QString& title, QWidget* accessory, QWidget* content, QWidget* parent)
    : Surface(parent), m_accessory(accessory) {
  setObjectName(QStringLiteral("statsCard"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
  column->setSpacing(Space::xl);
  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  m_title = new HeadingLabel(title, Swatch::ink, Typeface::serif16, this);
  m_title->setObjectName(QStringLiteral("statsCardTitle"));
  header->addWidget(m_title, 0, Qt::AlignBaseline);
  // The fixed gap is the least distance between title and accessory; the stretch after it pushes
  // the accessory to the far edge.
  header->addSpacing(ChartSize::cardAccessoryGap);
  header->addStretch(1);
  if (accessory) {
    accessory->setParent(this);
    header->addWidget(accessory, 0, Qt::AlignBaseline);
  }
  column->addLayout(header);
  content->setParent(this);
  column->addWidget(content, 1);
}

IconTile::IconTile(std::string symbol, Tint tint, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_tint(tint) {
  setObjectName(QStringLiteral("iconTile"));
  setFixedSize(Size::iconButton, Size::iconButton);
  // `paintEvent` reads the symbol's size and weight back from this font.
  setFont(Theme::shared().font(Typeface::medium13));
  markAsDecoration(this);
}

void IconTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Looked up at each paint, so a repaint picks up a changed theme.
  const QColor ink = Theme::shared().color(m_tint);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), Radius::button, Radius::button);
  p.fillPath(shape, Theme::shared().color(m_tint, 0.14));
  paintSymbol(p, QRectF(rect()), m_symbol, ink, font().pixelSize(), QFont::Weight(font().weight()));
}

FittingRow::FittingRow(int spacing, Qt::Alignment sideBySideAlignment, QWidget* parent)
    : QWidget(parent), m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this)), m_alignment(sideBySideAlignment) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(spacing);
}

void FittingRow::addWidget(QWidget* widget, int stretch) {
  m_layout->addWidget(widget, stretch, isSideBySide() ? m_alignment : Qt::Alignment{});
  // `fit` overwrites the policy when stacking, so this copy is the way back to the widget's own.
  m_policies.push_back(widget->sizePolicy().horizontalPolicy());
}

// The width is that of the widest child, not the sum. With the sum, the parent layout would never
// let the row get narrow enough to stack.
QSize FittingRow::minimumSizeHint() const {
  int width = 0, height = 0;
  for (int i = 0; i < m_layout->count(); ++i)
    if (QWidget* w = m_layout->itemAt(i)->widget()) {
      // A minimum set explicitly on a child, as `InsightCardView` does, is not part of its hint
      // and has to be merged in.
      const QSize m = w->minimumSizeHint().expandedTo(w->minimumSize());
      width = std::max(width, m.width());
      height = std::max(height, m.height());
    }
  return {width, height};
}

void FittingRow::fit(int width) {
  const bool side = width >= m_sideBySide;
  const auto direction = side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  // Most resizes end here; going on would invalidate the geometry again without a change of form.
  if (m_layout->direction() == direction) return;
  m_layout->setDirection(direction);
  // Stacked, every card takes the full width; side by side they keep their own widths and the
  // top of the row.
  for (int i = 0; i < m_layout->count(); ++i) {
    QWidget* w = m_layout->itemAt(i)->widget();
    // Spacer items have no widget.
    if (!w) continue;
    m_layout->setAlignment(w, side ? m_alignment : Qt::Alignment{});
    QSizePolicy policy = w->sizePolicy();
    // Layout positions and recorded policies share their index, so reordering one without the
    // other would restore the wrong policy.
    policy.setHorizontalPolicy(side && static_cast<size_t>(i) < m_policies.size() ? m_policies[static_cast<size_t>(i)]
                                                                                  : QSizePolicy::Preferred);
    w->setSizePolicy(policy);
  }
  updateGeometry();
}

void FittingRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit(event->size().width());
}

}  // namespace dorvu::ui
