#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "meeting/meeting_calendar.h"
#include "support/temp_dir.h"

using namespace dorvu::meeting;
using Event = MeetingCalendar::Event;

namespace {

// 2026-03-02 09:00 UTC and its hours.
constexpr double kNine = 1772442000;
constexpr double kHour = 3600;

std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

const std::string kStandup =
    "BEGIN:VEVENT\r\nUID:standup-1\r\nSUMMARY:Standup\r\n"
    "DTSTART:20260302T090000Z\r\nDTEND:20260302T091500Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\n"
    "LOCATION:https://meet.google.com/abc-defg-hij\r\n"
    "ATTENDEE;CN=Me:mailto:me@work.example\r\n"
    "ATTENDEE;CN=Anna Berg:mailto:anna@client.example\r\n"
    "ATTENDEE;CN=bo@gmail.com:mailto:bo@gmail.com\r\n"
    "ATTENDEE;CN=Room 4;CUTYPE=ROOM:mailto:room4@resource.work.example\r\n"
    "ATTENDEE;CN=Cid:mailto:cid@work.example\r\n"
    "END:VEVENT\r\n";

TEST(MeetingCalendarTest, EventsOfAStretchAsPlainValues) {
  const std::string text = calendar(
      kStandup +
      "BEGIN:VEVENT\r\nUID:declined\r\nSUMMARY:Budget\r\nDTSTART:20260302T100000Z\r\nDTEND:20260302T110000Z\r\n"
      "ATTENDEE;PARTSTAT=DECLINED:mailto:ME@work.example\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:ours\r\nSUMMARY:Recorded\r\nDTSTART:20260302T120000Z\r\nDTEND:20260302T130000Z\r\n"
      "URL:dorvu://transcript/0F6E2C8A-2B49-4F0D-9F7E-3C1B2A0D9E11\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:copy\r\nSUMMARY:Standup\r\nDTSTART:20260303T090000Z\r\nDTEND:20260303T091500Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:holiday\r\nSUMMARY:Holiday\r\nDTSTART;VALUE=DATE:20260302\r\nDTEND;VALUE=DATE:20260303\r\nEND:VEVENT\r\n");
  auto events = MeetingCalendar::eventsFromText(text, kNine - kHour, kNine + 26 * kHour, {"me@work.example"});
  // Two standups (the copy in the second calendar entry is the same meeting), and the holiday.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0].isAllDay);
  const Event& first = events[1];
  EXPECT_EQ(first.title, "Standup");
  EXPECT_EQ(first.start, kNine);
  EXPECT_EQ(first.end, kNine + 900);
  EXPECT_EQ(first.id, "standup-1|1772442000.0");
  EXPECT_EQ(first.attendees, (std::vector<std::string>{"Anna Berg", "Cid"}));
  EXPECT_TRUE(first.hasCallLink);
  EXPECT_EQ(first.seriesKey, "standup-1");
  EXPECT_EQ(first.domains, (std::vector<std::string>{"client.example"}));
  EXPECT_EQ(first.ownDomains, (std::vector<std::string>{"work.example"}));
  EXPECT_EQ(events[2].start, kNine + 24 * kHour);
  EXPECT_NE(events[2].id, first.id);
  EXPECT_TRUE(MeetingCalendar::eventsFromText("not a calendar", 0, 1e10, {}).empty());
}

TEST(MeetingCalendarTest, MailDomains) {
  struct Case {
    const char* address;
    std::optional<std::string> domain;
  };
  const std::vector<Case> cases = {{" Anna@Client.Example ", "client.example"},
                                   {"anna@@client.example", "client.example"},
                                   {"anna@localhost", std::nullopt},
                                   {"a@b@c.example", std::nullopt},
                                   {"anna@client .example", std::nullopt},
                                   {"no-address", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(MeetingCalendar::emailDomain(c.address), c.domain) << c.address;
}

TEST(MeetingCalendarTest, TheMeetingUnderWay) {
  auto event = [](std::string title, double start, double end, bool link, bool people) {
    Event e;
    e.title = std::move(title);
    e.start = start;
    e.end = end;
    e.hasCallLink = link;
    if (people) e.attendees = {"Anna"};
    return e;
  };
  const double now = kNine;
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"ended and blank titles do not count",
       {event("Done", now - 600, now, true, true), event(" \t", now - 60, now + 60, true, true)},
       std::nullopt},
      {"starting within 10 minutes counts, later does not",
       {event("Soon", now + 600, now + 1200, false, false), event("Later", now + 601, now + 1200, false, false)},
       "Soon"},
      {"a call link wins",
       {event("Near", now, now + 60, false, true), event("Call", now - 3000, now + 60, true, false)},
       "Call"},
      {"then attendees",
       {event("Alone", now, now + 60, false, false), event("People", now - 3000, now + 60, false, true)},
       "People"},
      {"then the nearest start; a tie keeps the first",
       {event("Far", now - 3000, now + 60, false, false), event("A", now - 60, now + 60, false, false),
        event("B", now + 60, now + 120, false, false)},
       "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picked = MeetingCalendar::pickCurrent(c.events, now);
    EXPECT_EQ(picked ? std::optional(picked->title.get()) : std::nullopt, c.expected);
  }
}

TEST(MeetingCalendarTest, AMovedOccurrenceOfASeriesIsListedOnlyAtItsNewTime) {
  // The second standup moved from 09:00 to 14:00; calendar services send it beside its series.
  const std::string moved =
      "BEGIN:VEVENT\r\nUID:standup-1\r\nRECURRENCE-ID:20260303T090000Z\r\nSUMMARY:Standup\r\n"
      "DTSTART:20260303T140000Z\r\nDTEND:20260303T141500Z\r\nEND:VEVENT\r\n";
  for (const auto& text : {calendar(kStandup + moved), calendar(moved + kStandup)}) {
    auto events = MeetingCalendar::eventsFromText(text, kNine, kNine + 48 * kHour, {});
    std::vector<double> starts;
    for (const auto& e : events) starts.push_back(e.start);
    EXPECT_EQ(starts, (std::vector<double>{kNine, kNine + 29 * kHour, kNine + 48 * kHour}));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].seriesKey, std::optional<std::string>("standup-1")) << "still one of the series";
  }
}

TEST(MeetingCalendarTest, CalendarFoldersSkipWhatIsNotACalendarFile) {
  dorvu::test::TempDir dir;
  std::ofstream(dir / "work.ics") << calendar(kStandup);
  std::ofstream(dir / "notes.txt") << calendar(kStandup);
  std::ofstream(dir / "broken.ICS") << "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:half";
  auto events = MeetingCalendar::events({dir.path(), dir / "missing"}, kNine - 60, kNine + 60, {});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title, "Standup");
}

// Hostile calendar files cost a bounded time: a file with an over-long line (unfolded) is skipped
// and said so, a rule repeating by the second is not expanded, the other files are still read, and
// past the deadline nothing more is read.
TEST(MeetingCalendarTest, HostileFilesAreSkippedAndTheReadHasADeadline) {
  dorvu::test::TempDir dir;
  std::ofstream(dir / "a-work.ics") << calendar(kStandup);
  // A description of 2 MB on one line, then the same in folded lines of 70 bytes: both too long.
  const std::string huge(2u << 20, 'x');
  std::ofstream(dir / "b-long.ics") << calendar(
      "BEGIN:VEVENT\r\nUID:long\r\nSUMMARY:Long\r\nDTSTART:20260302T090000Z\r\n"
      "DTEND:20260302T100000Z\r\nDESCRIPTION:" +
      huge + "\r\nEND:VEVENT\r\n");
  std::string folded;
  for (size_t i = 0; i < huge.size(); i += 70) folded += (i ? "\r\n " : "") + huge.substr(i, 70);
  std::ofstream(dir / "c-folded.ics") << calendar(
      "BEGIN:VEVENT\r\nUID:folded\r\nSUMMARY:Folded\r\n"
      "DTSTART:20260302T090000Z\r\nDTEND:20260302T100000Z\r\n"
      "DESCRIPTION:" +
      folded + "\r\nEND:VEVENT\r\n");
  std::ofstream(dir / "d-seconds.ics") << calendar(
      "BEGIN:VEVENT\r\nUID:sec\r\nSUMMARY:Every second\r\n"
      "DTSTART:19700101T000000Z\r\nDTEND:19700101T000001Z\r\n"
      "RRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\n");
  std::vector<std::string> lines;
  MeetingCalendar::Limits limits;
  limits.log = [&](const std::string& l) { lines.push_back(l); };
  auto events = MeetingCalendar::events({dir.path()}, kNine - 60, kNine + 60, {}, limits);
  // Only the long line goes: the events around it are read without it.
  std::vector<std::string> titles;
  for (const auto& e : events) titles.push_back(e.title);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Folded", "Long", "Standup"}));
  // The files are read from the smallest up: the two of long lines after the others.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "MeetingCalendar: skipped 1 repeating event(s) of more than 10000 occurrences, or repeating "
            "by the second or minute, in a calendar");
  EXPECT_EQ(lines[1], "MeetingCalendar: skipped 1 line(s) longer than 262144 bytes in a calendar");
  EXPECT_EQ(lines[2], lines[1]) << "the folded line is measured unfolded";
  EXPECT_EQ(MeetingCalendar::longestLine("A\r\nBCD\r\n EF\r\nG"), 8u);  // "BCD\r" and " EF\r"

  limits.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  lines.clear();
  EXPECT_TRUE(MeetingCalendar::events({dir.path()}, kNine - 60, kNine + 60, {}, limits).empty());
  EXPECT_EQ(lines,
            std::vector<std::string>{"MeetingCalendar: reading the calendars took too long; the rest is not read"});
}

std::string repeating(const std::string& uid, const std::string& start, const std::string& rules,
                      const std::string& extra = "") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + start + "\r\nDTEND:" + start + "\r\n" +
         rules + extra + "END:VEVENT\r\n";
}

// "YYYYMMDDT090000Z" of a day `days` before 2026-03-02.
std::string daysBefore(int days) {
  const time_t t = time_t(kNine) - time_t(days) * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// A series that takes more than its bound of occurrences to reach the stretch, or that repeats by
// the second or minute in any of its rules, is skipped with a line; the series beside it stay, and
// a series within the bound is read whole.
TEST(MeetingCalendarTest, AbsurdSeriesAreSkippedWithALineAndTheOthersKept) {
  const size_t cap = MeetingCalendar::kMaxOccurrences;
  // Two thousand exceptions in one line: an event of as many lines is past the bound of lines.
  std::string exdates = "EXDATE:";
  for (int i = 0; i < 2000; ++i) exdates += (i ? "," : "") + std::to_string(1000 + i) + "0101T090000Z";
  exdates += "\r\n";
  struct Case {
    const char* name;
    std::string event;
    bool listed;  // at 09:00 on 2026-03-02
  };
  const std::vector<Case> cases = {
      {"two billion days from the year 1", repeating("x", "00010101T090000Z", "RRULE:FREQ=DAILY;COUNT=2000000000\r\n"),
       false},
      {"the same with 2,000 exceptions",
       repeating("x", "00010101T090000Z", "RRULE:FREQ=DAILY;COUNT=2000000000\r\n", exdates), false},
      {"a count that walks one past the bound",
       repeating("x", daysBefore(int(cap)), "RRULE:FREQ=DAILY;COUNT=" + std::to_string(cap + 5) + "\r\n"), false},
      {"a count that reaches the stretch at the bound",
       repeating("x", daysBefore(int(cap) - 1), "RRULE:FREQ=DAILY;COUNT=" + std::to_string(cap + 5) + "\r\n"), true},
      {"no count: started in the year 1 but read from the stretch",
       repeating("x", "00010101T090000Z", "RRULE:FREQ=DAILY\r\n"), true},
      {"by the second in its second rule",
       repeating("x", "20260302T085900Z", "RRULE:FREQ=DAILY\r\nRRULE:FREQ=SECONDLY\r\n"), false},
      {"by the minute", repeating("x", "20260302T085900Z", "RRULE:FREQ=MINUTELY;COUNT=10\r\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    MeetingCalendar::Limits limits;
    limits.log = [&](const std::string& l) { lines.push_back(l); };
    auto events = MeetingCalendar::eventsFromText(calendar(kStandup + c.event), kNine - 60, kNine + 60, {}, limits);
    std::vector<std::string> titles;
    for (const auto& e : events) titles.push_back(e.title);
    EXPECT_EQ(titles, (c.listed ? std::vector<std::string>{"Standup", "x"} : std::vector<std::string>{"Standup"}));
    const auto skipped = std::vector<std::string>{
        "MeetingCalendar: skipped 1 repeating event(s) of more than 10000 occurrences, or repeating by the second or "
        "minute, in a calendar"};
    EXPECT_EQ(lines, c.listed ? std::vector<std::string>{} : skipped);
  }
}

// Exceptions, extra dates and rules that never occur are read as before, without walking.
TEST(MeetingCalendarTest, ExceptionsExtraDatesAndRulesThatNeverOccur) {
  struct Case {
    const char* name;
    std::string event;
    std::vector<double> starts;  // of the event, in the two days from 2026-03-02
  };
  const double day = 24 * kHour;
  const std::vector<Case> cases = {
      {"an exception takes out its occurrence",
       repeating("x", "20260301T090000Z", "RRULE:FREQ=DAILY\r\n", "EXDATE:20260302T090000Z\r\n"),
       {kNine + day}},
      {"an all-day exception takes out its day",
       repeating("x", "20260301T090000Z", "RRULE:FREQ=DAILY\r\n", "EXDATE;VALUE=DATE:20260303\r\n"),
       {kNine}},
      {"an extra date is an occurrence",
       repeating("x", "20260301T090000Z", "RRULE:FREQ=WEEKLY\r\n", "RDATE:20260303T120000Z\r\n"),
       {kNine + day + 3 * kHour}},
      {"extra dates without a rule are occurrences",
       repeating("x", "20260301T090000Z", "", "RDATE:20260302T090000Z\r\nRDATE:20260303T120000Z\r\n"),
       {kNine, kNine + day + 3 * kHour}},
      {"the 31st of February never comes",
       repeating("x", "20250101T090000Z", "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=31\r\n"),
       {}},
      {"nor the 31st of April, counted from the month's end",
       repeating("x", "20250101T090000Z", "RRULE:FREQ=MONTHLY;BYMONTH=4,2;BYMONTHDAY=-31\r\n"),
       {}},
      {"a day one of its months has",
       repeating("x", "20250101T090000Z", "RRULE:FREQ=YEARLY;BYMONTH=2,3;BYMONTHDAY=2\r\n"),
       {kNine}},
      {"a rule that ended before",
       repeating("x", "00010101T090000Z", "RRULE:FREQ=DAILY;UNTIL=20250101T000000Z\r\n"),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    MeetingCalendar::Limits limits;
    limits.log = [&](const std::string& l) { lines.push_back(l); };
    std::vector<double> starts;
    for (const auto& e : MeetingCalendar::eventsFromText(calendar(c.event), kNine, kNine + 2 * day - 1, {}, limits))
      starts.push_back(e.start);
    EXPECT_EQ(starts, c.starts);
    EXPECT_TRUE(lines.empty()) << lines.front();
  }
}

// The library reads a component in time that grows with the square of its lines that do not
// parse: a component of more lines than the bound, or nested deeper, is skipped with a line, and
// the events beside it are read.
TEST(MeetingCalendarTest, ComponentsOfTooManyLinesAreSkipped) {
  auto event = [](const std::string& line, size_t n) {
    std::string s = "BEGIN:VEVENT\r\nUID:big\r\nSUMMARY:Big\r\nDTSTART:20260302T090000Z\r\nDTEND:20260302T100000Z\r\n";
    for (size_t i = 0; i < n; ++i) s += line + "\r\n";
    return s + "END:VEVENT\r\n";
  };
  std::string deep;
  for (int i = 0; i < 9; ++i) deep += "BEGIN:VALARM\r\n";
  for (int i = 0; i < 9; ++i) deep += "END:VALARM\r\n";
  const size_t over = MeetingCalendar::kMaxComponentLines;  // with the event's own lines, over the bound
  struct Case {
    const char* name;
    std::string event;
    bool read;
  };
  const std::vector<Case> cases = {
      {"dates that do not parse", event("DTSTAMP:2026X231T120406Z", over), false},
      {"guests", event("ATTENDEE;CN=A:mailto:a@client.example", over), false},
      {"unknown lines", event("X-A:1", over), false},
      {"nested deeper than the bound", event(deep, 1), false},
      {"within the bound", event("X-A:1", over - 6), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    MeetingCalendar::Limits limits;
    limits.log = [&](const std::string& l) { lines.push_back(l); };
    std::vector<std::string> titles;
    for (const auto& e :
         MeetingCalendar::eventsFromText(calendar(c.event + kStandup), kNine - 60, kNine + 60, {}, limits))
      titles.push_back(e.title);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (c.read ? std::vector<std::string>{"Big", "Standup"} : std::vector<std::string>{"Standup"}));
    EXPECT_EQ(lines, c.read ? std::vector<std::string>{}
                            : std::vector<std::string>{"MeetingCalendar: skipped 1 component(s) of more than " +
                                                       std::to_string(MeetingCalendar::kMaxComponentLines) +
                                                       " lines or 8 levels in a calendar"});
  }
}

// A file over the size bound is not read, and says so with its size.
TEST(MeetingCalendarTest, AnOversizedFileIsLoggedWithItsSize) {
  dorvu::test::TempDir dir;
  std::ofstream(dir / "a-work.ics") << calendar(kStandup);
  std::ofstream(dir / "b-huge.ics") << calendar(kStandup);
  const auto size = MeetingCalendar::kMaxFileBytes + 1;
  std::filesystem::resize_file(dir / "b-huge.ics", size);
  std::vector<std::string> lines;
  MeetingCalendar::Limits limits;
  limits.log = [&](const std::string& l) { lines.push_back(l); };
  EXPECT_EQ(MeetingCalendar::events({dir.path()}, kNine - 60, kNine + 60, {}, limits).size(), 1u);
  EXPECT_EQ(lines, std::vector<std::string>{"MeetingCalendar: skipped the calendar file b-huge.ics of 33554433 bytes, "
                                            "more than 33554432"});
}

}  // namespace

namespace {

const std::string kBefore =
    "BEGIN:VEVENT\r\nUID:before\r\nSUMMARY:Before\r\nDTSTART:20260302T080000Z\r\nDTEND:20260302T083000Z\r\nEND:VEVENT\r\n";
const std::string kAfter =
    "BEGIN:VEVENT\r\nUID:after\r\nSUMMARY:After\r\nDTSTART:20260302T090000Z\r\nDTEND:20260302T093000Z\r\nEND:VEVENT\r\n";

// What a read of the two hours around 09:00 on 2026-03-02 lists and logs.
struct Read {
  std::map<std::string, double> starts;  // by title
  std::vector<std::string> lines;
  bool has(const std::string& title) const { return starts.count(title) > 0; }
};

Read readText(const std::string& text) {
  Read r;
  MeetingCalendar::Limits limits;
  limits.log = [&](const std::string& l) { r.lines.push_back(l); };
  for (const auto& e : MeetingCalendar::eventsFromText(text, kNine - 2 * kHour, kNine + 2 * kHour, {}, limits))
    r.starts[e.title] = e.start;
  return r;
}

std::string zoneOf(const std::string& tzid, const std::string& observanceLines) {
  return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
         "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\n"
         "TZOFFSETTO:+0100\r\n" +
         observanceLines + "END:STANDARD\r\nEND:VTIMEZONE\r\n";
}

std::string zoneLine(const std::string& tzid, const std::string& says) {
  return "MeetingCalendar: left out 1 time zone(s) of a calendar, the first \u201C" + tzid +
         "\u201D, that change more often than yearly, by too many rules or dates, by a rule that never comes or "
         "of another calendar, or past the read's 50000 changes; " +
         says;
}

// The line for a zone left out whose name the system does not know, and whose event is left out.
std::string unreadZoneLine(const std::string& tzid, const std::string& why) {
  return "MeetingCalendar: left out 1 event(s) of a calendar in the time zone \u201C" + tzid +
         "\u201D, which the system does not know and whose own rules were left out: " + why;
}

std::string zonedEvent(const std::string& tzid) {
  return "BEGIN:VEVENT\r\nUID:zoned\r\nSUMMARY:Zoned\r\nDTSTART;TZID=" + tzid +
         ":20260302T093000\r\nDTEND;TZID=" + tzid + ":20260302T094500\r\nEND:VEVENT\r\n";
}

std::string lines(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

// The calendar library works out every change of a time zone the first time a time in it is
// converted, and cannot be stopped: a zone of the file that changes more often than yearly, by
// more rules or dates than real zones have, or by a rule that never comes, is left out with a
// line. Its times are then read in the system's zone of its name; when the system has none, its
// event is left out rather than listed at the wrong time. The events beside it are read as ever.
TEST(MeetingCalendarTest, HostileTimeZonesAreLeftOutAndTheEventsBesideThemRead) {
  std::string dates, weekly;
  for (int i = 0; i < 65; ++i) dates += "RDATE:" + std::to_string(1971 + i) + "0301T000000\r\n";
  for (int i = 0; i < 3; ++i) weekly += "RRULE:FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYDAY=MO\r\n";
  const double local = kNine - 1800;  // 09:30 at +0100
  struct Case {
    const char* name;
    std::string tzid;
    std::string observance;
    std::optional<double> zonedStart;  // none: left out
    std::vector<std::string> lines;
  };
  const std::string often = "it changes more often than yearly";
  const std::string many = "it has more rules, dates or changes than a zone has";
  const std::vector<Case> cases = {
      {"a zone of one yearly rule is used", "Office/Zone", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n", local, {}},
      {"by the second", "Office/Zone", "RRULE:FREQ=SECONDLY\r\n", {}, {unreadZoneLine("Office/Zone", often)}},
      {"by the minute", "Office/Zone", "RRULE:FREQ=MINUTELY\r\n", {}, {unreadZoneLine("Office/Zone", often)}},
      {"hourly", "Office/Zone", "RRULE:FREQ=HOURLY\r\n", {}, {unreadZoneLine("Office/Zone", often)}},
      {"daily", "Office/Zone", "RRULE:FREQ=DAILY;INTERVAL=2\r\n", {}, {unreadZoneLine("Office/Zone", often)}},
      {"monthly", "Office/Zone", "RRULE:FREQ=MONTHLY;BYDAY=-1SU\r\n", {}, {unreadZoneLine("Office/Zone", often)}},
      {"five rules in one part",
       "Office/Zone",
       lines("RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n", 5),
       {},
       {unreadZoneLine("Office/Zone", many)}},
      {"65 dates in one part", "Office/Zone", dates, {}, {unreadZoneLine("Office/Zone", many)}},
      {"a rule that never comes",
       "Office/Zone",
       "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n",
       {},
       {unreadZoneLine("Office/Zone", "a rule of it never comes")}},
      {"more changes than a zone has", "Office/Zone", weekly, {}, {unreadZoneLine("Office/Zone", many)}},
      {"by the minute, of a name the system knows",
       "Europe/Stockholm",
       "RRULE:FREQ=MINUTELY\r\n",
       local,
       {zoneLine("Europe/Stockholm", "its times are read in the system's zone of that name")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readText(calendar(kBefore + zoneOf(c.tzid, c.observance) + zonedEvent(c.tzid) + kAfter));
    EXPECT_TRUE(r.has("Before"));
    EXPECT_TRUE(r.has("After"));
    ASSERT_EQ(r.has("Zoned"), c.zonedStart.has_value());
    if (c.zonedStart) {
      EXPECT_EQ(r.starts.at("Zoned"), *c.zonedStart);
    }
    EXPECT_EQ(r.lines, c.lines);
  }
}

// Rules the calendar library would search without end, or that give thousands of occurrences in
// one period, cost a bounded read: an event of more than a handful of rules, or of a rule whose
// lists multiply past the bound, is skipped with a line; a rule that never occurs costs the
// periods of the stretch, or with a count those up to the series' bound. The events beside them
// are read.
TEST(MeetingCalendarTest, RulesThatGiveNoOccurrenceForLongOrTooManyAreBounded) {
  auto all = [](int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += std::to_string(i) + (i < to ? "," : "");
    return s;
  };
  const std::string everyDay = "FREQ=YEARLY;BYMONTH=" + all(1, 12) + ";BYMONTHDAY=" + all(1, 31);
  const std::string shaped =
      "MeetingCalendar: skipped 1 repeating event(s) of more than 4 rules, or whose rules give "
      "more than 2000 occurrences in one period, in a calendar";
  const std::string absurd =
      "MeetingCalendar: skipped 1 repeating event(s) of more than 10000 occurrences, or "
      "repeating by the second or minute, in a calendar";
  struct Case {
    const char* name;
    std::string event;
    bool listed;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"300 rules of the sixth Monday",
       repeating("x", "20260101T090000Z", lines("RRULE:FREQ=MONTHLY;BYDAY=6MO\r\n", 300)), false, shaped},
      {"five rules", repeating("x", "20260101T090000Z", lines("RRULE:FREQ=DAILY\r\n", 5)), false, shaped},
      {"four rules are read",
       repeating("x", "20260301T090000Z", lines("RRULE:FREQ=YEARLY\r\n", 3) + "RRULE:FREQ=DAILY\r\n"), true, ""},
      {"every day and hour of a year",
       repeating("x", "20260101T090000Z", "RRULE:" + everyDay + ";BYHOUR=" + all(0, 23) + "\r\n"), false, shaped},
      {"every value of every list",
       repeating("x", "20260101T090000Z",
                 "RRULE:" + everyDay + ";BYHOUR=" + all(0, 23) + ";BYMINUTE=" + all(0, 59) + ";BYSECOND=" + all(0, 59) +
                     "\r\n"),
       false, absurd},
      {"seconds of a daily rule",
       repeating("x", "20260101T090000Z", "RRULE:FREQ=DAILY;BYSECOND=" + all(0, 59) + "\r\n"), false, absurd},
      {"the sixth Monday, counted from the year 1",
       repeating("x", "00010101T090000Z", "RRULE:FREQ=MONTHLY;BYDAY=6MO;COUNT=3\r\n"), false, absurd},
      {"the sixth Monday, without a count", repeating("x", "20200101T090000Z", "RRULE:FREQ=MONTHLY;BYDAY=6MO\r\n"),
       false, ""},
      {"a position past the set", repeating("x", "20200101T090000Z", "RRULE:FREQ=MONTHLY;BYSETPOS=-366;BYDAY=MO\r\n"),
       false, ""},
      {"week 53 in January, counted from 1900",
       repeating("x", "19000101T090000Z", "RRULE:FREQ=YEARLY;BYWEEKNO=53;BYDAY=MO;BYMONTH=1;COUNT=2\r\n"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readText(calendar(kBefore + c.event + kAfter));
    EXPECT_TRUE(r.has("Before"));
    EXPECT_TRUE(r.has("After"));
    EXPECT_EQ(r.has("x"), c.listed);
    EXPECT_EQ(r.lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

// The read as a whole has one bound of steps: a series past it is skipped with a line, and the
// events that take no steps and the series that take few are still read, after the heavy ones
// too. Each file (or text) of a read has an equal share of what is left, so one file of heavy
// series never starves the files after it.
TEST(MeetingCalendarTest, OneBoundForTheWholeReadAndEachFileItsShare) {
  constexpr int kSeries = 100;
  std::string heavy;
  for (int i = 0; i < kSeries; ++i)
    heavy += repeating("s" + std::to_string(i), "20100101T090000Z", "RRULE:FREQ=DAILY;COUNT=100000\r\n");
  // Each series walks every day from 2010 to the stretch: a period and an occurrence a day.
  const int days = int((kNine - 1262336400) / 86400) + 1;
  const size_t steps = 2 * size_t(days);
  const std::string standup = repeating("Standup", "20200302T100000Z", "RRULE:FREQ=DAILY\r\n");
  auto skippedLine = [](size_t n) {
    return "MeetingCalendar: skipped " + std::to_string(n) +
           " repeating event(s) of a calendar past its share of the read's 1000000 steps; its other events are read";
  };
  auto series = [](const std::vector<Event>& events) {
    return size_t(std::ranges::count_if(events, [](const Event& e) { return e.title->starts_with("s"); }));
  };
  MeetingCalendar::Limits limits;
  std::vector<std::string> lines;
  limits.log = [&](const std::string& l) { lines.push_back(l); };
  {
    SCOPED_TRACE("one calendar");
    const auto events = MeetingCalendar::eventsFromText(calendar(kBefore + heavy + standup + kAfter), kNine - 2 * kHour,
                                                        kNine + 2 * kHour, {}, limits);
    // Each heavy series first takes its first share and stops; the rest of the steps read them
    // whole, as many as they fit.
    const size_t read = (MeetingCalendar::kMaxReadSteps - kSeries * MeetingCalendar::kFirstSeriesSteps) / steps;
    EXPECT_EQ(series(events), read);
    EXPECT_TRUE(std::ranges::any_of(events, [](const Event& e) { return e.title == "Before"; }));
    EXPECT_TRUE(std::ranges::any_of(events, [](const Event& e) { return e.title == "After"; }));
    EXPECT_TRUE(std::ranges::any_of(events, [](const Event& e) { return e.title == "Standup"; }))
        << "the standup after them is read";
    EXPECT_EQ(lines, std::vector<std::string>{skippedLine(kSeries - read)});
  }
  const size_t half = MeetingCalendar::kMaxReadSteps / 2 / steps;
  auto titles = [](const std::vector<Event>& events) {
    std::set<std::string> out;
    for (const auto& e : events)
      if (!e.title->starts_with("s")) out.insert(e.title);
    return out;
  };
  const std::set<std::string> good = {"After", "Before", "Standup"};
  // The smaller text is read first; what it leaves goes to the heavy one after it, which reads
  // more series than half the bound would give it.
  {
    SCOPED_TRACE("two texts");
    lines.clear();
    const auto events = MeetingCalendar::eventsFromTexts({calendar(heavy), calendar(kBefore + standup + kAfter)},
                                                         kNine - 2 * kHour, kNine + 2 * kHour, {}, limits);
    EXPECT_GT(series(events), half);
    EXPECT_EQ(titles(events), good);
    EXPECT_EQ(lines, std::vector<std::string>{skippedLine(kSeries - series(events))});
  }
  {
    SCOPED_TRACE("two files of a folder");
    lines.clear();
    dorvu::test::TempDir dir;
    std::ofstream(dir / "a-heavy.ics") << calendar(heavy);
    std::ofstream(dir / "b-good.ics") << calendar(kBefore + standup + kAfter);
    const auto events = MeetingCalendar::events({dir.path()}, kNine - 2 * kHour, kNine + 2 * kHour, {}, limits);
    EXPECT_GT(series(events), half);
    EXPECT_EQ(titles(events), good);
    EXPECT_EQ(lines, std::vector<std::string>{skippedLine(kSeries - series(events))});
  }
}

// An event (or its alarm) that never ends is skipped with a line: the BEGIN of the next event,
// the end of the calendar or an END that closes nothing open ends it, and what comes after is
// read.
TEST(MeetingCalendarTest, AnEventThatDoesNotEndIsSkippedAndTheNextRead) {
  const std::string open = "BEGIN:VEVENT\r\nUID:open\r\nSUMMARY:Open\r\nDTSTART:20260302T083000Z\r\n";
  const std::string alarm = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"an event without its END", calendar(kBefore + open + kAfter)},
      {"an alarm without its END", calendar(kBefore + open + alarm + "END:VEVENT\r\n" + kAfter)},
      {"an alarm and its event without their ENDs", calendar(kBefore + open + alarm + kAfter)},
      {"the last event, and another calendar after", calendar(kBefore + open) + calendar(kAfter)},
      {"an END of something not open", calendar(kBefore + open + "END:VTODO\r\nEND:VEVENT\r\n" + kAfter)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readText(c.text);
    EXPECT_TRUE(r.has("Before"));
    EXPECT_TRUE(r.has("After"));
    EXPECT_FALSE(r.has("Open"));
    EXPECT_EQ(r.lines,
              std::vector<std::string>{"MeetingCalendar: skipped 1 event(s) or other component(s) that do "
                                       "not end in a calendar of " +
                                       std::to_string(c.text.size()) + " bytes; the ones after them are read"});
  }
}

// Lines whose values do not parse cost the calendar library the most: an event of more than the
// bound of lines is skipped whole, a line the reader does not use never reaches the library, and
// past the read's bound of lines that did not parse the rest of the calendar is not read.
TEST(MeetingCalendarTest, LinesThatDoNotParseCostABoundedRead) {
  auto bad = [](int n, const std::string& line, int count) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += "BEGIN:VEVENT\r\nUID:bad" + std::to_string(i) + "\r\nSUMMARY:Bad " + std::to_string(i) +
           "\r\nDTSTART:20260302T083000Z\r\n" + lines(line + "\r\n", count) + "END:VEVENT\r\n";
    return s;
  };
  {
    SCOPED_TRACE("17 events of 9,400 dates that do not parse");
    const Read r = readText(calendar(kBefore + bad(17, "DTSTAMP:2026X231T120406Z", 9400) + kAfter));
    EXPECT_EQ(r.starts.size(), 2u);
    EXPECT_TRUE(r.has("Before") && r.has("After"));
    EXPECT_EQ(r.lines, std::vector<std::string>{"MeetingCalendar: skipped 17 component(s) of more than 1000 lines or 8 "
                                                "levels in a calendar"});
  }
  {
    SCOPED_TRACE("a line the reader does not use");
    const Read r = readText(calendar(kBefore + bad(40, "DTSTAMP:2026X231T120406Z", 990) + kAfter));
    EXPECT_EQ(r.starts.size(), 42u);
    EXPECT_TRUE(r.lines.empty());
  }
  {
    SCOPED_TRACE("past the bound of lines that do not parse");
    const std::string text = calendar(kBefore + bad(10, "EXDATE:2026X231T120406Z", 990) + kAfter);
    const Read r = readText(text);
    EXPECT_TRUE(r.has("Before"));
    EXPECT_EQ(r.starts.size(), 1 + MeetingCalendar::kMaxReadBadLines / 990);
    EXPECT_EQ(r.lines, std::vector<std::string>{"MeetingCalendar: a calendar of " + std::to_string(text.size()) +
                                                " bytes holds more than its share of a read (100000 lines, 5000 that "
                                                "do not parse, 50000 occurrences); the rest of it is not read"});
  }
}

// A folder, pipe or device named like a calendar file is passed over with a line, and a pipe is
// never opened, so the read never waits on it.
TEST(MeetingCalendarTest, WhatIsNotAFileOfTheNameIsPassedOverWithALine) {
  dorvu::test::TempDir dir;
  std::ofstream(dir / "a-work.ics") << calendar(kStandup);
  ASSERT_EQ(::mkfifo((dir / "b-pipe.ics").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "c-folder.ics");
  std::filesystem::create_symlink("/dev/null", dir / "d-device.ics");
  std::vector<std::string> lines;
  MeetingCalendar::Limits limits;
  limits.log = [&](const std::string& l) { lines.push_back(l); };
  const auto events = MeetingCalendar::events({dir.path()}, kNine - 60, kNine + 60, {}, limits);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title, "Standup");
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected;
  for (const char* name : {"b-pipe.ics", "c-folder.ics", "d-device.ics"})
    expected.push_back(std::string("MeetingCalendar: passed over ") + name +
                       ", which is not a calendar file but a folder, pipe or device");
  EXPECT_EQ(lines, expected);
}

}  // namespace
