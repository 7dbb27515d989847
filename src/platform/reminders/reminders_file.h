#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dorvu::reminders {

enum class RemindersFileError { Unreadable, WriteFailed, NotFound };

// "Reminders.ics": our own task list, one VCALENDAR of VTODOs, for a desktop without a calendar
// service. Every change reads the file afresh and replaces it atomically, editing its text: every
// line but the added or removed VTODO stays byte for byte, also lines this program does not
// understand. A file that is not a calendar is never written over: adding then fails and the
// file stays as it was.
class RemindersFile {
 public:
  static constexpr uint64_t kMaxBytes = 16 * 1024 * 1024;
  // As for the calendars read for meetings: lines longer (unfolded) are left out of a read, and a
  // read stops after this time.
  static constexpr size_t kMaxLineBytes = 256 * 1024;
  static constexpr size_t kMaxComponentLines = 10000;
  static constexpr size_t kMaxComponentDepth = 8;
  static constexpr std::chrono::seconds kReadTime{5};

  explicit RemindersFile(std::filesystem::path path) : m_path(std::move(path)) {}
  const std::filesystem::path& path() const { return m_path; }

  // Adds one VTODO text.
  Result<void> add(const std::string& todo);
  // NotFound when no VTODO has the uid.
  Result<void> remove(const std::string& uid);
  // The VTODO texts, in file order; an absent file has none.
  Result<std::vector<std::string>> todos() const;
  // The same of a calendar's text.
  static std::vector<std::string> todosOf(std::string_view text);

 private:
  std::filesystem::path m_path;
};

}  // namespace dorvu::reminders
