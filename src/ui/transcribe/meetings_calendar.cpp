/*
 * Turns a list of recordings and a list of calendar events into what a month view needs: the grid
 * of day cells, the marks on them and the rows of the selected day. The state that steers it is
 * the shown month, the selected day and an optional filter, and the results are worked out again
 * on each call. Days are compared through the calendar's own day boundaries rather than by raw
 * seconds. Events pass through monthEvents() first, so the filter acts alike on the grid and the
 * rows.
 */
#include "ui/transcribe/meetings_calendar.h"
#include "platform/interface_text.h"

#include <algorithm>
#include <cmath>

namespace dorvu::ui {

using transcripts::CivilDay;
using transcripts::DayCalendar;

// An event that starts exactly now, or is already running, gets the second wording, because only a
// start later than now counts as coming up.
std::string PlannedEventRow::line(const CalendarEvent& event, double now, const DayCalendar& calendar) {
  return transcripts::clockTime(Date::fromUnix(event.start), calendar) + " · " +
         (event.start > now ? kComingUp.str() : kNotRecorded.str());
}

// The window opens kLeadSeconds before the start, that moment included, and shuts at the end, that
// moment excluded. All-day events never open it.
bool PlannedEventRow::recordWindowOpen(const CalendarEvent& event, double now, bool meetingIdle) {
  return !event.isAllDay && event.start - kLeadSeconds <= now && now < event.end && meetingIdle;
}

// m_month may be any instant within the month, while m_day is kept at the start of its day.
MeetingsCalendar::MeetingsCalendar(DayCalendar calendar, Date now)
    : m_calendar(calendar), m_month(now), m_day(transcripts::startOfDay(now, calendar)) {}

// All instants of one day share this key. Rounding to whole seconds gives an integer that can be
// looked up exactly in a map or set.
int64_t MeetingsCalendar::dayKey(Date d) const {
  return int64_t(std::llround(transcripts::startOfDay(d, m_calendar).unixSeconds()));
}

int MeetingsCalendar::monthKey() const {
  const CivilDay d = transcripts::civilDay(m_month, m_calendar);
  // Consecutive months differ by one even across a year's end: December 2024 gives 24300 and
  // January 2025 gives 24301.
  return d.year * 12 + d.month;
}

std::string MeetingsCalendar::monthTitle() const { return transcripts::monthTitle(m_month, m_calendar); }
std::string MeetingsCalendar::dayTitle() const { return transcripts::weekdayDayMonth(m_day, m_calendar); }

std::vector<std::string> MeetingsCalendar::weekdaySymbols() const {
  auto symbols = transcripts::veryShortWeekdaySymbols(m_calendar.locale);
  // With firstWeekday 2 the offset is 1, so the second symbol moves to the front. The clamp keeps
  // the offset within 0 to 6.
  const int first = std::clamp(m_calendar.firstWeekday, 1, 7) - 1;
  std::rotate(symbols.begin(), symbols.begin() + first, symbols.end());
  return symbols;
}

std::pair<double, double> MeetingsCalendar::monthInterval() const {
  const CivilDay d = transcripts::civilDay(m_month, m_calendar);
  // In December this asks for month 13, so it relies on dayStart carrying over into January.
  return {transcripts::dayStart(d.year, d.month, 1, m_calendar).unixSeconds(),
          transcripts::dayStart(d.year, d.month + 1, 1, m_calendar).unixSeconds()};
}

// Colours follow the order of the day's recordings, oldest first, and two projects of the same
// colour share one mark. Without a library every recording counts as unfiled.
std::map<int64_t, std::vector<std::optional<ProjectColour>>> MeetingsCalendar::marksByDay() const {
  std::vector<const Transcript*> sorted = m_transcripts;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Transcript* a, const Transcript* b) { return a->createdAt < b->createdAt; });
  std::map<int64_t, std::vector<std::optional<ProjectColour>>> marks;
  std::set<int64_t> unfiledDays;
  for (const Transcript* t : sorted) {
    const int64_t d = dayKey(t->createdAt);
    auto& list = marks[d];
    const auto projects = m_library ? m_library->projects(t->id) : std::vector<Project>{};
    if (projects.empty()) unfiledDays.insert(d);
    for (const Project& p : projects)
      if (std::find(list.begin(), list.end(), std::optional(p.colour)) == list.end()) list.push_back(p.colour);
  }
  // The unfiled mark goes last, so the cut to three drops it first: a day with three colours and
  // an unfiled recording shows just the colours.
  for (int64_t d : unfiledDays) marks[d].push_back(std::nullopt);
  for (auto& [d, list] : marks)
    if (list.size() > 3) list.resize(3);
  return marks;
}

std::vector<CalendarEvent> MeetingsCalendar::monthEvents() const {
  std::vector<CalendarEvent> out;
  for (const CalendarEvent& e : m_events) {
    // With no filter everything passes; with a filter but no library nothing does.
    const bool admitted = !m_filter || (m_library && m_library->eventMatches(e.title, e.seriesKey, m_filter));
    if (admitted) out.push_back(e);
  }
  return out;
}

// An event running past midnight marks only the day it starts on.
std::set<int64_t> MeetingsCalendar::eventDays() const {
  std::set<int64_t> days;
  for (const CalendarEvent& e : monthEvents())
    if (!e.isAllDay) days.insert(dayKey(Date::fromUnix(e.start)));
  return days;
}

std::vector<const Transcript*> MeetingsCalendar::dayRecordings() const {
  std::vector<const Transcript*> out;
  for (const Transcript* t : m_transcripts)
    if (transcripts::sameDay(t->createdAt, m_day, m_calendar)) out.push_back(t);
  std::stable_sort(out.begin(), out.end(),
                   [](const Transcript* a, const Transcript* b) { return a->createdAt < b->createdAt; });
  return out;
}

std::vector<CalendarEvent> MeetingsCalendar::dayEvents() const {
  const auto recordings = dayRecordings();
  std::vector<CalendarEvent> out;
  for (const CalendarEvent& e : monthEvents()) {
    if (e.isAllDay || !transcripts::sameDay(Date::fromUnix(e.start), m_day, m_calendar)) continue;
    // A recording covers an event if it began between kCoverLeadSeconds before the start and the
    // end. For a meeting from 10:00 to 11:00, one begun at 10:59 hides it and one begun at 11:00
    // does not.
    const bool covered = std::any_of(recordings.begin(), recordings.end(), [&](const Transcript* t) {
      const double at = t->createdAt.unixSeconds();
      return at >= e.start - kCoverLeadSeconds && at < e.end;
    });
    if (!covered) out.push_back(e);
  }
  return out;
}

std::vector<MeetingsCalendar::Row> MeetingsCalendar::rows() const {
  std::vector<Row> out;
  for (const Transcript* t : dayRecordings())
    out.push_back(Row{t, std::nullopt, t->id.str(), t->createdAt.unixSeconds()});
  for (const CalendarEvent& e : dayEvents()) out.push_back(Row{nullptr, e, "event" + e.id, e.start});
  // Recordings were added first and the sort is stable, so a recording precedes an event of the
  // same time.
  std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.time < b.time; });
  return out;
}

std::vector<MeetingsCalendar::Cell> MeetingsCalendar::cells(Date now) const {
  std::vector<Cell> out;
  const CivilDay m = transcripts::civilDay(m_month, m_calendar);
  const int days = transcripts::daysInMonth(m.year, m.month);
  if (days == 0) return out;
  const CivilDay first = transcripts::civilDay(transcripts::dayStart(m.year, m.month, 1, m_calendar), m_calendar);
  // Blank cells before the 1st. If the 1st has weekday 1 and weeks begin on 2, (1 - 2 + 7) % 7
  // gives 6; a 31-day month then fills 37 cells and is padded to 42. Adding 7 keeps the remainder
  // from going negative.
  const int lead = (first.weekday - std::clamp(m_calendar.firstWeekday, 1, 7) + 7) % 7;
  const auto marks = marksByDay();
  const auto eventDaySet = eventDays();
  out.resize(size_t(lead));
  for (int i = 0; i < days; ++i) {
    Cell c;
    c.date = transcripts::dayStart(m.year, m.month, 1 + i, m_calendar);
    c.number = i + 1;
    c.today = transcripts::sameDay(*c.date, now, m_calendar);
    c.selected = transcripts::sameDay(*c.date, m_day, m_calendar);
    if (auto it = marks.find(dayKey(*c.date)); it != marks.end()) c.marks = it->second;
    c.eventDay = eventDaySet.count(dayKey(*c.date)) > 0;
    const std::string day = transcripts::completeDate(*c.date, m_calendar);
    // TRANSLATORS: read by a screen reader: %1 is the day's date.
    c.accessibilityLabel = !c.marks.empty() ? i18nc("Calendar day", "%1, recorded", day)
                           // TRANSLATORS: read by a screen reader: %1 is the day's date.
                           : c.eventDay ? i18nc("Calendar day", "%1, a meeting in your calendar", day)
                                        : day;
    out.push_back(std::move(c));
  }
  while (out.size() % 7 != 0) out.emplace_back();
  return out;
}

// The selected day moves along with the month: to today when the current month is reached,
// otherwise to the 1st, so it stays inside the grid.
void MeetingsCalendar::shiftMonth(int months, Date now) {
  const Date next = transcripts::addMonths(m_month, months, m_calendar);
  m_month = next;
  const CivilDay n = transcripts::civilDay(next, m_calendar), today = transcripts::civilDay(now, m_calendar);
  if (n.year == today.year && n.month == today.month) m_day = transcripts::startOfDay(now, m_calendar);
  else m_day = transcripts::dayStart(n.year, n.month, 1, m_calendar);
}

void MeetingsCalendar::showToday(Date now) {
  m_month = now;
  m_day = transcripts::startOfDay(now, m_calendar);
}

// The shown month is left alone, so picking a day of another month does not turn the page.
void MeetingsCalendar::selectDay(Date day) { m_day = transcripts::startOfDay(day, m_calendar); }

}  // namespace dorvu::ui
