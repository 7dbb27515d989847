#include "app/calendar_lookup.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <thread>

#include "app/setting_keys.h"
#include "meeting/calendar_entry.h"
#include "meeting/meeting_calendar.h"
#include "meeting/setting_keys.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"

namespace dorvu::app {

meeting::UserCalendars::Options calendarOptions(const UserDefaults& defaults) {
  meeting::UserCalendars::Options options;
  if (auto list = defaults.value(settings::kCalendarFolders); list && list->is_array())
    for (const auto& f : *list)
      if (f.is_string()) options.folders.emplace_back(f.get<std::string>());
  options.entryFile = paths::dataFolder() / meeting::CalendarEntry::kFileName;
  const std::string ownCalendar = defaults.get(settings::kDorvuCalendarID);
  options.storedCalendarId = [ownCalendar] { return ownCalendar; };
  return options;
}

std::function<void(const Transcript&)> calendarEntryRemoval(const UserDefaults& defaults, Executor& entries) {
  return [&defaults, &entries](const Transcript& t) {
    entries.post([options = calendarOptions(defaults), t]() mutable {
      meeting::UserCalendars(std::move(options)).removeEntry(t);
    });
  };
}

transcripts::ProjectFiling::EventLookup eventNear(const UserDefaults& defaults) {
  return [&defaults](double at, std::function<void(std::optional<meeting::MeetingCalendar::Event>)> done) {
    // Reading a calendar may take seconds (the service, or many files): never on the interface.
    std::thread([options = calendarOptions(defaults), at, done = std::move(done)]() mutable {
      using Calendar = meeting::MeetingCalendar;
      meeting::UserCalendars calendars(std::move(options));
      auto event = Calendar::pickCurrent(calendars.events(at - Calendar::kLookBack, at + Calendar::kLookAhead), at);
      if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [done = std::move(done), event] { done(event); }, Qt::QueuedConnection);
    }).detach();
  };
}

transcripts::ProjectFiling::Services filingServices(ProjectLibrary& library, TranscriptStore& store,
                                                    const UserDefaults& defaults) {
  return {library, store, [&defaults] { return defaults.get(settings::kMeetingNameFromCalendar); },
          // Linux asks no permission for calendars: what the service or the folders hold is readable.
          [] { return true; }, eventNear(defaults)};
}

}  // namespace dorvu::app
