#include "platform/reminders/reminders_file.h"

#include <libical/ical.h>

#include <memory>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/ical_text.h"

namespace dorvu::reminders {

namespace fs = std::filesystem;

namespace {

struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

constexpr std::string_view kEmptyCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Dorvu//Reminders//EN\r\nEND:VCALENDAR\r\n";

Unexpected unreadable(const std::string& detail) {
  return fail(RemindersFileError::Unreadable, "The reminders file can't be read.", detail);
}

// The file's text as it stands, checked to be one calendar by its first and last content lines;
// an absent file is an empty calendar. The text is edited as text, so that lines this program
// does not understand stay exactly as the user's calendar program wrote them.
Result<std::string> readText(const fs::path& path) {
  auto bytes = readWholeFile(path, RemindersFile::kMaxBytes);
  if (!bytes) {
    if (bytes.error().is(FileError::NotFound)) return std::string(kEmptyCalendar);
    return unreadable(bytes.error().detail);
  }
  std::string text(bytes->begin(), bytes->end());
  const auto lines = ical::contentLines(text);
  size_t first = 0, last = lines.size();
  auto blank = [&](size_t i) { return lines[i].unfoldedBytes == 0; };
  while (first < lines.size() && blank(first)) ++first;
  while (last > first && blank(last - 1)) --last;
  if (first == last || lines[first].name() != "BEGIN" || lines[first].value() != "VCALENDAR" ||
      lines[last - 1].name() != "END" || lines[last - 1].value() != "VCALENDAR")
    return unreadable(path.string() + " is not an iCalendar file");
  return text;
}

Result<void> writeText(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto written = writeFileAtomically(path, text);
  if (!written) return fail(RemindersFileError::WriteFailed, "The reminder couldn't be saved.", written.error().detail);
  return {};
}

// Where each VTODO of the calendar (not one nested deeper) starts and ends in the text, with its
// UID.
struct TodoSpan {
  size_t begin = 0, end = 0;
  std::string uid;
};

std::vector<TodoSpan> todoSpans(std::string_view text) {
  std::vector<TodoSpan> out;
  size_t offset = 0;
  int depth = 0;
  std::optional<TodoSpan> open;
  for (const auto& line : ical::contentLines(text)) {
    const std::string name = line.name();
    if (name == "BEGIN") {
      if (depth == 1 && line.value() == "VTODO") open = TodoSpan{offset, 0, {}};
      ++depth;
    } else if (name == "END") {
      --depth;
      if (open && depth == 1) {
        open->end = offset + line.bytes.size();
        out.push_back(std::move(*open));
        open.reset();
      }
    } else if (open && depth == 2 && name == "UID") {
      open->uid = line.value();
    }
    offset += line.bytes.size();
  }
  return out;
}

// Where the calendar's own END line starts.
size_t calendarEnd(std::string_view text) {
  size_t offset = 0, at = text.size();
  for (const auto& line : ical::contentLines(text)) {
    if (line.name() == "END" && line.value() == "VCALENDAR") at = offset;
    offset += line.bytes.size();
  }
  return at;
}

}  // namespace

Result<void> RemindersFile::add(const std::string& todo) {
  auto text = readText(m_path);
  if (!text) return fail(text.error());
  Component c(icalparser_parse_string(todo.c_str()));
  if (!c || icalcomponent_isa(c.get()) != ICAL_VTODO_COMPONENT)
    return fail(RemindersFileError::WriteFailed, "The reminder couldn't be saved.", "not a VTODO");
  std::string component = todo;
  if (!component.ends_with("\n")) component += "\r\n";
  // The END line starts a content line, so the component goes in whole before it.
  text->insert(calendarEnd(*text), component);
  return writeText(m_path, *text);
}

Result<void> RemindersFile::remove(const std::string& uid) {
  auto text = readText(m_path);
  if (!text) return fail(text.error());
  for (const auto& span : todoSpans(*text)) {
    if (span.uid != uid) continue;
    text->erase(span.begin, span.end - span.begin);
    return writeText(m_path, *text);
  }
  return fail(RemindersFileError::NotFound, "There is no such reminder.", uid);
}

Result<std::vector<std::string>> RemindersFile::todos() const {
  auto text = readText(m_path);
  if (!text) return fail(text.error());
  return todosOf(*text);
}

std::vector<std::string> RemindersFile::todosOf(std::string_view text) {
  // The calendar library reads a line in time that grows with the square of its length, and a
  // component in time that grows with the square of its lines that do not parse: it is given one
  // component at a time, without lines or components past the calendar reader's bounds, and
  // whatever the deadline leaves unread is left out.
  const auto deadline = std::chrono::steady_clock::now() + kReadTime;
  const auto parts = ical::components(text, {kMaxLineBytes, kMaxComponentLines, kMaxComponentDepth, deadline});
  std::vector<std::string> out;
  for (const auto& part : parts.texts) {
    if (std::chrono::steady_clock::now() > deadline) break;
    Component c(icalparser_parse_string(part.c_str()));
    if (!c || icalcomponent_isa(c.get()) != ICAL_VTODO_COMPONENT) continue;
    const char* component = icalcomponent_as_ical_string(c.get());
    out.emplace_back(component ? component : "");
  }
  return out;
}

}  // namespace dorvu::reminders
