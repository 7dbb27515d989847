/*
 * Turns the raw text of one event into a shortened copy for the calendar library and, where its
 * lines allow, the range of days it covers. eventLines makes one pass over the content lines,
 * using the nesting depth to decide what to keep, and notes the start, end, duration, rules and
 * extra dates as it goes. Only after the pass does it work out the range, with lastDayOfRule
 * bounding each rule. A value that range depends on and that does not read plainly leaves the
 * range unset, while the text is still returned.
 */
#include "meeting/internal/event_lines.h"

#include <algorithm>
#include <array>
#include <limits>

#include "meeting/internal/recurrence.h"
#include "platform/ical_text.h"

namespace dorvu::meeting::internal {

namespace {

// The properties the reader looks at: each of these once (the library takes the first), and these
// as often as they come.
constexpr std::array<std::string_view, 9> kSingle = {"UID", "SUMMARY",  "DTSTART",     "DTEND",        "DURATION",
                                                     "URL", "LOCATION", "DESCRIPTION", "RECURRENCE-ID"};
constexpr std::array<std::string_view, 4> kRepeated = {"ATTENDEE", "RRULE", "RDATE", "EXDATE"};
// The properties whose values may name a time zone.
constexpr std::array<std::string_view, 5> kZoned = {"DTSTART", "DTEND", "RECURRENCE-ID", "RDATE", "EXDATE"};

// Stands for a length too large to hold: sums stop here instead of overflowing.
constexpr int64_t kLongest = std::numeric_limits<int64_t>::max();

// ASCII digits only, whatever the locale, and defined for negative char values too, which
// std::isdigit is not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string uppered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

// Keeps empty pieces: "a,,b" gives three and an empty string gives one. The pieces are views into
// `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> out;
  for (size_t from = 0;;) {
    const size_t at = s.find(by, from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// A whole number of at most nine digits, optionally signed.
std::optional<int64_t> smallNumber(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Nine digits keep the value under a billion, which the arithmetic in lastDayOfRule relies on. A
  // sign alone is refused.
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), isDigit)) return std::nullopt;
  int64_t n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return negative ? -n : n;
}

// Where the value of an unfolded line begins: after the first ':' outside a quoted parameter.
size_t valueStart(std::string_view line) {
  // In DTSTART;TZID="A:B":20260302 the colon inside the quotes is skipped and the value begins at
  // 2026.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ':' && !quoted) return i + 1;
  }
  return std::string_view::npos;
}

// The first and last day an extra date ("20260302T090000Z", or a period "start/end" or
// "start/PT1H") covers.
std::optional<std::pair<int64_t, int64_t>> daysOfDate(std::string_view value) {
  const size_t slash = value.find('/');
  const auto first = dayOfValue(value.substr(0, slash));
  if (!first) return std::nullopt;
  if (slash == std::string_view::npos) return std::pair{*first, *first};
  const std::string_view rest = value.substr(slash + 1);
  // The end is tried as a date first; "PT1H" fails that and is read as a length. An end before the
  // start is raised to the start. "20260302T090000Z/PT1H" gives days 20514 to 20515, the hour
  // being rounded up to a day.
  if (const auto end = dayOfValue(rest)) return std::pair{*first, std::max(*first, *end)};
  if (const auto days = durationDays(rest)) return std::pair{*first, *first + *days};
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> dayOfValue(std::string_view value) {
  // Only the first eight characters are read, so a time, a trailing Z or a period's end after them
  // makes no difference.
  if (value.size() < 8 || !std::all_of(value.begin(), value.begin() + 8, isDigit)) return std::nullopt;
  auto number = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (value[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return daysFromCivil(year, month, day);
}

// Adds up number and unit pairs: "P1DT2H30M" is 86400 + 7200 + 1800 = 95400. Weeks and days are
// accepted only before the T, and hours, minutes and seconds only after it, so "P1M" is refused.
// "P" or "PT" without a number gives nothing.
std::optional<int64_t> durationSeconds(std::string_view value) {
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i >= value.size() || value[i] != 'P') return std::nullopt;
  ++i;
  int64_t seconds = 0;
  bool inTime = false, any = false;
  while (i < value.size()) {
    if (value[i] == 'T') {
      inTime = true;
      ++i;
      continue;
    }
    // Every digit counts: a number too large to hold is a length too long for any event.
    int64_t n = 0;
    size_t digits = 0;
    // The test comes before the multiplication, so n * 10 + 9 still fits; once n has reached
    // kLongest, further digits leave it there.
    for (; i < value.size() && isDigit(value[i]); ++i, ++digits)
      n = n > (kLongest - 9) / 10 ? kLongest : n * 10 + (value[i] - '0');
    if (digits == 0 || i >= value.size()) return std::nullopt;
    const char unit = value[i++];
    int64_t scale = 0;
    if (unit == 'W' && !inTime) scale = 7 * 86400;
    else if (unit == 'D' && !inTime) scale = 86400;
    else if (unit == 'H' && inTime) scale = 3600;
    else if (unit == 'M' && inTime) scale = 60;
    else if (unit == 'S' && inTime) scale = 1;
    else return std::nullopt;
    // Both the product and the sum are checked by division or subtraction first, so that neither
    // can overflow on the way to kLongest.
    const int64_t part = n > kLongest / scale ? kLongest : n * scale;
    seconds = part > kLongest - seconds ? kLongest : seconds + part;
    any = true;
  }
  if (!any) return std::nullopt;
  return negative ? 0 : seconds;  // the library takes a negative length as none
}

std::optional<int64_t> durationDays(std::string_view value) {
  const auto seconds = durationSeconds(value);
  if (!seconds) return std::nullopt;
  // Rounds up: 5400 seconds give 0 + 1 = 1 day, 86400 give exactly 1, and 0 gives 0.
  return *seconds / 86400 + (*seconds % 86400 != 0);
}

// Gives an upper bound, not the exact day. "FREQ=WEEKLY;COUNT=10" from day 20514 gives (10 + 1) *
// 1 periods of 7 days, so 20591, although the tenth week starts on 20577.
std::optional<int64_t> lastDayOfRule(std::string_view rule, int64_t startDay) {
  std::string freq;
  int64_t interval = 1, count = 0;
  std::optional<int64_t> untilDay;
  bool hasUntil = false, limits = false;
  std::vector<int64_t> monthDays;
  std::vector<std::string> days;
  bool months = false;
  for (std::string_view part : split(rule, ';')) {
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = uppered(part.substr(0, eq));
    const std::string_view value = part.substr(eq + 1);
    if (key == "FREQ") {
      freq = uppered(value);
    } else if (key == "INTERVAL") {
      const auto n = smallNumber(value);
      if (!n || *n < 1) return std::nullopt;
      interval = *n;
    } else if (key == "COUNT") {
      const auto n = smallNumber(value);
      if (!n || *n < 1) return std::nullopt;
      count = *n;
    } else if (key == "UNTIL") {
      hasUntil = true;
      untilDay = dayOfValue(value);
    } else if (key == "BYMONTHDAY") {
      for (auto v : split(value, ',')) {
        const auto n = smallNumber(v);
        if (!n) return std::nullopt;
        monthDays.push_back(*n);
      }
    } else if (key == "BYDAY") {
      for (auto v : split(value, ',')) days.push_back(uppered(v));
    } else if (key == "BYMONTH") {
      months = true;
    } else if (key != "BYHOUR" && key != "BYMINUTE" && key != "BYSECOND" && key != "WKST") {
      limits = true;  // BYSETPOS, BYWEEKNO, BYYEARDAY, another calendar's scale: periods may give nothing
    }
  }
  // An UNTIL bounds the rule however its days are picked, so the checks below are not needed. One
  // that does not read leaves untilDay empty, and so the result.
  if (hasUntil) return untilDay;
  if (count == 0 || limits) return std::nullopt;
  // The rule's periods each give an occurrence when what picks their days is found in every one:
  // every week has each weekday, every month its first 28 days and four of each weekday.
  auto ordinalWithin = [](const std::string& d, int most) {
    // Drops the two-letter weekday and keeps the number before it: "MO" leaves nothing, "-1SU"
    // leaves "-1". With `most` at 0 any number fails, so only plain weekdays pass; with 4, "5FR"
    // fails, since a month may have only four Fridays.
    const std::string_view n(d.data(), d.size() >= 2 ? d.size() - 2 : 0);
    if (n.empty()) return true;
    const auto v = smallNumber(n);
    return v && *v != 0 && std::abs(*v) <= most;
  };
  const bool plainDays = std::ranges::all_of(days, [&](const std::string& d) { return ordinalWithin(d, 0); });
  const bool fourthDays = std::ranges::all_of(days, [&](const std::string& d) { return ordinalWithin(d, 4); });
  // Days counted from a month's end are as sure as those from its start, up to 28; 29 is missing
  // from most Februaries.
  const bool early = std::ranges::all_of(monthDays, [](int64_t d) { return d != 0 && std::abs(d) <= 28; });
  const int startMonthDay = civilFromDays(startDay).day;
  int64_t periodDays = 0;
  if (freq == "DAILY") {
    // With weekdays listed, a single day may give nothing but a week cannot, so the period becomes
    // 7 days. That holds only when every day is looked at, hence the interval of 1.
    if (months || !monthDays.empty() || (!days.empty() && (interval != 1 || !plainDays))) return std::nullopt;
    periodDays = days.empty() ? 1 : 7;
  } else if (freq == "WEEKLY") {
    if (months || !monthDays.empty() || !plainDays) return std::nullopt;
    periodDays = 7;
  } else if (freq == "MONTHLY") {
    // A month day and a weekday together must both match, as in Friday the 13th, and many months
    // have no such day.
    if (months || !early || !fourthDays || (!monthDays.empty() && !days.empty())) return std::nullopt;
    // Without either list the rule repeats the start's own day of the month, and the 29th to 31st
    // are not in every month.
    if (monthDays.empty() && days.empty() && startMonthDay > 28) return std::nullopt;
    // The longest month, and below the longest year, so the bound does not fall short.
    periodDays = 31;
  } else if (freq == "YEARLY") {
    // Given months, a numbered weekday counts within the month, so up to four is certain; without
    // them only plain weekdays are accepted.
    if (!early || (!monthDays.empty() && !days.empty()) || (!days.empty() && !(months ? fourthDays : plainDays)))
      return std::nullopt;
    if (monthDays.empty() && days.empty() && startMonthDay > 28) return std::nullopt;
    periodDays = 366;
  } else {
    return std::nullopt;
  }
  // The first period may give nothing (its days before the start); each one after it gives one.
  const int64_t periods = (count + 1) * interval;  // both under a billion: no overflow
  // Leaves room to multiply by up to 366 days and still add startDay.
  if (periods > kLongest / 366 / 2) return std::nullopt;
  return startDay + periods * periodDays;
}

EventLines eventLines(std::string_view component) {
  EventLines out;
  // Capped, so that a huge event whose lines are mostly dropped does not reserve its full size.
  out.text.reserve(std::min<size_t>(component.size(), 4096));
  // Indexed as kSingle is: entries 3 and 4, tested by number below, are DTEND and DURATION, so
  // that array's order matters.
  std::array<bool, kSingle.size()> seen{};
  std::optional<int64_t> start, end, length;
  std::vector<std::string> rules;
  std::optional<std::pair<int64_t, int64_t>> dates;  // the days the extra dates cover
  bool datesPlain = true;
  size_t depth = 0;
  // Owns the bytes that line.bytes points to once a NUL has been removed, so it must live as long
  // as the line is used.
  std::string cleaned;
  ical::LineReader reader(component);
  for (ical::ContentLine line; reader.next(line);) {
    // A NUL would end the text where the library reads it: it is not part of any value.
    if (line.bytes.find('\0') != std::string_view::npos) {
      cleaned.assign(line.bytes);
      std::erase(cleaned, '\0');
      line.bytes = cleaned;
    }
    const std::string name = line.name();
    bool keep = false;
    if (name == "BEGIN") {
      // Only the outermost BEGIN is kept. An alarm inside raises the depth to 2, where its
      // properties match no branch and are dropped.
      keep = depth++ == 0;
    } else if (name == "END") {
      // The test for depth > 0 keeps a stray END from wrapping the unsigned depth.
      keep = depth > 0 && --depth == 0;
    } else if (depth == 1) {
      if (const auto at = std::ranges::find(kSingle, name); at != kSingle.end()) {
        const size_t i = size_t(at - kSingle.begin());
        keep = !seen[i];
        // Marked even if the value does not read, so a later duplicate cannot stand in for a bad
        // first one.
        seen[i] = true;
        if (keep && (name == "DTSTART" || name == "DTEND"))
          (name == "DTSTART" ? start : end) = dayOfValue(line.value());
        if (keep && name == "DURATION") {
          out.duration = durationSeconds(line.value());
          length = durationDays(line.value());
        }
        if (keep && name == "UID") out.uid = line.value();
        if (name == "RECURRENCE-ID") {
          out.repeats = out.moved = true;
          const auto range = line.parameter("RANGE");
          if (keep && range && uppered(*range) == "THISANDFUTURE") out.thisAndFuture = true;
        }
      } else if (std::ranges::find(kRepeated, name) != kRepeated.end()) {
        keep = true;
        if (name == "RRULE") {
          ++out.rules;
          rules.push_back(line.value());
        }
        if (name == "RRULE" || name == "RDATE") out.repeats = true;
      }
      if (keep && std::ranges::find(kZoned, name) != kZoned.end())
        if (auto tzid = line.parameter("TZID"); tzid && std::ranges::find(out.zones, *tzid) == out.zones.end())
          out.zones.push_back(std::move(*tzid));
    }
    if (!keep) continue;
    if (depth == 1 && (name == "EXDATE" || name == "RDATE")) {
      // One line of many values becomes lines of a few each, the parameters on every one.
      const std::string whole = line.unfoldedText();
      const size_t at = valueStart(whole);
      const std::string_view head = std::string_view(whole).substr(0, at == std::string::npos ? whole.size() : at);
      const auto values =
          at == std::string::npos ? std::vector<std::string_view>{} : split(std::string_view(whole).substr(at), ',');
      // 250 values become lines of 100, 100 and 50. A line with no ':' has no values, so nothing
      // of it is written.
      for (size_t from = 0; from < values.size(); from += EventLines::kValuesPerLine) {
        out.text.append(head);
        for (size_t i = from; i < std::min(values.size(), from + EventLines::kValuesPerLine); ++i) {
          if (i > from) out.text += ',';
          out.text.append(values[i]);
        }
        out.text += "\r\n";
        ++out.lines;
      }
      if (name == "RDATE")
        for (std::string_view v : values) {
          const auto covered = daysOfDate(v);
          // One date that cannot be placed makes the whole range unknown, since it might lie
          // anywhere.
          if (!covered) datesPlain = false;
          else
            dates = dates ? std::pair{std::min(dates->first, covered->first), std::max(dates->second, covered->second)}
                          : *covered;
        }
      continue;
    }
    out.text.append(line.bytes);
    // The last line of the component may come without a line break; the next one written would
    // otherwise join it.
    if (!line.bytes.ends_with("\n")) out.text += "\r\n";
    ++out.lines;
  }
  if (!start) return out;
  // The length in days of each occurrence, when its lines say.
  std::optional<int64_t> days;
  // A readable end wins over a duration. One that lies before the start counts as no length.
  if (end) days = std::max<int64_t>(0, *end - *start);
  else if (length) days = *length;
  else if (!seen[3] && !seen[4]) days = 1;  // a day long at most
  // Reached when an end or duration was given but did not read: guessing a length could place the
  // event too early.
  if (!days) return out;
  if (out.moved || !out.repeats) {
    // A moved occurrence is the one occurrence its own times give.
    out.firstDay = start;
    // Cannot overflow: even a duration capped at kLongest seconds is only about 10^14 days.
    out.lastDay = *start + *days;
    return out;
  }
  if (!datesPlain) return out;
  int64_t first = *start, last = *start;
  if (dates) {
    // An extra date may lie before the event's own start, so the first day can move back as well.
    first = std::min(first, dates->first);
    last = std::max(last, dates->second);
  }
  for (const auto& rule : rules) {
    const auto ruleEnd = lastDayOfRule(rule, *start);
    // One rule without a known last day leaves both days unset, whatever the other rules say.
    if (!ruleEnd) return out;
    last = std::max(last, *ruleEnd);
  }
  out.firstDay = first;
  // `last` is a day on which an occurrence may start, so its length is added. Ten weekly one-hour
  // meetings from day 20514 give 20591 + 1 = 20592.
  out.lastDay = last > kLongest - *days ? kLongest : last + *days;
  return out;
}

}  // namespace dorvu::meeting::internal
