/*
 * Turns a dictated phrase into a reminder title and a due time, and describes due times in words.
 * parse builds a Scan over the text, runs the rules of one language and then calls makeResult.
 * Each phrase a rule accepts is cut out of the shared working text, so what is left at the end
 * becomes the title. The actions record day, period and time in fields of the Scan, which
 * makeResult combines with the current time. Clock times are first collected by offerTime, and
 * settleTime has to run before makeResult can see the chosen one.
 */
#include "text/reminder_time_parser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "text/internal/reminder_scan.h"

namespace dorvu::text {

using internal::toU16;
using internal::toU8;

namespace internal {

icu::UnicodeString toU16(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

std::string toU8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::vector<RawMatch> findAll(const icu::UnicodeString& text, std::string_view pattern) {
  std::vector<RawMatch> out;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(toU16(pattern), UREGEX_CASE_INSENSITIVE, parse, status));
  if (U_FAILURE(status) || !compiled) return out;  // a pattern that does not compile matches nothing
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return out;
  // All matches are gathered before the caller edits anything, so the positions hold for the text
  // as it was passed in. After an edit, they no longer fit what follows it.
  while (matcher->find(status) && U_SUCCESS(status)) {
    RawMatch m;
    m.start = matcher->start(status);
    m.end = matcher->end(status);
    const int32_t groups = matcher->groupCount();
    for (int32_t g = 0; g <= groups; ++g) {
      const int32_t s = matcher->start(g, status);
      if (U_FAILURE(status) || s < 0) {
        // A group that took no part has no start position. Its empty entry keeps the later groups
        // at their own numbers, and the status is cleared so that it can't end the search.
        status = U_ZERO_ERROR;
        m.groups.emplace_back();
        continue;
      }
      m.groups.push_back(toU8(matcher->group(g, status)));
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace internal

namespace {

bool isBlankUnit(UChar c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

std::string lower(std::string_view s) { return unicode::lowercased(s); }

// Digits only after an optional sign, within 64 bits.
std::optional<int64_t> decimal(std::string_view s, bool allowMinus) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || (allowMinus && s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int d = s[i] - '0';
    // Tested before the multiplication, so the sum can't pass the largest 64-bit value. For
    // 9223372036854775808, the last digit 8 lowers the limit to 922337203685477579, one below the
    // value read so far, and nothing is returned.
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

// Units run from 1 to 19 and are looked up whole; tens are also tried as the first part of a
// compound. Together they cover the number words up to 59.
struct NumberWords {
  std::map<std::string, int> units;
  std::vector<std::pair<std::string, int>> tens;
};

const NumberWords& numberWords(ReminderTimeParser::RuleSet rs) {
  using RS = ReminderTimeParser::RuleSet;
  static const NumberWords sv{
      {{"en", 1},       {"ett", 1},     {"två", 2},     {"tre", 3},      {"fyra", 4},   {"fem", 5},    {"sex", 6},
       {"sju", 7},      {"åtta", 8},    {"nio", 9},     {"tio", 10},     {"elva", 11},  {"tolv", 12},  {"tretton", 13},
       {"fjorton", 14}, {"femton", 15}, {"sexton", 16}, {"sjutton", 17}, {"arton", 18}, {"nitton", 19}},
      {{"tjugo", 20}, {"trettio", 30}, {"fyrtio", 40}, {"femtio", 50}}};
  static const NumberWords no{
      {{"en", 1},      {"ei", 1},       {"ett", 1},     {"et", 1},     {"to", 2},       {"tre", 3},
       {"fire", 4},    {"fem", 5},      {"seks", 6},    {"sju", 7},    {"syv", 7},      {"åtte", 8},
       {"ni", 9},      {"ti", 10},      {"elleve", 11}, {"tolv", 12},  {"tretten", 13}, {"fjorten", 14},
       {"femten", 15}, {"seksten", 16}, {"sytten", 17}, {"atten", 18}, {"nitten", 19}},
      {{"tjue", 20}, {"tyve", 20}, {"tretti", 30}, {"tredve", 30}, {"førti", 40}, {"femti", 50}}};
  static const NumberWords en{{{"one", 1},
                               {"two", 2},
                               {"three", 3},
                               {"four", 4},
                               {"five", 5},
                               {"six", 6},
                               {"seven", 7},
                               {"eight", 8},
                               {"nine", 9},
                               {"ten", 10},
                               {"eleven", 11},
                               {"twelve", 12},
                               {"thirteen", 13},
                               {"fourteen", 14},
                               {"fifteen", 15},
                               {"sixteen", 16},
                               {"seventeen", 17},
                               {"eighteen", 18},
                               {"nineteen", 19}},
                              {{"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50}}};
  switch (rs) {
    case RS::Norwegian: return no;
    case RS::English: return en;
    case RS::Swedish: break;
  }
  return sv;
}

}  // namespace

// ---- rule sets and numbers ----

ReminderTimeParser::RuleSet ReminderTimeParser::ruleSet(std::string_view languageCode) {
  // Only the bare codes are recognised. Everything else, an empty code included, gets the Swedish
  // rules.
  const std::string code = lower(languageCode);
  if (code == "no" || code == "nb" || code == "nn") return RuleSet::Norwegian;
  if (code == "en") return RuleSet::English;
  return RuleSet::Swedish;
}

const char* ReminderTimeParser::languageCode(RuleSet ruleSet) {
  switch (ruleSet) {
    case RuleSet::Norwegian: return "no";
    case RuleSet::English: return "en";
    case RuleSet::Swedish: break;
  }
  return "sv";
}

std::optional<int64_t> ReminderTimeParser::readNumber(std::string_view word, std::string_view languageCode) {
  // Lower-casing and trimming come first because the tables hold lower-case words without marks:
  // "Fem," is looked up as "fem".
  const std::string t = unicode::trimIf(lower(word), [](char32_t c) { return unicode::isPunctuation(c); });
  if (t.empty()) return std::nullopt;
  if (auto n = decimal(t, false)) return n;
  const NumberWords& w = numberWords(ruleSet(languageCode));
  if (auto it = w.units.find(t); it != w.units.end()) return it->second;
  for (const auto& [tens, value] : w.tens)
    if (t == tens) return value;
  for (const auto& [tens, value] : w.tens) {
    if (!t.starts_with(tens)) continue;
    std::string_view rest = std::string_view(t).substr(tens.size());
    while (!rest.empty() && (rest.front() == '-' || rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // "tjugofem" leaves "fem" and gives 20 + 5 = 25, and "twenty-five" gives the same once the
    // hyphen is skipped. The limit of 9 refuses "tjugotio". No tens word in a list begins another
    // one, so a failure here is final.
    if (auto it = w.units.find(std::string(rest)); it != w.units.end() && it->second <= 9) return value + it->second;
    return std::nullopt;
  }
  return std::nullopt;
}

// Pieces consisting of punctuation alone vanish, so callers that count neighbouring words count
// real words.
std::vector<std::string> ReminderTimeParser::words(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& piece : unicode::splitWhitespace(lower(text))) {
    std::string w = unicode::trimIf(piece, [](char32_t c) { return unicode::isPunctuation(c); });
    if (!w.empty()) out.push_back(std::move(w));
  }
  return out;
}

// ---- the title ----

std::pair<std::string, std::optional<std::string>> ReminderTimeParser::cleanTitle(std::string_view text,
                                                                                  RuleSet ruleSet) {
  // Turns each run of white space into one blank and copies the other characters byte for byte.
  // Cutting phrases out of the working text leaves such runs behind.
  auto collapse = [](const std::string& s) {
    std::string out;
    bool space = false;
    for (size_t i = 0; i < s.size();) {
      const size_t at = i;
      const char32_t c = unicode::decode(s, i);
      if (unicode::isWhiteSpace(c)) {
        space = true;
        continue;
      }
      if (space) out += ' ';
      space = false;
      out.append(s, at, i - at);
    }
    if (space) out += ' ';
    return out;
  };
  std::string t = collapse(std::string(text));
  t = unicode::trimIf(t, [](char32_t c) { return unicode::isWhiteSpace(c) || unicode::isPunctuation(c); });

  // Longer phrases come before their own beginnings, because the first match is taken and just one
  // is removed. "om att ringa" gives the title "Ringa" and the lead "om att"; with "om " first,
  // "att ringa" would remain. The blank at the end keeps "om" from matching the start of
  // "omstart".
  static const std::vector<std::string> sv = {"om att ", "att ", "om "};
  static const std::vector<std::string> no = {"om å ", "på å ", "om at ", "på at ", "å ", "at ", "om ", "på "};
  static const std::vector<std::string> en = {"to ", "about ", "that ", "of "};
  const auto& connectives = ruleSet == RuleSet::Norwegian ? no : ruleSet == RuleSet::English ? en : sv;
  std::optional<std::string> lead;
  for (const auto& c : connectives) {
    if (t.size() < c.size() || lower(std::string_view(t).substr(0, c.size())) != c) continue;
    t = t.substr(c.size());
    lead = unicode::trimWhitespace(c);
    break;
  }
  // No blank before these marks.
  std::string joined;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ' ') {
      size_t j = i;
      while (j < t.size() && t[j] == ' ') ++j;
      if (j < t.size() && (t[j] == ',' || t[j] == '.' || t[j] == '!' || t[j] == '?')) {
        // Stops one short of the mark, since the loop's own step moves on to it: "ring , nu"
        // becomes "ring, nu".
        i = j - 1;
        continue;
      }
    }
    joined += t[i];
  }
  // A second trim is needed because removing the connective can bring a mark to the front: "om -
  // ringa" leaves "- ringa".
  t = unicode::trimIf(joined, [](char32_t c) {
    return unicode::isWhiteSpace(c) || c == U',' || c == U'.' || c == U';' || c == U':' || c == U'-' || c == U'\u2013';
  });
  if (!t.empty()) {
    size_t i = 0;
    unicode::decode(t, i);
    icu::UnicodeString first = toU16(std::string_view(t).substr(0, i));
    // Upper-casing a string under the root locale doesn't depend on the user's language, and one
    // letter may become several. The rest of the title is kept as dictated.
    first.toUpper(icu::Locale::getRoot());
    t = toU8(first) + t.substr(i);
  }
  return {t, lead};
}

// ---- the due description ----

std::string ReminderTimeParser::formatDue(std::string_view format, double date, const Calendar& calendar,
                                          std::string_view locale) {
  const bool fixed = format == "HH:mm" || !std::string(locale).starts_with("sv");
  return calendar.format(date, format, locale, !fixed);
}

std::string ReminderTimeParser::dueDescription(std::optional<double> due, bool hasTime, double now,
                                               const Calendar& calendar, const std::string& locale) {
  if (!due) return i18nc("Reminder due description", "no time set");
  // The year is shown for days in another year, apart from tomorrow: on the last day of December,
  // the next day is described without its year.
  const bool sameYear = calendar.components(*due).year == calendar.components(now).year;
  std::string dayText;
  if (calendar.sameDay(*due, now)) {
    dayText =
        i18nc("Reminder due description: %1 is a date", "today, %1", formatDue("EEE MMM d", *due, calendar, locale));
  } else if (auto tomorrow = calendar.addingDays(now, 1); tomorrow && calendar.sameDay(*due, *tomorrow)) {
    dayText =
        i18nc("Reminder due description: %1 is a date", "tomorrow, %1", formatDue("EEE MMM d", *due, calendar, locale));
  } else {
    dayText = formatDue(sameYear ? "EEE MMM d" : "EEE MMM d yyyy", *due, calendar, locale);
  }
  if (!hasTime) return dayText;
  return i18nc("Reminder due description: a day, then a time", "%1 at %2", dayText,
               formatDue("HH:mm", *due, calendar, locale));
}

ReminderTimeParser::Result ReminderTimeParser::parse(std::string_view text, std::string_view languageCode, double now,
                                                     const Calendar& calendar) {
  const RuleSet rs = ruleSet(languageCode);
  Scan scan(text, now, calendar);
  // The rules have to run first, since makeResult takes the title from the words they leave.
  scan.applyRules(rs);
  return scan.makeResult(rs);
}

// ---- the scan ----

const std::string& Scan::Match::group(size_t i) const {
  // The reference returned for a group that doesn't exist must outlive the call, hence the static
  // string. Actions can ask for optional groups without checking the count.
  static const std::string empty;
  return i < groups.size() ? groups[i] : empty;
}

Scan::Scan(std::string_view text, double now_, const Calendar& calendar_)
    : now(now_), calendar(calendar_), m(std::make_unique<Impl>()) {
  // One blank at each end, and every run of white space as one blank, so that patterns see
  // words apart the same way whatever was dictated.
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  std::unique_ptr<icu::RegexPattern> spaces(icu::RegexPattern::compile(u"\\s+", 0, parse, status));
  icu::UnicodeString body = toU16(text);
  if (U_SUCCESS(status) && spaces) {
    std::unique_ptr<icu::RegexMatcher> matcher(spaces->matcher(body, status));
    if (U_SUCCESS(status) && matcher) body = matcher->replaceAll(u" ", status);
  }
  m->working = icu::UnicodeString(u" ") + body + icu::UnicodeString(u" ");
  today = calendar.startOfDay(now);
  // Before five in the morning, the speaker's day is taken to be the one before. At 02:00 on a
  // Tuesday the anchor is Monday, so one day ahead is Tuesday, while `today` remains the
  // calendar's Tuesday.
  smallHours = calendar.components(now).hour < 5;
  anchor = smallHours ? calendar.addingDays(today, -1).value_or(today) : today;
}

Scan::~Scan() = default;

std::string Scan::working() const { return toU8(m->working); }

void Scan::applyRules(RuleSet ruleSet) {
  switch (ruleSet) {
    case RuleSet::Swedish: applySwedishRules(); break;
    case RuleSet::Norwegian: applyNorwegianRules(); break;
    case RuleSet::English: applyEnglishRules(); break;
  }
}

Scan::Match Scan::Impl::matchOf(const internal::RawMatch& raw) const {
  Match match;
  match.groups = raw.groups;
  // The word right after: blanks skipped, then letters and apostrophes.
  int32_t i = raw.end;
  const int32_t n = working.length();
  while (i < n && isBlankUnit(working.charAt(i))) ++i;
  int32_t start = i;
  while (i < n) {
    // Reads whole code points and steps by their length in units, so a letter outside the basic
    // plane isn't split.
    const UChar32 c = working.char32At(i);
    if (!(u_isalpha(c) || c == U'\'' || c == U'\u2019')) break;
    i += U16_LENGTH(c);
  }
  // followingWord is filled only if a word comes directly after the match. Unlike nextWord, it may
  // contain digits: before "klockan 8" the two are "klockan" and "8", but before "8" both stay
  // empty.
  if (i > start) {
    match.nextWord = lower(toU8(working.tempSubStringBetween(start, i)));
    while (i < n && isBlankUnit(working.charAt(i))) ++i;
    start = i;
    while (i < n) {
      const UChar32 c = working.char32At(i);
      if (!(u_isalpha(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK))) break;
      i += U16_LENGTH(c);
    }
    match.followingWord = lower(toU8(working.tempSubStringBetween(start, i)));
  }
  auto before = ReminderTimeParser::words(toU8(working.tempSubStringBetween(0, raw.start)));
  // Keeps the two words nearest the match in spoken order, so the last entry is the direct
  // neighbour. At the start of the text there may be fewer, and readers have to check the size.
  if (before.size() > 2) before.erase(before.begin(), before.end() - 2);
  match.wordsBefore = std::move(before);
  auto after = ReminderTimeParser::words(toU8(working.tempSubStringBetween(raw.end, n)));
  if (after.size() > 2) after.resize(2);
  match.wordsAfter = std::move(after);
  return match;
}

void Scan::apply(std::string_view pattern, const Action& action) {
  for (const auto& raw : internal::findAll(m->working, pattern)) {
    // A match the action refuses leaves the text alone, and the next match is tried.
    if (!action(m->matchOf(raw))) continue;
    // One blank takes the place of the phrase, so the words on both sides stay apart for later
    // patterns. The loop has to end here, because the positions of the remaining matches no longer
    // fit the text.
    m->working.replace(raw.start, raw.end - raw.start, icu::UnicodeString(u" "));
    return;
  }
}

void Scan::offerTime(std::string_view pattern, const Action& action) {
  // The action reports its time through the same fields that hold the settled one, so those are
  // saved here and restored at the end. An offer therefore changes nothing but the candidate list.
  const auto keptTime = time;
  const bool keptAbsolute = absolute, keptMidnight = midnight;
  for (const auto& raw : internal::findAll(m->working, pattern)) {
    // Cleared for each match, so that values set by a refused attempt don't leak into the next
    // candidate.
    time.reset();
    absolute = midnight = weakCandidate = paddedCandidate = false;
    if (!action(m->matchOf(raw))) continue;
    Impl::Candidate c;
    c.start = raw.start;
    c.length = raw.end - raw.start;
    c.time = time;
    c.absolute = absolute;
    c.midnight = midnight;
    c.order = int(m->candidates.size());
    c.weak = weakCandidate;
    c.padded = paddedCandidate;
    // Each pattern adds at most one candidate, its first accepted match. The text is not cut yet,
    // as another pattern may offer a better time.
    m->candidates.push_back(c);
    break;
  }
  time = keptTime;
  absolute = keptAbsolute;
  midnight = keptMidnight;
}

// Picks one candidate: a strong one beats a weak one, then the earlier position wins, then the
// earlier offer. A strong time at position 20 thus beats a weak one at position 3. The positions
// refer to the text at the time of the offer, so no phrase may be cut out between offerTime and
// this call.
void Scan::settleTime() {
  if (m->candidates.empty()) return;
  const Impl::Candidate* best = &m->candidates.front();
  for (const auto& c : m->candidates) {
    if (&c == best) continue;
    const bool replace = (c.weak != best->weak && !c.weak) || (c.weak == best->weak && c.start < best->start) ||
                         (c.weak == best->weak && c.start == best->start && c.order < best->order);
    if (replace) best = &c;
  }
  time = best->time;
  absolute = best->absolute;
  midnight = best->midnight;
  padded = best->padded;
  // The winner alone is cut out; the words of the other candidates stay in the text. The list is
  // cleared last, as `best` points into it.
  m->working.replace(best->start, best->length, icu::UnicodeString(u" "));
  m->candidates.clear();
}

// Refuses a phrase with yesterday or the day before next to it, on either side. Otherwise it needs
// a day or a time found earlier, or a caller that forces it, so the order in which rules run
// affects the answer.
bool Scan::accepts(const Match& match, bool forced) const {
  auto yesterdayWord = [](const std::string& w) { return w == "igår" || w == "yesterday"; };
  auto yesterdayPair = [](const std::string& a, const std::string& b) {
    return a == "i" && (b == "går" || b == "förrgår" || b == "forgårs");
  };
  const auto& before = match.wordsBefore;
  const auto& after = match.wordsAfter;
  if (!before.empty() && yesterdayWord(before.back())) return false;
  if (before.size() >= 2 && yesterdayPair(before[before.size() - 2], before.back())) return false;
  if (!after.empty() && yesterdayWord(after.front())) return false;
  if (after.size() >= 2 && yesterdayPair(after[0], after[1])) return false;
  return day.has_value() || forced || time.has_value();
}

// Gives the next full hour at least 15 minutes away. At 14:40, 14:55 leads to 15:00; at 14:50,
// 15:05 leads to 16:00; at 14:45 exactly, 15:00 is itself the answer.
double Scan::nextFullHour() const {
  const double start = now + 900;
  const auto c = calendar.components(start);
  if (c.minute == 0 && c.second == 0) return calendar.date(c.year, c.month, c.day, c.hour, 0, 0).value_or(start);
  const auto top = calendar.date(c.year, c.month, c.day, c.hour, 0, 0);
  return top ? *top + 3600 : start;
}

// ---- shared actions ----

void Scan::setDay(int offset) {
  day = calendar.addingDays(anchor, offset).value_or(anchor);
  // In the small hours a day counted from the anchor can be the calendar's today, with its time
  // already past. At 02:00 on a Tuesday, tomorrow at an absolute 01:00 would be over, and
  // makeResult uses this step to move it to Wednesday.
  anchoredStep = smallHours ? 1 : 0;
}

void Scan::setToday() { day = today; }

void Scan::setTodayPeriod(Period p, int hour) {
  day = today;
  period = p;
  // The hour is a default for phrases without a clock time; makeResult ignores it once a time is
  // settled, but still uses the period to read that time.
  periodHour = hour;
}

void Scan::setTonight(std::optional<int> hour) {
  day = today;
  period = Period::Night;
  periodHour = hour;
  nightOfToday = true;
}

void Scan::setWeekend() {
  const int w = calendar.weekday(today);
  // Weekdays count from Sunday as 1 to Saturday as 7, and a weekend that has begun means today.
  if (w == 7 || w == 1) {
    day = today;
    return;
  }
  // Days until Saturday: Monday, 2, gives 12 % 7 = 5 and Friday, 6, gives 8 % 7 = 1.
  day = calendar.addingDays(today, (14 - w) % 7).value_or(today);
}

void Scan::setNextWeek() {
  // Days until Monday: Wednesday, 4, gives 5 and Sunday, 1, gives 1. Monday itself gives 0 and is
  // moved a full week on.
  int n = (9 - calendar.weekday(anchor)) % 7;
  if (n == 0) n = 7;
  nextWeekMonday = calendar.addingDays(anchor, n).value_or(anchor);
  day = nextWeekMonday;
  anchoredStep = smallHours ? 7 : 0;
}

void Scan::setWeekday(int w, bool includeToday) {
  // After setNextWeek, a weekday is counted within that week: Monday adds 0 and Sunday 6. The week
  // has to be recognised before the weekday for this to work.
  if (nextWeekMonday) {
    day = calendar.addingDays(*nextWeekMonday, (w + 5) % 7).value_or(*nextWeekMonday);
    return;
  }
  const double base = includeToday ? today : anchor;
  int d = (w - calendar.weekday(base) + 7) % 7;
  // From a Friday, Tuesday is (3 - 6 + 7) % 7 = 4 days on. If the weekday is that of the base day
  // itself, the caller chooses between that day and a week later.
  if (d == 0 && !includeToday) d = 7;
  day = calendar.addingDays(base, d).value_or(base);
  if (!includeToday) anchoredStep = smallHours ? 7 : 0;
}

bool Scan::setDate(int dayOfMonth, int month) {
  const int year = calendar.components(today).year;
  auto date = calendar.date(year, month, dayOfMonth);
  if (!date) return false;
  // A date already past this year means next year, while today's date stays today. False tells the
  // caller that no date could be formed, and the day is left unchanged.
  if (*date < today) {
    date = calendar.date(year + 1, month, dayOfMonth);
    if (!date) return false;
  }
  day = *date;
  anchoredStep = 0;
  return true;
}

bool Scan::setOffset(int64_t amount, const std::string& unit) {
  static const std::vector<std::string> minutes = {"minute",  "minutes", "mins",     "min",
                                                   "minuter", "minut",   "minutter", "minutt"};
  static const std::vector<std::string> hours = {"hour", "hours", "hrs", "timmar", "timme", "timer", "time"};
  auto in = [&unit](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), unit) != list.end();
  };
  if (in(minutes)) {
    exact = now + double(amount) * 60;
    return true;
  }
  if (in(hours)) {
    exact = now + double(amount) * 3600;
    return true;
  }
  // Days beyond the calendar's reach form no date; the words stay in the title.
  if (amount > 1000000 || amount < -1000000) return false;
  auto d = calendar.addingDays(today, int(amount));
  if (!d) return false;
  day = *d;
  return true;
}

void Scan::setExact(double secondsFromNow) { exact = now + secondsFromNow; }

bool Scan::afterLunch(const Match& match) {
  // Needs no day or time before it, so just a neighbouring word for yesterday can refuse it.
  if (!accepts(match, true)) return false;
  period = Period::Afternoon;
  periodHour = 13;
  return true;
}

void Scan::setPeriod(const std::string& word) {
  if (word == "morning") {
    period = Period::Morning;
    periodHour = 8;
  } else if (word == "afternoon") {
    period = Period::Afternoon;
    periodHour = 14;
  } else if (word == "evening") {
    period = Period::Evening;
    periodHour = 19;
  } else if (word == "night") {
    period = Period::Night;
    periodHour = 19;
  }
}

// ---- the outcome ----

ReminderTimeParser::Result Scan::makeResult(RuleSet ruleSet) const {
  ReminderTimeParser::Result r;
  auto [title, lead] = ReminderTimeParser::cleanTitle(working(), ruleSet);
  r.title = std::move(title);
  r.lead = std::move(lead);
  // A span such as a number of minutes from now is already a complete moment and overrides day,
  // time and period.
  if (exact) {
    r.due = exact;
    r.hasTime = true;
    return r;
  }
  int h = 0, mins = 0;
  bool back = false, abs = false, fromPeriod = false;
  if (time) {
    h = time->h;
    mins = time->m;
    back = time->back;
    abs = absolute;
  } else if (periodHour) {
    h = *periodHour;
    abs = true;
    fromPeriod = true;
  } else {
    // With neither a time nor a period hour, the result is the bare day, or nothing if no day was
    // named.
    r.due = day;
    return r;
  }
  double base = day.value_or(today);
  // Midnight is the end of the named day: for Friday, the start of Saturday.
  if (midnight) {
    if (auto next = calendar.addingDays(base, 1)) {
      r.due = next;
      r.hasTime = true;
    } else {
      r.due = day;
    }
    return r;
  }
  int H = h;
  if (!abs) {
    // Without a period, a bare 1 to 6 is taken as afternoon, so 3 becomes 15. This comes before
    // the step back: 1 with `back` becomes 13 and then 12, where the reverse order would give 0.
    if (!period && h >= 1 && h <= 6) H = h + 12;
    if (back) H = (H + 23) % 24;
    if (!period) {
      // A bare 7 to 11 for today moves to the evening if that is at most two hours ahead. At
      // 18:30, 8 means 20:00, 5400 seconds away; at 17:30 it would be 9000 seconds, so it stays
      // 08:00. Padded times are left as they are.
      if (!padded && H >= 7 && H <= 11 && (!day || calendar.sameDay(*day, today))) {
        const auto t = calendar.components(today);
        const auto evening = calendar.date(t.year, t.month, t.day, H + 12, mins, 0);
        if (evening && *evening > now && *evening - now <= 7200) H += 12;
      }
    } else if (*period == Period::Afternoon || *period == Period::Evening) {
      if (H < 12) H += 12;
    } else if (*period == Period::Morning) {
      // With a morning period, 1 and `back` give 0, which is turned into 12 here.
      if (H == 0) H = 12;
    } else if (*period == Period::Night) {
      // At night 12 is the start of the day, 6 to 11 become 18 to 23, and 1 to 5 stay as early
      // hours.
      if (H == 12) H = 0;
      else if (H >= 6 && H <= 11) H += 12;
    }
  }
  auto at = [this, mins](double dayStart, int hour) {
    const auto c = calendar.components(dayStart);
    return calendar.date(c.year, c.month, c.day, hour, mins, 0);
  };
  if (period == Period::Night && H <= 5 && !fromPeriod) {
    const auto still = at(base, H);
    // Hours up to 5 of a night belong to the following date: "tonight" at 2, said at 20:00, is
    // tomorrow 02:00. Said at 01:00, 02:00 today is still ahead, so the day is kept.
    if (!(nightOfToday && smallHours && still && *still > now)) base = calendar.addingDays(base, 1).value_or(base);
  }
  const auto candidate = at(base, H);
  // If the calendar can't form the time on that day, the day alone is returned.
  if (!candidate) {
    r.due = day;
    return r;
  }
  r.hasTime = true;
  if (*candidate > now) {
    r.due = candidate;
    return r;
  }
  // From here on the moment has passed, and the remedy depends on what was said. A time without a
  // day moves to tomorrow.
  if (!day) {
    r.due = calendar.addingDays(*candidate, 1).value_or(*candidate);
  } else if (fromPeriod && calendar.sameDay(base, today)) {
    // "This afternoon" with its default of 14:00, said at 16:00, becomes 17:00 by nextFullHour.
    r.due = nextFullHour();
  } else if (anchoredStep >= 1) {
    r.due = calendar.addingDays(*candidate, anchoredStep).value_or(*candidate);
  } else {
    // A day and time given outright stay as spoken, even though they lie in the past.
    r.due = candidate;
  }
  return r;
}

}  // namespace dorvu::text
