/*
 * Turns moments into local calendar days and back, and builds from them the headings, date texts,
 * length labels and day groups of a transcript list. Most functions take the same path: a Date
 * becomes whole local seconds, floor division by 86400 gives a day number since 1970, and that
 * number is compared or split into civil fields. The way back runs through a local second count
 * that is turned into a moment again. No state is kept between calls; the zone and the language
 * come in with the DayCalendar passed each time.
 */
#include "transcripts/transcript_days.h"

#include "platform/interface_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

namespace dorvu::transcripts {

namespace {

constexpr int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day falls at the very end. For 1970-01-01 that gives y = 1969, era 4, yoe 369, doy 306
  // and doe 135080, and 4 * 146097 + 135080 - 719468 is day 0.
  y -= m <= 2;
  // Integer division cuts toward zero, so negative years are shifted by 399 first to round down:
  // year -1 lands in era -1 with yoe 399, and yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDay civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far before dividing by 365. The last term matters on the
  // final day of an era alone: for doe 146096 it leaves 145999, which is year 399, where 146000
  // would spill into year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 0 to 9 are March to December, and 10 and 11 are January and
  // February, which get their calendar year back below.
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  CivilDay c;
  c.year = int(yoe + era * 400 + (m <= 2));
  c.month = int(m);
  c.day = int(d);
  // 1970-01-01 was a Thursday (weekday 5 when Sunday is 1).
  const int64_t w = ((z - 719468) % 7 + 7 + 4) % 7;  // 0 = Sunday
  c.weekday = int(w) + 1;
  return c;
}

// Whole local seconds since 1970 at `date`; non-finite dates count as 1970.
int64_t localSeconds(Date date, const DayCalendar& calendar) {
  // Rounded down rather than cut, so that half a second before 1970 counts as second -1 and stays
  // on the last day of 1969.
  const double unix = std::floor(date.unixSeconds());
  if (!std::isfinite(unix)) return 0;
  return int64_t(unix) + calendar.zone.offsetAt(date);
}

// Division rounding down, for a positive b. One second before 1970 gives -((1 + 86399) / 86400) =
// -1, the day before; plain division would give 0 and merge it with the first day of 1970.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The moment whose local clock reads `localUnix`, settled twice for a zone whose offset changes.
Date fromLocal(int64_t localUnix, const DayCalendar& calendar) {
  // The first guess reads the local clock as if it were UTC, so its offset may come from the wrong
  // side of a clock change. Take a zone going from +1 to +2 hours at 01:00 UTC and the local time
  // 01:30: the first pass uses +2 and gets 23:30 UTC, the second sees +1 there and settles on
  // 00:30 UTC, which is right.
  Date guess = Date::fromUnix(double(localUnix));
  for (int i = 0; i < 2; ++i) guess = Date::fromUnix(double(localUnix - calendar.zone.offsetAt(guess)));
  return guess;
}

// The weekday tables start with Sunday and the month tables with January, since they are indexed
// with the one-based CivilDay fields less one. The languages must keep the same order.
const char* const kEnWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kSvWeekdays[] = {"söndag", "måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag"};
const char* const kEnMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const kSvMonths[] = {"januari", "februari", "mars",      "april",   "maj",      "juni",
                                 "juli",    "augusti",  "september", "oktober", "november", "december"};
const char* const kEnShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kSvShortMonths[] = {"jan.", "feb.", "mars", "apr.", "maj",  "juni",
                                      "juli", "aug.", "sep.", "okt.", "nov.", "dec."};

bool swedish(const DayCalendar& c) { return c.locale == AppLocale::SwedishSweden; }
const char* weekdayName(const CivilDay& d, const DayCalendar& c) {
  return (swedish(c) ? kSvWeekdays : kEnWeekdays)[d.weekday - 1];
}
const char* monthName(const CivilDay& d, const DayCalendar& c) {
  return (swedish(c) ? kSvMonths : kEnMonths)[d.month - 1];
}

}  // namespace

DayCalendar DayCalendar::current(AppLocale locale) {
  DayCalendar c;
  c.locale = locale;
  // The C library knows the user's first weekday (glibc's _NL_TIME_FIRST_WEEKDAY: 1 = Sunday);
  // without a usable answer weeks start on Monday.
#ifdef _NL_TIME_FIRST_WEEKDAY
  if (locale_t l = newlocale(LC_TIME_MASK, "", locale_t(0))) {
    const char* v = nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, l);
    // The answer is a byte holding the number itself, not a digit to parse. A null counts as 0
    // and, like anything else outside 1 to 7, leaves the default of 2.
    const int first = v ? int(static_cast<unsigned char>(*v)) : 0;
    if (first >= 1 && first <= 7) c.firstWeekday = first;
    freelocale(l);
  }
#endif
  return c;
}

CivilDay civilDay(Date date, const DayCalendar& calendar) {
  return civilFromDays(floorDiv(localSeconds(date, calendar), kDay));
}

// Stays within 0 to 86399 before 1970 too: for s = -1 the day is -1, and -1 + 86400 is 86399, the
// last second of that day.
int secondsIntoDay(Date date, const DayCalendar& calendar) {
  const int64_t s = localSeconds(date, calendar);
  return int(s - floorDiv(s, kDay) * kDay);
}

// Rounds down on the local clock and only then converts back, so a day of 23 or 25 hours still
// starts at its own midnight.
Date startOfDay(Date date, const DayCalendar& calendar) {
  return fromLocal(floorDiv(localSeconds(date, calendar), kDay) * kDay, calendar);
}

bool sameDay(Date a, Date b, const DayCalendar& calendar) {
  return floorDiv(localSeconds(a, calendar), kDay) == floorDiv(localSeconds(b, calendar), kDay);
}

Date dayStart(int year, int month, int day, const DayCalendar& calendar) {
  int64_t y = year, m = month;
  // Months outside 1…12 carry into the year.
  y += floorDiv(m - 1, 12);
  // Brings the month back to 1 to 12 after the year has taken the carry: month 0 gives a carry of
  // -1, so the year drops by one and m becomes -1 + 12 + 1 = 12.
  m = m - 1 - floorDiv(m - 1, 12) * 12 + 1;
  // The day is added to the first of the month as a plain count, which is what lets day 0 or day
  // 32 run over into a neighbouring month.
  const int64_t days = daysFromCivil(y, m, 1) + (day - 1);
  return fromLocal(days * kDay, calendar);
}

// Returns 0 for a month outside 1 to 12, unlike dayStart, which carries it into the year.
int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Works on a running count of months. From 31 January 2025, one month on: 2025 * 12 + 0 + 1 =
// 24301, which is year 2025 and month 2, and the day is cut to 28. The cut is not undone by going
// back, as one month earlier then gives 28 January.
Date addMonths(Date date, int months, const DayCalendar& calendar) {
  const CivilDay d = civilDay(date, calendar);
  int64_t total = int64_t(d.year) * 12 + (d.month - 1) + months;
  const int year = int(floorDiv(total, 12));
  const int month = int(total - floorDiv(total, 12) * 12) + 1;
  const int day = std::min(d.day, daysInMonth(year, month));
  const int64_t local = daysFromCivil(year, month, day) * kDay + secondsIntoDay(date, calendar);
  return fromLocal(local, calendar);
}

// Whole days are added to the local clock, not to the moment, so the clock time is kept even when
// a day in between has 23 or 25 hours.
Date addDays(Date date, int days, const DayCalendar& calendar) {
  return fromLocal(localSeconds(date, calendar) + int64_t(days) * kDay, calendar);
}

std::string dayHeading(Date date, Date now, const DayCalendar& calendar) {
  const int64_t day = floorDiv(localSeconds(date, calendar), kDay);
  const int64_t today = floorDiv(localSeconds(now, calendar), kDay);
  if (day == today) return i18nc("Day heading", "Today");
  // The day before by the calendar, not 24 hours back: across a clock change they differ.
  if (day == floorDiv(localSeconds(addDays(now, -1, calendar), calendar), kDay))
    return i18nc("Day heading", "Yesterday");
  const CivilDay d = civilFromDays(day);
  const CivilDay n = civilFromDays(today);
  std::string text = std::to_string(d.day) + " " + monthName(d, calendar);
  // The weekday stands in for the year: a date in the year of `now` gets the weekday, any other
  // gets the year. Dates after today take these forms too, as only today and the day before have
  // words of their own.
  if (d.year == n.year) return std::string(weekdayName(d, calendar)) + " " + text;
  return text + " " + std::to_string(d.year);
}

std::string clockTime(Date date, const DayCalendar& calendar) {
  const int s = secondsIntoDay(date, calendar);
  // Seconds are cut off, not rounded: 14:05:59 is 50759 seconds, which gives hour 14 and minute
  // 845 % 60 = 5.
  const int h = (s / 3600) % 24, m = (s / 60) % 60;
  return std::string{char('0' + h / 10), char('0' + h % 10), ':', char('0' + m / 10), char('0' + m % 10)};
}

std::string monthTitle(Date date, const DayCalendar& calendar) {
  const CivilDay d = civilDay(date, calendar);
  return std::string(monthName(d, calendar)) + " " + std::to_string(d.year);
}

std::string weekdayDayMonth(Date date, const DayCalendar& calendar) {
  const CivilDay d = civilDay(date, calendar);
  return std::string(weekdayName(d, calendar)) + " " + std::to_string(d.day) + " " + monthName(d, calendar);
}

std::string completeDate(Date date, const DayCalendar& calendar) {
  const CivilDay d = civilDay(date, calendar);
  return std::string(weekdayName(d, calendar)) + (swedish(calendar) ? " " : ", ") + std::to_string(d.day) + " " +
         monthName(d, calendar) + " " + std::to_string(d.year);
}

std::string abbreviatedDate(Date date, const DayCalendar& calendar) {
  const CivilDay d = civilDay(date, calendar);
  return std::to_string(d.day) + " " + (swedish(calendar) ? kSvShortMonths : kEnShortMonths)[d.month - 1] + " " +
         std::to_string(d.year);
}

std::vector<std::string> veryShortWeekdaySymbols(AppLocale locale) {
  if (locale == AppLocale::SwedishSweden) return {"S", "M", "T", "O", "T", "F", "L"};
  return {"S", "M", "T", "W", "T", "F", "S"};
}

std::string recordingLengthLabel(double seconds) {
  if (!std::isfinite(seconds)) return i18nc("Length of a recording", "under 1 min");
  // Lengths past any recording are held at a bound that still fits the count.
  const double minutesExact = std::clamp(seconds / 60, -1e12, 1e12);
  // Rounding comes before the split into hours, so 3590 seconds becomes 60 minutes and reads as 1
  // h, never as 60 min. 29 seconds rounds to 0 and 30 seconds to 1; negative lengths fall under
  // the first label as well.
  const int64_t minutes = std::llround(minutesExact);
  if (minutes < 1) return i18nc("Length of a recording", "under 1 min");
  if (minutes < 60) return i18nc("Length of a recording", "%1 min", minutes);
  const int64_t hours = minutes / 60, rest = minutes % 60;
  if (rest == 0) return i18nc("Length of a recording", "%1 h", hours);
  return i18nc("Length of a recording", "%1 h %2 min", hours, rest);
}

std::vector<TranscriptDays::Group> TranscriptDays::groups(const std::vector<const Transcript*>& transcripts, Date now,
                                                          const DayCalendar& calendar) {
  std::vector<const Transcript*> sorted = transcripts;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Transcript* a, const Transcript* b) { return a->createdAt > b->createdAt; });
  std::vector<Group> out;
  // One group per day rests on the sort: a day's transcripts lie side by side. The heading is
  // written once per day, not once per transcript.
  std::optional<int64_t> lastDay;
  for (const Transcript* t : sorted) {
    const int64_t day = floorDiv(localSeconds(t->createdAt, calendar), kDay);
    // The optional keeps "no day yet" apart from day 0, which is a real day.
    if (!lastDay || *lastDay != day) {
      const std::string title = dayHeading(t->createdAt, now, calendar);
      // Neighbouring days whose headings read the same share one group, so a title is not repeated
      // directly below itself.
      if (!out.empty() && out.back().title == title) {
        out.back().transcripts.push_back(t);
      } else {
        out.push_back(Group{title, {t}});
      }
      lastDay = day;
      continue;
    }
    // A group is sure to exist here, because lastDay is set only after one has been added or
    // extended.
    out.back().transcripts.push_back(t);
  }
  return out;
}

bool TranscriptDays::isShortRecording(const Transcript& t, const std::optional<Uuid>& selection) {
  return t.source.isMeeting() && t.status.kind == TranscriptStatus::Kind::Done && t.duration < 60.0 &&
         !(selection && *selection == t.id);
}

TranscriptDays::Split TranscriptDays::splitShortRecordings(const std::vector<const Transcript*>& transcripts,
                                                           const std::optional<Uuid>& selection) {
  Split s;
  // Each transcript goes to exactly one of the two lists, and the pointers are dereferenced
  // unchecked, so none may be null.
  for (const Transcript* t : transcripts) (isShortRecording(*t, selection) ? s.shortRecordings : s.kept).push_back(t);
  return s;
}

}  // namespace dorvu::transcripts
