#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meeting/meeting_calendar.h"
#include "platform/uuid.h"
#include "storage/project_library.h"
#include "storage/transcript.h"

namespace dorvu {
class ProjectExporter;
class TranscriptStore;
}  // namespace dorvu

// Filing transcripts under projects and what surrounds it: the quiet look-up of a filed meeting's
// calendar event, the folders to show for a transcript's Markdown copies, and the wording of a
// transcript's deletion.
namespace dorvu::transcripts {

struct ProjectFiling {
  // The calendar event of a meeting that began at a time (seconds since 1970), or nothing;
  // `done` runs on the interface thread.
  using EventLookup =
      std::function<void(double start, std::function<void(std::optional<meeting::MeetingCalendar::Event>)> done)>;

  struct Services {
    ProjectLibrary& library;
    TranscriptStore& store;
    // The setting "meetingNameFromCalendar", and whether the calendars may be read.
    std::function<bool()> namesFromCalendar;
    std::function<bool()> calendarReadable;
    EventLookup eventNear;  // absent: no look-up
  };

  // Files the transcript under the project. A finished meeting without calendar details then
  // gets them from the meeting that began at its start, when meetings are named from the
  // calendar; the event's own mail domains are learned either way.
  static void fileTranscript(const Uuid& transcript, const Project& project, const Services& services);
  // Stores the event's series, title and outside domains on the transcript (when it is still
  // there) and learns the user's own domains.
  static void applyCalendarEvent(const std::optional<meeting::MeetingCalendar::Event>& event, const Uuid& transcript,
                                 TranscriptStore& store, ProjectLibrary& library);
};

// What "Show in Files" shows for a transcript's copies.
struct ShowMeetingFile {
  struct Target {
    enum class Kind { Files, Folder, None };
    Kind kind = Kind::None;
    std::vector<std::filesystem::path> files;  // Files, sorted by path, each once
    std::filesystem::path folder;              // Folder
    bool operator==(const Target&) const = default;
  };
  // The copies that still exist; else the first folder that does (a copy's own folder, then the
  // folder it was written to); else nothing.
  static Target target(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& copies);
  static std::vector<std::pair<std::filesystem::path, std::filesystem::path>> copies(const ProjectExporter& exporter,
                                                                                     const Uuid& transcript);
  // What acting on a target takes of the desktop.
  struct Desktop {
    std::function<void(const std::vector<std::filesystem::path>&)> select;  // in one file-manager window
    std::function<void(const std::filesystem::path&)> openFolder;
    std::function<void()> beep;
  };
  // Selects the files, opens the folder, or beeps when there is nothing to show.
  static void show(const Target& target, const Desktop& desktop);
  // The menu item is offered while the exporter has any copy recorded for the transcript.
  static bool offered(const ProjectExporter& exporter, const Uuid& transcript);
  static void show(const ProjectExporter& exporter, const Uuid& transcript, const Desktop& desktop);
};

}  // namespace dorvu::transcripts
