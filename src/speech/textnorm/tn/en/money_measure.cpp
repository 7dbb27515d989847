// Money amounts and rates, and quantities with units.
#include <algorithm>
#include <array>
#include <map>

#include "speech/textnorm/tn/en/rules.h"

namespace sonvexa::textnorm::tn::en {

namespace money {
namespace {

// How one currency is read. A sign may take several bytes, so code that strips it uses its size in
// bytes. The plural forms also follow scaled and decimal amounts.
struct Currency {
  std::string_view sign, one, many, minor_one, minor_many;
};
constexpr std::array<Currency, 6> kCurrencies = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"€", "euro", "euros", "cent", "cents"},
    {"£", "pound", "pounds", "penny", "pence"},
    {"¥", "yen", "yen", "sen", "sen"},
    {"₩", "won", "won", "jeon", "jeon"},
}};

// Keys match exactly and by case. An unknown unit gives nullopt, and parse then reads the whole
// text as an amount, which fails because the slash is not a number character.
Opt rate_unit(std::string_view u) {
  struct R {
    std::string_view key, word;
  };
  static constexpr std::array<R, 7> kRates = {{{"d", "day"},
                                               {"mo", "month"},
                                               {"yr", "year"},
                                               {"wk", "week"},
                                               {"hr", "hour"},
                                               {"sec", "second"},
                                               {"min", "minute"}}};
  for (const auto& r : kRates)
    if (r.key == u) return std::string(r.word);
  return std::nullopt;
}

// Checks the characters but not the shape: "1.2.3" and "," both pass, so callers still have to
// handle odd dots and commas. Empty input fails, which makes a sign followed by a bare scale word
// no amount.
bool number_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c) && c != ',' && c != '.') return false;
  return true;
}

// Puts "and" before the last group when that group is below 100. For 1005 the head is the words
// for 1000 and a is 5, so the two are joined by "and"; for 1234 the remainder 234 goes to
// number_to_words_and instead.
std::string money_words(int64_t n) {
  // Zero and negative values leave here, because the casts to the unsigned u128 below would turn a
  // negative into a huge number.
  if (n <= 0) return number_to_words(n);
  if (n <= 999) return number_to_words_and(static_cast<u128>(n));
  const int64_t a = n % 1000;
  const std::string head = number_to_words(n - a);
  if (a == 0) return head;
  if (a <= 99) return head + " and " + number_to_words(a);
  return head + " " + number_to_words_and(static_cast<u128>(a));
}

// Reads a number followed by a scale word, such as "2.5" with "million". Two outcomes return
// nullopt, and fall_through tells them apart: false means the number could not be read, true means
// the dots did not split it into two pieces and the caller should try plain.
Opt scaled(std::string_view number, std::string_view scale, const Currency& cur, bool& fall_through) {
  fall_through = false;
  if (contains(number, ".")) {
    const auto pieces = split_on(number, '.');
    if (pieces.size() == 2) {
      const auto whole = read_i64(pieces[0]);
      if (!whole) return std::nullopt;
      return number_to_words(*whole) + " point " + spell_digits(pieces[1]) + " " + std::string(scale) + " " +
             std::string(cur.many);
    }
    fall_through = true;
    return std::nullopt;
  }
  const auto v = read_i64(remove_char(number, ','));
  if (!v) return std::nullopt;
  // The plural is right even for one: "$1 million" becomes "one million dollars".
  return number_to_words(*v) + " " + std::string(scale) + " " + std::string(cur.many);
}

// Reads an amount without a scale in one of three ways: a whole number, major and minor units when
// at most two decimals matter, or digits spelled after "point" when more do.
Opt plain(std::string_view amount, const Currency& cur) {
  if (!number_chars(amount)) return std::nullopt;
  const size_t dot = amount.find('.');
  if (dot == std::string_view::npos) {
    const auto n = read_i64(remove_char(amount, ','));
    if (!n) return std::nullopt;
    return money_words(*n) + " " + std::string(*n == 1 ? cur.one : cur.many);
  }
  const std::string whole = remove_char(amount.substr(0, dot), ',');
  const std::string_view frac = amount.substr(dot + 1);
  // Trailing zeros don't count as precision: "5.00" leaves sig empty and reads as whole dollars,
  // while "5.500" leaves "5" and still reads as dollars and cents.
  std::string_view sig = frac;
  while (!sig.empty() && sig.back() == '0') sig.remove_suffix(1);
  if (sig.size() <= 2) {
    int64_t major = 0;
    if (!whole.empty()) {
      const auto v = read_i64(whole);
      if (!v) return std::nullopt;
      major = *v;
    }
    int64_t minor = 0;
    // A single decimal digit stands for tenths, so "2.5" gives a minor count of 50, not 5.
    if (sig.size() == 1) {
      // number_chars lets commas and dots through, so sig may hold one of them, as in "5..", and
      // the subtraction below needs a real digit.
      if (!is_digit(sig[0])) return std::nullopt;
      minor = (sig[0] - '0') * 10;
    } else if (sig.size() == 2) {
      const auto v = read_i64(sig);
      if (!v) return std::nullopt;
      minor = *v;
    }
    // Handled first because the branches below drop whichever part is zero, and here both are:
    // "$0.00" reads "zero dollars".
    if (major == 0 && minor == 0) return "zero " + std::string(cur.many);
    auto phrase = [](int64_t count, std::string_view one, std::string_view many) {
      return count == 1 ? "one " + std::string(one) : money_words(count) + " " + std::string(many);
    };
    // A zero part is left out: "£0.01" is "one penny", "$1.00" is "one dollar", and "$1.05" has
    // both parts, "one dollar five cents".
    if (minor == 0) return phrase(major, cur.one, cur.many);
    if (major == 0) return phrase(minor, cur.minor_one, cur.minor_many);
    return phrase(major, cur.one, cur.many) + " " + phrase(minor, cur.minor_one, cur.minor_many);
  }
  // More than two decimals matter here. The digits come from frac, not sig, so trailing zeros are
  // spoken too: "1.2340" spells all four.
  if (whole.empty()) return "point " + spell_digits(frac) + " " + std::string(cur.many);
  const auto v = read_i64(whole);
  if (!v) return std::nullopt;
  return money_words(*v) + " point " + spell_digits(frac) + " " + std::string(cur.many);
}

}  // namespace

// Reads a currency sign followed by an amount, with an optional scale and an optional rate such as
// "$5/day". The sign must come first in the trimmed text.
Opt parse(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  // The split is at the first slash, so the left part holds no slash and the recursion goes only
  // one level deep.
  if (const size_t slash = s.find('/'); slash != std::string_view::npos) {
    const auto unit = rate_unit(trim(s.substr(slash + 1)));
    if (unit) {
      if (auto amount = parse(trim(s.substr(0, slash)))) return *amount + " per " + *unit;
    }
  }
  const Currency* cur = nullptr;
  for (const auto& c : kCurrencies) {
    if (c.sign == "US$" && s.size() <= 2) continue;
    if (starts_with(s, c.sign)) {
      cur = &c;
      break;
    }
  }
  if (!cur) return std::nullopt;
  const std::string_view amount = trim(s.substr(cur->sign.size()));
  if (amount.empty()) return std::nullopt;
  // Full scale words are tried before single letters and match in lower case only, whereas the
  // letters further down match in either case.
  for (std::string_view w : {"trillion", "billion", "million", "thousand"}) {
    if (!ends_with(amount, w)) continue;
    const std::string_view number = trim_end(amount.substr(0, amount.size() - w.size()));
    // Text that merely ends in a scale word is not a scaled amount unless what precedes it is a
    // non-empty number.
    if (!number_chars(number)) continue;
    bool fall = false;
    auto r = scaled(number, w, *cur, fall);
    if (fall) return plain(number, *cur);
    return r;
  }
  const char last = static_cast<char>(ascii_lower(amount.substr(amount.size() - 1))[0]);
  std::string_view letter_scale;
  if (last == 'b') letter_scale = "billion";
  else if (last == 'm') letter_scale = "million";
  else if (last == 'k') letter_scale = "thousand";
  else if (last == 't') letter_scale = "trillion";
  if (!letter_scale.empty()) {
    const std::string_view number = trim_end(amount.substr(0, amount.size() - 1));
    // If the rest is not a number, control reaches plain, which also refuses because the letter is
    // still in the amount.
    if (number_chars(number)) {
      bool fall = false;
      auto r = scaled(number, letter_scale, *cur, fall);
      if (fall) return plain(number, *cur);
      return r;
    }
  }
  return plain(amount, *cur);
}

}  // namespace money

namespace measure {
namespace {

// Spoken forms of a unit. The singular serves a count of exactly one and the word after "per".
struct UnitInfo {
  std::string singular, plural;
};

// Built once on first use and not changed afterwards, so other tables can keep views of its keys
// and pointers to its values. The transparent comparator lets a string_view be looked up without
// building a string. Symbols are case-sensitive.
const std::map<std::string, UnitInfo, std::less<>>& units() {
  static const std::map<std::string, UnitInfo, std::less<>> table = [] {
    std::map<std::string, UnitInfo, std::less<>> t;
    auto add = [&t](std::initializer_list<const char*> symbols, const char* one, const char* many) {
      // emplace keeps the first entry, so a symbol added twice would keep its earlier words.
      for (const char* s : symbols) t.emplace(s, UnitInfo{one, many});
    };
    add({"mm"}, "millimeter", "millimeters");
    add({"cm"}, "centimeter", "centimeters");
    add({"m"}, "meter", "meters");
    add({"km"}, "kilometer", "kilometers");
    add({"in"}, "inch", "inches");
    add({"ft"}, "foot", "feet");
    add({"yd"}, "yard", "yards");
    add({"mi"}, "mile", "miles");
    add({"mg"}, "milligram", "milligrams");
    add({"g"}, "gram", "grams");
    add({"kg"}, "kilogram", "kilograms");
    add({"lb", "lbs"}, "pound", "pounds");
    add({"oz"}, "ounce", "ounces");
    add({"t"}, "ton", "tons");
    add({"ml"}, "milliliter", "milliliters");
    add({"l", "L"}, "liter", "liters");
    add({"gal"}, "gallon", "gallons");
    // A symbol may itself contain a slash. parse tries unit symbols before it splits on a slash,
    // so "60 km/h" is matched whole here.
    add({"km/h", "kmh", "kph"}, "kilometer per hour", "kilometers per hour");
    add({"mph"}, "mile per hour", "miles per hour");
    add({"m/s"}, "meter per second", "meters per second");
    add({"mbps"}, "megabit per second", "megabits per second");
    add({"gbps"}, "gigabit per second", "gigabits per second");
    add({"kbps"}, "kilobit per second", "kilobits per second");
    add({"s", "sec"}, "second", "seconds");
    add({"min"}, "minute", "minutes");
    add({"h", "hr", "hrs"}, "hour", "hours");
    add({"°C", "C"}, "degree Celsius", "degrees Celsius");
    add({"°F", "F"}, "degree Fahrenheit", "degrees Fahrenheit");
    add({"°K"}, "kelvin", "kelvin");
    add({"KB"}, "kilobyte", "kilobytes");
    add({"MB"}, "megabyte", "megabytes");
    add({"GB"}, "gigabyte", "gigabytes");
    add({"TB"}, "terabyte", "terabytes");
    add({"sq ft"}, "square foot", "square feet");
    add({"sq m"}, "square meter", "square meters");
    add({"sq km"}, "square kilometer", "square kilometers");
    add({"mm³"}, "cubic millimeter", "cubic millimeters");
    add({"cm³"}, "cubic centimeter", "cubic centimeters");
    add({"m³"}, "cubic meter", "cubic meters");
    add({"km³"}, "cubic kilometer", "cubic kilometers");
    add({"Hz"}, "hertz", "hertz");
    add({"kHz"}, "kilohertz", "kilohertz");
    add({"MHz"}, "megahertz", "megahertz");
    add({"GHz"}, "gigahertz", "gigahertz");
    add({"psi"}, "p s i", "p s i");
    add({"atm"}, "atmosphere", "atmospheres");
    add({"%"}, "percent", "percent");
    return t;
  }();
  return table;
}

// Matches the entire string, so the caller must cut off the numbers first. The words are plural
// only, since they follow a pair of dimensions.
Opt area_words(std::string_view s) {
  struct A {
    std::string_view key, words;
  };
  static constexpr std::array<A, 13> kAreas = {{{"m2", "square meters"},
                                                {"m²", "square meters"},
                                                {"m3", "cubic meters"},
                                                {"m³", "cubic meters"},
                                                {"km2", "square kilometers"},
                                                {"km²", "square kilometers"},
                                                {"cm2", "square centimeters"},
                                                {"cm²", "square centimeters"},
                                                {"mm2", "square millimeters"},
                                                {"mm²", "square millimeters"},
                                                {"ft2", "square feet"},
                                                {"km3", "cubic kilometers"},
                                                {"km³", "cubic kilometers"}}};
  for (const auto& a : kAreas)
    if (a.key == s) return std::string(a.words);
  return std::nullopt;
}

// Reads a decimal joined to a word, "2.5-inch", or to a multiplier, "1.5x". The word is kept as
// written, without a plural. A number without a dot is left to the later readers. The input must
// not be empty, because back() is called on it.
Opt suffix_word_form(std::string_view s) {
  std::string suffix;
  std::string_view number;
  const size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    suffix = std::string(s.substr(dash + 1));
    if (suffix.empty()) return std::nullopt;
    number = s.substr(0, dash);
  } else {
    if (s.back() != 'x' && s.back() != 'X') return std::nullopt;
    suffix = "x";
    number = s.substr(0, s.size() - 1);
  }
  // Also turns away negative quantities: in "-2.5 kg" the dash is at the start, so the suffix
  // would be "2.5 kg", which is not all letters.
  if (!all_alpha(suffix)) return std::nullopt;
  const size_t dot = number.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view frac = number.substr(dot + 1);
  if (!all_digits(frac)) return std::nullopt;
  const auto whole = read_u128_digits(remove_char(number.substr(0, dot), ','));
  if (!whole) return std::nullopt;
  return number_to_words_and(*whole) + " point " + spell_digits(frac) + " " + suffix;
}

// Reads "10x20 m2" as "ten by twenty square meters". The unit is everything after the first space,
// so "10 x 20 m2" is refused: its unit part would be "x 20 m2".
Opt dimensions(std::string_view s) {
  const size_t sp = s.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  const auto unit = area_words(s.substr(sp + 1));
  if (!unit) return std::nullopt;
  const std::string_view dims = s.substr(0, sp);
  const size_t x = dims.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto a = read_u128_digits(dims.substr(0, x));
  const auto b = read_u128_digits(dims.substr(x + 1));
  if (!a || !b) return std::nullopt;
  return number_to_words_and(*a) + " by " + number_to_words_and(*b) + " " + *unit;
}

bool is_single_ascii_letter(std::string_view k) { return k.size() == 1 && is_alpha(k[0]); }

// Turns the text before a unit symbol into words, or refuses so that unit_symbol can try a shorter
// symbol. It accepts a count with a scale word, a decimal, or a whole number, the last two with an
// optional minus.
Opt count_with_unit(std::string_view n, const UnitInfo& unit, std::string_view symbol) {
  if (n.empty()) return std::nullopt;
  // Four digits ending in zero before "s" look like a decade, so "1990 s" is refused while "1995
  // s" is read as seconds. The length and digit tests come first so that read_u32 gets only four
  // digits.
  if (symbol == "s" && n.size() == 4 && all_digits(n) && *read_u32(n) % 10 == 0) return std::nullopt;
  // A count followed by a scale word ("5 million km").
  const auto words = split_ws(n);
  if (words.size() >= 2) {
    const std::string scale = ascii_lower(words.back());
    if (scale == "thousand" || scale == "million" || scale == "billion" || scale == "trillion") {
      // Only the one white space character before the scale word goes: "5  million" is no count.
      std::string_view before = n.substr(0, static_cast<size_t>(words.back().data() - n.data()));
      // Steps back over UTF-8 continuation bytes to the start of the last character, so a
      // multi-byte space is removed whole rather than leaving its first byte in the number. With
      // at least two words, before is not empty and the subtraction can't wrap.
      size_t cut = before.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(before[cut]) & 0xC0) == 0x80) --cut;
      const std::string head = remove_char(before.substr(0, cut), ',');
      // If the head can't be read, control goes on to the character check below, which refuses the
      // text because of the letters in the scale word.
      if (const auto v = read_u128_digits(head)) return number_to_words_and(*v) + " " + scale + " " + unit.plural;
    }
  }
  bool neg = false;
  if (n[0] == '-') {
    neg = true;
    n = trim(n.substr(1));
  }
  const std::string digits = remove_char(n, ',');
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_digit(c) && c != '.') return std::nullopt;
  const std::string minus = neg ? "minus " : "";
  if (contains(digits, ".")) {
    const auto pieces = split_on(digits, '.');
    if (pieces.size() != 2) return std::nullopt;
    int64_t whole = 0;
    // A missing whole part counts as zero, so ".5 kg" is read with zero before "point".
    if (!pieces[0].empty()) {
      const auto v = read_i64(pieces[0]);
      if (!v) return std::nullopt;
      whole = *v;
    }
    return minus + number_to_words_and(static_cast<u128>(whole)) + " point " + spell_digits(pieces[1]) + " " +
           unit.plural;
  }
  const auto v = read_u128_digits(digits);
  if (!v) return std::nullopt;
  // Only a whole count of one takes the singular, with or without a minus. Zero takes the plural,
  // and so does every decimal, even "1.0".
  return minus + number_to_words_and(*v) + " " + (*v == 1 ? unit.singular : unit.plural);
}

// The units by the last byte of their symbol, each list in the table's order: every span of a
// sentence is tried against the units, and most spans end in a byte no symbol ends in.
const std::vector<std::pair<std::string_view, const UnitInfo*>>& units_ending_in(unsigned char last) {
  static const auto by_last = [] {
    std::array<std::vector<std::pair<std::string_view, const UnitInfo*>>, 256> t;
    // The cast keeps the index within 0 to 255 for symbols that end in a non-ASCII byte, such as
    // "m³", where a signed char would be negative. The stored views and pointers refer to the
    // static map from units().
    for (const auto& [k, info] : units()) t[static_cast<unsigned char>(k.back())].emplace_back(k, &info);
    return t;
  }();
  return by_last[last];
}

// Collects the symbols that could end the text, then returns the first whose preceding text reads
// as a count. The text must not be empty.
Opt unit_symbol(std::string_view s) {
  std::vector<std::pair<std::string_view, const UnitInfo*>> candidates;
  for (const auto& [k, info_ptr] : units_ending_in(static_cast<unsigned char>(s.back()))) {
    const UnitInfo& info = *info_ptr;
    if (!ends_with(s, k)) continue;
    // With no text before the symbol, there is no preceding byte to look at below. The candidate
    // later fails in count_with_unit because its count is empty.
    if (s.size() == k.size()) {
      candidates.emplace_back(k, &info);
      continue;
    }
    const char before = s[s.size() - k.size() - 1];
    // A symbol must follow a space or, if it is longer than one ASCII letter, a digit. So "5km" is
    // accepted but "5m" is not, and in "20°C" only "°C" qualifies, since the byte before "C"
    // belongs to the degree sign.
    if (before == ' ' || (!is_single_ascii_letter(k) && is_digit(before))) candidates.emplace_back(k, &info);
  }
  // Longer symbols go first so that "5 sq ft" is tried as square feet before "ft" is tried with "5
  // sq" as its count.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [k, info] : candidates) {
    const std::string_view n = trim(s.substr(0, s.size() - k.size()));
    if (auto r = count_with_unit(n, *info, k)) return r;
  }
  return std::nullopt;
}

}  // namespace

// Tries the specific shapes before the general ones and splits on a slash last, once no symbol has
// matched the whole text.
Opt parse(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  if (auto r = suffix_word_form(s)) return r;
  if (auto r = dimensions(s)) return r;
  if (auto r = unit_symbol(s)) return r;
  if (const size_t slash = s.find('/'); slash != std::string_view::npos) {
    const std::string_view den = trim(s.substr(slash + 1));
    // The denominator must be exactly a unit symbol, and it may hold a further slash, as "m/s"
    // does, because only the first slash splits.
    const auto it = units().find(den);
    if (it == units().end()) return std::nullopt;
    const std::string_view num = trim(s.substr(0, slash));
    // The numerator may be a quantity of its own, so "5 kg/m" gives "five kilograms per meter". If
    // it isn't one, a bare number is tried next, which covers "5/kg".
    if (auto r = parse(num)) return *r + " per " + it->second.singular;
    const auto v = read_u128_digits(remove_char(num, ','));
    if (!v) return std::nullopt;
    return number_to_words_and(*v) + " per " + it->second.singular;
  }
  return std::nullopt;
}

}  // namespace measure

}  // namespace sonvexa::textnorm::tn::en
