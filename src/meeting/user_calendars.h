#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meeting/calendar_entry.h"
#include "meeting/meeting_calendar.h"
#include "platform/result.h"
#include "storage/transcript.h"

namespace dorvu::meeting {

// Where calendar events came from, or where an entry went.
enum class CalendarOrigin { Service, Files };

// The user's calendars and this program's own "Dorvu" calendar, wherever they live: the desktop's
// calendar service (Evolution Data Server) when it answers on the session bus, otherwise the
// ".ics" files of the configured folders and our own calendar file in the data folder. When the
// service fails part-way the work is done with the files instead and a line is logged; an entry
// is never dropped. Calls are synchronous and may wait for the service: keep them off the
// interface thread.
class UserCalendars {
 public:
  struct Options {
    std::vector<std::filesystem::path> folders;  // the user's ".ics" folders
    std::filesystem::path entryFile;             // our own calendar file
    std::vector<std::string> ownAddresses;       // the user's mail addresses
    bool useService = true;
    std::string busAddress;  // empty: the session bus of this login
    int timeoutMs = 5000;
    // The service's id of our own calendar ("dorvuCalendarID"), read and written through these.
    std::function<std::string()> storedCalendarId;
    std::function<void(const std::string&)> storeCalendarId;
    std::function<void(const std::string&)> log;  // empty: the application log, as warnings
    // How long reading the events may take at most (it runs at each meeting's start).
    double readSeconds = 5;
  };

  static constexpr const char* kCalendarColor = "#a65d45";
  static constexpr const char* kLocalAccount = "local-stub";  // the service's "on this computer"

  explicit UserCalendars(Options options);

  // The events overlapping [from, to] as MeetingCalendar::events gives them, sorted by start.
  std::vector<MeetingCalendar::Event> events(double from, double to);
  CalendarOrigin lastOrigin() const { return m_lastOrigin; }

  // Writes the meeting's entry (rewriting its earlier one), making our calendar on first use.
  // When the service has no account of this computer's own (or it is switched off), the
  // calendar is made in an account that syncs only with `allowSync`; without it the answer is
  // CalendarEntryError::WouldSync naming the account, and nothing is written anywhere.
  Result<CalendarOrigin> addEntry(const Transcript& t, bool allowSync = false);
  // Rewrites an existing entry whose title or notes changed; true when something was written.
  bool refreshEntry(const Transcript& t);
  // Removes the meeting's entry wherever it is; failures are ignored.
  void removeEntry(const Transcript& t);
  std::optional<CalendarEntry::Fields> entry(const Transcript& t);

 private:
  void log(const std::string& line) const;
  Options m_options;
  CalendarOrigin m_lastOrigin = CalendarOrigin::Files;
};

}  // namespace dorvu::meeting
