#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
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
  // As for the calendars read for meetings: lines longer (unfolded) are left out of a read, and so
  // are tasks of more lines or nesting; a read gives the calendar library at most kMaxReadLines
  // lines, of which at most kMaxReadBadLines that do not parse, and stops after kReadTime (looked
  // at inside a task too). What is left out is logged.
  static constexpr size_t kMaxLineBytes = 256 * 1024;
  static constexpr size_t kMaxComponentLines = 1000;
  static constexpr size_t kMaxComponentDepth = 8;
  static constexpr size_t kMaxReadLines = 100000;
  static constexpr size_t kMaxReadBadLines = 5000;
  static constexpr std::chrono::seconds kReadTime{5};

  using Log = std::function<void(const std::string&)>;
  // `log` hears what a read left out; without it nothing is said.
  explicit RemindersFile(std::filesystem::path path, Log log = {}) : m_path(std::move(path)), m_log(std::move(log)) {}
  const std::filesystem::path& path() const { return m_path; }

  // Adds one VTODO text.
  Result<void> add(const std::string& todo);
  // NotFound when no VTODO has the uid.
  Result<void> remove(const std::string& uid);
  // The VTODO texts, in file order; an absent file has none.
  Result<std::vector<std::string>> todos() const;
  // The same of a calendar's text.
  static std::vector<std::string> todosOf(std::string_view text, const Log& log = {});

 private:
  std::filesystem::path m_path;
  Log m_log;
};

}  // namespace dorvu::reminders
