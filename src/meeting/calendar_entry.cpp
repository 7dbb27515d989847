#include "meeting/calendar_entry.h"

#include <libical/ical.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/unicode_text.h"

namespace dorvu::meeting {

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxFileBytes = 32 * 1024 * 1024;
constexpr const char* kLinkPrefix = "dorvu://transcript/";

using Component = std::unique_ptr<icalcomponent, void (*)(icalcomponent*)>;


// The calendar file as a component; a new empty calendar when the file is missing. A file that
// cannot be read or parsed is an error: it is never overwritten by an empty calendar.
Result<Component> load(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    Component cal(icalcomponent_new(ICAL_VCALENDAR_COMPONENT), icalcomponent_free);
    icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(cal.get(), icalproperty_new_prodid("-//Dorvu//Recorded meetings//EN"));
    auto* name = icalproperty_new_x(CalendarEntry::kCalendarName);
    icalproperty_set_x_name(name, "X-WR-CALNAME");
    icalcomponent_add_property(cal.get(), name);
    return cal;
  }
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxFileBytes)
    return fail(CalendarEntryError::NotSaved, "The calendar file can't be read.", file.string());
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return fail(CalendarEntryError::NotSaved, "The calendar file can't be read.", file.string());
  Component cal(icalparser_parse_string(text.str().c_str()), icalcomponent_free);
  if (!cal || icalcomponent_isa(cal.get()) != ICAL_VCALENDAR_COMPONENT)
    return fail(CalendarEntryError::NotSaved, "The calendar file is damaged.", file.string());
  return cal;
}

Result<void> save(const fs::path& file, icalcomponent* cal) {
  char* text = icalcomponent_as_ical_string(cal);  // owned by libical's ring buffer
  if (!text) return fail(CalendarEntryError::NotSaved, "The meeting wasn't added to the calendar.", file.string());
  (void)createPrivateFolder(file.parent_path());  // the write below reports a failure
  // Meeting names can be private; a calendar program subscribing to the file runs as the user.
  auto written = writeFileAtomically(file, std::string_view(text), 0600);
  if (!written) return fail(CalendarEntryError::NotSaved, written.error().message, written.error().detail);
  return {};
}

std::string urlOf(icalcomponent* ev) {
  auto* p = icalcomponent_get_first_property(ev, ICAL_URL_PROPERTY);
  const char* url = p ? icalproperty_get_url(p) : nullptr;
  return url ? url : "";
}

icalcomponent* findEvent(icalcomponent* cal, const std::string& link) {
  for (auto* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
       ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT))
    if (!link.empty() && urlOf(ev) == link) return ev;
  return nullptr;
}

icaltimetype utc(double seconds) {
  return icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(seconds)), 0, icaltimezone_get_utc_timezone());
}

void fill(icalcomponent* ev, const CalendarEntry::Fields& f, const std::string& uid) {
  for (auto kind : {ICAL_SUMMARY_PROPERTY, ICAL_DTSTART_PROPERTY, ICAL_DTEND_PROPERTY, ICAL_URL_PROPERTY,
                    ICAL_DESCRIPTION_PROPERTY, ICAL_UID_PROPERTY, ICAL_DTSTAMP_PROPERTY})
    while (auto* p = icalcomponent_get_first_property(ev, kind)) {
      icalcomponent_remove_property(ev, p);
      icalproperty_free(p);
    }
  icalcomponent_add_property(ev, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(ev, icalproperty_new_dtstamp(utc(double(time(nullptr)))));
  icalcomponent_add_property(ev, icalproperty_new_summary(f.title.c_str()));
  icalcomponent_add_property(ev, icalproperty_new_dtstart(utc(f.start)));
  icalcomponent_add_property(ev, icalproperty_new_dtend(utc(f.end)));
  icalcomponent_add_property(ev, icalproperty_new_url(f.link.c_str()));
  icalcomponent_add_property(ev, icalproperty_new_description(f.notes.c_str()));
}

CalendarEntry::Fields fieldsOfEvent(icalcomponent* ev) {
  CalendarEntry::Fields f;
  const char* summary = icalcomponent_get_summary(ev);
  const char* notes = icalcomponent_get_description(ev);
  f.title = summary ? summary : "";
  f.notes = notes ? notes : "";
  f.link = urlOf(ev);
  f.start = double(icaltime_as_timet_with_zone(icalcomponent_get_dtstart(ev), icaltimezone_get_utc_timezone()));
  f.end = double(icaltime_as_timet_with_zone(icalcomponent_get_dtend(ev), icaltimezone_get_utc_timezone()));
  return f;
}

}  // namespace

std::string CalendarEntry::lengthLabel(double seconds) {
  const long long minutes = std::llround(std::max(0.0, seconds) / 60);
  if (minutes < 1) return "under 1 min";
  if (minutes < 60) return std::to_string(minutes) + " min";
  const long long h = minutes / 60, m = minutes % 60;
  return std::to_string(h) + " h" + (m ? " " + std::to_string(m) + " min" : "");
}

CalendarEntry::SyncQuestion CalendarEntry::syncQuestion(const std::string& account) {
  SyncQuestion q;
  q.title = unicode::caseFolded(account) == "icloud" ? std::string("Put Dorvu's calendar in iCloud?")
                                                : "Put Dorvu's calendar in \u201C" + account + "\u201D?";
  q.text =
      "This computer has no calendar of its own, so the entries would sync: each meeting's name, its time and a "
      "link back. The text and the sound stay on your computer. Remove the Dorvu calendar in your calendar "
      "program to stop it.";
  q.buttons = {"Add to Calendar", "Cancel"};
  return q;
}

CalendarEntry::Fields CalendarEntry::fields(const Transcript& t) {
  Fields f;
  f.title = "Recorded: " + t.shortTitle();
  f.start = t.createdAt.unixSeconds();
  f.end = f.start + std::max(60.0, t.duration);
  f.link = kLinkPrefix + t.id.str();
  f.notes = "Recorded in Dorvu, " + lengthLabel(t.duration) + ".";
  return f;
}

Result<void> CalendarEntry::add(const fs::path& calendar, const Transcript& t) {
  auto cal = load(calendar);
  if (!cal) return fail(cal.error());
  const Fields f = fields(t);
  icalcomponent* ev = findEvent(cal->get(), f.link);
  if (!ev) {
    ev = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    icalcomponent_add_component(cal->get(), ev);
  }
  fill(ev, f, "dorvu-" + t.id.str());
  return save(calendar, cal->get());
}

bool CalendarEntry::refresh(const fs::path& calendar, const Transcript& t) {
  std::error_code ec;
  if (!fs::exists(calendar, ec)) return false;
  auto cal = load(calendar);
  if (!cal) return false;
  const Fields f = fields(t);
  icalcomponent* ev = findEvent(cal->get(), f.link);
  if (!ev) return false;
  const char* summary = icalcomponent_get_summary(ev);
  const char* notes = icalcomponent_get_description(ev);
  if (summary && notes && f.title == summary && f.notes == notes) return false;
  fill(ev, f, "dorvu-" + t.id.str());
  return bool(save(calendar, cal->get()));
}

void CalendarEntry::remove(const fs::path& calendar, const Transcript& t) {
  std::error_code ec;
  if (!fs::exists(calendar, ec)) return;
  auto cal = load(calendar);
  if (!cal) return;
  icalcomponent* ev = findEvent(cal->get(), fields(t).link);
  if (!ev) return;
  icalcomponent_remove_component(cal->get(), ev);
  icalcomponent_free(ev);
  (void)save(calendar, cal->get());
}

std::optional<CalendarEntry::Fields> CalendarEntry::entry(const fs::path& calendar, const Transcript& t) {
  std::error_code ec;
  if (!fs::exists(calendar, ec)) return std::nullopt;
  auto cal = load(calendar);
  if (!cal) return std::nullopt;
  icalcomponent* ev = findEvent(cal->get(), fields(t).link);
  if (!ev) return std::nullopt;
  return fieldsOfEvent(ev);
}

std::string CalendarEntry::eventText(const Transcript& t, const std::string& uid) {
  Component ev(icalcomponent_new(ICAL_VEVENT_COMPONENT), icalcomponent_free);
  fill(ev.get(), fields(t), uid);
  const char* text = icalcomponent_as_ical_string(ev.get());  // owned by libical's ring buffer
  return text ? text : "";
}

std::optional<CalendarEntry::Fields> CalendarEntry::fieldsOf(std::string_view icalendar) {
  std::string copy(icalendar);
  Component c(icalparser_parse_string(copy.c_str()), icalcomponent_free);
  if (!c) return std::nullopt;
  icalcomponent* ev = icalcomponent_isa(c.get()) == ICAL_VEVENT_COMPONENT
                          ? c.get()
                          : icalcomponent_get_first_component(c.get(), ICAL_VEVENT_COMPONENT);
  if (!ev) return std::nullopt;
  return fieldsOfEvent(ev);
}

}  // namespace dorvu::meeting
