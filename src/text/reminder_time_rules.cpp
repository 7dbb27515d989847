// The phrase rules of the due-time parser: one pass per language, each a fixed list of patterns
// with their actions, applied in order to the scan's working text.
#include <algorithm>
#include <limits>
#include <map>

#include "platform/unicode_text.h"
#include "text/reminder_time_parser.h"

namespace dorvu::text {

namespace {

using Match = Scan::Match;
using Period = ReminderTimeParser::Period;

// Captured text is compared against lower-case literals and table keys throughout, so a group goes
// through here before it is compared.
std::string lower(std::string_view s) { return unicode::lowercased(s); }

// Digits after an optional sign; none for anything else.
std::optional<int64_t> decimal(std::string_view s) {
  // An empty string is what a group that took no part in a match holds, so "no minutes said" comes
  // out as none and callers turn it into 0 with value_or(0).
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  // A sign with nothing after it is no number.
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    // Tested before the multiplication, because signed overflow is undefined: v * 10 + digit fits
    // exactly when v is at most (max - digit) / 10. A longer run of digits gives none instead of a
    // wrapped value.
    if (v > (std::numeric_limits<int64_t>::max() - (s[k] - '0')) / 10) return std::nullopt;
    v = v * 10 + (s[k] - '0');
  }
  return s[0] == '-' ? -v : v;
}

// The three readers fix the language of readNumber(), so that they can be handed over as a
// Scan::Reader or called on a captured group. They take digits as well as number words, which is
// why "klockan 8" and "klockan åtta" can share a rule.
std::optional<int64_t> sv(std::string_view w) { return ReminderTimeParser::readNumber(w, "sv"); }
std::optional<int64_t> no(std::string_view w) { return ReminderTimeParser::readNumber(w, "no"); }
std::optional<int64_t> en(std::string_view w) { return ReminderTimeParser::readNumber(w, "en"); }

using NameTable = std::map<std::string, int>;

// Days count from Sunday = 1 to Saturday = 7, the numbering passed on to setWeekday(). Keys must
// stay in lower case, since lookUp() lowers the word and not the key. A rule set that is neither
// Norwegian nor English gets the Swedish table.
const NameTable& weekdays(ReminderTimeParser::RuleSet rs) {
  static const NameTable s{{"söndag", 1},  {"måndag", 2}, {"tisdag", 3}, {"onsdag", 4},
                           {"torsdag", 5}, {"fredag", 6}, {"lördag", 7}};
  static const NameTable n{{"søndag", 1},  {"mandag", 2}, {"tirsdag", 3}, {"onsdag", 4},
                           {"torsdag", 5}, {"fredag", 6}, {"lørdag", 7}};
  static const NameTable e{{"sunday", 1},   {"monday", 2}, {"tuesday", 3}, {"wednesday", 4},
                           {"thursday", 5}, {"friday", 6}, {"saturday", 7}};
  return rs == ReminderTimeParser::RuleSet::Norwegian ? n : rs == ReminderTimeParser::RuleSet::English ? e : s;
}

// Months count from 1, as setDate() receives them. The keys serve twice, as the pattern's
// alternatives and as the lookup table, so a name added here is both recognised and resolved.
const NameTable& months(ReminderTimeParser::RuleSet rs) {
  static const NameTable s{{"januari", 1},   {"februari", 2}, {"mars", 3},      {"april", 4},
                           {"maj", 5},       {"juni", 6},     {"juli", 7},      {"augusti", 8},
                           {"september", 9}, {"oktober", 10}, {"november", 11}, {"december", 12}};
  static const NameTable n{{"januar", 1},    {"februar", 2},  {"mars", 3},      {"april", 4},
                           {"mai", 5},       {"juni", 6},     {"juli", 7},      {"august", 8},
                           {"september", 9}, {"oktober", 10}, {"november", 11}, {"desember", 12}};
  static const NameTable e{{"january", 1},   {"february", 2}, {"march", 3},     {"april", 4},
                           {"may", 5},       {"june", 6},     {"july", 7},      {"august", 8},
                           {"september", 9}, {"october", 10}, {"november", 11}, {"december", 12}};
  return rs == ReminderTimeParser::RuleSet::Norwegian ? n : rs == ReminderTimeParser::RuleSet::English ? e : s;
}

// The names of a table, longest first, joined for a pattern's alternation.
std::string alternation(const NameTable& table) {
  // The names go into the pattern unescaped, so a key must not contain characters that have a
  // meaning in a regular expression.
  std::vector<std::string> names;
  for (const auto& [name, number] : table) names.push_back(name);
  // An alternation takes the first alternative that fits, so a longer name has to stand before a
  // shorter one that begins it. Length is counted in graphemes, where "ö" is one although it takes
  // two bytes in UTF-8. The stable sort keeps the map's key order among equal lengths, so the
  // pattern comes out the same every time.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return unicode::graphemeCount(a) > unicode::graphemeCount(b);
  });
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

// Gives none for a word outside the table; the rules then refuse the match and leave its text in
// place.
std::optional<int> lookUp(const NameTable& table, const std::string& word) {
  auto it = table.find(lower(word));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// The Swedish and Norwegian clock words, which differ only in their words for "past".
struct ClockWords {
  // A bare list of alternatives that may hold pattern syntax such as "kl\\.?". It has no
  // parentheses of its own, so a pattern must wrap it in a group or the "|" would split the whole
  // pattern.
  std::string clock;  // the words for "o'clock" before a time
  // Compared as a whole with the lower-cased group, so it must be one lower-case word and not an
  // alternation. A captured word that differs from it is taken as "to".
  std::string past;   // "över" or "over"
  std::string to;     // "i" or "på"
  std::string fives;  // the minute words of "five past half"
  // The minute words used directly with an hour, as in "tio i åtta", without "halv".
  std::string fivesAlone;
  Scan::Reader reader;
};

void offerNordicTimes(Scan& s, const ClockWords& w) {
  // The clock word is optional wherever this prefix is used, because "halv", "kvart" or a minute
  // word with "past" or "to" already marks a time. The two patterns at the end, which take a plain
  // number, require it.
  const std::string prefix = "\\b(?:(?:" + w.clock + ")\\s+)?";
  // "fem över halv tre": five past half past two.
  s.offerTime(prefix + "(" + w.fives + ")\\s+(" + w.past + "|" + w.to + ")\\s+halv\\s+(\\S+)", [&](const Match& m) {
    const auto hour = w.reader(m.group(3)), minutes = w.reader(m.group(1));
    if (!hour || !minutes || *minutes >= 30) return false;
    // The minutes are counted from the start of the hour before the one spoken, hence back = true.
    // "fem över halv tre" gives 30 + 5 = 35 with h = 3, which is 2:35; "fem i halv tre" gives 30 -
    // 5 = 25, which is 2:25.
    s.time = Scan::ClockTime{int(*hour), int(lower(m.group(2)) == w.past ? 30 + *minutes : 30 - *minutes), true};
    return true;
  });
  // Nordic "halv" points forward to the coming hour: "halv åtta" is stored as h = 8, m = 30, back
  // = true and means 7:30. The limit lets 24 through, so "halv 24" is 23:30.
  s.offerTime(prefix + "halv\\s+(\\S+)", [&](const Match& m) {
    const auto hour = w.reader(m.group(1));
    if (!hour || *hour >= 25) return false;
    s.time = Scan::ClockTime{int(*hour), 30, true};
    return true;
  });
  // Only the "to" form steps back an hour: "kvart över åtta" is 8:15, while the "to" form of the
  // same hour is stored as h = 8, m = 45, back = true, which is 7:45.
  s.offerTime(prefix + "kvart\\s+(" + w.past + "|" + w.to + ")\\s+(\\S+)", [&](const Match& m) {
    const auto hour = w.reader(m.group(2));
    if (!hour || *hour >= 25) return false;
    const bool past = lower(m.group(1)) == w.past;
    s.time = Scan::ClockTime{int(*hour), past ? 15 : 45, !past};
    return true;
  });
  // Minutes before an hour are turned into minutes after the previous one: for ten to eight, 60 -
  // 10 = 50 with h = 8 and back = true, which is 7:50. Twenty past six stays 6:20.
  s.offerTime(prefix + "(" + w.fivesAlone + ")\\s+(" + w.past + "|" + w.to + ")\\s+(\\S+)", [&](const Match& m) {
    const auto hour = w.reader(m.group(3));
    if (!hour || *hour >= 25) return false;
    const auto minutes = w.reader(m.group(1));
    if (!minutes) return false;
    const bool past = lower(m.group(2)) == w.past;
    s.time = Scan::ClockTime{int(*hour), int(past ? *minutes : 60 - *minutes), !past};
    return true;
  });
  // Digits with optional minutes after a colon or a dot; "kl 8" has an empty second group and
  // becomes 8:00. A third digit after the minutes is matched but not read.
  s.offerTime("\\b(?:" + w.clock + ")\\s+(\\d{1,2})(?:[:.](\\d{2})\\d?)?\\b", [&](const Match& m) {
    const auto hour = decimal(m.group(1));
    if (!hour || *hour > 23) return false;
    const int minutes = int(decimal(m.group(2)).value_or(0));
    s.time = Scan::ClockTime{int(*hour), minutes, false};
    // Records that the hour was written with a leading zero, as in "kl 08.30". The stored number 8
    // can no longer tell that apart from "kl 8.30".
    s.paddedCandidate = m.group(1).starts_with("0");
    return true;
  });
  // Any single word may follow the clock word; the reader decides whether it is a number. When it
  // is not, as in "klockan ringer", the match is refused and the words stay in the title.
  s.offerTime("\\b(?:" + w.clock + ")\\s+(\\S+)", [&](const Match& m) {
    const auto hour = w.reader(m.group(1));
    if (!hour || *hour >= 24) return false;
    s.time = Scan::ClockTime{int(*hour), 0, false};
    return true;
  });
  // Must come after the last offer. Until then the offered phrases are still in the working text,
  // so that every pattern above sees the same words and the best candidate can be chosen among
  // them.
  s.settleTime();
}

}  // namespace

// ---- Swedish ----

void Scan::applySwedishRules() {
  using RS = ReminderTimeParser::RuleSet;
  // Groups 2 and 3 are filled only by the number-and-unit alternative, so the fixed amounts are
  // recognised from group 1 first. "om 20 minuter" goes on to setOffset(20, "minuter"). In "return
  // setExact(1800), true" the comma runs the setter and then accepts the match; the same form is
  // used throughout the passes.
  apply(
      "\\bom\\s+(en\\s+halvtimme|en\\s+halv\\s+timme|en\\s+kvart|(\\S+)\\s+(minuter|minut|min|timmar|timme|dagar|dag))\\b",
      [this](const Match& m) {
        const std::string g1 = lower(m.group(1));
        if (g1.ends_with("halvtimme") || g1.ends_with("halv timme")) return setExact(1800), true;
        if (g1.ends_with("kvart")) return setExact(900), true;
        const auto n = sv(m.group(2));
        return n && setOffset(*n, lower(m.group(3)));
      });
  apply("\\bi\\s*övermorgon\\b", [this](const Match&) { return setDay(2), true; });
  // The loose white space also takes the joined spelling "imorgon". A following "bitti" is left
  // for the part-of-day rule at the end of the pass.
  apply("\\bi\\s*(morgon|morn)\\b", [this](const Match&) { return setDay(1), true; });
  apply("\\bi\\s*dag\\b", [this](const Match&) { return setToday(), true; });
  // The "i kväll" family has to run before the part-of-day rule at the end, which also knows the
  // bare words "kväll", "eftermiddag", "förmiddag" and "natt" but sets no day for them.
  apply("\\bi\\s*kväll\\b", [this](const Match&) { return setTodayPeriod(Period::Evening, 19), true; });
  apply("\\bi\\s*eftermiddag\\b", [this](const Match&) { return setTodayPeriod(Period::Afternoon, 14), true; });
  apply("\\bi\\s*förmiddag\\b", [this](const Match&) { return setTodayPeriod(Period::Morning, 10), true; });
  // Night is given no hour of its own, whereas the English "tonight" calls the same action with
  // 19.
  apply("\\bi\\s*natt(?:en)?\\b", [this](const Match&) { return setTonight(std::nullopt), true; });
  apply("\\bi\\s+helgen\\b", [this](const Match&) { return setWeekend(), true; });
  apply("\\bnästa\\s+vecka\\b", [this](const Match&) { return setNextWeek(), true; });
  // The lookbehind refuses "förra fredagen", a day in the past. "på", "nästa" and "nu på" are
  // swallowed so that they don't remain in the title, but they don't change the day: "nästa
  // fredag" is read like "fredag", with today excluded.
  apply("\\b(?<!förra\\s)(?:på\\s+|nästa\\s+|nu\\s+på\\s+)?(" + alternation(weekdays(RS::Swedish)) + ")(?:en)?\\b",
        [this](const Match& m) {
          const auto w = lookUp(weekdays(RS::Swedish), m.group(1));
          return w && (setWeekday(*w, false), true);
        });
  // Takes "5 mars", "den 5 mars", "5e mars" and "5:e mars". The result of setDate() is the verdict
  // on the match, so when it returns false the phrase stays in the text.
  apply("\\b(?:den\\s+)?(\\d{1,2})(?::?[ea])?\\s+(" + alternation(months(RS::Swedish)) + ")\\b",
        [this](const Match& m) {
          const auto d = decimal(m.group(1));
          const auto month = lookUp(months(RS::Swedish), m.group(2));
          return d && month && setDate(int(*d), *month);
        });
  apply("\\befter\\s+lunch(?:en)?\\b", [this](const Match& m) { return afterLunch(m); });
  offerNordicTimes(*this, {"klockan|kl\\.?", "över", "i", "fem|fem|tio|tjugo", "fem|tio|tjugo", sv});
  // Runs last because accepts() asks whether a day or a time is known, which the rules above have
  // to establish first. A leading "på" or the word "bitti" forces acceptance, so "på kvällen"
  // counts on its own while a bare "kväll" needs a day or time beside it. Night clears periodHour,
  // so that no hour from an earlier rule stays with it.
  apply("\\b(på\\s+)?(morgonen|förmiddagen|förmiddag|eftermiddagen|eftermiddag|kvällen|kväll|bitti|natten|natt)\\b",
        [this](const Match& m) {
          const std::string word = lower(m.group(2));
          if (!accepts(m, !m.group(1).empty() || word == "bitti")) return false;
          if (word == "morgonen" || word == "bitti") period = Period::Morning, periodHour = 8;
          else if (word == "förmiddagen" || word == "förmiddag") period = Period::Morning, periodHour = 10;
          else if (word == "eftermiddagen" || word == "eftermiddag") period = Period::Afternoon, periodHour = 14;
          else if (word == "kvällen" || word == "kväll") period = Period::Evening, periodHour = 19;
          else period = Period::Night, periodHour.reset();
          return true;
        });
}

// ---- Norwegian ----

void Scan::applyNorwegianRules() {
  using RS = ReminderTimeParser::RuleSet;
  // Same scheme as the Swedish offset rule: fixed amounts are told by the end of group 1, and
  // other amounts are read from groups 2 and 3. "om 3 dager" becomes setOffset(3, "dager").
  apply(
      "\\bom\\s+(en\\s+halvtime|en\\s+halv\\s+time|et\\s+kvarter|ett\\s+kvarter|(\\S+)\\s+(minutter|minutt|min|timer|time|dager|dag|døgn))\\b",
      [this](const Match& m) {
        const std::string g1 = lower(m.group(1));
        if (g1.ends_with("halvtime") || g1.ends_with("halv time")) return setExact(1800), true;
        if (g1.ends_with("kvarter")) return setExact(900), true;
        const auto n = no(m.group(2));
        return n && setOffset(*n, lower(m.group(3)));
      });
  apply("\\bi\\s*overmorgen\\b", [this](const Match&) { return setDay(2), true; });
  // Must precede the plain "i morgen" rule. That rule would remove "i morgen" by itself, leaving
  // "tidlig" in the title and losing the morning period with its hour 8.
  apply("\\bi\\s*(?:morgen|morra|mårra)\\s+tidlig\\b", [this](const Match&) {
    setDay(1);
    period = Period::Morning;
    periodHour = 8;
    return true;
  });
  apply("\\bi\\s*(?:morgen|morra|mårra)\\b", [this](const Match&) { return setDay(1), true; });
  apply("\\bi\\s*dag\\b", [this](const Match&) { return setToday(), true; });
  apply("\\bi\\s*kveld\\b", [this](const Match&) { return setTodayPeriod(Period::Evening, 19), true; });
  apply("\\bi\\s*ettermiddag\\b", [this](const Match&) { return setTodayPeriod(Period::Afternoon, 14), true; });
  apply("\\bi\\s*formiddag\\b", [this](const Match&) { return setTodayPeriod(Period::Morning, 10), true; });
  apply("\\bi\\s*natt\\b", [this](const Match&) { return setTonight(std::nullopt), true; });
  apply("\\bi\\s+(?:helgen|helga)\\b", [this](const Match&) { return setWeekend(), true; });
  apply("\\bneste\\s+uke\\b", [this](const Match&) { return setNextWeek(), true; });
  // One lookbehind for each word that puts the weekday in the past, "forrige" and "sist"; both
  // have to hold. As in Swedish, "neste" is swallowed without moving the day.
  apply("\\b(?<!forrige\\s)(?<!sist\\s)(?:på\\s+|neste\\s+)?(" + alternation(weekdays(RS::Norwegian)) + ")(?:en)?\\b",
        [this](const Match& m) {
          const auto w = lookUp(weekdays(RS::Norwegian), m.group(1));
          return w && (setWeekday(*w, false), true);
        });
  apply("\\b(?:den\\s+)?(\\d{1,2})\\.?\\s+(" + alternation(months(RS::Norwegian)) + ")\\b", [this](const Match& m) {
    const auto d = decimal(m.group(1));
    const auto month = lookUp(months(RS::Norwegian), m.group(2));
    return d && month && setDate(int(*d), *month);
  });
  apply("\\better\\s+(?:lunsj|lunch|lunsjen|lunchen)\\b", [this](const Match& m) { return afterLunch(m); });
  // "på" is the Norwegian word for "to" here, so "kvart på åtta" is stored as h = 8, m = 45, back
  // = true and means 7:45.
  offerNordicTimes(*this, {"klokka|klokken|kl\\.?", "over", "på", "fem|fem|ti|tjue", "fem|ti|tjue", no});
  // Needs the day and time rules to have run, as accepts() depends on them. "om" or "på" in front
  // forces acceptance; without either, "kvelden" counts only beside a known day or time.
  apply(
      "\\b(om\\s+|på\\s+)?(morgenen|formiddagen|formiddag|ettermiddagen|ettermiddag|kvelden|kveld|natten|natta|natt)\\b",
      [this](const Match& m) {
        const std::string word = lower(m.group(2));
        if (!accepts(m, !m.group(1).empty())) return false;
        if (word == "morgenen") period = Period::Morning, periodHour = 8;
        else if (word == "formiddagen" || word == "formiddag") period = Period::Morning, periodHour = 10;
        else if (word == "ettermiddagen" || word == "ettermiddag") period = Period::Afternoon, periodHour = 14;
        else if (word == "kvelden" || word == "kveld") period = Period::Evening, periodHour = 19;
        else period = Period::Night, periodHour.reset();
        return true;
      });
}

// ---- English ----

namespace {

const std::vector<std::string>& followers() {
  // The empty entry covers a time with no word directly after it, such as one at the end of the
  // text. Entries must be in lower case, as nextWord is.
  static const std::vector<std::string> list = {"",       "to",    "and",  "on", "in",    "about", "for",
                                                "please", "so",    "then", "or", "sharp", "that",  "because",
                                                "before", "after", "with", "at", "but",   "if",    "when"};
  return list;
}

// The word after an English clock time must fit, so that "at 5 people" or "at 3 or 4" is no time.
bool followerFits(const Match& m) {
  const auto& f = followers();
  if (std::find(f.begin(), f.end(), m.nextWord) == f.end()) return false;
  // A joining word fits by itself but not before another number: "at 3 to buy milk" is a time, "at
  // 3 to 5" is not. The number may also be a word, since en() reads both.
  const bool joiner = m.nextWord == "to" || m.nextWord == "and" || m.nextWord == "or";
  return !(joiner && en(m.followingWord));
}

// The hour on the 24-hour clock from an hour said with am or pm.
int twelveHour(int64_t hour, const std::string& ampm) {
  // Taking the remainder first puts twelve in its place: 12 am gives 0, 12 pm gives 0 + 12 = 12
  // and 3 pm gives 15. An empty `ampm` would count as am, so callers with an optional marker test
  // it beforehand.
  return int(hour % 12) + (lower(ampm).starts_with("p") ? 12 : 0);
}

// Holds exactly one capturing group, so the am/pm text is the group right after the pattern's own
// last one; adding a group in front of it shifts the index the action must use. The lookahead
// stops "am" from being cut out of a longer word such as "amazing".
constexpr const char* kAmPm = "(?:\\s*(a\\.?\\s?m\\.?|p\\.?\\s?m\\.?)(?![a-z]))?";
// Needed after a lazy "\\S+?", which would otherwise stop at its first character. The lazy form in
// turn lets "3pm" split into "3" and "pm". As a lookahead it leaves the punctuation or blank
// outside the match.
constexpr const char* kEnd = "(?=[\\s.,!?;]|$)";
// Two-part numbers, placed before "\\S+" in an alternation because "\\S+" stops at a blank and
// would see only "twenty" of "twenty five". It captures nothing, so the group numbers around it
// don't move.
constexpr const char* kCompound = "(?:twenty|thirty|forty|fifty)[\\s-](?:one|two|three|four|five|six|seven|eight|nine)";

}  // namespace

void Scan::applyEnglishRules() {
  using RS = ReminderTimeParser::RuleSet;
  const std::string amPm = kAmPm, end = kEnd, compound = kCompound;
  // The fixed amounts come before the general offset rule. That rule would match "in an hour"
  // inside "in an hour and a half", set one hour and leave "and a half" in the title; the full
  // phrase is 3600 + 1800 = 5400 seconds.
  apply("\\bin\\s+(?:half\\s+an\\s+hour|a\\s+half\\s+hour)\\b", [this](const Match&) { return setExact(1800), true; });
  apply("\\bin\\s+(?:an?|one)\\s+hour\\s+and\\s+a\\s+half\\b", [this](const Match&) { return setExact(5400), true; });
  apply("\\bin\\s+a\\s+quarter(?:\\s+of\\s+an)?\\s+hour\\b", [this](const Match&) { return setExact(900), true; });
  apply("\\bin\\s+(" + compound + "|\\S+)\\s+(minutes|minute|mins|min|hours|hour|hrs|days|day)\\b",
        [this](const Match& m) {
          const std::string word = lower(m.group(1));
          // "a" and "an" stand for one here, as in "in an hour"; any other word has to be readable
          // as a number or the match is refused.
          const auto n = (word == "a" || word == "an") ? std::optional<int64_t>(1) : en(m.group(1));
          return n && setOffset(*n, lower(m.group(2)));
        });
  // Before the "tomorrow" rule, which would otherwise take the last word of the phrase, set the
  // day one too early and leave "day after" behind.
  apply("\\b(?:the\\s+)?day\\s+after\\s+tomorrow\\b", [this](const Match&) { return setDay(2), true; });
  apply("\\btomorrow(?:\\s+(morning|afternoon|evening|night))?\\b", [this](const Match& m) {
    setDay(1);
    // Runs even when no part of the day was said; the word is then empty, so setPeriod() has to
    // cope with an empty string.
    setPeriod(lower(m.group(1)));
    return true;
  });
  apply("\\btoday\\b", [this](const Match&) { return setToday(), true; });
  apply("\\btonight\\b", [this](const Match&) { return setTonight(19), true; });
  apply("\\bthis\\s+(morning|afternoon|evening)\\b", [this](const Match& m) {
    const std::string word = lower(m.group(1));
    // Sets the day without comparing with `now`, so "this morning" means today even when spoken in
    // the evening.
    day = today;
    if (word == "morning") period = Period::Morning, periodHour = 8;
    else if (word == "afternoon") period = Period::Afternoon, periodHour = 14;
    else period = Period::Evening, periodHour = 19;
    return true;
  });
  apply("\\b(?:(?:at|on|over)\\s+the|this)\\s+weekend\\b", [this](const Match&) { return setWeekend(), true; });
  apply("\\bnext\\s+week\\b", [this](const Match&) { return setNextWeek(), true; });
  // "last" or "past" in front refuses the weekday. The part of the day is taken in the same match,
  // so "friday evening" leaves no stray word behind.
  apply("\\b(?<!last\\s)(?<!past\\s)(?:on\\s+)?(this\\s+|next\\s+|coming\\s+|the\\s+coming\\s+)?(" +
            alternation(weekdays(RS::English)) + ")(?:\\s+(morning|afternoon|evening|night))?\\b",
        [this](const Match& m) {
          const auto w = lookUp(weekdays(RS::English), m.group(2));
          if (!w) return false;
          // Only "this" lets today itself count; "next", "coming" and a bare name exclude it. The
          // group includes its trailing blank, hence starts_with() and not a comparison.
          setWeekday(*w, lower(m.group(1)).starts_with("this"));
          setPeriod(lower(m.group(3)));
          return true;
        });
  const std::string monthNames = alternation(months(RS::English));
  apply("\\b(on\\s+)?(the\\s+)?(\\d{1,2})(st|nd|rd|th)?\\s+(of\\s+)?(" + monthNames + ")\\b", [this](const Match& m) {
    const auto d = decimal(m.group(3));
    const auto month = lookUp(months(RS::English), m.group(6));
    if (!d || !month) return false;
    // A bare number and month need a fitting word after them: "3 march tickets" is refused, while
    // "on 3 march", "3rd march" and "3 of march" skip that check. "the" does not count as such a
    // sign.
    if (m.group(1).empty() && m.group(4).empty() && m.group(5).empty() && !followerFits(m)) return false;
    return setDate(int(*d), *month);
  });
  apply("\\b(on\\s+)?(" + monthNames + ")\\s+(?:the\\s+)?(\\d{1,2})(st|nd|rd|th)?\\b", [this](const Match& m) {
    const auto d = decimal(m.group(3));
    const auto month = lookUp(months(RS::English), m.group(2));
    if (!d || !month) return false;
    // The same guard for the month-first order, where "may" can be a verb: in "may 5 people come"
    // neither "on" nor an ordinal ending is present and "people" does not fit, so no date is set.
    if (m.group(1).empty() && m.group(4).empty() && !followerFits(m)) return false;
    return setDate(int(*d), *month);
  });
  apply("\\bafter\\s+lunch(?:time)?\\b", [this](const Match& m) { return afterLunch(m); });
  apply("\\b(?:in\\s+the\\s+|at\\s+)(morning|afternoon|evening|night)\\b", [this](const Match& m) {
    // The wording itself insists, so acceptance doesn't depend on a known day or time, and this
    // rule can stand before the clock times, unlike its Nordic counterparts.
    if (!accepts(m, true)) return false;
    setPeriod(lower(m.group(1)));
    return true;
  });

  // Clock times.
  // "quarter to three", "ten past seven pm": minutes after or before an hour; absolute with am/pm.
  const auto setAroundHour = [this](int64_t hour, int minutes, bool forward, const std::string& amPmWord) {
    if (!amPmWord.empty()) {
      const int t = twelveHour(hour, amPmWord);
      // With am/pm the real hour is known, so stepping back is done here and `back` stays false.
      // "quarter to three pm" gives t = 15 and (15 + 23) % 24 = 14, thus 14:45; "quarter to twelve
      // am" gives t = 0 and wraps to 23:45.
      time = ClockTime{forward ? t : (t + 23) % 24, minutes, false};
      absolute = true;
    } else {
      // Without am/pm the spoken hour is kept and `back` carries the step: "quarter to three" is h
      // = 3, m = 45, back = true, which is 2:45.
      time = ClockTime{int(hour), minutes, !forward};
    }
  };
  // "half past three" and "at half three" both say half an hour after it.
  const auto halfPast = [this](const Match& m) {
    // Shared by two patterns, which must both keep the hour in group 1 and am/pm in group 2.
    // `back` is false, so "half three" is 3:30, an hour later than the Nordic "halv tre".
    const auto hour = en(m.group(1));
    if (!hour || *hour >= 25 || !followerFits(m)) return false;
    if (!m.group(2).empty()) {
      time = ClockTime{twelveHour(*hour, m.group(2)), 30, false};
      absolute = true;
    } else {
      time = ClockTime{int(*hour), 30, false};
    }
    return true;
  };
  offerTime("\\b(at\\s+)?(?:noon|midday)\\b", [this](const Match& m) {
    time = ClockTime{12, 0, false};
    absolute = true;
    // Without "at" the word may merely describe something, as in "noon meeting", so the candidate
    // is marked weak.
    weakCandidate = m.group(1).empty();
    return true;
  });
  offerTime("\\b(at\\s+)?midnight\\b", [this](const Match& m) {
    time = ClockTime{0, 0, false};
    absolute = true;
    // Sets this word apart from other ways to reach 0:00: "12 am" also gives hour 0 and absolute,
    // but leaves this flag alone.
    midnight = true;
    weakCandidate = m.group(1).empty();
    return true;
  });
  offerTime("\\b(?:at\\s+)?(?:a\\s+)?quarter\\s+(past|after|to|before|of)\\s+(\\S+?)" + amPm + end,
            [this, setAroundHour](const Match& m) {
              const auto hour = en(m.group(2));
              if (!hour || *hour >= 25 || !followerFits(m)) return false;
              const std::string dir = lower(m.group(1));
              // "to", "before" and "of" all count back from the hour, so "quarter of three" is
              // 2:45.
              const bool forward = dir == "past" || dir == "after";
              setAroundHour(*hour, forward ? 15 : 45, forward, m.group(3));
              return true;
            });
  offerTime("\\b(?:at\\s+)?half\\s+past\\s+(\\S+?)" + amPm + end, halfPast);
  offerTime("\\b(?:at\\s+)?(five|ten|twenty|twenty[\\s-]five)\\s+(past|after|to|before|of)\\s+(\\S+?)" + amPm + end,
            [this, setAroundHour](const Match& m) {
              const auto hour = en(m.group(3));
              if (!hour || *hour >= 25) return false;
              auto minutes = en(m.group(1));
              // The follower check keeps ranges out: in "five to ten people" the words would read
              // as 9:55, but "people" does not fit.
              if (!minutes || !followerFits(m)) return false;
              const std::string dir = lower(m.group(2));
              const bool forward = dir == "past" || dir == "after";
              setAroundHour(*hour, int(forward ? *minutes : 60 - *minutes), forward, m.group(4));
              return true;
            });
  // "at" is required here, as "half" plus a word is too common without it. "at half past three"
  // also matches, with "past" as the hour, and is refused because that is no number.
  offerTime("\\bat\\s+half\\s+(\\S+?)" + amPm + end, halfPast);
  // Accepts "o'clock" with either apostrophe, "oclock" and "o clock". The word itself marks a
  // time, so the follower is not checked.
  offerTime("\\b(?:at\\s+)?(" + compound + "|\\S+)\\s+o['’]?\\s?clock" + amPm + end, [this](const Match& m) {
    const auto hour = en(m.group(1));
    if (!hour || *hour >= 25) return false;
    if (!m.group(2).empty()) {
      time = ClockTime{twelveHour(*hour, m.group(2)), 0, false};
      absolute = true;
    } else {
      time = ClockTime{int(*hour), 0, false};
    }
    return true;
  });
  offerTime("\\bat\\s+(\\d{1,2})\\s+(past|after|to)\\s+(\\d{1,2})" + amPm + end, [this, setAroundHour](const Match& m) {
    auto minutes = decimal(m.group(1));
    // Minutes in digits are limited to 1 through 30 and the hour to 12, which narrows what "at 10
    // to 8" may mean. That example gives 60 - 10 = 50 before eight, 7:50.
    if (!minutes || *minutes < 1 || *minutes > 30) return false;
    const auto hour = decimal(m.group(3));
    if (!hour || *hour > 12 || !followerFits(m)) return false;
    const bool to = lower(m.group(2)) == "to";
    setAroundHour(*hour, int(to ? 60 - *minutes : *minutes), !to, m.group(4));
    return true;
  });
  offerTime(
      "\\bat\\s+(one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)\\s+((?:twenty|thirty|forty|"
      "fifty)(?:[\\s-](?:one|two|three|four|five|six|seven|eight|nine))?|ten|eleven|twelve|thirteen|fourteen|"
      "fifteen|sixteen|seventeen|eighteen|nineteen|oh[\\s-](?:one|two|three|four|five|six|seven|eight|nine))\\b" +
          amPm,
      [this](const Match& m) {
        std::string minuteWord = lower(m.group(2));
        // Drops "oh" and the one blank or hyphen the pattern demands after it: "at seven oh five"
        // leaves "five" and gives 7:05.
        if (minuteWord.starts_with("oh")) minuteWord = minuteWord.substr(3);
        const auto minutes = en(minuteWord), hour = en(m.group(1));
        if (!minutes || !hour || *minutes >= 60) return false;
        if (m.group(3).empty()) {
          // Checked only without am/pm, which otherwise settles that a time is meant: "at six
          // fifteen pm" is 18:15 whatever follows.
          if (!followerFits(m)) return false;
          time = ClockTime{int(*hour), int(*minutes), false};
        } else {
          time = ClockTime{twelveHour(*hour, m.group(3)), int(*minutes), false};
          absolute = true;
        }
        return true;
      });
  // am/pm is mandatory here, so "at" may be missing. The pattern also matches "i am", and it is
  // en() that refuses it, because "i" is no number.
  offerTime(
      "\\b(?:at\\s+)?(\\d{1,2}|" + compound + "|[a-z]+)(?:[:.](\\d{2}))?\\s*(a\\.?\\s?m\\.?|p\\.?\\s?m\\.?)(?![a-z])",
      [this](const Match& m) {
        const auto hour = en(m.group(1));
        if (!hour || *hour < 1 || *hour > 12) return false;
        const int minutes = int(decimal(m.group(2)).value_or(0));
        time = ClockTime{twelveHour(*hour, m.group(3)), minutes, false};
        absolute = true;
        return true;
      });
  // "sharp" is part of the match, so it leaves the title with the time, and the follower check
  // looks at the word after it.
  offerTime("\\bat\\s+(\\d{1,2})(?:[:.](\\d{2}))?\\b(?:\\s+sharp\\b)?", [this](const Match& m) {
    const auto hour = decimal(m.group(1));
    if (!hour || *hour >= 24 || !followerFits(m)) return false;
    const int minutes = int(decimal(m.group(2)).value_or(0));
    time = ClockTime{int(*hour), minutes, false};
    paddedCandidate = m.group(1).starts_with("0");
    return true;
  });
  offerTime("\\bat\\s+(" + compound + "|\\S+)(?:\\s+sharp\\b)?", [this](const Match& m) {
    const auto hour = en(m.group(1));
    if (!hour || *hour >= 24 || !followerFits(m)) return false;
    // followerFits() lets "and" and "or" through when no number comes next, but "at one and the
    // same time" doesn't name an hour, so "one" is refused before them.
    if (lower(m.group(1)) == "one" && (m.nextWord == "and" || m.nextWord == "or")) return false;
    time = ClockTime{int(*hour), 0, false};
    return true;
  });
  // A bare "14:30" counts without "at", but as a weak candidate. Both parts are range-checked, so
  // "16:99" is no time, and only a colon is accepted, which keeps amounts like "3.50" out.
  offerTime("\\b(\\d{1,2}):(\\d{2})\\b", [this](const Match& m) {
    const auto hour = decimal(m.group(1)), minutes = decimal(m.group(2));
    if (!hour || *hour >= 24 || !minutes || *minutes >= 60) return false;
    time = ClockTime{int(*hour), int(*minutes), false};
    weakCandidate = true;
    paddedCandidate = m.group(1).starts_with("0");
    return true;
  });
  // Ends the offers of this pass: one phrase is chosen and removed, and the words of the losing
  // candidates stay in the text.
  settleTime();
}

}  // namespace dorvu::text
