#include <gtest/gtest.h>

#include <fstream>

#include "meeting/calendar_entry.h"
#include "meeting/meeting_calendar.h"
#include "support/tamper.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::meeting;
using dorvu::test::TempDir;
namespace fs = std::filesystem;

namespace {

Transcript recorded(const std::string& title, double seconds) {
  Transcript t;
  t.source = TranscriptSource::meeting();
  t.title = title;
  t.titleSource = TitleSource::User;
  t.duration = seconds;
  t.createdAt = Date::fromUnix(1741064767);
  return t;
}

TEST(CalendarEntryTest, AnEntryHoldsTheNameTimesLengthAndLink) {
  struct Case {
    double seconds;
    double length;  // of the entry
    const char* notes;
  };
  const std::vector<Case> cases = {{20, 60, "Recorded in Dorvu, under 1 min."},
                                   {29.9, 60, "Recorded in Dorvu, under 1 min."},
                                   {90 * 60, 90 * 60, "Recorded in Dorvu, 1 h 30 min."},
                                   {3600, 3600, "Recorded in Dorvu, 1 h."},
                                   {12 * 60 + 31, 12 * 60 + 31, "Recorded in Dorvu, 13 min."}};
  for (const auto& c : cases) {
    auto t = recorded("Budget", c.seconds);
    auto f = CalendarEntry::fields(t);
    EXPECT_EQ(f.title, "Recorded: Budget");
    EXPECT_EQ(f.end - f.start, c.length) << c.seconds;
    EXPECT_EQ(f.notes, c.notes);
    EXPECT_EQ(f.link, "dorvu://transcript/" + t.id.str());
  }
}

TEST(CalendarEntryTest, EachMeetingHasOneEntryThatFollowsItsTitle) {
  TempDir dir;
  const fs::path file = dir / "data" / CalendarEntry::kFileName;
  auto budget = recorded("Budget", 1800);
  auto other = recorded("Hiring", 600);
  EXPECT_FALSE(CalendarEntry::entry(file, budget)) << "no calendar yet";
  ASSERT_TRUE(CalendarEntry::add(file, budget));
  ASSERT_TRUE(CalendarEntry::add(file, other));
  ASSERT_TRUE(CalendarEntry::add(file, budget)) << "a second add rewrites the entry";

  auto e = CalendarEntry::entry(file, budget);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, CalendarEntry::fields(budget));
  // The file is a calendar that other programs read: two events, and our own entries are what
  // the meeting lookup leaves out.
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  size_t events = 0;
  for (size_t at = text.find("BEGIN:VEVENT"); at != std::string::npos; at = text.find("BEGIN:VEVENT", at + 1)) ++events;
  EXPECT_EQ(events, 2u);
  EXPECT_NE(text.find("X-WR-CALNAME:Dorvu"), std::string::npos);
  EXPECT_TRUE(MeetingCalendar::eventsFromText(text, 0, 2e9, {}).empty());

  EXPECT_FALSE(CalendarEntry::refresh(file, budget)) << "nothing changed, nothing written";
  budget.title = "Budget review";
  EXPECT_TRUE(CalendarEntry::refresh(file, budget));
  EXPECT_EQ(CalendarEntry::entry(file, budget)->title, "Recorded: Budget review");

  CalendarEntry::remove(file, budget);
  EXPECT_FALSE(CalendarEntry::entry(file, budget));
  EXPECT_TRUE(CalendarEntry::entry(file, other)) << "the other meeting keeps its entry";
  EXPECT_FALSE(CalendarEntry::refresh(file, budget)) << "no entry, nothing made";
  EXPECT_FALSE(CalendarEntry::entry(file, budget));
}

TEST(CalendarEntryTest, ADamagedCalendarIsNeverReplaced) {
  TempDir dir;
  const fs::path file = dir / CalendarEntry::kFileName;
  std::ofstream(file) << "not a calendar";
  auto t = recorded("Budget", 60);
  auto added = CalendarEntry::add(file, t);
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().is(CalendarEntryError::NotSaved));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "not a calendar");
}

// Every damaged form of the calendar file is refused by each change and stays as it was found.
TEST(CalendarEntryTest, EveryDamagedFormOfTheCalendarIsRefusedAndKept) {
  for (const dorvu::test::Damage d : dorvu::test::allDamages()) {
    SCOPED_TRACE(dorvu::test::damageName(d));
    TempDir dir;
    const fs::path file = dir / CalendarEntry::kFileName;
    auto budget = recorded("Budget", 1800), hiring = recorded("Hiring", 600);
    ASSERT_TRUE(CalendarEntry::add(file, budget));
    ASSERT_TRUE(CalendarEntry::add(file, hiring));
    dorvu::test::damage(file, d);
    const auto damaged = dorvu::test::changesBytes(d) ? dorvu::test::fileBytes(file) : std::vector<uint8_t>();
    const auto added = CalendarEntry::add(file, recorded("Standup", 300));
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().is(CalendarEntryError::NotSaved));
    budget.title = "Budget, renamed";
    EXPECT_FALSE(CalendarEntry::refresh(file, budget));
    CalendarEntry::remove(file, hiring);
    EXPECT_FALSE(CalendarEntry::entry(file, hiring));
    EXPECT_TRUE(dorvu::test::sameKind(file, d));
    if (dorvu::test::changesBytes(d)) {
      EXPECT_EQ(dorvu::test::fileBytes(file), damaged);
    }
  }
}

}  // namespace
