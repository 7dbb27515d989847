#include "meeting/due_time.h"

#include <cmath>
#include <ctime>
#include <map>
#include <vector>

#include "meeting/internal/notes_text_util.h"
#include "platform/unicode_text.h"
#include "storage/regular_expression.h"

namespace dorvu::meeting::DueTime {

namespace {

struct Words {
  std::vector<std::string> today, tomorrow, afterTomorrow, nextWeek, week;  // week: "v", "vecka"
  std::vector<std::string> weekdays;  // Monday first
  std::vector<std::vector<std::string>> months;  // January first, each with its forms
  std::vector<std::string> clock;  // the words before a clock time ("kl", "at")
  std::string days, weeks;         // "dagar", "veckor" after a number
  std::string in;                  // "om", "in"
  std::vector<std::string> one;    // "en", "ett", "a"
};

const Words& words(Rules r) {
  static const Words sv{{"idag", "i dag"},
                        {"imorgon", "i morgon"},
                        {"i övermorgon", "övermorgon"},
                        {"nästa vecka"},
                        {"vecka", "v"},
                        {"måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag", "söndag"},
                        {{"januari", "jan"}, {"februari", "feb"}, {"mars", "mar"}, {"april", "apr"}, {"maj"},
                         {"juni", "jun"}, {"juli", "jul"}, {"augusti", "aug"}, {"september", "sept", "sep"},
                         {"oktober", "okt"}, {"november", "nov"}, {"december", "dec"}},
                        {"klockan", "kl"},
                        "dagar",
                        "veckor",
                        "om",
                        {"en", "ett"}};
  static const Words no{{"i dag", "idag"},
                        {"i morgen", "imorgen"},
                        {"i overmorgen", "overmorgen"},
                        {"neste uke"},
                        {"uke", "u"},
                        {"mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag", "søndag"},
                        {{"januar", "jan"}, {"februar", "feb"}, {"mars", "mar"}, {"april", "apr"}, {"mai"},
                         {"juni", "jun"}, {"juli", "jul"}, {"august", "aug"}, {"september", "sept", "sep"},
                         {"oktober", "okt"}, {"november", "nov"}, {"desember", "des"}},
                        {"klokka", "klokken", "kl"},
                        "dager",
                        "uker",
                        "om",
                        {"en", "ett", "én"}};
  static const Words en{{"today"},
                        {"tomorrow"},
                        {"the day after tomorrow", "day after tomorrow"},
                        {"next week"},
                        {"week", "w", "wk"},
                        {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"},
                        {{"january", "jan"}, {"february", "feb"}, {"march", "mar"}, {"april", "apr"}, {"may"},
                         {"june", "jun"}, {"july", "jul"}, {"august", "aug"}, {"september", "sept", "sep"},
                         {"october", "oct"}, {"november", "nov"}, {"december", "dec"}},
                        {"at"},
                        "days",
                        "weeks",
                        "in",
                        {"a", "one"}};
  return r == Rules::Norwegian ? no : r == Rules::English ? en : sv;
}

std::string choices(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& w : list) out += (out.empty() ? "" : "|") + RegularExpression::escapedPattern(w);
  return out;
}

std::string alternation(const std::vector<std::string>& list) { return "(?:" + choices(list) + ")"; }

// The whole words of the list as a pattern group.
std::optional<RegularExpression::Range> findWords(const std::string& text, const std::vector<std::string>& list) {
  auto re = cachedRegularExpression("(?<![\\p{L}\\p{N}])" + alternation(list) + "(?![\\p{L}\\p{N}])",
                                    RegularExpression::CaseInsensitive);
  return re ? re->firstMatch(text) : std::nullopt;
}

std::tm localDay(double at) {
  const time_t t = time_t(std::floor(at));
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return tm;
}

double toTime(std::tm tm) {
  tm.tm_isdst = -1;
  return double(std::mktime(&tm));
}

std::tm addDays(std::tm tm, int days) {
  tm.tm_mday += days;
  tm.tm_isdst = -1;
  std::mktime(&tm);  // normalises
  return tm;
}

int weekdayMondayFirst(const std::tm& tm) { return (tm.tm_wday + 6) % 7; }

struct Clock {
  int hour = 0, minute = 0;
};

std::optional<Clock> readClock(const std::string& text, const Words& w, Rules rules) {
  // "kl 14", "kl. 14:30", "klockan 9.15", "at 3 pm", "15:00", "3pm"
  const std::string lead = "(?:" + alternation(w.clock) + "\\.?\\s*)";
  auto explicitTime = cachedRegularExpression(
      "(?<![\\p{L}\\p{N}])(?:" + lead + "(\\d{1,2})(?:[:.](\\d{2}))?|(\\d{1,2})[:.](\\d{2}))\\s*(am|pm|a\\.m\\.|p\\.m\\.)?(?![\\p{L}\\p{N}])",
      RegularExpression::CaseInsensitive);
  auto ampm = cachedRegularExpression("(?<![\\p{L}\\p{N}])(\\d{1,2})\\s*(am|pm)(?![\\p{L}\\p{N}])",
                                      RegularExpression::CaseInsensitive);
  std::optional<long> h, m;
  std::string suffix;
  if (explicitTime)
    for (const auto& match : explicitTime->matchesWithGroups(text)) {
      if (match.groups[0]) {
        h = internal::asciiNumber(internal::group(text, match.groups[0]));
        m = match.groups[1] ? internal::asciiNumber(internal::group(text, match.groups[1])) : std::optional<long>(0);
      } else {
        h = internal::asciiNumber(internal::group(text, match.groups[2]));
        m = internal::asciiNumber(internal::group(text, match.groups[3]));
      }
      suffix = unicode::lowercased(internal::group(text, match.groups[4]));
      break;
    }
  if (!h && rules == Rules::English && ampm)
    for (const auto& match : ampm->matchesWithGroups(text)) {
      h = internal::asciiNumber(internal::group(text, match.groups[0]));
      m = 0;
      suffix = unicode::lowercased(internal::group(text, match.groups[1]));
      break;
    }
  if (!h || !m || *h > 24 || *m > 59) return std::nullopt;
  long hour = *h;
  if (suffix.starts_with("p") && hour < 12) hour += 12;
  if (suffix.starts_with("a") && hour == 12) hour = 0;
  if (hour == 24) hour = 0;
  return Clock{int(hour), int(*m)};
}

std::optional<std::tm> readDay(const std::string& text, const Words& w, Rules rules, const std::tm& today) {
  if (findWords(text, w.afterTomorrow)) return addDays(today, 2);
  if (findWords(text, w.tomorrow)) return addDays(today, 1);
  if (findWords(text, w.today)) return today;
  if (findWords(text, w.nextWeek)) return addDays(today, 7 - weekdayMondayFirst(today));
  // "om 3 dagar", "in a week"
  auto offset = cachedRegularExpression("(?<![\\p{L}\\p{N}])" + RegularExpression::escapedPattern(w.in) +
                                            "\\s+(\\d{1,3}|" + choices(w.one) + ")\\s+(\\p{L}+)",
                                        RegularExpression::CaseInsensitive);
  if (offset)
    for (const auto& m : offset->matchesWithGroups(text)) {
      const std::string count = unicode::lowercased(internal::group(text, m.groups[0]));
      const std::string unit = unicode::lowercased(internal::group(text, m.groups[1]));
      const long n = internal::asciiNumber(count).value_or(1);
      const bool isWeek = unit == w.weeks || unit == w.week.front() || unit.starts_with(w.week.front());
      const bool isDay = unit == w.days || unit.starts_with(w.days.substr(0, 3));
      if (isWeek) return addDays(today, int(7 * n));
      if (isDay) return addDays(today, int(n));
    }
  // ISO dates and day/month forms
  auto iso = cachedRegularExpression("(?<!\\d)(\\d{4})-(\\d{2})-(\\d{2})(?!\\d)", RegularExpression::None);
  if (iso)
    for (const auto& m : iso->matchesWithGroups(text)) {
      std::tm d = today;
      d.tm_year = int(internal::asciiNumber(internal::group(text, m.groups[0])).value_or(1900) - 1900);
      d.tm_mon = int(internal::asciiNumber(internal::group(text, m.groups[1])).value_or(1) - 1);
      d.tm_mday = int(internal::asciiNumber(internal::group(text, m.groups[2])).value_or(1));
      return addDays(d, 0);
    }
  for (size_t month = 0; month < w.months.size(); ++month) {
    const std::string name = alternation(w.months[month]);
    auto dayFirst = cachedRegularExpression("(?<![\\p{L}\\p{N}])(\\d{1,2})(?:\\.|:e|:a|st|nd|rd|th)?\\s+" + name +
                                                "\\.?(?![\\p{L}])",
                                            RegularExpression::CaseInsensitive);
    auto monthFirst = cachedRegularExpression("(?<![\\p{L}\\p{N}])" + name + "\\.?\\s+(\\d{1,2})(?:st|nd|rd|th)?(?![\\p{L}\\p{N}])",
                                              RegularExpression::CaseInsensitive);
    std::optional<long> day;
    if (dayFirst)
      for (const auto& m : dayFirst->matchesWithGroups(text)) {
        day = internal::asciiNumber(internal::group(text, m.groups[0]));
        break;
      }
    if (!day && monthFirst && rules == Rules::English)
      for (const auto& m : monthFirst->matchesWithGroups(text)) {
        day = internal::asciiNumber(internal::group(text, m.groups[0]));
        break;
      }
    if (!day || *day < 1 || *day > 31) continue;
    std::tm d = today;
    d.tm_mon = int(month);
    d.tm_mday = int(*day);
    d = addDays(d, 0);
    // A date already past this year means next year's.
    if (toTime(d) < toTime(today)) {
      d.tm_year += 1;
      d = addDays(d, 0);
    }
    return d;
  }
  // Week numbers: "v. 12", "vecka 12", "uke 12", "week 12": that week's Monday.
  auto weekNumber = cachedRegularExpression("(?<![\\p{L}\\p{N}])" + alternation(w.week) + "\\.?\\s*(\\d{1,2})(?![\\p{L}\\p{N}])",
                                            RegularExpression::CaseInsensitive);
  if (weekNumber)
    for (const auto& m : weekNumber->matchesWithGroups(text)) {
      const long week = internal::asciiNumber(internal::group(text, m.groups[0])).value_or(0);
      if (week < 1 || week > 53) break;
      // The Monday of ISO week 1 is the Monday of the week that holds 4 January.
      std::tm jan4 = today;
      jan4.tm_mon = 0;
      jan4.tm_mday = 4;
      jan4 = addDays(jan4, 0);
      std::tm monday = addDays(jan4, -weekdayMondayFirst(jan4) + int(7 * (week - 1)));
      if (toTime(addDays(monday, 6)) < toTime(today)) {  // a week already past: next year's
        jan4.tm_year += 1;
        jan4 = addDays(jan4, 0);
        monday = addDays(jan4, -weekdayMondayFirst(jan4) + int(7 * (week - 1)));
      }
      return monday;
    }
  for (size_t i = 0; i < w.weekdays.size(); ++i) {
    if (!findWords(text, {w.weekdays[i], w.weekdays[i] + (rules == Rules::English ? "s" : "en")})) continue;
    int ahead = int(i) - weekdayMondayFirst(today);
    if (ahead <= 0) ahead += 7;
    return addDays(today, ahead);
  }
  return std::nullopt;
}

}  // namespace

Rules rulesFor(std::string_view code) {
  const std::string lower = unicode::lowercased(code);
  if (lower == "no" || lower == "nb" || lower == "nn") return Rules::Norwegian;
  if (lower == "en") return Rules::English;
  return Rules::Swedish;
}

std::optional<Due> read(std::string_view input, Rules rules, double now) {
  const std::string text = unicode::lowercased(input);
  const Words& w = words(rules);
  const std::tm today = localDay(now);
  auto day = readDay(text, w, rules, today);
  auto clock = readClock(text, w, rules);
  if (!day && !clock) return std::nullopt;
  std::tm at = day ? *day : today;
  if (!clock) return Due{toTime(at), false};
  at.tm_hour = clock->hour;
  at.tm_min = clock->minute;
  // A clock time alone that has passed already is the next day's.
  if (!day && toTime(at) <= now) at = addDays(at, 1);
  return Due{toTime(at), true};
}

std::string describe(const Due& due) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = time_t(std::floor(due.at));
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string out = std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " + std::to_string(tm.tm_year + 1900);
  if (due.hasTime) {
    char clock[16];
    std::snprintf(clock, sizeof clock, ", %02d:%02d", tm.tm_hour, tm.tm_min);
    out += clock;
  }
  return out;
}

}  // namespace dorvu::meeting::DueTime
