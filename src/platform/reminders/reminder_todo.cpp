/*
 * Converts one reminder to VTODO text and back through libical, without touching storage. Writing
 * builds a component tree from the fields, deriving the due value in local time and the stamps and
 * alarm in UTC, then serialises it. Reading parses text and copies out the few values callers
 * need, so the tree never leaves either function.
 */
#include "platform/reminders/reminder_todo.h"

#include <libical/ical.h>

#include <cmath>
#include <ctime>
#include <memory>

namespace dorvu::reminders {

namespace {

struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

icaltimetype utcTime(double unixSeconds) {
  return icaltime_from_timet_with_zone(time_t(std::floor(unixSeconds)), 0, icaltimezone_get_utc_timezone());
}

// The due moment's local day and clock, without a zone: the list shows it as written.
icaltimetype localDue(double unixSeconds, bool withTime) {
  // Floor rounds towards the past even before 1970: -0.5 becomes -1, where a plain cast would give
  // 0.
  const time_t t = time_t(std::floor(unixSeconds));
  std::tm tm{};
  localtime_r(&t, &tm);
  icaltimetype out = icaltime_null_time();
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  // Seconds keep the null time's zero. In a UTC+1 zone, 1741096800 gives 20250304T150000 with a
  // time and 20250304 without.
  if (withTime) {
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.is_date = 0;
  } else {
    out.is_date = 1;
  }
  return out;
}

}  // namespace

std::string todoComponent(const TodoFields& f) {
  Component todo(icalcomponent_new(ICAL_VTODO_COMPONENT));
  icalcomponent_add_property(todo.get(), icalproperty_new_uid(f.uid.c_str()));
  icalcomponent_add_property(todo.get(), icalproperty_new_dtstamp(utcTime(f.now)));
  icalcomponent_add_property(todo.get(), icalproperty_new_created(utcTime(f.now)));
  icalcomponent_add_property(todo.get(), icalproperty_new_summary(f.title.c_str()));
  icalcomponent_add_property(todo.get(), icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
  if (f.due) {
    icalcomponent_add_property(todo.get(), icalproperty_new_due(localDue(*f.due, f.hasTime)));
    if (f.hasTime) {
      icalcomponent* alarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
      icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
      icalcomponent_add_property(alarm, icalproperty_new_description(f.title.c_str()));
      icaltriggertype trigger{};
      trigger.time = utcTime(*f.due);
      trigger.duration = icaldurationtype_null_duration();
      icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
      icalcomponent_add_component(todo.get(), alarm);
    }
  }
  // This buffer belongs to libical and is reused later, so the text is copied and not freed here.
  char* text = icalcomponent_as_ical_string(todo.get());
  return text ? std::string(text) : std::string();
}

std::optional<ParsedTodo> parseTodo(const std::string& component) {
  Component c(icalparser_parse_string(component.c_str()));
  // Several components side by side parse into a wrapper of another kind, so they are refused
  // here, as is a whole VCALENDAR.
  if (!c || icalcomponent_isa(c.get()) != ICAL_VTODO_COMPONENT) return std::nullopt;
  ParsedTodo p;
  if (const char* uid = icalcomponent_get_uid(c.get())) p.uid = uid;
  if (const char* summary = icalcomponent_get_summary(c.get())) p.title = summary;
  if (icalproperty* due = icalcomponent_get_first_property(c.get(), ICAL_DUE_PROPERTY)) {
    if (const char* v = icalproperty_get_value_as_string(due)) p.dueText = v;
  }
  p.hasAlarm = icalcomponent_get_first_component(c.get(), ICAL_VALARM_COMPONENT) != nullptr;
  return p;
}

}  // namespace dorvu::reminders
