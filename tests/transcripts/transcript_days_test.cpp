// Transcripts by day: headings, grouping, short recordings and length labels, in fixed zones so
// that every case means the same on any machine.
#include <gtest/gtest.h>

#include "support/swedish_interface.h"
#include "transcripts/transcript_days.h"

namespace dorvu::transcripts {
namespace {

// Stockholm in winter: one hour east of UTC.
DayCalendar cet() {
  // The offset is fixed, so there is no summer time and each day has 24 hours.
  DayCalendar c;
  c.zone = TimeZone::fixed(3600);
  return c;
}

// A moment given as the local clock of `c`.
Date at(int y, int mo, int d, int h, int mi, const DayCalendar& c = cet()) {
  // Adding seconds to midnight is exact because the tests' zones have fixed offsets: 10:30 is
  // 37,800 seconds after the start of the day.
  return Date::fromUnix(dayStart(y, mo, d, c).unixSeconds() + h * 3600 + mi * 60);
}

// Gives a finished transcript whose source is left at its default, which the short-recordings test
// counts as a meeting.
Transcript made(Date when, std::string title = "t") {
  Transcript t;
  t.title = std::move(title);
  t.createdAt = when;
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  return t;
}

// The pointers lead into the given list, which must outlive them and must not grow while they are
// in use.
std::vector<const Transcript*> pointers(const std::vector<Transcript>& list) {
  std::vector<const Transcript*> out;
  for (const auto& t : list) out.push_back(&t);
  return out;
}

// Besides Today and Yesterday, a date in the current year gets its weekday and no year, while one
// in another year gets the year and no weekday. A date in the future is written out like any
// other.
TEST(TranscriptDaysTest, DayHeadings) {
  const Date now = at(2025, 3, 14, 10, 30);
  struct Case {
    Date date;
    AppLocale locale;
    const char* heading;
  };
  const Case cases[] = {
      {at(2025, 3, 14, 0, 0), AppLocale::EnglishUS, "Today"},
      {at(2025, 3, 14, 23, 59), AppLocale::EnglishUS, "Today"},  // later than now, same day
      {at(2025, 3, 13, 23, 59), AppLocale::EnglishUS, "Yesterday"},
      {at(2025, 3, 3, 9, 0), AppLocale::EnglishUS, "Monday 3 March"},
      {at(2025, 3, 3, 9, 0), AppLocale::SwedishSweden, "måndag 3 mars"},
      {at(2024, 3, 3, 9, 0), AppLocale::EnglishUS, "3 March 2024"},
      {at(2025, 3, 15, 0, 0), AppLocale::EnglishUS, "Saturday 15 March"},  // a clock that ran ahead
  };
  for (const Case& c : cases) {
    DayCalendar cal = cet();
    cal.locale = c.locale;
    SCOPED_TRACE(c.heading);
    EXPECT_EQ(dayHeading(c.date, now, cal), c.heading);
  }
}

TEST(TranscriptDaysTest, DayHeadingsInTheSwedishInterface) {
  const Date now = at(2025, 3, 14, 10, 30);
  DayCalendar cal = cet();
  cal.locale = AppLocale::SwedishSweden;
  // The words for today and yesterday follow the interface language, while a written-out date
  // follows the calendar's locale. That is why the last heading stays Swedish in both passes.
  test::inBothLanguages([&](bool swedish) {
    SCOPED_TRACE(swedish ? "sv" : "en");
    EXPECT_EQ(dayHeading(at(2025, 3, 14, 0, 0), now, cal), swedish ? "I dag" : "Today");
    EXPECT_EQ(dayHeading(at(2025, 3, 13, 23, 59), now, cal), swedish ? "I går" : "Yesterday");
    EXPECT_EQ(dayHeading(at(2025, 3, 3, 9, 0), now, cal), "måndag 3 mars");
  });
}

// Yesterday is decided by neighbouring days, even across a change of year; one day further back
// the date belongs to another year and shows it.
TEST(TranscriptDaysTest, NewYearsDayCallsTheLastDayOfTheYearYesterday) {
  const Date now = at(2025, 1, 1, 8, 0);
  EXPECT_EQ(dayHeading(at(2024, 12, 31, 20, 0), now, cet()), "Yesterday");
  EXPECT_EQ(dayHeading(at(2024, 12, 30, 20, 0), now, cet()), "30 December 2024");
}

TEST(TranscriptDaysTest, MidnightIsReadInTheCalendarsZone) {
  // 23:30 UTC is already the next day in Stockholm.
  const Date lateUtc =
      Date::fromUnix(dayStart(2025, 3, 13, DayCalendar{TimeZone::fixed(0)}).unixSeconds() + 23.5 * 3600);
  // Read at one hour east, the late moment is 00:30 on 14 March, the same day as this; read in UTC
  // it is still 13 March.
  const Date now = at(2025, 3, 14, 12, 0);
  EXPECT_EQ(dayHeading(lateUtc, now, cet()), "Today");
  DayCalendar utc;
  utc.zone = TimeZone::fixed(0);
  EXPECT_EQ(dayHeading(lateUtc, now, utc), "Yesterday");
}

TEST(TranscriptDaysTest, GroupsByDayNewestFirstAndEqualTimesKeepTheirOrder) {
  const Date now = at(2025, 3, 14, 18, 0);
  // Deliberately out of order, with one entry on the same day and month a year earlier, which must
  // not end up under Today.
  const std::vector<Transcript> list = {
      made(at(2025, 3, 14, 9, 0), "morning"),      made(at(2024, 3, 14, 9, 0), "a year ago"),
      made(at(2025, 3, 13, 22, 0), "last night"),  made(at(2025, 3, 14, 11, 0), "late morning"),
      made(at(2025, 3, 14, 10, 0), "same time 1"), made(at(2025, 3, 14, 10, 0), "same time 2"),
  };
  const auto groups = TranscriptDays::groups(pointers(list), now, cet());
  ASSERT_EQ(groups.size(), 3u);
  std::vector<std::vector<std::string>> titles;
  for (const auto& g : groups) {
    // Each row starts with the heading, so one comparison covers the headings, the order of the
    // groups and the order within them.
    titles.push_back({g.title});
    for (const Transcript* t : g.transcripts) titles.back().push_back(t->title);
  }
  EXPECT_EQ(titles,
            (std::vector<std::vector<std::string>>{{"Today", "late morning", "same time 1", "same time 2", "morning"},
                                                   {"Yesterday", "last night"},
                                                   {"14 March 2024", "a year ago"}}));
  EXPECT_TRUE(TranscriptDays::groups({}, now, cet()).empty());
}

// The cases after the first each break one condition, so a failure points at the rule that was
// lost. The limit itself is excluded: 59.9 seconds is short, 60.0 is not.
TEST(TranscriptDaysTest, ShortRecordingsAreFinishedMeetingsUnderAMinuteThatAreNotSelected) {
  using K = TranscriptStatus::Kind;
  struct Case {
    const char* name;
    bool meeting;
    K status;
    double seconds;
    bool selected;
    bool isShort;
  };
  const Case cases[] = {
      {"finished meeting of 59.9 s", true, K::Done, 59.9, false, true},
      {"exactly a minute", true, K::Done, 60.0, false, false},
      {"a length that is not a number", true, K::Done, std::nan(""), false, false},
      {"a file of 10 s", false, K::Done, 10, false, false},
      {"a failed meeting", true, K::Failed, 20, false, false},
      {"still transcribing", true, K::Transcribing, 20, false, false},
      {"still recording", true, K::Recording, 5, false, false},
      {"the selected one", true, K::Done, 20, true, false},
  };
  std::vector<Transcript> list;
  for (const Case& c : cases) {
    Transcript t = made(Date::now(), c.name);
    // Having a file as its source is what makes a transcript something other than a meeting.
    if (!c.meeting) t.source.file = TranscriptSource::File{"/x.wav", std::nullopt, false};
    t.status.kind = c.status;
    t.duration = c.seconds;
    list.push_back(t);
  }
  std::optional<Uuid> selection;
  for (size_t i = 0; i < list.size(); ++i)
    if (cases[i].selected) selection = list[i].id;
  // The pointers are taken only now that the list is complete, since adding to it could move its
  // elements.
  const auto split = TranscriptDays::splitShortRecordings(pointers(list), selection);
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const bool inShort =
        std::find(split.shortRecordings.begin(), split.shortRecordings.end(), &list[i]) != split.shortRecordings.end();
    const bool inKept = std::find(split.kept.begin(), split.kept.end(), &list[i]) != split.kept.end();
    EXPECT_EQ(inShort, cases[i].isShort);
    // Each transcript must be in exactly one of the two lists, neither lost nor shown twice.
    EXPECT_NE(inShort, inKept);
  }
}

// Lengths are rounded to the nearest minute before being split into hours: 3569 seconds is about
// 59.5 and gives 59 min, 3570 reaches 59.5 and gives 1 h, and 7290 is 121.5, which gives 2 h 2
// min. Negative and infinite lengths fall back to the shortest label.
TEST(TranscriptDaysTest, RecordingLengthLabels) {
  struct Case {
    double seconds;
    const char* label;
  };
  for (const Case& c : {Case{0, "under 1 min"},
                        {29, "under 1 min"},
                        {29.9, "under 1 min"},
                        {-5, "under 1 min"},
                        {30, "1 min"},
                        {89, "1 min"},
                        {90, "2 min"},
                        {3569, "59 min"},
                        {3570, "1 h"},
                        {3629, "1 h"},
                        {3630, "1 h 1 min"},
                        {7290, "2 h 2 min"},
                        {std::numeric_limits<double>::infinity(), "under 1 min"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(recordingLengthLabel(c.seconds), c.label);
  }
}

TEST(TranscriptDaysTest, MonthArithmeticKeepsTheDayWithinTheMonth) {
  const DayCalendar c = cet();
  const CivilDay feb = civilDay(addMonths(at(2025, 1, 31, 12, 0), 1, c), c);
  // January 31 has no counterpart in February 2025, so the day is cut to 28. The last number is
  // the weekday counted from Sunday as 1, so 6 is a Friday.
  EXPECT_EQ(feb, (CivilDay{2025, 2, 28, 6}));
  const CivilDay back = civilDay(addMonths(at(2025, 1, 15, 12, 0), -1, c), c);
  EXPECT_EQ(back, (CivilDay{2024, 12, 15, 1}));
  // A month past December carries over: month 13 of 2024 is January 2025.
  EXPECT_EQ(civilDay(dayStart(2024, 13, 1, c), c), (CivilDay{2025, 1, 1, 4}));
  EXPECT_EQ(daysInMonth(2024, 2), 29);
  // A century year is a leap year only when 400 divides it, so 1900 has 28 days in February and
  // 2000 has 29.
  EXPECT_EQ(daysInMonth(1900, 2), 28);
  EXPECT_EQ(daysInMonth(2000, 2), 29);
  EXPECT_EQ(clockTime(at(2025, 3, 14, 9, 5), c), "09:05");
  EXPECT_EQ(monthTitle(at(2025, 3, 14, 9, 5), c), "March 2025");
  EXPECT_EQ(weekdayDayMonth(at(2025, 3, 14, 9, 5), c), "Friday 14 March");
}

}  // namespace
}  // namespace dorvu::transcripts
