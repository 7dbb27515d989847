#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "meeting/meeting_calendar.h"
#include "storage/project_library.h"
#include "storage/transcript.h"
#include "transcripts/transcript_days.h"
#include "platform/interface_text.h"

// The month calendar of recordings beside the desktop's calendar meetings, as plain state and
// rules: the month's cells, the marks of each day, the selected day's recordings and the calendar
// meetings no recording covers, and the rows of a meeting that was not recorded. Main thread only.
namespace dorvu::ui {

using CalendarEvent = meeting::MeetingCalendar::Event;

// A calendar meeting that no recording covers, as its row shows it.
struct PlannedEventRow {
  static constexpr LazyText kComingUp = i18nLazy("Coming up");
  static constexpr LazyText kNotRecorded = i18nLazy("Not recorded");
  static constexpr LazyText kNoEarlier =
      i18nLazy("No earlier meeting in the same series, with the same title or in the same project.");
  static constexpr LazyText kRecordHelp =
      i18nLazy("Record this meeting. Its name, people and project come from the calendar.");
  static constexpr double kLeadSeconds = 600;

  // "09:30 · Coming up".
  static std::string line(const CalendarEvent& event, double now, const transcripts::DayCalendar& calendar);
  // From ten minutes before the start until the end, while no meeting is under way.
  static bool recordWindowOpen(const CalendarEvent& event, double now, bool meetingIdle);
};

class MeetingsCalendar {
 public:
  struct Row {
    const Transcript* recording = nullptr;
    std::optional<CalendarEvent> event;
    std::string id;  // the transcript's id, or "event" followed by the event's id
    double time = 0;
  };
  struct Cell {
    std::optional<Date> date;  // none: a blank before the first or after the last day
    int number = 0;
    bool today = false;
    bool selected = false;
    std::vector<std::optional<ProjectColour>> marks;  // none in a mark: a recording in no project
    bool eventDay = false;
    std::string accessibilityLabel;
  };

  static constexpr double kCoverLeadSeconds = 600;
  static constexpr LazyText kNothingRecorded = i18nLazy("Nothing recorded this day.");
  static constexpr LazyText kPrompt =
      i18nLazy("See the meetings in your calendar here too, recorded or not, and name new recordings after them. ");
  static constexpr LazyText kNoMeetings = i18nLazy("No meetings in your calendar this month. ");
  static constexpr LazyText kCalendarHint =
      i18nLazy("Outlook meetings show up when you add your work account to the desktop's online accounts.");

  MeetingsCalendar(transcripts::DayCalendar calendar, Date now);

  // Inputs from the page.
  void setTranscripts(std::vector<const Transcript*> transcripts) { m_transcripts = std::move(transcripts); }
  void setSelection(std::optional<Uuid> selection) { m_selection = selection; }
  void setFilter(std::optional<dorvu::ProjectFilter> filter, const ProjectLibrary* library) {
    m_filter = std::move(filter);
    m_library = library;
  }

  const std::vector<const Transcript*>& transcripts() const { return m_transcripts; }
  const std::optional<Uuid>& selection() const { return m_selection; }
  const ProjectLibrary* library() const { return m_library; }
  Date month() const { return m_month; }
  Date day() const { return m_day; }
  const transcripts::DayCalendar& calendar() const { return m_calendar; }
  // "monthKey": year × 12 + month, the page position of the grid.
  int monthKey() const;
  std::string monthTitle() const;
  std::string dayTitle() const;
  std::vector<std::string> weekdaySymbols() const;
  std::vector<Cell> cells(Date now) const;
  // Start of day (unix seconds) → marks, cut to three per day.
  std::map<int64_t, std::vector<std::optional<ProjectColour>>> marksByDay() const;
  std::vector<CalendarEvent> monthEvents() const;
  std::set<int64_t> eventDays() const;
  std::vector<const Transcript*> dayRecordings() const;
  std::vector<CalendarEvent> dayEvents() const;
  std::vector<Row> rows() const;
  bool showsNothingRecorded() const { return rows().empty(); }

  void shiftMonth(int months, Date now);
  void showToday(Date now);
  void selectDay(Date day);

  // The loaded events of the shown month. `loaded` false while a load runs.
  void setEvents(std::vector<CalendarEvent> events, bool loaded) {
    m_events = std::move(events);
    m_eventsLoaded = loaded;
  }
  const std::vector<CalendarEvent>& events() const { return m_events; }
  bool eventsLoaded() const { return m_eventsLoaded; }
  // The month's interval, unix seconds [from, to).
  std::pair<double, double> monthInterval() const;

 private:
  int64_t dayKey(Date d) const;
  transcripts::DayCalendar m_calendar;
  Date m_month;
  Date m_day;
  std::vector<const Transcript*> m_transcripts;
  std::optional<Uuid> m_selection;
  std::optional<dorvu::ProjectFilter> m_filter;
  const ProjectLibrary* m_library = nullptr;
  std::vector<CalendarEvent> m_events;
  bool m_eventsLoaded = false;
};

}  // namespace dorvu::ui
