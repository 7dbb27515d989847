// Every reader of calendar text: the meeting lookup's (over a month, as the transcript list's
// calendar reads it), the task list's, and the edits of our own calendar of recorded meetings.
// Each read has the deadline the program gives it. An edit that succeeds must give back a text
// that holds the entry, and removing an entry that was not there before must give back the text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "meeting/calendar_entry.h"
#include "meeting/meeting_calendar.h"
#include "platform/reminders/reminders_file.h"

using namespace dorvu;
using dorvu::meeting::CalendarEntry;
using dorvu::meeting::MeetingCalendar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr double kNine = 1772442000;  // 2026-03-02 09:00 UTC
  MeetingCalendar::Limits limits;
  limits.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  (void)MeetingCalendar::eventsFromText(text, kNine - 30 * 86400.0, kNine + 30 * 86400.0, {"me@work.example"}, limits);
  (void)reminders::RemindersFile::todosOf(text);
  (void)CalendarEntry::fieldsOf(text);

  Transcript t;
  t.source = TranscriptSource::meeting();
  t.title = "Budget; review, \"Q1\"";
  t.titleSource = TitleSource::User;
  t.duration = 1800;
  t.createdAt = Date::fromUnix(kNine);
  const bool had = CalendarEntry::entryIn(text, t).has_value();
  if (auto with = CalendarEntry::withEntry(text, t)) {
    if (CalendarEntry::entryIn(*with, t) != CalendarEntry::fields(t)) std::abort();
    auto without = CalendarEntry::withoutEntry(*with, t);
    if (!without || (!had && *without != text)) std::abort();
  }
  return 0;
}
