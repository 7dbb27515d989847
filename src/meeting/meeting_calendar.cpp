#include "meeting/meeting_calendar.h"

#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <set>

#include "platform/atomic_file.h"
#include "platform/ical_text.h"
#include "platform/unicode_text.h"

namespace dorvu::meeting {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 20> kPublicMail = {
    "gmail.com",  "googlemail.com", "outlook.com", "hotmail.com", "live.com",
    "msn.com",    "hotmail.se",     "live.se",     "icloud.com",  "me.com",
    "mac.com",    "yahoo.com",      "yahoo.se",    "proton.me",   "protonmail.com",
    "hey.com",    "aol.com",        "gmx.com",     "telia.com",   "bredband.net"};
constexpr std::array<std::string_view, 6> kCallHosts = {
    "zoom.us", "teams.microsoft.com", "teams.live.com", "meet.google.com", "webex.com", "facetime.apple.com"};
constexpr std::string_view kTranscriptLink = "dorvu://transcript/";

std::string lower(std::string_view s) { return unicode::asciiLowercased(s); }

std::string trimBlanks(std::string_view s) { return unicode::trimSpacesTabs(s); }

// "mailto:x@y" → "x@y"; nothing for other links.
std::optional<std::string> mailAddress(const char* value) {
  if (!value) return std::nullopt;
  std::string_view v(value);
  if (v.size() < 7 || lower(v.substr(0, 7)) != "mailto:") return std::nullopt;
  return std::string(v.substr(7));
}

std::string startKey(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);  // whole seconds read "…​.0"
  return buf;
}

double toUnix(icaltimetype t) {
  if (icaltime_is_null_time(t)) return 0;
  if (t.is_date) {
    t.is_date = 0;
    t.hour = t.minute = t.second = 0;
  }
  return double(icaltime_as_timet_with_zone(t, t.zone ? t.zone : icaltimezone_get_utc_timezone()));
}

int dayOf(icaltimetype t) { return t.year * 10000 + t.month * 100 + t.day; }

// A rule that picks only days of the month that none of its months has (the 31st of February)
// never occurs; the library would search centuries for its first occurrence.
bool neverOccurs(const icalrecurrencetype& rule) {
  constexpr std::array<int, 13> kDays = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (rule.by_month_day[0] == ICAL_RECURRENCE_ARRAY_MAX) return false;
  int longest = rule.by_month[0] == ICAL_RECURRENCE_ARRAY_MAX ? 31 : 0;
  for (size_t i = 0; i < ICAL_BY_MONTH_SIZE && rule.by_month[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    const int month = icalrecurrencetype_month_month(rule.by_month[i]);
    longest = std::max(longest, month >= 1 && month <= 12 ? kDays[size_t(month)] : 31);
  }
  for (size_t i = 0; i < ICAL_BY_MONTHDAY_SIZE && rule.by_month_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
    if (std::abs(rule.by_month_day[i]) <= longest) return false;
  return true;
}

struct Reader {
  double from, to;
  std::vector<std::string> own;  // lower-case addresses
  std::set<std::string> seen;
  std::vector<MeetingCalendar::Event> out;
  // Occurrences of a series that were moved or changed: "uid|original start". The series'
  // own expansion skips them, so a moved meeting is not also listed at its old time.
  std::set<std::string> detached;
  MeetingCalendar::Limits limits;
  bool gaveUp = false;
  size_t absurdSeries = 0;  // of the text being read

  bool pastDeadline() {
    if (!gaveUp && std::chrono::steady_clock::now() > limits.deadline) {
      gaveUp = true;
      if (limits.log) limits.log("MeetingCalendar: reading the calendars took too long; the rest is not read");
    }
    return gaveUp;
  }

  bool isOwn(const std::string& address) const {
    return std::ranges::find(own, lower(trimBlanks(address))) != own.end();
  }

  // The event as a value without its times, or nothing when it is left out (our own entry, or one
  // the user declined): worked out once for all occurrences of a series.
  std::optional<MeetingCalendar::Event> describe(icalcomponent* ev) {
    const char* summary = icalcomponent_get_summary(ev);
    std::string title = summary ? summary : "";
    std::string url;
    if (auto* p = icalcomponent_get_first_property(ev, ICAL_URL_PROPERTY)) url = icalproperty_get_url(p) ? icalproperty_get_url(p) : "";
    if (url.rfind(kTranscriptLink, 0) == 0) return std::nullopt;

    MeetingCalendar::Event e;
    std::set<std::string> ownDomains;
    std::vector<std::pair<std::string, std::optional<std::string>>> others;  // name, address
    for (auto* p = icalcomponent_get_first_property(ev, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_ATTENDEE_PROPERTY)) {
      auto address = mailAddress(icalproperty_get_attendee(p));
      if (address && isOwn(*address)) {
        auto* status = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
        if (status && icalparameter_get_partstat(status) == ICAL_PARTSTAT_DECLINED) return std::nullopt;
        if (auto d = MeetingCalendar::emailDomain(*address)) ownDomains.insert(*d);
        continue;
      }
      auto* type = icalproperty_get_first_parameter(p, ICAL_CUTYPE_PARAMETER);
      if (type) {
        auto t = icalparameter_get_cutype(type);
        if (t == ICAL_CUTYPE_ROOM || t == ICAL_CUTYPE_RESOURCE) continue;
      }
      auto* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER);
      others.emplace_back(cn && icalparameter_get_cn(cn) ? trimBlanks(icalparameter_get_cn(cn)) : "", address);
    }
    const char* uid = icalcomponent_get_uid(ev);
    e.id = uid ? uid : "";
    e.title = title;
    e.isAllDay = icalcomponent_get_dtstart(ev).is_date;
    for (auto& [name, address] : others)
      if (!name.empty() && name.find('@') == std::string::npos && e.attendees.size() < MeetingCalendar::kMaxAttendees)
        e.attendees.push_back(name);
    std::string linkText = url;
    if (const char* loc = icalcomponent_get_location(ev)) linkText += std::string(" ") + loc;
    if (const char* notes = icalcomponent_get_description(ev)) linkText += std::string(" ") + notes;
    e.hasCallLink = MeetingCalendar::hasCallLink(linkText);
    bool repeats = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY) ||
                   icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY);
    if (repeats && uid && *uid) e.seriesKey = uid;
    e.ownDomains.assign(ownDomains.begin(), ownDomains.end());
    for (auto& [name, address] : others) {
      auto d = address ? MeetingCalendar::emailDomain(*address) : std::nullopt;
      if (!d || ownDomains.count(*d) || MeetingCalendar::isPublicMailDomain(*d) ||
          d->ends_with("calendar.google.com") || d->starts_with("resource.") ||
          std::ranges::find(e.domains, *d) != e.domains.end())
        continue;
      e.domains.push_back(*d);
    }
    return e;
  }

  // One occurrence of a described event; `e.id` holds its UID.
  void add(const MeetingCalendar::Event& e, double start, double end) {
    if (!seen.insert(e.title + "|" + startKey(start)).second) return;
    MeetingCalendar::Event o = e;
    o.id = e.id + "|" + startKey(start);
    o.start = start;
    o.end = end;
    out.push_back(std::move(o));
  }

  void read(icalcomponent* ev) {
    icaltimetype dtstart = icalcomponent_get_dtstart(ev);
    if (icaltime_is_null_time(dtstart)) return;
    const double first = toUnix(dtstart);
    const double length = std::max(0.0, toUnix(icalcomponent_get_dtend(ev)) - first);
    if (!icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY)) {
      if (first + length < from || first > to) return;
      if (auto e = describe(ev)) add(*e, first, first + length);
      return;
    }
    const auto starts = occurrences(ev, dtstart, length);
    if (!starts || starts->empty()) return;
    const auto e = describe(ev);
    if (!e) return;
    for (double s : *starts)
      if (!detached.count(e->id + "|" + startKey(s))) add(*e, s, s + length);
  }

  // The starts of a repeating event's occurrences that overlap the stretch, in order; nothing when
  // the series is absurd (counted in `absurdSeries`) or the deadline passed. The library's own
  // expansion walks every occurrence from the first start and cannot be stopped, so its iterator
  // is walked here, counted and timed.
  std::optional<std::vector<double>> occurrences(icalcomponent* ev, icaltimetype dtstart, double length) {
    std::set<double> exact;
    std::set<int> days;  // all-day exceptions take out every occurrence of their day
    for (auto* p = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY)) {
      const icaltimetype x = icalproperty_get_exdate(p);
      if (icaltime_is_null_time(x)) continue;
      if (x.is_date) days.insert(dayOf(x));
      else exact.insert(toUnix(x));
    }
    std::set<double> starts;
    auto take = [&](icaltimetype t) {
      const double s = toUnix(t);
      if (s + length >= from && s <= to && !exact.count(s) && !days.count(dayOf(t))) starts.insert(s);
    };
    take(dtstart);
    const double first = toUnix(dtstart);
    size_t walked = 0;
    auto absurd = [&] {
      ++absurdSeries;
      return std::nullopt;
    };
    for (auto* p = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_RRULE_PROPERTY)) {
      const icalrecurrencetype rule = icalproperty_get_rrule(p);
      // No meeting repeats by the second or the minute.
      if (rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE) return absurd();
      if (neverOccurs(rule)) continue;
      if (!icaltime_is_null_time(rule.until) && toUnix(rule.until) < from - length) continue;  // ended before
      std::unique_ptr<icalrecur_iterator, void (*)(icalrecur_iterator*)> it(icalrecur_iterator_new(rule, dtstart),
                                                                           icalrecur_iterator_free);
      if (!it) continue;
      // Without a count the iterator can start at the stretch; with one, occurrences before the
      // stretch use up the count and are walked.
      if (rule.count == 0 && from - length > first)
        icalrecur_iterator_set_start(
            it.get(), icaltime_from_timet_with_zone(time_t(from - length), 0, icaltimezone_get_utc_timezone()));
      for (icaltimetype t = icalrecur_iterator_next(it.get()); !icaltime_is_null_time(t);
           t = icalrecur_iterator_next(it.get())) {
        if (toUnix(t) > to) break;
        if (++walked > MeetingCalendar::kMaxOccurrences) return absurd();
        if ((walked & 255) == 0 && pastDeadline()) return std::nullopt;
        take(t);
      }
    }
    for (auto* p = icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_RDATE_PROPERTY)) {
      if (++walked > MeetingCalendar::kMaxOccurrences) return absurd();
      const icaldatetimeperiodtype d = icalproperty_get_rdate(p);
      const icaltimetype t = icaltime_is_null_time(d.time) ? d.period.start : d.time;
      if (!icaltime_is_null_time(t)) take(t);
    }
    return std::vector<double>(starts.begin(), starts.end());
  }

  void readText(std::string_view text) {
    if (pastDeadline()) return;
    // A component at a time, so that the deadline is looked at between them; only a long line
    // goes, the rest of its calendar is read as it stands.
    const auto parts = ical::components(text, {MeetingCalendar::kMaxLineBytes, MeetingCalendar::kMaxComponentLines,
                                               MeetingCalendar::kMaxComponentDepth, limits.deadline});
    if (parts.skippedLines > 0 && limits.log)
      limits.log("MeetingCalendar: skipped " + std::to_string(parts.skippedLines) + " line(s) longer than " +
                 std::to_string(MeetingCalendar::kMaxLineBytes) + " bytes in a calendar");
    if (parts.refused > 0 && limits.log)
      limits.log("MeetingCalendar: skipped " + std::to_string(parts.refused) + " component(s) of more than " +
                 std::to_string(MeetingCalendar::kMaxComponentLines) + " lines or " +
                 std::to_string(MeetingCalendar::kMaxComponentDepth) + " levels in a calendar");
    if (parts.unended && limits.log)
      limits.log("MeetingCalendar: a calendar of " + std::to_string(text.size()) +
                 " bytes ends inside an event or other component; that one is left out");
    if (parts.timedOut || pastDeadline()) {
      pastDeadline();  // says so, once
      return;
    }
    if (!parts.isCalendar) {
      if (limits.log && text.find_first_not_of(" \t\r\n") != std::string_view::npos)
        limits.log("MeetingCalendar: a calendar of " + std::to_string(text.size()) +
                   " bytes could not be read; its events are left out");
      return;
    }
    // One calendar again, so that events find the time zones beside them.
    std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> root(icalcomponent_new(ICAL_VCALENDAR_COMPONENT),
                                                                  icalcomponent_free);
    for (const auto& part : parts.texts) {
      if (pastDeadline()) return;
      if (icalcomponent* c = icalparser_parse_string(part.c_str())) {
        if (icalcomponent_isa(c) == ICAL_XROOT_COMPONENT) icalcomponent_free(c);  // not one component
        else icalcomponent_add_component(root.get(), c);
      }
    }
    for (auto* c = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT)) {
      const char* uid = icalcomponent_get_uid(c);
      icaltimetype rid = icalcomponent_get_recurrenceid(c);
      if (uid && !icaltime_is_null_time(rid)) detached.insert(std::string(uid) + "|" + startKey(toUnix(rid)));
    }
    absurdSeries = 0;
    for (auto* c = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT); c && !pastDeadline();
         c = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT))
      read(c);
    if (absurdSeries > 0 && limits.log)
      limits.log("MeetingCalendar: skipped " + std::to_string(absurdSeries) +
                 " repeating event(s) of more than " + std::to_string(MeetingCalendar::kMaxOccurrences) +
                 " occurrences, or repeating by the second or minute, in a calendar");
  }

  std::vector<MeetingCalendar::Event> sorted() {
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.start < b.start; });
    return std::move(out);
  }
};

}  // namespace

std::optional<std::string> MeetingCalendar::emailDomain(std::string_view address) {
  std::string s = lower(trimBlanks(address));
  std::vector<std::string> pieces;
  size_t from = 0;
  for (;;) {
    size_t at = s.find('@', from);
    std::string piece = s.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!piece.empty()) pieces.push_back(piece);
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (pieces.size() != 2) return std::nullopt;
  const std::string& d = pieces[1];
  if (d.find('.') == std::string::npos || d.find(' ') != std::string::npos) return std::nullopt;
  return d;
}

bool MeetingCalendar::hasCallLink(std::string_view text) {
  std::string l = lower(text);
  return std::ranges::any_of(kCallHosts, [&](auto h) { return l.find(h) != std::string::npos; });
}

bool MeetingCalendar::isPublicMailDomain(std::string_view domain) {
  return std::ranges::find(kPublicMail, domain) != kPublicMail.end();
}

size_t MeetingCalendar::longestLine(std::string_view ics) {
  size_t longest = 0, current = 0;
  for (size_t i = 0; i < ics.size(); ++i) {
    if (ics[i] != '\n') {
      ++current;
      continue;
    }
    // A line break followed by a blank continues the line (folding).
    if (i + 1 < ics.size() && (ics[i + 1] == ' ' || ics[i + 1] == '\t')) continue;
    longest = std::max(longest, current);
    current = 0;
  }
  return std::max(longest, current);
}

std::vector<MeetingCalendar::Event> MeetingCalendar::eventsFromText(
    std::string_view ics, double from, double to, const std::vector<std::string>& ownAddresses,
    const Limits& limits) {
  Reader r{from, to, {}, {}, {}, {}, limits};
  for (const auto& a : ownAddresses) r.own.push_back(lower(trimBlanks(a)));
  r.readText(ics);
  return r.sorted();
}

std::vector<MeetingCalendar::Event> MeetingCalendar::eventsFromTexts(
    const std::vector<std::string>& texts, double from, double to, const std::vector<std::string>& ownAddresses,
    const Limits& limits) {
  Reader r{from, to, {}, {}, {}, {}, limits};
  for (const auto& a : ownAddresses) r.own.push_back(lower(trimBlanks(a)));
  for (const auto& t : texts) r.readText(t);
  return r.sorted();
}

std::vector<MeetingCalendar::Event> MeetingCalendar::events(const std::vector<fs::path>& folders,
                                                            double from, double to,
                                                            const std::vector<std::string>& ownAddresses,
                                                            const Limits& limits) {
  Reader r{from, to, {}, {}, {}, {}, limits};
  for (const auto& a : ownAddresses) r.own.push_back(lower(trimBlanks(a)));
  std::vector<fs::path> files;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (std::error_code kind; it->is_regular_file(kind) && lower(it->path().extension().string()) == ".ics")
        files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto bytes = readWholeFile(f, kMaxFileBytes);
    if (bytes) {
      r.readText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } else if (limits.log && bytes.error().is(FileError::TooLarge)) {
      std::error_code ec;
      limits.log("MeetingCalendar: skipped the calendar file " + f.filename().string() + " of " +
                 std::to_string(fs::file_size(f, ec)) + " bytes, more than " + std::to_string(kMaxFileBytes));
    } else if (limits.log && !bytes.error().is(FileError::NotFound)) {
      limits.log("MeetingCalendar: could not read the calendar file " + f.filename().string() + " (" +
                 bytes.error().message + "); its events are left out");
    }
  }
  return r.sorted();
}

std::optional<MeetingCalendar::Event> MeetingCalendar::pickCurrent(const std::vector<Event>& events,
                                                                   double now) {
  const Event* best = nullptr;
  for (const auto& e : events) {
    if (e.isAllDay || trimBlanks(e.title).empty() || e.start - kLookAhead > now || !(e.end > now)) continue;
    if (!best) {
      best = &e;
      continue;
    }
    bool better;
    if (e.hasCallLink != best->hasCallLink) better = e.hasCallLink;
    else if (e.attendees.empty() != best->attendees.empty()) better = !e.attendees.empty();
    else better = std::fabs(e.start - now) < std::fabs(best->start - now);
    if (better) best = &e;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace dorvu::meeting
