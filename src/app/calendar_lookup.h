#pragma once

#include <functional>
#include <string>
#include <vector>

#include "meeting/user_calendars.h"
#include "transcripts/project_filing.h"

namespace dorvu {
class Executor;
class ProjectLibrary;
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu

// How the program reads the desktop's calendars: the service when it runs, else the ".ics" files
// of "calendarFolders", with our own entries in the data folder.
namespace dorvu::app {

meeting::UserCalendars::Options calendarOptions(const UserDefaults& defaults);

// Removes a meeting's entry from the program's calendar on `entries` (the queue of the
// calendar's own entries), reading where the calendar is when it is asked; failures are ignored.
std::function<void(const Transcript&)> calendarEntryRemoval(const UserDefaults& defaults, Executor& entries);

// Runs a write to a calendar off the interface thread: one that throws (out of memory on a
// hostile calendar, or anything else) is logged as `what` failing and the program goes on, since
// an exception leaving a thread of its own would end it. False when it threw.
bool writeCalendarSafely(const std::string& what, const std::function<void()>& write);

// Brings a meeting's own calendar entry up to date with the meeting (its title, say) on a thread
// of its own, the calendar's service being slow at times; files have no entry.
std::function<void(const Transcript&)> calendarEntryUpdate(const UserDefaults& defaults);

// Runs a calendar read on a thread of its own and hands its events to `done` on the interface
// thread. A read that throws (out of memory on a hostile calendar, say) hands over no events and
// says so in the log: an exception leaving a thread of its own would end the program.
void readEventsOffInterface(std::function<std::vector<meeting::MeetingCalendar::Event>()> read,
                            std::function<void(std::vector<meeting::MeetingCalendar::Event>)> done);

// The event of the meeting under way at a time, read on a thread of its own; the answer comes
// back on the interface thread.
transcripts::ProjectFiling::EventLookup eventNear(const UserDefaults& defaults);

// Filing from the detail screen, the Transcribe page and the project sheet: a finished meeting
// without calendar details gets them from the event it was recorded in, when meetings are
// named from the calendar.
transcripts::ProjectFiling::Services filingServices(ProjectLibrary& library, TranscriptStore& store,
                                                    const UserDefaults& defaults);

}  // namespace dorvu::app
