#include "meeting/due_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "meeting/internal/notes_text_util.h"
#include "platform/interface_text.h"
#include "storage/regular_expression.h"
#include "text/reminder_time_parser.h"

namespace dorvu::meeting::DueTime {

using text::ReminderTimeParser;

namespace {
ReminderTimeParser::RuleSet ruleSetOf(Rules r) {
  switch (r) {
    case Rules::Norwegian: return ReminderTimeParser::RuleSet::Norwegian;
    case Rules::English: return ReminderTimeParser::RuleSet::English;
    case Rules::Swedish: break;
  }
  return ReminderTimeParser::RuleSet::Swedish;
}

// A day written in the when-column the way people type rather than say it: an ISO date, a week
// number ("v. 12", "uke 12", "week 12": that week's Monday) or a count of weeks ("om 2 veckor",
// "in a week"). The spoken rules know none of these, so they are read first and taken out of the
// text; a clock time in the rest still applies to that day.
struct WrittenDay {
  double day = 0;
  RegularExpression::Range range;
};

std::optional<WrittenDay> writtenDay(const std::string& text, const Calendar& cal, double now) {
  const double today = cal.startOfDay(now);
  const auto nowDay = cal.components(today);
  auto iso = cachedRegularExpression("(?<!\\d)(\\d{4})-(\\d{2})-(\\d{2})(?!\\d)", RegularExpression::None);
  if (iso) {
    for (const auto& m : iso->matchesWithGroups(text)) {
      auto n = [&](int g) { return int(internal::asciiNumber(internal::group(text, m.groups[g])).value_or(0)); };
      if (auto d = cal.date(n(0), n(1), n(2))) return WrittenDay{*d, m.whole};
    }
  }
  auto weeks = cachedRegularExpression(
      "(?<![\\p{L}\\p{N}])(?:om|in)\\s+(\\d{1,2}|en|ett|et|ei|a|one)\\s+(?:veckor|vecka|veckan|uker|uke|weeks|week)(?![\\p{L}\\p{N}])",
      RegularExpression::CaseInsensitive);
  if (weeks) {
    for (const auto& m : weeks->matchesWithGroups(text)) {
      const long n = internal::asciiNumber(internal::group(text, m.groups[0])).value_or(1);
      if (auto d = cal.addingDays(today, int(7 * n))) return WrittenDay{*d, m.whole};
    }
  }
  auto weekNumber =
      cachedRegularExpression("(?<![\\p{L}\\p{N}])(?:vecka|v|uke|u|week|wk|w)\\.?\\s*(\\d{1,2})(?![\\p{L}\\p{N}])",
                              RegularExpression::CaseInsensitive);
  if (weekNumber) {
    for (const auto& m : weekNumber->matchesWithGroups(text)) {
      const long week = internal::asciiNumber(internal::group(text, m.groups[0])).value_or(0);
      if (week < 1 || week > 53) continue;
      // ISO week 1 is the week that holds 4 January; a week already over is next year's.
      for (int year : {nowDay.year, nowDay.year + 1}) {
        const auto jan4 = cal.date(year, 1, 4);
        if (!jan4) break;
        const int mondayFirst = (cal.weekday(*jan4) + 5) % 7;
        const auto monday = cal.addingDays(*jan4, -mondayFirst + int(7 * (week - 1)));
        const auto sunday = monday ? cal.addingDays(*monday, 6) : std::nullopt;
        if (monday && sunday && *sunday >= today) return WrittenDay{*monday, m.whole};
      }
    }
  }
  return std::nullopt;
}
}  // namespace

Rules rulesFor(std::string_view code) {
  switch (ReminderTimeParser::ruleSet(code)) {
    case ReminderTimeParser::RuleSet::Norwegian: return Rules::Norwegian;
    case ReminderTimeParser::RuleSet::English: return Rules::English;
    case ReminderTimeParser::RuleSet::Swedish: break;
  }
  return Rules::Swedish;
}

// The one due-time reader of the program, in the user's time zone: the when-column of an action
// item is read like a reminder said by voice.
std::optional<Due> read(std::string_view input, Rules rules, double now) {
  const Calendar cal = Calendar::current();
  std::string text(input);
  const auto written = writtenDay(text, cal, now);
  if (written) text.replace(written->range.start, written->range.end - written->range.start, " ");
  const auto result = ReminderTimeParser::parse(text, ReminderTimeParser::languageCode(ruleSetOf(rules)), now, cal);
  if (written) {
    if (result.due && result.hasTime) {
      const auto day = cal.components(written->day);
      const auto clock = cal.components(*result.due);
      if (auto at = cal.date(day.year, day.month, day.day, clock.hour, clock.minute)) return Due{*at, true};
    }
    return Due{written->day, false};
  }
  if (!result.due) return std::nullopt;
  return Due{*result.due, result.hasTime};
}

std::string describe(const Due& due) {
  // Day, month and year in the interface's words ("5 Mar 2025", "5 mars 2025"), the clock 24-hour.
  const Calendar calendar = Calendar::current();
  const std::string locale = interface_text::locale();
  const std::string day = calendar.format(std::floor(due.at), "d MMM yyyy", locale);
  if (!due.hasTime) return day;
  return day + ", " + calendar.format(std::floor(due.at), "HH:mm", locale);
}

}  // namespace dorvu::meeting::DueTime
