/*
 * Draws one history entry as a row and puts its copy, add and delete buttons either over the end
 * of the text or beside it. The constructor picks the collapsed or the expanded layout from the
 * options, and the choice holds for the row's life. Pointer events go out through callbacks, and
 * the hover state comes back in through setHovered(), which shows the overlay and ends a copy
 * confirmation. A press on a copy button runs the owner's callback, marks the action in
 * m_confirmation and starts a timer whose token decides whether the later reset still counts.
 */
#include "ui/home/history_row.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "platform/unicode_text.h"
#include "ui/home/highlighted_text_view.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// sizeHint() and paintEvent() both take the text from here, so the reserved width fits what is
// drawn in a translation too.
QString copiedText() { return qi18nc("History row: a copy button once it has copied", "Copied \u2713"); }

QString addToDictionaryText() { return qi18nc("History row: button and menu item", "Add to Dictionary…"); }
QString deleteText() { return qi18nc("History row: button and menu item", "Delete"); }

// sizeHint() measures with this font and paintEvent() draws with it; two different fonts would
// clip the label or leave a gap.
QFont copyFont() { return Theme::shared().font(Typeface::medium12); }

// The overlay's backdrop fades in from the leading edge so that the buttons float over the
// end of the text.
class OverlayBackdrop : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The fade takes the first 30 % of the width: an overlay 200 wide goes from clear to opaque over
  // 60 pixels and stays opaque from there on. The opaque colour has to equal what
  // HistoryRow::paintEvent() shows on a hovered row, or the overlay would stand out as a patch.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor surface = Theme::shared().color(Swatch::raised);
    // The 0.5 pairs with the one in HistoryRow::paintEvent(); change both together.
    QColor hover = Theme::shared().color(Swatch::well, 0.5);
    // hover fill at 50 % over the surface, composed once
    auto mix = [](QColor a, QColor b) {
      // Blends b over an opaque a by b's alpha: with k = 0.5, a channel of 1.0 under one of 0.8
      // gives 0.5 + 0.4 = 0.9.
      const double k = b.alphaF();
      return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - k) + b.redF() * k),
                              static_cast<float>(a.greenF() * (1 - k) + b.greenF() * k),
                              static_cast<float>(a.blueF() * (1 - k) + b.blueF() * k));
    };
    QColor solid = mix(surface, hover);
    QLinearGradient gradient(0, 0, width(), 0);
    // The same colour without opacity, so that the fade changes the opacity and not the hue.
    QColor clear = solid;
    clear.setAlphaF(0);
    gradient.setColorAt(0, clear);
    gradient.setColorAt(0.3, solid);
    gradient.setColorAt(1, solid);
    painter.fillRect(rect(), gradient);
  }
};

QString longestLabel(const HistoryCopyLabels& labels) { return qs(labels.shortLabel); }

}  // namespace

// The button shows a symbol without words, so the label goes to the tooltip and to the name a
// screen reader speaks.
RowIconButton::RowIconButton(std::string_view symbol, AdaptiveColor color, const QString& label, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_color(color) {
  setToolTip(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(Size::iconButton, Size::iconButton);
}

QSize RowIconButton::sizeHint() const { return {Size::iconButton, Size::iconButton}; }

void RowIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = Theme::shared().font(Typeface::medium13);
  painter.setFont(font);
  const QColor ink = Theme::shared().color(m_color, isDown() ? 0.6 : 1);
  // Symbols the kit draws itself take box, ink and size as arguments; the others are characters,
  // drawn with the font and pen set on the painter.
  if (isDrawnSymbol(m_symbol)) {
    paintSymbol(painter, QRectF(rect()), m_symbol, ink, Typeface::medium13.size);
  } else {
    painter.setPen(ink);
    painter.drawText(rect(), Qt::AlignCenter, symbolGlyph(m_symbol));
  }
  paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::button);
}

// Tooltip and spoken name carry the long label because the painted one can be a bare "Copy", which
// does not say which text is meant.
CopyButton::CopyButton(const HistoryCopyLabels& labels, QWidget* parent) : QAbstractButton(parent), m_labels(labels) {
  setToolTip(qs(labels.longLabel));
  setAccessibleName(qs(labels.longLabel));
  setText(longestLabel(labels));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(Size::iconButton);
}

// Swaps the spoken name along with the drawn text. No new layout is needed, since sizeHint() has
// already reserved room for both texts.
void CopyButton::setConfirming(bool confirming) {
  m_confirming = confirming;
  setAccessibleName(confirming
                        ? qi18nc("History row: a copy button once it has copied, read by a screen reader", "Copied")
                        : qs(m_labels.longLabel));
  update();
}

// Rounds the wider text up so that a fraction of a pixel is not cut off: 41.2 becomes 42, and 42 +
// 13 gives 55 before the side margins. The 13 has to match the text offset in paintEvent().
QSize CopyButton::sizeHint() const {
  const QFontMetricsF metrics(copyFont());
  const double widest =
      std::max(metrics.horizontalAdvance(qs(m_labels.shortLabel)), metrics.horizontalAdvance(copiedText()));
  // symbol (10 pt) + 3 + text, with 6 on each side
  return {static_cast<int>(std::ceil(widest)) + 13 + 2 * Space::s, Size::iconButton};
}

void CopyButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in from the edges, the 1-pixel outline falls on whole pixels and stays inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, Radius::button, Radius::button);
  painter.fillPath(shape, Theme::shared().color(Swatch::raised));
  painter.setPen(QPen(Theme::shared().color(Swatch::hairline), 1));
  painter.drawPath(shape);
  const QColor ink = Theme::shared().color(m_confirming ? Swatch::success : Swatch::inkSecondary);
  painter.setPen(ink);
  QFont symbol = Theme::shared().font(FontToken{10, FontWeight::Medium});
  painter.setFont(symbol);
  // The symbol fills the first 10 pixels of this area and the text starts at 13. While confirming,
  // the symbol stays in place and the text and ink change.
  const QRect inner = rect().adjusted(Space::s, 0, -Space::s, 0);
  const QString text = m_confirming ? copiedText() : qs(m_labels.shortLabel);
  painter.drawText(QRect(inner.left(), 0, 10, height()), Qt::AlignCenter, symbolGlyph("doc.on.doc"));
  painter.setFont(copyFont());
  painter.drawText(inner.adjusted(13, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
  paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::button);
}

// Afterwards exactly one of m_overlay and m_inlineBar is set, and the other methods tell the
// layouts apart by the null overlay or by m_options.expanded. Going from collapsed to expanded
// therefore takes a new row.
HistoryRow::HistoryRow(Options options, QWidget* parent) : QWidget(parent), m_options(std::move(options)) {
  setObjectName(QStringLiteral("historyRow"));
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  // The height follows from the width through heightForWidth(); Fixed keeps a parent layout from
  // stretching the row past it.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  const auto& e = m_options.entry;

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Space::xl, Space::ml, Space::xl, Space::ml);
  row->setSpacing(Space::xl);
  auto* time = new Label(qs(m_options.timeLabel), Swatch::inkTertiary, Typeface::digits11, this);
  time->setFixedWidth(Size::timeColumn);
  // Swedish relative times are whole words ("för 14 minuter sedan") and take a second line.
  time->setWordWrap(true);
  time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  time->setContentsMargins(0, Space::xxs, 0, 0);
  row->addWidget(time, 0, Qt::AlignTop);

  if (!m_options.expanded) {
    // Line feeds would use up the two lines early, so "Hi\nthere" becomes "Hi there". The expanded
    // view gets the text with its line feeds.
    std::string oneLine = e.cleanText;
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    m_body = new HighlightedTextView(oneLine, m_options.vocabulary, m_options.replacements, Typeface::regular13,
                                     Swatch::ink, 2, this);
    m_body->setObjectName(QStringLiteral("historyRowText"));
    row->addWidget(m_body, 1, Qt::AlignTop);
    // The overlay is a child but not an item of the row's layout, so the text keeps its full width
    // beneath it and placeOverlay() has to set the geometry by hand.
    m_overlay = new OverlayBackdrop(this);
    m_overlay->setObjectName(QStringLiteral("historyRowOverlay"));
    auto* overlayRow = new QHBoxLayout(m_overlay);
    overlayRow->setContentsMargins(Space::xxxl, 0, Space::xl, 0);
    overlayRow->addWidget(makeActionBar(m_overlay), 0, Qt::AlignVCenter);
    // A row can be created under the pointer when its list is rebuilt, and must then start with
    // its buttons showing.
    m_overlay->setVisible(m_options.hovered);
  } else {
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("historyRowBeforeAfter"));
    auto* block = new QVBoxLayout(m_body);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(Space::m);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(Space::xl);
    // Makes a heading with its text below. The stretch at the end takes the spare height, so the
    // content of the shorter column stays at the top.
    auto column = [this](const QString& heading, const std::string& text) {
      auto* c = new QWidget(m_body);
      auto* v = new QVBoxLayout(c);
      v->setContentsMargins(0, 0, 0, 0);
      v->setSpacing(Space::xs);
      v->addWidget(new Label(heading, Swatch::inkTertiary, Typeface::digits11, c));
      v->addWidget(new HighlightedTextView(text, m_options.vocabulary, m_options.replacements, Typeface::regular13,
                                           Swatch::ink, 0, c));
      v->addStretch(1);
      return c;
    };
    columns->addWidget(column(qi18nc("History row: heading of the words as said", "Before cleanup"), e.rawText), 1);
    auto* rule = new FilledShape(Swatch::hairline, 1, 0, m_body);
    rule->setFixedWidth(Space::hair);
    columns->addWidget(rule);
    columns->addWidget(column(qi18nc("History row: heading of the words as pasted", "After cleanup"), e.cleanText), 1);
    block->addLayout(columns);
    // The legend depends on whether there are words to mark, not on whether this text contains one
    // of them.
    if (!m_options.vocabulary.empty() || !m_options.replacements.empty()) {
      auto* legend = new QHBoxLayout;
      legend->setContentsMargins(0, Space::xs, 0, 0);
      legend->setSpacing(Space::xl);
      auto item = [this, legend](AdaptiveColor color, const QString& text) {
        auto* swatch = new FilledShape(color, 0.25, Radius::swatch, m_body);
        swatch->setFixedSize(Size::swatch, Size::swatch);
        auto* pair = new QHBoxLayout;
        pair->setSpacing(Space::xs);
        pair->addWidget(swatch);
        pair->addWidget(new Label(text, Swatch::inkTertiary, Typeface::digits11, m_body));
        legend->addLayout(pair);
      };
      item(Swatch::highlight, qi18nc("History row: colour legend", "Spelling match"));
      item(Swatch::success, qi18nc("History row: colour legend", "Replacement applied"));
      legend->addStretch(1);
      block->addLayout(legend);
    }
    row->addWidget(m_body, 1);
    // This bar is part of the layout, so it takes its own width and stays visible without hover.
    m_inlineBar = makeActionBar(this);
    row->addWidget(m_inlineBar, 0, Qt::AlignTop);
  }
}

int HistoryRow::collapsedHeight() {
  const QFontMetricsF metrics(Theme::shared().font(Typeface::regular13));
  return 2 * Space::ml + static_cast<int>(std::ceil(2 * (metrics.height() + metrics.leading())));
}

// A collapsed row has one height whatever the width, since its text is held to two lines. An
// expanded one asks its layout, because its columns wrap.
int HistoryRow::heightForWidth(int width) const {
  if (!m_options.expanded) return collapsedHeight();
  return layout() ? layout()->totalHeightForWidth(width) : collapsedHeight();
}

// Serves both layouts, so the overlay and the inline bar offer the same buttons. The handlers read
// the callbacks from m_options at the time of the click and pass over an empty one.
QWidget* HistoryRow::makeActionBar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName(QStringLiteral("historyRowActions"));
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(Space::xs);
  const auto& e = m_options.entry;
  for (HistoryCopyAction action : historyCopyActions(e)) {
    auto* button = new CopyButton(historyCopyLabels(action, m_options.modeLabel), bar);
    // showConfirmation() reads this property back to find the button whose action was pressed.
    button->setProperty("copyAction", static_cast<int>(action));
    connect(button, &QAbstractButton::clicked, this, [this, action] { copyPressed(action); });
    h->addWidget(button);
  }
  auto* add = new RowIconButton("plus.circle", Swatch::inkSecondary, addToDictionaryText(), bar);
  connect(add, &QAbstractButton::clicked, this, [this] {
    if (m_options.onAddToDictionary) m_options.onAddToDictionary();
  });
  h->addWidget(add);
  auto* remove = new RowIconButton("trash", Swatch::danger, deleteText(), bar);
  connect(remove, &QAbstractButton::clicked, this, [this] {
    if (m_options.onDelete) m_options.onDelete();
  });
  h->addWidget(remove);
  return bar;
}

// Searches the whole subtree, as the buttons sit inside the overlay or the inline bar; the add and
// delete buttons are left out.
std::vector<CopyButton*> HistoryRow::copyButtons() const {
  // The kit's classes carry no meta-object of their own, so the type is told by a dynamic cast.
  std::vector<CopyButton*> out;
  for (auto* b : findChildren<QAbstractButton*>())
    if (auto* copy = dynamic_cast<CopyButton*>(b)) out.push_back(copy);
  return out;
}

// Text shares the callback of Clean, because it stands for an entry whose two texts are equal.
// Suppose Raw is pressed with token 1 and Clean a second later with token 2: the first timer fires
// at 1.5 s, finds its token outdated and changes nothing, and the second clears the mark at 2.5 s.
void HistoryRow::copyPressed(HistoryCopyAction action) {
  if (action == HistoryCopyAction::Raw) {
    if (m_options.onCopyRaw) m_options.onCopyRaw();
  } else if (m_options.onCopyClean) {
    m_options.onCopyClean();
  }
  const int token = m_confirmation.press(action);
  showConfirmation();
  // The button's spoken name turns to "Copied", which a screen reader announces as a change.
  QPointer<HistoryRow> self(this);
  QTimer::singleShot(CopyConfirmation::kResetMs, this, [self, token] {
    if (!self) return;
    self->m_confirmation.expire(token);
    self->showConfirmation();
  });
}

// An empty action equals none of the buttons' actions, so the same loop sets the mark and clears
// it. At most one button matches, as the actions of an entry are distinct.
void HistoryRow::showConfirmation() {
  for (auto* button : copyButtons()) {
    const auto action = static_cast<HistoryCopyAction>(button->property("copyAction").toInt());
    button->setConfirming(m_confirmation.action == action);
  }
}

// Repeating the present state does nothing. On leaving, the mark is cleared, so the next hover
// starts with plain labels. The overlay is placed before it is shown, so that it does not appear
// at an old position.
void HistoryRow::setHovered(bool hovered) {
  if (hovered == m_options.hovered) return;
  m_options.hovered = hovered;
  if (!hovered) {
    m_confirmation.hoverEnded();
    showConfirmation();
  }
  if (m_overlay) {
    placeOverlay();
    m_overlay->setVisible(hovered);
  }
  update();
}

// Holds the overlay to the right edge over the full height: in a row 600 wide, an overlay that
// wants 250 starts at x = 350.
void HistoryRow::placeOverlay() {
  if (!m_overlay) return;
  const int width = m_overlay->sizeHint().width();
  m_overlay->setGeometry(this->width() - width, 0, width, height());
  m_overlay->raise();
}

void HistoryRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlay();
}

void HistoryRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(Swatch::raised));
  if (m_options.hovered) painter.fillRect(rect(), Theme::shared().color(Swatch::well, 0.5));
}

// Leaves m_options.hovered alone; the look changes once the owner answers with setHovered(), so
// the owner decides which row counts as hovered.
void HistoryRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (m_options.onHover) m_options.onHover(true);
}

void HistoryRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (m_options.onHover) m_options.onHover(false);
}

// A release outside the row does not count, so dragging off cancels the tap.
void HistoryRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_options.onTap)
    m_options.onTap();
}

// The menu runs the callbacks directly and not through copyPressed(), so a copy made here shows no
// "Copied" on the buttons.
void HistoryRow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  const auto modeLabel = m_options.modeLabel;
  for (HistoryCopyAction action : historyCopyActions(m_options.entry)) {
    const auto labels = historyCopyLabels(action, modeLabel);
    auto run = action == HistoryCopyAction::Raw ? m_options.onCopyRaw : m_options.onCopyClean;
    menu.addAction(qs(labels.longLabel), [run] {
      if (run) run();
    });
  }
  menu.addAction(addToDictionaryText(), [this] {
    if (m_options.onAddToDictionary) m_options.onAddToDictionary();
  });
  menu.addSeparator();
  menu.addAction(deleteText(), [this] {
    if (m_options.onDelete) m_options.onDelete();
  });
  menu.exec(event->globalPos());
}

}  // namespace dorvu::ui
