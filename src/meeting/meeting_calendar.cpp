#include "meeting/meeting_calendar.h"

#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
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

  void add(icalcomponent* ev, double start, double end) {
    const char* summary = icalcomponent_get_summary(ev);
    std::string title = summary ? summary : "";
    std::string url;
    if (auto* p = icalcomponent_get_first_property(ev, ICAL_URL_PROPERTY)) url = icalproperty_get_url(p) ? icalproperty_get_url(p) : "";
    if (url.rfind(kTranscriptLink, 0) == 0) return;

    MeetingCalendar::Event e;
    std::set<std::string> ownDomains;
    std::vector<std::pair<std::string, std::optional<std::string>>> others;  // name, address
    for (auto* p = icalcomponent_get_first_property(ev, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_ATTENDEE_PROPERTY)) {
      auto address = mailAddress(icalproperty_get_attendee(p));
      if (address && isOwn(*address)) {
        auto* status = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
        if (status && icalparameter_get_partstat(status) == ICAL_PARTSTAT_DECLINED) return;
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
    std::string key = title + "|" + startKey(start);
    if (!seen.insert(key).second) return;

    const char* uid = icalcomponent_get_uid(ev);
    e.id = std::string(uid ? uid : "") + "|" + startKey(start);
    e.title = title;
    e.start = start;
    e.end = end;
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
    out.push_back(std::move(e));
  }

  void read(icalcomponent* ev) {
    icaltimetype dtstart = icalcomponent_get_dtstart(ev);
    if (icaltime_is_null_time(dtstart)) return;
    double length = std::max(0.0, toUnix(icalcomponent_get_dtend(ev)) - toUnix(dtstart));
    if (!icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY)) {
      double s = toUnix(dtstart), e = std::max(s, s + length);
      if (e >= from && s <= to) add(ev, s, e);
      return;
    }
    // Expanding a rule repeats from its first start: one by the second or minute, started years
    // ago, would run for minutes; no meeting repeats that often.
    const icalrecurrencetype rule = icalproperty_get_rrule(icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY));
    if (rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE) return;
    // Occurrences of the series that overlap the stretch.
    icaltimetype a = icaltime_from_timet_with_zone(time_t(from - length), 0, icaltimezone_get_utc_timezone());
    icaltimetype b = icaltime_from_timet_with_zone(time_t(to) + 1, 0, icaltimezone_get_utc_timezone());
    const char* uid = icalcomponent_get_uid(ev);
    struct Ctx { Reader* r; icalcomponent* ev; std::string uid; } ctx{this, ev, uid ? uid : ""};
    icalcomponent_foreach_recurrence(ev, a, b, [](icalcomponent* c, struct icaltime_span* span, void* data) {
      auto* x = static_cast<Ctx*>(data);
      double s = double(span->start), e = double(span->end);
      if (x->r->detached.count(x->uid + "|" + startKey(s))) return;
      if (e >= x->r->from && s <= x->r->to) x->r->add(c, s, e);
    }, &ctx);
  }

  void readText(std::string_view text) {
    if (pastDeadline()) return;
    // Only the long line goes: the rest of its calendar is read as it stands.
    auto trimmed = ical::withoutLongLines(text, MeetingCalendar::kMaxLineBytes, limits.deadline);
    if (trimmed.skipped > 0 && limits.log)
      limits.log("MeetingCalendar: skipped " + std::to_string(trimmed.skipped) + " line(s) longer than " +
                 std::to_string(MeetingCalendar::kMaxLineBytes) + " bytes in a calendar");
    if (trimmed.timedOut || pastDeadline()) {
      pastDeadline();  // says so, once
      return;
    }
    icalcomponent* root = icalparser_parse_string(trimmed.text.c_str());
    if (!root) {
      if (limits.log && !trimmed.text.empty())
        limits.log("MeetingCalendar: a calendar of " + std::to_string(text.size()) +
                   " bytes could not be read; its events are left out");
      return;
    }
    if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
      read(root);
    } else {
      for (auto* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); c;
           c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        const char* uid = icalcomponent_get_uid(c);
        icaltimetype rid = icalcomponent_get_recurrenceid(c);
        if (uid && !icaltime_is_null_time(rid)) detached.insert(std::string(uid) + "|" + startKey(toUnix(rid)));
      }
      for (auto* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); c && !pastDeadline();
           c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
        read(c);
    }
    icalcomponent_free(root);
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
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.is_regular_file(ec) && lower(e.path().extension().string()) == ".ics") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto bytes = readWholeFile(f, kMaxFileBytes);
    if (bytes) r.readText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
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
