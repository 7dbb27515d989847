/*
 * Supplies the parts the subtitle pages are put together from: columns, setting rows and small
 * widgets for switches, progress, dropped files, languages and text entry. The self-painted
 * widgets keep their state in members and read the theme's colours each time they paint, so a
 * setter stores its value and calls update(). What the user does leaves through optional callbacks
 * such as onDrop and onReturn, which are checked before they are called. Content, rows and
 * controls passed in are reparented, so Qt destroys them along with the piece that holds them.
 */
#include "ui/subtitles/flow_pieces.h"

#include <QAccessibleWidget>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextBlock>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/kit/components.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::subtitles {

namespace {
// With the padding on both sides, a column at its limit takes 728 + 2 * 24 = 776 points.
constexpr int kColumnWidth = 728;
constexpr int kColumnPadding = 24;
}  // namespace

Label* stepTitle(const QString& text, QWidget* parent) {
  auto* label = new Label(text, FlowColor::titleText, FlowFont::stepTitle19, parent);
  label->setWordWrap(true);
  label->setAccessibleName(text);
  return label;
}

Label* wrapping(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent) {
  auto* label = new Label(text, color, font, parent);
  label->setWordWrap(true);
  // The label offers no text selection and no links, so it takes no part in mouse or keyboard
  // handling.
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

QWidget* pageColumn(QWidget* content, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(kColumnPadding, kColumnPadding, kColumnPadding, kColumnPadding);
  row->setSpacing(0);
  content->setParent(holder);
  content->setMaximumWidth(kColumnWidth);
  // The column takes all the width it can up to its limit; the rest is shared on both sides.
  row->addStretch(1);
  // The stretch of 1000 against 1 on each side gives the content nearly all the width until it
  // meets its maximum. With 1000 points between the paddings it stops at 728, and the other 272
  // become 136 on each side. AlignTop keeps short content at the top instead of stretching it down
  // the page.
  row->addWidget(content, 1000, Qt::AlignTop);
  row->addStretch(1);
  return holder;
}

QWidget* scrollingColumn(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  // The column follows the width of the view, so its texts wrap to fit; that is why the horizontal
  // scroll bar can be turned off.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeQuietScrollArea(area);
  // It holds controls: as a stop of the Tab key it would take the focus with no ring and no name.
  area->setFocusPolicy(Qt::NoFocus);
  auto* column = pageColumn(content, area);
  area->setWidget(column);
  // The scroll area gives its widget a background of its own; the page's shows through instead.
  column->setAutoFillBackground(false);
  return area;
}

SettingCard::SettingCard(QWidget* parent) : Surface(parent) {
  m_rows = new QVBoxLayout(this);
  m_rows->setContentsMargins(16, 4, 16, 4);
  m_rows->setSpacing(0);
}

void SettingCard::addRow(QWidget* row) {
  row->setParent(this);
  m_rows->addWidget(row);
}

void SettingCard::addDivider() { m_rows->addWidget(new Divider(this, 0.7)); }

// A null subtitle leaves the second line out, while an empty but non-null one still makes a label,
// which the caller can fill later through subtitleLabel. With a null subtitle *subtitleLabel is
// not written, so the caller has to initialise its own pointer.
QWidget* settingRow(const QString& title, const QString& subtitle, QWidget* control, QWidget* parent,
                    Label** subtitleLabel) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 10, 0, 10);
  layout->setSpacing(16);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(wrapping(title, FlowColor::primaryText, FlowFont::bodyMedium, row));
  if (!subtitle.isNull()) {
    auto* sub = wrapping(subtitle, FlowColor::secondaryText, FlowFont::detailDigits, row);
    if (subtitleLabel) *subtitleLabel = sub;
    texts->addWidget(sub);
  }
  // The texts take all the spare width, which keeps the control at the trailing end.
  layout->addLayout(texts, 1);
  if (control) {
    control->setParent(row);
    layout->addWidget(control, 0, Qt::AlignVCenter);
  }
  return row;
}

FlowSwitch::FlowSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FlowSwitch::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPainterPath shape;
  shape.addRoundedRect(track, track.height() / 2, track.height() / 2);
  p.fillPath(shape, isChecked() ? theme.color(FlowColor::accent) : theme.color(FlowColor::subtleFill));
  const double knob = track.height() - 4;
  // The knob keeps a gap of 2 to the track at either end. In a widget of 38 by 22 the track runs
  // from 1 to 37 and the knob is 16 wide: it starts at 3 when off and at 37 - 2 - 16 = 19 when on.
  const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
  p.setBrush(theme.color(FlowColor::cardBackground));
  p.setPen(QPen(theme.color(FlowColor::hairline), 0.5));
  p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
  paintKeyboardFocus(p, *this, QRectF(rect()), height() / 2.0);
}

namespace {
// A screen reader meets the bar as a progress bar with its share done, as it would a stock one.
class ProgressAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressAccessible(FlowProgress* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
  void* interface_cast(QAccessible::InterfaceType t) override {
    // The result is a bare void pointer, so the right base has to be picked here: the two bases
    // lie at different addresses within the object.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    // Read out as a whole percentage, 0.426 as "43%", while currentValue() keeps the fraction
    // between 0 and 1.
    if (t == QAccessible::Value) return QString::number(qRound(bar()->value() * 100)) + QLatin1Char('%');
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return bar()->value(); }
  // The interface demands a setter, but the bar only reports, so a value from a screen reader is
  // dropped.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 1.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }

 private:
  // The constructor accepts nothing but a FlowProgress, so the cast holds.
  FlowProgress* bar() const { return static_cast<FlowProgress*>(widget()); }
};

QAccessibleInterface* progressFactory(const QString&, QObject* object) {
  // The object's own type decides, not the class name Qt passes. A null answer tells Qt that this
  // factory has nothing for the object, and it goes on to the others.
  if (auto* bar = dynamic_cast<FlowProgress*>(object)) return new ProgressAccessible(bar);
  return nullptr;
}
}  // namespace

FlowProgress::FlowProgress(QWidget* parent) : QWidget(parent) {
  // Before the name is set: naming it may already make the interface a screen reader is given.
  static const bool installed = [] {
    // The initialiser of a local static runs once, so the factory is installed with the first bar
    // and not again for later ones.
    QAccessible::installFactory(progressFactory);
    return true;
  }();
  (void)installed;
  setFixedSize(160, 6);
  setAccessibleName(qi18n("Progress"));
}

void FlowProgress::setValue(double fraction) {
  // Keeps the value inside the range that ProgressAccessible announces and the fill inside the
  // track: 1.2 is stored as 1.
  m_value = std::clamp(fraction, 0.0, 1.0);
  update();
}

void FlowProgress::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  QPainterPath track;
  track.addRoundedRect(r, r.height() / 2, r.height() / 2);
  p.fillPath(track, theme.color(Swatch::track));
  // Without this return the minimum width below would draw a dot at zero.
  if (m_value <= 0) return;
  QPainterPath fill;
  // The fill is never narrower than it is high, so its rounded ends keep their shape. On the bar
  // of 160 by 6, a value of 0.02 would be 3.2 wide and is drawn 6 wide.
  fill.addRoundedRect(QRectF(r.left(), r.top(), std::max(r.height(), r.width() * m_value), r.height()), r.height() / 2,
                      r.height() / 2);
  p.fillPath(fill, theme.color(FlowColor::accent));
}

ProblemBanner::ProblemBanner(const QString& text, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("problem"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  // Has to stay the first item of the row: sizeHint() finds the symbol's width through itemAt(0).
  row->addWidget(new SymbolLabel("exclamationmark.triangle.fill", FlowColor::warning, 13, 16, this), 0, Qt::AlignTop);
  auto* label = wrapping(text, FlowColor::primaryText, FlowFont::bodyRegular, this);
  label->setAccessibleName(text);
  row->addWidget(label, 1);
  m_label = label;
  // No wider than its words, from the leading edge; as tall as they wrap at the width it gets.
  QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// A wrapping label asks for less width than its text needs on one line, and under the Maximum
// policy that hint would be the banner's upper limit. The hint is therefore raised to the
// unwrapped width: with a symbol 16 wide and words 200 wide, 12 + 16 + 8 + 200 + 1 + 12 = 249. A
// narrower banner gets its height through heightForWidth.
QSize ProblemBanner::sizeHint() const {
  const QSize wrapped = QWidget::sizeHint();
  const QMargins m = layout()->contentsMargins();
  const int sign = layout()->itemAt(0)->sizeHint().width();
  // No wrapping flag and a practically unlimited rectangle, so the words are measured without
  // being wrapped.
  const QRect words =
      m_label->fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), 0, m_label->text());
  const int oneLine = m.left() + sign + layout()->spacing() + words.width() + 1 + m.right();
  return {std::max(wrapped.width(), oneLine), heightForWidth(oneLine)};
}

void ProblemBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintSurface(p, rect(), false, Theme::shared().color(FlowColor::warning));
}

DropZone::DropZone(bool borderAtRest, QWidget* parent) : QWidget(parent), m_borderAtRest(borderAtRest) {
  setAcceptDrops(true);
}

void DropZone::setTargeted(bool targeted) {
  m_targeted = targeted;
  update();
}

void DropZone::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  std::optional<QColor> tint;
  if (m_targeted) tint = theme.color(FlowColor::accent);
  paintSurface(p, rect(), false, tint);
  // A zone with no border at rest stays a plain surface until files are held over it.
  if (!m_targeted && !m_borderAtRest) return;
  // The dash lengths below are divided by this width so that they look alike in both states: 6 / 2
  // = 3 and 5 / 2 = 2.5 when targeted, 6 / 1.25 = 4.8 and 5 / 1.25 = 4 at rest.
  const double width = m_targeted ? 2 : 1.25;
  QPen pen(m_targeted ? theme.color(FlowColor::accent) : theme.color(FlowColor::tertiaryText, 0.5), width);
  // Dashes of 6 points with gaps of 5, counted in pen widths as Qt counts them.
  pen.setDashPattern({6 / width, 5 / width});
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A stroke lies half on each side of its path, so moving the path in by half the width keeps the
  // whole border inside the widget.
  const double inset = width / 2;
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), Radius::surface, Radius::surface);
}

// Gives the local paths in the order of the drag and skips other URLs, so a drag of web links
// alone comes out empty and is refused. Folders are local URLs too and pass; whether a path exists
// is not checked.
std::vector<std::filesystem::path> droppedFiles(const QMimeData* data) {
  std::vector<std::filesystem::path> files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  return files;
}

void DropZone::dragEnterEvent(QDragEnterEvent* e) {
  if (droppedFiles(e->mimeData()).empty()) return e->ignore();
  e->acceptProposedAction();
  // Set only after the acceptance, because an accepted enter is what the leave or drop that clears
  // the highlight follows.
  setTargeted(true);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void DropZone::dropEvent(QDropEvent* e) {
  // A drop is not followed by a leave event, so the highlight is cleared here, ahead of the return
  // for a refused drop.
  setTargeted(false);
  const auto files = droppedFiles(e->mimeData());
  // onDrop has the last word: when it answers false, the drag's source is told that the drop was
  // not taken.
  if (files.empty() || !onDrop || !onDrop(files)) return e->ignore();
  e->acceptProposedAction();
}

// The button is not made checkable here: the drawn tick and the spoken "on" or "off" both come
// from the ticked argument, not from Qt's checked state.
LanguageTick::LanguageTick(const QString& name, bool ticked, QWidget* parent)
    : QAbstractButton(parent), m_ticked(ticked) {
  setText(name);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // TRANSLATORS: %1 is a language.
  setAccessibleName(qi18nc("A language's box of subtitles", "%1 subtitles", name));
  setAccessibleDescription(ticked ? qi18nc("State of a box", "on") : qi18nc("State of a box", "off"));
}

QSize LanguageTick::sizeHint() const {
  QFontMetrics m(Theme::shared().font(FlowFont::bodyRegular));
  // From the left: 10 of padding, 14 for the box, 5 of gap, the name and 10 of padding, so a name
  // 60 wide gives 99. The first three add up to 29, where paintEvent() starts the text, so the two
  // have to change together.
  return {10 + 14 + 5 + m.horizontalAdvance(text()) + 10, std::max(14, m.height()) + 10};
}

void LanguageTick::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a point in on each side, so that the outline of width 1 is not cut off at the widget's
  // edge.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath capsule;
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  p.fillPath(capsule, m_ticked ? theme.color(FlowColor::accent, 0.12) : theme.color(FlowColor::cardBackground));
  p.strokePath(capsule, QPen(m_ticked ? theme.color(FlowColor::accent, 0.5) : theme.color(FlowColor::hairline), 1));
  const QRectF box(10, (height() - 12) / 2.0, 12, 12);
  QPainterPath square;
  square.addRoundedRect(box, 3, 3);
  if (m_ticked) {
    p.fillPath(square, theme.color(FlowColor::accent));
    QPen tick(theme.color(FlowColor::cardBackground), 1.8);
    tick.setCapStyle(Qt::RoundCap);
    p.setPen(tick);
    // Two strokes that meet at the low point of the tick. In a widget 24 high the box spans 10 to
    // 22 across and 6 to 18 down, and the tick runs from (13, 12) through (15.2, 15) to (19.2, 9).
    p.drawLine(QPointF(box.left() + 3, box.center().y()), QPointF(box.left() + 5.2, box.bottom() - 3));
    p.drawLine(QPointF(box.left() + 5.2, box.bottom() - 3), QPointF(box.right() - 2.8, box.top() + 3));
  } else {
    p.strokePath(square, QPen(theme.color(FlowColor::tertiaryText), 1.2));
  }
  p.setPen(theme.color(FlowColor::primaryText));
  p.setFont(theme.font(FlowFont::bodyRegular));
  p.drawText(QRectF(29, 0, width() - 29, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  paintKeyboardFocus(p, *this, rect(), height() / 2.0);
}

FlowField::FlowField(QWidget* parent) : QLineEdit(parent) { applyLook(); }

// The colours are written into the style sheet as fixed values, so after a change of theme this
// has to run again, unlike in the widgets that read the theme while painting.
void FlowField::applyLook() {
  const auto& theme = Theme::shared();
  setFont(theme.font(FlowFont::bodyRegular));
  setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 5px; padding: 4px 6px;"
                               " background: %2; color: %3; }"
                               " QLineEdit:disabled { color: %4; }")
                    .arg(theme.color(FlowColor::hairline).name(), theme.color(FlowColor::cardBackground).name(),
                         theme.color(FlowColor::primaryText).name(), theme.color(FlowColor::tertiaryText).name()));
}

void FlowField::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (onReturn) onReturn();
    // QLineEdit does not see the key, so its returnPressed signal stays silent and onReturn takes
    // its place. Accepting the event also keeps Return from a dialog around the field, which could
    // press its default button.
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void FlowField::focusInEvent(QFocusEvent* e) {
  // The base class goes first, so the callback meets a field that has already dealt with gaining
  // the focus.
  QLineEdit::focusInEvent(e);
  if (onFocusIn) onFocusIn(e->reason());
}

void FlowField::focusOutEvent(QFocusEvent* e) {
  // QLineEdit can emit editingFinished from here, so that signal arrives before onFocusOut.
  QLineEdit::focusOutEvent(e);
  if (onFocusOut) onFocusOut(e->reason());
}

GrowingField::GrowingField(QWidget* parent) : QPlainTextEdit(parent) {
  const auto& theme = Theme::shared();
  setFont(theme.font(FlowFont::bodyRegular));
  // Tab moves on to the next control instead of putting a tab character into the text.
  setTabChangesFocus(true);
  setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 5px; padding: 2px 4px;"
                               " background: %2; color: %3; }")
                    .arg(theme.color(FlowColor::hairline).name(), theme.color(FlowColor::cardBackground).name(),
                         theme.color(FlowColor::primaryText).name()));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The size hint depends on the text, and a layout asks for it again only when told that it
  // changed.
  connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
}

QSize GrowingField::sizeHint() const {
  const int line = fontMetrics().lineSpacing();
  int lines = 0;
  // Counts the lines as wrapped, not just the paragraphs. A paragraph that has not been laid out
  // may report 0 lines and is counted as one.
  for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next()) lines += std::max(1, b.lineCount());
  // The field grows from one line to three and then stops. With a line spacing of 17, two lines
  // give 2 * 17 + 14 = 48, and five are held to 3 * 17 + 14 = 65.
  lines = std::clamp(lines, 1, 3);
  return {200, lines * line + 14};
}

void GrowingField::keyPressEvent(QKeyEvent* e) {
  // One sentence: Return adds no line and goes no further.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return e->accept();
  QPlainTextEdit::keyPressEvent(e);
}

// The size is fixed because paintEvent() draws the tick at fixed points made for a circle of 20;
// another size needs other points.
StepCircle::StepCircle(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

void StepCircle::set(int number, bool current, bool done) {
  m_number = number;
  m_current = current;
  m_done = done;
  update();
}

void StepCircle::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Being current outranks being done: a step that is both is filled with the full accent and
  // shows its number, not the tick.
  const QColor fill = m_current ? theme.color(FlowColor::accent)
                      : m_done  ? theme.color(FlowColor::accent, 0.18)
                                : theme.color(FlowColor::subtleFill);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(QRectF(rect()));
  if (m_done && !m_current) {
    QPen tick(theme.color(FlowColor::accent), 1.8);
    tick.setCapStyle(Qt::RoundCap);
    p.setPen(tick);
    p.drawLine(QPointF(6, 10.5), QPointF(8.8, 13.2));
    p.drawLine(QPointF(8.8, 13.2), QPointF(14, 7.2));
    return;
  }
  p.setPen(m_current ? theme.color(FlowColor::overText) : theme.color(FlowColor::secondaryText));
  p.setFont(theme.font(FlowFont::markNumber11));
  p.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
}

// The spinner is already running when it is returned, and it belongs to the parent.
QWidget* spinner(QWidget* parent) {
  auto* s = new ProcessingSpinner(parent);
  s->startSpinning();
  return s;
}

}  // namespace dorvu::ui::subtitles
