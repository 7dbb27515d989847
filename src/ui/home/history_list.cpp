/*
 * Shows the history as a searchable list that keeps widgets just for the rows in view. HistoryHalf
 * asks its filter for the visible positions and hands LazyRowsView their ids and a function that
 * builds a row. The list computes tops and heights from positions, with one opening and one
 * closing row as exceptions, and layOutRows makes, places and drops widgets after a change. Taps
 * and bridge publishes reach filter one event-loop turn later, because they can start inside a row
 * that the rebuild deletes.
 */
#include "ui/home/history_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "storage/stats_store.h"
#include "ui/home/history_bridge.h"
#include "ui/home/history_row.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/motion.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

LazyRowsView::LazyRowsView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  // The rows' controls are the keyboard's stops; the list itself, with no ring and no name, is
  // none (as Home's scroll area).
  setFocusPolicy(Qt::NoFocus);
}

void LazyRowsView::setColumn(int maxWidth, int pad) {
  m_maxWidth = maxWidth;
  m_pad = pad;
  layOutRows();
}

// The padding counts inside the maximum width: a viewport of 1000 with a maximum of 760 and a pad
// of 20 gives left 120 + 20 = 140 and width 720. The height is left at 0.
QRect LazyRowsView::columnRect() const {
  const int available = viewport()->width();
  const int column = std::min(available, m_maxWidth);
  const int left = (available - column) / 2 + m_pad;
  return {left, 0, std::max(0, column - 2 * m_pad), 0};
}

// Swaps in a new list. What the motion needs of the old one (tops, pictures, the open row) is read
// before its widgets go, and the new ids and open height are set before the motion starts. Old
// widgets are not reused, since the new make function may give the same id other content.
void LazyRowsView::setRows(std::vector<std::string> ids, std::optional<std::string> expanded, MakeRow make,
                           Change change) {
  // Ends a running motion first, so the tops read below are resting values and not those of a
  // half-way frame.
  finishMotion();
  const std::optional<std::string> wasExpanded =
      m_expanded && *m_expanded < m_ids.size() ? std::optional<std::string>(m_ids[*m_expanded]) : std::nullopt;
  const int wasExpandedHeight = m_expandedHeight;
  const int scroll = verticalScrollBar()->value();
  std::vector<std::string> oldIDs;
  std::unordered_map<std::string, int> oldTops;
  std::map<std::string, std::pair<QRect, QPixmap>> leaving;
  if (change == Change::Entries) {
    oldIDs = m_ids;
    oldTops.reserve(m_ids.size());
    for (size_t i = 0; i < m_ids.size(); ++i) oldTops[m_ids[i]] = rowTop(i);
    const std::set<std::string> staying(ids.begin(), ids.end());
    // Rows about to go are kept as pictures in content coordinates: a row at y 50 under a scroll
    // of 300 is stored at 350, and passing takes off the scroll of the moment.
    for (auto& [id, row] : m_live)
      if (!staying.count(id) && row->isVisible()) leaving[id] = {row->geometry().translated(0, scroll), row->grab()};
  }
  for (auto& [id, row] : m_live) {
    row->hide();
    // Deleted later and not at once, as an event of the row may still be in progress.
    row->deleteLater();
  }
  m_live.clear();
  m_ids = std::move(ids);
  m_make = std::move(make);
  m_expanded.reset();
  if (expanded) {
    auto it = std::find(m_ids.begin(), m_ids.end(), *expanded);
    if (it != m_ids.end()) m_expanded = static_cast<size_t>(it - m_ids.begin());
  }
  // Has to come before the layout, since the tops below the open row depend on its height.
  measureExpanded();
  // An entries change that leaves the same ids in the same order starts no motion and just shows
  // the new rows.
  if (change == Change::OpenRow && wasExpanded != expanded) startOpening(wasExpanded, wasExpandedHeight);
  else if (change == Change::Entries && (oldIDs != m_ids)) startEntriesChange(oldIDs, oldTops, std::move(leaving));
  layOutRows();
}

// Puts the state at the end of both motions; the caller lays out afterwards. Stopping midway emits
// no finished signal, so the reset is done here by hand.
void LazyRowsView::finishMotion() {
  if (m_openMotion) m_openMotion->stop();
  if (m_entriesMotion) m_entriesMotion->stop();
  m_openShare = 1;
  m_closing.reset();
  m_fromTop.clear();
  m_leaving.clear();
  m_arriving.clear();
  m_arrivingPictures.clear();
}

void LazyRowsView::startOpening(const std::optional<std::string>& closingID, int closingHeight) {
  if (closingID) {
    auto it = std::find(m_ids.begin(), m_ids.end(), *closingID);
    if (it != m_ids.end()) {
      m_closing = static_cast<size_t>(it - m_ids.begin());
      m_closingHeight = closingHeight;
    }
  }
  // Made on first use and kept. setRows has stopped it by the time of a later tap, so start() runs
  // it from the beginning.
  if (!m_openMotion) {
    m_openMotion = new QVariantAnimation(this);
    m_openMotion->setObjectName(QStringLiteral("historyRowOpen"));
    m_openMotion->setDuration(DorvuMotion::historyRowOpenMs);
    m_openMotion->setEasingCurve(QEasingCurve::InOutQuad);
    m_openMotion->setStartValue(0.0);
    m_openMotion->setEndValue(1.0);
    connect(m_openMotion, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      m_openShare = v.toDouble();
      layOutRows();
    });
    connect(m_openMotion, &QVariantAnimation::finished, this, [this] {
      m_openShare = 1;
      m_closing.reset();
      layOutRows();
    });
  }
  m_openShare = 0;
  m_openMotion->start();
}

// With old ids A, B and new ids C, A, B, row C arrives while A and B travel from their old tops.
// Rows that left are drawn from the pictures passed in.
void LazyRowsView::startEntriesChange(const std::vector<std::string>& oldIDs,
                                      const std::unordered_map<std::string, int>& oldTops,
                                      std::map<std::string, std::pair<QRect, QPixmap>> leaving) {
  const std::set<std::string> before(oldIDs.begin(), oldIDs.end());
  for (const auto& id : m_ids) {
    if (!before.count(id)) m_arriving.insert(id);
    else if (auto it = oldTops.find(id); it != oldTops.end()) m_fromTop[id] = it->second;
  }
  m_leaving = std::move(leaving);
  if (!m_entriesMotion) {
    m_springMs = DorvuMotion::springSettleMs(DorvuMotion::historyReloadResponse, DorvuMotion::historyReloadDamping);
    m_entriesMotion = new QVariantAnimation(this);
    m_entriesMotion->setObjectName(QStringLiteral("historyRowsChange"));
    // The value is the spring's time; its share of the way is read from the spring.
    m_entriesMotion->setDuration(m_springMs);
    m_entriesMotion->setStartValue(0.0);
    // Left on the default linear curve; an easing on top would bend the spring's own timing.
    m_entriesMotion->setEndValue(double(m_springMs));
    connect(m_entriesMotion, &QVariantAnimation::valueChanged, this, [this] {
      layOutRows();
      viewport()->update();
    });
    connect(m_entriesMotion, &QVariantAnimation::finished, this, [this] {
      // Emptying the arriving set first lets the layout show those rows as widgets in place of
      // their pictures.
      finishMotion();
      layOutRows();
      viewport()->update();
    });
  }
  m_entriesMotion->start();
}

// Share of the way covered, and 1 when no entries motion runs, which leaves the rows at their
// resting places.
double LazyRowsView::springShare() const {
  if (!m_entriesMotion || m_entriesMotion->state() == QAbstractAnimation::Stopped) return 1;
  const double ms = m_entriesMotion->currentValue().toDouble();
  return DorvuMotion::underdampedSpring(ms / 1000.0, DorvuMotion::historyReloadResponse,
                                        DorvuMotion::historyReloadDamping);
}

void LazyRowsView::setHovered(const std::optional<std::string>& id) {
  m_hovered = id;
  for (auto& [rowID, row] : m_live) row->setHovered(id && *id == rowID);
}

// The height is asked of a real row at the current column width, so one is built even when the
// open row is out of view. It goes into m_live, where layOutRows takes it over or deletes it.
void LazyRowsView::measureExpanded() {
  m_expandedHeight = 0;
  if (!m_expanded || !m_make) return;
  const std::string& id = m_ids[*m_expanded];
  HistoryRow* row = m_live.count(id) ? m_live[id] : nullptr;
  if (!row) {
    row = m_make(*m_expanded, viewport());
    m_live[id] = row;
  }
  // Not below the collapsed height, which keeps extraHeight from going negative.
  m_expandedHeight = std::max(row->heightForWidth(columnRect().width()), HistoryRow::collapsedHeight());
}

// With 40 collapsed, an open height of 200 and a share of 0.25, the opening row adds 160 * 0.25 =
// 40, while a row closing from 120 still adds 80 * 0.75 = 60.
int LazyRowsView::extraHeight(size_t position) const {
  // The row opening grows and the one closing shrinks over the same ease.
  const int collapsed = HistoryRow::collapsedHeight();
  if (m_expanded && *m_expanded == position)
    return static_cast<int>(std::lround((m_expandedHeight - collapsed) * m_openShare));
  if (m_closing && *m_closing == position)
    return static_cast<int>(std::lround((m_closingHeight - collapsed) * (1 - m_openShare)));
  return 0;
}

int LazyRowsView::rowHeight(size_t position) const { return HistoryRow::collapsedHeight() + extraHeight(position); }

// Worked out without walking the rows above. With 40 collapsed and a gap of 1, row 3 stands at
// 123, or at 283 when row 1 is open by 160 more. The comparisons are strict because a row's own
// extra height does not move its top.
int LazyRowsView::rowTop(size_t position) const {
  // Rows stand one point apart, so the page shows a hairline between them.
  const int step = HistoryRow::collapsedHeight() + Space::hair;
  int top = static_cast<int>(position) * step;
  if (m_expanded && position > *m_expanded) top += extraHeight(*m_expanded);
  if (m_closing && position > *m_closing) top += extraHeight(*m_closing);
  return top;
}

int LazyRowsView::contentHeight() const {
  if (m_ids.empty()) return 0;
  const size_t last = m_ids.size() - 1;
  return rowTop(last) + rowHeight(last);
}

// Reuses or builds the rows in view and deletes the rest, so the number of widgets follows the
// view's height and not the length of the history.
void LazyRowsView::layOutRows() {
  const int viewHeight = viewport()->height();
  // A shorter range can change the value, and the scroll area then calls this method again through
  // scrollContentsBy. That happens before the value is read and m_live is touched here.
  verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewHeight));
  verticalScrollBar()->setPageStep(viewHeight);
  verticalScrollBar()->setSingleStep(HistoryRow::collapsedHeight());
  const int top = verticalScrollBar()->value();
  const QRect column = columnRect();
  const double spring = springShare();
  // The first row in view, by a binary search over the monotone row tops.
  size_t lo = 0, hi = m_ids.size();
  // Looks for the first row that ends below the scroll value. With rows 40 high, a step of 41 and
  // a scroll of 100, rows 0 and 1 end at 40 and 81, so row 2 is first.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (rowTop(mid) + rowHeight(mid) <= top) lo = mid + 1;
    else hi = mid;
  }
  // Rows still wanted move over from m_live, so what is left there after the loop is out of view
  // and can go.
  std::map<std::string, HistoryRow*> keep;
  for (size_t i = lo; i < m_ids.size() && rowTop(i) < top + viewHeight; ++i) {
    const std::string& id = m_ids[i];
    HistoryRow* row = nullptr;
    if (auto it = m_live.find(id); it != m_live.end()) {
      row = it->second;
      m_live.erase(it);
    } else if (m_make) {
      row = m_make(i, viewport());
    }
    if (!row) continue;
    // The offset shrinks as the share grows: a row that stood at 82 and belongs at 123 is placed
    // at 82 for share 0 and at 123 for share 1.
    int y = rowTop(i);
    // A row that stays moves from where it stood before the reload.
    if (auto from = m_fromTop.find(id); from != m_fromTop.end())
      y += static_cast<int>(std::lround((from->second - y) * (1 - spring)));
    row->setGeometry(column.left(), y - top, column.width(), rowHeight(i));
    row->setHovered(m_hovered && *m_hovered == id);
    // An arriving row is drawn as its picture while it grows and fades in.
    const bool arriving = m_arriving.count(id) > 0;
    // Taken once, after the geometry is set, so the picture has the row's real size.
    if (arriving && !m_arrivingPictures.count(id)) m_arrivingPictures[id] = row->grab();
    row->setVisible(!arriving);
    keep[id] = row;
  }
  for (auto& [id, row] : m_live) {
    row->hide();
    row->deleteLater();
  }
  m_live = std::move(keep);
}

// Leaving rows shrink from full size to the small scale while arriving ones grow from it: with a
// scale of 0.9 and a share of 0.5 both stand at 0.95, half opaque. The opacity is clamped because
// a spring can overshoot 1.
std::vector<LazyRowsView::Passing> LazyRowsView::passing() const {
  std::vector<Passing> out;
  if (!m_entriesMotion || m_entriesMotion->state() == QAbstractAnimation::Stopped) return out;
  const double spring = springShare();
  const double small = DorvuMotion::historyRowTransitionScale;
  const int top = verticalScrollBar()->value();
  for (const auto& [id, left] : m_leaving)
    out.push_back(
        {id, false, left.first.translated(0, -top), 1 - (1 - small) * spring, std::clamp(1 - spring, 0.0, 1.0)});
  for (const auto& [id, row] : m_live)
    if (m_arriving.count(id))
      out.push_back({id, true, row->geometry(), small + (1 - small) * spring, std::clamp(spring, 0.0, 1.0)});
  return out;
}

// m_live is ordered by id, so the rows are sorted by list position to come out from top to bottom.
std::vector<HistoryRow*> LazyRowsView::liveRows() const {
  std::vector<std::pair<size_t, HistoryRow*>> ordered;
  for (const auto& [id, row] : m_live) {
    auto it = std::find(m_ids.begin(), m_ids.end(), id);
    ordered.emplace_back(static_cast<size_t>(it - m_ids.begin()), row);
  }
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<HistoryRow*> out;
  for (auto& [position, row] : ordered) out.push_back(row);
  return out;
}

void LazyRowsView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new width can change the open row's height, so it is measured before the rows are placed.
  measureExpanded();
  layOutRows();
}

void LazyRowsView::scrollContentsBy(int, int) { layOutRows(); }

// Draws the pictures of arriving and leaving rows; the other rows are child widgets that paint
// themselves.
void LazyRowsView::paintEvent(QPaintEvent*) {
  const auto rows = passing();
  if (rows.empty()) return;
  QPainter p(viewport());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const Passing& row : rows) {
    const QPixmap* picture = nullptr;
    if (row.arriving) {
      auto it = m_arrivingPictures.find(row.id);
      if (it != m_arrivingPictures.end()) picture = &it->second;
    } else if (auto it = m_leaving.find(row.id); it != m_leaving.end()) {
      picture = &it->second.second;
    }
    if (!picture) continue;
    // Scaled about the row's centre.
    p.save();
    p.setOpacity(row.opacity);
    p.translate(QRectF(row.rect).center());
    p.scale(row.scale, row.scale);
    // The origin is the row's centre by now, so a row of 700 by 40 is drawn from (-350, -20).
    p.drawPixmap(QRectF(-row.rect.width() / 2.0, -row.rect.height() / 2.0, row.rect.width(), row.rect.height()),
                 *picture, QRectF(picture->rect()));
    p.restore();
  }
}

// The search and the bridge are connected, and refresh is called, after the header, body and
// footer exist, because filter writes to widgets in those three parts.
HistoryHalf::HistoryHalf(Services services, std::optional<TimePoint> day, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_day(day) {
  setObjectName(QStringLiteral("historyHalf"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, Space::m, 0, Space::m);
  headerRow->setSpacing(Space::m);
  m_search = new SearchField(qi18nc("History: search field placeholder", "Search"), Size::searchField, Swatch::well,
                             false, header);
  headerRow->addWidget(m_search);
  ChipButton::Look chip;
  chip.symbol = "calendar";
  chip.trailingSymbol = "xmark";
  chip.ink = Swatch::ink;
  chip.fill = Swatch::highlight;
  chip.fillOpacity = 0.14;
  m_dayChip = new ChipButton({}, chip, header);
  m_dayChip->setObjectName(QStringLiteral("historyDayChip"));
  m_dayChip->setToolTip(qi18nc("History: tooltip of the chosen day's chip", "Show every day"));
  m_dayChip->setAccessibleDescription(
      qi18nc("History: accessibility hint of the chosen day's chip", "Shows every day again"));
  connect(m_dayChip, &QAbstractButton::clicked, this, [this] {
    if (m_services.clearDay) m_services.clearDay();
  });
  headerRow->addWidget(m_dayChip);
  headerRow->addStretch(1);
  ChipButton::Look exportLook;
  exportLook.symbol = "square.and.arrow.up";
  exportLook.ink = Swatch::ink;
  exportLook.fill = Swatch::well;
  m_export = new ChipButton(qi18nc("History: button", "Export"), exportLook, header);
  m_export->setObjectName(QStringLiteral("historyExport"));
  m_export->setToolTip(qi18nc("History: tooltip", "Export history to Markdown or CSV"));
  connect(m_export, &QAbstractButton::clicked, this, [this] {
    if (m_services.actions) m_services.actions->exportHistory();
  });
  headerRow->addWidget(m_export);
  stack->addWidget(readableColumn(header, Size::historyColumn, Space::xxl, false, false, this));

  auto* body = new QWidget(this);
  // Three pages share the body: no history, nothing found, and the rows. filter picks the one on
  // show.
  m_body = new QStackedLayout(body);
  m_emptyHost = new QWidget(body);
  auto* emptyColumn = new QVBoxLayout(m_emptyHost);
  emptyColumn->setContentsMargins(0, 0, 0, 0);
  m_empty = new PaneEmptyState("waveform.path", qs(HistoryTexts::emptyTitle()), {}, {}, {}, m_emptyHost);
  emptyColumn->addWidget(readableColumn(m_empty, Size::historyColumn, Space::xxl, true, false, m_emptyHost));
  emptyColumn->addStretch(1);
  m_body->addWidget(m_emptyHost);
  m_noMatch = new Label({}, Swatch::inkSecondary, Typeface::medium13, body);
  m_noMatch->setObjectName(QStringLiteral("historyNoMatch"));
  m_noMatch->setAlignment(Qt::AlignCenter);
  m_body->addWidget(m_noMatch);
  m_rows = new LazyRowsView(body);
  m_rows->setObjectName(QStringLiteral("historyRows"));
  m_rows->setColumn(Size::historyColumn, Space::xxl);
  m_body->addWidget(m_rows);
  stack->addWidget(body, 1);

  auto* footer = new QWidget;
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(0, Space::l, 0, Space::l);
  footerRow->setSpacing(Space::m);
  ChipButton::Look countLook;
  countLook.symbol = "lock";
  countLook.font = Typeface::digits11;
  countLook.ink = Swatch::inkTertiary;
  countLook.padX = 0;
  countLook.padY = Space::xxs;
  m_count = new ChipButton({}, countLook, footer);
  m_count->setObjectName(QStringLiteral("historyCount"));
  m_count->setToolTip(qi18nc("History: tooltip", "Show the folder in the file manager"));
  connect(m_count, &QAbstractButton::clicked, this, [this] {
    if (m_services.actions) m_services.actions->revealHistoryFolder();
  });
  footerRow->addWidget(m_count);
  footerRow->addStretch(1);
  ChipButton::Look clearLook;
  clearLook.symbol = "trash";
  clearLook.font = Typeface::digits11;
  clearLook.ink = Swatch::danger;
  clearLook.padX = 0;
  clearLook.padY = Space::xxs;
  m_clear = new ChipButton(qi18nc("History: button", "Clear All"), clearLook, footer);
  m_clear->setObjectName(QStringLiteral("historyClearAll"));
  connect(m_clear, &QAbstractButton::clicked, this, [this] {
    if (m_services.actions) m_services.actions->confirmClearAll();
  });
  footerRow->addWidget(m_clear);
  stack->addWidget(readableColumn(footer, Size::historyColumn, Space::xxl, false, false, this));

  // The open row stays open while the search narrows the list around it.
  connect(m_search->edit(), &QLineEdit::textChanged, this, [this] { filter(); });
  if (m_services.bridge) {
    QPointer<HistoryHalf> self(this);
    m_observer = m_services.bridge->observe([self] {
      // The bridge may publish while a row's own button is still on the stack.
      if (!self || self->m_refreshQueued) return;
      self->m_refreshQueued = true;
      QTimer::singleShot(0, self, [self] {
        if (!self) return;
        // Cleared before the refresh, so a publish during it can queue another one.
        self->m_refreshQueued = false;
        self->refresh();
      });
    });
  }
  refresh();
  // Set after the first refresh, so the rows shown on opening are not animated as a change.
  m_built = true;
}

HistoryHalf::~HistoryHalf() {
  // The bridge has to outlive this widget, since it is still called here.
  if (m_services.bridge) m_services.bridge->removeObserver(m_observer);
}

// Another day closes the open row, unlike a new search, which leaves m_expandedID alone.
void HistoryHalf::setDay(std::optional<TimePoint> day) {
  m_day = day;
  m_expandedID.reset();
  filter();
}

void HistoryHalf::refresh() {
  if (!m_services.bridge) return;
  bool reloaded = false;
  // A dictionary change does not raise the revision, so the index is kept and the rows are just
  // rebuilt with new marks. After a reload the index has to be renewed before filter asks it for
  // positions.
  if (m_indexedRevision != m_services.bridge->entriesRevision() ||
      m_filter.size() != m_services.bridge->entries().size()) {
    m_filter.index(m_services.bridge->entries());
    m_indexedRevision = m_services.bridge->entriesRevision();
    reloaded = true;
  }
  // A reload the bridge animates moves the rows; the first rows of the page just stand.
  filter(m_built && reloaded && m_services.bridge->animatesEntries() ? LazyRowsView::Change::Entries
                                                                     : LazyRowsView::Change::AtOnce);
}

// m_visible holds positions in the bridge's entries, in the order the rows are shown.
void HistoryHalf::filter(LazyRowsView::Change change) {
  if (!m_services.bridge) return;
  const auto& entries = m_services.bridge->entries();
  const std::string search = m_search->edit()->text().toStdString();
  std::optional<std::string> dayKey;
  if (m_day) dayKey = StatsStore::dayKey(*m_day);
  m_visible = m_filter.visible(dayKey, search);

  m_dayChip->setVisible(m_day.has_value());
  if (m_day) {
    m_dayChip->setText(qs(dayTitle(*m_day, m_services.locale)));
    m_dayChip->setAccessibleName(qs(HistoryTexts::dayChipLabel(*m_day, m_services.locale)));
    m_dayChip->updateGeometry();
  }
  // Looks at the whole history and not at the rows found, so Export and Clear All stay enabled
  // when a search finds nothing.
  const bool none = entries.empty();
  m_export->setEnabled(!none);
  m_clear->setEnabled(!none);
  m_clear->setInk(none ? Swatch::inkTertiary : Swatch::danger);
  m_count->setText(qs(HistoryTexts::countLine(static_cast<int64_t>(entries.size()), m_services.locale,
                                              m_services.bridge->store().unsavedCause())));
  m_count->updateGeometry();

  if (none) {
    const std::string shortcut = m_services.recordShortcut ? m_services.recordShortcut() : std::string();
    if (auto* message = m_empty->findChild<QLabel*>(QStringLiteral("emptyMessage")))
      message->setText(qs(HistoryTexts::emptyMessage(shortcut)));
    m_body->setCurrentWidget(m_emptyHost);
    m_rows->setRows({}, std::nullopt, {});
    return;
  }
  if (m_visible.empty()) {
    m_noMatch->setText(qs(HistoryTexts::noMatch(search, m_day, m_services.locale)));
    m_body->setCurrentWidget(m_noMatch);
    m_rows->setRows({}, std::nullopt, {});
    return;
  }
  m_body->setCurrentWidget(m_rows);
  std::vector<std::string> ids;
  ids.reserve(m_visible.size());
  for (size_t i : m_visible) ids.push_back(entries[i].id);
  auto* bridge = m_services.bridge;
  // Kept by the list and run as rows scroll into view, long after this method has returned. It
  // therefore reads the open and hovered ids at that time instead of capturing them now.
  auto make = [this, bridge](size_t position, QWidget* parent) -> HistoryRow* {
    if (position >= m_visible.size()) return nullptr;
    const HistoryEntry& entry = bridge->entries()[m_visible[position]];
    HistoryRow::Options o;
    o.entry = entry;
    o.expanded = m_expandedID && *m_expandedID == entry.id;
    o.hovered = m_hoveredID && *m_hoveredID == entry.id;
    auto marks = bridge->marks(entry);
    o.vocabulary = std::move(marks.vocabulary);
    o.replacements = std::move(marks.replacements);
    o.modeLabel = m_services.modeLabel ? m_services.modeLabel(entry) : std::nullopt;
    o.timeLabel = historyTimeLabel(
        entry.timestamp, m_services.now ? m_services.now() : std::chrono::system_clock::now(), m_services.locale);
    // The handlers below hold copies of the id, the texts or the entry, because entry refers into
    // the bridge's list, which a reload replaces.
    const std::string id = entry.id;
    o.onTap = [this, id] { rowTapped(id); };
    o.onHover = [this, id](bool inside) { rowHovered(id, inside); };
    o.onCopyClean = [this, text = entry.cleanText] {
      if (m_services.actions) m_services.actions->copy(text);
    };
    o.onCopyRaw = [this, text = entry.rawText] {
      if (m_services.actions) m_services.actions->copy(text);
    };
    o.onAddToDictionary = [this, entry] {
      if (m_services.addToDictionary) m_services.addToDictionary(entry);
    };
    o.onDelete = [this, entry] {
      if (m_services.actions) m_services.actions->confirmDelete(entry);
    };
    return new HistoryRow(std::move(o), parent);
  };
  // The open id is passed even when the search hides that row. The list then opens none, but the
  // id is kept, so the row is open again once the search lets it through.
  m_rows->setRows(std::move(ids), m_expandedID, std::move(make), change);
}

void HistoryHalf::rowTapped(const std::string& id) {
  // One row at most is open; tapping it again closes it. Rebuilt on the next turn, since the
  // tap arrives from inside the row.
  m_expandedID = m_expandedID && *m_expandedID == id ? std::nullopt : std::optional<std::string>(id);
  QPointer<HistoryHalf> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self)
      self->filter(Theme::shared().reducesMotion() ? LazyRowsView::Change::AtOnce : LazyRowsView::Change::OpenRow);
  });
}

// A leave of row A that arrives after the enter of row B finds B stored and changes nothing, so B
// keeps its hover whatever the order of the two events.
void HistoryHalf::rowHovered(const std::string& id, bool inside) {
  if (inside) m_hoveredID = id;
  else if (m_hoveredID && *m_hoveredID == id) m_hoveredID.reset();
  m_rows->setHovered(m_hoveredID);
}

}  // namespace dorvu::ui
