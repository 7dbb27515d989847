/*
 * Checks the recurrence walk in two ways: ordinary rules against libical's own iterator, and
 * limits, refused rules, day numbers, the last day of a counted series and DURATION values against
 * tables of expected results. Libical times pass through civilOf into a day number and a second of
 * that day, the form Recurrence works in, and text turns that into a string so that a failed
 * comparison prints readable dates. The tests share no state. The tables hold exact figures, so a
 * change to how periods or occurrences are counted or bounded shows up here.
 */
#include "meeting/internal/recurrence.h"

#include "meeting/internal/event_lines.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using dorvu::meeting::internal::civilFromDays;
using dorvu::meeting::internal::CivilTime;
using dorvu::meeting::internal::daysFromCivil;
using dorvu::meeting::internal::Recurrence;

namespace {

// Takes the clock digits as they stand, with no zone conversion, so a UTC time and a floating one
// with the same digits become equal. A whole day gets second 0; 09:30:00 becomes 9 * 3600 + 30 *
// 60 = 34200.
CivilTime civilOf(const icaltimetype& t) {
  return {daysFromCivil(t.year, t.month, t.day), t.is_date ? 0 : t.hour * 3600 + t.minute * 60 + t.second};
}

// The width is fixed with leading zeros: second 34200 prints as T093000 and second 86399 as
// T235959.
std::string text(CivilTime c) {
  const auto d = civilFromDays(c.day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", int(d.year), d.month, d.day, c.second / 3600,
                c.second / 60 % 60, c.second % 60);
  return buf;
}

// The occurrences the calendar library's own iterator gives, up to `to`.
std::vector<std::string> libraryOccurrences(const icalrecurrencetype& rule, icaltimetype start, CivilTime to) {
  std::vector<std::string> out;
  // The iterator belongs to this function until it is freed below, and the break in the loop leads
  // there too. If the library makes no iterator the list stays empty, which the caller catches for
  // timed starts by expecting some occurrences.
  icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
  if (!it) return out;
  // A null time marks the end of the library's series. The cap of 5000 must stay above the densest
  // rule compared: four times a day over 1099 days is at most 4396, so no list is cut short.
  for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t) && out.size() < 5000;
       t = icalrecur_iterator_next(it)) {
    // An occurrence exactly at `to` is kept. The library gives times in rising order, so the first
    // one past `to` ends the loop.
    if (civilOf(t) > to) break;
    out.push_back(text(civilOf(t)));
  }
  icalrecur_iterator_free(it);
  return out;
}

std::vector<std::string> walkedOccurrences(const icalrecurrencetype& rule, icaltimetype start, CivilTime to) {
  std::optional<CivilTime> until;
  // A date-only UNTIL takes in its whole day, so it becomes that day's last second, 86399. With
  // second 0, an occurrence at 09:30 on the final day would be lost.
  if (!icaltime_is_null_time(rule.until))
    until = rule.until.is_date ? CivilTime{civilOf(rule.until).day, 86399} : civilOf(rule.until);
  const Recurrence r(rule, civilOf(start), start.is_date, until);
  EXPECT_EQ(r.shape(), Recurrence::Shape::Usable);
  std::vector<std::string> out;
  const auto walked = r.walk(civilOf(start), to, {100000, 5000}, [&](CivilTime c) { out.push_back(text(c)); });
  // Done means the walk ended by itself. Without this check, a walk stopped by a limit would show
  // only as a list that differs from the library's.
  EXPECT_EQ(walked.end, Recurrence::End::Done);
  return out;
}

// The walk gives what the calendar library gives for the rules calendar programs write, from
// starts that test the edges: the 31st of a month, the 29th of February, a Sunday at the end of
// a year, late in the evening, and whole days.
TEST(RecurrenceTest, OrdinaryRulesGiveTheCalendarLibrarysOccurrences) {
  // The two BYDAY=SU,MO rules differ only in WKST. With weeks from Sunday the two days stand side
  // by side in one week; with weeks from Monday, Sunday closes the week that Monday opened, six
  // days later, so every second week gives other dates.
  const std::vector<std::string> rules = {
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=3",
      "FREQ=DAILY;COUNT=10",
      "FREQ=DAILY;BYHOUR=9,14;BYMINUTE=0,30",
      "FREQ=DAILY;BYMONTH=3,4",
      "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR",
      "FREQ=WEEKLY",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR",
      "FREQ=WEEKLY;BYDAY=TU,TH;WKST=SU",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO;WKST=SU",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO;WKST=MO",
      "FREQ=WEEKLY;BYMONTH=6;BYDAY=MO",
      "FREQ=WEEKLY;UNTIL=20250601T000000Z",
      "FREQ=WEEKLY;COUNT=7;BYDAY=SA,SU",
      "FREQ=MONTHLY",
      "FREQ=MONTHLY;BYMONTHDAY=31",
      "FREQ=MONTHLY;BYMONTHDAY=-1",
      "FREQ=MONTHLY;BYMONTHDAY=1,15;INTERVAL=2",
      "FREQ=MONTHLY;BYDAY=2TU",
      "FREQ=MONTHLY;BYDAY=-1FR",
      "FREQ=MONTHLY;BYDAY=5MO",
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
      "FREQ=MONTHLY;BYDAY=SA,SU;BYSETPOS=1,-1",
      "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
      "FREQ=MONTHLY;COUNT=20;BYMONTHDAY=30",
      "FREQ=YEARLY",
      "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
      "FREQ=YEARLY;BYMONTH=10;BYDAY=1SU",
      "FREQ=YEARLY;BYMONTH=1,7;BYMONTHDAY=1",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
      "FREQ=YEARLY;BYYEARDAY=1,100,-1",
      "FREQ=YEARLY;BYDAY=20MO",
      "FREQ=YEARLY;BYMONTH=11;BYDAY=TH;BYSETPOS=4",
      "FREQ=HOURLY;INTERVAL=5",
      "FREQ=HOURLY;INTERVAL=7;BYMINUTE=10,40",
      "FREQ=HOURLY;BYDAY=MO;BYHOUR=9,10,11",
  };
  const std::vector<std::string> starts = {"20240131T093000", "20240229T230000", "20231231T000000", "20250330T231500"};
  for (const auto& ruleText : rules) {
    const icalrecurrencetype rule = icalrecurrencetype_from_string(ruleText.c_str());
    // A rule text the library cannot parse comes back with no frequency; stopping here keeps a
    // typing error in the table from looking like a fault of the walk.
    ASSERT_NE(rule.freq, ICAL_NO_RECURRENCE) << ruleText;
    for (const auto& startText : starts) {
      SCOPED_TRACE(ruleText + " from " + startText);
      const icaltimetype start = icaltime_from_string(startText.c_str());
      // Hourly rules over a month, the others over three years.
      const CivilTime to{civilOf(start).day + (rule.freq == ICAL_HOURLY_RECURRENCE ? 31 : 3 * 366), 86399};
      const auto expected = libraryOccurrences(rule, start, to);
      // Two empty lists would be equal and prove nothing, so each rule must give something from
      // each timed start.
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(walkedOccurrences(rule, start, to), expected);
    }
    // Whole days, for the rules that do not name hours.
    if (ruleText.find("HOUR") != std::string::npos) continue;
    // Looking for "HOUR" passes over both BYHOUR and FREQ=HOURLY, so only rules that make sense
    // for whole days come here.
    SCOPED_TRACE(ruleText + " of whole days");
    // Eight digits without a time read as a date, which sets is_date and so tells Recurrence that
    // the series is of whole days.
    const icaltimetype day = icaltime_from_string("20240229");
    const CivilTime to{civilOf(day).day + 3 * 366, 86399};
    EXPECT_EQ(walkedOccurrences(rule, day, to), libraryOccurrences(rule, day, to));
  }
}

// A rule without a count starts its walk at the period that holds the stretch: a daily meeting
// from the year 1 costs a few periods, not seven hundred thousand; with a count it is walked from
// its start, each period and occurrence counted, and stops at the limits.
TEST(RecurrenceTest, AWalkStartsAtTheStretchOrCountsItsWayThere) {
  const icaltimetype start = icaltime_from_string("00010101T090000");
  const CivilTime from{daysFromCivil(2026, 3, 2), 0}, to{daysFromCivil(2026, 3, 4), 0};
  struct Case {
    const char* rule;
    Recurrence::Limits limits;
    Recurrence::End end;
    size_t periods, occurrences;
  };
  // 2 March 2026 is a Monday and the stretch ends on Wednesday at 00:00, so the weekly rule gives
  // Monday and Tuesday at 09:00 but not Wednesday. In the last case the first day gives nothing,
  // as hours 1 to 3 lie before the 09:00 start; 3333 further days give 9999 occurrences, and
  // period 1 + 3333 + 1 = 3335 gives the 10000th.
  const std::vector<Case> cases = {
      {"FREQ=DAILY", {10, 10}, Recurrence::End::Done, 3, 2},  // the third period ends past the stretch
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE", {10, 10}, Recurrence::End::Done, 1, 2},
      {"FREQ=MONTHLY;BYDAY=6MO", {10, 10}, Recurrence::End::Done, 1, 0},  // no month has six Mondays
      {"FREQ=DAILY;COUNT=2000000000", {10000, 10000}, Recurrence::End::OutOfPeriods, 10000, 10000},
      {"FREQ=MONTHLY;BYDAY=6MO;COUNT=5", {10000, 10000}, Recurrence::End::OutOfPeriods, 10000, 0},
      {"FREQ=DAILY;BYHOUR=1,2,3;COUNT=2000000000", {10000, 10000}, Recurrence::End::OutOfOccurrences, 3335, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const Recurrence r(icalrecurrencetype_from_string(c.rule), civilOf(start), false, std::nullopt);
    // Counts the calls of the visitor. For a rule with COUNT these include occurrences before
    // `from`: 10000 days from the year 1 end in the year 28, yet each one is handed over.
    size_t given = 0;
    const auto walked = r.walk(from, to, c.limits, [&](CivilTime) { ++given; });
    EXPECT_EQ(walked.end, c.end);
    EXPECT_EQ(walked.periods, c.periods);
    EXPECT_EQ(walked.occurrences, c.occurrences);
    EXPECT_EQ(given, c.occurrences);
  }
}

// The shape is settled when the Recurrence is built, so an unfit rule is known before a walk
// begins.
TEST(RecurrenceTest, RulesTooOftenTooDenseOrNotAllowedAreNotWalked) {
  const CivilTime start{daysFromCivil(2026, 1, 1), 9 * 3600};
  std::string every = "FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYMONTHDAY=";
  for (int d = 1; d <= 31; ++d) every += std::to_string(d) + (d < 31 ? "," : "");
  struct Case {
    std::string rule;
    Recurrence::Shape shape;
  };
  // The times named within an hour are minutes times seconds: 12 pass, while 13, or 7 * 2 = 14,
  // are too often. Density counts a whole period: `every` names 12 * 31 = 372 month and day pairs,
  // which pass with one hour, but six hours make 2232. The invalid rules pair a BY part with a
  // frequency that does not allow it, or name another calendar scale.
  const std::vector<Case> cases = {
      {"FREQ=SECONDLY", Recurrence::Shape::TooOften},
      {"FREQ=MINUTELY;INTERVAL=30", Recurrence::Shape::TooOften},
      {"FREQ=DAILY;BYMINUTE=0,5,10,15,20,25,30,35,40,45,50,55,59", Recurrence::Shape::TooOften},
      {"FREQ=DAILY;BYSECOND=0,30;BYMINUTE=0,10,20,30,40,50,55", Recurrence::Shape::TooOften},
      {"FREQ=DAILY;BYMINUTE=0,5,10,15,20,25,30,35,40,45,50,55", Recurrence::Shape::Usable},
      {every + ";BYHOUR=9", Recurrence::Shape::Usable},
      {every + ";BYHOUR=0,1,2,3,4,5", Recurrence::Shape::TooDense},
      {"FREQ=YEARLY;BYYEARDAY=1;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23",
       Recurrence::Shape::Usable},
      {"FREQ=MONTHLY;BYWEEKNO=1", Recurrence::Shape::Invalid},
      {"FREQ=WEEKLY;BYMONTHDAY=1", Recurrence::Shape::Invalid},
      {"FREQ=DAILY;BYYEARDAY=1", Recurrence::Shape::Invalid},
      {"FREQ=YEARLY;RSCALE=HEBREW", Recurrence::Shape::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    icalrecurrencetype rule = icalrecurrencetype_from_string(c.rule.c_str());
    // The Recurrence is a temporary that is gone after this line, so it no longer exists when the
    // scale's name is freed.
    EXPECT_EQ(Recurrence(rule, start, false, std::nullopt).shape(), c.shape);
    // A rule parsed on its own owns its calendar scale's name; one read from an event does not.
    std::free(rule.rscale);
  }
}

TEST(RecurrenceTest, DaysAndDatesRoundTrip) {
  struct Case {
    int64_t year;
    int month, day;
    int64_t days;
  };
  // Day 0 is 1 January 1970 and earlier days are negative. The table takes in the leap day of a
  // century year that has one, and the first and last days of the years 1 to 9999.
  for (const Case& c : {Case{1970, 1, 1, 0}, Case{2026, 3, 2, 20514}, Case{1, 1, 1, -719162}, Case{2000, 2, 29, 11016},
                        Case{9999, 12, 31, 2932896}}) {
    EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days) << c.year;
    const auto back = civilFromDays(c.days);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
  }
}

}  // namespace

namespace {

using dorvu::meeting::internal::durationSeconds;
using dorvu::meeting::internal::lastDayOfRule;

// The day a series of a count is over by, which lets a series that ended long ago pass without
// the library, is never before its last occurrence as the walk finds it; rules whose periods may
// give nothing have no such day.
TEST(RecurrenceTest, TheDayASeriesOfACountIsOverByIsNeverBeforeItsLastOccurrence) {
  struct Case {
    const char* rule;
    const char* start;
    // Whether lastDayOfRule gives a day at all.
    bool bounded;
  };
  // A 31st, a fifth Friday or a 29 February is missing from some periods, so the count alone does
  // not tell when the series ends. INTERVAL=7 from Friday 5 January 2018 never meets a Tuesday.
  // BYMONTHDAY=-28 is bounded because the shortest month has 28 days. BYDAY=20MO gets no day
  // although each year has a twentieth Monday: no answer means not worked out, not endless.
  const std::vector<Case> cases = {
      {"FREQ=DAILY;COUNT=40", "20180105T090000", true},
      {"FREQ=DAILY;INTERVAL=3;COUNT=17", "20180105T090000", true},
      {"FREQ=DAILY;BYDAY=MO,FR;COUNT=30", "20180105T090000", true},
      {"FREQ=DAILY;BYHOUR=9,15;COUNT=30", "20180105T090000", true},
      {"FREQ=WEEKLY;COUNT=40", "20180105T090000", true},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;COUNT=25", "20180105T090000", true},
      {"FREQ=WEEKLY;BYDAY=SU;WKST=MO;COUNT=12", "20180107T090000", true},
      {"FREQ=MONTHLY;COUNT=30", "20180128T090000", true},
      {"FREQ=MONTHLY;BYDAY=-1FR;COUNT=30", "20180105T090000", true},
      {"FREQ=MONTHLY;BYDAY=4TH;COUNT=30", "20180105T090000", true},
      {"FREQ=MONTHLY;BYMONTHDAY=-28,1;COUNT=30", "20180105T090000", true},
      {"FREQ=YEARLY;COUNT=8", "20180228T090000", true},
      {"FREQ=YEARLY;BYMONTH=3,10;BYDAY=-1SU;COUNT=9", "20180105T090000", true},
      {"FREQ=YEARLY;BYDAY=20MO;COUNT=5", "20180105T090000", false},
      {"FREQ=WEEKLY;UNTIL=20190101T000000Z", "20180105T090000", true},
      {"FREQ=MONTHLY;COUNT=30", "20180131T090000", false},
      {"FREQ=MONTHLY;BYDAY=5FR;COUNT=30", "20180105T090000", false},
      {"FREQ=MONTHLY;BYMONTHDAY=31;COUNT=30", "20180105T090000", false},
      {"FREQ=YEARLY;COUNT=8", "20160229T090000", false},
      {"FREQ=WEEKLY;BYMONTH=2;COUNT=8", "20180105T090000", false},
      {"FREQ=DAILY;INTERVAL=7;BYDAY=TU;COUNT=3", "20180105T090000", false},
      {"FREQ=MONTHLY;BYSETPOS=-1;BYDAY=MO;COUNT=3", "20180105T090000", false},
      {"FREQ=HOURLY;COUNT=3", "20180105T090000", false},
      {"FREQ=WEEKLY", "20180105T090000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const icaltimetype start = icaltime_from_string(c.start);
    const CivilTime from = civilOf(start);
    const auto bound = lastDayOfRule(c.rule, from.day);
    EXPECT_EQ(bound.has_value(), c.bounded);
    if (!bound) continue;
    const icalrecurrencetype rule = icalrecurrencetype_from_string(c.rule);
    std::optional<CivilTime> until;
    // The one UNTIL in the table carries a time of day; a date-only one would need the end-of-day
    // reading that walkedOccurrences gives it.
    if (!icaltime_is_null_time(rule.until)) until = civilOf(rule.until);
    const Recurrence r(rule, from, false, until);
    CivilTime last = from;
    // The stretch runs to 2100, far past the end of the bounded series, so Done comes from their
    // COUNT or UNTIL and `last` is the true last occurrence.
    const auto walked =
        r.walk(from, {daysFromCivil(2100, 1, 1), 0}, {100000, 100000}, [&](CivilTime t) { last = std::max(last, t); });
    EXPECT_EQ(walked.end, Recurrence::End::Done);
    // The bound may lie later than the last occurrence, which only costs a walk; an earlier one
    // would drop a series that still has meetings.
    EXPECT_LE(last.day, *bound) << "the last occurrence is " << text(last);
  }
}

// A DURATION reads to its seconds whatever its digits: one too long to hold is the longest there
// is, never a short one.
TEST(RecurrenceTest, ALengthReadsWholeWhateverItsDigits) {
  const int64_t longest = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* value;
    std::optional<int64_t> seconds;
  };
  // Eighteen nines fit in 64 bits, so that case overflows only when multiplied by the 604800
  // seconds of a week, while thirty nines overflow as digits are read. A negative length counts as
  // 0, which differs from no value: that is for a text with no part, an unknown unit or a number
  // without a unit.
  const std::vector<Case> cases = {
      {"PT90M", 5400},
      {"P1W", 7 * 86400},
      {"P1DT2H3M4S", 86400 + 7384},
      {"-PT15M", 0},
      {"P999999999W", int64_t(999999999) * 7 * 86400},
      {"P999999999999999999W", longest},
      {"PT999999999999999999999999999999S", longest},
      {"P", std::nullopt},
      {"PT5X", std::nullopt},
      {"P5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(durationSeconds(c.value), c.seconds) << c.value;
}

}  // namespace
