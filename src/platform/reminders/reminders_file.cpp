#include "platform/reminders/reminders_file.h"

#include <libical/ical.h>

#include <memory>

#include "platform/atomic_file.h"

namespace dorvu::reminders {

namespace fs = std::filesystem;

namespace {

struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

Component emptyCalendar() {
  Component cal(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(cal.get(), icalproperty_new_prodid("-//Dorvu//Reminders//EN"));
  return cal;
}

// The calendar of the file; an absent file is an empty calendar.
Result<Component> readCalendar(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return emptyCalendar();
  auto bytes = readWholeFile(path, RemindersFile::kMaxBytes);
  if (!bytes) return fail(RemindersFileError::Unreadable, "The reminders file can't be read.", bytes.error().detail);
  const std::string text(bytes->begin(), bytes->end());
  Component cal(icalparser_parse_string(text.c_str()));
  if (!cal || icalcomponent_isa(cal.get()) != ICAL_VCALENDAR_COMPONENT)
    return fail(RemindersFileError::Unreadable, "The reminders file can't be read.",
                path.string() + " is not an iCalendar file");
  return cal;
}

Result<void> writeCalendar(const fs::path& path, icalcomponent* cal) {
  const char* text = icalcomponent_as_ical_string(cal);  // owned by libical's ring buffer
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto written = writeFileAtomically(path, std::string_view(text ? text : ""));
  if (!written) return fail(RemindersFileError::WriteFailed, "The reminder couldn't be saved.", written.error().detail);
  return {};
}

}  // namespace

Result<void> RemindersFile::add(const std::string& todo) {
  auto cal = readCalendar(m_path);
  if (!cal) return fail(cal.error());
  icalcomponent* c = icalparser_parse_string(todo.c_str());
  if (!c || icalcomponent_isa(c) != ICAL_VTODO_COMPONENT) {
    if (c) icalcomponent_free(c);
    return fail(RemindersFileError::WriteFailed, "The reminder couldn't be saved.", "not a VTODO");
  }
  icalcomponent_add_component(cal->get(), c);  // the calendar owns it now
  return writeCalendar(m_path, cal->get());
}

Result<void> RemindersFile::remove(const std::string& uid) {
  auto cal = readCalendar(m_path);
  if (!cal) return fail(cal.error());
  for (icalcomponent* c = icalcomponent_get_first_component(cal->get(), ICAL_VTODO_COMPONENT); c;
       c = icalcomponent_get_next_component(cal->get(), ICAL_VTODO_COMPONENT)) {
    const char* u = icalcomponent_get_uid(c);
    if (!u || uid != u) continue;
    icalcomponent_remove_component(cal->get(), c);
    icalcomponent_free(c);
    return writeCalendar(m_path, cal->get());
  }
  return fail(RemindersFileError::NotFound, "There is no such reminder.", uid);
}

Result<std::vector<std::string>> RemindersFile::todos() const {
  auto cal = readCalendar(m_path);
  if (!cal) return fail(cal.error());
  std::vector<std::string> out;
  for (icalcomponent* c = icalcomponent_get_first_component(cal->get(), ICAL_VTODO_COMPONENT); c;
       c = icalcomponent_get_next_component(cal->get(), ICAL_VTODO_COMPONENT)) {
    const char* text = icalcomponent_as_ical_string(c);
    out.emplace_back(text ? text : "");
  }
  return out;
}

}  // namespace dorvu::reminders
