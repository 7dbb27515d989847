#include <gtest/gtest.h>

#include <fstream>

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
       {event("Done", now - 600, now, true, true), event(" \t", now - 60, now + 60, true, true)}, std::nullopt},
      {"starting within 10 minutes counts, later does not",
       {event("Soon", now + 600, now + 1200, false, false), event("Later", now + 601, now + 1200, false, false)}, "Soon"},
      {"a call link wins", {event("Near", now, now + 60, false, true), event("Call", now - 3000, now + 60, true, false)}, "Call"},
      {"then attendees", {event("Alone", now, now + 60, false, false), event("People", now - 3000, now + 60, false, true)}, "People"},
      {"then the nearest start; a tie keeps the first",
       {event("Far", now - 3000, now + 60, false, false), event("A", now - 60, now + 60, false, false),
        event("B", now + 60, now + 120, false, false)}, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picked = MeetingCalendar::pickCurrent(c.events, now);
    EXPECT_EQ(picked ? std::optional(picked->title) : std::nullopt, c.expected);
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

}  // namespace
