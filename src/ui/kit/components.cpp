/*
 * Custom-painted widgets and dialogs from which views are put together: cards with their marks and
 * hover buttons, a grid that arranges them, small state and help controls, and two questions asked
 * before something is removed. User choices leave through callbacks handed in by the caller or,
 * for the questions, as a returned bool; the deleting or editing itself happens outside. Paint
 * code mostly asks the shared theme for colours and fonts while drawing instead of storing them.
 * The grid answers how tall it must be and positions its cards through one routine, so the two
 * results cannot drift apart.
 */
#include "ui/kit/components.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "ui/kit/interface_text.h"
#include "ui/kit/reachable_popup.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

// The popover is built on the first click and kept as a child of the button, so later clicks only
// size, place and show it again.
InfoButton::InfoButton(const QString& text, QWidget* parent) : QAbstractButton(parent), m_text(text) {
  setToolTip(text);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(text);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!m_popover) {
      m_popover = new ReachablePopup(this);
      m_popover->setAccessibleName(m_text);
      m_popover->setObjectName(QStringLiteral("infoPopover"));
      m_popover->setAutoFillBackground(true);
      QPalette p = m_popover->palette();
      p.setColor(QPalette::Window, Theme::shared().color(Swatch::raised));
      m_popover->setPalette(p);
      auto* layout = new QVBoxLayout(m_popover);
      layout->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
      auto* label = new Label(m_text, Swatch::ink, Typeface::regular13, m_popover);
      label->setWordWrap(true);
      label->setFixedWidth(220 - 16);
      layout->addWidget(label);
      m_popover->setFixedWidth(220);
    }
    // Sized before it is moved, since the wrapped text decides the height. The 110 below is half
    // the popover's fixed width of 220 and must change with it: under a button 16 wide the popover
    // runs from 8 - 110 = -102 to 118, so its middle is at 8, the button's own.
    m_popover->adjustSize();
    m_popover->move(mapToGlobal(QPoint(width() / 2 - 110, height() + 4)));
    m_popover->show();
  });
}

void InfoButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor c = Theme::shared().color(Swatch::inkTertiary);
  painter.setPen(QPen(c, 1));
  QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  painter.drawEllipse(r);
  QFont f = Theme::shared().font(FontToken{9, FontWeight::Semibold});
  painter.setFont(f);
  painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("i"));
  paintKeyboardFocus(painter, *this, QRectF(rect()), width() / 2.0);
}

StatePill::StatePill(const QString& label, const QString& onTitle, const QString& offTitle, bool on,
                     std::function<void(bool)> changed, QWidget* parent)
    : QAbstractButton(parent), m_onTitle(onTitle), m_offTitle(offTitle), m_changed(std::move(changed)) {
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  // Checkable, so that a screen reader hears the state itself rather than only the hint.
  setCheckable(true);
  // Set before the connection below, so the starting state does not run the changed callback;
  // showState has to be called by hand for the same reason. After that a click and a setChecked
  // from code both emit toggled when the state changes, and both reach the callback.
  setChecked(on);
  showState();
  connect(this, &QAbstractButton::toggled, this, [this](bool nowOn) {
    showState();
    updateGeometry();
    update();
    if (m_changed) m_changed(nowOn);
  });
}

// The tooltip says what a press would do, the description what the state is now, so both have to
// be renewed at each toggle.
void StatePill::showState() {
  setToolTip(isChecked() ? qi18nc("State pill: tooltip while on", "Turn off")
                         : qi18nc("State pill: tooltip while off", "Turn on"));
  setAccessibleDescription(isChecked() ? m_onTitle : m_offTitle);
}

QSize StatePill::sizeHint() const {
  QFontMetrics m(Theme::shared().font(Typeface::digits11));
  // Left padding, dot, gap, word and right padding. The wider of the two words counts, so the pill
  // keeps its width when toggled. A widest word of 25 gives 51, raised to the minimum of 56; one
  // of 40 gives 66.
  int w = 8 + 6 + 4 + std::max(m.horizontalAdvance(m_onTitle), m.horizontalAdvance(m_offTitle)) + 8;
  return {std::max(w, 56), m.height() + 6};
}

void StatePill::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  AdaptiveColor state = isChecked() ? Swatch::sage : Swatch::inkTertiary;
  QPainterPath capsule;
  capsule.addRoundedRect(rect(), height() / 2.0, height() / 2.0);
  painter.fillPath(capsule, theme.color(state, m_hovering ? 0.16 : 0.08));
  QFont f = theme.font(Typeface::digits11);
  QString word = isChecked() ? m_onTitle : m_offTitle;
  // Dot, gap and word are centred as one group. In a pill 56 wide with a word of 24, content is 34
  // and x is 11: the dot spans 11 to 17 and the word starts at 21.
  int content = 6 + 4 + QFontMetrics(f).horizontalAdvance(word);
  double x = (width() - content) / 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.color(state));
  painter.drawEllipse(QRectF(x, height() / 2.0 - 3, 6, 6));
  painter.setFont(f);
  painter.setPen(isChecked() ? theme.color(Swatch::sage) : theme.color(Swatch::inkSecondary));
  painter.drawText(QRectF(x + 10, 0, content, height()), Qt::AlignVCenter | Qt::AlignLeft, word);
  paintKeyboardFocus(painter, *this, QRectF(rect()), height() / 2.0);
}

// Keeps the first character in upper case. One outside the basic plane, such as an emoji, takes
// two UTF-16 units, and taking only the first would leave half a surrogate pair. Empty text gives
// a tinted square without a letter.
CardMonogram::CardMonogram(const QString& text, Tint tint, bool dimmed, QWidget* parent)
    : QWidget(parent),
      m_letter(text.isEmpty() ? QString() : text.left(text.at(0).isHighSurrogate() ? 2 : 1).toUpper()),
      m_tint(tint),
      m_dimmed(dimmed) {
  setFixedSize(22, 22);
}

void CardMonogram::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(m_dimmed ? 0.45 : 1);
  QPainterPath square;
  square.addRoundedRect(rect(), 6, 6);
  painter.fillPath(square, Theme::shared().color(m_tint, 0.12));
  painter.setPen(Theme::shared().color(m_tint));
  painter.setFont(Theme::shared().font(FontToken{13, FontWeight::Semibold}));
  painter.drawText(rect(), Qt::AlignCenter, m_letter);
}

CardAppIcon::CardAppIcon(QIcon icon, bool dimmed, QWidget* parent)
    : QWidget(parent), m_icon(std::move(icon)), m_dimmed(dimmed) {
  setObjectName(QStringLiteral("cardAppIcon"));
  setFixedSize(22, 22);
}

void CardAppIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(m_dimmed ? 0.45 : 1);
  m_icon.paint(&painter, rect());
}

namespace {
// One button of a card's hover strip. It has no visible text, so the tip doubles as its accessible
// name.
class HoverAction : public QAbstractButton {
 public:
  HoverAction(std::string_view symbol, AdaptiveColor color, const QString& tip, QWidget* parent)
      : QAbstractButton(parent), m_symbol(symbol), m_color(color) {
    setToolTip(tip);
    setAccessibleName(tip);
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(0, 0, symbolPixmap(m_symbol, Theme::shared().color(m_color), 13, devicePixelRatioF()));
    paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::chip);
  }

 private:
  // An owned copy: the constructor takes a view, whose characters need not outlive that call.
  std::string m_symbol;
  AdaptiveColor m_color;
};
}  // namespace

DorvuCard::DorvuCard(Options options, QWidget* leading, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
  // From here on read m_options, not options, which has been moved from.
  setToolTip(m_options.help.isEmpty() ? m_options.title : m_options.title + "\n" + m_options.help);
  auto* row = new QHBoxLayout(this);
  int vertical = m_options.compact ? 6 : 10;
  row->setContentsMargins(Space::l, vertical, Space::l, vertical);
  row->setSpacing(Space::m);
  if (leading) row->addWidget(leading);
  // The cast gives both branches a common type, since the two layout classes do not convert to
  // each other. Compact puts title and subtitle side by side, otherwise they are stacked.
  auto* text = m_options.compact ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
  text->setSpacing(m_options.compact ? Space::xs : Space::hair);
  auto* title =
      new Label(m_options.title, m_options.dimmed ? Swatch::inkTertiary : Swatch::ink, Typeface::medium16, this);
  title->setObjectName(QStringLiteral("cardTitle"));
  text->addWidget(title);
  if (!m_options.subtitle.isEmpty()) {
    const AdaptiveColor ink = m_options.subtitleIsProblem ? Swatch::danger : Swatch::inkSecondary;
    // A compact card's one-line subtitle gives way to the title and ends in "…" when short of room.
    Label* subtitle = m_options.compact ? new EllipsisLabel(m_options.subtitle, ink, Typeface::regular13, this)
                                        : new Label(m_options.subtitle, ink, Typeface::regular13, this);
    subtitle->setObjectName(QStringLiteral("cardSubtitle"));
    subtitle->setMinimumWidth(0);
    // With its width hint ignored, a long subtitle cannot force the card wider; it takes whatever
    // room the layout has left.
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->addWidget(subtitle, 1);
  }
  row->addLayout(text, 1);
  if (trailing) row->addWidget(trailing);
  if (m_options.onEdit || m_options.onDelete) {
    // A child of the card but deliberately not added to the row layout: it floats over the
    // content, so showing it on hover shifts nothing. A card with neither callback has no strip,
    // which is why setHovering checks the pointer.
    m_actions = new QWidget(this);
    m_actions->setObjectName(QStringLiteral("cardActions"));
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(Space::xxl, 0, 0, 0);
    actions->setSpacing(Space::m);
    if (m_options.onEdit) {
      auto* edit = new HoverAction("pencil", Swatch::inkSecondary, qi18nc("Card: hover button", "Edit"), m_actions);
      connect(edit, &QAbstractButton::clicked, this, [this] { m_options.onEdit(); });
      actions->addWidget(edit);
    }
    if (m_options.onDelete) {
      auto* del = new HoverAction("trash", Swatch::danger, qi18nc("Card: hover button", "Delete"), m_actions);
      connect(del, &QAbstractButton::clicked, this, [this] { m_options.onDelete(); });
      actions->addWidget(del);
    }
    m_actions->hide();
  }
  setHovering(m_options.startsHovered);
}

// Position is worked out anew on each call, because the size during construction is not yet the
// one the layout will give.
void DorvuCard::setHovering(bool hovering) {
  m_hovering = hovering;
  if (m_actions) {
    m_actions->setVisible(hovering);
    m_actions->adjustSize();
    int trailing = 12;
    // The strip ends 72 pixels short of the right edge: on a card 400 wide, a strip of 70 starts
    // at 258 and ends at 328. Raising it keeps it above the card's other children.
    m_actions->move(width() - trailing - m_actions->width() - 60, (height() - m_actions->height()) / 2);
    m_actions->raise();
  }
  update();
}

// Qt sends the card no leave event when the pointer moves onto one of its children, so the strip
// stays while its buttons are being reached.
void DorvuCard::enterEvent(QEnterEvent*) { setHovering(true); }
void DorvuCard::leaveEvent(QEvent*) { setHovering(false); }

void DorvuCard::mouseDoubleClickEvent(QMouseEvent*) {
  if (m_options.onEdit) m_options.onEdit();
}

void DorvuCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSurface(painter, rect(), m_hovering, std::nullopt);
}

// Finds the most columns n for which n * minimum + 8 * (n - 1) fits the width; adding 8 to both
// sides accounts for the last column having no gap. With a minimum of 250, a width of 766 gives
// 774 / 258 = 3 columns and 765 gives 2. A width below the minimum still gets one column.
int cardGridColumns(double width, CardDensity density) {
  double minimum = density == CardDensity::Phrase ? 330 : 250;
  return std::max(1, static_cast<int>(std::floor((width + 8) / (minimum + 8))));
}

// Without this flag in the size policy an enclosing layout would not ask heightForWidth, and the
// height could not follow the number of columns.
CardGrid::CardGrid(CardDensity density, QWidget* parent) : QWidget(parent), m_density(density) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// The grid becomes the Qt parent and so owns the card. Cards appear in the order they were added,
// and place dereferences them unchecked, so a card must stay alive while it is listed.
void CardGrid::addCard(QWidget* card) {
  card->setParent(this);
  m_cards.push_back(card);
  updateGeometry();
}

// Returns the total height for a width, and moves the cards only when apply is set. A width of 800
// with a minimum of 250 gives 3 columns and a cell of 261.33; the cards are 261 wide at 0, 269 and
// 538. Offsets come from the unrounded cell, so rounding does not add up across a row.
int CardGrid::place(int width, bool apply) const {
  int columns = cardGridColumns(width, m_density);
  double cell = (width - 8.0 * (columns - 1)) / columns;
  int y = 0;
  for (size_t start = 0; start < m_cards.size(); start += static_cast<size_t>(columns)) {
    int rowHeight = 0;
    size_t end = std::min(m_cards.size(), start + static_cast<size_t>(columns));
    // The tallest card sets the height of its row, and its neighbours are stretched to match.
    for (size_t i = start; i < end; ++i)
      rowHeight = std::max(
          {rowHeight, m_cards[i]->minimumHeight(),
           m_cards[i]->hasHeightForWidth() ? m_cards[i]->heightForWidth(int(cell)) : m_cards[i]->sizeHint().height()});
    if (apply) {
      for (size_t i = start; i < end; ++i)
        m_cards[i]->setGeometry(static_cast<int>((i - start) * (cell + 8)), y, static_cast<int>(cell), rowHeight);
    }
    y += rowHeight + 8;
  }
  // Takes back the gap added after the last row: two rows of 60 leave y at 136 and return 128. An
  // empty grid would give -8, hence the floor of 0.
  return std::max(0, y - 8);
}

int CardGrid::heightForWidth(int width) const { return place(width, false); }

void CardGrid::resizeEvent(QResizeEvent*) { place(width(), true); }

// Blocks until answered. Return confirms the deletion here, unlike in confirmRemoval; Escape or
// closing the box counts as Cancel and returns false.
bool confirmDeletion(const QString& title, const QString& detail, QWidget* parent) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Warning);
  box.setText(title);
  box.setInformativeText(detail);
  QPushButton* remove = box.addButton(qi18nc("Delete confirmation: button", "Delete"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(qi18nc("Delete confirmation: button", "Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(remove);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == remove;
}

// The more cautious question: Cancel is the default, so a hasty Return removes nothing.
bool confirmRemoval(const QString& title, const QString& detail, QWidget* parent) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Warning);
  box.setText(title);
  box.setInformativeText(detail);
  QPushButton* remove = box.addButton(qi18nc("Removal confirmation: button", "Remove"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(qi18nc("Removal confirmation: button", "Cancel"), QMessageBox::RejectRole);
  // An auto-default button becomes the dialog's default when it takes the focus; switched off,
  // that role stays with Cancel.
  remove->setAutoDefault(false);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == remove;
}

ProcessingSpinner::ProcessingSpinner(QWidget* parent) : QWidget(parent) {
  setAccessibleName(qi18nc("Accessibility label of the spinner", "Processing"));
  markAsDecoration(this);
  setFixedSize(14, 14);
}

// The animation pointer also serves as the running flag: a second call does nothing, and spinning
// only tests it. The loop count of -1 repeats without end, and -360 looks the same as 0, so no
// jump shows between turns.
void ProcessingSpinner::startSpinning() {
  if (m_spin) return;
  m_spin = new QVariantAnimation(this);
  m_spin->setStartValue(0.0);
  m_spin->setEndValue(-360.0);
  m_spin->setDuration(900);
  m_spin->setLoopCount(-1);
  connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_angle = v.toDouble();
    update();
  });
  m_spin->start();
}

bool ProcessingSpinner::spinning() const { return m_spin != nullptr; }

void ProcessingSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
  painter.translate(rect().center());
  // The angle runs negative and is negated here, and a positive rotation is clockwise in Qt's
  // downward y axis. A quarter of the way through, after 225 ms, the angle is -90 and the arc has
  // turned 90 degrees clockwise.
  painter.rotate(-m_angle);
  painter.translate(-rect().center());
  QPen pen(QColor(255, 255, 255, static_cast<int>(0.9 * 255)), 1.6);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // Three quarters of a circle, the gap in the lower right quarter.
  painter.drawArc(r, 0, 270 * 16);
}

}  // namespace dorvu::ui
