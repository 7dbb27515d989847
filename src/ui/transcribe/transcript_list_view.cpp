/*
 * Paints a long transcript list in one scroll area, without a widget per row, and handles its
 * mouse, keyboard and screen reader input. rebuild copies the pane's items and layoutItems gives
 * each a place; painting, hit tests and accessibility read those places. Items refer to
 * transcripts held by the store, so ensureCurrent must run before they are used after a store
 * change. Clicks and keys are passed to the pane, which owns the selection, while the view itself
 * keeps the keyboard's stop on a short-recordings control.
 */
#include "ui/transcribe/transcript_list_view.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include "storage/transcript_store.h"
#include "ui/kit/widgets.h"
#include "ui/transcribe/transcribe_widgets.h"
#include "ui/transcribe/transcript_list_row_view.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

constexpr int kInset = 8;
constexpr int kSpacing = 2;
constexpr FontToken kHeadingFont = Typeface::semibold10;
constexpr FontToken kMetaFont = Typeface::digits11;
using ListItem = TranscribePane::ListItem;

QString qs(const std::string& s) { return QString::fromStdString(s); }

int lineHeight(FontToken f) { return int(std::ceil(QFontMetricsF(Theme::shared().font(f)).height())); }

}  // namespace

TranscriptListView::TranscriptListView(TranscribePane& pane, QWidget* parent)
    : QAbstractScrollArea(parent), m_pane(pane) {
  makeQuietScrollArea(this);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setMouseTracking(true);
  setAccessibleName(qi18nc("Accessibility label of the list", "Transcripts"));
  // The items are in place before accessibility is installed, so a count asked for from then on
  // covers them.
  rebuild();
  installAccessibility(this);
}

// A short-recordings item counts twice, for its toggle and its delete button. Heading, row, short
// recordings, row are four items but five elements.
int TranscriptListView::paintedItemCount() const {
  int count = 0;
  for (const Laid& l : m_items) count += l.item.kind == ListItem::Kind::ShortRecordings ? 2 : 1;
  return count;
}

// Turns an element number into an item and a control. For heading, row, short recordings, row:
// element 2 is the toggle of item 2, element 3 its delete button and element 4 is item 3. Numbers
// out of range give a default Element, and callers test for a negative item before they index.
TranscriptListView::Element TranscriptListView::elementAt(int element) const {
  int at = 0;
  for (size_t i = 0; i < m_items.size() && at <= element; ++i) {
    if (at == element) return Element{int(i), false};
    ++at;
    if (m_items[i].item.kind == ListItem::Kind::ShortRecordings) {
      if (at == element) return Element{int(i), true};
      ++at;
    }
  }
  return {};
}

// The reverse of elementAt: the first element of an item. For a short-recordings item that is the
// toggle, so callers add 1 to reach the delete button.
int TranscriptListView::elementOf(int item) const {
  int at = 0;
  for (int i = 0; i < item && size_t(i) < m_items.size(); ++i)
    at += m_items[size_t(i)].item.kind == ListItem::Kind::ShortRecordings ? 2 : 1;
  return at;
}

PaintedItems::Item TranscriptListView::paintedItem(int element) const {
  Item out;
  const Element e = elementAt(element);
  if (e.item < 0) return out;
  const int index = e.item;
  const auto& item = m_items[size_t(index)].item;
  // Placed in the scroll area's own coordinates, where the screen reader looks for it.
  out.rect = placedRect(index).translated(viewport()->geometry().topLeft());
  switch (item.kind) {
    case ListItem::Kind::Heading: out.name = qs(item.title); break;
    case ListItem::Kind::Row: {
      // The row read as one: its title, the badge's label, its status and its preview.
      const TranscriptListRow row = m_pane.row(item);
      QStringList parts{qs(row.title)};
      if (row.example) parts << qi18n("Example meeting");
      parts << qs(row.status);
      if (row.preview) parts << qs(*row.preview);
      out.name = parts.join(QStringLiteral(", "));
      out.pressable = out.selectable = true;
      out.selected = m_pane.selection() == item.transcript->id;
      break;
    }
    case ListItem::Kind::ShortRecordings:
      // The toggle and Delete… each where they are drawn, with the tooltip that says what they do.
      if (e.deleteButton) {
        out.rect = shortDeleteRect(index).translated(viewport()->geometry().topLeft());
        out.name = qi18nc("Button: delete the short recordings", "Delete…");
        out.description = qs(TranscribePane::shortRecordingsDeleteTooltip(item.shortIds.size()));
      } else {
        out.rect = shortToggleRect(index).translated(viewport()->geometry().topLeft());
        out.name = qs(TranscribePane::shortRecordingsLabel(item.open, item.shortIds.size()));
        out.description = qi18n("Recordings under a minute, often a start by mistake");
      }
      out.pressable = out.focusable = true;
      // The stop is matched by day and by control, so at most one of the item's two elements
      // reports the focus.
      out.focused = m_key && m_key->day == item.title && m_key->deleteButton == e.deleteButton;
      break;
  }
  return out;
}

void TranscriptListView::pressPaintedItem(int element) {
  const Element e = elementAt(element);
  if (e.item < 0) return;
  // A copy, not a reference: the calls below can lead to a rebuild, which clears m_items.
  const ListItem item = m_items[size_t(e.item)].item;
  if (item.kind == ListItem::Kind::Row) m_pane.selectRow(item.transcript->id);
  else if (item.kind == ListItem::Kind::ShortRecordings && e.deleteButton)
    m_pane.askToDeleteShortRecordings(item.shortIds);
  else if (item.kind == ListItem::Kind::ShortRecordings) m_pane.toggleShortRecordings(item.title, item.open);
}

void TranscriptListView::rebuild() {
  const auto area = m_pane.listArea();
  m_items.clear();
  // Places start at zero and rows uncached; layoutItems sets the former and rowOf fills the latter
  // on demand.
  for (const auto& item : area.items) m_items.push_back(Laid{item, 0, 0, std::nullopt});
  // Remembered so that ensureCurrent can tell whether the store has changed since this list was
  // made.
  m_revision = m_pane.deps().store.revision();
  // The keyboard's stop goes with its row: after a delete, the list is stopped on as a whole.
  if (m_key && !keyItem()) m_key.reset();
  layoutItems();
  viewport()->update();
}

void TranscriptListView::ensureCurrent() {
  // The rows point into the store's list: a change of the store makes a new list first.
  if (m_revision != m_pane.deps().store.revision()) rebuild();
}

// Places items from top to bottom. If a heading's line is 13 high, the first heading starts at 8
// and takes 4 + 13 + 2 = 19; the next item starts at 8 + 19 + 2 = 29. A row 47 high there ends at
// 76, which makes the content 84 high with the lower inset.
void TranscriptListView::layoutItems() {
  int y = kInset;
  const int heading = lineHeight(kHeadingFont);
  const int meta = lineHeight(kMetaFont);
  for (size_t i = 0; i < m_items.size(); ++i) {
    Laid& l = m_items[i];
    if (i > 0) y += kSpacing;
    switch (l.item.kind) {
      case ListItem::Kind::Heading: l.height = (l.item.first ? 4 : 16) + heading + 2; break;
      // Asks just whether there is a preview, so laying out a long list does not build each row's
      // texts.
      case ListItem::Kind::Row: l.height = listrow::height(rowHasPreview(*l.item.transcript)); break;
      case ListItem::Kind::ShortRecordings: l.height = 4 + meta + 4; break;
    }
    l.top = y;
    y += l.height;
  }
  m_contentHeight = y + kInset;
  // Content shorter than the viewport gives a range of 0 to 0. When the list shrinks, the scroll
  // bar pulls its value back into the new range by itself.
  verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(24);
}

void TranscriptListView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // Text is cut, not wrapped, so a new width leaves the heights alone; the scroll range and page
  // step follow the new viewport height.
  layoutItems();
}

// Builds the row's texts when it is first painted and keeps them until the next rebuild, so rows
// never scrolled into view cost nothing here.
const TranscriptListRow& TranscriptListView::rowOf(Laid& laid) {
  if (!laid.row) laid.row = m_pane.row(laid.item);
  return *laid.row;
}

// The area of the chevron and label, used alike for painting, clicks and accessibility so that
// they cannot drift apart. The label starts 13 in, after the chevron's column; one 80.2 wide gives
// ceil(93.2) = 94.
QRect TranscriptListView::shortToggleRect(int index) const {
  const QRect r = placedRect(index);
  const QFontMetricsF m(Theme::shared().font(kMetaFont));
  const Laid& l = m_items[size_t(index)];
  const QString label = qs(TranscribePane::shortRecordingsLabel(l.item.open, l.item.shortIds.size()));
  return QRect(r.left() + 10, r.top(), int(std::ceil(13 + m.horizontalAdvance(label))), r.height());
}

// Sized to the button's text at the right edge, and shared by painting, clicks, tooltips and
// accessibility.
QRect TranscriptListView::shortDeleteRect(int index) const {
  const QRect r = placedRect(index);
  const QFontMetricsF m(Theme::shared().font(kMetaFont));
  const int w = int(std::ceil(m.horizontalAdvance(qi18nc("Button: delete the short recordings", "Delete…"))));
  return QRect(r.right() - 10 - w, r.top(), w, r.height());
}

void TranscriptListView::paintEvent(QPaintEvent*) {
  // Comes before the loop because the items are read through their transcript pointers there.
  ensureCurrent();
  QPainter p(viewport());
  Theme& theme = Theme::shared();
  const int offset = verticalScrollBar()->value();
  const int width = viewport()->width();
  const QFont headingFont = [&] {
    QFont f = theme.font(kHeadingFont);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return f;
  }();
  for (size_t i = 0; i < m_items.size(); ++i) {
    Laid& l = m_items[i];
    const int top = l.top - offset;
    // Items are ordered by their tops: those above the viewport are skipped, and the first one
    // below it ends the loop.
    if (top + l.height < 0) continue;
    if (top > viewport()->height()) break;
    const QRect r(kInset, top, width - 2 * kInset, l.height);
    switch (l.item.kind) {
      case ListItem::Kind::Heading: {
        p.setFont(headingFont);
        p.setPen(theme.color(Swatch::inkTertiary));
        // QRect::bottom() is the last row inside the rectangle, hence the + 1 below. For a first
        // heading 19 high with a 13 high line the text starts at 18 - 2 - 13 + 1 = 4, which leaves
        // the 2 under it that the layout reserved.
        const int h = lineHeight(kHeadingFont);
        // Upper case without the locale's rules, as the headings are drawn everywhere.
        p.drawText(QRect(r.left() + 10, r.bottom() - 2 - h + 1, r.width() - 20, h), Qt::AlignLeft | Qt::AlignVCenter,
                   qs(l.item.title).toUpper());
        break;
      }
      case ListItem::Kind::Row: listrow::paint(p, r, rowOf(l)); break;
      case ListItem::Kind::ShortRecordings: {
        const QFont meta = theme.font(kMetaFont);
        p.setFont(meta);
        p.setPen(theme.color(Swatch::inkTertiary));
        // The rectangle is in viewport coordinates already, since placedRect takes the scroll
        // offset off.
        const QRect toggle = shortToggleRect(int(i));
        p.setFont(theme.font(FontToken{9, FontWeight::Semibold}));
        p.drawText(QRect(toggle.left(), toggle.top(), 9, toggle.height()), Qt::AlignCenter,
                   symbolGlyph(l.item.open ? "chevron.down" : "chevron.right"));
        p.setFont(meta);
        p.drawText(QRect(toggle.left() + 13, toggle.top(), toggle.width() - 13, toggle.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   qs(TranscribePane::shortRecordingsLabel(l.item.open, l.item.shortIds.size())));
        p.setPen(theme.color(Swatch::accent));
        p.drawText(shortDeleteRect(int(i)), Qt::AlignRight | Qt::AlignVCenter,
                   qi18nc("Button: delete the short recordings", "Delete…"));
        // The ring shows only while the keyboard is in use, as on the kit's buttons.
        if (m_key && m_key->day == l.item.title && hasFocus() && KeyboardNavigation::shared().active()) {
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setBrush(Qt::NoBrush);
          p.setPen(QPen(theme.color(Swatch::highlight), 2));
          p.drawRoundedRect(QRectF(keyStopRect(int(i), m_key->deleteButton)).adjusted(1, 1, -1, -1), 4, 4);
          p.restore();
        }
        break;
      }
    }
  }
}

// Scrolls the item into view and then returns its place, so it is not a plain getter. In a
// viewport 300 high at offset 0, an item at 290 with height 47 ends at 337; the bar moves to 37
// and the item is returned at 253.
QRect TranscriptListView::itemRect(int index) {
  ensureCurrent();
  if (index < 0 || size_t(index) >= m_items.size()) return {};
  const Laid& l = m_items[size_t(index)];
  QScrollBar* bar = verticalScrollBar();
  if (l.top < bar->value()) bar->setValue(l.top);
  else if (l.top + l.height > bar->value() + viewport()->height())
    bar->setValue(l.top + l.height - viewport()->height());
  return QRect(kInset, l.top - bar->value(), viewport()->width() - 2 * kInset, l.height);
}

// The item's place without scrolling. Painting and accessibility need this one, because itemRect
// would move the list while it is being drawn or queried.
QRect TranscriptListView::placedRect(int index) const {
  if (index < 0 || size_t(index) >= m_items.size()) return {};
  const Laid& l = m_items[size_t(index)];
  return QRect(kInset, l.top - verticalScrollBar()->value(), viewport()->width() - 2 * kInset, l.height);
}

// None when the transcript has no row in the list at present, so callers must check before they
// index.
std::optional<int> TranscriptListView::rowIndex(const Uuid& id) const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i].item.kind == ListItem::Kind::Row && m_items[i].item.transcript->id == id) return int(i);
  return std::nullopt;
}

// Only the height is compared, and the lower edge is not part of the item. An item at 8 with
// height 19 covers 8 to 26; points in the spacing after it or in the insets belong to no item.
std::optional<int> TranscriptListView::itemAt(const QPoint& pos) {
  ensureCurrent();
  const int y = pos.y() + verticalScrollBar()->value();
  for (size_t i = 0; i < m_items.size(); ++i)
    if (y >= m_items[i].top && y < m_items[i].top + m_items[i].height) return int(i);
  return std::nullopt;
}

void TranscriptListView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  auto index = itemAt(e->pos());
  if (!index) return;
  // Copied because selecting, toggling or deleting can rebuild the list while the item is still in
  // use.
  const ListItem item = m_items[size_t(*index)].item;
  if (item.kind == ListItem::Kind::Row) {
    // Cleared first, so the arrow keys go on from the clicked row and not from a control used
    // earlier.
    m_key.reset();
    setFocus(Qt::MouseFocusReason);
    m_pane.selectRow(item.transcript->id);
  } else if (item.kind == ListItem::Kind::ShortRecordings) {
    // A clicked control takes the focus, as a button does, so the keyboard goes on from there.
    const bool del = shortDeleteRect(*index).contains(e->pos());
    // The stretch between the toggle and the button does nothing and does not take the focus.
    if (!del && !shortToggleRect(*index).contains(e->pos())) return;
    setFocus(Qt::MouseFocusReason);
    // Set before the pane is called, so that a rebuild caused by the call can keep the stop or
    // drop it along with its row.
    m_key = KeyStop{item.title, del};
    viewport()->update();
    if (del) m_pane.askToDeleteShortRecordings(item.shortIds);
    else m_pane.toggleShortRecordings(item.title, item.open);
  }
}

void TranscriptListView::contextMenuEvent(QContextMenuEvent* e) {
  auto index = itemAt(e->pos());
  if (!index || m_items[size_t(*index)].item.kind != ListItem::Kind::Row) return;
  // The id is taken by value, so filling the menu does not depend on the item staying in m_items.
  const Uuid id = m_items[size_t(*index)].item.transcript->id;
  if (m_menu) m_menu->deleteLater();
  m_menu = new QMenu(this);
  fillMenu(m_menu, m_pane.rowMenu(id));
  // deleteLater waits for the event loop, so the chosen action can still run after the menu hides.
  connect(m_menu, &QMenu::aboutToHide, m_menu, [menu = m_menu] { menu->deleteLater(); });
  // An older menu may be destroyed after a newer one has taken its place; comparing with the
  // captured pointer keeps the newer one from being forgotten.
  connect(m_menu, &QObject::destroyed, this, [this, menu = m_menu] {
    if (m_menu == menu) m_menu = nullptr;
  });
  // popup() returns at once, which is why the menu is kept in a member and cleaned up through
  // signals.
  m_menu->popup(e->globalPos());
}

// Finds the stop by its day and not by a stored index, so it still points at the right item after
// a rebuild has moved things. None means that no stop is set or that its row has gone.
std::optional<int> TranscriptListView::keyItem() const {
  if (!m_key) return std::nullopt;
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i].item.kind == ListItem::Kind::ShortRecordings && m_items[i].item.title == m_key->day) return int(i);
  return std::nullopt;
}

// Widened by 4 on both sides so that the focus ring does not touch the text.
QRect TranscriptListView::keyStopRect(int item, bool deleteButton) const {
  return (deleteButton ? shortDeleteRect(item) : shortToggleRect(item)).adjusted(-4, 0, 4, 0);
}

// Moves the stop, or clears it when given none. The item is scrolled into view before the
// announcement, so a screen reader that asks for its rectangle gets a visible one.
void TranscriptListView::setKeyStop(std::optional<KeyStop> stop) {
  m_key = std::move(stop);
  viewport()->update();
  if (auto index = keyItem()) {
    itemRect(*index);
    announceFocus(this, elementOf(*index) + (m_key->deleteButton ? 1 : 0));
  }
}

bool TranscriptListView::tabKeyStop(bool next) {
  ensureCurrent();
  // The list itself comes first (the arrow keys move its selection), then each short-recordings
  // row's toggle and Delete…, in list order.
  std::vector<KeyStop> stops;
  for (const Laid& l : m_items)
    if (l.item.kind == ListItem::Kind::ShortRecordings) {
      stops.push_back({l.item.title, false});
      stops.push_back({l.item.title, true});
    }
  // -1 stands for the list as a whole, the place before the first control.
  long at = -1;
  if (keyItem())
    for (size_t i = 0; i < stops.size(); ++i)
      if (stops[i].day == m_key->day && stops[i].deleteButton == m_key->deleteButton) at = long(i);
  // With two short-recordings rows the stops are 0 to 3. Tab from 3 leads to 4 and Shift+Tab from
  // the list leads to -2; both return false, so the focus leaves the view. Shift+Tab from 0 gives
  // -1 and returns to the list itself.
  const long to = at + (next ? 1 : -1);
  if (to < -1 || to >= long(stops.size())) return false;
  setKeyStop(to < 0 ? std::nullopt : std::optional(stops[size_t(to)]));
  if (to < 0) announceFocus(this, -1);
  return true;
}

// Moves up or down when a short-recordings control is at the start or the end of the step. True
// means the key has been dealt with; false leaves it to the selection's own move.
bool TranscriptListView::arrowKeyStop(int step) {
  ensureCurrent();
  const bool onControl = keyItem().has_value();
  // A control with the stop is the starting point; otherwise the selected row is, and without
  // either there is nowhere to step from.
  std::optional<int> from = onControl ? keyItem() : std::nullopt;
  if (!from && m_pane.selection()) from = rowIndex(*m_pane.selection());
  if (!from) return false;
  for (int i = *from + step; i >= 0 && size_t(i) < m_items.size(); i += step) {
    const ListItem& item = m_items[size_t(i)].item;
    if (item.kind == ListItem::Kind::ShortRecordings) {
      setKeyStop(KeyStop{item.title, false});
      return true;
    }
    // Headings are passed over, and the loop goes on in the same direction.
    if (item.kind != ListItem::Kind::Row) continue;
    // From one row to the next is the selection's own move.
    if (!onControl) return false;
    // Taken before the transcript is opened, since that may change the list. The row's index is
    // looked up again afterwards for the same reason.
    const Uuid id = item.transcript->id;
    setKeyStop(std::nullopt);
    m_pane.openTranscript(id);
    scrollToSelection();
    if (auto after = rowIndex(id)) announceSelection(this, {elementOf(*after)});
    return true;
  }
  // From a control with nothing further that way the key is used up, so the selection does not
  // jump from somewhere else. From a row it is left to the caller.
  return onControl;
}

// Qt calls this for Tab and Shift+Tab. The inner stops are tried first; once they run out, the
// stop is cleared and the focus moves to the neighbouring widget.
bool TranscriptListView::focusNextPrevChild(bool next) {
  if (hasFocus() && tabKeyStop(next)) return true;
  m_key.reset();
  return QAbstractScrollArea::focusNextPrevChild(next);
}

// Reasons other than Tab and Shift+Tab keep the stop as it was, so a return to the window goes on
// at the same control.
void TranscriptListView::focusInEvent(QFocusEvent* e) {
  // Coming back with Shift+Tab lands on the last control, as it would among buttons.
  if (e->reason() == Qt::TabFocusReason) m_key.reset();
  else if (e->reason() == Qt::BacktabFocusReason) {
    m_key.reset();
    ensureCurrent();
    // Counts down with an unsigned index: three items are visited as 2, 1, 0, and an empty list
    // skips the loop.
    for (size_t i = m_items.size(); i-- > 0;)
      if (m_items[i].item.kind == ListItem::Kind::ShortRecordings) {
        m_key = KeyStop{m_items[i].item.title, true};
        break;
      }
  }
  QAbstractScrollArea::focusInEvent(e);
  viewport()->update();
  if (auto index = keyItem()) itemRect(*index);
}

void TranscriptListView::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  // The focus ring depends on hasFocus(), so it has to be painted again once the focus has gone.
  viewport()->update();
}

void TranscriptListView::keyPressEvent(QKeyEvent* e) {
  ensureCurrent();
  // While a control has the stop, Left goes to the toggle, Right to the delete button, and Space,
  // Return or Enter presses it. Other keys fall through to the handling below.
  if (auto index = keyItem()) {
    switch (e->key()) {
      case Qt::Key_Left:
      case Qt::Key_Right: setKeyStop(KeyStop{m_key->day, e->key() == Qt::Key_Right}); return;
      case Qt::Key_Space:
      case Qt::Key_Return:
      case Qt::Key_Enter: pressPaintedItem(elementOf(*index) + (m_key->deleteButton ? 1 : 0)); return;
      default: break;
    }
  }
  // The controls get the arrow key first; otherwise the selection would step past a
  // short-recordings row without stopping.
  if ((e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) && arrowKeyStop(e->key() == Qt::Key_Down ? 1 : -1)) return;
  if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) {
    // Looked up before the move, because both the row that loses the selection and the one that
    // gains it are announced.
    const auto before = m_pane.selection() ? rowIndex(*m_pane.selection()) : std::nullopt;
    if (m_pane.moveSelection(e->key() == Qt::Key_Down ? 1 : -1)) {
      scrollToSelection();
      // A screen reader follows the arrow keys as a sighted user follows the filled row.
      std::vector<int> changed;
      if (before) changed.push_back(elementOf(*before));
      if (auto after = m_pane.selection() ? rowIndex(*m_pane.selection()) : std::nullopt)
        changed.push_back(elementOf(*after));
      announceSelection(this, changed);
      return;
    }
  }
  // Also reached when the selection could not move, so an arrow key then scrolls the list in the
  // usual way.
  QAbstractScrollArea::keyPressEvent(e);
}

// Calls itemRect for its scrolling and drops the rectangle. A selection without a row leaves the
// position as it is.
void TranscriptListView::scrollToSelection() {
  ensureCurrent();
  if (auto sel = m_pane.selection())
    if (auto index = rowIndex(*sel)) itemRect(*index);
}

bool TranscriptListView::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    if (auto index = itemAt(help->pos());
        index && m_items[size_t(*index)].item.kind == ListItem::Kind::ShortRecordings) {
      const auto& item = m_items[size_t(*index)].item;
      // Everywhere on the row outside the delete button shows the toggle's text, including the
      // empty stretch between the two.
      const QString tip = shortDeleteRect(*index).contains(help->pos())
                              ? qs(TranscribePane::shortRecordingsDeleteTooltip(item.shortIds.size()))
                              : qi18n("Recordings under a minute, often a start by mistake");
      QToolTip::showText(help->globalPos(), tip, viewport());
      return true;
    }
    // Over any other item a tooltip left from before is hidden, and the event counts as handled.
    QToolTip::hideText();
    return true;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

}  // namespace dorvu::ui
