/*
 * Provides a self-painted text button, a themed search field and a centring column for pages to
 * build on. ChipButton draws itself from its Look plus the hover, pressed and enabled state; its
 * size hint and its painting repeat the same arithmetic and have to change together. SearchField
 * leaves typing to a frameless QLineEdit and paints just the rounded background behind it, with
 * applyTheme setting the colours and fonts of its children. readableColumn nests the given content
 * in two plain widgets whose layouts limit and centre it.
 */
#include "ui/home/home_widgets.h"

#include "ui/kit/widgets.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

#include "ui/kit/widgets.h"

namespace dorvu::ui {

ChipButton::ChipButton(const QString& text, Look look, QWidget* parent)
    : QAbstractButton(parent), m_look(std::move(look)) {
  setText(text);
  // A copy taken at construction: a later setText alone does not change the accessible name.
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Colour does not affect the size, so a repaint is enough and the layout is left alone.
void ChipButton::setInk(AdaptiveColor ink) {
  m_look.ink = ink;
  update();
}

// Adds up the widths paintEvent will use, then rounds up so that a fraction of a pixel is not cut
// off. With no symbols, a padX of 8 and a text 50.3 wide, the result is 51 + 16 = 67.
QSize ChipButton::sizeHint() const {
  const QFontMetricsF metrics(Theme::shared().font(m_look.font));
  double width = metrics.horizontalAdvance(text());
  if (!m_look.symbol.empty()) width += metrics.height() + Space::xs;
  // The factor 0.7 and the gap match the box paintEvent gives the trailing symbol.
  if (!m_look.trailingSymbol.empty()) width += metrics.height() * 0.7 + Space::xs;
  return {static_cast<int>(std::ceil(width)) + 2 * m_look.padX,
          static_cast<int>(std::ceil(metrics.height())) + 2 * m_look.padY};
}

void ChipButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_look.fill) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Radius::button, Radius::button);
    // Hovering strengthens the fill by 1.4, so a fillOpacity of 0.5 is requested as 0.7; a
    // disabled button does not react.
    painter.fillPath(shape,
                     Theme::shared().color(*m_look.fill, m_look.fillOpacity * (m_hovering && isEnabled() ? 1.4 : 1)));
  }
  // Disabled is tested before pressed, so its dimming takes precedence.
  const double opacity = !isEnabled() ? 0.45 : (isDown() ? 0.6 : 1);
  const QColor ink = Theme::shared().color(m_look.ink, opacity);
  QFont font = Theme::shared().font(m_look.font);
  // A chip without a fill has no background to strengthen, so the underline is its hover sign.
  font.setUnderline(m_look.underline || (m_hovering && !m_look.fill && isEnabled()));
  painter.setFont(font);
  painter.setPen(ink);
  // Measured with the text font and kept for both symbol boxes, so their widths stay the same
  // whichever font the symbol is drawn in.
  const QFontMetricsF metrics(font);
  double x = m_look.padX;
  if (!m_look.symbol.empty()) {
    QFont symbolFont = font;
    // Keeps the underline beneath the text, not beneath the symbol.
    symbolFont.setUnderline(false);
    painter.setFont(symbolFont);
    const QRectF box(x, 0, metrics.height(), height());
    if (isDrawnSymbol(m_look.symbol)) paintSymbol(painter, box, m_look.symbol, ink, m_look.font.size);
    else painter.drawText(box, Qt::AlignCenter, symbolGlyph(m_look.symbol));
    x += metrics.height() + Space::xs;
    painter.setFont(font);
  }
  const double textWidth = metrics.horizontalAdvance(text());
  // One unit wider than measured, leaving room for rounding so the last letter is not clipped.
  painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  x += textWidth + Space::xs;
  if (!m_look.trailingSymbol.empty()) {
    QFont small = Theme::shared().font(FontToken{9, FontWeight::Bold});
    painter.setFont(small);
    painter.setPen(Theme::shared().color(Swatch::inkSecondary, opacity));
    painter.drawText(QRectF(x, 0, metrics.height() * 0.7, height()), Qt::AlignCenter,
                     symbolGlyph(m_look.trailingSymbol));
  }
  // Painted last so that the focus mark lies above the fill and the text.
  paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::button);
}

// paintEvent reads the flag for both the fill and the underline, so each change of it needs a
// repaint, here and in leaveEvent.
void ChipButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  m_hovering = true;
  update();
}

void ChipButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  m_hovering = false;
  update();
}

// A fieldWidth above 0 fixes the width of the edit; 0 or less lets it stretch with the row. The
// child widgets belong to this widget and are deleted with it.
SearchField::SearchField(const QString& placeholder, int fieldWidth, AdaptiveColor fill, bool outlined, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_outlined(outlined) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Space::l, Space::s, Space::l, Space::s);
  row->setSpacing(Space::m);
  m_edit = new QLineEdit(this);
  m_edit->setObjectName(QStringLiteral("searchField"));
  m_edit->setFrame(false);
  m_edit->setPlaceholderText(placeholder);
  m_edit->setAccessibleName(placeholder);
  m_edit->setClearButtonEnabled(false);
  if (fieldWidth > 0) m_edit->setFixedWidth(fieldWidth);
  auto* symbol = new QLabel(symbolGlyph("magnifyingglass"), this);
  // applyTheme finds the label by this name, as no member points to it; the two strings must stay
  // equal.
  symbol->setObjectName(QStringLiteral("searchSymbol"));
  // The field is named by its placeholder; the magnifier adds nothing to a screen reader.
  markAsDecoration(symbol);
  row->addWidget(symbol);
  row->addWidget(m_edit, fieldWidth > 0 ? 0 : 1);
  // Has to come after both children exist, because it uses m_edit directly and looks up the
  // symbol.
  applyTheme();
}

void SearchField::applyTheme() {
  QPalette p = m_edit->palette();
  // Lets the rounded fill from paintEvent show through the edit.
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, Theme::shared().color(Swatch::ink));
  p.setColor(QPalette::PlaceholderText, Theme::shared().color(Swatch::inkTertiary));
  m_edit->setPalette(p);
  m_edit->setFont(Theme::shared().font(Typeface::regular13));
  if (auto* symbol = findChild<QLabel*>(QStringLiteral("searchSymbol"))) {
    QPalette sp = symbol->palette();
    sp.setColor(QPalette::WindowText, Theme::shared().color(Swatch::inkTertiary));
    symbol->setPalette(sp);
    symbol->setFont(Theme::shared().font(Typeface::medium13));
  }
  update();
}

void SearchField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The 1-wide outline is centred on the path. The half-pixel inset keeps its outer half inside
  // the widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::button, Radius::button);
  painter.fillPath(shape, Theme::shared().color(m_fill));
  if (m_outlined) {
    painter.setPen(QPen(Theme::shared().color(Swatch::hairline), 1));
    painter.drawPath(shape);
  }
}

// The returned host owns the column and, through it, `content`; without a parent, the caller owns
// the host.
QWidget* readableColumn(QWidget* content, int maxWidth, int pad, bool padTop, bool padBottom, QWidget* parent) {
  auto* host = new QWidget(parent);
  auto* row = new QHBoxLayout(host);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* column = new QWidget(host);
  column->setMaximumWidth(maxWidth);
  auto* inner = new QHBoxLayout(column);
  // The padding lies inside the limited column: a maxWidth of 700 and a pad of 20 leave the
  // content at most 660.
  inner->setContentsMargins(pad, padTop ? pad : 0, pad, padBottom ? pad : 0);
  inner->setSpacing(0);
  content->setParent(column);
  inner->addWidget(content);
  // The column, with stretch 1, takes the width first. Once it reaches its maximum, the two equal
  // stretches share the rest: a host 1000 wide with a limit of 700 leaves 150 on each side.
  row->addStretch(0);
  row->addWidget(column, 1);
  row->addStretch(0);
  return host;
}

}  // namespace dorvu::ui
