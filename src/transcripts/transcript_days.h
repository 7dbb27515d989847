#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/record_values.h"
#include "storage/transcript.h"
#include "storage/transcript_exporter.h"

// Transcripts by day as the lists show them: the calendar days are counted in, day headings,
// recording lengths, and the short recordings the list folds away.
namespace dorvu::transcripts {

// The calendar dates are read in: a time zone, the interface locale of the written dates, and
// the first day of the week (1 is Sunday … 7 is Saturday, as calendars number weekdays).
struct DayCalendar {
  TimeZone zone = TimeZone::current();
  AppLocale locale = AppLocale::EnglishUS;
  int firstWeekday = 2;

  // The user's: the device's zone, Monday first unless the locale's week starts on Sunday.
  static DayCalendar current(AppLocale locale);
};

// One calendar day's fields; weekday 1 is Sunday.
struct CivilDay {
  int year = 1970, month = 1, day = 1, weekday = 5;
  bool operator==(const CivilDay&) const = default;
};

CivilDay civilDay(Date date, const DayCalendar& calendar);
// Seconds of the day's local clock at `date` (0 at midnight).
int secondsIntoDay(Date date, const DayCalendar& calendar);
Date startOfDay(Date date, const DayCalendar& calendar);
bool sameDay(Date a, Date b, const DayCalendar& calendar);
// Midnight starting the given day; a month or day past its end carries over (month 13 is
// January of the next year, day 0 the last day of the month before).
Date dayStart(int year, int month, int day, const DayCalendar& calendar);
int daysInMonth(int year, int month);
// The same day number `months` later (cut to the month's last day), at the same clock time.
Date addMonths(Date date, int months, const DayCalendar& calendar);
Date addDays(Date date, int days, const DayCalendar& calendar);

// "Today", "Yesterday", else "EEEE d MMMM" in the year of `now` and "d MMMM yyyy" otherwise, in
// the calendar's locale ("Monday 3 March", "måndag 3 mars", "3 March 2024").
std::string dayHeading(Date date, Date now, const DayCalendar& calendar);
// "14:05" in the 24-hour clock of both interface locales.
std::string clockTime(Date date, const DayCalendar& calendar);
// "March 2025" / "mars 2025".
std::string monthTitle(Date date, const DayCalendar& calendar);
// "Tuesday 14 March" / "tisdag 14 mars".
std::string weekdayDayMonth(Date date, const DayCalendar& calendar);
// "Tuesday, 14 March 2025" / "tisdag 14 mars 2025".
std::string completeDate(Date date, const DayCalendar& calendar);
// "14 Mar 2025" / "14 mars 2025".
std::string abbreviatedDate(Date date, const DayCalendar& calendar);
// One letter per weekday starting with Sunday ("S", "M", … / "S", "M", …).
std::vector<std::string> veryShortWeekdaySymbols(AppLocale locale);

// Minutes rounded half away from zero: "under 1 min", "12 min", "1 h", "2 h 5 min". A length
// that is not a finite number reads "under 1 min".
std::string recordingLengthLabel(double seconds);

struct TranscriptDays {
  struct Group {
    std::string title;
    std::vector<const Transcript*> transcripts;  // newest first
  };
  struct Split {
    std::vector<const Transcript*> kept;
    std::vector<const Transcript*> shortRecordings;
  };

  // Newest first (equal times keep the given order); consecutive transcripts of one heading form
  // one group. The pointers refer into the caller's list.
  static std::vector<Group> groups(const std::vector<const Transcript*>& transcripts, Date now,
                                   const DayCalendar& calendar);
  // A finished meeting under 60 s that is not the selection; a length that is not a number is
  // long. Both parts keep the given order.
  static bool isShortRecording(const Transcript& t, const std::optional<Uuid>& selection);
  static Split splitShortRecordings(const std::vector<const Transcript*>& transcripts,
                                    const std::optional<Uuid>& selection);
};

}  // namespace dorvu::transcripts
