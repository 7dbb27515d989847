#include "ui/kit/widgets.h"

#include "ui/kit/page_shortcut.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QRegularExpression>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/key_caps.h"
#include "ui/kit/text.h"

#include <QEvent>

namespace dorvu::ui {

Label::Label(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent)
    : QLabel(text, parent), m_color(color), m_font(font) {
  applyTheme();
}

void Label::setColor(AdaptiveColor color, double opacity) {
  m_color = color;
  m_opacity = opacity;
  m_tint.reset();
  applyTheme();
}

void Label::setTint(std::optional<Tint> tint) {
  m_tint = tint;
  applyTheme();
}

void Label::setFontToken(FontToken font) {
  m_font = font;
  applyTheme();
}

void Label::setTracking(double points) {
  m_tracking = points;
  applyTheme();
}

void Label::setContentsMargins(int left, int top, int right, int bottom) {
  setContentsMargins(QMargins(left, top, right, bottom));
}

void Label::setContentsMargins(const QMargins& margins) {
  m_margins = margins;
  QLabel::setContentsMargins(margins);
}

bool Label::event(QEvent* event) {
  const bool handled = QLabel::event(event);
  // A style sheet's polish sets the frame anew as well.
  if ((event->type() == QEvent::StyleChange || event->type() == QEvent::Polish) && m_margins &&
      contentsMargins() != *m_margins)
    QLabel::setContentsMargins(*m_margins);
  return handled;
}

void Label::applyTheme() {
  QPalette p = palette();
  const QColor ink = m_tint ? Theme::shared().color(*m_tint, m_opacity) : Theme::shared().color(m_color, m_opacity);
  // A label draws with the text role inside a scroll area's viewport, with the button-text role
  // inside a button, and with the window-text role elsewhere: all three carry the token.
  p.setColor(QPalette::WindowText, ink);
  p.setColor(QPalette::Text, ink);
  p.setColor(QPalette::ButtonText, ink);
  setPalette(p);
  QFont f = Theme::shared().font(m_font);
  if (m_tracking != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, m_tracking);
  f.setCapitalization(font().capitalization());
  setFont(f);
}

QString EllipsisLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void EllipsisLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  const QRect room = contentsRect();
  painter.drawText(room, static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
}

namespace {

class HeadingAccessible final : public QAccessibleWidget {
 public:
  explicit HeadingAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Heading) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString own = widget()->accessibleName();
      auto* label = qobject_cast<QLabel*>(widget());
      return own.isEmpty() && label ? label->text() : own;
    }
    return QAccessibleWidget::text(t);
  }
};

constexpr const char* kHeadingProperty = "dorvuHeading";
constexpr const char* kDecorationProperty = "dorvuDecoration";
constexpr const char* kWholeTextProperty = "dorvuWholeText";

// A symbol or picture beside the words it stands with says nothing of its own: unless it was
// given a name, a screen reader passes over it rather than announce an unnamed picture.
class DecorationAccessible final : public QAccessibleWidget {
 public:
  explicit DecorationAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (widget()->accessibleName().isEmpty()) s.invisible = true;
    return s;
  }
};

// Words and key caps read as one sentence: a screen reader hears the name once, not again in
// the pieces the widget is drawn from.
class WholeTextAccessible final : public QAccessibleWidget {
 public:
  explicit WholeTextAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

// The label has no meta-object of its own, so it is told apart by a property of the object; so is
// a widget that draws its title itself.
QAccessibleInterface* kitFactory(const QString& className, QObject* object) {
  if ((className == QLatin1String("QLabel") || className == QLatin1String("QWidget")) && object &&
      object->isWidgetType() && object->property(kHeadingProperty).toBool())
    return new HeadingAccessible(static_cast<QWidget*>(object));
  if ((className == QLatin1String("QLabel") || className == QLatin1String("QWidget")) && object &&
      object->isWidgetType() && object->property(kDecorationProperty).toBool())
    return new DecorationAccessible(static_cast<QWidget*>(object));
  if (object && object->isWidgetType() && object->property(kWholeTextProperty).toBool())
    return new WholeTextAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

// Marks the widget for the kit's interface for a screen reader; an interface made for the plain
// widget before it was marked (while it was being built) is dropped, so the next question gets
// the kit's.
void markForKit(QWidget* widget, const char* property) {
  static const bool installed = [] {
    QAccessible::installFactory(kitFactory);
    return true;
  }();
  (void)installed;
  widget->setProperty(property, true);
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
      made && !dynamic_cast<HeadingAccessible*>(made) && !dynamic_cast<DecorationAccessible*>(made) &&
      !dynamic_cast<WholeTextAccessible*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

void markAsHeading(QWidget* widget) { markForKit(widget, kHeadingProperty); }

void markAsDecoration(QWidget* widget) { markForKit(widget, kDecorationProperty); }

void markAsWholeText(QWidget* widget) { markForKit(widget, kWholeTextProperty); }

QString menuItemText(const std::string& title) {
  return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

HeadingLabel::HeadingLabel(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent)
    : Label(text, color, font, parent) {
  markAsHeading(this);
}

SymbolLabel::SymbolLabel(std::string_view name, AdaptiveColor color, double pointSize, int frameWidth, QWidget* parent)
    : QLabel(parent), m_name(name), m_color(color), m_size(pointSize) {
  setFixedWidth(frameWidth);
  setAlignment(Qt::AlignCenter);
  markAsDecoration(this);
  applyTheme();
}

void SymbolLabel::setSymbol(std::string_view name) {
  m_name = name;
  applyTheme();
}

void SymbolLabel::setColor(AdaptiveColor color) {
  m_color = color;
  m_tint.reset();
  applyTheme();
}

void SymbolLabel::setTint(std::optional<Tint> tint) {
  m_tint = tint;
  applyTheme();
}

QColor SymbolLabel::color() const { return m_tint ? Theme::shared().color(*m_tint) : Theme::shared().color(m_color); }

void SymbolLabel::applyTheme() { setPixmap(symbolPixmap(m_name, color(), m_size, devicePixelRatioF())); }

void keepInView(QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* scroll = qobject_cast<QScrollArea*>(w);
        scroll && scroll->widget() && scroll->widget()->isAncestorOf(widget)) {
      scroll->ensureWidgetVisible(widget);
      return;
    }
}

void makeQuietScrollArea(QAbstractScrollArea* area) {
  area->setFrameShape(QFrame::NoFrame);
  area->viewport()->setAutoFillBackground(false);
  if (auto* scroll = qobject_cast<QScrollArea*>(area); scroll && scroll->widget())
    scroll->widget()->setAutoFillBackground(false);
  QColor handle = Theme::shared().color(Swatch::inkTertiary, 0.6);
  area->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px 4px 0; }"
                     "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                     "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                     "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
          .arg(handle.name(QColor::HexArgb)));
}

Divider::Divider(QWidget* parent, double opacity) : QWidget(parent), m_opacity(opacity) { setFixedHeight(1); }

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(Swatch::hairline, m_opacity));
}

FilledShape::FilledShape(AdaptiveColor color, double opacity, double radius, QWidget* parent)
    : QWidget(parent), m_color(color), m_opacity(opacity), m_radius(radius) {}

void FilledShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(rect(), m_radius, m_radius);
  painter.fillPath(shape, Theme::shared().color(m_color, m_opacity));
}

void paintSurface(QPainter& painter, const QRectF& rect, bool hovered, std::optional<QColor> tint) {
  const auto& theme = Theme::shared();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(rect, Radius::surface, Radius::surface);
  painter.fillPath(shape, theme.color(hovered ? Swatch::surfaceHover : Swatch::surface));
  if (tint) {
    QColor wash = *tint;
    wash.setAlphaF(wash.alphaF() * (theme.isDark() ? 0.14 : 0.09));
    painter.fillPath(shape, wash);
  }
  if (theme.increasedContrast()) {
    QPainterPath border;
    border.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), Radius::surface, Radius::surface);
    painter.strokePath(border, QPen(theme.color(Swatch::ink), 1));
  }
}

void paintSidebarCard(QPainter& painter, const QRectF& rect) {
  const auto& theme = Theme::shared();
  bool dark = theme.isDark();
  painter.setRenderHint(QPainter::Antialiasing);
  // Two soft shadows: a wide one 4 points down and a tight one 1 point down.
  for (int i = 6; i >= 1; --i) {
    QPainterPath s;
    s.addRoundedRect(rect.adjusted(-i, -i + 4, i, i + 4), Radius::sidebarCard + i, Radius::sidebarCard + i);
    painter.fillPath(s, QColor(0, 0, 0, static_cast<int>((dark ? 0.35 : 0.07) * 255 / 10)));
  }
  QPainterPath tight;
  tight.addRoundedRect(rect.adjusted(-1, 0, 1, 2), Radius::sidebarCard, Radius::sidebarCard);
  painter.fillPath(tight, QColor(0, 0, 0, static_cast<int>((dark ? 0.2 : 0.03) * 255)));
  QPainterPath card;
  card.addRoundedRect(rect, Radius::sidebarCard, Radius::sidebarCard);
  painter.fillPath(card, theme.color(Swatch::card));
  QPainterPath border;
  border.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), Radius::sidebarCard, Radius::sidebarCard);
  // Under increased contrast the edge is drawn in ink, as every surface's is.
  painter.strokePath(border, QPen(theme.color(theme.increasedContrast() ? Swatch::ink : Swatch::hairline), 1));
}

Surface::Surface(QWidget* parent) : QWidget(parent) {}

void Surface::setTint(std::optional<AdaptiveColor> tint) {
  m_tint = tint;
  update();
}

void Surface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  std::optional<QColor> tint;
  if (m_tint) tint = Theme::shared().color(*m_tint);
  paintSurface(painter, rect(), false, tint);
}

KitButton::KitButton(const QString& title, Kind kind, bool compact, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind), m_compact(compact) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KitButton::sizeHint() const {
  QFont f = Theme::shared().font(m_compact ? Typeface::medium13 : Typeface::medium15);
  QFontMetrics m(f);
  int padX = m_compact ? 16 : 28, padY = m_compact ? 6 : 14;
  return {m.horizontalAdvance(text()) + 2 * padX, m.height() + 2 * padY};
}

void KitButton::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  double opacity = isDown() ? 0.8 : 1.0;
  // The filled main action fades when switched off; the quiet outlined one keeps its look.
  if (m_kind == Kind::Primary && !isEnabled()) opacity = 0.35;
  painter.setOpacity(opacity);
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(r, Radius::button, Radius::button);
  if (m_kind == Kind::Primary) {
    painter.fillPath(shape, theme.color(Swatch::accent));
    painter.setPen(theme.color(Swatch::canvas));
  } else {
    painter.strokePath(shape, QPen(theme.color(Swatch::hairline), 1));
    painter.setPen(theme.color(Swatch::inkSecondary));
  }
  painter.setFont(theme.font(m_compact ? Typeface::medium13 : Typeface::medium15));
  painter.drawText(rect(), Qt::AlignCenter, text());
  paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::button);
}

RecordingStopButton::RecordingStopButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setAccessibleName(title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setForegroundRole(QPalette::ButtonText);
  applyTheme();
}

void RecordingStopButton::applyTheme() {
  // Font and palette carry the title's look, so that what reads the widget sees what is drawn.
  setFont(Theme::shared().font(Typeface::medium13));
  QPalette p = palette();
  p.setColor(QPalette::ButtonText, Theme::shared().color(kTitle));
  setPalette(p);
  updateGeometry();
  update();
}

QSize capsuleButtonSize(const QAbstractButton& button, int padX, int padY) {
  const QFontMetricsF title(button.font());
  return {int(std::ceil(title.horizontalAdvance(button.text()))) + 2 * padX, int(std::ceil(title.height())) + 2 * padY};
}

void paintCapsuleButton(QPainter& painter, const QAbstractButton& button, const QColor& fill) {
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF shape(button.rect());
  const double radius = shape.height() / 2;
  QPainterPath capsule;
  capsule.addRoundedRect(shape, radius, radius);
  painter.fillPath(capsule, fill);
  painter.setFont(button.font());
  painter.setPen(button.palette().color(QPalette::ButtonText));
  painter.drawText(button.rect(), Qt::AlignCenter | Qt::TextSingleLine, button.text());
  paintKeyboardFocus(painter, button, shape, radius);
}

QSize RecordingStopButton::sizeHint() const { return capsuleButtonSize(*this, kPadX, kPadY); }

void RecordingStopButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(isDown() ? kPressedOpacity : 1.0);
  paintCapsuleButton(painter, *this, Theme::shared().color(Swatch::danger));
}

double pressScale(bool pressed, bool reducesMotion) {
  return pressed && !reducesMotion ? DorvuMotion::pressedScale : 1.0;
}

PressSpring::PressSpring(QAbstractButton* button)
    : QObject(button), m_button(button), m_animation(new QVariantAnimation(this)) {
  m_animation->setDuration(DorvuMotion::pressMs);
  QEasingCurve spring;
  spring.setCustomType(&DorvuMotion::criticallyDampedSpring);
  m_animation->setEasingCurve(spring);
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_scale = v.toDouble();
    m_button->update();
  });
  connect(button, &QAbstractButton::pressed, this, [this] { follow(true); });
  connect(button, &QAbstractButton::released, this, [this] { follow(false); });
}

void PressSpring::follow(bool pressed) {
  m_animation->stop();
  const bool reduced = Theme::shared().reducesMotion();
  const double target = pressScale(pressed, reduced);
  if (reduced) {
    m_scale = target;
    m_button->update();
    return;
  }
  m_animation->setStartValue(m_scale);
  m_animation->setEndValue(target);
  m_animation->start();
}

void PressSpring::apply(QPainter& painter, const QRectF& rect) const {
  if (m_scale == 1) return;
  painter.translate(rect.center());
  painter.scale(m_scale, m_scale);
  painter.translate(-rect.center());
}

ProgramIcon::ProgramIcon(int side, double radius, QWidget* parent) : QWidget(parent), m_radius(radius) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool ProgramIcon::available() { return !QApplication::windowIcon().isNull(); }

void ProgramIcon::paintEvent(QPaintEvent*) {
  const QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(rect()), m_radius, m_radius);
  painter.setClipPath(tile);
  painter.drawPixmap(rect(), icon.pixmap(size(), devicePixelRatioF()));
}

PaneActionButton::PaneActionButton(const QString& title, std::string_view symbol, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol) {
  setText(title);
  setAccessibleName(title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

namespace {
QFont paneActionSymbolFont() { return Theme::shared().font(Typeface::semibold11); }
}  // namespace

QSize PaneActionButton::sizeHint() const {
  const QFontMetricsF title(Theme::shared().font(Typeface::medium13));
  double width = title.horizontalAdvance(text());
  if (!m_symbol.empty()) width += QFontMetricsF(paneActionSymbolFont()).horizontalAdvance(symbolGlyph(m_symbol)) + 4;
  return {static_cast<int>(std::ceil(width)) + 2 * 16, static_cast<int>(std::ceil(title.height())) + 2 * 6};
}

void PaneActionButton::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Plain: no bezel and no press effect, only the fill; a switched-off button looks it.
  if (!isEnabled()) painter.setOpacity(0.35);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), Radius::button, Radius::button);
  painter.fillPath(shape, theme.color(Swatch::accent));
  painter.setPen(theme.color(Swatch::canvas));
  double x = 16;
  if (!m_symbol.empty()) {
    const QFont font = paneActionSymbolFont();
    const QString glyph = symbolGlyph(m_symbol);
    const double w = QFontMetricsF(font).horizontalAdvance(glyph);
    painter.setFont(font);
    painter.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignCenter, glyph);
    x += w + 4;
  }
  const QFont font = theme.font(Typeface::medium13);
  painter.setFont(font);
  painter.drawText(QRectF(x, 0, QFontMetricsF(font).horizontalAdvance(text()) + 1, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
  paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::button);
}

PaneHero::PaneHero(const QString& title, const QString& subtitle, QWidget* accessory, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, Space::xs);
  row->setSpacing(Space::xl);
  auto* block = new QVBoxLayout;
  block->setSpacing(Space::xs);
  auto* titleLabel = new HeadingLabel(title, Swatch::link, Typeface::title26, this);
  titleLabel->setWordWrap(true);
  titleLabel->setObjectName(QStringLiteral("paneTitle"));
  titleLabel->setAccessibleName(title);
  block->addWidget(titleLabel);
  if (!subtitle.isEmpty()) {
    auto* sub = new Label(subtitle, Swatch::inkSecondary, Typeface::regular13, this);
    sub->setWordWrap(true);
    block->addWidget(sub);
  }
  row->addLayout(block, 1);
  if (accessory) row->addWidget(accessory, 0, Qt::AlignVCenter);
}

Label* eyebrow(const QString& text, AdaptiveColor color, QWidget* parent) {
  auto* label = new Label(text, color, Typeface::semibold11, parent);
  QFont f = label->font();
  f.setCapitalization(QFont::AllUppercase);
  label->setFont(f);
  label->setTracking(0.6);
  return label;
}

namespace {

// Where a widget's first line of text stands on, from its top, at its preferred height: a label's
// or a button's text is centred in it (a label set to the top starts there); a widget without
// text stands on its bottom edge, as a picture next to text does.
int firstBaseline(const QWidget* w) {
  const int height = w->sizeHint().height();
  QString text;
  Qt::Alignment alignment = Qt::AlignVCenter;
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    text = label->text();
    alignment = label->alignment();
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    text = button->text();
  }
  if (text.isEmpty()) return height;
  const QFontMetrics m(w->font());
  const QMargins margins = w->contentsMargins();
  if (alignment & Qt::AlignTop) return margins.top() + m.ascent();
  if (alignment & Qt::AlignBottom) return height - margins.bottom() - m.descent();
  const int inner = height - margins.top() - margins.bottom();
  return margins.top() + (inner - m.height()) / 2 + m.ascent();
}

}  // namespace

SectionHeader::SectionHeader(const QString& title, const QString& note, QWidget* accessory, QWidget* parent)
    : QWidget(parent), m_accessory(accessory) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::xs);
  auto* row = new QHBoxLayout;
  row->setSpacing(Space::m);
  m_text = new QVBoxLayout;
  m_text->setSpacing(Space::hair);
  auto* titleLabel = new Label(title, Swatch::inkSecondary, Typeface::semibold11, this);
  titleLabel->setTracking(0.8);
  m_title = titleLabel;
  m_text->addWidget(titleLabel);
  if (!note.isEmpty()) {
    auto* noteLabel = new Label(note, Swatch::inkTertiary, Typeface::regular13, this);
    noteLabel->setWordWrap(true);
    m_text->addWidget(noteLabel);
  }
  row->addLayout(m_text, 1);
  if (accessory) {
    m_accessoryColumn = new QVBoxLayout;
    m_accessoryColumn->setContentsMargins(0, 0, 0, 0);
    m_accessoryColumn->addWidget(accessory);
    m_accessoryColumn->addStretch(1);
    row->addLayout(m_accessoryColumn);
  }
  column->addLayout(row);
  column->addWidget(new Divider(this, 0.6));
  alignBaselines();
}

// The row stands on the title's first baseline: whichever of the two sits higher is moved down
// until the accessory's baseline meets the title's.
void SectionHeader::alignBaselines() {
  if (!m_accessory || !m_accessoryColumn) return;
  const int shift = firstBaseline(m_accessory) - firstBaseline(m_title);
  const int textTop = std::max(0, shift), accessoryTop = std::max(0, -shift);
  if (m_text->contentsMargins().top() != textTop) m_text->setContentsMargins(0, textTop, 0, 0);
  if (m_accessoryColumn->contentsMargins().top() != accessoryTop)
    m_accessoryColumn->setContentsMargins(0, accessoryTop, 0, 0);
}

bool SectionHeader::event(QEvent* event) {
  // An accessory whose text or font changed has another baseline.
  if (event->type() == QEvent::LayoutRequest) alignBaselines();
  return QWidget::event(event);
}

PaneEmptyState::PaneEmptyState(std::string_view symbol, const QString& title, const QString& message,
                               const QString& actionTitle, std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  row->setSpacing(Space::xl);
  row->addWidget(new SymbolLabel(symbol, Swatch::highlight, 18, 24, this), 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(Space::xs);
  text->addWidget(new Label(title, Swatch::ink, Typeface::medium13, this));
  auto* body = new Label(message, Swatch::inkSecondary, Typeface::regular13, this);
  body->setObjectName(QStringLiteral("emptyMessage"));
  body->setWordWrap(true);
  text->addWidget(body);
  if (!actionTitle.isEmpty() && action) {
    auto* button = new KitButton(actionTitle, KitButton::Kind::Secondary, true, this);
    QObject::connect(button, &QAbstractButton::clicked, this, [action] { action(); });
    text->addSpacing(Space::xs);
    text->addWidget(button, 0, Qt::AlignLeft);
  }
  row->addLayout(text, 1);
}

void PaneEmptyState::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSurface(painter, rect(), false, std::nullopt);
}

Pane::Pane(Options options, QWidget* parent) : QWidget(parent), m_options(std::move(options)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  m_header = new QWidget(this);
  m_headerLayout = new QVBoxLayout(m_header);
  m_headerLayout->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, 0);
  m_headerLayout->setSpacing(Space::xl);
  auto* trailingHost = new QWidget(m_header);
  m_trailing = new QHBoxLayout(trailingHost);
  m_trailing->setContentsMargins(0, 0, 0, 0);
  m_trailing->setSpacing(Space::m);
  if (!m_options.title.isEmpty()) {
    m_headerLayout->addWidget(new PaneHero(m_options.title, m_options.subtitle, trailingHost, m_header));
  } else {
    m_headerLayout->addWidget(trailingHost, 0, Qt::AlignRight);
    trailingHost->hide();
  }
  if (m_options.title.isEmpty()) m_header->hide();
  outer->addWidget(m_header);

  m_column = new QWidget;
  m_columnLayout = new QVBoxLayout(m_column);
  const int pad = m_options.padded ? Space::xxl : 0;
  m_columnLayout->setContentsMargins(pad, pad, pad, pad);
  m_columnLayout->setSpacing(pad);
  // Items stand at the top; a trailing stretch takes the rest, so that each item keeps the
  // height its width gives it (a layout alignment would cut items to their size hints).
  m_columnLayout->addStretch(1);
  m_column->installEventFilter(this);
  m_body = new QWidget;
  auto* bodyLayout = new QHBoxLayout(m_body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  // The padded column is placed by relayout, on the header's left edge.
  bodyLayout->addWidget(m_column, 0, m_options.padded ? Qt::AlignLeft | Qt::AlignTop : Qt::Alignment{});
  if (m_options.scrolls) {
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(m_body);
    makeQuietScrollArea(m_scroll);
    // A pane holds controls, so its scroll area is no stop of the Tab key: it would take the focus
    // with no ring and no name. It scrolls to the control the focus reaches, and the keys the
    // controls leave (Page Down, the arrows) still reach it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    KeyboardNavigation::shared();  // watching the keys from now on, before the first Tab
    // The area scrolls to a control the keyboard brings from outside it too (the sidebar, a
    // window's first stop): its own scrolling answers only the moves it makes itself. A click
    // leaves the page where it is.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      if (now && KeyboardNavigation::shared().active() && m_scroll && m_scroll->widget() &&
          m_scroll->widget()->isAncestorOf(now))
        keepInView(now);
    });
    // The scroll bar showing or going changes the room the column has.
    m_scroll->viewport()->installEventFilter(this);
    outer->addWidget(m_scroll, 1);
  } else {
    m_body->setParent(this);
    outer->addWidget(m_body, 1);
  }
}

// The focus moves as the content goes with the widget below: by then this pane is only a widget.
Pane::~Pane() { disconnect(m_focusWatch); }

void Pane::addContent(QWidget* widget) {
  const int end = m_columnLayout->count() - (m_filled ? 0 : 1);
  m_columnLayout->insertWidget(end, widget);
}

void Pane::addFillingContent(QWidget* widget) {
  if (!m_filled) delete m_columnLayout->takeAt(m_columnLayout->count() - 1);
  m_filled = true;
  m_columnLayout->addWidget(widget, 1);
}

void Pane::addTrailing(QWidget* widget) {
  m_trailing->addWidget(widget);
  m_trailing->parentWidget()->show();
  m_header->show();
}

void Pane::setTabStrip(QWidget* strip) {
  m_headerLayout->addWidget(strip, 0, Qt::AlignLeft);
  m_header->show();
  m_tabStrip = strip;
  if (auto* tabs = dynamic_cast<TabStrip*>(strip)) m_tabCourse.update(tabs->selected());
}

void Pane::showTab(int position, const std::function<void()>& change) {
  changeTab(m_scroll ? static_cast<QWidget*>(m_scroll) : m_body, m_tabCourse, position, change);
}

namespace {

// Paints the two pictures of a tab change over the area while the new content, underneath, is
// already there to be clicked.
class TabSlide : public QWidget {
 public:
  TabSlide(QWidget* area, QPixmap leaving, QPixmap arriving, PageDirection direction)
      : QWidget(area), m_leaving(std::move(leaving)), m_arriving(std::move(arriving)), m_direction(direction) {
    setObjectName(QStringLiteral("tabSlide"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(area->rect());
  }
  void setProgress(double t) {
    m_t = t;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(Swatch::canvas));
    const double u = DorvuMotion::pageLeaving(m_t);
    const auto out = pageMoveFrame(m_direction, PageAxis::Horizontal, false, false);
    painter.setOpacity(1 - u);
    painter.drawPixmap(QPointF(out.dx * u, 0), m_leaving);
    const double a = DorvuMotion::pageArrival(m_t);
    const auto in = pageMoveFrame(m_direction, PageAxis::Horizontal, true, false);
    painter.setOpacity(in.opacity + (1 - in.opacity) * a);
    painter.drawPixmap(QPointF(in.dx * (1 - a), 0), m_arriving);
  }

 private:
  QPixmap m_leaving, m_arriving;
  PageDirection m_direction;
  double m_t = 0;
};

// The area as it stands on the page: an area that paints no background of its own (a part of a
// column) would otherwise come out on the window's stock grey.
QPixmap tabPicture(QWidget* area) {
  const qreal ratio = area->devicePixelRatioF();
  QPixmap picture(area->size() * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Theme::shared().color(Swatch::canvas));
  area->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  return picture;
}

}  // namespace

void changeTab(QWidget* area, PageCourse& course, int position, const std::function<void()>& change) {
  const bool first = !course.position;
  const bool same = course.position == position;
  course.update(position);
  const bool still = first || same || !area || !area->isVisible() || Theme::shared().reducesMotion();
  if (still) {
    change();
    return;
  }
  QPixmap leaving = tabPicture(area);
  change();
  // The new content is laid out before its picture is taken.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QPixmap arriving = tabPicture(area);
  // A slide still running gives way (found by name: the class has no meta-object of its own).
  for (auto* old : area->findChildren<QWidget*>(QStringLiteral("tabSlide"), Qt::FindDirectChildrenOnly))
    if (dynamic_cast<TabSlide*>(old)) delete old;
  auto* slide = new TabSlide(area, std::move(leaving), std::move(arriving), course.direction);
  slide->show();
  slide->raise();
  auto* animation = new QVariantAnimation(slide);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  // Linear in time: each page puts its own curve on it.
  animation->setDuration(DorvuMotion::pageInsertMs);
  QObject::connect(animation, &QVariantAnimation::valueChanged, slide,
                   [slide](const QVariant& v) { slide->setProgress(v.toDouble()); });
  QObject::connect(animation, &QVariantAnimation::finished, slide, [slide] { slide->deleteLater(); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Pane::setTabShortcuts(const std::vector<std::function<void()>>& actions, TabStrip* strip) {
  for (size_t i = 0; i < actions.size(); ++i) addTabShortcut(this, int(i) + 1, actions[i]);
  if (!strip) strip = dynamic_cast<TabStrip*>(m_tabStrip);
  if (strip) strip->setKeyedTabs(int(actions.size()));
}

void Pane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void Pane::relayout() {
  // One column at most `width` wide, padding included, centred; header and body share its edges.
  int available = width();
  int column = std::min(available, m_options.width);
  int side = (available - column) / 2;
  m_header->setContentsMargins(side, 0, side, 0);
  if (m_options.padded) {
    // The body's column starts where the header's does; a scroll bar takes its room from the
    // column's right end, so that nothing scrolls sideways.
    const int room = m_scroll ? m_scroll->viewport()->width() : available;
    m_body->layout()->setContentsMargins(side, 0, 0, 0);
    m_column->setFixedWidth(std::clamp(room - side, 0, column));
  }
  fitColumnHeight();
}

void Pane::fitColumnHeight() {
  if (!m_options.padded || !m_columnLayout->hasHeightForWidth()) return;
  const int needed = m_columnLayout->totalHeightForWidth(m_column->width());
  if (needed != m_column->minimumHeight()) m_column->setMinimumHeight(needed);
}

bool Pane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_column && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
    fitColumnHeight();
  if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

PageStack::PageStack(PageAxis axis, QWidget* parent) : QWidget(parent), m_axis(axis) {}

void PageStack::resizeEvent(QResizeEvent*) {
  if (m_current) m_current->setGeometry(rect());
}

void PageStack::show(QWidget* page, std::optional<int> position) {
  m_course.update(position);
  if (m_animation) m_animation->stop();
  if (m_leaving) {
    m_leaving->hide();
    m_leaving->deleteLater();
  }
  m_leaving = m_current;
  m_current = page;
  page->setParent(this);
  page->setGeometry(rect());
  page->show();
  page->raise();
  bool reduce = Theme::shared().reducesMotion();
  if (reduce || !m_leaving || !isVisible()) {
    if (m_leaving) {
      m_leaving->hide();
      m_leaving->deleteLater();
    }
    return;
  }
  // Both pages fade through opacity effects for the length of the change only.
  auto* inFade = new QGraphicsOpacityEffect(page);
  auto* outFade = new QGraphicsOpacityEffect(m_leaving);
  page->setGraphicsEffect(inFade);
  m_leaving->setGraphicsEffect(outFade);
  auto* animation = new QVariantAnimation(this);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  // Linear in time: each page puts its own curve on it.
  animation->setDuration(DorvuMotion::pageInsertMs);
  PageDirection direction = m_course.direction;
  QPointer<QWidget> arriving = page, leaving = m_leaving;
  leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
  QObject::connect(animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& v) {
    const double a = DorvuMotion::pageArrival(v.toDouble());
    auto in = pageMoveFrame(direction, m_axis, true, false);
    auto out = pageMoveFrame(direction, m_axis, false, false);
    if (arriving) {
      arriving->move(static_cast<int>(in.dx * (1 - a)), static_cast<int>(in.dy * (1 - a)));
      inFade->setOpacity(in.opacity + (1 - in.opacity) * a);
    }
    if (leaving) {
      const double u = DorvuMotion::pageLeaving(v.toDouble());
      leaving->move(static_cast<int>(out.dx * u), static_cast<int>(out.dy * u));
      outFade->setOpacity(1 - u);
    }
  });
  QObject::connect(animation, &QVariantAnimation::finished, this, [=] {
    if (arriving) {
      arriving->move(0, 0);
      arriving->setGraphicsEffect(nullptr);
    }
    if (leaving) {
      leaving->hide();
      leaving->deleteLater();
    }
  });
  m_animation = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace {
// The segments' measures: text padded 16 a side and 6 above and below, 2 apart, on a track that
// shows 3 around them.
constexpr double kSegmentPadX = 16, kSegmentPadY = 6, kSegmentGap = 2, kTrackPad = 3, kTrackRadius = 9;

QColor mixed(const QColor& from, const QColor& to, double t) {
  return QColor::fromRgbF(
      from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
      from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}
}  // namespace

TabStrip::TabStrip(QStringList titles, int selected, std::function<void(int)> onSelect, QWidget* parent)
    : QWidget(parent), m_titles(std::move(titles)), m_selected(selected), m_onSelect(std::move(onSelect)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  // A click chooses without taking the focus, as the segments' plain buttons would.
  setFocusPolicy(Qt::TabFocus);
  installAccessibility(this);
}

void TabStrip::focusInEvent(QFocusEvent* event) {
  // Coming back with Shift+Tab lands on the last segment, as it would on the last of the buttons.
  if (event->reason() == Qt::BacktabFocusReason) m_keyboardSegment = int(m_titles.size()) - 1;
  else if (event->reason() == Qt::TabFocusReason) m_keyboardSegment = 0;
  m_keyboardSegment = std::clamp(m_keyboardSegment, 0, std::max(0, int(m_titles.size()) - 1));
  QWidget::focusInEvent(event);
  update();
  // Qt tells of the strip's own focus after this event; the segment is told after that, so a
  // screen reader ends on the segment the keyboard stands on.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (hasFocus()) announceFocus(this, m_keyboardSegment);
      },
      Qt::QueuedConnection);
}

bool TabStrip::focusNextPrevChild(bool next) {
  // Tab walks the segments before it leaves the strip, and the segment it stands on stays in
  // sight: the focus does not move, so no scroll area follows it by itself.
  const int to = m_keyboardSegment + (next ? 1 : -1);
  if (hasFocus() && to >= 0 && to < m_titles.size()) {
    m_keyboardSegment = to;
    update();
    keepInView(this);
    announceFocus(this, to);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

void TabStrip::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    choose(m_keyboardSegment);
    return;
  }
  QWidget::keyPressEvent(event);
}

void TabStrip::setSelected(int index) {
  if (index == m_selected) return;
  m_previous = m_selected;
  m_selected = index;
  announceSelection(this, {m_previous, m_selected});
  if (m_change) m_change->stop();
  // The plate and the labels change colour together, at once under reduced motion.
  if (Theme::shared().reducesMotion() || !isVisible()) {
    m_progress = 1;
    update();
    return;
  }
  if (!m_change) {
    m_change = new QVariantAnimation(this);
    m_change->setDuration(DorvuMotion::valueChangeMs);
    m_change->setEasingCurve(QEasingCurve::InOutQuad);
    m_change->setStartValue(0.0);
    m_change->setEndValue(1.0);
    connect(m_change, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      m_progress = v.toDouble();
      update();
    });
  }
  m_progress = 0;
  m_change->start();
}

void TabStrip::setTitles(QStringList titles) {
  if (titles == m_titles) return;
  m_titles = std::move(titles);
  updateGeometry();
  update();
}

QSize TabStrip::sizeHint() const {
  QFontMetrics m(Theme::shared().font(Typeface::medium13));
  double width = 2 * kTrackPad;
  for (int i = 0; i < m_titles.size(); ++i)
    width += m.horizontalAdvance(m_titles[i]) + 2 * kSegmentPadX + (i ? kSegmentGap : 0);
  return {int(std::ceil(width)), int(std::ceil(m.height() + 2 * kSegmentPadY + 2 * kTrackPad))};
}

QRectF TabStrip::segment(int index) const {
  QFontMetrics m(Theme::shared().font(Typeface::medium13));
  double x = kTrackPad;
  for (int i = 0; i < index; ++i) x += m.horizontalAdvance(m_titles[i]) + 2 * kSegmentPadX + kSegmentGap;
  return QRectF(x, kTrackPad, m.horizontalAdvance(m_titles[index]) + 2 * kSegmentPadX, height() - 2 * kTrackPad);
}

void TabStrip::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.35);
  QPainterPath track;
  track.addRoundedRect(rect(), kTrackRadius, kTrackRadius);
  painter.fillPath(track, theme.color(Swatch::track));
  painter.setFont(theme.font(Typeface::medium13));
  const QColor accent = theme.color(Swatch::accent);
  const QColor clear(accent.red(), accent.green(), accent.blue(), 0);
  const QColor onAccent = theme.color(Swatch::canvas);
  const QColor plain = theme.color(Swatch::inkSecondary);
  for (int i = 0; i < m_titles.size(); ++i) {
    QRectF r = segment(i);
    // How selected the segment looks: 1 for the selected one, 0 for the rest, in between for the
    // two that change while the change runs.
    const double on = i == m_selected ? m_progress : (i == m_previous ? 1 - m_progress : 0.0);
    if (on > 0) {
      QPainterPath fill;
      fill.addRoundedRect(r, Radius::button, Radius::button);
      painter.fillPath(fill, mixed(clear, accent, on));
    }
    painter.setPen(mixed(plain, onAccent, on));
    painter.drawText(r, Qt::AlignCenter, m_titles[i]);
  }
  if (m_keyboardSegment < m_titles.size()) {
    painter.setOpacity(1);
    paintKeyboardFocus(painter, *this, segment(m_keyboardSegment), Radius::button);
  }
}

void TabStrip::setKeyedTabs(int count) { m_keyedTabs = count; }

QString TabStrip::toolTipOf(int index) const {
  if (index < 0 || index >= m_titles.size()) return {};
  if (index >= m_keyedTabs) return m_titles[index];
  // A count the tab shows ("Completed (3)") is left out: the key takes the parentheses.
  static const QRegularExpression count(QStringLiteral("\\s*\\(\\d+\\)$"));
  QString title = m_titles[index];
  title.remove(count);
  return qi18nc("Tab tooltip: the tab's title, then its key", "%1 (%2)", title, tabShortcutText(index + 1));
}

bool TabStrip::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    for (int i = 0; i < m_titles.size(); ++i) {
      const QRect r = segment(i).toAlignedRect();
      if (!r.contains(help->pos())) continue;
      QToolTip::showText(help->globalPos(), toolTipOf(i), this, r);
      return true;
    }
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

void TabStrip::mousePressEvent(QMouseEvent* event) {
  for (int i = 0; i < m_titles.size(); ++i)
    if (segment(i).contains(event->position())) return choose(i);
}

void TabStrip::choose(int index) {
  if (index < 0 || index >= m_titles.size() || index == m_selected || !isEnabled()) return;
  setSelected(index);
  if (m_onSelect) m_onSelect(index);
}

PaintedItems::Item TabStrip::paintedItem(int index) const {
  Item item;
  if (index < 0 || index >= m_titles.size()) return item;
  item.name = m_titles[index];
  item.rect = segment(index).toAlignedRect();
  item.pressable = item.selectable = true;
  item.selected = index == m_selected;
  // A named strip is a tab list, whose segments are its tabs (a reader says which of how many);
  // an unnamed one is a row of buttons.
  item.role = accessibleName().isEmpty() ? QAccessible::Button : QAccessible::PageTab;
  item.focusable = focusPolicy() & Qt::TabFocus;
  item.focused = index == m_keyboardSegment;
  return item;
}

// Only a named strip is a tab list of its own; an unnamed one is a plain group of its buttons.
QAccessible::Role TabStrip::paintedItemsRole() const {
  return accessibleName().isEmpty() ? QAccessible::Grouping : QAccessible::PageTabList;
}

QString TabStrip::paintedItemsValue() const {
  if (accessibleName().isEmpty() || m_selected < 0 || m_selected >= m_titles.size()) return {};
  return m_titles[m_selected];
}

namespace {
QFont capFont(KeyCaps::Size size) {
  return Theme::shared().font(FontToken{size == KeyCaps::Size::Small ? 11.0 : 12.0, FontWeight::Medium});
}
QString fromStd(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

KeyCaps::KeyCaps(const QString& spelledOut, Size size, QWidget* parent)
    : QWidget(parent), m_text(spelledOut), m_size(size) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(fromStd(spokenShortcut(spelledOut.toStdString())));
  markForKit(this, kWholeTextProperty);
}

int KeyCaps::layoutWidth(QPainter* painter) const {
  const auto& theme = Theme::shared();
  QFont f = capFont(m_size);
  QFontMetrics m(f);
  int padX = m_size == Size::Small ? 5 : 6;
  int h = height();
  auto parts = keyCapParts(m_text.toStdString());
  int x = 0;
  auto text = [&](const QString& t, AdaptiveColor color) {
    int w = m.horizontalAdvance(t);
    if (painter) {
      painter->setPen(theme.color(color));
      painter->drawText(QRect(x, 0, w, h), Qt::AlignCenter, t);
    }
    x += w + 4;
  };
  if (parts.lead) text(fromStd(*parts.lead), Swatch::inkSecondary);
  if (parts.keys.empty()) text(m_text, Swatch::inkTertiary);
  for (size_t i = 0; i < parts.keys.size(); ++i) {
    if (i > 0) text(QStringLiteral("+"), Swatch::inkTertiary);
    QString key = fromStd(parts.keys[i]);
    int w = m.horizontalAdvance(key) + 2 * padX;
    if (painter) {
      QRectF cap(x + 0.5, 0.5, w - 1, h - 2);
      QPainterPath shape;
      shape.addRoundedRect(cap, 4, 4);
      painter->fillPath(shape.translated(0, 1), theme.color(Swatch::hairline));  // the hard edge below
      painter->fillPath(shape, theme.color(Swatch::raised));
      painter->strokePath(shape, QPen(theme.color(Swatch::hairline), 1));
      painter->setPen(theme.color(Swatch::highlight));
      painter->drawText(cap, Qt::AlignCenter, key);
    }
    x += w + 4;
  }
  return std::max(x - 4, 0);
}

QSize KeyCaps::sizeHint() const {
  QFontMetrics m(capFont(m_size));
  int padY = m_size == Size::Small ? 1 : 2;
  return {layoutWidth(nullptr), m.height() + 2 * padY + 1};
}

void KeyCaps::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(capFont(m_size));
  layoutWidth(&painter);
}

ShortcutSentence::ShortcutSentence(const QString& text, const std::optional<QString>& shortcut, AdaptiveColor color,
                                   FontToken font, KeyCaps::Size capSize, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent) {
  setAccessibleName(fromStd(spokenShortcut(text.toStdString())));
  markForKit(this, kWholeTextProperty);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  auto* plain = new Label(text, color, font, this);
  plain->setWordWrap(true);
  plain->setAlignment(alignment);
  m_plain = plain;
  std::optional<std::string> key;
  if (shortcut) key = shortcut->toStdString();
  if (auto parts = shortcutSentenceParts(text.toStdString(), key)) {
    m_caps = new QWidget(this);
    auto* row = new QHBoxLayout(m_caps);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (alignment & Qt::AlignHCenter) row->addStretch(1);
    if (!parts->before.empty()) {
      row->addWidget(new Label(fromStd(parts->before), color, font, m_caps));
      row->addSpacing(Space::xs);
    }
    row->addWidget(new KeyCaps(fromStd(parts->shortcut), capSize, m_caps));
    std::string after(trimmed(parts->after, " \t\n"));
    if (!after.empty()) {
      row->addSpacing(parts->after.starts_with(' ') ? Space::xs : Space::hair);
      row->addWidget(new Label(fromStd(after), color, font, m_caps));
    }
    row->addStretch(1);
    // The row never widens the sentence: when it does not fit, the plain text takes its place.
    m_caps->setMinimumWidth(1);
    m_caps->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    stack->addWidget(m_caps);
    m_plain->hide();
  }
  stack->addWidget(m_plain);
}

bool ShortcutSentence::showsCaps() const { return m_caps && !m_caps->isHidden(); }

void ShortcutSentence::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!m_caps) return;
  bool fits = m_caps->sizeHint().width() <= width();
  m_caps->setVisible(fits);
  m_plain->setVisible(!fits);
}

KeyboardNavigation& KeyboardNavigation::shared() {
  static KeyboardNavigation* navigation = new KeyboardNavigation;
  return *navigation;
}

KeyboardNavigation::KeyboardNavigation() {
  if (qApp) qApp->installEventFilter(this);
}

void KeyboardNavigation::setActive(bool active) {
  if (m_active == active) return;
  m_active = active;
  for (QWidget* w : QApplication::allWidgets())
    if (w->hasFocus()) w->update();
}

bool KeyboardNavigation::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::ApplicationActivate:
    case QEvent::WindowActivate: setActive(false); break;
    case QEvent::KeyPress: {
      int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Left || key == Qt::Key_Right ||
          key == Qt::Key_Up || key == Qt::Key_Down)
        setActive(true);
      break;
    }
    default: break;
  }
  return false;
}

void paintKeyboardFocus(QPainter& painter, const QWidget& widget, const QRectF& shape, double radius) {
  if (!widget.hasFocus() || !KeyboardNavigation::shared().active()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(1);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Theme::shared().color(Swatch::highlight), 2));
  painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), radius, radius);
  // The ring lies on the control's own face, not around it as it would outside the widget, so a
  // line of the canvas keeps it apart from a fill of a near colour (the accent).
  painter.setPen(QPen(Theme::shared().color(Swatch::canvas), 1));
  const double inner = std::max(0.0, radius - 2.5);
  painter.drawRoundedRect(shape.adjusted(2.5, 2.5, -2.5, -2.5), inner, inner);
  painter.restore();
}

void paintOffSwitchTrack(QPainter& painter, const QRectF& track) {
  const auto& theme = Theme::shared();
  painter.save();
  painter.setPen(QPen(theme.color(Swatch::hairline), 1));
  painter.setBrush(theme.color(Swatch::inkTertiary, 0.35));
  painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  painter.restore();
}

void paintKeyboardFocus(QWidget& widget, double radius) {
  if (!widget.hasFocus() || !KeyboardNavigation::shared().active()) return;
  QPainter painter(&widget);
  paintKeyboardFocus(painter, widget, QRectF(widget.rect()), radius);
}

namespace {
class KeyboardFocusOver final : public QObject {
 public:
  KeyboardFocusOver(QWidget* control, double radius) : QObject(control), m_radius(radius) {
    setObjectName(QStringLiteral("keyboardFocusOver"));
    control->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || m_painting) return false;
    auto* control = static_cast<QWidget*>(watched);
    // The control draws itself first, still within its paint event, and the ring goes over it.
    m_painting = true;
    QCoreApplication::sendEvent(control, event);
    m_painting = false;
    paintKeyboardFocus(*control, m_radius);
    return true;
  }

 private:
  double m_radius;
  bool m_painting = false;
};
}  // namespace

void drawKeyboardFocusOver(QWidget* control, double radius) {
  // Found by its name: the filter is a plain object to Qt's casts, which any child would pass.
  if (!control || control->findChild<QObject*>(QStringLiteral("keyboardFocusOver"), Qt::FindDirectChildrenOnly)) return;
  new KeyboardFocusOver(control, radius);
}

ModalBackdrop::ModalBackdrop(QWidget* card, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_card(card), m_onDismiss(std::move(onDismiss)) {
  card->setParent(this);
  setFocusPolicy(Qt::StrongFocus);
  if (parent) parent->installEventFilter(this);
  m_dimFade = new QVariantAnimation(this);
  m_dimFade->setDuration(DorvuMotion::quickMs);
  m_dimFade->setEasingCurve(QEasingCurve::OutCubic);
  connect(m_dimFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_dim = v.toDouble();
    update();
  });
  m_cardMotion = new QVariantAnimation(this);
  connect(m_cardMotion, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_cardProgress = v.toDouble();
    update();
  });
  connect(m_cardMotion, &QVariantAnimation::finished, this, [this] {
    m_picture = QPixmap();
    if (m_presented) {
      m_card->show();
      update();
    }
  });
  const auto gone = [this] {
    if (!m_presented && m_dimFade->state() != QAbstractAnimation::Running &&
        m_cardMotion->state() != QAbstractAnimation::Running)
      finishLeaving();
  };
  connect(m_dimFade, &QVariantAnimation::finished, this, gone);
  connect(m_cardMotion, &QVariantAnimation::finished, this, gone);
  hide();
}

bool ModalBackdrop::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

double ModalBackdrop::cardScale() const {
  return m_scales ? DorvuMotion::modalCardScale + (1 - DorvuMotion::modalCardScale) * m_cardProgress : 1.0;
}

bool ModalBackdrop::settled() const {
  return m_dimFade->state() != QAbstractAnimation::Running && m_cardMotion->state() != QAbstractAnimation::Running;
}

void ModalBackdrop::present(bool shown) {
  if (shown) {
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setGeometry(parentWidget()->rect());
    raise();
    QWidget::show();
    setFocus();
  }
  if (shown == m_presented) return;
  m_presented = shown;
  animate(shown);
}

void ModalBackdrop::dismissAndDelete() {
  m_deleteWhenGone = true;
  if (!m_presented || !isVisible()) {
    m_presented = false;
    finishLeaving();
    return;
  }
  present(false);
}

void ModalBackdrop::animate(bool shown) {
  const bool reduced = Theme::shared().reducesMotion();
  m_scales = !reduced;
  // What is behind takes the clicks again as soon as the card starts to go.
  if (!shown) setAttribute(Qt::WA_TransparentForMouseEvents, true);
  m_dimFade->stop();
  m_dimFade->setStartValue(m_dim);
  m_dimFade->setEndValue(shown ? 1.0 : 0.0);
  m_cardMotion->stop();
  m_cardMotion->setStartValue(m_cardProgress);
  m_cardMotion->setEndValue(shown ? 1.0 : 0.0);
  if (reduced) {
    m_cardMotion->setDuration(DorvuMotion::quickMs);
    m_cardMotion->setEasingCurve(QEasingCurve::OutCubic);
  } else {
    m_cardMotion->setDuration(DorvuMotion::modalMs);
    QEasingCurve spring;
    spring.setCustomType(&DorvuMotion::criticallyDampedSpring);
    m_cardMotion->setEasingCurve(spring);
  }
  // The card moves as a picture of itself and takes its clicks once it stands still.
  if (m_picture.isNull()) {
    m_card->show();
    if (m_card->layout()) m_card->layout()->activate();
    m_picture = m_card->grab();
  }
  m_card->hide();
  m_dimFade->start();
  m_cardMotion->start();
}

void ModalBackdrop::finishLeaving() {
  m_picture = QPixmap();
  hide();
  if (m_deleteWhenGone) deleteLater();
}

void ModalBackdrop::resizeEvent(QResizeEvent*) {
  // A card of a fixed size keeps it whatever its layout hints, and is centred at that size.
  const QSize s = m_card->sizeHint().expandedTo(m_card->minimumSize()).boundedTo(m_card->maximumSize());
  m_card->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

void ModalBackdrop::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, static_cast<float>(DorvuMotion::modalDim * m_dim)));
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(m_card->geometry());
  // The card's opacity and scale about its centre, its shadow and its hairline with it.
  painter.setOpacity(m_cardProgress);
  painter.translate(card.center());
  painter.scale(cardScale(), cardScale());
  painter.translate(-card.center());
  // A soft black shadow 12 points down, spread over about 30 points.
  constexpr int kSteps = 10;
  constexpr double kSpread = 30;
  for (int i = kSteps; i >= 1; --i) {
    const double grow = kSpread * i / kSteps;
    QPainterPath layer;
    layer.addRoundedRect(card.adjusted(-grow / 2, -grow / 2 + 12, grow / 2, grow / 2 + 12), Radius::surface + grow / 2,
                         Radius::surface + grow / 2);
    painter.fillPath(layer, QColor::fromRgbF(0, 0, 0, static_cast<float>(0.35 / kSteps)));
  }
  QPainterPath shape;
  shape.addRoundedRect(card, Radius::surface, Radius::surface);
  if (!m_picture.isNull()) {
    painter.save();
    painter.setClipPath(shape);
    painter.drawPixmap(card.topLeft(), m_picture);
    painter.restore();
  }
  QPainterPath edge;
  edge.addRoundedRect(card.adjusted(-0.5, -0.5, 0.5, 0.5), Radius::surface, Radius::surface);
  painter.strokePath(edge, QPen(Theme::shared().color(Swatch::hairline), 1));
}

void ModalBackdrop::mousePressEvent(QMouseEvent* event) {
  if (!m_presented) return;
  if (!m_card->geometry().contains(event->position().toPoint()) && m_onDismiss) m_onDismiss();
}

void ModalBackdrop::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && m_presented && m_onDismiss) {
    m_onDismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace dorvu::ui
