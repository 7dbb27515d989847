#include "ui/transcribe/meetings_calendar.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/unicode_text.h"

namespace dorvu::ui {

using transcripts::CivilDay;
using transcripts::DayCalendar;

namespace {

// Words that say nothing about which meeting it is, in the interface languages.
constexpr std::array<std::string_view, 45> kFillerWords = {
    "meeting", "meetings", "call",   "sync",    "weekly", "daily",  "monthly", "biweekly", "standup",
    "catchup", "check",    "the",    "and",     "with",   "for",    "of",      "to",       "on",
    "in",      "at",       "re",     "fw",      "fwd",    "aw",     "sv",      "invitation", "updated",
    "mote",    "motet",    "moten",  "samtal",  "avstamning", "veckomote", "och", "med", "for",
    "om",      "pa",       "i",      "av",      "til",    "og",     "ny",      "tid",      "zoom"};

bool isFiller(const std::string& word) {
  return std::find(kFillerWords.begin(), kFillerWords.end(), word) != kFillerWords.end();
}

std::vector<Project> claimingProjects(const CalendarEvent& e, const ProjectLibrary* library) {
  std::vector<Project> out;
  if (!library) return out;
  for (const Project& p : library->projects())
    if (library->eventMatches(e.title, e.seriesKey, dorvu::ProjectFilter::project(p.id))) out.push_back(p);
  return out;
}

}  // namespace

std::optional<std::string> LastTime::titleKey(const std::string& title) {
  const std::string folded = unicode::fold(title);
  std::vector<std::string> words;
  std::string run;
  size_t runLetters = 0;
  auto flush = [&] {
    if (runLetters >= 2 && !isFiller(run)) words.push_back(run);
    run.clear();
    runLetters = 0;
  };
  for (size_t i = 0; i < folded.size();) {
    const size_t at = i;
    const char32_t c = unicode::decode(folded, i);
    if (unicode::isLetter(c)) {
      run.append(folded, at, i - at);
      ++runLetters;
    } else {
      flush();
    }
  }
  flush();
  if (words.empty()) return std::nullopt;
  std::string key;
  for (const auto& w : words) key += (key.empty() ? "" : " ") + w;
  return key;
}

std::optional<LastTime> LastTime::previous(const CalendarEvent& event, const std::vector<const Transcript*>& transcripts,
                                           const ProjectLibrary* library) {
  std::vector<const Transcript*> candidates;
  for (const Transcript* t : transcripts)
    if (t->status.kind == TranscriptStatus::Kind::Done && t->createdAt.unixSeconds() < event.start) candidates.push_back(t);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Transcript* a, const Transcript* b) { return a->createdAt > b->createdAt; });
  auto found = [](const Transcript* t) { return LastTime{t->id, t->shortTitle(), t->createdAt}; };
  if (event.seriesKey)
    for (const Transcript* t : candidates)
      if (t->event && t->event->seriesKey == event.seriesKey) return found(t);
  if (const auto key = titleKey(event.title))
    for (const Transcript* t : candidates)
      if (titleKey(t->title) == key) return found(t);
  const auto projects = claimingProjects(event, library);
  for (const Transcript* t : candidates)
    for (const Project& p : projects)
      if (library->isFiled(t->id, p.id)) return found(t);
  return std::nullopt;
}

std::string PlannedEventRow::line(const CalendarEvent& event, double now, const DayCalendar& calendar) {
  return transcripts::clockTime(Date::fromUnix(event.start), calendar) + " · " +
         (event.start > now ? kComingUp : kNotRecorded);
}

bool PlannedEventRow::recordWindowOpen(const CalendarEvent& event, double now, bool meetingIdle) {
  return !event.isAllDay && event.start - kLeadSeconds <= now && now < event.end && meetingIdle;
}

MeetingsCalendar::MeetingsCalendar(DayCalendar calendar, Date now)
    : m_calendar(calendar), m_month(now), m_day(transcripts::startOfDay(now, calendar)) {}

int64_t MeetingsCalendar::dayKey(Date d) const {
  return int64_t(std::llround(transcripts::startOfDay(d, m_calendar).unixSeconds()));
}

int MeetingsCalendar::monthKey() const {
  const CivilDay d = transcripts::civilDay(m_month, m_calendar);
  return d.year * 12 + d.month;
}

std::string MeetingsCalendar::monthTitle() const { return transcripts::monthTitle(m_month, m_calendar); }
std::string MeetingsCalendar::dayTitle() const { return transcripts::weekdayDayMonth(m_day, m_calendar); }

std::vector<std::string> MeetingsCalendar::weekdaySymbols() const {
  auto symbols = transcripts::veryShortWeekdaySymbols(m_calendar.locale);
  const int first = std::clamp(m_calendar.firstWeekday, 1, 7) - 1;
  std::rotate(symbols.begin(), symbols.begin() + first, symbols.end());
  return symbols;
}

std::pair<double, double> MeetingsCalendar::monthInterval() const {
  const CivilDay d = transcripts::civilDay(m_month, m_calendar);
  return {transcripts::dayStart(d.year, d.month, 1, m_calendar).unixSeconds(),
          transcripts::dayStart(d.year, d.month + 1, 1, m_calendar).unixSeconds()};
}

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
  for (int64_t d : unfiledDays) marks[d].push_back(std::nullopt);
  for (auto& [d, list] : marks)
    if (list.size() > 3) list.resize(3);
  return marks;
}

std::vector<CalendarEvent> MeetingsCalendar::monthEvents() const {
  std::vector<CalendarEvent> out;
  for (const CalendarEvent& e : m_events) {
    const bool admitted = !m_filter || (m_library && m_library->eventMatches(e.title, e.seriesKey, m_filter));
    if (admitted) out.push_back(e);
  }
  return out;
}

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
  for (const Transcript* t : dayRecordings()) out.push_back(Row{t, std::nullopt, t->id.str(), t->createdAt.unixSeconds()});
  for (const CalendarEvent& e : dayEvents()) out.push_back(Row{nullptr, e, "event" + e.id, e.start});
  std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.time < b.time; });
  return out;
}

std::vector<MeetingsCalendar::Cell> MeetingsCalendar::cells(Date now) const {
  std::vector<Cell> out;
  const CivilDay m = transcripts::civilDay(m_month, m_calendar);
  const int days = transcripts::daysInMonth(m.year, m.month);
  if (days == 0) return out;
  const CivilDay first = transcripts::civilDay(transcripts::dayStart(m.year, m.month, 1, m_calendar), m_calendar);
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
    c.accessibilityLabel = transcripts::completeDate(*c.date, m_calendar) +
                           (!c.marks.empty() ? ", recorded" : c.eventDay ? ", a meeting in your calendar" : "");
    out.push_back(std::move(c));
  }
  while (out.size() % 7 != 0) out.emplace_back();
  return out;
}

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

void MeetingsCalendar::selectDay(Date day) { m_day = transcripts::startOfDay(day, m_calendar); }

}  // namespace dorvu::ui
