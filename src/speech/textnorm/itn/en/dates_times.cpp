// Spoken dates and clock times.
#include <array>

#include "speech/textnorm/itn/en/rules.h"

namespace sonvexa::textnorm::itn::en {

namespace {
// Gives nothing when the words are not a number. Otherwise the casts keep the low 64 bits, so a
// very large number wraps instead of failing and may even come out negative. Callers that need a
// range have to test it themselves.
std::optional<int64_t> value_of(std::string_view words) {
  const auto v = cardinal::words_to_number(words);
  if (!v) return std::nullopt;
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(*v)));
}
// Reduces a written ordinal to its number, so "21st" gives "21". Text without digits gives an
// empty string.
std::string digits_only(std::string_view s) {
  std::string out;
  for (char c : s)
    if (is_digit(c)) out += c;
  return out;
}
// Compares whole words exactly and by case, so callers pass words that are already lower-cased.
bool one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (w == s) return true;
  return false;
}
// First words that let a phrase stand as a bare year in date::parse. "ten" is absent here,
// although it is accepted as the second word there, as in "nineteen ten".
const std::initializer_list<std::string_view> kTeens = {"eleven",  "twelve",    "thirteen", "fourteen", "fifteen",
                                                        "sixteen", "seventeen", "eighteen", "nineteen"};
}  // namespace

namespace date {

bool is_month_word(std::string_view w) {
  return one_of(w, {"january", "february", "march", "april", "may", "june", "july", "august", "september", "october",
                    "november", "december"});
}

// Expects lower-case text, since the prefixes and number words are compared as they stand. It
// tries the thousand forms, then a century word followed by the rest, then the text as one number.
// Callers use an empty result to go on to another reading of the same words.
std::optional<int64_t> parse_year(std::string_view text) {
  const auto words = split_ws(text);
  if (words.empty()) return std::nullopt;
  if (text.size() >= 12 && starts_with(text, "two thousand")) {
    // 12 is the length of "two thousand". Any "and " is dropped before the rest is read: "two
    // thousand and five" leaves "five" and gives 2005.
    std::string_view rest = trim(text.substr(12));
    while (starts_with(rest, "and ")) rest = trim(rest.substr(4));
    rest = trim(rest);
    if (rest.empty()) return 2000;
    const auto n = value_of(rest);
    if (!n) return std::nullopt;
    return 2000 + *n;
  }
  if (text.size() >= 12 && starts_with(text, "one thousand")) {
    const std::string_view rest = trim(text.substr(12));
    if (rest.empty()) return 1000;
    const auto n = value_of(rest);
    if (!n) return std::nullopt;
    return 1000 + *n;
  }
  // The lower bound of 100 keeps small numbers from passing as years. That is what lets
  // date::parse turn down "five" as the year in "may five" and go on to read it as a day.
  auto whole = [&]() -> std::optional<int64_t> {
    const auto v = value_of(text);
    if (v && *v >= 100 && *v <= 9999) return v;
    return std::nullopt;
  };
  if (words.size() == 1) return whole();
  static const std::array<std::pair<std::string_view, int64_t>, 10> kCenturies = {{{"eleven", 1100},
                                                                                   {"twelve", 1200},
                                                                                   {"thirteen", 1300},
                                                                                   {"fourteen", 1400},
                                                                                   {"fifteen", 1500},
                                                                                   {"sixteen", 1600},
                                                                                   {"seventeen", 1700},
                                                                                   {"eighteen", 1800},
                                                                                   {"nineteen", 1900},
                                                                                   {"twenty", 2000}}};
  for (const auto& [word, base] : kCenturies) {
    if (words[0] != word) continue;
    // The words after the century are read as one number and added to its base: "nineteen eighty
    // four" is 1900 + 84 = 1984.
    std::vector<std::string_view> others(words.begin() + 1, words.end());
    const std::string rest = join(others, " ");
    // A spoken zero has to come off before the number is read: "nineteen oh five" leaves "five"
    // and gives 1905. The branch below does the same for "o".
    if (rest.size() >= 3 && starts_with(rest, "oh ")) {
      const auto n = value_of(std::string_view(rest).substr(3));
      if (!n) return std::nullopt;
      return base + *n;
    }
    if (starts_with(rest, "o ")) {
      const auto n = value_of(std::string_view(rest).substr(2));
      if (!n) return std::nullopt;
      return base + *n;
    }
    // A rest of 100 or more cannot be the last two digits. In "twenty one hundred" the rest is
    // "one hundred", so the loop ends and whole() gets the full text instead.
    if (const auto n = value_of(rest); n && *n < 100) return base + *n;
    break;
  }
  return whole();
}

// Tries the numbered forms in order and returns the first that works out. A form whose opening or
// ending matches but whose year or prefix cannot be read does not end the search; control passes
// on to the later forms. Matching is done on the lower-cased copy `l`, while `twords` keeps the
// words as written so that a month keeps its capitals.
Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  const std::string l = to_lower(t);
  const auto twords = split_ws(t);
  // 1. Quarter.
  static const std::array<std::pair<std::string_view, std::string_view>, 4> kQuarters = {
      {{"first quarter of ", "Q1"},
       {"second quarter of ", "Q2"},
       {"third quarter of ", "Q3"},
       {"fourth quarter of ", "Q4"}}};
  for (const auto& [prefix, q] : kQuarters) {
    if (starts_with(l, prefix)) {
      // "second quarter of nineteen ninety" passes "nineteen ninety" to parse_year and gives "Q2
      // 1990".
      if (auto y = parse_year(std::string_view(l).substr(prefix.size())))
        return std::string(q) + " " + std::to_string(*y);
      break;
    }
  }
  // 2. Era.
  for (std::string_view suffix : {" b c", " bc", " a d", " ad"}) {
    if (!ends_with(l, suffix)) continue;
    const std::string_view year_text = std::string_view(l).substr(0, l.size() - suffix.size());
    const auto words = split_ws(year_text);
    std::optional<int64_t> year;
    // Years said in two halves are tried first, with the first word as the hundreds: "seven fifty
    // b c" gives 7 * 100 + 50 = 750. Both halves must be under 100; otherwise the whole text is
    // read as one number below.
    if (words.size() >= 2) {
      const auto first = value_of(words[0]);
      std::vector<std::string_view> rest(words.begin() + 1, words.end());
      const auto second = value_of(join(rest, " "));
      if (first && *first >= 1 && *first <= 99 && second && *second <= 99) year = *first * 100 + *second;
    }
    if (!year) year = value_of(year_text);
    // The era follows the number without a space, and the spelt and joined forms come out alike: "
    // b c" and " bc" both give "750BC".
    if (year) return std::to_string(*year) + ascii_upper(remove_char(suffix, ' '));
    break;
  }
  // 3. Decade.
  static const std::array<std::pair<std::string_view, int>, 8> kDecades = {{{"twenties", 20},
                                                                            {"thirties", 30},
                                                                            {"forties", 40},
                                                                            {"fifties", 50},
                                                                            {"sixties", 60},
                                                                            {"seventies", 70},
                                                                            {"eighties", 80},
                                                                            {"nineties", 90}}};
  for (const auto& [word, value] : kDecades) {
    if (!ends_with(l, word)) continue;
    const std::string_view prefix = trim(std::string_view(l).substr(0, l.size() - word.size()));
    // A decade with no century before it stays short: "eighties" becomes "80s".
    if (prefix.empty()) return std::to_string(value) + "s";
    static const std::array<std::pair<std::string_view, int>, 12> kCentury = {{{"ten", 10},
                                                                               {"eleven", 11},
                                                                               {"twelve", 12},
                                                                               {"thirteen", 13},
                                                                               {"fourteen", 14},
                                                                               {"fifteen", 15},
                                                                               {"sixteen", 16},
                                                                               {"seventeen", 17},
                                                                               {"eighteen", 18},
                                                                               {"nineteen", 19},
                                                                               {"twenty", 20},
                                                                               {"twenty one", 21}}};
    // Century and decade are joined as text, not added. This works because every decade value has
    // two digits: "nineteen eighties" is "19" + "80" + "s", so "1980s".
    for (const auto& [c, cv] : kCentury)
      if (prefix == c) return std::to_string(cv) + std::to_string(value) + "s";
    break;
  }
  // Finds the month again among the words as written, so "March" is not returned as "march". The
  // lower-case name is the fallback when no word matches.
  auto month_as_written = [&](std::string_view month) -> std::string {
    for (auto w : twords)
      if (to_lower(w) == month) return std::string(w);
    return std::string(month);
  };
  // 4. Day of month.
  if (starts_with(l, "the ")) {
    const std::string_view rest = std::string_view(l).substr(4);
    const size_t of = rest.find(" of ");
    if (of != std::string_view::npos) {
      // The text before " of " must be an ordinal and the word after it a month. "the fifth of
      // may" gives "5 may", and any words after the month must then read as a year.
      const auto day = ordinal::parse(rest.substr(0, of));
      const auto second = split_ws(rest.substr(of + 4));
      if (day && !second.empty() && is_month_word(second[0])) {
        const std::string d = digits_only(*day);
        const std::string month = month_as_written(second[0]);
        if (second.size() == 1) return d + " " + month;
        std::vector<std::string_view> yw(second.begin() + 1, second.end());
        if (auto y = parse_year(join(yw, " "))) return d + " " + month + " " + std::to_string(*y);
      }
    }
  }
  const auto words = split_ws(l);
  if (words.size() >= 2 && is_month_word(words[0])) {
    const std::string month(twords[0]);
    // 5. Month and year.
    std::vector<std::string_view> rest(words.begin() + 1, words.end());
    // The year is tried before the day. "may five" gets past this step because 5 is below the
    // smallest year parse_year takes from a single word.
    if (auto y = parse_year(join(rest, " "))) return month + " " + std::to_string(*y);
    // 6. Month and day.
    for (size_t j = 2; j <= 4 && j <= words.size(); ++j) {
      // `j` is the end of the day words, so the day takes one to three words after the month,
      // shortest first. In "may twenty first nineteen ninety" the day is "twenty first" at j = 3,
      // and the words from `j` on must be the year. If they are not, a longer day is tried.
      std::vector<std::string_view> dw(words.begin() + 1, words.begin() + static_cast<std::ptrdiff_t>(j));
      const auto day = ordinal::parse(join(dw, " "));
      if (!day) continue;
      const std::string d = digits_only(*day);
      if (j == words.size()) return month + " " + d;
      std::vector<std::string_view> yw(words.begin() + static_cast<std::ptrdiff_t>(j), words.end());
      if (auto y = parse_year(join(yw, " "))) return month + " " + d + " " + std::to_string(*y);
    }
    // A day said as a plain number is taken from one word only and must lie in 1 to 31, so "june
    // thirty" gives "june 30".
    if (const auto v = value_of(words[1]); v && *v >= 1 && *v <= 31) {
      if (words.size() == 2) return month + " " + std::to_string(*v);
      std::vector<std::string_view> yw(words.begin() + 2, words.end());
      if (auto y = parse_year(join(yw, " "))) return month + " " + std::to_string(*v) + " " + std::to_string(*y);
    }
  }
  // 7. Bare year.
  bool offer = false;
  if (l.size() >= 12 && (starts_with(l, "two thousand") || starts_with(l, "one thousand"))) {
    offer = true;
  } else if (words.size() == 2) {
    // Guards against ordinary numbers. parse_year would read "twenty one" as 2001, so "twenty"
    // counts here only before "ten" to "nineteen". After a teen the round tens are accepted too,
    // as in "nineteen eighty".
    const std::initializer_list<std::string_view> kTeenSecond = {
        "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    offer = (words[0] == "twenty" && one_of(words[1], kTeenSecond)) ||
            (one_of(words[0], kTeens) &&
             (one_of(words[1], kTeenSecond) ||
              one_of(words[1], {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"})));
  } else if (words.size() >= 3) {
    // With three or more words only the first is checked here; parse_year decides whether the rest
    // fits.
    offer = one_of(words[0], kTeens) || words[0] == "twenty";
  }
  if (offer)
    if (auto y = parse_year(l)) return std::to_string(*y);
  return std::nullopt;
}

}  // namespace date

namespace time {
namespace {
// Pads to two digits, so 5 becomes "05". Negative and longer values are left as they are.
std::string two(int64_t v) {
  std::string s = std::to_string(v);
  if (v >= 0 && s.size() < 2) s = "0" + s;
  return s;
}
// An empty marker or zone adds no space. Hour 3, minute 15, "p.m." and "EST" give "03:15 p.m.
// EST".
std::string format_time(int64_t h, int64_t m, std::string_view marker, std::string_view zone) {
  std::string out = two(h) + ":" + two(m);
  if (!marker.empty()) out += " " + std::string(marker);
  if (!zone.empty()) out += " " + std::string(zone);
  return out;
}
std::optional<int64_t> hour_word(std::string_view w) {
  static constexpr std::array<std::string_view, 12> kHours = {"one",   "two",   "three", "four", "five",   "six",
                                                              "seven", "eight", "nine",  "ten",  "eleven", "twelve"};
  for (size_t i = 0; i < kHours.size(); ++i)
    if (w == kHours[i]) return static_cast<int64_t>(i + 1);
  return std::nullopt;
}
// Removes every repetition of `p`, not just the first. `p` must not be empty, or the loop would
// never end.
std::string_view strip_leading(std::string_view s, std::string_view p) {
  while (starts_with(s, p)) s.remove_prefix(p.size());
  return s;
}
std::string_view strip_trailing(std::string_view s, std::string_view p) {
  while (ends_with(s, p)) s.remove_suffix(p.size());
  return s;
}
}  // namespace

// Peels the text from the right: first the zone, then the day marker, and what remains in `core`
// is the time itself. The order matters because the zone is said last, as in "three p m e s t".
// The clock phrases are tried next, then a single hour, then hour and minutes.
Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  const LowerCased lowered = to_lower_mapped(t);
  const std::string& l = lowered.text;
  std::string zone;
  std::string core = l;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kZones = {
      {{"g m t", "gmt"}, {"e s t", "est"}, {"p s t", "pst"}, {"c s t", "cst"}, {"m s t", "mst"}}};
  size_t zone_len = 0;
  for (const auto& [spelt, plain] : kZones) {
    if (l.size() > 4 && ends_with(l, spelt)) {
      zone_len = 5;
      break;
    }
    if (l.size() >= 3 && ends_with(l, plain)) {
      zone_len = 3;
      break;
    }
  }
  if (zone_len) {
    // lowered.at() turns a position in `l` into one in `t`, so the zone keeps its capitals while
    // its spaces go: "G M T" becomes "GMT".
    zone = remove_char(t.substr(lowered.at(l.size() - zone_len)), ' ');
    core = std::string(trim(std::string_view(l).substr(0, l.size() - zone_len)));
  }
  std::string marker;
  struct Marker {
    std::string_view spoken;
    size_t min;
    bool phrase;
  };
  for (const Marker& m : {Marker{" a m", 4, false}, Marker{" am", 4, false}, Marker{" p m", 4, false},
                          Marker{" pm", 4, false}, Marker{" in the morning", 15, true},
                          Marker{" in the afternoon", 17, true}, Marker{" in the evening", 15, true}}) {
    if (core.size() < m.min || !ends_with(core, m.spoken)) continue;
    // Phrases give a fixed lower-case marker. The letter forms follow the writer: "P M" gives
    // "P.M.", while "pm" or a mixed "Pm" gives "p.m.".
    if (m.phrase) {
      marker = contains(m.spoken, "morning") ? "a.m." : "p.m.";
    } else {
      // `core` begins where `l` does, so its positions are those of `l`.
      const size_t from = lowered.at(core.size() - m.spoken.size()), to = lowered.at(core.size());
      const std::string_view as_written = t.substr(from, to - from);
      bool upper = true;
      for (char c : as_written)
        if (is_alpha(c) && !(c >= 'A' && c <= 'Z')) upper = false;
      const bool am = contains(m.spoken, "a");
      marker = upper ? (am ? "A.M." : "P.M.") : (am ? "a.m." : "p.m.");
    }
    core = std::string(trim(std::string_view(core).substr(0, core.size() - m.spoken.size())));
    break;
  }
  // A marker or zone is evidence that the words are a time. The looser readings below are allowed
  // only with it.
  const bool qualified = !marker.empty() || !zone.empty();
  const std::string_view c = core;
  // The hour is any number value_of can read, not just one to twelve, and the same goes for the
  // half hour below: "half past fourteen" gives "14:30".
  if (c.size() >= 13 && starts_with(c, "quarter past ")) {
    if (auto h = value_of(strip_leading(c, "quarter past "))) return format_time(*h, 15, marker, zone);
  }
  if (c.size() >= 10 && starts_with(c, "half past ")) {
    if (auto h = value_of(strip_leading(c, "half past "))) return format_time(*h, 30, marker, zone);
  }
  if ((c.size() >= 8 && ends_with(c, " o'clock")) || (c.size() >= 7 && ends_with(c, " oclock"))) {
    if (auto h = value_of(strip_trailing(strip_trailing(c, " o'clock"), " oclock")))
      return format_time(*h, 0, marker, zone);
  }
  // Counts back on a twelve-hour clock, so "quarter to one" is 12:45. Callers must make sure the
  // hour is at least 1.
  auto before = [](int64_t h) { return h == 1 ? 12 : h - 1; };
  if (c.size() >= 11 && starts_with(c, "quarter to ")) {
    // An hour of zero has no hour before it; decline rather than write "-1:45".
    if (auto h = value_of(strip_leading(c, "quarter to ")); h && *h >= 1)
      return format_time(before(*h), 45, marker, zone);
  } else if (contains(c, " to ")) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    while (true) {
      const size_t k = c.find(" to ", from);
      if (k == std::string_view::npos) {
        pieces.push_back(c.substr(from));
        break;
      }
      pieces.push_back(c.substr(from, k - from));
      from = k + 4;
    }
    // More than one " to " leaves it unclear which is the clock phrase, so exactly two pieces are
    // required.
    if (pieces.size() == 2) {
      if (const auto h = value_of(pieces[1]); h && *h >= 1) {
        std::string_view minutes = pieces[0];
        // Each ending starts with a space, so it comes off only as a separate word. "ten minutes
        // to three" leaves "ten", and 60 - 10 in the hour before three gives 02:50.
        for (std::string_view e : {" min", " mins", " minute", " minutes"}) minutes = strip_trailing(minutes, e);
        if (const auto m = value_of(minutes)) {
          if (*m >= 0 && *m <= 60) return format_time(before(*h), 60 - *m, marker, zone);
        } else if (qualified) {
          // Here the minutes have other words before them. The last word is read as the minutes
          // and the words before it are kept as written: "around ten to three p m" gives "around
          // 02:50 p.m.". `minutes` starts where `t` does, so a word count in one holds in the
          // other.
          const auto mw = split_ws(minutes);
          if (mw.size() >= 2) {
            const auto m2 = value_of(mw.back());
            if (*h <= 24 && m2 && *m2 >= 1 && *m2 <= 59) {
              const auto tw = split_ws(t);
              std::vector<std::string_view> lead(tw.begin(), tw.begin() + static_cast<std::ptrdiff_t>(mw.size() - 1));
              return join(lead, " ") + " " + format_time(before(*h), 60 - *m2, marker, zone);
            }
          }
        }
      }
    }
  }
  const auto words = split_ws(c);
  if (words.size() == 1) {
    // A lone number is too weak to be a time: "three" is declined, but "three p m" gives "03:00
    // p.m.".
    if (!qualified) return std::nullopt;
    const auto h = value_of(words[0]);
    if (h && *h >= 1 && *h <= 24) return format_time(*h, 0, marker, zone);
    return std::nullopt;
  }
  // Reached with no words when the text was nothing but a zone, such as "gmt".
  if (words.size() < 2) return std::nullopt;
  const auto h = hour_word(words[0]);
  if (!h) return std::nullopt;
  std::optional<int64_t> m;
  if (words.size() == 2) {
    m = value_of(words[1]);
    if (!m || *m >= 60) return std::nullopt;
  } else if (words.size() == 3 && (words[1] == "o" || words[1] == "oh")) {
    // After "o" or "oh" there is room for one digit: "three oh five" is 03:05, while "three oh
    // fifteen" is declined.
    m = value_of(words[2]);
    if (!m || *m >= 10) return std::nullopt;
  } else if (words.size() == 3 && one_of(words[1], {"twenty", "thirty", "forty", "fifty"}) &&
             one_of(words[2], {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"})) {
    m = value_of(std::string(words[1]) + " " + std::string(words[2]));
    if (!m || *m >= 60) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Two two-digit parts may be something other than a time: date::parse reads a bare "eleven
  // thirty" as the year 1130. So this needs a marker or zone, and "eleven thirty p m" gives "11:30
  // p.m.". "eleven oh five" passes without one, since its minutes are below 10.
  if (*h >= 10 && *m >= 10 && !qualified) return std::nullopt;
  return format_time(*h, *m, marker, zone);
}
}  // namespace time

}  // namespace sonvexa::textnorm::itn::en
