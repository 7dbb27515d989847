// The held-out calendars (bench/meeting/make_held_out_calendars.py FOLDER, then
// DORVU_HELD_OUT_CALENDARS=FOLDER): each file and folder read over March 2026, as the meetings
// calendar reads a month, and over the stretch that names a meeting under way.
//
// Reading hostile calendar text: repeating events that start far back or never occur, a rule
// with thousands of exceptions, rules that search long or multiply, a time zone that changes
// every minute, an event of many lines whose values do not parse (both calendar readers), 32 MiB
// of short lines, and adding a meeting to our own calendar file when it holds one line of 16 MiB
// or is 30 MiB of entries. No read deadline is set, so the figures are the work the text itself
// causes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "meeting/calendar_entry.h"
#include "meeting/meeting_calendar.h"
#include "platform/reminders/reminders_file.h"

using namespace dorvu;
using dorvu::meeting::MeetingCalendar;
namespace fs = std::filesystem;

namespace {

constexpr double kNine = 1772442000;  // 2026-03-02 09:00 UTC

std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" + body + "END:VCALENDAR\r\n";
}

std::string series(int n, const std::string& start, const std::string& rule, const std::string& extra = "") {
  return "BEGIN:VEVENT\r\nUID:s" + std::to_string(n) + "\r\nSUMMARY:Series " + std::to_string(n) +
         "\r\nDTSTART:" + start + "\r\nDTEND:" + start + "\r\nRRULE:" + rule + "\r\n" + extra + "END:VEVENT\r\n";
}

void readLookup(benchmark::State& state, const std::string& text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(MeetingCalendar::eventsFromText(text, kNine - MeetingCalendar::kLookBack,
                                                             kNine + MeetingCalendar::kLookAhead, {}));
  state.counters["bytes"] = double(text.size());
}

// Daily from the year 1 with a count of two billion, in 1, 10 and 100 events.
void BM_SeriesFromYearOne(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < state.range(0); ++i) body += series(i, "00010101T000000Z", "FREQ=DAILY;COUNT=2000000000");
  readLookup(state, calendar(body));
}
BENCHMARK(BM_SeriesFromYearOne)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// One such series with 2,000 exceptions.
void BM_SeriesWithExceptions(benchmark::State& state) {
  std::string exdates;
  for (int i = 0; i < 2000; ++i) exdates += "EXDATE:" + std::to_string(1000 + i) + "0101T000000Z\r\n";
  readLookup(state, calendar(series(0, "00010101T000000Z", "FREQ=DAILY;COUNT=2000000000", exdates)));
}
BENCHMARK(BM_SeriesWithExceptions)->Unit(benchmark::kMillisecond);

// 1,000 daily series with a count of two billion from 2020.
void BM_SeriesFrom2020(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += series(i, "20200101T090000Z", "FREQ=DAILY;COUNT=2000000000");
  readLookup(state, calendar(body));
}
BENCHMARK(BM_SeriesFrom2020)->Unit(benchmark::kMillisecond);

// 100 yearly series on the 31st of February.
void BM_SeriesThatNeverOccur(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += series(i, "20200101T090000Z", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=31");
  readLookup(state, calendar(body));
}
BENCHMARK(BM_SeriesThatNeverOccur)->Unit(benchmark::kMillisecond);

// A time zone whose observance repeats every minute from 1970, with one event in it.
void BM_ZoneByTheMinute(benchmark::State& state) {
  readLookup(state, calendar("BEGIN:VTIMEZONE\r\nTZID:Office/Zone\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                             "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nRRULE:FREQ=MINUTELY\r\nEND:STANDARD\r\n"
                             "END:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:z\r\nSUMMARY:Zoned\r\n"
                             "DTSTART;TZID=Office/Zone:20260302T093000\r\nEND:VEVENT\r\n"));
}
BENCHMARK(BM_ZoneByTheMinute)->Unit(benchmark::kMillisecond);

// One event of 300 rules on the sixth Monday of the month, and one rule with every value of
// every list (months, days of the month, hours, minutes, seconds).
void BM_RulesThatSearchOrMultiply(benchmark::State& state) {
  std::string event = "BEGIN:VEVENT\r\nUID:x\r\nDTSTART:20260101T090000Z\r\n";
  if (state.range(0) == 0) {
    for (int i = 0; i < 300; ++i) event += "RRULE:FREQ=MONTHLY;BYDAY=6MO\r\n";
  } else {
    auto all = [](int from, int to) {
      std::string s;
      for (int i = from; i <= to; ++i) s += std::to_string(i) + (i < to ? "," : "");
      return s;
    };
    event += "RRULE:FREQ=YEARLY;BYMONTH=" + all(1, 12) + ";BYMONTHDAY=" + all(1, 31) + ";BYHOUR=" + all(0, 23) +
             ";BYMINUTE=" + all(0, 59) + ";BYSECOND=" + all(0, 59) + "\r\n";
  }
  readLookup(state, calendar(event + "END:VEVENT\r\n"));
}
BENCHMARK(BM_RulesThatSearchOrMultiply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 32 MiB of short lines around one event.
void BM_ShortLines(benchmark::State& state) {
  std::string body;
  body.reserve(32u << 20);
  while (body.size() < (32u << 20) - 4096) body += "X-A:1\r\n";
  readLookup(state, calendar(body + series(0, "20260302T090000Z", "FREQ=DAILY")));
}
BENCHMARK(BM_ShortLines)->Unit(benchmark::kMillisecond);

std::string badStamps(const char* kind, int64_t lines) {
  std::string body = std::string("BEGIN:") + kind + "\r\nUID:bad\r\nSUMMARY:Bad\r\nDTSTART:20260302T090000Z\r\n";
  for (int64_t i = 0; i < lines; ++i) body += "DTSTAMP:2026X231T120406Z\r\n";
  return calendar(body + "END:" + kind + "\r\n");
}

// One event of 40,000 and 160,000 lines whose dates do not parse (1 and 4 MB).
void BM_ValuesThatDoNotParse_Meetings(benchmark::State& state) {
  readLookup(state, badStamps("VEVENT", state.range(0)));
}
BENCHMARK(BM_ValuesThatDoNotParse_Meetings)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

struct Folder {
  fs::path path = fs::temp_directory_path() / ("dorvu-calendar-bench-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The same in the reminders file: one task of that many lines.
void BM_ValuesThatDoNotParse_Reminders(benchmark::State& state) {
  Folder dir;
  std::ofstream(dir.path / "Reminders.ics", std::ios::binary) << badStamps("VTODO", state.range(0));
  reminders::RemindersFile file(dir.path / "Reminders.ics");
  for (auto _ : state) benchmark::DoNotOptimize(file.todos());
}
BENCHMARK(BM_ValuesThatDoNotParse_Reminders)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

// Times one meeting's add to `file`, which holds `text` again before every add.
void timeAdds(benchmark::State& state, const fs::path& file, const std::string& text) {
  Transcript t;
  t.source = TranscriptSource::meeting();
  t.title = "Budget";
  t.titleSource = TitleSource::User;
  t.duration = 1800;
  t.createdAt = Date::fromUnix(kNine);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary) << text;
    state.ResumeTiming();
    benchmark::DoNotOptimize(meeting::CalendarEntry::add(file, t));
  }
}

// One add to our own calendar file when another program left a line of 16 MiB in it.
void BM_EntryAddBesideALongLine(benchmark::State& state) {
  Folder dir;
  const fs::path file = dir.path / meeting::CalendarEntry::kFileName;
  const std::string text = calendar("X-BLOB:" + std::string(16u << 20, 'b') + "\r\n");
  timeAdds(state, file, text);
}
BENCHMARK(BM_EntryAddBesideALongLine)->Unit(benchmark::kMillisecond);

// One add to our own calendar file of 30 MiB of entries.
void BM_EntryAddToALargeCalendar(benchmark::State& state) {
  Folder dir;
  const fs::path file = dir.path / meeting::CalendarEntry::kFileName;
  std::string entries;
  for (int n = 0; entries.size() < (30u << 20); ++n)
    entries += "BEGIN:VEVENT\r\nUID:dorvu-" + std::to_string(n) + "\r\nSUMMARY:Recorded: meeting " + std::to_string(n) +
               "\r\nDTSTART:20250101T090000Z\r\nDTEND:20250101T100000Z\r\nURL:dorvu://transcript/" + std::to_string(n) +
               "\r\nEND:VEVENT\r\n";
  const std::string text = calendar(entries);
  timeAdds(state, file, text);
}
BENCHMARK(BM_EntryAddToALargeCalendar)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

constexpr double kMarch = 1772323200;  // 2026-03-01 00:00 UTC
constexpr double kApril = 1775001600;

void readHeldOut(benchmark::State& state, const fs::path& path, double from, double to) {
  std::string text;
  if (!fs::is_directory(path)) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  size_t listed = 0;
  for (auto _ : state) {
    const auto events = fs::is_directory(path) ? MeetingCalendar::events({path}, from, to, {"me@work.example"})
                                               : MeetingCalendar::eventsFromText(text, from, to, {"me@work.example"});
    listed = events.size();
    benchmark::DoNotOptimize(events);
  }
  state.counters["events"] = double(listed);
  state.counters["bytes"] = double(fs::is_directory(path) ? 0 : text.size());
}

const bool kHeldOut = [] {
  const char* folder = std::getenv("DORVU_HELD_OUT_CALENDARS");
  if (!folder) return false;
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  for (const auto& path : entries) {
    const std::string name = path.filename().string();
    benchmark::RegisterBenchmark(("BM_HeldOut/" + name + "/month").c_str(), [path](benchmark::State& s) {
      readHeldOut(s, path, kMarch, kApril);
    })->Unit(benchmark::kMillisecond);
    const double at = kMarch + 9 * 86400 + 10 * 3600;  // 10 March, 10:00 UTC
    benchmark::RegisterBenchmark(("BM_HeldOut/" + name + "/lookup").c_str(), [path, at](benchmark::State& s) {
      readHeldOut(s, path, at - MeetingCalendar::kLookBack, at + MeetingCalendar::kLookAhead);
    })->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
