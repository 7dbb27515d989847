/*
 * Draws the small views that the guide's pages are put together from. Most colours and fonts are
 * looked up in the shared theme while painting, so a theme change often needs no more than a
 * repaint; the bar button also keeps a font and a palette of its own and has to renew them. The
 * headline runs on timers: showing it arms them, each one raises a count, and painting turns that
 * count into a typed and a transparent part. Cards take their size from the column layout that
 * callers fill, and tell screen readers through a property whether they can be clicked.
 */
#include "ui/welcome/guide_widgets.h"

#include <cmath>

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/kit/accessible_actions.h"
#include "ui/kit/theme.h"
#include "ui/welcome/typing_headline_model.h"

namespace dorvu::ui {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// There is no default case, so a compiler can warn when a tone is added and not handled here.
// Neutral leaves the switch for the shared return.
AdaptiveColor toneColor(BadgeTone tone) {
  switch (tone) {
    case BadgeTone::Good: return Swatch::success;
    case BadgeTone::Alert: return Swatch::danger;
    case BadgeTone::Neutral: break;
  }
  return Swatch::inkTertiary;
}

Label* wrapped(const QString& text, AdaptiveColor color, FontToken font, Qt::Alignment align, QWidget* parent) {
  auto* l = new Label(text, color, font, parent);
  l->setWordWrap(true);
  // AlignTop is added to whatever the caller asks for, so the text stays at the top when the label
  // is given more height than its lines need.
  l->setAlignment(align | Qt::AlignTop);
  return l;
}

GuideStepHeader::GuideStepHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 32, 0, 0);
  column->setSpacing(4);
  auto* heading = new HeadingLabel(title, Swatch::ink, Typeface::title26, this);
  heading->setWordWrap(true);
  heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  heading->setAccessibleName(title);
  column->addWidget(heading);
  if (subtitle) {
    auto* sub = wrapped(*subtitle, Swatch::inkSecondary, Typeface::regular13, Qt::AlignHCenter, this);
    sub->setContentsMargins(32, 0, 32, 0);
    sub->setObjectName(QStringLiteral("stepSubtitle"));
    column->addWidget(sub);
    m_subtitle = sub;
  }
}

// A header made without a subtitle has no label to fill, so the call does nothing; none is created
// later.
void GuideStepHeader::setSubtitle(const QString& subtitle) {
  if (m_subtitle) m_subtitle->setText(subtitle);
}

TypingHeadline::TypingHeadline(const QString& text, bool animate, FontToken font, QWidget* parent)
    : QWidget(parent), m_text(text), m_animate(animate), m_font(font) {
  setAccessibleName(text);
  markAsHeading(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

size_t TypingHeadline::visible() const { return visibleCharacters(m_text.toStdString(), m_animate, m_shown); }

namespace {
// Used for measuring and for painting alike, so both break the lines at the same places. The
// margin is set to zero because QTextDocument's own default would add to the height on every side.
void layOut(QTextDocument& doc, const QString& text, const QFont& font, int width) {
  doc.setDefaultFont(font);
  doc.setDocumentMargin(0);
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WordWrap);
  doc.setDefaultTextOption(option);
  doc.setPlainText(text);
  doc.setTextWidth(width);
}
}  // namespace

// Measures the whole text, not the typed part, so the page does not move while the headline types
// itself. Rounded up, since a height of 77.2 cut to 77 could clip the last line.
int TypingHeadline::heightForWidth(int width) const {
  QTextDocument doc;
  layOut(doc, m_text, Theme::shared().font(m_font), width);
  return int(std::ceil(doc.size().height()));
}

QSize TypingHeadline::sizeHint() const { return {480, heightForWidth(480)}; }

void TypingHeadline::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  const auto at = typingSchedule(m_text.toStdString(), m_animate, m_shown);
  QPointer<TypingHeadline> self(this);
  // All timers start from this show event, so the entries of `at` are seconds from now, not gaps
  // between characters: 0.25 fires after 250 ms. Timer `i` sets the count to `i + 1`.
  for (size_t i = 0; i < at.size(); ++i)
    QTimer::singleShot(int(at[i] * 1000), this, [self, i] {
      if (!self) return;
      self->m_shown = i + 1;
      self->update();
    });
}

void TypingHeadline::paintEvent(QPaintEvent*) {
  QTextDocument doc;
  layOut(doc, m_text, Theme::shared().font(m_font), width());
  const auto split = splitHeadline(m_text.toStdString(), visible());
  QTextCursor cursor(&doc);
  cursor.select(QTextCursor::Document);
  QTextCharFormat ink;
  ink.setForeground(Theme::shared().color(Swatch::ink));
  cursor.mergeCharFormat(ink);
  // Cursor positions count QString's UTF-16 units, not UTF-8 bytes: "Så" is three bytes but
  // position 2. Once everything is typed the selection below is empty and no text is made
  // transparent.
  const int typed = QString::fromStdString(split.typed).size();
  cursor.setPosition(typed);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  QTextCharFormat clear;
  clear.setForeground(QColor(0, 0, 0, 0));
  cursor.mergeCharFormat(clear);
  QPainter p(this);
  doc.drawContents(&p);
}

namespace {

constexpr const char* kPlainCardProperty = "dorvuPlainCard";

// A card that takes no clicks is a group of what it shows, never a button that does nothing.
QAccessibleInterface* guideCardFactory(const QString& className, QObject* object) {
  // GuideCard declares no Q_OBJECT, so Qt knows it by its base's class name. The property then
  // tells the plain cards from all other buttons, for which null lets Qt look further.
  if (className != QLatin1String("QAbstractButton") || !object || !object->isWidgetType()) return nullptr;
  if (object->property(kPlainCardProperty).toBool())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
  return nullptr;
}

}  // namespace

GuideBarButton::GuideBarButton(const QString& title, Kind kind, std::string symbol, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind), m_symbol(std::move(symbol)), m_press(new PressSpring(this)) {
  setText(title);  // the arrow or chevron is drawn, not read out
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  applyTheme();
}

// Painting reads the font and the title colour back from the widget, so both are stored anew here.
// The size hint depends on the font, hence the call to updateGeometry.
void GuideBarButton::applyTheme() {
  setFont(titleFont());
  QPalette palette = this->palette();
  palette.setColor(foregroundRole(), titleColor());
  setPalette(palette);
  updateGeometry();
  update();
}

QFont GuideBarButton::titleFont() const {
  return Theme::shared().font(m_kind == Kind::Forward ? FontToken{15, FontWeight::Semibold} : Typeface::medium15);
}

QColor GuideBarButton::titleColor() const {
  return Theme::shared().color(m_kind == Kind::Forward ? Swatch::canvas : kQuietInk);
}

// With a title 60 wide and a glyph 14 wide this gives 60 + 6 + 14 = 80. The forward button's hint
// adds its padding on both sides, so it becomes 128 wide; a quiet button stays at 80.
QSize GuideBarButton::contentSize() const {
  const QFontMetrics metrics(titleFont());
  int width = metrics.horizontalAdvance(text());
  if (!m_symbol.empty()) width += kSymbolGap + metrics.horizontalAdvance(symbolGlyph(m_symbol));
  return {width, metrics.height()};
}

QSize GuideBarButton::sizeHint() const {
  const QSize content = contentSize();
  if (m_kind == Kind::Quiet) return content;
  return content + QSize(2 * kForwardPadX, 2 * kForwardPadY);
}

void GuideBarButton::changeEvent(QEvent* e) {
  QAbstractButton::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) update();
}

void GuideBarButton::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity());
  // Applied before anything is drawn, so the plate, the title and the symbol shrink as one.
  m_press->apply(p, rect());
  if (m_kind == Kind::Forward) {
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(kForwardFill));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
  const QFontMetrics metrics(font());
  const QSize content = contentSize();
  int x = (width() - content.width()) / 2;
  const QRect line(0, (height() - metrics.height()) / 2, 0, metrics.height());
  p.setFont(font());
  p.setPen(palette().color(foregroundRole()));
  // The forward arrow follows the title; Back's chevron comes before it.
  const QString glyph = m_symbol.empty() ? QString() : symbolGlyph(m_symbol);
  const bool symbolFirst = m_kind == Kind::Quiet;
  // Draws one piece at `x` and moves on by its width and the gap. These steps must add up to
  // contentSize(), from which the centred start was worked out.
  auto draw = [&](const QString& t) {
    const int w = metrics.horizontalAdvance(t);
    p.drawText(QRect(x, line.top(), w, line.height()), Qt::AlignLeft | Qt::AlignVCenter, t);
    x += w + kSymbolGap;
  };
  if (symbolFirst && !glyph.isEmpty()) draw(glyph);
  draw(text());
  if (!symbolFirst && !glyph.isEmpty()) draw(glyph);
  paintKeyboardFocus(p, *this, QRectF(rect()), m_kind == Kind::Forward ? (height() - 2) / 2.0 : 4);
}

GuideCard::GuideCard(Look look, bool clickable, QWidget* parent) : QAbstractButton(parent), m_look(look) {
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(16, 16, 16, 16);
  m_column->setSpacing(3);
  // The static makes the first card built, of either kind, install the factory for the whole
  // process.
  static const bool installed = [] {
    QAccessible::installFactory(guideCardFactory);
    return true;
  }();
  (void)installed;
  if (clickable) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    actsByClickForScreenReaders(this);
  } else {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setProperty(kPlainCardProperty, true);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void GuideCard::setLook(Look look) {
  m_look = look;
  update();
}

QSize GuideCard::sizeHint() const { return m_column->sizeHint(); }
QSize GuideCard::minimumSizeHint() const { return m_column->minimumSize(); }
bool GuideCard::hasHeightForWidth() const { return m_column->hasHeightForWidth(); }
// Asks the column, so a card with wrapping labels grows taller as it gets narrower.
int GuideCard::heightForWidth(int width) const { return m_column->totalHeightForWidth(width); }

void GuideCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  auto& t = Theme::shared();
  // Moved in by half the pen's width so that the border lies wholly inside: a card 100 wide is
  // stroked from 0.5 to 99.5.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(t.color(m_look.border, m_look.borderOpacity), 1));
  p.setBrush(t.color(m_look.fill, m_look.fillOpacity));
  p.drawRoundedRect(r, m_look.radius, m_look.radius);
  paintKeyboardFocus(p, *this, r, m_look.radius - 1);
}

IconDisc::IconDisc(std::string symbol, AdaptiveColor tint, int diameter, double pointSize, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_tint(tint), m_pointSize(pointSize) {
  setFixedSize(diameter, diameter);
}

void IconDisc::set(std::string symbol, AdaptiveColor tint) {
  m_symbol = std::move(symbol);
  m_tint = tint;
  update();
}

void IconDisc::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color = Theme::shared().color(m_tint);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::shared().color(m_tint, 0.12));
  p.drawEllipse(QRectF(rect()));
  const QPixmap glyph = symbolPixmap(m_symbol, color, m_pointSize, devicePixelRatioF());
  // The pixmap is measured in device pixels and the widget in logical ones: 36 pixels at a ratio
  // of 2 are 18, which starts at 11 on a disc of 40.
  const QSizeF size = QSizeF(glyph.size()) / glyph.devicePixelRatio();
  p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), glyph);
}

StatusBadge::StatusBadge(const QString& text, BadgeTone tone, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* dot = new FilledShape(toneColor(tone), 1, 3.5, this);
  dot->setFixedSize(7, 7);
  row->addWidget(dot, 0, Qt::AlignVCenter);
  row->addWidget(new Label(text, Swatch::inkTertiary, Typeface::caption11, this), 0, Qt::AlignVCenter);
  setAccessibleName(text);
}

}  // namespace dorvu::ui
