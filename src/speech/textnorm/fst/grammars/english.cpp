// English: numbers in words without "and", ordinals, money, measures, dates and clock times.
#include <array>

#include "speech/textnorm/fst/grammars/language.h"

namespace sonvexa::textnorm::grammars {

namespace {
std::string below_1000(int n);
}  // namespace
// Declared between the two unnamed namespaces to give it external linkage, unlike `below_1000`;
// `english_times` uses it before its definition near the end.
std::string below_1000_or_zero(int n);
namespace {

const std::array<const char*, 20> kOnes = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The first two entries are never read: `below_1000` takes a tens word only when the last two
// digits are 20 or more.
const std::array<const char*, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                           "fifty", "sixty", "seventy", "eighty", "ninety"};

// Returns an empty string for 0, so zero has to be handled by the caller. 342 gives "three
// hundred" from its first digit, then the remainder 42 gives "forty" and "two", while 115 takes
// "fifteen" whole from `kOnes`.
std::string below_1000(int n) {
  std::string out;
  auto add = [&](const std::string& w) { out += (out.empty() ? "" : " ") + w; };
  if (n >= 100) {
    add(kOnes[static_cast<size_t>(n / 100)]);
    add("hundred");
  }
  const int r = n % 100;
  if (r >= 1 && r < 20) add(kOnes[static_cast<size_t>(r)]);
  if (r >= 20) {
    add(kTens[static_cast<size_t>(r / 10)]);
    if (r % 10) add(kOnes[static_cast<size_t>(r % 10)]);
  }
  return out;
}

// Only the last word changes, and it is compared whole: "twenty one" becomes "twenty first", while
// "eighteen" does not match "eight" and gets a plain "th". The table holds the words for which
// adding "th" would be wrong, including the tens in "-ty".
std::string ordinal(const std::string& words) {
  static const std::array<std::pair<const char*, const char*>, 16> kIrregular = {{{"one", "first"},
                                                                                  {"two", "second"},
                                                                                  {"three", "third"},
                                                                                  {"five", "fifth"},
                                                                                  {"eight", "eighth"},
                                                                                  {"nine", "ninth"},
                                                                                  {"twelve", "twelfth"},
                                                                                  {"twenty", "twentieth"},
                                                                                  {"thirty", "thirtieth"},
                                                                                  {"forty", "fortieth"},
                                                                                  {"fifty", "fiftieth"},
                                                                                  {"sixty", "sixtieth"},
                                                                                  {"seventy", "seventieth"},
                                                                                  {"eighty", "eightieth"},
                                                                                  {"ninety", "ninetieth"},
                                                                                  {"zero", "zeroth"}}};
  const size_t space = words.rfind(' ');
  const std::string head = space == std::string::npos ? "" : words.substr(0, space + 1);
  const std::string last = space == std::string::npos ? words : words.substr(space + 1);
  for (const auto& [w, o] : kIrregular)
    if (last == w) return head + o;
  return words + "th";
}

// The teens are tested first because their last digit would mislead: 111 takes "th", but 121 takes
// "st".
std::string suffix_of(int n) {
  if (n % 100 >= 11 && n % 100 <= 13) return "th";
  switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

// Years as they are said: 1999 "nineteen ninety nine", 2005 "two thousand five".
std::string year(int y) {
  const int r = y % 100;
  // The order of the tests matters. 2000 must leave here, or the next line would say "twenty
  // hundred"; 1900 gives "nineteen hundred"; 2005 must be caught before the "oh" case, which is
  // for years such as 1905, "nineteen oh five". From 2010 on, the two halves are said apart:
  // "twenty ten".
  if (y % 1000 == 0) return below_1000(y / 1000) + " thousand";
  if (r == 0) return below_1000(y / 100) + " hundred";
  if (y >= 2000 && y <= 2009) return "two thousand " + below_1000(r);
  if (r <= 9) return below_1000(y / 100) + " oh " + below_1000(r);
  return below_1000(y / 100) + " " + below_1000(r);
}

const std::array<const char*, 12> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                             "july",    "august",   "september", "october", "november", "december"};
const std::array<const char*, 12> kWrittenMonths = {"January",   "February", "March",    "April",
                                                    "May",       "June",     "July",     "August",
                                                    "September", "October",  "November", "December"};
const std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Accepts a month name before or after the day, with the year optional, or a numeric date with the
// month first, so "1/5/2020" is January fifth. The numeric layout requires the year, which keeps a
// bare "1/5" from being read as a date.
F english_dates(const F&) {
  Pairs months, month_numbers;
  for (size_t m = 0; m < 12; ++m) {
    months.emplace_back(kWrittenMonths[m], kMonths[m]);
    months.emplace_back(std::string(kShortMonths[m]) + ".", kMonths[m]);
    // "May" is its own short form and was already added as the full name; "May." with a period
    // still gets its entry.
    if (std::string(kShortMonths[m]) != kWrittenMonths[m]) months.emplace_back(kShortMonths[m], kMonths[m]);
    month_numbers.emplace_back(std::to_string(m + 1), kMonths[m]);
    // `m` counts from 0, so this covers months 1 to 9, which may be written "3" or "03".
    if (m < 9) month_numbers.emplace_back("0" + std::to_string(m + 1), kMonths[m]);
  }
  Pairs days;
  for (int d = 1; d <= 31; ++d) {
    const std::string said = ordinal(below_1000(d));
    // One day has up to three written forms with the same words: "3", "3rd" and "03" are all
    // "third". Only the matching suffix is listed, so "3th" has no path.
    days.emplace_back(std::to_string(d), said);
    days.emplace_back(std::to_string(d) + suffix_of(d), said);
    if (d < 10) days.emplace_back("0" + std::to_string(d), said);
  }
  Pairs years;
  // Each year is listed, so a number outside 1000 to 2099 cannot be read as one.
  for (int y = 1000; y <= 2099; ++y) years.emplace_back(std::to_string(y), year(y));
  const F month = field("month", lexicon(months));
  const F day = field("day", lexicon(days));
  const F yr = field("year", lexicon(years));
  // The comma may be missing but the space may not: "May 5, 2020" and "May 5 2020" both pass.
  const F comma_gap = optional(remove(",")) + remove(" ");
  const F numeric_month = field("month", lexicon(month_numbers));
  return (month + remove(" ") + day + optional(comma_gap + yr)) |
         (day + remove(" ") + month + optional(comma_gap + yr)) |
         (numeric_month + remove("/") + day + remove("/") + yr);
}

// Keeps two lists because a following AM or PM changes what may be written and how a full hour is
// said. Hours 0 to 23 are read without a suffix, 1 to 12 with one.
F english_times(const F&) {
  Pairs with_suffix, without_suffix;
  for (int h = 0; h <= 23; ++h) {
    for (int m = 0; m <= 59; ++m) {
      const std::string hours = "hours: \"" + below_1000_or_zero(h) + "\" ";
      // Stays empty for a full hour, which the two lists treat differently: "5:00" becomes "five"
      // with "o'clock" as its minutes, while "5:00 PM" gets no minutes field. "5:07" gives "oh
      // seven" in both.
      std::string minutes;
      if (m >= 10) minutes = below_1000(m);
      else if (m >= 1) minutes = "oh " + below_1000(m);
      const std::string written = std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
      without_suffix.emplace_back(written, hours + "minutes: \"" + (m == 0 ? std::string("o'clock") : minutes) + "\" ");
      if (h >= 1 && h <= 12)
        with_suffix.emplace_back(written, m == 0 ? hours : hours + "minutes: \"" + minutes + "\" ");
    }
  }
  // An hour without minutes is accepted only here, in front of a suffix: "8 pm" is a time, a lone
  // "8" is not.
  for (int h = 1; h <= 12; ++h) with_suffix.emplace_back(std::to_string(h), "hours: \"" + below_1000(h) + "\" ");
  // The accepted spellings are folded into "AM" or "PM", so "p.m." and "pm" give the same field
  // value.
  const F suffix = field("suffix", cross("AM", "AM") | cross("PM", "PM") | cross("am", "AM") | cross("pm", "PM") |
                                       cross("a.m.", "AM") | cross("p.m.", "PM"));
  return lexicon(without_suffix) | (lexicon(with_suffix) + optional(remove(" ")) + suffix);
}

}  // namespace

std::string below_1000_or_zero(int n) { return n == 0 ? "zero" : below_1000(n); }

// The date and time grammars and the postprocessing step are stored as functions, so calling this
// builds none of those machines.
LanguageSpec english() {
  LanguageSpec s;
  s.code = "en";
  s.joiner = " ";
  s.numbers.widths = {3, 3, 3};
  s.numbers.words = below_1000;
  s.numbers.tail = [](int n, int) { return below_1000(n); };
  // Level 1 is thousands and any other level is said as millions. `n` must not be 0, since
  // `below_1000` would then leave nothing before the scale word.
  s.numbers.scaled = [](int n, int level, bool) { return below_1000(n) + (level == 1 ? " thousand" : " million"); };
  s.numbers.joiners = {"", " ", " "};
  s.numbers.zero = "zero";
  s.numbers.minus = "minus";
  s.numbers.group_separator = ",";
  s.digit = [](int d) { return std::string(kOnes[static_cast<size_t>(d)]); };
  s.decimal_mark = ".";
  s.decimal_word = "point";
  // Through 999,999,999th as the cardinals: the last word of the cardinal becomes the ordinal.
  OrdinalSystem ordinals;
  // Pairs the written suffix with the words: 21 gives "st" and "twenty first".
  ordinals.last = [](int n, bool) { return Pairs{{suffix_of(n), ordinal(below_1000(n))}}; };
  // A number ending in a scale word takes "th" whatever its digits: 2 at level 1 is "two
  // thousandth".
  ordinals.scale_last = [](int n, int level, bool) {
    return Pairs{{"th", below_1000(n) + (level == 1 ? " thousandth" : " millionth")}};
  };
  s.ordinal_systems = {ordinals};
  s.currencies = {{"$", true, "dollar", "dollars", "cent", "cents"},
                  {"€", true, "euro", "euros", "cent", "cents"},
                  {"£", true, "pound", "pounds", "penny", "pence"}};
  s.minor_mark = ".";
  s.units = {{"km", "kilometer", "kilometers"},
             {"m", "meter", "meters"},
             {"cm", "centimeter", "centimeters"},
             {"mm", "millimeter", "millimeters"},
             {"kg", "kilogram", "kilograms"},
             {"g", "gram", "grams"},
             {"mi", "mile", "miles"},
             {"ft", "foot", "feet"},
             {"lb", "pound", "pounds"},
             {"%", "percent", "percent"},
             {"°C", "degree Celsius", "degrees Celsius"},
             {"°F", "degree Fahrenheit", "degrees Fahrenheit"},
             {"mph", "mile per hour", "miles per hour"},
             {"km/h", "kilometer per hour", "kilometers per hour"},
             {"GB", "gigabyte", "gigabytes"}};
  s.dates = english_dates;
  s.times = english_times;
  // "a" before a number said with a vowel becomes "an": "a 8 hour day" is "an eight hour day".
  s.postprocess = [] {
    // `fix` starts with a space so that "a" is a word of its own and not the end of another.
    // `start` handles the same phrase at the very beginning of the text, where no space comes
    // before it.
    F fix = cross(" a eight", " an eight");
    F start = cross("a eight", "an eight");
    for (const char* w : {"eleven", "eighteen", "eighty"}) {
      fix = fix | cross(std::string(" a ") + w, std::string(" an ") + w);
      start = start | cross(std::string("a ") + w, std::string("an ") + w);
    }
    // Copying a space costs 0.01 and everything else is free, which makes the rewrite win over a
    // plain copy. In "need a eight", copying pays for two spaces, 0.02, while `fix` reads both at
    // no cost. Without that cost the two paths would tie.
    return optional(start) + star(any_char_except(" ") | weighted(accept(" "), 0.01f) | fix);
  };
  return s;
}

}  // namespace sonvexa::textnorm::grammars
