#include "platform/reminders/reminders_file.h"

#include <libical/ical.h>

#include <memory>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/ical_text.h"
#include "platform/interface_text.h"

namespace dorvu::reminders {

namespace fs = std::filesystem;

namespace {

struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// The lines of a component and of the ones in it that the calendar library could not read.
size_t badLines(icalcomponent* c, size_t depth = 0) {
  size_t n = size_t(icalcomponent_count_properties(c, ICAL_XLICERROR_PROPERTY));
  if (depth >= RemindersFile::kMaxComponentDepth) return n;
  for (auto* inner = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); inner;
       inner = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
    n += badLines(inner, depth + 1);
  return n;
}

constexpr std::string_view kEmptyCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Dorvu//Reminders//EN\r\nEND:VCALENDAR\r\n";

Unexpected unreadable(const std::string& detail) {
  return fail(RemindersFileError::Unreadable, i18n("The reminders file can't be read."), detail);
}

// The file's text as it stands, checked to be one calendar by its first and last content lines;
// an absent file is an empty calendar. The text is edited as text, so that lines this program
// does not understand stay exactly as the user's calendar program wrote them.
Result<std::string> readText(const fs::path& path) {
  auto text = readWholeText(path, RemindersFile::kMaxBytes);
  if (!text) {
    if (text.error().is(FileError::NotFound)) return std::string(kEmptyCalendar);
    return unreadable(text.error().detail);
  }
  std::optional<ical::ContentLine> first, last;
  ical::LineReader reader(*text);
  for (ical::ContentLine line; reader.next(line);) {
    if (line.unfoldedBytes == 0) continue;
    if (!first) first = line;
    last = line;
  }
  if (!first || !first->isNamed("BEGIN") || first->value() != "VCALENDAR" || !last->isNamed("END") ||
      last->value() != "VCALENDAR")
    return unreadable(path.string() + " is not an iCalendar file");
  return text;
}

Result<void> writeText(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto written = writeFileAtomically(path, text);
  if (!written)
    return fail(RemindersFileError::WriteFailed, i18n("The reminder couldn't be saved."), written.error().detail);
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
  ical::LineReader reader(text);
  for (ical::ContentLine line; reader.next(line);) {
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
  ical::LineReader reader(text);
  for (ical::ContentLine line; reader.next(line);) {
    if (line.isNamed("END") && line.value() == "VCALENDAR") at = offset;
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
    return fail(RemindersFileError::WriteFailed, i18n("The reminder couldn't be saved."), "not a VTODO");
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
  return fail(RemindersFileError::NotFound, i18n("There is no such reminder."), uid);
}

Result<std::vector<std::string>> RemindersFile::todos() const {
  auto text = readText(m_path);
  if (!text) return fail(text.error());
  return todosOf(*text, m_log);
}

std::vector<std::string> RemindersFile::todosOf(std::string_view text, const Log& log) {
  // The calendar library reads a line in time that grows with the square of its length, and a
  // component in time that grows faster than its lines that do not parse: it is given one
  // component at a time, without lines or components past the bounds, and whatever the deadline
  // or the bounds of the read leave unread is left out.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kReadTime;
  ical::ComponentReader parts(text, {kMaxLineBytes, kMaxComponentLines, kMaxComponentDepth, deadline},
                              [](std::string_view kind) { return kind == "VTODO"; });
  std::vector<std::string> out;
  size_t lines = 0, bad = 0;
  bool late = false, full = false;
  while (auto part = parts.next()) {
    if (Clock::now() > deadline) {
      late = true;
      break;
    }
    // A long line costs the library as many short ones would: each 64 bytes counts as a line.
    const size_t cost = part->lines + part->text.size() / 64;
    if (lines + cost > kMaxReadLines) {
      full = true;
      break;
    }
    lines += cost;
    Component c(icalparser_parse_string(part->text.c_str()));
    if (!c || icalcomponent_isa(c.get()) != ICAL_VTODO_COMPONENT) continue;
    bad += badLines(c.get());
    if (bad > kMaxReadBadLines) {
      full = true;
      break;
    }
    const char* component = icalcomponent_as_ical_string(c.get());
    out.emplace_back(component ? component : "");
  }
  if (!log) return out;
  if (parts.skippedLines() > 0)
    log("RemindersFile: left out " + std::to_string(parts.skippedLines()) + " line(s) longer than " +
        std::to_string(kMaxLineBytes) + " bytes");
  if (parts.refused() > 0)
    log("RemindersFile: left out " + std::to_string(parts.refused()) + " task(s) or other component(s) of more than " +
        std::to_string(kMaxComponentLines) + " lines or " + std::to_string(kMaxComponentDepth) + " levels");
  if (parts.unclosed() > 0)
    log("RemindersFile: left out " + std::to_string(parts.unclosed()) +
        " task(s) or other component(s) that do not end; the ones after them are read");
  if (late || parts.timedOut())
    log("RemindersFile: reading the tasks took longer than " + std::to_string(kReadTime.count()) +
        " s; the rest is not read");
  if (full)
    log("RemindersFile: the tasks hold more than a read takes (" + std::to_string(kMaxReadLines) + " lines, " +
        std::to_string(kMaxReadBadLines) + " that do not parse); the rest is not read");
  return out;
}

}  // namespace dorvu::reminders
