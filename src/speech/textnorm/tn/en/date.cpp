// Dates, decades, quarters, era years and bare years.
#include <array>

#include "speech/textnorm/tn/en/rules.h"

namespace sonvexa::textnorm::tn::en::date {

namespace {

// Month n is at index n - 1, and the names are lower case because month_from_word compares them
// with lowered input.
constexpr std::array<std::string_view, 12> kMonths = {"january",   "february", "march",    "april",
                                                      "may",       "june",     "july",     "august",
                                                      "september", "october",  "november", "december"};

std::string W(int64_t n) { return number_to_words(n); }

Opt month_name(int64_t n) {
  if (n < 1 || n > 12) return std::nullopt;
  return std::string(kMonths[static_cast<size_t>(n - 1)]);
}

// Drops blanks and trailing dots, lowers the word, then tries the full names before the short
// forms. "Sept." becomes "sept", which maps to month 9 and returns "september". "may" needs no
// short form, being a full name already.
Opt month_from_word(std::string_view word) {
  std::string_view w = trim(word);
  while (!w.empty() && w.back() == '.') w.remove_suffix(1);
  const std::string l = to_lower(w);
  for (auto m : kMonths)
    if (l == m) return std::string(m);
  struct Short {
    std::string_view key;
    int month;
  };
  static constexpr std::array<Short, 12> kShort = {{{"jan", 1},
                                                    {"feb", 2},
                                                    {"mar", 3},
                                                    {"apr", 4},
                                                    {"jun", 6},
                                                    {"jul", 7},
                                                    {"aug", 8},
                                                    {"sep", 9},
                                                    {"sept", 9},
                                                    {"oct", 10},
                                                    {"nov", 11},
                                                    {"dec", 12}}};
  for (const auto& s : kShort)
    if (l == s.key) return std::string(kMonths[static_cast<size_t>(s.month - 1)]);
  return std::nullopt;
}

std::string day_ordinal(uint32_t n) { return number_to_ordinal_words(n); }

// Takes a day with or without a lower-case ordinal ending, so "21st" and "21" both give 21. What
// is left must be digits alone in the range 1 to 31.
std::optional<uint32_t> parse_day(std::string_view field) {
  std::string_view f = trim(field);
  for (std::string_view suf : {"st", "nd", "rd", "th"})
    while (ends_with(f, suf)) f.remove_suffix(2);
  if (!all_digits(f)) return std::nullopt;
  const auto v = read_u32(f);
  if (!v || *v < 1 || *v > 31) return std::nullopt;
  return v;
}

Opt verbalize_year_field(std::string_view field) {
  if (!all_digits(field)) return std::nullopt;
  if (field.size() == 2) {
    // A leading zero would be lost in the numeric reading, so "05" is read digit by digit while
    // "99" is read as a number.
    if (field[0] == '0') return spell_digits(field);
    return W(*read_u32(field));
  }
  // Four digits always fit in 32 bits, so the optional holds a value here.
  if (field.size() == 4) return verbalize_year(*read_u32(field));
  return std::nullopt;
}

// Looks up the plural of the last word of a spoken decade. A word that is not in the table gives
// nullopt, which makes the caller refuse the decade.
Opt decade_plural(std::string_view word) {
  struct P {
    std::string_view w, p;
  };
  static constexpr std::array<P, 11> kPlurals = {{{"ten", "tens"},
                                                  {"twenty", "twenties"},
                                                  {"thirty", "thirties"},
                                                  {"forty", "forties"},
                                                  {"fifty", "fifties"},
                                                  {"sixty", "sixties"},
                                                  {"seventy", "seventies"},
                                                  {"eighty", "eighties"},
                                                  {"ninety", "nineties"},
                                                  {"hundred", "hundreds"},
                                                  {"thousand", "thousands"}}};
  for (const auto& p : kPlurals)
    if (p.w == word) return std::string(p.p);
  return std::nullopt;
}

// Reads month-day or day-month with an optional four-digit year. "July 4, 2020" keeps the month
// first and gives "july", the ordinal of 4, a comma and the year; "4 July 2020" gives "the", the
// ordinal, "of july" and the year.
Opt parse_written_date(std::string_view text) {
  // Commas and hyphens become blanks in a copy, so "4-July-2020" splits like "4 July 2020". The
  // pieces are views into this copy, which has to live as long as they are used.
  std::string copy(text);
  for (char& c : copy)
    if (c == ',' || c == '-') c = ' ';
  const auto pieces = split_ws(copy);
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
  Opt year_words;
  bool comma = false;
  if (pieces.size() == 3) {
    std::string_view y = trim(pieces[2]);
    while (!y.empty() && y.back() == '.') y.remove_suffix(1);
    if (y.size() != 4 || !all_digits(y)) return std::nullopt;
    year_words = verbalize_year(*read_u32(y));
    // Looks in the original text, since the copy has lost its commas. The comma is spoken text
    // punctuation before the year, whichever place it had in the input.
    comma = contains(text, ",");
  }
  std::string date_words;
  if (auto month = month_from_word(pieces[0])) {
    const auto day = parse_day(pieces[1]);
    if (!day) return std::nullopt;
    // The first piece decides the order: once it is a month, the second must be a day, and the
    // other order is not tried.
    date_words = *month + " " + day_ordinal(*day);
  } else {
    const auto day = parse_day(pieces[0]);
    if (!day) return std::nullopt;
    const auto m = month_from_word(pieces[1]);
    if (!m) return std::nullopt;
    date_words = "the " + day_ordinal(*day) + " of " + *m;
  }
  if (!year_words) return date_words;
  return date_words + (comma ? ", " : " ") + *year_words;
}

Opt decade(std::string_view s) {
  std::string d(s);
  // Closes the gap in "1980 s" so that it is handled as "1980s".
  if (s.size() >= 2 && ends_with(s, " s")) d = std::string(s.substr(0, s.size() - 2)) + "s";
  if (d.size() <= 1 || d.back() != 's') return std::nullopt;
  d.pop_back();
  // An apostrophe in front of a short decade, as in "'80s", is dropped before the digit test.
  if (!d.empty() && d[0] == '\'') d.erase(0, 1);
  if (!all_digits(d)) return std::nullopt;
  const uint32_t v = *read_u32(d);
  if (d.size() == 2) {
    // Only whole tens name a decade, so "85s" is refused.
    if (v % 10 != 0) return std::nullopt;
    return decade_plural(W(v));
  }
  if (d.size() == 4) {
    if (v < 1000 || v % 10 != 0) return std::nullopt;
    const std::string year = verbalize_year(v);
    // Only the last word takes the plural: 1980 is read as its century and "eighty", and "eighty"
    // becomes "eighties". For 1900 the last word is "hundred", which becomes "hundreds".
    auto words = split_ws(year);
    std::vector<std::string> out(words.begin(), words.end());
    auto plural = decade_plural(out.back());
    if (!plural) return std::nullopt;
    out.back() = *plural;
    return join(out, " ");
  }
  return std::nullopt;
}

// Reads three fields parted by the same separator. A month word or a four-digit year in front
// settles the order; otherwise the first two numbers do, with the month first where that is
// possible.
Opt numeric(std::string_view s) {
  char sep = 0;
  for (char c : {'/', '-', '.'}) {
    size_t count = 0;
    for (char x : s) count += x == c;
    // Exactly two separators guarantee the three pieces that are indexed below.
    if (count == 2) {
      sep = c;
      break;
    }
  }
  if (!sep) return std::nullopt;
  const auto raw = split_on(s, sep);
  const std::string_view f1 = trim(raw[0]), f2 = trim(raw[1]), f3 = trim(raw[2]);
  if (auto month = month_from_word(f1)) {
    const auto day = parse_day(f2);
    const auto year = verbalize_year_field(f3);
    if (!day || !year) return std::nullopt;
    return *month + " " + day_ordinal(*day) + " " + *year;
  }
  // Year first, then month and day, as in "2020-01-05".
  if (f1.size() == 4) {
    if (const auto y = read_u32(f1)) {
      const auto m = read_u32(f2);
      if (!m || *m < 1 || *m > 12) return std::nullopt;
      const auto day = parse_day(f3);
      if (!day) return std::nullopt;
      return *month_name(*m) + " " + day_ordinal(*day) + " " + verbalize_year(*y);
    }
  }
  const auto year = verbalize_year_field(f3);
  const auto a = read_u32(f1);
  const auto b = read_u32(f2);
  if (!year || !a || !b) return std::nullopt;
  // A first number up to 12 is taken as the month, so "05/06/2020" is the sixth of May, and
  // "25/12/2020" falls through to day first. A zero in second place is sent in here to be refused;
  // further down it would reach month_name(0), which has no value to dereference.
  if (*a <= 12 || *b == 0) {
    if (*a < 1 || *a > 12 || *b < 1 || *b > 31) return std::nullopt;
    return *month_name(*a) + " " + day_ordinal(*b) + " " + *year;
  }
  if (*a > 31 || *b > 12) return std::nullopt;
  return "the " + day_ordinal(*a) + " of " + *month_name(*b) + " " + *year;
}

// Reads forms such as "3Q2021" or "3 Q 21": a quarter from 1 to 4 before the first Q, and two or
// four digits of year after it.
Opt quarter(std::string_view s) {
  const size_t q = s.find_first_of("Qq");
  if (q == std::string_view::npos) return std::nullopt;
  const auto n = read_u32(trim(s.substr(0, q)));
  if (!n || *n < 1 || *n > 4) return std::nullopt;
  const std::string_view y = trim(s.substr(q + 1));
  if (!all_digits(y) || (y.size() != 2 && y.size() != 4)) return std::nullopt;
  return "the " + day_ordinal(*n) + " quarter of " + verbalize_year(*read_u32(y));
}

Opt era(std::string_view s) {
  const size_t sp = s.rfind(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  // Case and dots are levelled, so "b.c." and "BC" both compare equal to "BC", and the level form
  // is what gets spoken.
  const std::string e = remove_char(to_upper(trim(s.substr(sp + 1))), '.');
  if (e != "AD" && e != "BC") return std::nullopt;
  const std::string_view y = trim(s.substr(0, sp));
  if (!all_digits(y)) return std::nullopt;
  const auto v = read_u32(y);
  if (!v) return std::nullopt;
  return verbalize_year(*v) + " " + e;
}

}  // namespace

// Speaks a year as century and remainder. A remainder from 1 to 9 gets "oh", so 1905 is the words
// for 19, "oh" and the word for 5, and 805 is built the same way from 8 and 5.
std::string verbalize_year(uint32_t y) {
  if (y == 0) return "zero";
  if (y <= 99) return W(y);
  const uint32_t r = y % 100;
  if (y <= 999) {
    const uint32_t h = y / 100;
    if (r == 0) return W(h) + " hundred";
    if (r <= 9) return W(h) + " oh " + W(r);
    return W(h) + " " + W(r);
  }
  // Whole thousands have to be caught before the next line, or 2000 would be read as twenty
  // "hundred".
  if (r == 0 && y % 1000 == 0) return W(y / 1000) + " thousand";
  if (r == 0) return W(y / 100) + " hundred";
  // The years 2001 to 2009 are read "two thousand" plus the digit, so this must come before the
  // "oh" rule.
  if (y >= 2000 && y <= 2099 && r <= 9) return "two thousand " + W(r);
  if (r <= 9) return W(y / 100) + " oh " + W(r);
  return W(y / 100) + " " + W(r);
}

// Tries the forms one after another and returns the first that fits; a bare year comes last, when
// no richer form has matched.
Opt parse(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  if (auto r = decade(s)) return r;
  if (starts_with(s, "the ")) {
    auto r = parse_written_date(s.substr(4));
    // The article was cut off before parsing, so the result counts only if it brings its own
    // "the". "the 4 July" passes, while "the July 4" does not.
    if (r && starts_with(*r, "the ")) return r;
  }
  if (auto r = parse_written_date(s)) return r;
  if (auto r = numeric(s)) return r;
  if (auto r = quarter(s)) return r;
  if (auto r = era(s)) return r;
  if (s.size() == 4 && all_digits(s)) {
    const uint32_t v = *read_u32(s);
    // A bare four-digit number counts as a year only from 1000 to 2099, and round hundreds such as
    // 1900 are left alone.
    if (v >= 1000 && v <= 2099 && v % 100 != 0) return verbalize_year(v);
  }
  return std::nullopt;
}

}  // namespace sonvexa::textnorm::tn::en::date
