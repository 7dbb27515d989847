/*
 * Draws the controls of the mode pages: cards, tiles, chips, buttons, switches and the symbol
 * picker. Colours start as a ModeAccent, become a Tint in tintOf, and are turned into a QColor
 * through Theme while painting, so a repaint is enough to follow a theme change. Text-sized
 * controls work out their width in sizeHint with the paddings paintEvent uses, so the two have to
 * change together. The dots and the picker report a choice through a callback, and the caller
 * passes the new look back in through setSelection or setLook. RetiredWidgets holds replaced
 * widgets until their deferred deletion has run.
 */
#include "ui/modes/mode_widgets.h"

#include <QApplication>
#include <QStringList>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "modes/mode_display.h"
#include "platform/user_defaults.h"
#include "ui/kit/accessible_actions.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/motion.h"
#include "ui/kit/reachable_popup.h"

namespace dorvu::ui::modes {

// Reads the string as UTF-8, which is what QString::fromStdString expects.
QString qs(const std::string& s) { return QString::fromStdString(s); }

RetiredWidgets::~RetiredWidgets() {
  // Retired widgets have no parent to delete them, so those whose deferred deletion has not run
  // yet are deleted here. For the others the QPointer is null by now, and deleting null does
  // nothing.
  for (auto& w : m_widgets) delete w.data();
}

// Takes a widget out of the page at once but deletes it later, so a widget can be retired from
// inside its own click handler. A null widget is ignored. The caller must not use the pointer for
// long afterwards, since the event loop may delete it.
void RetiredWidgets::retire(QWidget* widget) {
  if (!widget) return;
  // Hidden before it loses its parent, because a widget without a parent is a window of its own.
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
  // Drops the entries whose widgets are gone, so the list does not grow with each rebuild of the
  // page.
  std::erase_if(m_widgets, [](const QPointer<QWidget>& w) { return w.isNull(); });
  m_widgets.emplace_back(widget);
}

namespace {

Rgba toRgba(const AccentColor& c) {
  // Clamped first, because converting a double outside the byte's range is undefined. Adding 0.5
  // rounds to the nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut to 255.
  auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
  return {byte(c.red), byte(c.green), byte(c.blue), 255};
}

// Pairs the accent with a version moved 30% of the way to white. A channel of 0.4 becomes 0.4 +
// 0.6 * 0.3 = 0.58, and a channel already at 1 stays there. The order of the two in Tint matters:
// the lighter one goes first.
Tint tintOf(const AccentColor& base) {
  const AccentColor light{base.red + (1 - base.red) * 0.3, base.green + (1 - base.green) * 0.3,
                          base.blue + (1 - base.blue) * 0.3};
  return Tint{toRgba(light), toRgba(base)};
}

// Asked of the theme on each call and not stored, so the next paint picks up a change.
QFont fontOf(FontToken token) { return Theme::shared().font(token); }

QColor ink(const AdaptiveColor& c, double opacity = 1) { return Theme::shared().color(c, opacity); }

void drawSymbol(QPainter& p, const QRectF& r, std::string_view symbol, const QColor& color, double points) {
  paintSymbol(p, r, symbol, color, points);
}

}  // namespace

Tint accentTint(ModeAccent accent) { return tintOf(accentColor(accent)); }
// Goes through the built-in mode's accent, so built-in and custom modes of one accent get the same
// tint.
Tint builtInTint(ai::CleanupMode mode) { return accentTint(builtInAccent(mode)); }

std::string accentName(ModeAccent a) {
  switch (a) {
    case ModeAccent::Slate: return i18nc("Mode colour name, read by VoiceOver", "Slate");
    case ModeAccent::Grey: return i18nc("Mode colour name, read by VoiceOver", "Grey");
    case ModeAccent::Amber: return i18nc("Mode colour name, read by VoiceOver", "Amber");
    case ModeAccent::Purple: return i18nc("Mode colour name, read by VoiceOver", "Purple");
    case ModeAccent::Teal: return i18nc("Mode colour name, read by VoiceOver", "Teal");
    case ModeAccent::Blue: return i18nc("Mode colour name, read by VoiceOver", "Blue");
  }
  // Reached just for a value outside the enumerators, which then has an empty name.
  return {};
}

const std::vector<std::string>& symbolPickerSymbols() {
  // Built once, on the first call. The order is the order in the picker's grid: 49 symbols fill
  // seven rows of seven, so adding one starts a new row. These strings are also what the picker
  // hands to its callback, so renaming one changes what callers receive.
  static const std::vector<std::string> list = {"bubble.left",
                                                "bubble.left.and.bubble.right",
                                                "quote.bubble",
                                                "character.bubble",
                                                "exclamationmark.bubble",
                                                "questionmark.bubble",
                                                "envelope",
                                                "paperplane",
                                                "phone",
                                                "doc.text",
                                                "note.text",
                                                "newspaper",
                                                "book",
                                                "bookmark",
                                                "list.bullet",
                                                "checklist",
                                                "list.bullet.clipboard",
                                                "ladybug",
                                                "hammer",
                                                "wrench.and.screwdriver",
                                                "terminal",
                                                "chevron.left.forwardslash.chevron.right",
                                                "person.2",
                                                "person.crop.circle",
                                                "briefcase",
                                                "megaphone",
                                                "graduationcap",
                                                "cart",
                                                "text.quote",
                                                "text.alignleft",
                                                "textformat",
                                                "signature",
                                                "pencil",
                                                "square.and.pencil",
                                                "highlighter",
                                                "calendar",
                                                "clock",
                                                "lightbulb",
                                                "sparkles",
                                                "wand.and.stars",
                                                "star",
                                                "heart",
                                                "hand.thumbsup",
                                                "globe",
                                                "tag",
                                                "flag",
                                                "link",
                                                "number",
                                                "at"};
  return list;
}

bool increasedContrast() { return Theme::shared().increasedContrast(); }

Label* wrapped(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent) {
  auto* l = new Label(text, color, font, parent);
  l->setWordWrap(true);
  // Turns off text selection and links, so the label does not act on the mouse.
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  return l;
}

QHBoxLayout* hbox(QWidget* parent, int spacing, int margins) {
  // Giving the parent to the layout installs it on that widget, which must not have a layout yet.
  // The same margin goes on all four sides.
  auto* row = new QHBoxLayout(parent);
  row->setContentsMargins(margins, margins, margins, margins);
  row->setSpacing(spacing);
  return row;
}

// ---- the card plate ----

ModeCard::ModeCard(std::optional<Tint> tint, QWidget* parent) : QWidget(parent), m_tint(tint) {}

void ModeCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Without a tint the wash stays empty and the plain surface is painted.
  std::optional<QColor> wash;
  if (m_tint) wash = Theme::shared().color(*m_tint);
  paintSurface(p, QRectF(rect()), false, wash);
}

// ---- symbol tile ----

ModeSymbolTile::ModeSymbolTile(std::string symbol, Tint tint, double size, bool dimmed, QWidget* parent)
    : QWidget(parent), m_tint(tint), m_size(size), m_dimmed(dimmed) {
  // Goes through setLook so that the fallback for an unknown symbol holds from the start.
  setLook(std::move(symbol), tint);
  setFixedSize(int(size), int(size));
}

void ModeSymbolTile::setLook(std::string symbol, Tint tint) {
  // An unknown symbol is replaced when it is stored, so paintEvent can draw m_symbol without
  // checking. ModeSymbolButton keeps the name as given and does this check while painting.
  m_symbol = knowsSymbol(symbol) ? std::move(symbol) : std::string("text.bubble");
  m_tint = tint;
  update();
}

void ModeSymbolTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Applies to the plate and the symbol alike, so a dimmed plate ends at 0.45 * 0.14, about 0.06
  // of the accent.
  p.setOpacity(m_dimmed ? 0.45 : 1);
  const QColor c = Theme::shared().color(m_tint);
  QPainterPath shape;
  const double r = cornerRadius(m_size);
  shape.addRoundedRect(QRectF(rect()), r, r);
  QColor fill = c;
  fill.setAlphaF(0.14);
  p.fillPath(shape, fill);
  // The symbol scales with the tile: a 40 pixel tile gets 22 points, the same as ModeSymbolButton
  // at that size.
  drawSymbol(p, QRectF(rect()), m_symbol, c, m_size * 0.55);
}

// ---- accent dots ----

namespace {
// One colour of the row. Its checked state is the selection, shown as a ring, and is set from
// outside by ModeAccentDots::setSelection.
class AccentDot : public QAbstractButton {
 public:
  AccentDot(ModeAccent accent, QWidget* parent) : QAbstractButton(parent), m_accent(accent) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(qs(accentName(accent)));
    // TRANSLATORS: read by a screen reader; %1 is a colour's name ("Amber").
    setAccessibleName(qi18nc("Mode colour, read by VoiceOver", "Colour %1", accentName(accent)));
    setCheckable(true);
    // A button that says it is the chosen colour, not a check box to tick.
    readsAsChoice(this);
    // A virtual call in a constructor reaches this class's own sizeHint, so the dot is 28 by 28
    // even if a subclass were to override it.
    setFixedSize(sizeHint());
  }
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::shared().color(accentTint(m_accent)));
    p.drawEllipse(c, 8, 8);
    if (isChecked()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(ink(Swatch::ink), 2));
      // The ring runs from radius 10 to 12, which leaves a gap of 2 around the disc of radius 8
      // and still fits in the 14 available.
      p.drawEllipse(c, 11, 11);
    }
    paintKeyboardFocus(p, *this, QRectF(rect()), width() / 2.0);
  }

 private:
  ModeAccent m_accent;
};
}  // namespace

ModeAccentDots::ModeAccentDots(ModeAccent selection, std::function<void(ModeAccent)> onPick, QWidget* parent)
    : QWidget(parent) {
  auto* row = hbox(this, 6);
  // The order here has to match the enumerators' values, because setSelection finds the dot by
  // comparing its position with int(selection).
  for (auto a : {ModeAccent::Slate, ModeAccent::Grey, ModeAccent::Amber, ModeAccent::Purple, ModeAccent::Teal,
                 ModeAccent::Blue}) {
    auto* dot = new AccentDot(a, this);
    // Picking the chosen one again still tells the caller.
    connect(dot, &QAbstractButton::clicked, this, [onPick, a] {
      // The callback may be empty; a click then reports nothing. Each dot's handler holds its own
      // copy of it.
      if (onPick) onPick(a);
    });
    row->addWidget(dot);
    m_dots.push_back(dot);
  }
  // Does not call onPick: setChecked emits toggled, while the handlers listen to clicked.
  setSelection(selection);
}

void ModeAccentDots::setSelection(ModeAccent selection) {
  // Sets the dots both on and off, so it also overrides the toggle a click has made. With
  // int(selection) equal to 2, the third dot, Amber, is checked and the other five are cleared. A
  // value that matches no position clears them all.
  for (size_t i = 0; i < m_dots.size(); ++i) m_dots[i]->setChecked(int(i) == int(selection));
}

// ---- symbol button and picker ----

namespace {
// Shared by the grid's layout and the arrow keys. If the two used different widths, Up and Down
// would leave the column.
constexpr int kPickerColumns = 7;

// One symbol in the picker. Whether it is the chosen one is fixed when it is made, which is enough
// because openPicker builds new cells at each opening.
class SymbolCell : public QAbstractButton {
 public:
  SymbolCell(std::string symbol, bool chosen, ModeAccent accent, QWidget* parent)
      : QAbstractButton(parent), m_symbol(std::move(symbol)), m_chosen(chosen), m_accent(accent) {
    setFixedSize(30, 30);
    QString spoken = qs(m_symbol);
    // The symbol's id serves as its spoken name, with the dots taken out: "list.bullet.clipboard"
    // is read as "list bullet clipboard".
    spoken.replace('.', ' ');
    setAccessibleName(spoken);
    setObjectName(QStringLiteral("symbol.") + qs(m_symbol));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::shared().color(accentTint(m_accent));
    if (m_chosen) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()), 6, 6);
      QColor fill = accent;
      fill.setAlphaF(0.14);
      p.fillPath(shape, fill);
    }
    drawSymbol(p, QRectF(rect()), m_symbol, m_chosen ? accent : ink(Swatch::inkSecondary), 14);
    paintKeyboardFocus(p, *this, QRectF(rect()), 6);
  }

  // The arrows walk the grid: left and right along a row, up and down a column.
  void keyPressEvent(QKeyEvent* event) override {
    const int step = event->key() == Qt::Key_Left    ? -1
                     : event->key() == Qt::Key_Right ? 1
                     : event->key() == Qt::Key_Up    ? -kPickerColumns
                     : event->key() == Qt::Key_Down  ? kPickerColumns
                                                     : 0;
    // The keypad modifier is let through because arrow keys can carry it. An arrow with Shift,
    // Ctrl or another modifier, like other keys, goes to the button's usual handling.
    if (step == 0 || event->modifiers() & ~Qt::KeypadModifier) {
      QAbstractButton::keyPressEvent(event);
      return;
    }
    // Relies on the children being listed in the order openPicker made them, which is the grid's
    // order. SymbolCell has no Q_OBJECT, so another button placed directly in the popup would be
    // matched too and shift the positions.
    const auto cells = parentWidget()->findChildren<SymbolCell*>(Qt::FindDirectChildrenOnly);
    const qsizetype at = cells.indexOf(this) + step;
    // From position 8, Down goes to 15 and Up to 1; Right from 6 goes on to 7, the start of the
    // next row. A step off either end leaves the focus where it is.
    if (at >= 0 && at < cells.size()) cells[at]->setFocus(Qt::TabFocusReason);
    // Accepted even when the focus did not move, so the arrow does not go on to a parent widget.
    event->accept();
  }

 private:
  std::string m_symbol;
  bool m_chosen;
  ModeAccent m_accent;
};

class PickerPopup : public ReachablePopup {
 public:
  explicit PickerPopup(QWidget* parent) : ReachablePopup(parent) {
    setAccessibleName(qi18nc("Mode symbol picker", "Symbols"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half pixel inset puts the middle of the 1 pixel outline on pixel centres, so it is drawn
    // sharp and not cut at the edge. The chips and buttons below do the same.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, ink(Swatch::raised));
    p.strokePath(shape, QPen(ink(Swatch::hairline), 1));
  }
};
}  // namespace

ModeSymbolButton::ModeSymbolButton(std::string symbol, ModeAccent accent,
                                   std::function<void(const std::string&)> onPick, QWidget* parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_accent(accent), m_onPick(std::move(onPick)) {
  setFixedSize(40, 40);
  setCursor(Qt::PointingHandCursor);
  setToolTip(qi18nc("Mode symbol picker", "Change the symbol"));
  setAccessibleName(qi18nc("Mode symbol picker", "Symbol. Change it"));
  connect(this, &QAbstractButton::clicked, this, [this] { openPicker(); });
}

// Changes the button's look without calling the callback. A picker that is already open keeps the
// cells it was built with.
void ModeSymbolButton::setLook(std::string symbol, ModeAccent accent) {
  m_symbol = std::move(symbol);
  m_accent = accent;
  update();
}

void ModeSymbolButton::openPicker() {
  // A second press replaces the grid that is still there, so two are not open together. Deletion
  // is deferred because that grid may still be handling an event.
  if (m_picker) m_picker->deleteLater();
  // Opened by a screen reader's press the button may not hold the focus; it takes it, so that the
  // focus comes back here when the grid closes.
  setFocus(Qt::OtherFocusReason);
  auto* popup = new PickerPopup(this);
  // The popup is a child of this button and would otherwise live as long as it does, one more for
  // each opening.
  popup->setAttribute(Qt::WA_DeleteOnClose);
  m_picker = popup;
  auto* grid = new QGridLayout(popup);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setSpacing(6);
  const auto& symbols = symbolPickerSymbols();
  // Stays null when the mode's symbol is not in the list; no cell is then marked or given the
  // focus here.
  QWidget* chosen = nullptr;
  for (size_t i = 0; i < symbols.size(); ++i) {
    auto* cell = new SymbolCell(symbols[i], symbols[i] == m_symbol, m_accent, popup);
    if (symbols[i] == m_symbol) chosen = cell;
    const std::string name = symbols[i];
    // The handler copies the name and reports it before closing. It leaves m_symbol alone: the new
    // symbol shows once the caller passes it to setLook. Closing with WA_DeleteOnClose defers the
    // deletion, so the clicked cell outlives its own handler.
    connect(cell, &QAbstractButton::clicked, this, [this, name, popup] {
      if (m_onPick) m_onPick(name);
      popup->close();
    });
    // Fills the grid row by row: symbol 17 goes to row 2, column 3, counted from 0.
    grid->addWidget(cell, int(i) / kPickerColumns, int(i) % kPickerColumns);
  }
  // The grid opens on the symbol the mode has, so the keyboard and a screen reader start there.
  if (chosen) chosen->setFocus(Qt::OtherFocusReason);
  // Has to come before the move, which uses the popup's width to centre it. A popup 266 wide under
  // this 40 wide button starts at 20 - 133 = -113 from the button's left edge, and 4 pixels below
  // it.
  popup->adjustSize();
  popup->move(mapToGlobal(QPoint(width() / 2 - popup->width() / 2, height() + 4)));
  popup->show();
}

void ModeSymbolButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const std::string shown = knowsSymbol(m_symbol) ? m_symbol : std::string("text.bubble");
  const QColor c = Theme::shared().color(accentTint(m_accent));
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 12, 12);
  QColor fill = c;
  fill.setAlphaF(underMouse() ? 0.22 : 0.14);
  p.fillPath(shape, fill);
  drawSymbol(p, QRectF(rect()), shown, c, 22);
  paintKeyboardFocus(p, *this, QRectF(rect()), 12);
}

// ---- buttons ----

ModeButton::ModeButton(const QString& title, Style style, QWidget* parent) : QAbstractButton(parent), m_style(style) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(title);
  // The other styles keep the member's default colour unless setTextColor is called.
  if (style == Style::Plain) m_color = Swatch::ink;
  // Fixed both ways, so a layout gives the button the size sizeHint asks for.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Adds the style's padding to the width of the content. A title 60 wide with a symbol makes 60 +
// 15 = 75, so a Primary button asks for 107. The 15 is the symbol's 11 and a gap of 4; a hint adds
// a gap of 6 and its own width in the smaller font.
QSize ModeButton::sizeHint() const {
  const QFontMetrics fm(fontOf(m_font));
  int w = fm.horizontalAdvance(text());
  if (!m_symbol.empty()) w += 15;
  if (!m_hint.isEmpty()) w += 6 + QFontMetrics(fontOf({10, FontWeight::Medium})).horizontalAdvance(m_hint);
  switch (m_style) {
    case Style::Primary:
    case Style::Danger: return {w + 32, fm.height() + 16};
    case Style::Small: return {w + 32, fm.height() + 14};
    case Style::Capsule: return {w + 24, fm.height() + 10};
    case Style::Link:
    case Style::Plain: return {w + 2, fm.height() + 2};
  }
  return {w, fm.height()};
}

void ModeButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor textColor;
  // Each style draws its own plate and picks textColor, which the symbol, the title and the hint
  // then share. Link and Plain have no plate.
  switch (m_style) {
    case Style::Primary: {
      QPainterPath shape;
      shape.addRoundedRect(r, 6, 6);
      p.fillPath(shape, enabled ? ink(Swatch::highlight, isDown() ? 0.85 : 1) : ink(Swatch::well));
      textColor = enabled ? ink(Swatch::canvas) : ink(Swatch::inkTertiary);
      break;
    }
    case Style::Danger: {
      QPainterPath shape;
      shape.addRoundedRect(r, 6, 6);
      p.fillPath(shape, ink(Swatch::danger, isDown() ? 0.85 : 1));
      textColor = Qt::white;
      break;
    }
    case Style::Small: {
      QPainterPath shape;
      shape.addRoundedRect(r, 6, 6);
      p.fillPath(shape, ink(underMouse() && enabled ? Swatch::well : Swatch::raised));
      p.strokePath(shape, QPen(ink(Swatch::hairline), 1));
      // The destructive flag has an effect in this style alone.
      textColor = ink(m_destructive ? Swatch::danger : Swatch::ink, enabled ? 1 : 0.5);
      break;
    }
    case Style::Capsule: {
      QPainterPath shape;
      shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
      p.fillPath(shape, ink(Swatch::raised));
      p.strokePath(shape, QPen(ink(Swatch::hairline), 1));
      textColor = ink(m_color, enabled ? 1 : 0.5);
      break;
    }
    case Style::Link:
    case Style::Plain: textColor = ink(m_color, enabled ? 1 : 0.5); break;
  }
  QFont f = fontOf(m_font);
  if (m_style == Style::Link) f.setUnderline(true);
  p.setFont(f);
  const QFontMetrics fm(f);
  // Measured as in sizeHint, so at the hinted size the content sits centred within the padding. A
  // change to the 15 or the 6 is needed in both places, and in the drawing steps below.
  int content = fm.horizontalAdvance(text()) + (m_symbol.empty() ? 0 : 15);
  if (!m_hint.isEmpty()) content += 6 + QFontMetrics(fontOf({10, FontWeight::Medium})).horizontalAdvance(m_hint);
  // A plain or link button given more room than its text (the stepper's position) centres it.
  double x = m_style == Style::Link || m_style == Style::Plain ? std::max(1.0, (width() - content) / 2.0)
                                                               : (width() - content) / 2.0;
  if (!m_symbol.empty()) {
    drawSymbol(p, QRectF(x, 0, 11, height()), m_symbol, textColor, 11);
    x += 15;
    // Set again so that the title does not depend on the font drawSymbol leaves on the painter.
    p.setFont(f);
  }
  p.setPen(textColor);
  const int w = fm.horizontalAdvance(text());
  // The extra pixel keeps rounding of the text's width from clipping the last letter.
  p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  if (!m_hint.isEmpty()) {
    QColor h = textColor;
    // Multiplied with the alpha the text already has, so the hint of a disabled Link button ends
    // at 0.5 * 0.6 = 0.3.
    h.setAlphaF(h.alphaF() * 0.6);
    p.setPen(h);
    p.setFont(fontOf({10, FontWeight::Medium}));
    p.drawText(QRectF(x + w + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_hint);
  }
  paintKeyboardFocus(p, *this, QRectF(rect()), m_style == Style::Capsule ? height() / 2.0 : 6);
}

// ---- preset chip ----

ModePresetChip::ModePresetChip(const QString& title, std::optional<QString> hint, bool hintInline, std::string symbol,
                               ModeAccent accent, QWidget* parent)
    : QAbstractButton(parent),
      m_title(title),
      m_hint(std::move(hint)),
      m_hintInline(hintInline),
      m_symbol(std::move(symbol)),
      m_accent(accent) {
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(title);
  // A hint that is not drawn on the chip moves to the tooltip and the accessible description.
  if (m_hint && !m_hintInline) {
    setToolTip(*m_hint);
    setAccessibleDescription(*m_hint);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ModePresetChip::sizeHint() const {
  // Left edge 6, disc 18, gap 6, title, right edge 12. A title 50 wide gives 92, and an inline
  // hint 20 wide brings it to 118. The first three add up to the 30 at which paintEvent starts the
  // title.
  int w = 6 + 18 + 6 + QFontMetrics(fontOf(Typeface::regular13)).horizontalAdvance(m_title) + 12;
  if (m_hint && m_hintInline) w += 6 + QFontMetrics(fontOf(Typeface::digits12)).horizontalAdvance(*m_hint);
  return {w, 28};
}

void ModePresetChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Set before the drawing starts, so a disabled chip fades as a whole.
  p.setOpacity(isEnabled() ? 1 : 0.5);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath capsule;
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  p.fillPath(capsule, ink(m_hovering ? Swatch::well : Swatch::raised));
  // With increased contrast the outline takes the text's colour, as the hairline would be too
  // faint.
  p.strokePath(capsule, QPen(ink(increasedContrast() ? Swatch::ink : Swatch::hairline), 1));
  const QColor accent = Theme::shared().color(accentTint(m_accent));
  // Centred in the height: in a chip 28 high the disc starts at 5.
  const QRectF disc(6, (height() - 18) / 2.0, 18, 18);
  QColor fill = accent;
  fill.setAlphaF(0.12);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(disc);
  drawSymbol(p, disc, m_symbol, accent, 10);
  p.setFont(fontOf(Typeface::regular13));
  p.setPen(ink(Swatch::ink));
  const int tw = QFontMetrics(fontOf(Typeface::regular13)).horizontalAdvance(m_title);
  p.drawText(QRectF(30, 0, tw + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, m_title);
  if (m_hint && m_hintInline) {
    p.setFont(fontOf(Typeface::digits12));
    p.setPen(ink(Swatch::inkTertiary));
    p.drawText(QRectF(30 + tw + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, *m_hint);
  }
  paintKeyboardFocus(p, *this, QRectF(rect()), height() / 2.0);
}

// ---- app chip ----

QString ModeAppChip::shownName(const std::string& app, const QString& name, bool installed) {
  // A name equal to the id means that no real name was found. An installed app keeps what it was
  // given even then.
  if (installed || name != qs(app)) return name;
  // No name is known for an app that is gone: the last piece of its id reads better than the id.
  const QStringList pieces = qs(app).split(QLatin1Char('.'), Qt::SkipEmptyParts);
  // "org.example.Notes" gives "Notes". Empty pieces are skipped, so a trailing dot does no harm;
  // an id with nothing but dots has no pieces and keeps the name as it is.
  return pieces.isEmpty() ? name : pieces.back();
}

ModeAppChip::ModeAppChip(Look look, QWidget* parent) : QAbstractButton(parent), m_look(std::move(look)) {
  // Done first, so that the accessible name below and the painting both use the shortened name.
  m_look.name = shownName(m_look.app, m_look.name, m_look.installed);
  setCursor(Qt::PointingHandCursor);
  setEnabled(!m_look.disabled);
  // The subtitle is part of the name, so a screen reader also hears which mode the app uses or
  // that it is not installed.
  setAccessibleName(m_look.name + QStringLiteral(", ") + m_look.subtitle);
  // A screen reader hears whether the mode is in this app, as the check box on the chip shows.
  setCheckable(true);
  // Must follow setCheckable, since setChecked does nothing on a button that is not checkable.
  setChecked(m_look.bound);
  if (!m_look.installed)
    setToolTip(qi18nc("Mode app chip: an app that is not installed", "Comes back if you reinstall it."));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // With the expanding policy this lets a layout make the chip narrower than its texts, which
  // paintEvent then shortens with an ellipsis.
  setMinimumWidth(10);
  setFixedHeight(48);
}

void ModeAppChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor accent = Theme::shared().color(m_look.accent);
  std::optional<QColor> wash;
  // The wash, the border and the tick follow m_look.bound and not isChecked(). A click changes the
  // button's checked state, but the picture changes just when the look does.
  if (m_look.bound) wash = accent;
  paintSurface(p, r, false, wash);
  if (m_look.bound) {
    QPainterPath border;
    border.addRoundedRect(r, 12, 12);
    QColor b = accent;
    b.setAlphaF(0.6);
    p.strokePath(border, QPen(b, 1));
  }
  // An app that is gone and a disabled chip look alike; the subtitle tells them apart.
  const bool dim = !m_look.installed || m_look.disabled;
  const QRectF iconRect(12, (height() - 22) / 2.0, 22, 22);
  // No icon, or an icon without a picture, falls back to the generic app symbol, which is dimmed
  // through its colour and not the painter's opacity.
  if (m_look.icon && !m_look.icon->isNull()) {
    p.setOpacity(dim ? 0.45 : 1);
    m_look.icon->paint(&p, iconRect.toRect());
    // Put back so that the texts and the tick box are not dimmed along with the icon.
    p.setOpacity(1);
  } else {
    drawSymbol(p, iconRect, "app", ink(Swatch::inkTertiary, dim ? 0.45 : 1), 16);
  }
  const double textX = 12 + 22 + 8;
  // What is left between the icon and the tick box: a chip 200 wide gives 200 - 42 - 12 - 14 - 8 =
  // 124 for both lines of text.
  const double textW = width() - textX - 12 - 14 - 8;
  const QFont nameFont = fontOf(Typeface::medium13);
  const QFont subFont = fontOf({11, FontWeight::Regular});
  const QFontMetrics nm(nameFont), sm(subFont);
  // Centres the two lines as one block, with 1 pixel between them.
  const double top = (height() - nm.height() - 1 - sm.height()) / 2.0;
  p.setFont(nameFont);
  p.setPen(ink(dim ? Swatch::inkSecondary : Swatch::ink));
  p.drawText(QRectF(textX, top, textW, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             nm.elidedText(m_look.name, Qt::ElideRight, int(textW)));
  p.setFont(subFont);
  p.setPen(ink(Swatch::inkTertiary));
  p.drawText(QRectF(textX, top + nm.height() + 1, textW, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             sm.elidedText(m_look.subtitle, Qt::ElideRight, int(textW)));
  // Its 12 and 14 are also taken off in textW, so moving or resizing the box means changing both.
  const QRectF box(width() - 12 - 14, (height() - 14) / 2.0, 14, 14);
  QPainterPath square;
  square.addRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
  if (m_look.bound) {
    p.fillPath(square, accent);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF(
        {box.topLeft() + QPointF(3.5, 7.2), box.topLeft() + QPointF(6, 9.8), box.topLeft() + QPointF(10.5, 4.2)}));
  } else {
    p.strokePath(square, QPen(ink(Swatch::inkTertiary), 1.2));
  }
  paintKeyboardFocus(p, *this, QRectF(rect()), 12);
}

// ---- corner badge ----

ModeCornerBadge::ModeCornerBadge(const QString& text, std::optional<QString> words, QWidget* parent)
    : QWidget(parent), m_text(text) {
  // The words explain a short badge in the tooltip and to a screen reader. Without them the
  // badge's own text is read.
  if (words) {
    setToolTip(*words);
    setAccessibleName(*words);
  } else {
    setAccessibleName(text);
  }
  // Measured once, here, from the text set in the initializer list. The badge does not resize
  // itself for a later change of font.
  setFixedSize(sizeHint());
}

QSize ModeCornerBadge::sizeHint() const {
  const QFontMetrics fm(fontOf(Typeface::semibold10));
  // Leaves 6 pixels at either side of the text and 2 above and below.
  return {fm.horizontalAdvance(m_text) + 12, fm.height() + 4};
}

void ModeCornerBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p.strokePath(shape, QPen(ink(Swatch::hairline), 1));
  p.setFont(fontOf(Typeface::semibold10));
  p.setPen(ink(Swatch::inkSecondary));
  p.drawText(rect(), Qt::AlignCenter, m_text);
}

// ---- notice box ----

ModeNoticeBox::ModeNoticeBox(std::string symbol, const QString& text, Tint tint, std::optional<QString> actionTitle,
                             std::function<void()> action, bool linkStyle, QWidget* parent)
    : ModeCard(tint, parent) {
  auto* row = hbox(this, Gap::row, Gap::card);
  auto* icon = new SymbolLabel(symbol, Swatch::ink, 11, 16, this);
  icon->setTint(tint);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  // The stretch of 1 gives the text the width that the icon and the button leave, and it wraps
  // within that.
  row->addWidget(wrapped(text, Swatch::inkSecondary, Typeface::regular13, this), 1);
  // The button needs both a title and an action, so the click handler can call the action without
  // testing it.
  if (actionTitle && action) {
    auto* button = new ModeButton(*actionTitle, linkStyle ? ModeButton::Style::Link : ModeButton::Style::Small, this);
    if (!linkStyle) button->setTextColor(Swatch::ink);
    connect(button, &QAbstractButton::clicked, this, [action] { action(); });
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  setAccessibleName(text);
}

// ---- thinking waveform ----

ThinkingWaveform::ThinkingWaveform(ModeAccent accent, bool reduceMotion, QWidget* parent)
    : QWidget(parent),
      m_tint(accentTint(accent)),
      m_barTint(Tint::fixed(accentTint(accent).light)),
      m_reduce(reduceMotion) {
  setFixedSize(64, 18);
  setAccessibleName({});
  m_dots.mode = DotWaveformModel::Mode::Thinking;
  // With reduced motion no timer is made and m_timer stays null. The choice is fixed at
  // construction, so a changed setting needs a new widget.
  if (m_reduce) return;
  m_timer = new QTimer(this);
  // Whole-number division makes this 16 ms. The animation moves one step per tick, so another
  // interval would change its speed and not just its smoothness.
  m_timer->setInterval(1000 / 60);
  connect(m_timer, &QTimer::timeout, this, [this] {
    m_dots.stepThinking();
    update();
  });
  m_timer->start();
}

// False under reduced motion, where there is no timer to ask.
bool ThinkingWaveform::animating() const { return m_timer && m_timer->isActive(); }

void ThinkingWaveform::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (m_reduce) {
    p.setBrush(Theme::shared().color(m_tint));
    // Three still dots, 10 apart around the middle: in the fixed 64 by 18 they lie at x 22, 32 and
    // 42, y 9.
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(width() / 2.0 + (i - 1) * 10, height() / 2.0), 2.5, 2.5);
    return;
  }
  // The pill's bars take the accent itself, not its lighter version for dark windows.
  const QColor c = Theme::shared().color(m_barTint);
  // The model works out position, size and alpha for the present size; the widget just paints them
  // in one colour.
  for (const auto& dot : m_dots.bars(width(), height())) {
    QColor bar = c;
    bar.setAlphaF(dot.alpha);
    p.setBrush(bar);
    p.drawRoundedRect(QRectF(dot.x, dot.y, dot.width, dot.height), 1.75, 1.75);
  }
}

// ---- runs tag ----

RunsTag::RunsTag(ModeWhere::Runs runs, QWidget* parent) : QWidget(parent) {
  auto* row = hbox(this, Gap::tight);
  // A value other than ThisComputer and Claude gets the raised hand, so a new kind of Runs would
  // show that symbol until it has a case here.
  const char* symbol = runs == ModeWhere::Runs::ThisComputer ? "laptopcomputer"
                       : runs == ModeWhere::Runs::Claude     ? "cloud"
                                                             : "hand.raised";
  row->addWidget(new SymbolLabel(symbol, Swatch::inkSecondary, 10, 14, this));
  row->addWidget(new Label(qs(ModeWhere::label(runs)), Swatch::inkSecondary, Typeface::caption11, this));
  // The spoken label goes on the tag as a whole, as it can say more than the short caption.
  setAccessibleName(qs(ModeWhere::spokenLabel(runs)));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// ---- built-in chip ----

BuiltInModeChip::BuiltInModeChip(const QString& name, const QString& monogram, Tint tint, QWidget* parent)
    : QAbstractButton(parent), m_name(name), m_letter(monogram.left(1).toUpper()), m_tint(tint) {
  // The initializer list keeps the first letter of the monogram, in capitals. An empty monogram
  // leaves the disc blank.
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BuiltInModeChip::sizeHint() const {
  // The same measures as a preset chip without a hint, so both kinds line up in a row. The first
  // three add up to the 30 at which the name is drawn.
  return {6 + 18 + 6 + QFontMetrics(fontOf(Typeface::regular13)).horizontalAdvance(m_name) + 12, 28};
}

void BuiltInModeChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath capsule;
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  // Hover changes the plate's fill and nothing else.
  p.fillPath(capsule, ink(m_hovering ? Swatch::well : Swatch::raised));
  p.strokePath(capsule, QPen(ink(increasedContrast() ? Swatch::ink : Swatch::hairline), 1));
  const QColor tint = Theme::shared().color(m_tint);
  const QRectF disc(6, (height() - 18) / 2.0, 18, 18);
  QColor fill = tint;
  fill.setAlphaF(0.12);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(disc);
  p.setPen(tint);
  p.setFont(fontOf({10, FontWeight::Semibold}));
  // Centred in the disc's own rectangle, in the mode's tint over the faint fill of the same
  // colour.
  p.drawText(disc, Qt::AlignCenter, m_letter);
  p.setPen(ink(Swatch::ink));
  p.setFont(fontOf(Typeface::regular13));
  p.drawText(QRectF(30, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, m_name);
  paintKeyboardFocus(p, *this, QRectF(rect()), height() / 2.0);
}

// ---- switch and row ----

ModeSwitch::ModeSwitch(bool on, QWidget* parent) : QAbstractButton(parent) {
  // Comes before setChecked, which has no effect until the button is checkable.
  setCheckable(true);
  setChecked(on);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

void ModeSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (isChecked()) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink(Swatch::sage));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  } else {
    // As the Settings pages' switches: the card's own grey left a knob with no track around it.
    paintOffSwitchTrack(p, r);
  }
  p.setPen(Qt::NoPen);
  // The knob keeps 2 pixels from the track on its sides: in a switch 20 high the track is 18 and
  // the knob 14. QRectF's right() is the true edge, so the on position needs no correction by one
  // pixel.
  const double d = r.height() - 4;
  const double x = isChecked() ? r.right() - 2 - d : r.left() + 2;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, r.top() + 2, d, d));
  paintKeyboardFocus(p, *this, QRectF(rect()), height() / 2.0);
}

ModeRowButton::ModeRowButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The row's content lives in a layout, which a QAbstractButton does not ask for its size by
// itself. A row without a layout gets 100 by 40.
QSize ModeRowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(100, 40); }

void ModeRowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A wash wins over hovering, so a marked row looks the same with the pointer on it. The child
  // widgets are painted after this, on top.
  if (m_wash) p.fillRect(rect(), Theme::shared().color(*m_wash, 0.12));
  else if (m_hovering) p.fillRect(rect(), ink(Swatch::well, 0.5));
  paintKeyboardFocus(p, *this, QRectF(rect()), 6);
}

}  // namespace dorvu::ui::modes
