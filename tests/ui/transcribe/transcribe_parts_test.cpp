// The Transcribe page's smaller parts as tables: the list row, the month calendar with calendar
// meetings, the last meeting of a kind, the search results' texts, the guide and the home card.
#include <gtest/gtest.h>

#include "transcribe_fixture.h"
#include "meeting/last_time.h"
#include "platform/interface_text.h"
#include "ui/transcribe/transcribe_pane.h"
#include "ui/setting_keys.h"
#include "ui/transcribe/meetings_calendar.h"
#include "ui/transcribe/search_results_view.h"
#include "ui/transcribe/setting_keys.h"
#include "ui/transcribe/transcribe_guide.h"
#include "ui/transcribe/transcribe_home_card.h"
#include "ui/transcribe/transcript_list_row.h"
#include "subtitles/setting_keys.h"

namespace dorvu::ui {
namespace {

using namespace test;
using Kind = TranscriptStatus::Kind;

// Each row gives a status, progress, length and the two display flags, with the text they must
// yield. While work goes on, the text ignores the length. Progress is done / of cut down to a
// whole percent, so 2 of 3 gives 66, not 67, and an `of` of 0 reads "Starting…" instead of
// dividing. Lengths shown beside a clock time round to the nearest minute with halves going up: 29
// s is under a minute, 30 s is 1 min, 3570 s is 59.5 min and becomes "1 h" with no minutes part.
TEST(TranscriptListRowTest, StatusTextByStatusAndFlags) {
  struct Case {
    Kind status;
    int64_t done, of;
    double seconds;
    // With showsTime the row reads clock time and rounded length; with both flags off it reads the
    // date and the exact length, where -4 s is held at 0:00. showsDay wins over showsTime: the
    // last two rows differ only in showsTime and expect the same text.
    bool showsTime, showsDay;
    std::string text;
  };
  const Case cases[] = {
      {Kind::Recording, 0, 0, 0, true, false, "Recording…"},
      {Kind::Queued, 0, 0, 0, true, false, "Waiting"},
      {Kind::Extracting, 0, 0, 0, true, false, "Reading the file…"},
      {Kind::Transcribing, 1, 3, 0, true, false, "33 %"},
      {Kind::Transcribing, 2, 3, 0, true, false, "66 %"},
      {Kind::Transcribing, 0, 0, 0, true, false, "Starting…"},
      {Kind::Failed, 0, 0, 0, true, false, "Failed"},
      {Kind::Cancelled, 0, 0, 0, true, false, "Stopped"},
      {Kind::Done, 0, 0, 29, true, false, "09:30 · under 1 min"},
      {Kind::Done, 0, 0, 30, true, false, "09:30 · 1 min"},
      {Kind::Done, 0, 0, 90, true, false, "09:30 · 2 min"},
      {Kind::Done, 0, 0, 3570, true, false, "09:30 · 1 h"},
      {Kind::Done, 0, 0, 3630, true, false, "09:30 · 1 h 1 min"},
      {Kind::Done, 0, 0, 3723, false, false, "14 Mar 2025 · 1:02:03"},
      {Kind::Done, 0, 0, -4, false, false, "14 Mar 2025 · 0:00"},
      {Kind::Done, 0, 0, 1920, true, true, "Today 09:30 · 32 min"},
      {Kind::Done, 0, 0, 1920, false, true, "Today 09:30 · 32 min"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Transcript t = fileTranscript("x", localTime(2025, 3, 14, 9, 30), c.seconds, c.status);
    // The progress counters are set after the transcript is built because the fixture call takes
    // only the status kind.
    t.status.done = c.done;
    t.status.of = c.of;
    EXPECT_EQ(TranscriptListRow::statusText(t, c.showsTime, c.showsDay, testNow(), testCalendar()), c.text);
  }
  // A day in an earlier year is spelled out with its year even when showsDay is on, since "Today"
  // and the like cannot apply to it.
  Transcript old = fileTranscript("x", localTime(2024, 3, 3, 16, 0), 10);
  EXPECT_EQ(TranscriptListRow::statusText(old, false, true, testNow(), testCalendar()),
            "3 March 2024 16:00 · under 1 min");
}

// Each case takes the same finished file, lets `change` alter one aspect, and compares the whole
// list row. The default preview is the fixture's paragraph text, which has the title "Talk" in it,
// so a case that expects that sentence also shows that its change left the preview alone.
TEST(TranscriptListRowTest, TitleBadgeDotsSymbolAndPreview) {
  // One unbroken run of letters, so the two length cases have no space at which a cut could fall.
  // At 80 characters the text is kept; at 81 the first 80 are kept and the ellipsis is added after
  // them.
  const std::string eighty(80, 'a');
  struct Case {
    const char* name;
    std::function<void(Transcript&)> change;
    std::vector<ProjectColour> colours;
    // Empty means that the row carries no preview at all, which is different from an empty string.
    std::optional<std::string> preview;
    std::string symbol;
    size_t dots;
    bool example, failed;
  };
  const Case cases[] = {
      {"a finished file",
       [](Transcript&) {},
       {},
       "We talked about Talk and what comes next.",
       "waveform",
       0,
       false,
       false},
      {"a video",
       [](Transcript& t) { t.source.file->isVideo = true; },
       {},
       "We talked about Talk and what comes next.",
       "film",
       0,
       false,
       false},
      {"a meeting titled by the user",
       [](Transcript& t) {
         // The paragraphs stay as the fixture made them, so the missing preview here comes from
         // the source and title settings and not from a lack of text.
         t.source = TranscriptSource::meeting();
         t.titleSource = TitleSource::User;
       },
       {},
       std::nullopt,
       "person.2",
       0,
       false,
       false},
      {"five projects give three dots",
       [](Transcript&) {},
       {ProjectColour::Red, ProjectColour::Blue, ProjectColour::Green, ProjectColour::Pink, ProjectColour::Teal},
       "We talked about Talk and what comes next.",
       "waveform",
       3,
       false,
       false},
      {"the example",
       [](Transcript& t) { t.exampleRaw = true; },
       {},
       "We talked about Talk and what comes next.",
       "waveform",
       0,
       true,
       false},
      {"a failed one has no preview",
       [](Transcript& t) { t.status = TranscriptStatus::failed("x"); },
       {},
       std::nullopt,
       "waveform",
       0,
       false,
       true},
      {"blank paragraphs give none",
       [](Transcript& t) { t.paragraphs[0].text = "  \n "; },
       {},
       std::nullopt,
       "waveform",
       0,
       false,
       false},
      {"80 characters stay whole",
       [eighty](Transcript& t) { t.paragraphs[0].text = eighty; },
       {},
       eighty,
       "waveform",
       0,
       false,
       false},
      {"an 81-character word is cut",
       [eighty](Transcript& t) { t.paragraphs[0].text = eighty + "b"; },
       {},
       eighty + "…",
       "waveform",
       0,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transcript for each case keeps one case's change from reaching the next.
    Transcript t = fileTranscript("Talk", testNow(), 60);
    c.change(t);
    // The project colours are passed in by the caller and not looked up from the transcript. The
    // row keeps at most three of them, so five colours give three dots and an empty list gives
    // none.
    const auto row = TranscriptListRow::make(t, true, true, false, c.colours, testNow(), testCalendar());
    EXPECT_EQ(row.preview, c.preview);
    EXPECT_EQ(row.symbol, c.symbol);
    EXPECT_EQ(row.dots.size(), c.dots);
    EXPECT_EQ(row.example, c.example);
    EXPECT_EQ(row.failed, c.failed);
    EXPECT_TRUE(row.selected);
  }
}

// ---- The month calendar ----

CalendarEvent event(std::string title, Date start, double minutes, bool allDay = false,
                    std::optional<std::string> series = std::nullopt) {
  // Builds a calendar event from a start and a length in minutes. A length of 0 gives an event
  // that ends as it begins, which the ordering check for equal times relies on.
  CalendarEvent e;
  // The id must be put together before the title is moved away on the next line. Two events with
  // the same title and the same start second get the same id.
  e.id = title + "|" + std::to_string(int64_t(start.unixSeconds()));
  e.title = std::move(title);
  e.start = start.unixSeconds();
  e.end = e.start + minutes * 60;
  e.isAllDay = allDay;
  e.seriesKey = std::move(series);
  return e;
}

// The grid is made of whole weeks: blank cells before the 1st, the days, then blanks to fill the
// last row. May 2021 with Monday first has 5 blanks and 31 days, 36 cells in all, which need 6
// rows or 42 cells.
TEST(MeetingsCalendarTest, MonthCellsFillWholeWeeks) {
  struct Case {
    // firstWeekday counts from Sunday as 1, so 2 is a week that starts on Monday. May 2021 appears
    // with both values to show the lead moving from 5 to 6 for the same month.
    int year, month, firstWeekday;
    size_t lead, rows;
  };
  // February 2021 starts on a Monday and has 28 days; May 2021 starts on a Saturday and has 31.
  const Case cases[] = {{2021, 2, 2, 0, 4}, {2021, 5, 2, 5, 6}, {2021, 5, 1, 6, 6}, {2021, 8, 1, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
    auto cal = testCalendar();
    cal.firstWeekday = c.firstWeekday;
    MeetingsCalendar m(cal, localTime(c.year, c.month, 10, 12, 0));
    const auto cells = m.cells(testNow());
    EXPECT_EQ(cells.size(), c.rows * 7);
    // Blank cells are the ones without a date, so counting them up to the first dated cell gives
    // the lead. That cell must then be numbered 1.
    size_t lead = 0;
    while (lead < cells.size() && !cells[lead].date) ++lead;
    EXPECT_EQ(lead, c.lead);
    EXPECT_EQ(cells[lead].number, 1);
  }
  // The unchanged test calendar starts its week on Monday, and the column headings must follow the
  // same first weekday as the cells.
  MeetingsCalendar monday(testCalendar(), testNow());
  EXPECT_EQ(monday.weekdaySymbols(), (std::vector<std::string>{"M", "T", "W", "T", "F", "S", "S"}));
}

TEST(MeetingsCalendarTest, MarksOfADayAreItsProjectColoursThenTheUnfiledDot) {
  PageFixture f;
  const auto red = *f.projects.create("Red", ProjectColour::Red);
  const auto blue = *f.projects.create("Blue", ProjectColour::Blue);
  const auto green = *f.projects.create("Green", ProjectColour::Green);
  const auto pink = *f.projects.create("Pink", ProjectColour::Pink);
  std::vector<Transcript> list;
  auto at = [&](int day, int hour) { return localTime(2025, 3, day, hour, 0); };
  // Day 3: four colours → the first three in the order of their first recording that day.
  for (auto [hour, project] : {std::pair{9, pink}, {10, red}, {11, blue}, {12, green}}) {
    // Each recording is filed by its id right after it is added, so the project store, not the
    // transcript, holds the link that the marks are drawn from.
    list.push_back(fileTranscript("d3", at(3, hour)));
    f.projects.file(list.back().id, project.id);
  }
  // Day 4: one unfiled and two colours → the colours, then the accent dot.
  list.push_back(fileTranscript("d4a", at(4, 9)));
  list.push_back(fileTranscript("d4b", at(4, 10)));
  f.projects.file(list.back().id, red.id);
  list.push_back(fileTranscript("d4c", at(4, 11)));
  f.projects.file(list.back().id, blue.id);
  // Day 5: three colours and an unfiled one → no room for the dot.
  for (auto [hour, project] : {std::pair{9, red}, {10, blue}, {11, green}}) {
    list.push_back(fileTranscript("d5", at(5, hour)));
    f.projects.file(list.back().id, project.id);
  }
  list.push_back(fileTranscript("d5u", at(5, 12)));
  std::vector<const Transcript*> pointers;
  // Pointers are taken only when the list is complete. Growing the vector can move its elements,
  // and pointers taken inside the loops above would then dangle.
  for (const auto& t : list) pointers.push_back(&t);
  MeetingsCalendar m(testCalendar(), testNow());
  m.setTranscripts(pointers);
  // No filter is wanted here, but this call is also what hands the calendar the project store.
  // Without it the calendar could not tell which project a recording is filed in, or that
  // project's colour.
  m.setFilter(std::nullopt, &f.projects);
  using C = std::optional<ProjectColour>;
  const auto cells = m.cells(testNow());
  // Finds the marks by day number and skips blank cells by asking for a date. In a mark list,
  // nullopt stands for the dot of unfiled recordings.
  auto marksOf = [&](int day) {
    for (const auto& c : cells)
      if (c.number == day && c.date) return c.marks;
    return std::vector<C>{};
  };
  EXPECT_EQ(marksOf(3), (std::vector<C>{ProjectColour::Pink, ProjectColour::Red, ProjectColour::Blue}));
  EXPECT_EQ(marksOf(4), (std::vector<C>{ProjectColour::Red, ProjectColour::Blue, std::nullopt}));
  EXPECT_EQ(marksOf(5), (std::vector<C>{ProjectColour::Red, ProjectColour::Blue, ProjectColour::Green}));
  EXPECT_TRUE(marksOf(6).empty());
}

// A recording covers an event when it starts between ten minutes before the event's start,
// inclusive, and the event's end, exclusive. For 10:00 to 10:30, a start at 09:50:00 covers it,
// while 09:49:59 and 10:30:00 do not. A covered event gets no row of its own, because the
// recording stands for it.
TEST(MeetingsCalendarTest, TheDayListsRecordingsAndTheMeetingsNobodyRecorded) {
  const Date start = localTime(2025, 3, 14, 10, 0);
  struct Case {
    const char* name;
    double recordingOffsetMinutes;  // from the event's start
    bool covered;
  };
  const Case cases[] = {
      {"exactly ten minutes early covers it", -10, true},
      {"ten minutes and a second early does not", -10.0 - 1.0 / 60, false},
      {"during it covers it", 20, true},
      {"at its end does not", 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The offset is in minutes and is turned into seconds here, so the second case lands 601 s
    // before the event.
    Transcript rec = meetingTranscript("Rec", Date::fromUnix(start.unixSeconds() + c.recordingOffsetMinutes * 60), 900);
    MeetingsCalendar m(testCalendar(), testNow());
    m.setTranscripts({&rec});
    // The holiday lies on the same day as the meeting, so it would add a row in every case if
    // all-day events were not left out.
    m.setEvents({event("Planning", start, 30), event("Holiday", localTime(2025, 3, 14, 0, 0), 24 * 60, true)}, true);
    const auto rows = m.rows();
    // Covered leaves just the recording's row; otherwise the recording and "Planning" make two.
    EXPECT_EQ(rows.size(), c.covered ? 1u : 2u);
    EXPECT_TRUE(rows[0].recording || rows[0].event);
    for (const auto& r : rows) EXPECT_FALSE(r.event && r.event->isAllDay) << "all-day events are never listed";
    // The set is keyed by the day's local midnight in whole seconds. The day stays in it even when
    // a recording covers the meeting and the event has no row.
    EXPECT_TRUE(m.eventDays().count(int64_t(transcripts::startOfDay(start, testCalendar()).unixSeconds())));
  }
  // A recording and an event at the same time (one that ends as it begins, so nothing covers
  // it): the recording first.
  Transcript same = meetingTranscript("Same", localTime(2025, 3, 14, 8, 0), 60);
  MeetingsCalendar m(testCalendar(), testNow());
  m.setTranscripts({&same});
  auto e = event("Early", localTime(2025, 3, 14, 8, 0), 0);
  m.setEvents({e}, true);
  // An assertion that stops the test, because the next lines index both rows.
  ASSERT_EQ(m.rows().size(), 2u);
  EXPECT_TRUE(m.rows()[0].recording);
  EXPECT_EQ(m.rows()[1].id, "event" + e.id);
}

// The events carry no link to a project, so the name decides: "Acme weekly" belongs to the project
// called "Acme" because its title contains that name. The unfiled filter is the complement and
// shows what matches no project, here "Dentist".
TEST(MeetingsCalendarTest, AProjectFilterDecidesWhichMeetingsShow) {
  PageFixture f;
  const auto client = *f.projects.create("Acme");
  MeetingsCalendar m(testCalendar(), testNow());
  m.setEvents(
      {event("Acme weekly", localTime(2025, 3, 14, 16, 0), 30), event("Dentist", localTime(2025, 3, 14, 17, 0), 30)},
      true);
  struct Case {
    std::optional<dorvu::ProjectFilter> filter;
    std::vector<std::string> titles;
  };
  for (const Case& c :
       {Case{std::nullopt, {"Acme weekly", "Dentist"}}, Case{dorvu::ProjectFilter::project(client.id), {"Acme weekly"}},
        Case{dorvu::ProjectFilter::unfiled(), {"Dentist"}}}) {
    // The same calendar and events serve all three cases, so each call must fully replace the
    // filter before it.
    m.setFilter(c.filter, &f.projects);
    std::vector<std::string> titles;
    for (const auto& e : m.monthEvents()) titles.push_back(e.title);
    EXPECT_EQ(titles, c.titles);
  }
}

// Starting from 31 January checks that a shift does not carry the day number into February, which
// has no 31st.
TEST(MeetingsCalendarTest, ShiftingMonthsAndToday) {
  MeetingsCalendar m(testCalendar(), localTime(2025, 1, 31, 12, 0));
  m.shiftMonth(1, testNow());
  // The last number is the weekday, counted from Sunday as 1, so 7 is Saturday.
  EXPECT_EQ(transcripts::civilDay(m.day(), testCalendar()), (transcripts::CivilDay{2025, 2, 1, 7}))
      << "a month that is not the current one opens on its first day";
  EXPECT_EQ(m.monthTitle(), "February 2025");
  m.shiftMonth(1, testNow());
  EXPECT_TRUE(transcripts::sameDay(m.day(), testNow(), testCalendar())) << "the current month opens on today";
  // Shifts larger than a year must carry over: fourteen months back from March 2025 is January
  // 2024.
  m.shiftMonth(-14, testNow());
  EXPECT_EQ(m.monthTitle(), "January 2024");
  m.showToday(testNow());
  EXPECT_EQ(m.monthTitle(), "March 2025");
  EXPECT_EQ(m.dayTitle(), "Friday 14 March");
}

// The key is what makes two differently written titles count as the same kind of meeting. Case,
// call app names, dates, numbers and general words such as "Meeting" or "Möte" drop out, so the
// first two titles both become "weekly sync". When nothing useful remains there is no key, which
// keeps titles like "Teams call 12" from matching each other.
TEST(LastTimeTest, TitleKeys) {
  struct Case {
    std::string title;
    std::optional<std::string> key;
  };
  for (const Case& c : {Case{"Weekly sync – Teams", "weekly sync"},
                        {"weekly SYNC (Zoom) 3 March", "weekly sync"},
                        {"Möte: Budget 2025", "budget"},
                        {"Meeting 3 a", std::nullopt},
                        {"", std::nullopt},
                        {"Design review", "design review"},
                        {"Teams call 12", std::nullopt}}) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(meeting::LastTime::titleKey(c.title), c.key);
  }
}

// Looks for the previous meeting in three steps and stops at the first that finds one: same
// series, same title key, then the project whose name is in the event's title. Candidates must be
// finished and must start before the event.
TEST(LastTimeTest, ByTheSeriesThenTheTitleThenTheProject) {
  PageFixture f;
  const auto project = *f.projects.create("Acme");
  const Date start = localTime(2025, 3, 14, 16, 0);
  Transcript series = meetingTranscript("Something else", localTime(2025, 3, 7, 16, 0), 1800);
  // The titles share nothing with the event "Anything", so only the series key can lead to this
  // one.
  series.event = CalendarRef{"S1", "Weekly", {}};
  Transcript sameTitle = meetingTranscript("Design review!", localTime(2025, 3, 10, 16, 0), 1800);
  Transcript filed = meetingTranscript("Other", localTime(2025, 3, 12, 16, 0), 1800);
  f.projects.file(filed.id, project.id);
  // These two have the matching title and are newer than the 10 March meeting, yet neither may be
  // chosen: this one is still queued, and the next starts at 17:00, after the event's 16:00.
  Transcript notDone = meetingTranscript("Design review", localTime(2025, 3, 13, 16, 0), 1800, Kind::Queued);
  Transcript later = meetingTranscript("Design review", localTime(2025, 3, 14, 17, 0), 1800);
  const std::vector<const Transcript*> all = {&series, &sameTitle, &filed, &notDone, &later};
  struct Case {
    CalendarEvent e;
    std::optional<Uuid> found;
  };
  const Case cases[] = {
      {event("Anything", start, 30, false, "S1"), series.id},
      {event("design REVIEW", start, 30, false, "other series"), sameTitle.id},
      {event("Acme kick-off", start, 30), filed.id},
      {event("Lunch", start, 30), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.title);
    const auto last = meeting::LastTime::previousForEvent(c.e.title, c.e.seriesKey, Date::fromUnix(c.e.start), all,
                                                          f.projects, std::nullopt);
    // A miss becomes an empty optional, so hits and misses are compared by id in the same way.
    EXPECT_EQ(last ? std::optional(last->transcript.id) : std::nullopt, c.found);
  }
}

// The status text and the record window change at different times. For a meeting from 16:00 to
// 17:00, the text turns from "Coming up" to "Not recorded" once it has begun, while recording is
// already open at 15:50, still open at 16:05 and closed at 17:01. When `idle` is false the window
// is shut even during the meeting.
TEST(PlannedEventRowTest, StatusAndTheRecordWindow) {
  const Date start = localTime(2025, 3, 14, 16, 0);
  const CalendarEvent e = event("Planning", start, 60);
  struct Case {
    double minutesFromStart;
    bool idle;
    std::string status;
    bool record;
  };
  const Case cases[] = {
      {-60, true, "Coming up", false},   {-10, true, "Coming up", true},    {5, true, "Not recorded", true},
      {61, true, "Not recorded", false}, {5, false, "Not recorded", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutesFromStart);
    const double now = start.unixSeconds() + c.minutesFromStart * 60;
    EXPECT_EQ(PlannedEventRow::line(e, now, testCalendar()), "16:00 · " + c.status);
    EXPECT_EQ(PlannedEventRow::recordWindowOpen(e, now, c.idle), c.record);
  }
  // One minute into the event and idle, so being all-day is the only thing that keeps the window
  // shut.
  EXPECT_FALSE(PlannedEventRow::recordWindowOpen(event("All day", start, 600, true), start.unixSeconds() + 60, true));
}

// ---- Search results ----

// Counts in a Swedish interface take Swedish's one and many forms.
TEST(TranscriptSearchResultsTest, CountsInSwedish) {
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  EXPECT_EQ(TranscriptSearchResults::countLine(1), "1 transkription");
  EXPECT_EQ(TranscriptSearchResults::countLine(2), "2 transkriptioner");
  EXPECT_EQ(TranscriptSearchResults::countLine(100), "De 100 nyaste transkriptionerna");
  EXPECT_EQ(TranscribePane::shortRecordingsLabel(false, 1), "1 kort inspelning");
  EXPECT_EQ(TranscribePane::shortRecordingsLabel(false, 3), "3 korta inspelningar");
  EXPECT_EQ(TranscribePane::shortRecordingsDeleteTooltip(1), "Ta bort den här inspelningen");
  EXPECT_EQ(TranscribePane::shortRecordingsDeleteTooltip(4), "Ta bort de här 4 inspelningarna");
  // The interface language is shared state and not tied to this test, so it must go back to
  // English here; the other tests in this program compare English texts.
  interface_text::use("en", {});
  EXPECT_EQ(TranscribePane::shortRecordingsDeleteTooltip(4), "Delete these 4 recordings");
}

// Zero gives no line at all instead of "0 transcripts". At 100 the wording changes from a plain
// count to "The newest 100", so 99 and 100 sit on either side of that switch.
TEST(TranscriptSearchResultsTest, CountAndPlaceLabels) {
  EXPECT_FALSE(TranscriptSearchResults::countLine(0));
  EXPECT_EQ(TranscriptSearchResults::countLine(1), "1 transcript");
  EXPECT_EQ(TranscriptSearchResults::countLine(99), "99 transcripts");
  EXPECT_EQ(TranscriptSearchResults::countLine(100), "The newest 100 transcripts");
  EXPECT_FALSE(TranscriptSearchResults::moreLine(0));
  EXPECT_EQ(TranscriptSearchResults::moreLine(4), "4 more");
  using P = TranscriptSearch::Place::Kind;
  // Only paragraphs and single notes show their time. Without one, a paragraph has an empty label
  // and a note falls back to the word "Note". The other places keep their name even when a time is
  // set, as the rows with 10 and 5 seconds check.
  struct Case {
    P place;
    std::optional<double> time;
    std::string label;
  };
  for (const Case& c : {Case{P::Paragraph, 75, "1:15"},
                        {P::Paragraph, std::nullopt, ""},
                        {P::Note, 3700, "1:01:40"},
                        {P::Note, std::nullopt, "Note"},
                        {P::Notes, 10, "Notes"},
                        {P::Summary, std::nullopt, "Summary"},
                        {P::Title, 5, "Title"}}) {
    TranscriptSearch::Snippet s;
    s.place.kind = c.place;
    s.time = c.time;
    EXPECT_EQ(TranscriptSearchResults::placeLabel(s), c.label);
  }
}

// ---- The guide ----

TEST(TranscribeGuideTest, StepsSuggestionAndTheVideoOfTheSubtitlesTab) {
  // The checks build on each other: the list and the settings grow as the test goes on, so the
  // order of the lines matters. Steps are numbered from 1, and a recording still under way is
  // enough for step 1 but not for step 2. Steps 3 and 4 follow flags in the settings.
  PageFixture f;
  std::vector<Transcript> list;
  EXPECT_FALSE(TranscribeGuide::isDone(1, list, f.defaults));
  EXPECT_FALSE(TranscribeGuide::shouldSuggest(list, f.defaults));
  list.push_back(meetingTranscript("Live", testNow(), 10, Kind::Recording));
  EXPECT_TRUE(TranscribeGuide::isDone(1, list, f.defaults));
  EXPECT_FALSE(TranscribeGuide::isDone(2, list, f.defaults));
  f.defaults.put(settings::kTranscribeGuideEdited, true);
  EXPECT_TRUE(TranscribeGuide::isDone(3, list, f.defaults)) << "an edit without playback ticks step 3";
  EXPECT_FALSE(TranscribeGuide::isDone(4, list, f.defaults));
  f.defaults.put(settings::kTranscribeGuideExported, true);
  EXPECT_TRUE(TranscribeGuide::isDone(4, list, f.defaults));
  // There are four steps, so a number past the last is never done, even with the flags set.
  EXPECT_FALSE(TranscribeGuide::isDone(5, list, f.defaults));

  Transcript empty = fileTranscript("Silent film", localTime(2025, 3, 14, 9, 0), 60, Kind::Done, true);
  // Finished and a video, but without text, which is what separates the two checks below.
  empty.paragraphs.clear();
  list.push_back(empty);
  EXPECT_TRUE(TranscribeGuide::shouldSuggest(list, f.defaults)) << "the suggestion looks at source and status only";
  EXPECT_FALSE(TranscribeGuide::latestFinishedVideo(list)) << "the subtitles tab needs text";
  Transcript a = fileTranscript("First film", localTime(2025, 3, 14, 10, 0), 60, Kind::Done, true);
  Transcript b = fileTranscript("Second film", localTime(2025, 3, 14, 10, 0), 60, Kind::Done, true);
  list.push_back(a);
  list.push_back(b);
  EXPECT_EQ(TranscribeGuide::latestFinishedVideo(list)->id, a.id) << "on equal times the earlier in the list";
  EXPECT_EQ(TranscribeGuide::newestFinished(list), a.id);
  // Once the guide has been opened the suggestion goes away, although the finished video that
  // caused it is still in the list.
  f.defaults.put(settings::kTranscribeGuideOpened, true);
  EXPECT_FALSE(TranscribeGuide::shouldSuggest(list, f.defaults));
  EXPECT_EQ(TranscribeGuide::steps().size(), 4u);
  EXPECT_EQ(TranscribeIntro::uses().size(), 3u);
  EXPECT_EQ(TranscribeIntro::uses()[2].detail,
            "Export as .srt or .vtt, in the language that is spoken. " + TranscribeIntro::subtitleFilesHint());
}

// ---- The home card ----

TEST(TranscribeHomeCardTest, WhenItShowsAndWhatItLists) {
  // This is the hidden combination. Each of the next four calls changes one argument from it, and
  // any one of those changes brings the card back.
  EXPECT_FALSE(TranscribeHomeCard::showsCard(false, true, false, false));
  EXPECT_TRUE(TranscribeHomeCard::showsCard(true, true, false, false));
  EXPECT_TRUE(TranscribeHomeCard::showsCard(false, false, false, false));
  EXPECT_TRUE(TranscribeHomeCard::showsCard(false, true, true, false));
  EXPECT_TRUE(TranscribeHomeCard::showsCard(false, true, false, true));
  std::vector<Transcript> five;
  // The days run 10, 11, 12, 10, 11 for t0 to t4. Newest first that is t2, then t1 and t4 on the
  // same day, and the limit of three cuts off t0 and t3.
  for (int i = 0; i < 5; ++i)
    five.push_back(fileTranscript("t" + std::to_string(i), localTime(2025, 3, 10 + (i % 3), 9, 0)));
  // A subtitle film, newest of all, is left out: the Meetings page the rows open does not list it.
  Transcript film = fileTranscript("film", localTime(2025, 3, 20, 9, 0), 60, TranscriptStatus::Kind::Done, true);
  film.purposeRaw = "subtitles";
  // Placed first and dated latest, the film would head the result by either order if it were not
  // filtered out.
  five.insert(five.begin(), film);
  // The result points into `five`, so the vector must stay alive and unchanged while the titles
  // are read.
  const auto recent = TranscribeHomeCard::recentTranscripts(five);
  std::vector<std::string> titles;
  for (const Transcript* t : recent) titles.push_back(t->title);
  EXPECT_EQ(titles, (std::vector<std::string>{"t2", "t1", "t4"})) << "newest first; equal times keep the store's order";
  EXPECT_TRUE(TranscribeHomeCard::recentTranscripts({film}).empty());

  NavigationState nav(SidebarItem::Home);
  // The filter is set once and must survive the first call, which has no transcript, before the
  // second call with an id clears it.
  nav.projectFilter = ui::ProjectFilter{"x"};
  TranscribeHomeCard::openTranscribePage(nav, std::nullopt);
  EXPECT_EQ(nav.selected(), SidebarItem::Transcribe);
  EXPECT_TRUE(nav.projectFilter) << "See All leaves the filter";
  const Uuid id = Uuid::random();
  TranscribeHomeCard::openTranscribePage(nav, id);
  EXPECT_EQ(nav.pendingTranscript, id.str());
  EXPECT_FALSE(nav.projectFilter) << "a row clears a filter that could hide it";
}

}  // namespace
}  // namespace dorvu::ui
