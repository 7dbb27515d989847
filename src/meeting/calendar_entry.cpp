#include "meeting/calendar_entry.h"

#include <libical/ical.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <optional>

#include "meeting/auto_notes.h"
#include "meeting/meeting_calendar.h"
#include "platform/atomic_file.h"
#include "platform/ical_text.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu::meeting {

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxFileBytes = 32 * 1024 * 1024;
// A new calendar, as libical would write it.
constexpr std::string_view kNewCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Dorvu//Recorded meetings//EN\r\nX-WR-CALNAME:Dorvu\r\n"
    "END:VCALENDAR\r\n";

using Component = std::unique_ptr<icalcomponent, void (*)(icalcomponent*)>;

Unexpected damaged(const std::string& detail) {
  return fail(CalendarEntryError::NotSaved, i18n("The calendar file is damaged."), detail);
}

// The calendar file's text as it stands; a new calendar when the file is missing. A file that
// cannot be read is an error: it is never overwritten by an empty calendar.
Result<std::string> load(const fs::path& file) {
  auto text = readWholeText(file, kMaxFileBytes);
  if (!text) {
    if (text.error().is(FileError::NotFound)) return std::string(kNewCalendar);
    return fail(CalendarEntryError::NotSaved, i18n("The calendar file can't be read."), file.string());
  }
  return text;
}

Result<void> save(const fs::path& file, std::string_view text) {
  (void)createPrivateFolder(file.parent_path());  // the write below reports a failure
  // Meeting names can be private; a calendar program subscribing to the file runs as the user.
  auto written = writeFileAtomically(file, text, 0600);
  if (!written) return fail(CalendarEntryError::NotSaved, written.error().message, written.error().detail);
  return {};
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Where the calendar's text holds what an edit needs: the offset of the first calendar's END line
// and the entry's event. The text is edited as text, so that every other line stays exactly as
// another calendar program wrote it, and the calendar library never reads the whole file; it is
// walked once, a line at a time, and nothing is kept of the lines but these offsets.
struct EventSpan {
  size_t begin = 0, end = 0;
  std::string link;  // its first URL
};
struct Layout {
  size_t calendarEnd = 0;
  std::optional<EventSpan> entry;  // the first event, in any of the calendars, of the link
};

// Nothing unless the text is one or more calendars whose components all end, with only blank
// lines around and between them (and a byte-order mark before the first): an edit of anything
// else could write over lines this program cannot follow. New entries go into the first calendar.
std::optional<Layout> layoutOf(std::string_view text, const std::string& link) {
  Layout out;
  size_t depth = 0, calendars = 0;
  std::optional<EventSpan> open;
  ical::LineReader reader(text);
  for (;;) {
    const size_t at = reader.offset();
    ical::ContentLine line;
    if (!reader.next(line)) break;
    if (line.unfoldedBytes == 0) continue;
    const std::string name = line.name();
    if (depth == 0) {
      // Between calendars only a calendar may begin.
      if (name != "BEGIN" || upper(line.value()) != "VCALENDAR") return std::nullopt;
      ++calendars;
      depth = 1;
      continue;
    }
    if (name == "BEGIN") {
      const std::string kind = upper(line.value());
      if (kind == "VCALENDAR") return std::nullopt;  // a calendar in a calendar
      if (depth == 1 && kind == "VEVENT") open = EventSpan{at, 0, {}};
      ++depth;
    } else if (name == "END") {
      --depth;
      if (depth == 1 && open) {
        open->end = reader.offset();
        if (!out.entry && !link.empty() && open->link == link) out.entry = std::move(*open);
        open.reset();
      }
      if (depth == 0 && calendars == 1) out.calendarEnd = at;
    } else if (open && depth == 2 && name == "URL" && open->link.empty()) {
      open->link = line.value();
    }
  }
  if (depth != 0 || calendars == 0) return std::nullopt;
  return out;
}

// The properties an entry is made of; the event's other lines are another program's.
bool isEntryProperty(const std::string& name) {
  return name == "SUMMARY" || name == "DTSTART" || name == "DTEND" || name == "URL" || name == "DESCRIPTION" ||
         name == "UID" || name == "DTSTAMP";
}

std::string urlOf(icalcomponent* ev) {
  auto* p = icalcomponent_get_first_property(ev, ICAL_URL_PROPERTY);
  const char* url = p ? icalproperty_get_url(p) : nullptr;
  return url ? url : "";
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

// Calls `visit(line, name, depth)` for each line of the event, in order; the event's own
// properties are at depth 1. Only the event's own text is walked.
template <class Visit>
void forEachLine(std::string_view calendar, const EventSpan& span, Visit visit) {
  size_t depth = 0;
  ical::LineReader reader(calendar.substr(span.begin, span.end - span.begin));
  for (ical::ContentLine line; reader.next(line);) {
    const std::string name = line.name();
    if (name == "BEGIN") ++depth;
    else if (name == "END") --depth;
    visit(line, name, depth);
  }
}

// The entry's fields from its event's text: only its own properties, each within the line bound,
// go to the calendar library.
CalendarEntry::Fields fieldsOfSpan(std::string_view calendar, const EventSpan& span) {
  std::string text = "BEGIN:VEVENT\r\n";
  forEachLine(calendar, span, [&](const ical::ContentLine& line, const std::string& name, size_t depth) {
    if (depth != 1 || !isEntryProperty(name) || line.unfoldedBytes > MeetingCalendar::kMaxLineBytes) return;
    text.append(line.bytes);
    if (!line.bytes.ends_with("\n")) text += "\r\n";
  });
  text += "END:VEVENT\r\n";
  Component ev(icalparser_parse_string(text.c_str()), icalcomponent_free);
  if (!ev || icalcomponent_isa(ev.get()) != ICAL_VEVENT_COMPONENT) return {};
  return fieldsOfEvent(ev.get());
}

// The event's text with the entry's properties in place of its earlier ones, its other lines kept.
std::string rewritten(std::string_view calendar, const EventSpan& span, std::string_view properties) {
  std::string out;
  forEachLine(calendar, span, [&](const ical::ContentLine& line, const std::string& name, size_t depth) {
    if (depth == 1 && isEntryProperty(name)) return;
    out.append(line.bytes);
    if (name == "BEGIN" && depth == 1) {
      if (!line.bytes.ends_with("\n")) out += "\r\n";
      out.append(properties);
    }
  });
  return out;
}

// `calendar` with the bytes [at, at + length) replaced by `with`, made in one allocation.
std::string spliced(std::string_view calendar, size_t at, size_t length, std::string_view with) {
  std::string out;
  out.reserve(calendar.size() - length + with.size());
  out.append(calendar.substr(0, at));
  out.append(with);
  out.append(calendar.substr(at + length));
  return out;
}

// The lines of a VEVENT text between its BEGIN and END lines.
std::string_view innerLines(std::string_view event) {
  const size_t from = event.find('\n') + 1;
  const size_t to = event.rfind("END:VEVENT");
  return to == std::string_view::npos || to < from ? std::string_view() : event.substr(from, to - from);
}

}  // namespace

std::string CalendarEntry::lengthLabel(double seconds) {
  const long long minutes = std::llround(std::max(0.0, seconds) / 60);
  if (minutes < 1) return i18nc("Length of a recording", "under 1 min");
  if (minutes < 60) return i18nc("Length of a recording", "%1 min", minutes);
  const long long h = minutes / 60, m = minutes % 60;
  return m ? i18nc("Length of a recording", "%1 h %2 min", h, m) : i18nc("Length of a recording", "%1 h", h);
}

CalendarEntry::SyncQuestion CalendarEntry::syncQuestion(const std::string& account) {
  SyncQuestion q;
  q.title = unicode::caseFolded(account) == "icloud"
                ? i18nc("Alert title, calendar sync question", "Put Dorvu's calendar in iCloud?")
                : i18nc("Alert title, calendar sync question", "Put Dorvu's calendar in \u201c%1\u201d?", account);
  q.text = i18nc("Alert text",
                 "This computer has no calendar of its own, so the entries would sync: each meeting's name, its time "
                 "and a link back. The text and the sound stay on your computer. Remove the Dorvu calendar in your "
                 "calendar program to stop it.");
  q.buttons = {i18nc("Alert button", "Add to Calendar"), i18nc("Alert button", "Cancel")};
  return q;
}

CalendarEntry::Fields CalendarEntry::fields(const Transcript& t) {
  Fields f;
  f.title = i18nc("Calendar entry of a recorded meeting: title", "Recorded: %1", t.shortTitle());
  f.start = t.createdAt.unixSeconds();
  f.end = f.start + std::max(60.0, t.duration);
  f.link = AutoNotes::link(t.id);
  f.notes = i18nc("Calendar entry of a recorded meeting: notes", "Recorded in Dorvu, %1.", lengthLabel(t.duration));
  return f;
}

Result<std::string> CalendarEntry::withEntry(std::string_view calendar, const Transcript& t) {
  const auto layout = layoutOf(calendar, fields(t).link);
  if (!layout) return damaged("not calendars whose components all end");
  const std::string event = eventText(t, "dorvu-" + t.id.str());
  if (const auto& span = layout->entry)
    return spliced(calendar, span->begin, span->end - span->begin, rewritten(calendar, *span, innerLines(event)));
  return spliced(calendar, layout->calendarEnd, 0, event);
}

Result<std::string> CalendarEntry::withoutEntry(std::string_view calendar, const Transcript& t) {
  const auto layout = layoutOf(calendar, fields(t).link);
  if (!layout) return damaged("not calendars whose components all end");
  if (const auto& span = layout->entry) return spliced(calendar, span->begin, span->end - span->begin, {});
  return std::string(calendar);
}

std::optional<CalendarEntry::Fields> CalendarEntry::entryIn(std::string_view calendar, const Transcript& t) {
  const auto layout = layoutOf(calendar, fields(t).link);
  if (!layout || !layout->entry) return std::nullopt;
  return fieldsOfSpan(calendar, *layout->entry);
}

Result<void> CalendarEntry::add(const fs::path& calendar, const Transcript& t) {
  auto text = load(calendar);
  if (!text) return fail(text.error());
  auto edited = withEntry(*text, t);
  if (!edited) return fail(CalendarEntryError::NotSaved, edited.error().message, calendar.string());
  return save(calendar, *edited);
}

bool CalendarEntry::refresh(const fs::path& calendar, const Transcript& t) {
  std::error_code ec;
  if (!fs::exists(calendar, ec)) return false;
  auto text = load(calendar);
  if (!text) return false;
  const auto existing = entryIn(*text, t);
  const Fields f = fields(t);
  if (!existing || (existing->title == f.title && existing->notes == f.notes)) return false;
  auto edited = withEntry(*text, t);
  return edited && bool(save(calendar, *edited));
}

void CalendarEntry::remove(const fs::path& calendar, const Transcript& t) {
  std::error_code ec;
  if (!fs::exists(calendar, ec)) return;
  auto text = load(calendar);
  if (!text) return;
  auto edited = withoutEntry(*text, t);
  if (edited && edited->size() != text->size()) (void)save(calendar, *edited);
}

std::optional<CalendarEntry::Fields> CalendarEntry::entry(const fs::path& calendar, const Transcript& t) {
  std::error_code ec;
  if (!fs::exists(calendar, ec)) return std::nullopt;
  auto text = load(calendar);
  if (!text) return std::nullopt;
  return entryIn(*text, t);
}

std::string CalendarEntry::eventText(const Transcript& t, const std::string& uid) {
  Component ev(icalcomponent_new(ICAL_VEVENT_COMPONENT), icalcomponent_free);
  fill(ev.get(), fields(t), uid);
  const char* text = icalcomponent_as_ical_string(ev.get());  // owned by libical's ring buffer
  return text ? text : "";
}

std::optional<CalendarEntry::Fields> CalendarEntry::fieldsOf(std::string_view icalendar) {
  // The first event of the text, within the bounds of the calendar reader; the rest is not
  // walked.
  ical::ComponentReader parts(
      icalendar,
      {MeetingCalendar::kMaxLineBytes, MeetingCalendar::kMaxComponentLines, MeetingCalendar::kMaxComponentDepth},
      [](std::string_view kind) { return kind == "VEVENT"; });
  while (auto part = parts.next()) {
    Component c(icalparser_parse_string(part->text.c_str()), icalcomponent_free);
    if (c && icalcomponent_isa(c.get()) == ICAL_VEVENT_COMPONENT) return fieldsOfEvent(c.get());
  }
  return std::nullopt;
}

}  // namespace dorvu::meeting
