// Spoken measures and money amounts.
#include <array>

#include "speech/textnorm/itn/en/rules.h"

namespace sonvexa::textnorm::itn::en {

namespace {
// Passes an empty value through and otherwise keeps the low 64 bits, so the result equals the
// input as long as that fits in int64_t.
std::optional<int64_t> low64(std::optional<__int128> v) {
  if (!v) return std::nullopt;
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(*v)));
}
std::optional<int64_t> value_of(std::string_view words) { return low64(cardinal::words_to_number(words)); }
}  // namespace

namespace measure {
namespace {
// In kUnits, spoken starts with a space, so a suffix match begins at a word boundary: " meters"
// does not match the end of "centimeters". lookup_unit trims that space before comparing.
struct Unit {
  std::string_view spoken, written;
};
// Order matters, because split_number_and_unit takes the first entry that ends the text. " kilo
// watt hours" must come before " watt hours" and " hours"; otherwise "five kilo watt hours" would
// leave "five kilo" as the number and be refused.
constexpr std::array<Unit, 90> kUnits = {{{" kilo watt hours", "kWh"},
                                          {" giga watt hours", "gWh"},
                                          {" mega watt hours", "MWh"},
                                          {" watt hours", "Wh"},
                                          {" kilograms force", "kgf"},
                                          {" astronomical units", "au"},
                                          {" miles per hour", "mph"},
                                          {" kilometers per hour", "km/h"},
                                          {" square kilometers", "km²"},
                                          {" square kilometer", "km²"},
                                          {" square meters", "m²"},
                                          {" square meter", "m²"},
                                          {" square feet", "sq ft"},
                                          {" square foot", "sq ft"},
                                          {" square miles", "sq mi"},
                                          {" square mile", "sq mi"},
                                          {" cubic meters", "m³"},
                                          {" cubic meter", "m³"},
                                          {" cubic deci meters", "dm³"},
                                          {" cubic decimeters", "dm³"},
                                          {" peta bytes", "pb"},
                                          {" petabytes", "pb"},
                                          {" giga bytes", "gb"},
                                          {" gigabytes", "gb"},
                                          {" mega bytes", "mb"},
                                          {" megabytes", "mb"},
                                          {" kilo bytes", "kb"},
                                          {" kilobytes", "kb"},
                                          {" kilobits", "kb"},
                                          {" bytes", "b"},
                                          {" megawatts", "mW"},
                                          {" megawatt", "mW"},
                                          {" kilowatts", "kW"},
                                          {" kilowatt", "kW"},
                                          {" gigawatts", "gW"},
                                          {" watts", "W"},
                                          {" watt", "W"},
                                          {" horsepower", "hp"},
                                          {" gigabits per second", "gbps"},
                                          {" gigabit per second", "gbps"},
                                          {" megabits per second", "mbps"},
                                          {" megabit per second", "mbps"},
                                          {" degrees celsius", "°C"},
                                          {" degree celsius", "°C"},
                                          {" degrees fahrenheit", "°F"},
                                          {" degree fahrenheit", "°F"},
                                          {" kelvin", "K"},
                                          {" megahertz", "mhz"},
                                          {" kilohertz", "khz"},
                                          {" hertz", "hz"},
                                          {" milli volt", "mv"},
                                          {" millivolts", "mv"},
                                          {" volts", "v"},
                                          {" volt", "v"},
                                          {" mega siemens", "ms"},
                                          {" micrometers", "μm"},
                                          {" micrometer", "μm"},
                                          {" nanometers", "nm"},
                                          {" nanometer", "nm"},
                                          {" millimeters", "mm"},
                                          {" millimeter", "mm"},
                                          {" centimeters", "cm"},
                                          {" centimeter", "cm"},
                                          {" kilometers", "km"},
                                          {" kilometer", "km"},
                                          {" meters", "m"},
                                          {" meter", "m"},
                                          {" feet", "ft"},
                                          {" foot", "ft"},
                                          {" miles", "mi"},
                                          {" mile", "mi"},
                                          {" ounces", "oz"},
                                          {" ounce", "oz"},
                                          {" kilograms", "kg"},
                                          {" kilogram", "kg"},
                                          {" grams", "g"},
                                          {" gram", "g"},
                                          {" kilo liters", "kl"},
                                          {" milliliters", "ml"},
                                          {" milliliter", "ml"},
                                          {" liters", "l"},
                                          {" liter", "l"},
                                          {" c c", "cc"},
                                          {" hectares", "ha"},
                                          {" hectare", "ha"},
                                          {" hours", "h"},
                                          {" hour", "h"},
                                          {" lumens", "lm"},
                                          {" lumen", "lm"},
                                          {" percent", "%"}}};

// Only lookup_unit reads these, so they work after "per", "square" or "cubic" but not as the main
// unit: "five meters per second" is a measure, while "five seconds" is not.
constexpr std::array<Unit, 10> kExtra = {{{"second", "s"},
                                          {"seconds", "s"},
                                          {"minute", "min"},
                                          {"minutes", "min"},
                                          {"litre", "l"},
                                          {"litres", "l"},
                                          {"decimeter", "dm"},
                                          {"decimeters", "dm"},
                                          {"deci meter", "dm"},
                                          {"deci meters", "dm"}}};

// Decimal wording goes to decimal::parse and the rest is read as a whole number. The second test
// is needed because a leading "point" has no space before it for the first one to find.
Opt number(std::string_view text) {
  if (contains(text, " point ") || (text.size() > 5 && starts_with(text, "point "))) return decimal::parse(text);
  const auto v = value_of(text);
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

// Expects lower-case text and returns the written form, or nothing for an unknown unit. kUnits is
// searched before kExtra.
Opt lookup_unit(std::string_view text) {
  const std::string_view key = trim(text);
  for (const auto& u : kUnits) {
    const std::string_view spoken = trim(u.spoken);
    // Trailing "s" letters are removed from the table entry so that one plural row also answers to
    // its singular, such as "kilobyte" for " kilobytes". Forms like "foot" need their own row.
    std::string_view stripped = spoken;
    while (!stripped.empty() && stripped.back() == 's') stripped.remove_suffix(1);
    if (key == spoken || key == stripped) return std::string(u.written);
  }
  for (const auto& u : kExtra)
    if (key == u.spoken) return std::string(u.written);
  return std::nullopt;
}

// Splits lower-case text into a formatted number and a written unit: "minus five kilograms" gives
// "-5" and "kg". The sign is taken off first because words_to_number does not read "minus". It
// gives nothing if either half cannot be read.
std::optional<std::pair<std::string, std::string>> split_number_and_unit(std::string_view text) {
  bool minus = false;
  if (text.size() > 5 && starts_with(text, "minus ")) {
    minus = true;
    text.remove_prefix(6);
  }
  std::string unit;
  std::string_view number_text;
  if (text.size() > 14 && ends_with(text, " miles per hour")) {
    unit = "mph";
    // 15 is the length of " miles per hour" with its leading space.
    number_text = text.substr(0, text.size() - 15);
  } else if (const size_t sq = text.rfind(" square "); sq != std::string_view::npos) {
    // The unit after "square" is looked up by itself and the power added afterwards. An unknown
    // unit refuses the text at once, without trying the suffix table.
    const auto u = lookup_unit(text.substr(sq + 8));
    if (!u) return std::nullopt;
    // Feet and miles take the "sq" form, while the others get a raised two, so "kilometers"
    // becomes "km²".
    unit = *u == "ft" ? "sq ft" : *u == "mi" ? "sq mi" : *u + "²";
    number_text = text.substr(0, sq);
  } else if (const size_t cu = text.rfind(" cubic "); cu != std::string_view::npos) {
    // "cubic deci meters" gets its "dm" from kExtra and ends up as "dm³".
    const auto u = lookup_unit(text.substr(cu + 7));
    if (!u) return std::nullopt;
    unit = *u + "³";
    number_text = text.substr(0, cu);
  } else {
    bool found = false;
    for (const auto& u : kUnits) {
      if (ends_with(text, u.spoken)) {
        unit = u.written;
        number_text = text.substr(0, text.size() - u.spoken.size());
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  // A unit with no number in front leaves empty text here, which is refused.
  const auto n = number(trim(number_text));
  if (!n) return std::nullopt;
  return std::make_pair((minus ? "-" : "") + *n, unit);
}
}  // namespace

// The compound forms are tried from the most specific to the plain " per ", and one branch is
// entered at most. A branch that cannot read its parts does not refuse the text; it falls through
// to the plain number and unit split at the end.
Opt parse(std::string_view text) {
  const std::string lower = to_lower(text);
  const std::string_view t = trim(lower);
  if (t.size() > 14 && ends_with(t, " miles per hour")) {
    // "minus sixty miles per hour" fails here because number does not read the sign of a whole
    // number; the final split removes it and gives "-60 mph".
    if (auto n = number(trim(t.substr(0, t.size() - 15)))) return *n + " mph";
  } else if (t.size() >= 38 && ends_with(t, " kilograms force per square centimeter")) {
    // 38 is the length of the full suffix. This case has to come before " per square ", which
    // would take "five kilograms force" as the number and fail.
    if (auto n = number(trim(t.substr(0, t.size() - 38)))) return *n + " kgf/cm²";
  } else if (const size_t ps = t.find(" per square "); ps != std::string_view::npos) {
    // Covers densities without a unit of their own: "ten per square kilometer" gives "10 /km²".
    auto n = number(trim(t.substr(0, ps)));
    auto u = lookup_unit(t.substr(ps + 12));
    if (n && u) return *n + " /" + *u + "²";
  } else if (const size_t pc = t.find(" per cubic "); pc != std::string_view::npos) {
    auto n = number(trim(t.substr(0, pc)));
    auto u = lookup_unit(t.substr(pc + 11));
    if (n && u) return *n + " /" + *u + "³";
  } else if (const size_t per = t.find(" per "); per != std::string_view::npos) {
    // The left side needs a number and a unit, the right side just a unit: "two hundred kilometers
    // per second" gives "200 km/s".
    auto nu = split_number_and_unit(t.substr(0, per));
    auto u2 = lookup_unit(t.substr(per + 5));
    if (nu && u2) return nu->first + " " + nu->second + "/" + *u2;
  }
  // Also catches units whose own name contains "per". "five gigabits per second" fails in the
  // branch above, since "gigabits" alone is not in the table, and is matched here as "gbps".
  if (auto nu = split_number_and_unit(t)) return nu->first + " " + nu->second;
  return std::nullopt;
}
}  // namespace measure

namespace money {
namespace {
// Pads 0 to 9 with a zero so that five cents is written "05" and not "5"; other values are printed
// as they are.
std::string two_digits(int64_t v) {
  std::string s = std::to_string(v);
  if (v >= 0 && s.size() < 2) s = "0" + s;
  return s;
}

// Accepts digit words only and keeps each of them, so "five oh" gives "50" and "twenty five" is
// refused. Empty text gives an empty string, not a refusal.
Opt digits_from_words(std::string_view text) {
  std::string out;
  for (auto w : split_ws(text)) {
    const auto d = cardinal::digit_of_word(w);
    if (!d) return std::nullopt;
    out += *d;
  }
  return out;
}

// Adds price wording to the ordinary number reading: a short form with "hundred" left out, and
// amounts that end in "hundred". Whatever does not fit these goes to value_of.
std::optional<int64_t> parse_dollar_amount(std::string_view words_text) {
  const auto words = split_ws(words_text);
  if (words.size() >= 2 && words.back() == "hundred") {
    // The words before a final "hundred" may be multiplied as a whole only if they hold no larger
    // scale. "one thousand five hundred" would otherwise become 1005 * 100 instead of 1500.
    bool other_scale = false;
    for (size_t i = 0; i + 1 < words.size(); ++i)
      for (std::string_view s :
           {"thousand", "million", "billion", "trillion", "quadrillion", "quintillion", "sextillion", "lakh", "crore"})
        other_scale = other_scale || words[i] == s;
    if (!other_scale) {
      std::vector<std::string_view> head(words.begin(), words.end() - 1);
      if (auto v = value_of(join(head, " "))) return *v * 100;
    }
  }
  if (words.size() >= 2) {
    static constexpr std::array<std::string_view, 9> kDigits = {"one", "two",   "three", "four", "five",
                                                                "six", "seven", "eight", "nine"};
    for (size_t d = 0; d < kDigits.size(); ++d) {
      if (words[0] != kDigits[d]) continue;
      std::vector<std::string_view> rest(words.begin() + 1, words.end());
      // "five fifty" means 5 * 100 + 50 = 550, where plain addition would give 55. The range 10 to
      // 99 keeps "two thousand" out, since its tail is worth 1000.
      if (auto r = value_of(join(rest, " ")); r && *r >= 10 && *r <= 99) return static_cast<int64_t>(d + 1) * 100 + *r;
    }
  }
  return value_of(words_text);
}

// Removes the ending as often as it repeats. p must not be empty, because an empty ending would
// match forever.
std::string_view strip_trailing(std::string_view s, std::string_view p) {
  while (ends_with(s, p)) s.remove_suffix(p.size());
  return s;
}

// "i point f": integer words before, digit words after; exactly two parts.
Opt point_amount(std::string_view words) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (true) {
    // Cuts at every " point ", 7 bytes long, and the last piece is whatever remains. No separator
    // gives one part and two give three, and both are refused below.
    const size_t k = words.find(" point ", from);
    if (k == std::string_view::npos) {
      parts.push_back(words.substr(from));
      break;
    }
    parts.push_back(words.substr(from, k - from));
    from = k + 7;
  }
  if (parts.size() != 2) return std::nullopt;
  const auto i = value_of(parts[0]);
  const auto f = digits_from_words(parts[1]);
  if (!i || !f) return std::nullopt;
  return std::to_string(*i) + "." + *f;
}
}  // namespace

// Runs through the patterns in a fixed order and the first that fits decides, so the narrow forms
// must stay ahead of the general ones. Matching uses the lowered view t, which points into
// lowered; s is kept for text that has to be returned with its original case.
Opt parse(std::string_view text) {
  const std::string_view s = trim(text);
  const LowerCased lowered = to_lower_mapped(s);
  const std::string_view t = lowered.text;
  if (t.empty() || t == "one dollars") return std::nullopt;
  // These currencies are handled only together with a scale word: "five billion yen" gives "¥5
  // billion", while "five yen" matches nothing here. Yuan keeps its name after the amount and is
  // the one that also accepts a decimal, as in "2.5 million yuan".
  for (std::string_view currency : {"won", "yen", "yuan"}) {
    for (std::string_view scale : {"trillion", "billion", "million"}) {
      const std::string ending = " " + std::string(scale) + " " + std::string(currency);
      if (!ends_with(t, ending)) continue;
      const std::string_view amount = strip_trailing(t, ending);
      if (currency == "yuan") {
        if (contains(amount, " point ")) {
          auto p = point_amount(amount);
          if (!p) return std::nullopt;
          return *p + " " + std::string(scale) + " yuan";
        }
        if (auto n = value_of(amount)) return std::to_string(*n) + " " + std::string(scale) + " yuan";
        // Leaves both loops at once, since an amount that cannot be read will not match another
        // currency or scale.
        goto dollars;
      }
      if (auto n = value_of(amount))
        return std::string(currency == "won" ? "₩" : "¥") + std::to_string(*n) + " " + std::string(scale);
      goto dollars;
    }
  }
dollars:
  // Must run before the general " dollars" case, which would write "five million dollars" out as
  // "$5000000" instead of "$5 million".
  for (std::string_view scale : {"trillion", "billion", "million"}) {
    const std::string ending = " " + std::string(scale) + " dollars";
    if (!ends_with(t, ending)) continue;
    const std::string_view amount = t.substr(0, t.size() - ending.size());
    // The + 1 skips the space at the start of ending. Both bounds are mapped back to s, so "Five
    // Million dollars" keeps its "Million".
    const size_t from = lowered.at(t.size() - ending.size() + 1),
                 to = lowered.at(t.size() - ending.size() + 1 + scale.size());
    const std::string scale_as_said(s.substr(from, to - from));
    if (contains(amount, " point ")) {
      auto p = point_amount(amount);
      if (!p) return std::nullopt;
      return "$" + *p + " " + scale_as_said;
    }
    if (auto n = value_of(amount)) return "$" + std::to_string(*n) + " " + scale_as_said;
    break;
  }
  if (ends_with(t, " dollars") && contains(t, " point ")) {
    // 8 is the length of " dollars". "five point two five dollars" gives "$5.25", as the digits
    // after the point are copied one by one.
    const std::string_view rest = t.substr(0, t.size() - 8);
    const size_t p = rest.find(" point ");
    const auto i = value_of(rest.substr(0, p));
    const auto f = digits_from_words(rest.substr(p + 7));
    if (i && f) return "$" + std::to_string(*i) + "." + *f;
  } else if (t.size() >= 14 && starts_with(t, "point ") && ends_with(t, " dollars")) {
    // The minimum of 14 bytes is the 6 of "point " plus the 8 of " dollars". In "point dollars",
    // 13 bytes, the two share a space and the length computed here would wrap around.
    if (auto f = digits_from_words(t.substr(6, t.size() - 6 - 8))) return "$." + *f;
  }
  // The longest separator goes first: " dollars and " also matches inside it and would leave "five
  // united states" as the amount.
  for (std::string_view sep : {" united states dollars and ", " dollar and ", " dollars and "}) {
    const size_t k = t.find(sep);
    if (k == std::string_view::npos) continue;
    // Without a closing "cent" or "cents" this form does not apply. "five dollars and ten" is
    // picked up by the next block, where number_words drops the "and".
    if (!ends_with(t, " cents") && !ends_with(t, " cent")) continue;
    const std::string_view after = t.substr(k + sep.size());
    const auto d = value_of(t.substr(0, k));
    std::string_view cents_words = after;
    if (ends_with(cents_words, " cents")) cents_words.remove_suffix(6);
    else if (ends_with(cents_words, " cent")) cents_words.remove_suffix(5);
    const auto c = value_of(cents_words);
    if (!d || !c) return std::nullopt;
    return "$" + std::to_string(*d) + "." + two_digits(*c);
  }
  // Reads cents said without a joining "and": "five dollars twenty" and "five dollars twenty
  // cents" both give "$5.20".
  if (const size_t k = t.find(" dollars "); k != std::string_view::npos) {
    const std::string_view after = t.substr(k + 9);
    const bool cents_word = after.size() >= 6 && ends_with(after, " cents");
    const auto cents = value_of(cents_word ? after.substr(0, after.size() - 6) : after);
    const auto d = value_of(t.substr(0, k));
    // Bare cents after "dollars" must be 1 to 99; a negative value marks "no cents".
    const int64_t c = !cents ? -1 : (!cents_word && (*cents < 1 || *cents > 99)) ? -1 : *cents;
    if (c >= 0 && d) return "$" + std::to_string(*d) + "." + two_digits(c);
  }
  if (t == "one dollar") return std::string("$1");
  if (ends_with(t, " dollar")) {
    // Reached when the text has no cents part, so "five fifty dollar" gives "$550" through
    // parse_dollar_amount.
    if (auto v = parse_dollar_amount(strip_trailing(t, " dollar"))) return "$" + std::to_string(*v);
  } else if (ends_with(t, " dollars")) {
    if (auto v = parse_dollar_amount(strip_trailing(t, " dollars"))) return "$" + std::to_string(*v);
  }
  // The singular needs its own test because the branch below looks for " cents" only.
  if (t == "one cent") return std::string("$0.01");
  if (ends_with(t, " cents")) {
    // The padding matters here: "five cents" must become "$0.05", not "$0.5".
    if (auto v = value_of(t.substr(0, t.size() - 6))) return "$0." + two_digits(*v);
  }
  return std::nullopt;
}
}  // namespace money

}  // namespace sonvexa::textnorm::itn::en
