// Calendars as other calendar programs read them: moved occurrences and extra dates in their own
// zones, lengths no event has, zones the library cannot expand in bounded time, text shared by
// the occurrences of a series, bounds that real calendars reach, exceptions kept whole, and NUL
// bytes in values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "meeting/meeting_calendar.h"
#include "support/temp_dir.h"

using namespace dorvu::meeting;
using Event = MeetingCalendar::Event;

namespace {

// 2026-03-02 09:00 UTC, a Monday, and its hours and days.
constexpr double kNine = 1772442000;
constexpr double kHour = 3600;
constexpr double kDay = 86400;

std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// The zone a mail program writes for Central Europe, under its Windows name, which the system's
// zone data does not know.
const std::string kWindowsZone =
    "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\n"
    "BEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

std::string event(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

// A weekly standup on Mondays at 10:00 in `tzid` (09:00 UTC in winter), from 23 February.
std::string standup(const std::string& tzid, const std::string& extra = "") {
  return event("UID:standup\r\nSUMMARY:Standup\r\nDTSTART;TZID=" + tzid + ":20260223T100000\r\nDTEND;TZID=" + tzid +
               ":20260223T101500\r\nRRULE:FREQ=WEEKLY\r\n" + extra);
}

struct Listed {
  std::string title;
  double start, end;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& l) {
  return out << l.title << " " << std::fixed << l.start << "-" << l.end;
}

struct Read {
  std::vector<Listed> events;
  std::vector<std::string> lines;
  bool has(const std::string& title) const {
    return std::ranges::any_of(events, [&](const Listed& l) { return l.title == title; });
  }
};

Read read(const std::string& text, double from, double to) {
  Read r;
  MeetingCalendar::Limits limits;
  limits.log = [&](const std::string& l) { r.lines.push_back(l); };
  for (const auto& e : MeetingCalendar::eventsFromText(text, from, to, {}, limits))
    r.events.push_back({e.title, e.start, e.end});
  return r;
}

// A moved occurrence names the occurrence it moves in that occurrence's own zone; an extra date
// has its zone and, as a period, its own length; an occurrence a program writes with the series'
// rule in it is still that one occurrence; a change "from this occurrence on" moves the later
// ones too; and an exception in a zone takes out its occurrence.
TEST(MeetingCalendarReadTest, MovedOccurrencesAndExtraDatesInTheirZones) {
  const std::string win = "W. Europe Standard Time";
  const double feb23 = kNine - 7 * kDay, mar2 = kNine, mar9 = kNine + 7 * kDay;
  const double q = 15 * 60;
  struct Case {
    const char* name;
    std::string text;
    std::vector<Listed> expected;
  };
  const std::vector<Case> cases = {
      {"the series as it stands",
       calendar(kWindowsZone + standup(win)),
       {{"Standup", feb23, feb23 + q}, {"Standup", mar2, mar2 + q}, {"Standup", mar9, mar9 + q}}},
      {"an occurrence moved, named in the zone",
       calendar(kWindowsZone + standup(win) +
                event("UID:standup\r\nSUMMARY:Standup\r\nRECURRENCE-ID;TZID=" + win +
                      ":20260302T100000\r\nDTSTART;TZID=" + win + ":20260302T140000\r\nDTEND;TZID=" + win +
                      ":20260302T141500\r\n")),
       {{"Standup", feb23, feb23 + q},
        {"Standup", mar2 + 4 * kHour, mar2 + 4 * kHour + q},
        {"Standup", mar9, mar9 + q}}},
      {"the moved occurrence first, in a zone the system knows",
       calendar(
           event("UID:standup\r\nSUMMARY:Standup\r\nRECURRENCE-ID;TZID=Europe/Stockholm:20260302T100000\r\n"
                 "DTSTART;TZID=Europe/Stockholm:20260302T140000\r\nDTEND;TZID=Europe/Stockholm:20260302T141500\r\n") +
           standup("Europe/Stockholm")),
       {{"Standup", feb23, feb23 + q},
        {"Standup", mar2 + 4 * kHour, mar2 + 4 * kHour + q},
        {"Standup", mar9, mar9 + q}}},
      {"an extra date in the zone",
       calendar(kWindowsZone + standup(win, "RDATE;TZID=" + win + ":20260304T100000\r\n")),
       {{"Standup", feb23, feb23 + q},
        {"Standup", mar2, mar2 + q},
        {"Standup", mar2 + 2 * kDay, mar2 + 2 * kDay + q},
        {"Standup", mar9, mar9 + q}}},
      {"an extra period keeps its length",
       calendar(kWindowsZone + standup(win, "RDATE;VALUE=PERIOD:20260304T120000Z/PT2H\r\n")),
       {{"Standup", feb23, feb23 + q},
        {"Standup", mar2, mar2 + q},
        {"Standup", mar2 + 2 * kDay + 3 * kHour, mar2 + 2 * kDay + 5 * kHour},
        {"Standup", mar9, mar9 + q}}},
      {"an occurrence written with the series' rule in it",
       calendar(kWindowsZone + standup(win) +
                event("UID:standup\r\nSUMMARY:Standup with agenda\r\nRECURRENCE-ID;TZID=" + win +
                      ":20260302T100000\r\nDTSTART;TZID=" + win + ":20260302T100000\r\nDTEND;TZID=" + win +
                      ":20260302T101500\r\nRRULE:FREQ=WEEKLY\r\nRDATE:20260303T090000Z\r\n")),
       {{"Standup", feb23, feb23 + q}, {"Standup with agenda", mar2, mar2 + q}, {"Standup", mar9, mar9 + q}}},
      {"from this occurrence on",
       calendar(kWindowsZone +
                event("UID:standup\r\nSUMMARY:Standup at eleven\r\nRECURRENCE-ID;RANGE=THISANDFUTURE;TZID=" + win +
                      ":20260302T100000\r\nDTSTART;TZID=" + win + ":20260302T110000\r\nDTEND;TZID=" + win +
                      ":20260302T113000\r\n") +
                standup(win)),
       {{"Standup", feb23, feb23 + q},
        {"Standup at eleven", mar2 + kHour, mar2 + 1.5 * kHour},
        {"Standup at eleven", mar9 + kHour, mar9 + 1.5 * kHour}}},
      {"an exception in the zone",
       calendar(kWindowsZone + standup(win, "EXDATE;TZID=" + win + ":20260309T100000\r\n")),
       {{"Standup", feb23, feb23 + q}, {"Standup", mar2, mar2 + q}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(c.text, feb23 - kHour, mar9 + kHour);
    EXPECT_EQ(r.events, c.expected);
    EXPECT_TRUE(r.lines.empty()) << r.lines.front();
  }
  // 02:30 on 29 March does not exist there (the clocks go from 02:00 to 03:00): it is read with
  // the offset before the change, 01:30 UTC, and its hour-long end at 03:30 is 01:30 UTC too.
  const double gap = kNine + 27 * kDay - 7.5 * kHour;
  const Read r = read(calendar(kWindowsZone + event("UID:gap\r\nSUMMARY:Gap\r\nDTSTART;TZID=" + win +
                                                    ":20260329T023000\r\nDTEND;TZID=" + win + ":20260329T043000\r\n")),
                      gap - kDay, gap + kDay);
  EXPECT_EQ(r.events, (std::vector<Listed>{{"Gap", gap, gap + kHour}}));
  // 02:30 on 25 October comes twice (the clocks go from 03:00 back to 02:00): it is the first,
  // 00:30 UTC, for a one-off meeting and for an occurrence of a series alike.
  const double twice = 1792888200;  // 2026-10-25 00:30 UTC
  const Read back = read(
      calendar(kWindowsZone +
               event("UID:twice\r\nSUMMARY:Twice\r\nDTSTART;TZID=" + win + ":20261025T023000\r\nDTEND;TZID=" + win +
                     ":20261025T040000\r\n") +
               event("UID:weekly\r\nSUMMARY:Weekly\r\nDTSTART;TZID=" + win + ":20261018T023000\r\nDTEND;TZID=" + win +
                     ":20261018T023000\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n")),
      twice - kHour, twice + kHour);
  EXPECT_EQ(back.events, (std::vector<Listed>{{"Twice", twice, twice + 2.5 * kHour}, {"Weekly", twice, twice}}));
}

// An end or a length no calendar program writes is refused with a line, whatever its digits; an
// event of a long but real length is read.
TEST(MeetingCalendarReadTest, LengthsNoEventHasAreRefused) {
  const std::string refused = "MeetingCalendar: skipped 1 event(s) that last longer than 10 years, in a calendar";
  struct Case {
    const char* name;
    std::string end;
    std::optional<double> length;  // none: refused
  };
  const std::vector<Case> cases = {
      {"eighteen digits of weeks", "DURATION:P999999999999999999W", std::nullopt},
      {"ten digits of weeks", "DURATION:P9999999999W", std::nullopt},
      {"thirty digits of seconds", "DURATION:PT999999999999999999999999999999S", std::nullopt},
      {"an end in the year 9999", "DTEND:99991231T000000Z", std::nullopt},
      {"eleven years of days", "DURATION:P4018D", std::nullopt},
      {"two weeks", "DURATION:P2W", 14 * kDay},
      {"an hour and a half", "DURATION:PT1H30M", 1.5 * kHour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(calendar(event("UID:x\r\nSUMMARY:Long\r\nDTSTART:20260302T080000Z\r\n" + c.end + "\r\n")),
                        kNine - kHour, kNine + kHour);
    if (c.length) {
      EXPECT_EQ(r.events, (std::vector<Listed>{{"Long", kNine - kHour, kNine - kHour + *c.length}}));
      EXPECT_TRUE(r.lines.empty());
    } else {
      EXPECT_TRUE(r.events.empty());
      EXPECT_EQ(r.lines, std::vector<std::string>{refused});
    }
  }
}

// The line for a zone left out whose name the system knows, which then reads its times.
std::string zoneLine(const std::string& tzid) {
  return "MeetingCalendar: left out 1 time zone(s) of a calendar, the first \u201C" + tzid +
         "\u201D, that change more often than yearly, by too many rules or dates, by a rule that never comes or of "
         "another calendar, or past the read's 50000 changes; its times are read in the system's zone of that name";
}

// The line for a zone left out whose name the system does not know: its events are left out.
std::string unreadZoneLine(size_t events, const std::string& tzid, const std::string& why) {
  return "MeetingCalendar: left out " + std::to_string(events) + " event(s) of a calendar in the time zone \u201C" +
         tzid + "\u201D, which the system does not know and whose own rules were left out: " + why;
}
const std::string kOtherScale = "a rule of it is of another calendar or not of the format";
const std::string kTooMany = "it has more rules, dates or changes than a zone has";
const std::string kPastTheRead = "past the read's 50000 changes";

std::string zoned(const std::string& uid, const std::string& tzid) {
  return event("UID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART;TZID=" + tzid +
               ":20260302T093000\r\nDTEND;TZID=" + tzid + ":20260302T094500\r\n");
}

// A zone of parts made only of dates, of `parts` parts of `dates` dates each (+01:00 all along).
std::string datesZone(const std::string& tzid, int parts, int dates) {
  std::string z = "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\n";
  for (int p = 0; p < parts; ++p) {
    z += "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n";
    // The dates on one line, as the library reads a line of many into as many dates.
    z += "RDATE:";
    for (int d = 0; d < dates; ++d) {
      char date[32];
      std::snprintf(date, sizeof date, "%s%04d%02d%02dT000000", d ? "," : "", 1971 + p, 1 + d / 28 % 12, 1 + d % 28);
      z += date;
    }
    z += "\r\nEND:STANDARD\r\n";
  }
  return z + "END:VTIMEZONE\r\n";
}

// Zones the library would expand without end (another calendar's months), or past the per-zone
// bound by dates alone, are left out with a line; the read's bound of changes is spent without
// wrapping, the zones past it left out. The events of a zone left out that the system does not
// know are left out with them.
TEST(MeetingCalendarReadTest, ZonesTheLibraryCannotExpandInBoundedTimeAreLeftOut) {
  const double local = kNine - 1800;  // 09:30 at +01:00
  for (const std::string scale : {"CHINESE", "HEBREW", "ETHIOPIC"}) {
    SCOPED_TRACE(scale);
    const std::string zone =
        "BEGIN:VTIMEZONE\r\nTZID:Office/Zone\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\n"
        "TZOFFSETTO:+0100\r\nRRULE:RSCALE=" +
        scale + ";FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=1\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    const Read r = read(calendar(zone + zoned("Zoned", "Office/Zone")), kNine - 2 * kHour, kNine + 2 * kHour);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.lines, std::vector<std::string>{unreadZoneLine(1, "Office/Zone", kOtherScale)});
  }
  {
    SCOPED_TRACE("a zone of dates past its bound");
    const Read r = read(calendar(datesZone("Dates/Zone", 40, 60) + zoned("Zoned", "Dates/Zone")), kNine - 2 * kHour,
                        kNine + 2 * kHour);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.lines, std::vector<std::string>{unreadZoneLine(1, "Dates/Zone", kTooMany)});
  }
  {
    SCOPED_TRACE("a zone of dates within it");
    const Read r = read(calendar(datesZone("Dates/Zone", 10, 60) + zoned("Zoned", "Dates/Zone")), kNine - 2 * kHour,
                        kNine + 2 * kHour);
    EXPECT_EQ(r.events, (std::vector<Listed>{{"Zoned", local, local + 900}}));
    EXPECT_TRUE(r.lines.empty());
  }
  {
    // Twenty-seven zones of 1,920 changes each: twenty-six fit the read's 50,000.
    SCOPED_TRACE("zones past the read's changes");
    std::string body;
    for (int i = 0; i < 27; ++i) {
      const std::string tzid = "Dates/Zone" + std::to_string(10 + i);
      body += datesZone(tzid, 30, 63) + zoned("Z" + std::to_string(10 + i), tzid);
    }
    const Read r = read(calendar(body), kNine - 2 * kHour, kNine + 2 * kHour);
    ASSERT_EQ(r.events.size(), 26u);
    EXPECT_EQ(std::ranges::count_if(r.events, [&](const Listed& l) { return l.start == local; }), 26);
    EXPECT_FALSE(r.has("Z36"));
    EXPECT_EQ(r.lines, std::vector<std::string>{unreadZoneLine(1, "Dates/Zone36", kPastTheRead)});
  }
}

// An event is never listed at the wrong time for a zone left out: a name the system's zone data
// knows reads it there; otherwise the event is left out, with every part of its series, and one
// line for each such zone says how many.
TEST(MeetingCalendarReadTest, AnEventOfAZoneLeftOutIsReadInTheSystemsZoneOrLeftOut) {
  auto scaleZone = [](const std::string& tzid) {
    return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
           "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
           "RRULE:RSCALE=CHINESE;FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=1\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  };
  const std::string win = "W. Europe Standard Time";
  const std::string utcEvent =
      event("UID:utc\r\nSUMMARY:Utc\r\nDTSTART:20260302T090000Z\r\nDTEND:20260302T091500Z\r\n");
  const Listed utcListed{"Utc", kNine, kNine + 900};
  const double local = kNine - 1800;  // 09:30 in Stockholm (+01:00)
  struct Case {
    const char* name;
    std::string body;
    std::vector<Listed> expected;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a name the system knows",
       scaleZone("Europe/Stockholm") + zoned("Zoned", "Europe/Stockholm"),
       {{"Zoned", local, local + 900}, utcListed},
       {zoneLine("Europe/Stockholm")}},
      {"a name the system does not know",
       scaleZone("Office/Zone") + zoned("Zoned", "Office/Zone"),
       {utcListed},
       {unreadZoneLine(1, "Office/Zone", kOtherScale)}},
      {"a Windows name", scaleZone(win) + zoned("Zoned", win), {utcListed}, {unreadZoneLine(1, win, kOtherScale)}},
      {"two such zones, a line each",
       scaleZone("Office/A") + zoned("A1", "Office/A") + zoned("A2", "Office/A") + scaleZone("Office/B") +
           zoned("B", "Office/B"),
       {utcListed},
       {unreadZoneLine(2, "Office/A", kOtherScale), unreadZoneLine(1, "Office/B", kOtherScale)}},
      // The moved occurrence cannot be placed: listed, the series would show the meeting at its
      // old time too.
      {"a series whose moved occurrence names such a zone",
       scaleZone("Office/Zone") + standup("Europe/Stockholm") +
           event("UID:standup\r\nSUMMARY:Standup\r\nRECURRENCE-ID;TZID=Office/Zone:20260302T100000\r\n"
                 "DTSTART:20260302T130000Z\r\nDTEND:20260302T131500Z\r\n"),
       {utcListed},
       {unreadZoneLine(2, "Office/Zone", kOtherScale)}},
      {"a moved occurrence far from the days read",
       scaleZone("Office/Zone") + standup("Europe/Stockholm") +
           event("UID:standup\r\nSUMMARY:Standup\r\nRECURRENCE-ID;TZID=Office/Zone:20250303T100000\r\n"
                 "DTSTART:20250303T130000Z\r\nDTEND:20250303T131500Z\r\n"),
       {utcListed},
       {unreadZoneLine(1, "Office/Zone", kOtherScale)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(calendar(c.body + utcEvent), kNine - 2 * kHour, kNine + 2 * kHour);
    EXPECT_EQ(r.events, c.expected);
    EXPECT_EQ(r.lines, c.lines);
  }
}

// The occurrences of a series share their event's title and people; a title, a name and a UID
// are bounded whatever the file holds, cut at a character's end, and two long UIDs still differ.
TEST(MeetingCalendarReadTest, OccurrencesShareTheirEventsTextWhichIsBounded) {
  std::string title;
  while (title.size() < 256 * 1024 - 64) title += "Plan\xC3\xA9 ";  // "Plané ", a two-byte letter
  const std::string name(1000, 'n');
  const std::string uid(1000, 'u');
  const std::string text = calendar(
      event("UID:" + uid + "a\r\nSUMMARY:" + title + "\r\nDTSTART:20260301T090000Z\r\nDTEND:20260301T100000Z\r\n" +
            "RRULE:FREQ=DAILY\r\nATTENDEE;CN=" + name + ":mailto:anna@client.example\r\n") +
      event("UID:" + uid + "b\r\nSUMMARY:Other\r\nDTSTART:20260301T110000Z\r\nDTEND:20260301T120000Z\r\n"));
  const auto events = MeetingCalendar::eventsFromText(text, kNine - kDay, kNine + 29 * kDay, {});
  ASSERT_EQ(events.size(), 32u);  // every day of March, and the other event
  const Event& first = events.front();
  EXPECT_LE(first.title->size(), MeetingCalendar::kMaxTitleBytes);
  EXPECT_GT(first.title->size(), MeetingCalendar::kMaxTitleBytes - 8);
  EXPECT_TRUE(first.title->ends_with("Plan\xC3\xA9") || first.title->ends_with(' ') || first.title->ends_with("Plan"))
      << "cut between characters";
  ASSERT_EQ(first.attendees->size(), 1u);
  EXPECT_EQ(first.attendees->front().size(), MeetingCalendar::kMaxNameBytes);
  for (const auto& e : events) {
    if (e.title != first.title) continue;
    EXPECT_EQ(&e.title.get(), &first.title.get()) << "one title for the series";
    EXPECT_EQ(&e.attendees.get(), &first.attendees.get());
    EXPECT_LE(e.id.size(), MeetingCalendar::kMaxUidBytes + 16);
  }
  const auto other = std::ranges::find_if(events, [](const Event& e) { return e.title == "Other"; });
  ASSERT_NE(other, events.end());
  auto uidOf = [](const Event& e) { return e.id.substr(0, e.id.rfind('|')); };
  EXPECT_LE(uidOf(*other).size(), MeetingCalendar::kMaxUidBytes);
  EXPECT_NE(uidOf(*other), uidOf(first)) << "UIDs that differ only past the bound";
  EXPECT_EQ(first.seriesKey, uidOf(first));
  // Two meetings at one start whose titles differ only past the cut are two meetings still.
  const std::string twoTitles =
      calendar(event("UID:a\r\nSUMMARY:" + title + "A\r\nDTSTART:20260302T090000Z\r\nDTEND:20260302T100000Z\r\n") +
               event("UID:b\r\nSUMMARY:" + title + "B\r\nDTSTART:20260302T090000Z\r\nDTEND:20260302T100000Z\r\n"));
  EXPECT_EQ(MeetingCalendar::eventsFromText(twoTitles, kNine - 60, kNine + 60, {}).size(), 2u);
}

std::string utc(double seconds) {
  const time_t t = time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

const std::string kToday =
    event("UID:today\r\nSUMMARY:Today\r\nDTSTART:20260302T090000Z\r\nDTEND:20260302T093000Z\r\n");

// Good events are not lost to bounds that real calendars reach: series that ended long ago cost
// next to nothing, what small files leave of the bounds goes to a large one, zones of the usual
// kind never wait on odd ones named before them, and a series that costs too much costs only
// itself.
TEST(MeetingCalendarReadTest, BoundsThatRealCalendarsReachLoseNoGoodEvent) {
  const std::string notes(2000, 'd');
  {
    SCOPED_TRACE("an export of thousands of series that ended years ago");
    std::string body;
    for (int i = 0; i < 3000; ++i)
      body += event("UID:old" + std::to_string(i) + "\r\nSUMMARY:Old\r\nDTSTART:20180105T090000Z\r\n" +
                    "DTEND:20180105T100000Z\r\nRRULE:FREQ=WEEKLY;" + (i % 2 ? "COUNT=40" : "UNTIL=20190101T000000Z") +
                    "\r\nDESCRIPTION:" + notes + "\r\nATTENDEE;CN=Anna:mailto:anna@client.example\r\n");
    const Read r = read(calendar(body + kToday), kNine - kHour, kNine + kHour);
    EXPECT_EQ(r.events, (std::vector<Listed>{{"Today", kNine, kNine + 1800}}));
    EXPECT_TRUE(r.lines.empty()) << r.lines.front();
  }
  {
    SCOPED_TRACE("a large calendar beside two hundred small ones");
    dorvu::test::TempDir dir;
    std::string week;
    for (int i = 0; i < 400; ++i)
      week += event("UID:w" + std::to_string(i) + "\r\nSUMMARY:Week " + std::to_string(i) + "\r\nDTSTART:" +
                    utc(kNine - 3 * kDay + i * 600) + "\r\nDTEND:" + utc(kNine - 3 * kDay + i * 600 + 300) + "\r\n");
    std::ofstream(dir / "a-work.ics") << calendar(week + kToday);
    for (int i = 0; i < 200; ++i)
      std::ofstream(dir / ("b-" + std::to_string(i) + ".ics"))
          << calendar(event("UID:s" + std::to_string(i) + "\r\nSUMMARY:Small " + std::to_string(i) +
                            "\r\nDTSTART:20260302T080000Z\r\nDTEND:20260302T081000Z\r\n"));
    std::vector<std::string> lines;
    MeetingCalendar::Limits limits;
    limits.log = [&](const std::string& l) { lines.push_back(l); };
    const auto events = MeetingCalendar::events({dir.path()}, kNine - 3 * kDay, kNine + kDay, {}, limits);
    EXPECT_EQ(events.size(), 601u);
    EXPECT_TRUE(std::ranges::any_of(events, [](const Event& e) { return e.title == "Today"; }));
    EXPECT_TRUE(lines.empty()) << lines.front();
  }
  {
    SCOPED_TRACE("odd zones named before a zone of the usual kind");
    std::string body;
    for (int i = 0; i < 8; ++i) {
      const std::string tzid = "Odd/Zone" + std::to_string(i);
      body += "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
              "\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
              "RRULE:FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYMONTHDAY=31;BYDAY=MO\r\n"
              "END:STANDARD\r\nEND:VTIMEZONE\r\n" +
              zoned("Odd" + std::to_string(i), tzid);
    }
    const Read r = read(calendar(body + kWindowsZone + zoned("Usual", "W. Europe Standard Time")), kNine - 2 * kHour,
                        kNine + 2 * kHour);
    ASSERT_TRUE(r.has("Usual"));
    EXPECT_EQ(std::ranges::find(r.events, "Usual", &Listed::title)->start, kNine - 1800) << "read in its zone";
  }
  {
    SCOPED_TRACE("a series that costs too much, then good ones");
    std::string body = event(
        "UID:heavy\r\nSUMMARY:Heavy\r\nDTSTART:12000103T090000Z\r\nDTEND:12000103T100000Z\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYMONTHDAY=31;BYDAY=MO;COUNT=100000\r\n");
    for (int i = 0; i < 15; ++i)
      body += event("UID:g" + std::to_string(i) + "\r\nSUMMARY:Good " + std::to_string(i) +
                    "\r\nDTSTART:20200302T090000Z\r\nDTEND:20200302T091000Z\r\nRRULE:FREQ=DAILY;COUNT=5000\r\n");
    const Read r = read(calendar(body), kNine - kHour, kNine + kHour);
    EXPECT_EQ(r.events.size(), 15u);
    EXPECT_FALSE(r.has("Heavy"));
    EXPECT_EQ(r.lines, std::vector<std::string>{"MeetingCalendar: skipped 1 repeating event(s) of more than 10000 "
                                                "occurrences, or repeating by the second or minute, in a calendar"});
  }
}

// Series that each cost most of what one series may, many more than the read's steps hold, before
// and after good ones: every good one is listed, the one that needs more than a first share among
// them, and what the good ones leave reads as many costly ones as it holds; the rest are left out
// with a line.
TEST(MeetingCalendarReadTest, ManyCostlySeriesNeverCostTheGoodOnesAroundThem) {
  // Friday the 13th of every month from 1818: some 76,000 days looked at to reach 13 March 2026.
  auto costly = [](int i) {
    return event("UID:costly" + std::to_string(i) + "\r\nSUMMARY:Costly " + std::to_string(i) +
                 "\r\nDTSTART:18180213T090000Z\r\nDTEND:18180213T100000Z\r\n"
                 "RRULE:FREQ=MONTHLY;BYMONTHDAY=13;BYDAY=FR;COUNT=5000\r\n");
  };
  auto good = [](const std::string& name, const std::string& rule) {
    return event("UID:" + name + "\r\nSUMMARY:" + name + "\r\nDTSTART:20200302T090000Z\r\nDTEND:20200302T093000Z\r\n" +
                 "RRULE:" + rule + "\r\n");
  };
  // A daily series of a count walks its days from 2020: more than its first share, far less than
  // a costly one.
  const std::vector<std::string> goods = {"Daily", "Weekdays", "Counted", "Daily after", "Counted after"};
  std::string body = good("Daily", "FREQ=DAILY") + good("Weekdays", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR");
  for (int i = 0; i < 10; ++i) body += costly(i);
  body += good("Counted", "FREQ=DAILY;COUNT=5000");
  for (int i = 10; i < 20; ++i) body += costly(i);
  body += good("Daily after", "FREQ=DAILY") + good("Counted after", "FREQ=DAILY;COUNT=5000") + kToday;
  const double friday = kNine + 11 * kDay;  // 13 March 2026, 09:00 UTC
  const Read r = read(calendar(body), friday - kHour, friday + kHour);
  for (const auto& name : goods) EXPECT_TRUE(r.has(name)) << name;
  const size_t listed =
      size_t(std::ranges::count_if(r.events, [](const Listed& l) { return l.title.starts_with("Costly"); }));
  EXPECT_EQ(r.events.size(), goods.size() + listed);
  EXPECT_GE(listed, 10u) << "what the good ones leave goes to the costly ones";
  EXPECT_LT(listed, 20u);
  EXPECT_EQ(r.lines, std::vector<std::string>{"MeetingCalendar: skipped " + std::to_string(20 - listed) +
                                              " repeating event(s) of a calendar past its share of the read's "
                                              "1000000 steps; its other events are read"});
}

// Every value of a line of exceptions or extra dates counts, past the library's 500; an event that
// lost such a line (longer than the line bound) is left out with a line, never listed without
// its exceptions.
TEST(MeetingCalendarReadTest, EveryExceptionCountsAndAnEventThatLostOneIsLeftOut) {
  auto days = [](const std::string& name, int n) {
    std::string line = name + ":";
    for (int i = 0; i < n; ++i) line += (i ? "," : "") + utc(kNine - (n - 1 - i) * kDay);
    return line + "\r\n";
  };
  const std::string daily = "UID:daily\r\nSUMMARY:Daily\r\nDTSTART:" + utc(kNine - 2000 * kDay) +
                            "\r\nDTEND:" + utc(kNine - 2000 * kDay + 600) + "\r\nRRULE:FREQ=DAILY\r\n";
  const std::string lost =
      "MeetingCalendar: skipped 1 event(s) that lost such a line of their times, exceptions, title or people, in a "
      "calendar";
  struct Case {
    const char* name;
    std::string event;
    bool listed;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"600 exceptions on one line", event(daily + days("EXDATE", 600)), false, {}},
      {"600 extra dates on one line",
       event("UID:extra\r\nSUMMARY:Daily\r\nDTSTART:" + utc(kNine - 700 * kDay) +
             "\r\nDTEND:" + utc(kNine - 700 * kDay + 600) + "\r\n" + days("RDATE", 600)),
       true,
       {}},
      {"exceptions on a line past the bound",
       event(daily + days("EXDATE", 16000)),
       false,
       {"MeetingCalendar: skipped 1 line(s) longer than 262144 bytes in a calendar", lost}},
      {"a description past the bound only",
       event(daily + "DESCRIPTION:" + std::string(300000, 'x') + "\r\n"),
       true,
       {"MeetingCalendar: skipped 1 line(s) longer than 262144 bytes in a calendar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(calendar(c.event + kToday), kNine - 60, kNine + 60);
    EXPECT_TRUE(r.has("Today"));
    EXPECT_EQ(r.has("Daily"), c.listed);
    EXPECT_EQ(r.lines, c.lines);
  }
}

// A NUL byte in a value is no part of it: the event is read without it.
TEST(MeetingCalendarReadTest, ANulByteInAValueKeepsItsEvent) {
  const std::string text = calendar(event(std::string("UID:nul\r\nSUMMARY:Bud") + '\0' +
                                          "get\r\nDTSTART:20260302T090000Z\r\nDTEND:20260302T093000Z\r\n") +
                                    kToday);
  const Read r = read(text, kNine - 60, kNine + 60);
  EXPECT_EQ(r.events, (std::vector<Listed>{{"Budget", kNine, kNine + 1800}, {"Today", kNine, kNine + 1800}}));
}

}  // namespace
