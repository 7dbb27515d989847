#include "meeting/internal/event_lines.h"

#include <algorithm>
#include <array>

#include "meeting/internal/recurrence.h"
#include "platform/ical_text.h"

namespace dorvu::meeting::internal {

namespace {

// The properties the reader looks at: each of these once (the library takes the first), and these
// as often as they come.
constexpr std::array<std::string_view, 9> kSingle = {"UID", "SUMMARY",  "DTSTART",     "DTEND",        "DURATION",
                                                     "URL", "LOCATION", "DESCRIPTION", "RECURRENCE-ID"};
constexpr std::array<std::string_view, 4> kRepeated = {"ATTENDEE", "RRULE", "RDATE", "EXDATE"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int64_t> dayOfValue(std::string_view value) {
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

std::optional<int64_t> durationDays(std::string_view value) {
  size_t i = 0;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    if (value[i] == '-') return 0;  // the library takes a negative length as none
    ++i;
  }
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
    int64_t n = 0;
    size_t digits = 0;
    while (i < value.size() && isDigit(value[i]) && digits < 9) n = n * 10 + (value[i++] - '0'), ++digits;
    if (digits == 0 || i >= value.size()) return std::nullopt;
    const char unit = value[i++];
    if (unit == 'W' && !inTime) seconds += n * 7 * 86400;
    else if (unit == 'D' && !inTime) seconds += n * 86400;
    else if (unit == 'H' && inTime) seconds += n * 3600;
    else if (unit == 'M' && inTime) seconds += n * 60;
    else if (unit == 'S' && inTime) seconds += n;
    else return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  return (seconds + 86399) / 86400;
}

EventLines eventLines(std::string_view component) {
  EventLines out;
  out.text.reserve(std::min<size_t>(component.size(), 4096));
  std::array<bool, kSingle.size()> seen{};
  std::optional<int64_t> start, end, length;
  size_t depth = 0;
  ical::LineReader reader(component);
  for (ical::ContentLine line; reader.next(line);) {
    const std::string name = line.name();
    bool keep = false;
    if (name == "BEGIN") {
      keep = depth++ == 0;
    } else if (name == "END") {
      keep = depth > 0 && --depth == 0;
    } else if (depth == 1) {
      if (const auto at = std::ranges::find(kSingle, name); at != kSingle.end()) {
        const size_t i = size_t(at - kSingle.begin());
        keep = !seen[i];
        seen[i] = true;
        if (keep && (name == "DTSTART" || name == "DTEND"))
          (name == "DTSTART" ? start : end) = dayOfValue(line.value());
        if (keep && name == "DURATION") length = durationDays(line.value());
        if (name == "RECURRENCE-ID") out.repeats = true;
      } else if (std::ranges::find(kRepeated, name) != kRepeated.end()) {
        keep = true;
        if (name == "RRULE") ++out.rules;
        if (name == "RRULE" || name == "RDATE") out.repeats = true;
      }
    }
    if (!keep) continue;
    out.text.append(line.bytes);
    if (!line.bytes.ends_with("\n")) out.text += "\r\n";
    ++out.lines;
  }
  if (start) {
    out.firstDay = start;
    if (end) out.lastDay = std::max(*start, *end);
    else if (length) out.lastDay = *start + *length;
    else if (!seen[3] && !seen[4]) out.lastDay = *start + 1;  // a day long at most
  }
  return out;
}

}  // namespace dorvu::meeting::internal
