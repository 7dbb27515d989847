#include "ui/transcribe/meetings_calendar_view.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "meeting/commitments.h"
#include "meeting/last_time.h"
#include "meeting/setting_keys.h"
#include "platform/user_defaults.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/widgets.h"
#include "ui/notes/last_time_card.h"
#include "ui/transcribe/transcribe_widgets.h"
#include "ui/transcribe/transcript_list_row_view.h"
#include "ui/kit/accessible_actions.h"
#include "ui/kit/painted_items.h"
#include "ui/kit/reachable_popup.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int kCellHeight = 30;
constexpr int kGap = 2;

// The month's days as buttons in seven columns, with the marks of their recordings. A screen
// reader meets each day as a button of its own, with the date and whether it was recorded. The
// keyboard stops on the grid once and walks its days with the arrow keys (a week up or down);
// Space or Return chooses the day it stands on.
class DayGrid final : public QWidget, public PaintedItems {
 public:
  DayGrid(std::vector<std::string> weekdays, std::vector<MeetingsCalendar::Cell> cells, std::function<void(Date)> onDay,
          QWidget* parent)
      : QWidget(parent), m_weekdays(std::move(weekdays)), m_cells(std::move(cells)), m_onDay(std::move(onDay)) {
    for (size_t i = 0; i < m_cells.size(); ++i)
      if (m_cells[i].date) m_days.push_back(i);
    // The keys start on the chosen day, else today, else the first.
    for (size_t k = 0; k < m_days.size(); ++k)
      if (m_cells[m_days[k]].selected) m_key = k;
    if (m_days.empty() || !m_cells[m_days[m_key]].selected)
      for (size_t k = 0; k < m_days.size(); ++k)
        if (m_cells[m_days[k]].today) m_key = k;
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(headerHeight() + rows() * (kCellHeight + 6 + kGap));
    setAccessibleName(qi18nc("Accessibility label of the calendar's days", "Month"));
    installAccessibility(this);
  }
  // The days only: the blanks before the first and after the last are not read.
  int paintedItemCount() const override { return int(m_days.size()); }
  Item paintedItem(int index) const override {
    Item item;
    if (index < 0 || size_t(index) >= m_days.size()) return item;
    const auto& c = m_cells[m_days[size_t(index)]];
    item.name = qs(c.accessibilityLabel);
    item.rect = cellRect(m_days[size_t(index)]).toAlignedRect();
    item.pressable = item.selectable = item.focusable = true;
    item.selected = c.selected;
    item.focused = size_t(index) == m_key;
    return item;
  }
  void pressPaintedItem(int index) override {
    if (index >= 0 && size_t(index) < m_days.size() && m_onDay) m_onDay(*m_cells[m_days[size_t(index)]].date);
  }
  int rows() const { return int(m_cells.size() / 7); }
  QRectF cellRect(size_t i) const {
    const double w = (width() - 6.0 * kGap) / 7.0;
    const int row = int(i / 7), col = int(i % 7);
    return QRectF(col * (w + kGap), headerHeight() + row * (kCellHeight + 6 + kGap), w, kCellHeight + 6);
  }
  const std::vector<MeetingsCalendar::Cell>& cells() const { return m_cells; }

 protected:
  int headerHeight() const {
    return int(std::ceil(QFontMetricsF(Theme::shared().font(Typeface::digits11)).height())) + 4;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Theme& theme = Theme::shared();
    const double w = (width() - 6.0 * kGap) / 7.0;
    p.setFont(theme.font(Typeface::digits11));
    p.setPen(theme.color(Swatch::inkTertiary));
    for (size_t i = 0; i < m_weekdays.size() && i < 7; ++i)
      p.drawText(QRectF(double(i) * (w + kGap), 0, w, headerHeight()), Qt::AlignCenter, qs(m_weekdays[i]));
    for (size_t i = 0; i < m_cells.size(); ++i) {
      const auto& c = m_cells[i];
      if (!c.date) continue;
      const QRectF r = cellRect(i);
      if (c.selected) {
        QPainterPath plate;
        plate.addRoundedRect(r, 6, 6);
        p.fillPath(plate, theme.color(Swatch::well));
      }
      // The ring shows only while the keyboard is in use, as on the kit's buttons.
      if (!m_days.empty() && i == m_days[m_key] && hasFocus() && KeyboardNavigation::shared().active()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(theme.color(Swatch::highlight), 2));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 6, 6);
      }
      p.setFont(theme.font(c.today ? Typeface::medium13 : Typeface::regular13));
      p.setPen(theme.color(c.today ? Swatch::highlight : Swatch::ink));
      p.drawText(QRectF(r.left(), r.top() + 2, r.width(), r.height() - 11), Qt::AlignCenter, QString::number(c.number));
      // One dot per mark, or a ring for a day with a calendar meeting and no recording; every
      // cell keeps the same height.
      const double y = r.bottom() - 9;
      if (!c.marks.empty()) {
        const double total = double(c.marks.size()) * 5 + double(c.marks.size() - 1) * 2;
        double x = r.center().x() - total / 2;
        for (const auto& mark : c.marks) {
          const QColor colour = mark ? Theme::qcolor(colorFromHex(displayColour(*mark, theme.isDark()).substr(1)))
                                     : theme.color(Swatch::highlight);
          p.setPen(Qt::NoPen);
          p.setBrush(colour);
          p.drawEllipse(QRectF(x, y, 5, 5));
          x += 7;
        }
      } else if (c.eventDay) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(theme.color(Swatch::inkSecondary), 1));
        p.drawEllipse(QRectF(r.center().x() - 2.5, y, 5, 5));
      }
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    for (size_t i = 0; i < m_cells.size(); ++i)
      if (m_cells[i].date && cellRect(i).contains(e->position()) && m_onDay) {
        m_onDay(*m_cells[i].date);
        return;
      }
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (m_days.empty()) return QWidget::keyPressEvent(e);
    const long cell = long(m_days[m_key]);
    long to = -1;
    switch (e->key()) {
      case Qt::Key_Left: to = cell - 1; break;
      case Qt::Key_Right: to = cell + 1; break;
      case Qt::Key_Up: to = cell - 7; break;
      case Qt::Key_Down: to = cell + 7; break;
      case Qt::Key_Space:
      case Qt::Key_Return:
      case Qt::Key_Enter: pressPaintedItem(int(m_key)); return;
      default: QWidget::keyPressEvent(e); return;
    }
    // The keys stay within the month: a step onto a blank cell goes nowhere.
    for (size_t k = 0; k < m_days.size(); ++k)
      if (long(m_days[k]) == to) {
        m_key = k;
        update();
        announceFocus(this, int(k));
      }
  }
  void focusInEvent(QFocusEvent* e) override {
    QWidget::focusInEvent(e);
    update();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QWidget::focusOutEvent(e);
    update();
  }

 private:
  std::vector<std::string> m_weekdays;
  std::vector<MeetingsCalendar::Cell> m_cells;
  std::vector<size_t> m_days;  // the cells that hold a day
  size_t m_key = 0;            // the day of m_days the keyboard stands on
  std::function<void(Date)> m_onDay;
};

// The planned meeting's own button: its texts are drawn by the labels it holds, it draws only
// the focus ring. A button, so that Tab reaches it, Space opens it and a screen reader presses it.
class PlannedEventButton final : public QAbstractButton {
 public:
  explicit PlannedEventButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    actsByClickForScreenReaders(this);
  }
  // The history mark takes no mouse, so that a click on it opens the popover: its hover help is
  // shown from here.
  void setHistoryMark(QWidget* mark) { m_history = mark; }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }
  QSize minimumSizeHint() const override {
    return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintKeyboardFocus(p, *this, QRectF(rect()), 6);
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(e);
      if (m_history && m_history->geometry().contains(help->pos()))
        QToolTip::showText(help->globalPos(), m_history->toolTip(), this);
      else QToolTip::hideText();
      return true;
    }
    return QAbstractButton::event(e);
  }

 private:
  QWidget* m_history = nullptr;
};

// A calendar meeting nobody recorded: its title, start and state, a look at the last meeting of
// its kind, and Record while it is about to start or under way.
class PlannedEventView final : public QWidget {
 public:
  PlannedEventView(const CalendarEvent& event, std::optional<meeting::LastTime> last,
                   const transcripts::DayCalendar& calendar, double now, bool meetingIdle, std::function<void()> record,
                   std::function<void(const Uuid&)> open, QWidget* parent)
      : QWidget(parent), m_last(std::move(last)), m_open(std::move(open)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* button = new PlannedEventButton(this);
    button->setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(button);
    column->setContentsMargins(10, 7, 10, 7);
    column->setSpacing(3);
    auto* title = new ElidedLabel(Swatch::inkSecondary, Typeface::medium13, Qt::ElideRight, button);
    title->setText(qs(event.title));
    column->addWidget(title);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(4);
    meta->addWidget(new SymbolLabel("calendar", Swatch::inkTertiary, 11, 14, button));
    m_line =
        new Label(qs(PlannedEventRow::line(event, now, calendar)), Swatch::inkTertiary, Typeface::digits11, button);
    meta->addWidget(m_line);
    if (m_last) {
      auto* history = new SymbolLabel("clock.arrow.circlepath", Swatch::inkTertiary, 11, 14, button);
      history->setToolTip(qi18n("Where the last meeting left off"));
      button->setHistoryMark(history);
      meta->addWidget(history);
    }
    meta->addStretch();
    column->addLayout(meta);
    // The button's texts only draw: a click anywhere on it opens the popover.
    for (QWidget* child : button->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Read as one, as it is seen: the title, then the time and state, then the history mark.
    QStringList spoken{qs(event.title), m_line->text()};
    if (m_last) spoken << qi18n("Where the last meeting left off");
    button->setAccessibleName(spoken.join(QStringLiteral(", ")));
    // The mouse, Space and a screen reader's press all click it. The press that closes an open
    // popover is taken by the popover, so its release does not open it again.
    connect(button, &QAbstractButton::clicked, this, [this] { showPopover(); });
    button->setObjectName(QStringLiteral("plannedEvent"));
    row->addWidget(button, 1);
    if (PlannedEventRow::recordWindowOpen(event, now, meetingIdle)) {
      auto* rec =
          new KitButton(qi18nc("Button: record the planned meeting", "Record"), KitButton::Kind::Secondary, true, this);
      rec->setToolTip(qi18n(PlannedEventRow::kRecordHelp));
      connect(rec, &QAbstractButton::clicked, this, [record] {
        if (record) record();
      });
      m_record = rec;
      row->addWidget(rec);
      row->addSpacing(10);
    }
    setAccessibleName(qs(event.title));
  }
  QWidget* recordButton() const { return m_record; }
  QString lineText() const { return m_line->text(); }

 private:
  void showPopover() {
    // A tool window rather than a pop-up, so that a screen reader reaches the card it holds.
    auto* pop = new ReachablePopup(this);
    pop->setAttribute(Qt::WA_DeleteOnClose);
    // A plain widget draws its style sheet's background only when asked to.
    pop->setAttribute(Qt::WA_StyledBackground);
    pop->setObjectName(QStringLiteral("lastTimePopover"));
    pop->setAccessibleName(qi18n("Last meeting"));
    // The popover's own surface, in the appearance shown (not the desktop's window colour).
    auto& theme = Theme::shared();
    pop->setStyleSheet(QStringLiteral("#lastTimePopover { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(theme.color(Swatch::raised).name(), theme.color(Swatch::hairline).name()));
    auto* column = new QVBoxLayout(pop);
    column->setContentsMargins(16, 16, 16, 16);
    pop->setFixedWidth(340);
    if (m_last) {
      const Uuid id = m_last->transcript.id;
      QPointer<QWidget> guard(pop);
      column->addWidget(new LastTimeCard(
          *m_last,
          [this, guard, id] {
            if (guard) guard->close();
            if (m_open) m_open(id);
          },
          {}, 3, pop));
    } else {
      auto* none = new Label(qi18n(PlannedEventRow::kNoEarlier), Swatch::inkSecondary, Typeface::regular13, pop);
      none->setWordWrap(true);
      column->addWidget(none);
    }
    pop->move(mapToGlobal(QPoint(width(), 0)));
    pop->show();
  }
  std::optional<meeting::LastTime> m_last;
  std::function<void(const Uuid&)> m_open;
  QWidget* m_record = nullptr;
  Label* m_line = nullptr;
};

}  // namespace

MeetingsCalendarView::MeetingsCalendarView(Deps deps, QWidget* parent)
    : QScrollArea(parent), m_d(std::move(deps)), m_model(m_d.calendar, m_d.now ? m_d.now() : Date::now()) {
  makeQuietScrollArea(this);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_content = new QWidget(this);
  m_layout = new QVBoxLayout(m_content);
  m_layout->setContentsMargins(8, 8, 8, 8);
  m_layout->setSpacing(8);
  m_gridArea = new QWidget(m_content);
  m_gridArea->setObjectName(QStringLiteral("monthGrid"));
  auto* gridLayout = new QVBoxLayout(m_gridArea);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  setWidget(m_content);
  makeQuietScrollArea(this);
}

MeetingsCalendarView::~MeetingsCalendarView() { m_alive.end(); }

void MeetingsCalendarView::show(std::vector<const Transcript*> transcripts, std::optional<Uuid> selection,
                                std::optional<dorvu::ProjectFilter> filter, const ProjectLibrary* library) {
  m_model.setTranscripts(std::move(transcripts));
  m_model.setSelection(selection);
  m_model.setFilter(std::move(filter), library);
  if (m_shownMonthKey != m_model.monthKey()) {
    m_shownMonthKey = m_model.monthKey();
    loadEvents();
  }
  redraw();
}

void MeetingsCalendarView::loadEvents() {
  if (!m_d.defaults.get(settings::kMeetingNameFromCalendar) || !m_d.fetchEvents) {
    m_model.setEvents({}, m_model.eventsLoaded());
    return;
  }
  const auto [from, to] = m_model.monthInterval();
  m_model.setEvents({}, false);
  std::weak_ptr<bool> alive = m_alive;
  const int key = m_model.monthKey();
  m_d.fetchEvents(from, to, [this, alive, key](std::vector<CalendarEvent> events) {
    // Loads are not cancelled; the answer for a month no longer shown is dropped.
    if (!alive.lock() || key != m_model.monthKey()) return;
    m_model.setEvents(std::move(events), true);
    redraw();
  });
}

void MeetingsCalendarView::shiftMonth(int months) {
  m_model.shiftMonth(months, m_d.now ? m_d.now() : Date::now());
  m_shownMonthKey = m_model.monthKey();
  loadEvents();
  redraw();
}

void MeetingsCalendarView::showToday() {
  m_model.showToday(m_d.now ? m_d.now() : Date::now());
  if (m_shownMonthKey != m_model.monthKey()) {
    m_shownMonthKey = m_model.monthKey();
    loadEvents();
  }
  redraw();
}

void MeetingsCalendarView::selectDay(Date day) {
  m_model.selectDay(day);
  redraw();
}

void MeetingsCalendarView::useMyCalendar() {
  // The desktop's calendars need no grant here: turning the setting on is the whole access.
  m_d.defaults.put(settings::kMeetingNameFromCalendar, true);
  loadEvents();
  redraw();
}

void MeetingsCalendarView::redraw() {
  // A day or a month chosen by the keyboard leaves the keys on the control made again.
  KeepFocusOverRebuild keepFocus(this);
  // The grid's holder outlives the redraw; everything else is made again.
  m_layout->removeWidget(m_gridArea);
  clearLayout(m_layout);
  m_dayRows.clear();
  const Date now = m_d.now ? m_d.now() : Date::now();

  auto* header = new QHBoxLayout;
  auto* previous =
      FlatButton::symbol("chevron.left", Swatch::inkSecondary, Typeface::medium13, qi18n("Previous Month"), m_content);
  previous->setAccessibleName(qi18n("Previous Month"));
  auto* next =
      FlatButton::symbol("chevron.right", Swatch::inkSecondary, Typeface::medium13, qi18n("Next Month"), m_content);
  next->setAccessibleName(qi18n("Next Month"));
  previous->setObjectName(QStringLiteral("previousMonth"));
  next->setObjectName(QStringLiteral("nextMonth"));
  connect(previous, &QAbstractButton::clicked, this, [this] { shiftMonth(-1); });
  connect(next, &QAbstractButton::clicked, this, [this] { shiftMonth(1); });
  auto* month = new Label(qs(m_model.monthTitle()), Swatch::ink, Typeface::medium13, m_content);
  month->setObjectName(QStringLiteral("monthTitle"));
  header->addWidget(previous);
  header->addStretch();
  header->addWidget(month);
  header->addStretch();
  header->addWidget(next);
  m_layout->addLayout(header);

  std::weak_ptr<bool> alive = m_alive;
  m_layout->addWidget(m_gridArea);
  // Another month enters as the next page or the previous one; a new day of the same month, or
  // new marks, change in place.
  changeTab(m_gridArea, m_monthCourse, m_model.monthKey(), [&] {
    auto* grid = new DayGrid(
        m_model.weekdaySymbols(), m_model.cells(now),
        [this, alive](Date d) {
          if (!alive.lock()) return;
          QMetaObject::invokeMethod(
              this, [this, d] { selectDay(d); }, Qt::QueuedConnection);
        },
        m_gridArea);
    grid->setObjectName(QStringLiteral("monthDays"));
    clearLayout(m_gridArea->layout());
    m_gridArea->layout()->addWidget(grid);
    m_grid = grid;
  });

  auto* today = new FlatButton(qi18nc("Button: show today in the calendar", "Today"), Swatch::highlight,
                               Typeface::medium13, m_content);
  today->setObjectName(QStringLiteral("today"));
  connect(today, &QAbstractButton::clicked, this, [this] { showToday(); });
  m_layout->addWidget(today, 0, Qt::AlignRight);
  m_layout->addWidget(new Divider(m_content));
  auto* dayTitle = new Label(qs(m_model.dayTitle()), Swatch::accent, Typeface::medium13, m_content);
  dayTitle->setObjectName(QStringLiteral("dayTitle"));
  m_layout->addWidget(dayTitle);

  const auto rows = m_model.rows();
  if (rows.empty())
    m_layout->addWidget(
        new Label(qi18n(MeetingsCalendar::kNothingRecorded), Swatch::inkTertiary, Typeface::regular13, m_content));
  const bool idle = !m_d.meetingIdle || m_d.meetingIdle();
  const auto firstName = meeting::Commitments::userFirstName(m_d.defaults);
  for (const auto& row : rows) {
    if (row.recording) {
      const Transcript& t = *row.recording;
      auto* view =
          new TranscriptListRowView(TranscriptListRow::make(t, m_model.selection() == t.id, true, false,
                                                            projectColours(m_model.library(), t.id), now, m_d.calendar),
                                    m_content);
      const Uuid id = t.id;
      view->onClick = [this, id] {
        if (m_d.onSelect)
          QMetaObject::invokeMethod(
              this, [this, id] { m_d.onSelect(id); }, Qt::QueuedConnection);
      };
      view->onMenu = [this, view, id](const QPoint& at) {
        if (!m_d.rowMenu) return;
        auto* menu = new QMenu(view);
        fillMenu(menu, m_d.rowMenu(id));
        connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(at);
      };
      m_dayRows.push_back(view);
      m_layout->addWidget(view);
    } else {
      std::optional<meeting::LastTime> last;
      if (const ProjectLibrary* library = m_model.library())
        last = meeting::LastTime::previousForEvent(row.event->title, row.event->seriesKey,
                                                   Date::fromUnix(row.event->start), m_model.transcripts(), *library,
                                                   firstName);
      auto* view = new PlannedEventView(*row.event, last, m_d.calendar, now.unixSeconds(), idle, m_d.toggleMeeting,
                                        m_d.onSelect, m_content);
      m_dayRows.push_back(view);
      m_layout->addWidget(view);
    }
  }
  const bool nameFromCalendar = m_d.defaults.get(settings::kMeetingNameFromCalendar);
  if (nameFromCalendar && m_model.eventsLoaded() && m_model.monthEvents().empty()) {
    auto* note = new Label(qi18n(MeetingsCalendar::kNoMeetings) + qi18n(MeetingsCalendar::kCalendarHint),
                           Swatch::inkTertiary, Typeface::regular13, m_content);
    note->setWordWrap(true);
    m_layout->addSpacing(8);
    m_layout->addWidget(note);
  }
  m_prompt = nullptr;
  if (!nameFromCalendar) {
    auto* prompt = new QWidget(m_content);
    auto* column = new QVBoxLayout(prompt);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    auto* text = new Label(qi18n(MeetingsCalendar::kPrompt) + qi18n(MeetingsCalendar::kCalendarHint),
                           Swatch::inkTertiary, Typeface::regular13, prompt);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* use = new FlatButton(qi18n("Use My Calendar…"), Swatch::highlight, Typeface::medium13, prompt);
    connect(use, &QAbstractButton::clicked, this, [this] { useMyCalendar(); });
    column->addWidget(use, 0, Qt::AlignLeft);
    m_prompt = prompt;
    m_layout->addWidget(prompt);
  }
  m_layout->addStretch();
}

}  // namespace dorvu::ui
