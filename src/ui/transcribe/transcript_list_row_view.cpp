/*
 * Draws the compact transcript row and wraps it in a clickable widget. listrow::height and
 * listrow::paint work without a widget, so a long list can use them directly; the widget calls the
 * same two for its size hint and its painting. Both must add up the same lines and gaps, or text
 * would be cut off or leave a hole. Mouse, keyboard and screen reader presses all end in the
 * widget's onClick.
 */
#include "ui/transcribe/transcript_list_row_view.h"

#include <QAccessibleWidget>

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/unicode_text.h"
#include "ui/kit/widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

constexpr FontToken kTitleFont = Typeface::medium13;
constexpr FontToken kMetaFont = Typeface::digits11;
constexpr FontToken kBodyFont = Typeface::regular13;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Left as a fraction, so that height() rounds once for the whole row and not once per line.
double lineHeight(FontToken token) { return QFontMetricsF(Theme::shared().font(token)).height(); }

}  // namespace

// A list that measures rows with this and paints them from TranscriptListRow::preview needs both
// to agree, otherwise the reserved height does not fit what is drawn.
bool rowHasPreview(const Transcript& t) {
  if (t.titleSource != TitleSource::Automatic || t.status.kind != TranscriptStatus::Kind::Done) return false;
  // Stops at the first byte that is not white space, so the cost stays low for long transcripts.
  // The cast is needed because std::isspace is undefined for negative values, which UTF-8 bytes
  // can be where char is signed.
  for (const auto& p : t.paragraphs)
    for (char c : p.text)
      if (!std::isspace(static_cast<unsigned char>(c))) return true;
  return false;
}

namespace listrow {

// With line heights of 16, 14 and 16 a row is 7 + 16 + 3 + 14 + 7 = 47 high, and 47 + 3 + 16 = 66
// with a preview. Rounding up keeps the last line from losing a fraction of a pixel.
int height(bool hasPreview) {
  double h = kPadV + lineHeight(kTitleFont) + kLineGap + lineHeight(kMetaFont) + kPadV;
  if (hasPreview) h += kLineGap + lineHeight(kBodyFont);
  return int(std::ceil(h));
}

void paint(QPainter& p, const QRectF& rect, const TranscriptListRow& row) {
  Theme& theme = Theme::shared();
  // The painter may be shared by many rows, so its font, pen, brush and hints are put back at the
  // end.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (row.selected) {
    QPainterPath plate;
    plate.addRoundedRect(rect, kRadius, kRadius);
    p.fillPath(plate, theme.color(Swatch::well));
  }
  const QRectF inner = rect.adjusted(kPadH, kPadV, -kPadH, -kPadV);
  double y = inner.top();

  // Title line: the title, the example badge, up to three dots.
  const QFont titleFont = theme.font(kTitleFont);
  const QFontMetricsF titleMetrics(titleFont);
  const QFont badgeFont = theme.font(kBodyFont);
  const QFontMetricsF badgeMetrics(badgeFont);
  // Width kept free for the badge and the dots before the title is cut. A badge text 40 wide makes
  // a 52 wide capsule; with two dots that reserves 4 + 52 + 2 * 10 = 76, so an inner width of 220
  // leaves 144 for the title.
  double reserved = 0;
  const QString badgeText = qi18nc("Badge of the example meeting", "Example");
  const double badgeWidth = row.example ? badgeMetrics.horizontalAdvance(badgeText) + 12 : 0;
  if (row.example) reserved += 4 + badgeWidth;
  if (!row.dots.empty()) reserved += double(row.dots.size()) * (kDot + 4);
  // The lower bound keeps a little of the title visible in a very narrow row.
  const double titleRoom = std::max(20.0, inner.width() - reserved);
  const QString title = titleMetrics.elidedText(qs(row.title), Qt::ElideRight, titleRoom);
  p.setFont(titleFont);
  p.setPen(theme.color(Swatch::ink));
  const double titleH = titleMetrics.height();
  p.drawText(QRectF(inner.left(), y, titleRoom, titleH), Qt::AlignLeft | Qt::AlignVCenter, title);
  // Measured from the title as cut, so the badge and dots follow a short title directly instead of
  // standing at the right edge.
  double x = inner.left() + titleMetrics.horizontalAdvance(title) + 4;
  if (row.example) {
    // Centred on the title line. When both fonts are 16 high the capsule is 18 high and starts 1
    // above the line.
    const QRectF capsule(x, y + (titleH - badgeMetrics.height() - 2) / 2, badgeWidth, badgeMetrics.height() + 2);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.fillPath(path, theme.color(Swatch::well));
    p.setFont(badgeFont);
    p.setPen(theme.color(Swatch::inkSecondary));
    p.drawText(capsule, Qt::AlignCenter, badgeText);
    x += badgeWidth + 4;
  }
  for (ProjectColour c : row.dots) {
    const QColor colour = Theme::qcolor(colorFromHex(displayColour(c, theme.isDark()).substr(1)));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(x, y + (titleH - kDot) / 2, kDot, kDot));
    x += kDot + 4;
  }
  y += titleH + kLineGap;

  // Status line: the kind of source and the status, in red when it failed.
  const QColor statusColour = theme.color(row.failed ? Swatch::danger : Swatch::inkSecondary);
  const QFont metaFont = theme.font(kMetaFont);
  const QFontMetricsF metaMetrics(metaFont);
  const double metaH = metaMetrics.height();
  // Rendered at the device's own pixel ratio to stay sharp; a painter without a device counts as
  // ratio 1.
  const QPixmap icon = symbolPixmap(row.symbol, statusColour, 11, p.device() ? p.device()->devicePixelRatioF() : 1);
  // Back to logical units: a pixmap 22 pixels high at ratio 2 takes up 11.
  const double iconSide = icon.height() / icon.devicePixelRatioF();
  p.drawPixmap(QPointF(inner.left(), y + (metaH - iconSide) / 2), icon);
  p.setFont(metaFont);
  p.setPen(statusColour);
  const double textLeft = inner.left() + iconSide + 4;
  p.drawText(QRectF(textLeft, y, inner.right() - textLeft, metaH), Qt::AlignLeft | Qt::AlignVCenter,
             metaMetrics.elidedText(qs(row.status), Qt::ElideRight, inner.right() - textLeft));
  y += metaH;

  if (row.preview) {
    // The gap belongs to the preview, just as in height(); a row without one ends after the status
    // line.
    y += kLineGap;
    const QFont bodyFont = theme.font(kBodyFont);
    const QFontMetricsF bodyMetrics(bodyFont);
    p.setFont(bodyFont);
    p.setPen(theme.color(Swatch::inkTertiary));
    p.drawText(QRectF(inner.left(), y, inner.width(), bodyMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               bodyMetrics.elidedText(qs(*row.preview), Qt::ElideRight, inner.width()));
  }
  p.restore();
}

}  // namespace listrow

namespace {

// The row is pressed to open its transcript: a screen reader meets a button, chosen when the row
// is the selected one.
class RowAccessible final : public QAccessibleWidget {
 public:
  explicit RowAccessible(TranscriptListRowView* row) : QAccessibleWidget(row, QAccessible::Button) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    // Read from the row when asked, so the state is not a second copy that could differ.
    s.selected = static_cast<TranscriptListRowView*>(widget())->row().selected;
    return s;
  }
  // Press first: it is the action a screen reader runs when the element is activated.
  QStringList actionNames() const override { return QStringList{pressAction()} << QAccessibleWidget::actionNames(); }
  // The callback is copied before it runs, so it stays alive even if the press destroys the row
  // that owns it. Nothing touches the row after that.
  void doAction(const QString& name) override {
    auto* row = static_cast<TranscriptListRowView*>(widget());
    if (name == pressAction()) {
      // The press may rebuild the list that holds the row.
      if (auto open = row->onClick) open();
    } else {
      QAccessibleWidget::doAction(name);
    }
  }
};

// Qt offers objects of every class to an installed factory; returning null for the others lets Qt
// go on to the next one.
QAccessibleInterface* rowFactory(const QString&, QObject* object) {
  if (auto* row = dynamic_cast<TranscriptListRowView*>(object)) return new RowAccessible(row);
  return nullptr;
}

}  // namespace

TranscriptListRowView::TranscriptListRowView(TranscriptListRow row, QWidget* parent)
    : QWidget(parent), m_row(std::move(row)) {
  // Before the name is set: naming it may already make the interface a screen reader is given.
  static const bool installed = [] {
    // Runs once per process, when the first row is made; later rows find the static already set.
    QAccessible::installFactory(rowFactory);
    return true;
  }();
  (void)installed;
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  // The row's data is set in this constructor and has no setter, so the name does not need to be
  // kept up to date.
  setAccessibleName(qs(m_row.title + ", " + m_row.status));
}

QSize TranscriptListRowView::sizeHint() const { return {240, listrow::height(m_row.preview.has_value())}; }

void TranscriptListRowView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  listrow::paint(p, rect(), m_row);
  paintKeyboardFocus(p, *this, QRectF(rect()), listrow::kRadius);
}

void TranscriptListRowView::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  // The keypad's Enter arrives with KeypadModifier set, so that bit is masked out. With any other
  // modifier the key is passed on, which leaves shortcuts such as Ctrl+Return to the parents.
  if ((e->modifiers() & ~Qt::KeypadModifier) || (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space))
    return QWidget::keyPressEvent(e);
  // Accepted so that the key does not travel on to the parent and act a second time there.
  e->accept();
  if (onClick) onClick();
}

// Acts on release inside the row, so a press can be taken back by dragging off it before letting
// go.
void TranscriptListRowView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->pos()) && onClick) onClick();
}

void TranscriptListRowView::contextMenuEvent(QContextMenuEvent* e) {
  if (onMenu) onMenu(e->globalPos());
}

}  // namespace dorvu::ui
