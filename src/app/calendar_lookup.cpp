/*
 * Turns the calendar settings into options and wraps calendar reads and writes in functions that
 * do the slow part away from the caller's thread. Each request builds its options from the
 * defaults on the calling thread, then moves them into the job, which makes its own UserCalendars
 * from them. Writes end there, with a log line if they throw; reads travel back through Qt's event
 * queue. The returned functions hold the defaults by reference, so the defaults must outlive them.
 */
#include "app/calendar_lookup.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "app/setting_keys.h"
#include "meeting/calendar_entry.h"
#include "meeting/meeting_calendar.h"
#include "meeting/setting_keys.h"
#include "platform/outside_calls.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"

namespace dorvu::app {

meeting::UserCalendars::Options calendarOptions(const UserDefaults& defaults) {
  meeting::UserCalendars::Options options;
  // A missing or non-array setting leaves the folder list empty, and elements that aren't strings
  // are skipped, so a malformed value doesn't throw here.
  if (auto list = defaults.value(settings::kCalendarFolders); list && list->is_array())
    for (const auto& f : *list)
      if (f.is_string()) options.folders.emplace_back(f.get<std::string>());
  options.entryFile = paths::dataFolder() / meeting::CalendarEntry::kFileName;
  // Read now and captured by value: the options are moved to other threads, where storedCalendarId
  // answers from its own copy without touching the defaults.
  const std::string ownCalendar = defaults.get(settings::kDorvuCalendarID);
  options.storedCalendarId = [ownCalendar] { return ownCalendar; };
  return options;
}

bool writeCalendarSafely(const std::string& what, const std::function<void()>& write) {
  try {
    write();
    return true;
  } catch (const std::exception& e) {
    DorvuLogger::shared().warn("CalendarEntry: " + what + " failed (" + e.what() + ")");
  } catch (...) {
    DorvuLogger::shared().warn("CalendarEntry: " + what + " failed");
  }
  return false;
}

std::function<void(const Transcript&)> calendarEntryRemoval(const UserDefaults& defaults, Executor& entries) {
  return [&defaults, &entries](const Transcript& t) {
    // The capture is evaluated before the post, so the settings are those at the time of the
    // request, and the transcript is copied because the caller's may be gone when the job runs.
    entries.post([options = calendarOptions(defaults), t]() mutable {
      writeCalendarSafely("removing the entry", [&] { meeting::UserCalendars(std::move(options)).removeEntry(t); });
    });
  };
}

std::function<void(const Transcript&)> calendarEntryUpdate(const UserDefaults& defaults) {
  return [&defaults](const Transcript& t) {
    if (!t.source.isMeeting()) return;
    OutsideCalls::start([options = calendarOptions(defaults), t]() mutable {
      writeCalendarSafely("refreshing the entry", [&] { meeting::UserCalendars(std::move(options)).refreshEntry(t); });
    });
  };
}

void readEventsOffInterface(std::function<std::vector<meeting::MeetingCalendar::Event>()> read,
                            std::function<void(std::vector<meeting::MeetingCalendar::Event>)> done) {
  OutsideCalls::start([read = std::move(read), done = std::move(done)]() mutable {
    // Declared outside the try, so that a read that throws still hands an empty list to `done`.
    std::vector<meeting::MeetingCalendar::Event> events;
    try {
      events = read();
    } catch (const std::exception& e) {
      DorvuLogger::shared().warn(std::string("MeetingCalendar: reading the calendars failed (") + e.what() +
                                 "); no events are shown");
    } catch (...) {
      DorvuLogger::shared().warn("MeetingCalendar: reading the calendars failed; no events are shown");
    }
    // With no application object there is no thread to answer on: the events are dropped and
    // `done` isn't called.
    if (auto* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [done = std::move(done), events = std::move(events)]() mutable { done(std::move(events)); },
          Qt::QueuedConnection);
  });
}

transcripts::ProjectFiling::EventLookup eventNear(const UserDefaults& defaults) {
  return [&defaults](double at, std::function<void(std::optional<meeting::MeetingCalendar::Event>)> done) {
    // Reading a calendar may take seconds (the service, or many files): never on the interface.
    using Calendar = meeting::MeetingCalendar;
    readEventsOffInterface(
        [options = calendarOptions(defaults), at]() mutable {
          meeting::UserCalendars calendars(std::move(options));
          // The read covers a window around `at`, from kLookBack before it to kLookAhead after it;
          // pickCurrent then chooses among those events on the interface thread.
          return calendars.events(at - Calendar::kLookBack, at + Calendar::kLookAhead);
        },
        [done = std::move(done), at](std::vector<Calendar::Event> events) { done(Calendar::pickCurrent(events, at)); });
  };
}

transcripts::ProjectFiling::Services filingServices(ProjectLibrary& library, TranscriptStore& store,
                                                    const UserDefaults& defaults) {
  // The naming setting is looked up at each call, so a change to it takes effect without building
  // the services again.
  return {library, store, [&defaults] { return defaults.get(settings::kMeetingNameFromCalendar); },
          // Linux asks no permission for calendars: what the service or the folders hold is readable.
          [] { return true; }, eventNear(defaults)};
}

}  // namespace dorvu::app
