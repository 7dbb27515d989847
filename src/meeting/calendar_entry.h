#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "storage/transcript.h"

namespace dorvu::meeting {

enum class CalendarEntryError {
  NotSaved,
  // Only an account that syncs could take the program's calendar, and that was not allowed;
  // the error's short form is the account's title.
  WouldSync,
  NoCalendar,  // no account to make the calendar in
};

// Recorded meetings entered into the program's own calendar "Dorvu", so that a meeting can be
// found again in a calendar program and opened back here through its link. Only the name, the
// times, a short note and the link go in. The calendar is an iCalendar file of ours, which the
// user's calendar program can subscribe to; each meeting has at most one entry, found by its
// link. Calls touch the file only; callers keep them off the main thread.
struct CalendarEntry {
  static constexpr const char* kCalendarName = "Dorvu";
  static constexpr const char* kFileName = "Dorvu.ics";

  struct Fields {
    std::string title;  // "Recorded: " + the short title
    double start = 0;   // seconds since 1970
    double end = 0;     // at least a minute after the start
    std::string link;   // "dorvu://transcript/" + the id
    std::string notes;  // "Recorded in Dorvu, " + the length + "."
    bool operator==(const Fields&) const = default;
  };

  static Fields fields(const Transcript& t);

  // The question before the program's calendar is made in an account that syncs.
  struct SyncQuestion {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;  // "Add to Calendar" (the only yes), "Cancel"
  };
  static SyncQuestion syncQuestion(const std::string& account);
  // "under 1 min", "12 min", "1 h", "1 h 5 min": the minutes rounded.
  static std::string lengthLabel(double seconds);

  // Writes the meeting's entry, replacing its earlier one; makes the calendar on first use.
  static Result<void> add(const std::filesystem::path& calendar, const Transcript& t);
  // Rewrites an existing entry when its title or notes changed; true when it wrote.
  static bool refresh(const std::filesystem::path& calendar, const Transcript& t);
  // Removes the meeting's entry when there is one; failures are ignored.
  static void remove(const std::filesystem::path& calendar, const Transcript& t);
  static std::optional<Fields> entry(const std::filesystem::path& calendar, const Transcript& t);

  // The same on the calendar's text. The file is edited as text: every line but the entry's own
  // properties stays byte for byte, also lines of other programs and lines too long for the
  // calendar library, which never reads the whole file. A text that is not calendars whose
  // components all end (a byte-order mark may begin it) is an error and is never written over;
  // of several calendars, a new entry goes into the first.
  static Result<std::string> withEntry(std::string_view calendar, const Transcript& t);
  // The same text when the meeting has no entry.
  static Result<std::string> withoutEntry(std::string_view calendar, const Transcript& t);
  static std::optional<Fields> entryIn(std::string_view calendar, const Transcript& t);

  // The meeting's entry as one iCalendar VEVENT with the given UID, for a calendar service.
  static std::string eventText(const Transcript& t, const std::string& uid);
  // The fields of one VEVENT (or a calendar holding one); nothing when the text is not one.
  static std::optional<Fields> fieldsOf(std::string_view icalendar);
};

}  // namespace dorvu::meeting
