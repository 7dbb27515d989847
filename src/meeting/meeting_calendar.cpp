#include "meeting/meeting_calendar.h"

#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "meeting/internal/calendar_zones.h"
#include "meeting/internal/event_lines.h"
#include "meeting/internal/recurrence.h"
#include "platform/atomic_file.h"
#include "platform/ical_text.h"
#include "platform/unicode_text.h"

namespace dorvu::meeting {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using internal::CivilTime;
using internal::Recurrence;

namespace {

constexpr std::array<std::string_view, 20> kPublicMail = {
    "gmail.com",      "googlemail.com", "outlook.com", "hotmail.com", "live.com",  "msn.com",     "hotmail.se",
    "live.se",        "icloud.com",     "me.com",      "mac.com",     "yahoo.com", "yahoo.se",    "proton.me",
    "protonmail.com", "hey.com",        "aol.com",     "gmx.com",     "telia.com", "bredband.net"};
constexpr std::array<std::string_view, 6> kCallHosts = {"zoom.us",         "teams.microsoft.com", "teams.live.com",
                                                        "meet.google.com", "webex.com",           "facetime.apple.com"};
constexpr std::string_view kTranscriptLink = "dorvu://transcript/";
// Lines of one text's read naming a zone whose events were left out; the rest are counted in one.
constexpr size_t kMaxZoneLines = 200;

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
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  icaltimezone* zone = t.zone ? const_cast<icaltimezone*>(t.zone) : utc;
  const time_t at = icaltime_as_timet_with_zone(t, zone);
  if (zone == utc) return double(at);
  // A clock time the zone skips (the hour the clocks go forward) is read with the offset before
  // the change, as the format says; the library reads it with the one after.
  auto wall = [](const icaltimetype& c) {
    return internal::daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  };
  auto wallAt = [&](time_t moment) { return wall(icaltime_from_timet_with_zone(moment, 0, zone)); };
  const int64_t clock = wall(t), back = wallAt(at);
  if (back != clock) return double(clock - (back - int64_t(at)));
  // A clock time that comes twice (the hour the clocks go back) is the first of the two, as the
  // format says; the library takes the second.
  const time_t before = at - 3 * 3600;
  const int64_t offsetBefore = wallAt(before) - int64_t(before), offset = clock - int64_t(at);
  if (offsetBefore > offset) {
    const int64_t first = clock - offsetBefore;
    if (first < int64_t(at) && wallAt(time_t(first)) == clock) return double(first);
  }
  return double(at);
}

int dayOf(icaltimetype t) { return t.year * 10000 + t.month * 100 + t.day; }

CivilTime civilOf(const icaltimetype& t) {
  return {internal::daysFromCivil(t.year, t.month, t.day), t.is_date ? 0 : t.hour * 3600 + t.minute * 60 + t.second};
}

// An occurrence of a series as the calendar library's time, in the zone of the series' start.
icaltimetype timeOf(CivilTime c, const icaltimetype& start) {
  const internal::CivilDate d = internal::civilFromDays(c.day);
  icaltimetype t = start;
  t.year = int(d.year);
  t.month = d.month;
  t.day = d.day;
  if (!start.is_date) {
    t.hour = c.second / 3600;
    t.minute = c.second / 60 % 60;
    t.second = c.second % 60;
  }
  return t;
}

// The clock of `zone` (floating times read as UTC) at a moment, within the years the format has.
CivilTime civilAt(double seconds, const icaltimezone* zone) {
  seconds = std::clamp(seconds, -62135596800.0, 253402300799.0);
  return civilOf(icaltime_from_timet_with_zone(time_t(seconds), 0, zone ? zone : icaltimezone_get_utc_timezone()));
}

int64_t dayOfSeconds(double seconds) { return int64_t(std::floor(seconds / 86400)); }

// A name from a file, fit for a log line.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 64)) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return out;
}

struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// A rule that picks only days of the month that none of its months has (the 31st of February)
// never occurs: it is passed over without a walk through its periods.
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

// A text cut to at most `most` bytes, at the end of a character.
std::string cut(std::string_view text, size_t most) {
  if (text.size() <= most) return std::string(text);
  size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

uint64_t digest(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// A UID as events are told apart by it: a long one is its start and a digest of the whole.
std::string boundedUid(std::string_view uid) {
  if (uid.size() <= MeetingCalendar::kMaxUidBytes) return std::string(uid);
  char tail[24];
  std::snprintf(tail, sizeof tail, "#%016llx", static_cast<unsigned long long>(digest(uid)));
  return cut(uid, MeetingCalendar::kMaxUidBytes - 17) + tail;
}

// The lines an event's reader needs whole: without one of them it would be listed wrong. A
// description or location that was too long only loses what it says of a call link.
bool lostWhatIsRead(const std::vector<std::string>& lost) {
  static constexpr std::array<std::string_view, 11> kRead = {
      "UID", "SUMMARY", "DTSTART", "DTEND", "DURATION", "URL", "RECURRENCE-ID", "ATTENDEE", "RRULE", "RDATE", "EXDATE"};
  // An empty name stands for lines of any name.
  return std::ranges::any_of(
      lost, [](const std::string& name) { return name.empty() || std::ranges::find(kRead, name) != kRead.end(); });
}

// What a read, or one text of it, may still use.
struct Budget {
  size_t steps = MeetingCalendar::kMaxReadSteps;
  size_t zoneChanges = MeetingCalendar::kMaxReadZoneChanges;
  size_t lines = MeetingCalendar::kMaxReadLines;
  size_t badLines = MeetingCalendar::kMaxReadBadLines;
  size_t listed = MeetingCalendar::kMaxReadListed;
  Clock::time_point deadline = Clock::time_point::max();

  // An equal part of what is left for each of `texts` texts still to read: what one text leaves
  // unused goes to the ones after it.
  Budget share(size_t texts) const {
    texts = std::max<size_t>(texts, 1);
    Budget b{steps / texts, zoneChanges / texts, lines / texts, badLines / texts, listed / texts, deadline};
    if (deadline != Clock::time_point::max()) {
      const auto now = Clock::now();
      b.deadline = deadline <= now ? deadline : now + (deadline - now) / int64_t(texts);
    }
    return b;
  }
  void spend(const Budget& share, const Budget& left) {
    auto used = [](size_t given, size_t still) { return given - std::min(given, still); };
    steps -= std::min(steps, used(share.steps, left.steps));
    zoneChanges -= std::min(zoneChanges, used(share.zoneChanges, left.zoneChanges));
    lines -= std::min(lines, used(share.lines, left.lines));
    badLines -= std::min(badLines, used(share.badLines, left.badLines));
    listed -= std::min(listed, used(share.listed, left.listed));
  }
};

// Why the rest of a text was not read.
enum class Stop { None, Time, Size };

struct Reader {
  double from, to;
  std::vector<std::string> own;  // lower-case addresses
  // The title (a digest of the whole, as the listed one may be cut) and start of each occurrence
  // listed: the same meeting in two calendars is listed once.
  std::set<std::pair<uint64_t, double>> seen;
  // The occurrences of every text, with the place of their text among the texts as given: the
  // texts are read from the smallest up, but of the same meeting in two the first given is kept.
  struct Found {
    size_t text;
    uint64_t title;
    MeetingCalendar::Event event;
  };
  std::vector<Found> found;
  size_t textIndex = 0;
  std::vector<MeetingCalendar::Event> out;
  // Occurrences of a series that were moved or changed: "uid|original start". The series'
  // own expansion skips them, so a moved meeting is not also listed at its old time.
  std::set<std::string> detached;
  MeetingCalendar::Limits limits;
  Budget pool;
  bool gaveUp = false;

  // Of the text being read: its events near the stretch as their lines stand, until its zones are
  // decided; the moved occurrences far from it, by UID, in case their series is read; the series'
  // changes from an occurrence on (RANGE=THISANDFUTURE); its events described, until the moved
  // occurrences are all known; what it may use; what was skipped.
  struct Occurrence {
    double original = 0;  // its start as the series gives it, which a moved occurrence names
    double start = 0, end = 0;
  };
  // An event as it is listed, and the digest of its whole title.
  struct Described {
    MeetingCalendar::Event event;
    uint64_t title = 0;
  };
  struct Pending {
    Described event;
    std::vector<Occurrence> occurrences;
    bool series = false;
    size_t order = 0;  // the place of its event in `kept`: the listing keeps the text's order
  };
  struct FarMoved {
    std::string text;  // BEGIN, UID, RECURRENCE-ID, END
    std::vector<std::string> zones;
  };
  struct Range {
    double from = 0;  // the occurrence it changes first
    double shift = 0, length = 0;
    Described event;
  };
  std::vector<internal::EventLines> kept;
  std::map<std::string, std::vector<FarMoved>> farMoved;
  std::map<std::string, std::vector<Range>> ranges;
  std::vector<Pending> pending;
  // A series is walked first on a small part of the steps (`seriesSteps`), so that costly series
  // cannot spend what the good ones after them need; the ones that need more are walked again
  // after the others, the cheapest first, on what is left. Of a series whose first walk ran out:
  // its place in `kept` and what its whole walk would take, judged by how far the first got.
  struct Unfinished {
    size_t index = 0;
    double cost = 0;
  };
  std::vector<Unfinished> unfinished;
  bool firstWalk = true;
  size_t seriesSteps = MeetingCalendar::kMaxSeriesSteps;
  std::optional<double> ranOut;  // of the series being walked, when its first walk ran out
  size_t current = 0;            // the place in `kept` of the event being read
  std::map<std::string, std::string> zoneTexts;
  Component root;
  Budget share;
  Stop stop = Stop::None;
  // A zone of the text left out, of a name the system's zone data does not know: its events are
  // left out, since read as UTC they would be listed at the wrong time.
  struct UnreadZone {
    std::string tzid;
    std::string why;
    size_t events = 0;
  };
  struct Skipped {
    size_t absurd = 0, shaped = 0, overSteps = 0, lost = 0, tooLong = 0;
    // Zones left out whose times the system's zones of their names read.
    size_t zones = 0;
    std::string firstZone;
    std::vector<UnreadZone> unreadZones;
  } skipped;
  // Of each event in `kept`: whether it is left out for a zone it or its series names.
  std::vector<bool> zoneLeftOut;

  Reader(double f, double t, const std::vector<std::string>& ownAddresses, const MeetingCalendar::Limits& l)
      : from(f), to(t), limits(l) {
    for (const auto& a : ownAddresses) own.push_back(lower(trimBlanks(a)));
    pool.deadline = limits.deadline;
  }

  void log(const std::string& line) const {
    if (limits.log) limits.log(line);
  }

  bool pastDeadline() {
    if (!gaveUp && Clock::now() > limits.deadline) {
      gaveUp = true;
      log("MeetingCalendar: reading the calendars took too long; the rest is not read");
    }
    return gaveUp;
  }

  // The text's own share of the time is up, or the read's.
  bool outOfTime() {
    if (pastDeadline()) return true;
    if (stop == Stop::None && Clock::now() > share.deadline) stop = Stop::Time;
    return stop != Stop::None;
  }

  // The time is up, whatever else ended the text's read: the series it already holds are walked
  // on after its lines are used up.
  bool timeUp() {
    if (pastDeadline()) return true;
    if (Clock::now() <= share.deadline) return false;
    if (stop == Stop::None) stop = Stop::Time;
    return true;
  }

  bool isOwn(const std::string& address) const {
    return std::ranges::find(own, lower(trimBlanks(address))) != own.end();
  }

  // The zone a TZID names for the calendar library: the text's own, else the system's.
  icaltimezone* zoneNamed(const char* tzid) const {
    if (auto* z = icalcomponent_get_timezone(root.get(), tzid)) return z;
    if (auto* z = icaltimezone_get_builtin_timezone_from_tzid(tzid)) return z;
    return icaltimezone_get_builtin_timezone(tzid);
  }

  // A time of a property in the zone its TZID names, which the library leaves out of the times
  // of moved occurrences, extra dates and exceptions.
  icaltimetype zoned(icalproperty* p, icaltimetype t) const {
    if (icaltime_is_null_time(t) || t.is_date || icaltime_is_utc(t)) return t;
    auto* param = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    if (const char* tzid = param ? icalparameter_get_tzid(param) : nullptr)
      if (auto* z = zoneNamed(tzid)) t.zone = z;
    return t;
  }

  // The event as a value without its times, or nothing when it is left out (our own entry, or one
  // the user declined): worked out once for all occurrences of a series.
  std::optional<Described> describe(icalcomponent* ev) {
    const char* summary = icalcomponent_get_summary(ev);
    std::string url;
    if (auto* p = icalcomponent_get_first_property(ev, ICAL_URL_PROPERTY))
      url = icalproperty_get_url(p) ? icalproperty_get_url(p) : "";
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
        if (auto d = MeetingCalendar::emailDomain(*address); d && d->size() <= MeetingCalendar::kMaxDomainBytes)
          ownDomains.insert(*d);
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
    e.id = boundedUid(uid ? uid : "");
    e.title = cut(summary ? summary : "", MeetingCalendar::kMaxTitleBytes);
    e.isAllDay = icalcomponent_get_dtstart(ev).is_date;
    std::vector<std::string> attendees;
    for (auto& [name, address] : others)
      if (!name.empty() && name.find('@') == std::string::npos && attendees.size() < MeetingCalendar::kMaxAttendees)
        attendees.push_back(cut(name, MeetingCalendar::kMaxNameBytes));
    e.attendees = std::move(attendees);
    std::string linkText = url;
    if (const char* loc = icalcomponent_get_location(ev)) linkText += std::string(" ") + loc;
    if (const char* notes = icalcomponent_get_description(ev)) linkText += std::string(" ") + notes;
    e.hasCallLink = MeetingCalendar::hasCallLink(linkText);
    bool repeats = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY) ||
                   icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY) ||
                   icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY);
    if (repeats && !e.id.empty()) e.seriesKey = e.id;
    e.ownDomains = std::vector<std::string>(ownDomains.begin(), ownDomains.end());
    std::vector<std::string> domains;
    for (auto& [name, address] : others) {
      auto d = address ? MeetingCalendar::emailDomain(*address) : std::nullopt;
      if (!d || d->size() > MeetingCalendar::kMaxDomainBytes || ownDomains.count(*d) ||
          MeetingCalendar::isPublicMailDomain(*d) || d->ends_with("calendar.google.com") ||
          d->starts_with("resource.") || std::ranges::find(domains, *d) != domains.end())
        continue;
      domains.push_back(*d);
    }
    e.domains = std::move(domains);
    return Described{std::move(e), digest(summary ? summary : "")};
  }

  // One occurrence of a described event; `e.id` holds its UID. The copy shares the event's text.
  void add(const Described& d, double start, double end) {
    const MeetingCalendar::Event& e = d.event;
    MeetingCalendar::Event o = e;
    o.id = e.id + "|" + startKey(start);
    o.start = start;
    o.end = end;
    found.push_back({textIndex, d.title, std::move(o)});
  }

  void queue(Described e, std::vector<Occurrence> occurrences, bool series) {
    if (occurrences.size() > share.listed) {
      stop = Stop::Size;
      return;
    }
    share.listed -= occurrences.size();
    pending.push_back({std::move(e), std::move(occurrences), series, current});
  }

  // The length of the event's occurrences, read from its own DURATION (the library's does not
  // hold every length written); nothing, counted, for one longer than any event.
  std::optional<double> lengthOf(icalcomponent* ev, const internal::EventLines& lines, double first) {
    double length = 0;
    if (!icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY) && lines.duration) length = double(*lines.duration);
    else length = std::max(0.0, toUnix(icalcomponent_get_dtend(ev)) - first);
    if (length > MeetingCalendar::kMaxEventSeconds) {
      ++skipped.tooLong;
      return std::nullopt;
    }
    return length;
  }

  // A moved occurrence: its own times, whatever rules it carries (some programs write the
  // series' rule into each); it takes the place of the series' occurrence it names, and with
  // RANGE=THISANDFUTURE that of every later one too.
  void readMoved(icalcomponent* ev, const internal::EventLines& lines, const std::string& uid) {
    auto* idProperty = icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY);
    const icaltimetype rid = zoned(idProperty, icalproperty_get_recurrenceid(idProperty));
    if (!uid.empty() && !icaltime_is_null_time(rid)) detached.insert(uid + "|" + startKey(toUnix(rid)));
    const icaltimetype dtstart = icalcomponent_get_dtstart(ev);
    if (icaltime_is_null_time(dtstart)) return;
    const double first = toUnix(dtstart);
    const auto length = lengthOf(ev, lines, first);
    if (!length) return;
    const bool listed = first + *length >= from && first <= to;
    const bool range = lines.thisAndFuture && !uid.empty() && !icaltime_is_null_time(rid);
    if (!listed && !range) return;
    auto e = describe(ev);
    if (!e) return;
    if (range) ranges[uid].push_back({toUnix(rid), first - toUnix(rid), *length, *e});
    if (listed) queue(std::move(*e), {{first, first, first + *length}}, false);
  }

  // The moved occurrences of a series that lie far from the stretch: only the occurrences they
  // take out of the series count.
  void takeFarMoved(const std::string& uid) {
    const auto found = farMoved.find(uid);
    if (found == farMoved.end()) return;
    for (const auto& moved : found->second) {
      const size_t cost = 4 + moved.text.size() / 64;
      if (cost > share.lines) {
        stop = Stop::Size;
        break;
      }
      share.lines -= cost;
      Component c(icalparser_parse_string(moved.text.c_str()));
      auto* p = c ? icalcomponent_get_first_property(c.get(), ICAL_RECURRENCEID_PROPERTY) : nullptr;
      if (!p) continue;
      const icaltimetype rid = zoned(p, icalproperty_get_recurrenceid(p));
      if (!icaltime_is_null_time(rid)) detached.insert(uid + "|" + startKey(toUnix(rid)));
    }
    farMoved.erase(found);
  }

  void read(icalcomponent* ev, const internal::EventLines& lines, const std::string& uid) {
    icaltimetype dtstart = icalcomponent_get_dtstart(ev);
    if (icaltime_is_null_time(dtstart)) return;
    const double first = toUnix(dtstart);
    const auto length = lengthOf(ev, lines, first);
    if (!length) return;
    if (!icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY) &&
        !icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY)) {
      if (first + *length < from || first > to) return;
      if (auto e = describe(ev)) queue(std::move(*e), {{first, first, first + *length}}, false);
      return;
    }
    takeFarMoved(uid);
    const auto changed = ranges.find(uid);
    const std::vector<Range> none;
    const std::vector<Range>& changes = changed == ranges.end() ? none : changed->second;
    std::vector<int> rangeOf;
    ranOut.reset();
    auto starts = occurrences(ev, dtstart, *length, changes, rangeOf);
    if (ranOut) unfinished.push_back({current, *ranOut});
    if (!starts || starts->empty()) return;
    auto e = describe(ev);
    if (!e) return;
    // The occurrences the series gives as it stands, and those a later change holds.
    std::vector<std::vector<Occurrence>> parts(changes.size() + 1);
    for (size_t i = 0; i < starts->size(); ++i) parts[size_t(rangeOf[i] + 1)].push_back((*starts)[i]);
    for (size_t i = 0; i < changes.size(); ++i)
      if (!parts[i + 1].empty()) queue(changes[i].event, std::move(parts[i + 1]), true);
    if (!parts[0].empty()) queue(std::move(*e), std::move(parts[0]), true);
  }

  // The occurrences of a repeating event that overlap the stretch, in order, each with the change
  // from an earlier occurrence on that holds it (`rangeOf`, -1 for none); nothing when the series
  // is skipped (counted in `skipped`), its first walk ran out of its steps (`ranOut` says what the
  // whole would take) or the time is up. The deadline is looked at before each rule; the walk of
  // all its rules and dates is bounded by `seriesSteps` and by the read's steps left.
  std::optional<std::vector<Occurrence>> occurrences(icalcomponent* ev, icaltimetype dtstart, double length,
                                                     const std::vector<Range>& changes, std::vector<int>& rangeOf) {
    std::set<double> exact;
    std::set<int> days;  // all-day exceptions take out every occurrence of their day
    for (auto* p = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY)) {
      const icaltimetype x = zoned(p, icalproperty_get_exdate(p));
      if (icaltime_is_null_time(x)) continue;
      if (x.is_date) days.insert(dayOf(x));
      else exact.insert(toUnix(x));
    }
    // The stretch of the series' own times that the stretch read (and each change moving later
    // occurrences into it) needs.
    double lo = from - length, hi = to;
    for (const auto& c : changes) {
      lo = std::min(lo, from - c.length - c.shift);
      hi = std::max(hi, to - c.shift);
    }
    std::map<double, double> starts;  // an extra date of a period keeps its own length
    auto take = [&](icaltimetype t, double span) {
      const double s = toUnix(t);
      if (s + span >= lo && s <= hi && !exact.count(s) && !days.count(dayOf(t))) starts.emplace(s, span);
    };
    take(dtstart, length);
    const icaltimezone* zone = dtstart.zone;
    const CivilTime start = civilOf(dtstart), fromClock = civilAt(lo, zone), toClock = civilAt(hi, zone);
    size_t periodsLeft = MeetingCalendar::kMaxOccurrences, occurrencesLeft = MeetingCalendar::kMaxOccurrences;
    const size_t dates = size_t(icalcomponent_count_properties(ev, ICAL_RDATE_PROPERTY));
    size_t used = 0;  // steps of this series
    // Out of steps: the first walk leaves the series for later; after it, a series that took all
    // one series may is absurd, and one that took what the read had left is skipped for this read.
    auto outOfSteps = [&](bool readsSteps, double whole) {
      if (firstWalk) ranOut = whole;
      else ++(readsSteps ? skipped.overSteps : skipped.absurd);
      return std::nullopt;
    };
    for (auto* p = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_RRULE_PROPERTY)) {
      if (timeUp()) return std::nullopt;
      const icalrecurrencetype rule = icalproperty_get_rrule(p);
      if (neverOccurs(rule)) continue;
      std::optional<CivilTime> until;
      if (!icaltime_is_null_time(rule.until)) {
        if (toUnix(rule.until) < lo) continue;  // ended before
        icaltimetype u = rule.until;
        if (u.is_date) {
          until = CivilTime{civilOf(u).day, 86399};
        } else {
          if (u.zone && zone && u.zone != zone) u = icaltime_convert_to_zone(u, const_cast<icaltimezone*>(zone));
          until = civilOf(u);
        }
      }
      const Recurrence r(rule, start, dtstart.is_date, until);
      if (r.shape() == Recurrence::Shape::TooOften) {
        ++skipped.absurd;
        return std::nullopt;
      }
      if (r.shape() == Recurrence::Shape::TooDense) {
        ++skipped.shaped;
        return std::nullopt;
      }
      if (r.shape() != Recurrence::Shape::Usable) continue;  // the library gives it no occurrence either
      // One series takes at most its own part of the steps: past it, it costs only itself.
      const size_t own = std::min(share.steps, seriesSteps - std::min(seriesSteps, used));
      const bool readsSteps = own == share.steps && own < seriesSteps - std::min(seriesSteps, used);
      const auto walked = r.walk(fromClock, toClock, {periodsLeft, occurrencesLeft, own},
                                 [&](CivilTime c) { take(timeOf(c, dtstart), length); });
      share.steps -= std::min(share.steps, walked.steps);
      used += walked.steps;
      if (walked.end == Recurrence::End::OutOfSteps) {
        // The rule's walk would take as many steps a day as it took so far up to its end.
        const int64_t end = until ? std::min(toClock.day, until->day) : toClock.day;
        const double got = double(std::max<int64_t>(1, walked.lastDay - walked.firstDay));
        const double whole = double(std::max<int64_t>(1, end - walked.firstDay));
        return outOfSteps(readsSteps,
                          double(used) + double(walked.steps) * std::max(0.0, whole / got - 1) + double(dates));
      }
      if (walked.end != Recurrence::End::Done) {
        ++skipped.absurd;
        return std::nullopt;
      }
      periodsLeft -= walked.periods;
      occurrencesLeft -= walked.occurrences;
    }
    for (auto* p = icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_RDATE_PROPERTY)) {
      if (occurrencesLeft == 0) {
        ++skipped.absurd;
        return std::nullopt;
      }
      if (share.steps == 0 || used >= seriesSteps) return outOfSteps(share.steps == 0, double(used + dates));
      --occurrencesLeft;
      --share.steps;
      ++used;
      const icaldatetimeperiodtype d = icalproperty_get_rdate(p);
      if (!icaltime_is_null_time(d.time)) {
        take(zoned(p, d.time), length);
        continue;
      }
      const icaltimetype t = zoned(p, d.period.start);
      if (icaltime_is_null_time(t)) continue;
      const double span = icaltime_is_null_time(d.period.end) ? double(icaldurationtype_as_int(d.period.duration))
                                                              : toUnix(zoned(p, d.period.end)) - toUnix(t);
      if (span > MeetingCalendar::kMaxEventSeconds) {
        ++skipped.tooLong;
        return std::nullopt;
      }
      take(t, std::max(0.0, span));
    }
    std::vector<Occurrence> out;
    for (const auto& [s, span] : starts) {
      // The latest change from an earlier occurrence on holds this one.
      int holder = -1;
      for (size_t i = 0; i < changes.size(); ++i)
        if (changes[i].from < s && (holder < 0 || changes[i].from > changes[size_t(holder)].from)) holder = int(i);
      const double begin = holder < 0 ? s : s + changes[size_t(holder)].shift;
      const double end = begin + (holder < 0 ? span : changes[size_t(holder)].length);
      if (end < from || begin > to) continue;
      out.push_back({s, begin, end});
      rangeOf.push_back(holder);
    }
    return out;
  }

  // The time zones the kept events name go to the calendar library, when they are few enough in
  // their changes: each on its own bounds, then the cheapest first within the read's changes, so
  // that costly zones named first never crowd out a zone of the usual kind. A zone that is left
  // out leaves its name to the library, which takes the system's zone of that name; when the
  // system has none, the events in it are left out (see leaveOutUnreadZones).
  void decideZones() {
    std::vector<std::string> named;
    auto name = [&](const std::vector<std::string>& zones) {
      for (const auto& z : zones)
        if (std::ranges::find(named, z) == named.end()) named.push_back(z);
    };
    for (const auto& e : kept) {
      name(e.zones);
      if (const auto far = farMoved.find(boundedUid(e.uid)); !e.moved && far != farMoved.end())
        for (const auto& m : far->second) name(m.zones);
    }
    // Each zone is looked at on its own, then let go: only those given to the library are held.
    struct Usable {
      std::string tzid;
      size_t changes;
    };
    std::vector<Usable> usable;
    auto leftOut = [&](const std::string& tzid, std::string why) {
      if (!internal::systemKnowsZone(tzid)) skipped.unreadZones.push_back({tzid, std::move(why)});
      else if (skipped.zones++ == 0) skipped.firstZone = tzid;
    };
    auto parsed = [&](const std::string& tzid) {
      const auto found = zoneTexts.find(tzid);
      Component zone(found == zoneTexts.end() ? nullptr : icalparser_parse_string(found->second.c_str()));
      if (zone && icalcomponent_isa(zone.get()) != ICAL_VTIMEZONE_COMPONENT) zone.reset();
      if (zone) internal::startZoneAt(zone.get(), internal::kZoneStartYear);
      return zone;
    };
    for (const auto& tzid : named) {
      const Component zone = parsed(tzid);
      if (!zone) continue;
      // Looking at a zone's rules takes steps of the read, as a series' do.
      const internal::ZoneCheck check = internal::vetZone(zone.get(), internal::ZoneBounds::kMaxChanges, share.steps);
      share.steps -= std::min(share.steps, check.steps);
      if (check.verdict == internal::ZoneVerdict::Usable) usable.push_back({tzid, check.changes});
      else leftOut(tzid, refusal(check.verdict));
    }
    std::stable_sort(usable.begin(), usable.end(),
                     [](const Usable& a, const Usable& b) { return a.changes < b.changes; });
    for (const auto& z : usable) {
      if (z.changes > share.zoneChanges) {
        leftOut(z.tzid, "past the read's " + std::to_string(MeetingCalendar::kMaxReadZoneChanges) + " changes");
        continue;
      }
      share.zoneChanges -= z.changes;
      icalcomponent_add_component(root.get(), parsed(z.tzid).release());
    }
    zoneTexts.clear();
    leaveOutUnreadZones();
  }

  static std::string refusal(internal::ZoneVerdict verdict) {
    switch (verdict) {
      case internal::ZoneVerdict::TooOften: return "it changes more often than yearly";
      case internal::ZoneVerdict::TooMany: return "it has more rules, dates or changes than a zone has";
      case internal::ZoneVerdict::Never: return "a rule of it never comes";
      case internal::ZoneVerdict::Unread: return "a rule of it is of another calendar or not of the format";
      case internal::ZoneVerdict::Usable: break;
    }
    return "";
  }

  // The events that name a zone left out whose name the system does not know, and with them every
  // other part of their series: a moved occurrence that cannot be placed would leave the series'
  // own occurrence listed, and a series that cannot be placed its moved ones. Each is counted for
  // the first such zone it, or its series, names.
  void leaveOutUnreadZones() {
    zoneLeftOut.assign(kept.size(), false);
    if (skipped.unreadZones.empty()) return;
    std::map<std::string_view, size_t> place;
    for (size_t i = 0; i < skipped.unreadZones.size(); ++i) place.emplace(skipped.unreadZones[i].tzid, i);
    auto unread = [&](const std::vector<std::string>& zones) -> std::optional<size_t> {
      for (const auto& z : zones)
        if (const auto found = place.find(z); found != place.end()) return found->second;
      return std::nullopt;
    };
    std::map<std::string, size_t> series;  // UID → the zone its series is left out for
    for (const auto& e : kept)
      if (const auto z = unread(e.zones); z && !e.uid.empty()) series.emplace(boundedUid(e.uid), *z);
    for (const auto& [uid, moved] : farMoved)
      for (const auto& m : moved)
        if (const auto z = unread(m.zones)) series.emplace(uid, *z);
    for (size_t i = 0; i < kept.size(); ++i) {
      std::optional<size_t> z = unread(kept[i].zones);
      if (const auto found = kept[i].uid.empty() ? series.end() : series.find(boundedUid(kept[i].uid));
          found != series.end())
        z = found->second;
      if (!z) continue;
      zoneLeftOut[i] = true;
      ++skipped.unreadZones[*z].events;
    }
  }

  // An event's text as the reader keeps it, or passes over it: one its own lines place days away
  // from the stretch is never handed to the library (a moved occurrence of that kind keeps only
  // which occurrence it moved, in case its series is read).
  void gather(const ical::Component& part) {
    if (lostWhatIsRead(part.lost)) {
      ++skipped.lost;
      return;
    }
    internal::EventLines lines = internal::eventLines(part.text);
    const bool far = lines.firstDay && lines.lastDay &&
                     (*lines.lastDay + 2 < dayOfSeconds(from) || *lines.firstDay - 2 > dayOfSeconds(to));
    if (far && !lines.thisAndFuture) {
      if (!lines.moved || lines.uid.empty()) return;
      FarMoved moved;
      ical::LineReader reader(lines.text);
      for (ical::ContentLine line; reader.next(line);)
        if (line.isNamed("BEGIN") || line.isNamed("END") || line.isNamed("UID") || line.isNamed("RECURRENCE-ID"))
          moved.text.append(line.bytes);
      moved.zones = std::move(lines.zones);
      farMoved[boundedUid(lines.uid)].push_back(std::move(moved));
      return;
    }
    if (lines.rules > MeetingCalendar::kMaxRules) {
      ++skipped.shaped;
      return;
    }
    kept.push_back(std::move(lines));
  }

  // The event at `index` in `kept`; a series walked again was given to the library, and paid
  // for, once already.
  void readEvent(size_t index, bool again = false) {
    const internal::EventLines& lines = kept[index];
    current = index;
    // A long line costs the library as many short ones would: each 64 bytes counts as a line.
    const size_t cost = lines.lines + lines.text.size() / 64;
    if (!again && cost > share.lines) {
      stop = Stop::Size;
      return;
    }
    if (!again) share.lines -= cost;
    Component ev(icalparser_parse_string(lines.text.c_str()));
    if (!ev || icalcomponent_isa(ev.get()) != ICAL_VEVENT_COMPONENT) return;
    const size_t bad = size_t(icalcomponent_count_properties(ev.get(), ICAL_XLICERROR_PROPERTY));
    if (!again && bad > share.badLines) {
      stop = Stop::Size;
      return;
    }
    if (!again) share.badLines -= bad;
    // In the calendar for the time of the event, so that its times find the zones beside them.
    icalcomponent_add_component(root.get(), ev.get());
    const char* uid = icalcomponent_get_uid(ev.get());
    const std::string key = boundedUid(uid ? uid : "");
    if (icalcomponent_get_first_property(ev.get(), ICAL_RECURRENCEID_PROPERTY)) readMoved(ev.get(), lines, key);
    else read(ev.get(), lines, key);
    icalcomponent_remove_component(root.get(), ev.get());
  }

  // The text's time zones, kept as text (without NUL bytes, which would end it for the library)
  // until the events that name them are known.
  void keepZone(const ical::Component& zone) {
    ical::LineReader lines(zone.text);
    size_t depth = 0;
    for (ical::ContentLine line; lines.next(line);) {
      const std::string name = line.name();
      if (name == "BEGIN") ++depth;
      else if (name == "END") --depth;
      else if (depth == 1 && name == "TZID") {
        std::string text = zone.text;
        std::erase(text, '\0');
        std::string tzid = line.value();
        std::erase(tzid, '\0');
        zoneTexts.emplace(std::move(tzid), std::move(text));
        return;
      }
    }
  }

  void readText(std::string_view text, size_t textsLeft, size_t index = 0) {
    textIndex = index;
    if (pastDeadline()) return;
    share = pool.share(textsLeft);
    const Budget given = share;
    stop = Stop::None;
    skipped = {};
    pending.clear();
    kept.clear();
    zoneLeftOut.clear();
    unfinished.clear();
    farMoved.clear();
    ranges.clear();
    zoneTexts.clear();
    root.reset(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    // A component at a time, so that the time is looked at between them and one component is
    // held at once; only a long line goes, the rest of its calendar is read as it stands. The
    // events are gathered first and handed to the library after, once the zones they name are
    // decided and the changes of their series known.
    const ical::ComponentLimits bounds{MeetingCalendar::kMaxLineBytes, MeetingCalendar::kMaxComponentLines,
                                       MeetingCalendar::kMaxComponentDepth, share.deadline};
    ical::ComponentReader parts(text, bounds,
                                [](std::string_view kind) { return kind == "VEVENT" || kind == "VTIMEZONE"; });
    while (!outOfTime()) {
      auto part = parts.next();
      if (!part) break;
      if (part->kind == "VTIMEZONE") keepZone(*part);
      else gather(*part);
    }
    if (parts.timedOut() && stop == Stop::None) stop = Stop::Time;
    if (!outOfTime()) {
      decideZones();
      // The changes of a series from an occurrence on are known before the series is read.
      for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i].thisAndFuture && !zoneLeftOut[i] && !outOfTime()) readEvent(i);
      // Each series first on a small share, at most an equal part of what is left of half the
      // steps, then the ones that need more, the cheapest first, on all that is left: the first
      // walks never take more than half, however many series ran out in them.
      auto walked = [&](size_t i) { return kept[i].repeats && !kept[i].moved && !zoneLeftOut[i]; };
      size_t series = 0;
      for (size_t i = 0; i < kept.size(); ++i) series += walked(i) ? 1 : 0;
      size_t firstSteps = share.steps / 2;
      firstWalk = true;
      for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].thisAndFuture || zoneLeftOut[i] || outOfTime()) continue;
        if (!walked(i)) {
          readEvent(i);
          continue;
        }
        seriesSteps = std::min(MeetingCalendar::kFirstSeriesSteps, firstSteps / series--);
        const size_t before = share.steps;
        readEvent(i);
        firstSteps -= std::min(firstSteps, before - share.steps);
      }
      firstWalk = false;
      std::stable_sort(unfinished.begin(), unfinished.end(),
                       [](const Unfinished& a, const Unfinished& b) { return a.cost < b.cost; });
      for (size_t u = 0; u < unfinished.size() && !timeUp(); ++u) {
        if (share.steps == 0) {  // what is left of them is not read again for nothing
          skipped.overSteps += unfinished.size() - u;
          break;
        }
        seriesSteps = MeetingCalendar::kMaxSeriesSteps;
        readEvent(unfinished[u].index, true);
      }
    }
    pastDeadline();  // says so, once
    // In the text's order, as if each series had been walked in its place.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.order < b.order; });
    for (auto& p : pending)
      for (const auto& o : p.occurrences)
        if (!p.series || !detached.count(p.event.event.id + "|" + startKey(o.original))) add(p.event, o.start, o.end);
    pending.clear();
    kept.clear();
    zoneLeftOut.clear();
    unfinished.clear();
    farMoved.clear();
    ranges.clear();
    root.reset();
    pool.spend(given, share);
    report(text, parts);
  }

  void report(std::string_view text, const ical::ComponentReader& parts) {
    const std::string bytes = std::to_string(text.size());
    if (parts.skippedLines() > 0)
      log("MeetingCalendar: skipped " + std::to_string(parts.skippedLines()) + " line(s) longer than " +
          std::to_string(MeetingCalendar::kMaxLineBytes) + " bytes in a calendar");
    if (skipped.lost > 0)
      log("MeetingCalendar: skipped " + std::to_string(skipped.lost) +
          " event(s) that lost such a line of their times, exceptions, title or people, in a calendar");
    if (parts.refused() > 0)
      log("MeetingCalendar: skipped " + std::to_string(parts.refused()) + " component(s) of more than " +
          std::to_string(MeetingCalendar::kMaxComponentLines) + " lines or " +
          std::to_string(MeetingCalendar::kMaxComponentDepth) + " levels in a calendar");
    if (parts.unclosed() > 0)
      log("MeetingCalendar: skipped " + std::to_string(parts.unclosed()) +
          " event(s) or other component(s) that do not end in a calendar of " + bytes +
          " bytes; the ones after them are read");
    if (skipped.tooLong > 0)
      log("MeetingCalendar: skipped " + std::to_string(skipped.tooLong) +
          " event(s) that last longer than 10 years, in a calendar");
    if (skipped.absurd > 0)
      log("MeetingCalendar: skipped " + std::to_string(skipped.absurd) + " repeating event(s) of more than " +
          std::to_string(MeetingCalendar::kMaxOccurrences) +
          " occurrences, or repeating by the second or minute, in a calendar");
    if (skipped.shaped > 0)
      log("MeetingCalendar: skipped " + std::to_string(skipped.shaped) + " repeating event(s) of more than " +
          std::to_string(MeetingCalendar::kMaxRules) + " rules, or whose rules give more than " +
          std::to_string(Recurrence::kMaxPerPeriod) + " occurrences in one period, in a calendar");
    if (skipped.overSteps > 0)
      log("MeetingCalendar: skipped " + std::to_string(skipped.overSteps) +
          " repeating event(s) of a calendar past its share of the read's " +
          std::to_string(MeetingCalendar::kMaxReadSteps) + " steps; its other events are read");
    if (skipped.zones > 0)
      log("MeetingCalendar: left out " + std::to_string(skipped.zones) +
          " time zone(s) of a calendar, the first \u201C" + shown(skipped.firstZone) +
          "\u201D, that change more often than yearly, by too many rules or dates, by a rule that never comes or "
          "of another calendar, or past the read's " +
          std::to_string(MeetingCalendar::kMaxReadZoneChanges) + " changes; " +
          (skipped.zones == 1 ? "its times are read in the system's zone of that name"
                              : "their times are read in the system's zones of those names"));
    // One line for each zone, of a number a log can hold.
    size_t zoneLines = 0, unlisted = 0, unlistedEvents = 0;
    for (const auto& z : skipped.unreadZones) {
      if (z.events == 0) continue;
      if (zoneLines == kMaxZoneLines) {
        ++unlisted;
        unlistedEvents += z.events;
        continue;
      }
      ++zoneLines;
      log("MeetingCalendar: left out " + std::to_string(z.events) + " event(s) of a calendar in the time zone \u201C" +
          shown(z.tzid) + "\u201D, which the system does not know and whose own rules were left out: " + z.why);
    }
    if (unlisted > 0)
      log("MeetingCalendar: left out " + std::to_string(unlistedEvents) + " event(s) of a calendar in " +
          std::to_string(unlisted) + " more time zone(s) of that kind");
    if (stop == Stop::Time && !gaveUp)
      log("MeetingCalendar: reading a calendar of " + bytes +
          " bytes took longer than its share of the time; the rest of it is not read");
    if (stop == Stop::Size)
      log("MeetingCalendar: a calendar of " + bytes + " bytes holds more than its share of a read (" +
          std::to_string(MeetingCalendar::kMaxReadLines) + " lines, " +
          std::to_string(MeetingCalendar::kMaxReadBadLines) + " that do not parse, " +
          std::to_string(MeetingCalendar::kMaxReadListed) + " occurrences); the rest of it is not read");
    if (!parts.isCalendar() && !parts.timedOut() && text.find_first_not_of(" \t\r\n") != std::string_view::npos)
      log("MeetingCalendar: a calendar of " + bytes + " bytes could not be read; its events are left out");
  }

  std::vector<MeetingCalendar::Event> sorted() {
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.text < b.text; });
    for (auto& f : found)
      if (seen.emplace(f.title, f.event.start).second) out.push_back(std::move(f.event));
    found.clear();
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

std::vector<MeetingCalendar::Event> MeetingCalendar::eventsFromText(std::string_view ics, double from, double to,
                                                                    const std::vector<std::string>& ownAddresses,
                                                                    const Limits& limits) {
  Reader r(from, to, ownAddresses, limits);
  r.readText(ics, 1);
  return r.sorted();
}

std::vector<MeetingCalendar::Event> MeetingCalendar::eventsFromTexts(const std::vector<std::string>& texts, double from,
                                                                     double to,
                                                                     const std::vector<std::string>& ownAddresses,
                                                                     const Limits& limits) {
  Reader r(from, to, ownAddresses, limits);
  // The smallest first: what they leave of the bounds goes to the larger ones after them.
  std::vector<size_t> order(texts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return texts[a].size() < texts[b].size(); });
  for (size_t i = 0; i < order.size(); ++i) r.readText(texts[order[i]], order.size() - i, order[i]);
  return r.sorted();
}

std::vector<MeetingCalendar::Event> MeetingCalendar::events(const std::vector<fs::path>& folders, double from,
                                                            double to, const std::vector<std::string>& ownAddresses,
                                                            const Limits& limits) {
  Reader r(from, to, ownAddresses, limits);
  std::vector<fs::path> files;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (lower(it->path().extension().string()) != ".ics") continue;
      std::error_code typeError;
      if (it->is_regular_file(typeError)) files.push_back(it->path());
      else
        r.log("MeetingCalendar: passed over " + it->path().filename().string() +
              ", which is not a calendar file but a folder, pipe or device");
    }
  }
  std::sort(files.begin(), files.end());
  // The smallest first: what they leave of the bounds goes to the larger ones after them.
  std::vector<std::pair<uintmax_t, size_t>> sized;
  for (size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(files[i], ec);
    sized.emplace_back(ec ? 0 : size, i);
  }
  std::sort(sized.begin(), sized.end());
  for (size_t i = 0; i < sized.size(); ++i) {
    const auto& f = files[sized[i].second];
    // Opened without waiting: a pipe put in the file's place since is refused, never waited on.
    auto bytes = readWholeFile(f, kMaxFileBytes);
    if (bytes) {
      r.readText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), sized.size() - i,
                 sized[i].second);
    } else if (bytes.error().is(FileError::TooLarge)) {
      std::error_code ec;
      r.log("MeetingCalendar: skipped the calendar file " + f.filename().string() + " of " +
            std::to_string(fs::file_size(f, ec)) + " bytes, more than " + std::to_string(kMaxFileBytes));
    } else if (!bytes.error().is(FileError::NotFound)) {
      r.log("MeetingCalendar: could not read the calendar file " + f.filename().string() + " (" +
            bytes.error().message + "); its events are left out");
    }
  }
  return r.sorted();
}

std::optional<MeetingCalendar::Event> MeetingCalendar::pickCurrent(const std::vector<Event>& events, double now) {
  const Event* best = nullptr;
  for (const auto& e : events) {
    if (e.isAllDay || trimBlanks(e.title.get()).empty() || e.start - kLookAhead > now || !(e.end > now)) continue;
    if (!best) {
      best = &e;
      continue;
    }
    bool better;
    if (e.hasCallLink != best->hasCallLink) better = e.hasCallLink;
    else if (e.attendees->empty() != best->attendees->empty()) better = !e.attendees->empty();
    else better = std::fabs(e.start - now) < std::fabs(best->start - now);
    if (better) best = &e;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace dorvu::meeting
