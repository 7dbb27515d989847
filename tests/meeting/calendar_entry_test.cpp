/*
 * Tests the calendar file in which each added meeting has one event, from its first creation to
 * files that are damaged or partly written by others. The tests change the file through add,
 * refresh and remove, then compare the entry read back with CalendarEntry::fields, or the raw
 * bytes with those from before. The file on disk is the only state the calls share, and each test
 * keeps it in its own TempDir. Two promises run through the tests: a change touches only the
 * meeting's own entry, and a file that cannot be followed is refused and left as it is.
 */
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

// Meetings made here share one creation time, so nothing in the tests can tell entries apart by
// their start. An entry is found by its transcript even after the title has changed.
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
  // An entry lasts at least 60 s, so 20 s gives a length of 60 while the note says "under 1 min".
  // Longer recordings keep their exact length and only the note is rounded: 12 * 60 + 31 is 751 s,
  // about 12.5 minutes, and reads "13 min". Whole hours leave out the minutes.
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
  // The "data" folder does not exist yet, so the first add has to create it along with the file.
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
  // The next search starts one character past the last match; starting at the match itself would
  // find it again without end.
  for (size_t at = text.find("BEGIN:VEVENT"); at != std::string::npos; at = text.find("BEGIN:VEVENT", at + 1)) ++events;
  EXPECT_EQ(events, 2u);
  EXPECT_NE(text.find("X-WR-CALNAME:Dorvu"), std::string::npos);
  // The wide range from 0 to 2e9 takes in the time of the recordings, so the empty result comes
  // from leaving out our own entries and not from their dates.
  EXPECT_TRUE(MeetingCalendar::eventsFromText(text, 0, 2e9, {}).empty());

  // The result of refresh tells whether it wrote: false for an entry that is already right, true
  // after the title changes.
  EXPECT_FALSE(CalendarEntry::refresh(file, budget)) << "nothing changed, nothing written";
  budget.title = "Budget review";
  EXPECT_TRUE(CalendarEntry::refresh(file, budget));
  EXPECT_EQ(CalendarEntry::entry(file, budget)->title, "Recorded: Budget review");

  CalendarEntry::remove(file, budget);
  EXPECT_FALSE(CalendarEntry::entry(file, budget));
  EXPECT_TRUE(CalendarEntry::entry(file, other)) << "the other meeting keeps its entry";
  // Refresh does not bring back an entry that is gone; only add creates one.
  EXPECT_FALSE(CalendarEntry::refresh(file, budget)) << "no entry, nothing made";
  EXPECT_FALSE(CalendarEntry::entry(file, budget));
}

TEST(CalendarEntryTest, ADamagedCalendarIsNeverReplaced) {
  TempDir dir;
  const fs::path file = dir / CalendarEntry::kFileName;
  // The temporary stream closes at the end of this statement, so the text is on disk before add
  // reads it.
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
    // Some kinds of damage leave the bytes alone, and there is nothing to compare for them. They
    // are covered by the sameKind check below.
    const auto damaged = dorvu::test::changesBytes(d) ? dorvu::test::fileBytes(file) : std::vector<uint8_t>();
    const auto added = CalendarEntry::add(file, recorded("Standup", 300));
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().is(CalendarEntryError::NotSaved));
    // The rename gives refresh something to write. Without it, false could simply mean that the
    // entry was up to date.
    budget.title = "Budget, renamed";
    EXPECT_FALSE(CalendarEntry::refresh(file, budget));
    CalendarEntry::remove(file, hiring);
    // No entry is found because the file cannot be read as a calendar, not because remove took it
    // out; the comparison of bytes below tells the two apart.
    EXPECT_FALSE(CalendarEntry::entry(file, hiring));
    EXPECT_TRUE(dorvu::test::sameKind(file, d));
    if (dorvu::test::changesBytes(d)) {
      EXPECT_EQ(dorvu::test::fileBytes(file), damaged);
    }
  }
}

// Binary mode keeps "\r\n" as it is on platforms that translate line ends, which the byte
// comparisons depend on.
std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Another program may have written lines this program does not understand, or lines too long for
// the calendar library: every change edits the text around them, so adding, renaming and removing
// an entry give the file back byte for byte.
TEST(CalendarEntryTest, EveryOtherLineStaysAsItWas) {
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nX-WR-CALNAME:Dorvu\r\n";
  const std::string theirs =
      "BEGIN:VEVENT\r\nUID:theirs\r\nSUMMARY:Their event\r\nDTSTART:20250101T090000Z\r\nEND:VEVENT\r\n";
  const std::string end = "END:VCALENDAR\r\n";
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text is hard to keep for a different reason. A folded line continues on the next one
  // after a leading space, an alarm puts one component inside another, and the text with bare line
  // ends must come back without "\r" and without a last line break.
  const std::vector<Case> cases = {
      {"unknown properties", head + "X-ODD;FOO=\"a:b\":value\r\n" + theirs + end},
      {"lines the library calls errors",
       head + "DTSTART;TZID=Nowhere:not-a-time\r\nnonsense\r\n" + "DTSTAMP:2026X231T120406Z\r\n" + theirs + end},
      {"bare line ends and no last one",
       "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:t\nEND:VEVENT\nEND:VCALENDAR"},
      {"a folded line and a nested alarm", head +
                                               "BEGIN:VEVENT\r\nUID:theirs\r\nDESCRIPTION:a\r\n  folded\r\n"
                                               "BEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\nEND:VEVENT\r\n" +
                                               end},
      {"a time zone", head +
                          "BEGIN:VTIMEZONE\r\nTZID:Europe/Stockholm\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
                          "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n" +
                          theirs + end},
      {"a line of 1 MiB", head + "X-BLOB:" + std::string(1u << 20, 'b') + "\r\n" + theirs + end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / CalendarEntry::kFileName;
    std::ofstream(file, std::ios::binary) << c.text;
    auto budget = recorded("Budget", 1800);
    ASSERT_TRUE(CalendarEntry::add(file, budget));
    // The library libical leaves X-LIC-ERROR properties for lines it cannot parse. Finding none
    // shows that the file was not written out from the library's own parsed form.
    EXPECT_EQ(fileText(file).find("X-LIC-ERROR"), std::string::npos);
    EXPECT_EQ(CalendarEntry::entry(file, budget), CalendarEntry::fields(budget));
    budget.title = "Budget review";
    EXPECT_TRUE(CalendarEntry::refresh(file, budget));
    EXPECT_EQ(CalendarEntry::entry(file, budget), CalendarEntry::fields(budget));
    CalendarEntry::remove(file, budget);
    EXPECT_FALSE(CalendarEntry::entry(file, budget));
    // Remove has to take out exactly what add put in, even after a refresh has changed the entry's
    // length in between.
    EXPECT_EQ(fileText(file), c.text);
  }
}

// A calendar program may add its own lines to our entry (an alarm, a marker): a rewrite replaces
// only the entry's own properties.
TEST(CalendarEntryTest, RewritingAnEntryKeepsWhatOthersAddedToIt) {
  TempDir dir;
  const fs::path file = dir / CalendarEntry::kFileName;
  auto budget = recorded("Budget", 1800);
  ASSERT_TRUE(CalendarEntry::add(file, budget));
  std::string text = fileText(file);
  const std::string added =
      "X-MOZ-GENERATION:3\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\n"
      "TRIGGER:-PT5M\r\nEND:VALARM\r\n";
  // The file holds a single event, so the first END:VEVENT is that of our entry and the new lines
  // land inside it.
  text.insert(text.find("END:VEVENT"), added);
  std::ofstream(file, std::ios::binary) << text;
  budget.title = "Budget review";
  // Refresh and add both rewrite an existing entry, so both are run before the text is checked.
  ASSERT_TRUE(CalendarEntry::refresh(file, budget));
  ASSERT_TRUE(CalendarEntry::add(file, budget));
  const std::string after = fileText(file);
  EXPECT_NE(after.find(added), std::string::npos);
  // The first and the last match being at the same place means that there is no second SUMMARY
  // line.
  EXPECT_EQ(after.find("SUMMARY:"), after.rfind("SUMMARY:")) << "one title";
  EXPECT_EQ(CalendarEntry::entry(file, budget), CalendarEntry::fields(budget));
  // DESCRIPTION here belongs to the alarm, one level below the event. A rewrite that went by
  // property name alone, without following the nesting, could drop or double it.
  EXPECT_EQ(after.find("DESCRIPTION:Soon"), after.rfind("DESCRIPTION:Soon")) << "the alarm's own stays once";
}

// A file whose calendar cannot be followed line by line is never written over.
TEST(CalendarEntryTest, ACalendarOfUnendedOrStrayComponentsIsRefused) {
  const std::string ours = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  // In order: an event without an end, an end without a beginning, a calendar inside a calendar, a
  // line after the calendar, a line before it, and a calendar without an end.
  const std::vector<std::string> texts = {
      ours + "BEGIN:VEVENT\r\nUID:x\r\nEND:VCALENDAR\r\n", ours + "END:VEVENT\r\nEND:VCALENDAR\r\n",
      ours + ours + "END:VCALENDAR\r\nEND:VCALENDAR\r\n",  ours + "END:VCALENDAR\r\nX-AFTER:1\r\n",
      "X-BEFORE:1\r\n" + ours + "END:VCALENDAR\r\n",       ours + "BEGIN:VEVENT\r\nUID:x\r\nEND:VEVENT\r\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    TempDir dir;
    const fs::path file = dir / CalendarEntry::kFileName;
    std::ofstream(file, std::ios::binary) << text;
    const auto added = CalendarEntry::add(file, recorded("Budget", 60));
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().is(CalendarEntryError::NotSaved));
    EXPECT_EQ(fileText(file), text);
  }
}

// A calendar file that begins with a byte-order mark, or holds two calendars (as some programs
// join them), is read past the mark: a new entry goes into the first calendar, and renaming and
// removing it give the file back byte for byte.
TEST(CalendarEntryTest, AMarkOrASecondCalendarIsReadAndTheFirstEdited) {
  const std::string first =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VEVENT\r\nUID:theirs\r\n"
      "SUMMARY:Theirs\r\nDTSTART:20250101T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string second = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Another//EN\r\nEND:VCALENDAR\r\n";
  const std::string mark = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string text;
  };
  // What follows the first calendar here is a second whole calendar or a blank line, which is
  // accepted, while a stray property after the end is refused in the test above.
  const std::vector<Case> cases = {
      {"a byte-order mark", mark + first},
      {"two calendars", first + second},
      {"both, and a blank line between", mark + first + "\r\n" + second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / CalendarEntry::kFileName;
    std::ofstream(file, std::ios::binary) << c.text;
    auto budget = recorded("Budget", 1800);
    const auto added = CalendarEntry::add(file, budget);
    // The message is built only when the assertion fails, so error() is not called on a successful
    // result.
    ASSERT_TRUE(added) << added.error().message;
    const std::string text = fileText(file);
    EXPECT_LT(text.find("URL:dorvu://transcript/"), text.find("END:VCALENDAR")) << "in the first calendar";
    // Takes the original text from its first END:VCALENDAR to the end and expects it unchanged at
    // the same marker in the new file, so a second calendar stays whole.
    EXPECT_EQ(text.find(c.text.substr(c.text.find("END:VCALENDAR"))), text.find("END:VCALENDAR"));
    EXPECT_EQ(CalendarEntry::entry(file, budget), CalendarEntry::fields(budget));
    budget.title = "Budget review";
    EXPECT_TRUE(CalendarEntry::refresh(file, budget));
    EXPECT_EQ(CalendarEntry::entry(file, budget), CalendarEntry::fields(budget));
    CalendarEntry::remove(file, budget);
    EXPECT_FALSE(CalendarEntry::entry(file, budget));
    EXPECT_EQ(fileText(file), c.text);
  }
}

}  // namespace
