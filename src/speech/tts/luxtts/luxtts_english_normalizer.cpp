/*
 * Turns digits and money signs into words by running eight regex passes, each reading the string
 * the previous one produced. The passes share rewrite, which finds the matches and splices in
 * replacements; they differ in what they splice. The pound and dollar passes leave plain digits
 * behind ("£5" becomes "5 pounds"), and the last pass reads the remaining digit runs through
 * spokenNumber. Specific shapes must therefore come before that pass, which would otherwise
 * consume their digits. Apart from constant tables, the compiled patterns are the only shared
 * state.
 */
#include "speech/tts/luxtts/luxtts_english_normalizer.h"

#include <array>
#include <charconv>
#include <map>
#include <optional>

#include "speech/tts/frontend/unicode_text.h"

namespace sonvexa::tts {

namespace {

using N = LuxTtsEnglishNormalizer;

constexpr std::array<std::string_view, 20> kUnits{
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; the first two are empty because wordsOf takes values below 20 from
// kUnits.
constexpr std::array<std::string_view, 10> kTens{"",      "",      "twenty",  "thirty", "forty",
                                                 "fifty", "sixty", "seventy", "eighty", "ninety"};
// Largest scale first, since wordsOf takes the quotient and carries on with the remainder; with
// thousand first, 1000000 would read "one thousand thousand".
constexpr std::array<std::pair<int64_t, std::string_view>, 4> kScales{
    {{1000000000000LL, "trillion"}, {1000000000LL, "billion"}, {1000000LL, "million"}, {1000LL, "thousand"}}};

// Decimal with an optional sign; empty, other characters or overflow fail.
std::optional<int64_t> parseInteger(std::string_view s) {
  // std::from_chars accepts a leading minus but not a plus, so the plus is removed here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Words of a non-negative value held unsigned, so the magnitude of INT64_MIN fits.
std::string wordsOf(uint64_t n) {
  // Zero is answered here, so further down a zero remainder can simply add nothing.
  if (n <= 19) return std::string(kUnits[n]);
  if (n <= 99) {
    std::string s(kTens[n / 10]);
    if (n % 10) s += "-" + std::string(kUnits[n % 10]);
    return s;
  }
  if (n <= 999) {
    std::string s = std::string(kUnits[n / 100]) + " hundred";
    if (n % 100) s += " " + wordsOf(n % 100);
    return s;
  }
  std::string out;
  // For 2000015 the million step writes "two million" and leaves 15, the thousand step is skipped,
  // and the tail gives "two million, fifteen".
  for (const auto& [value, name] : kScales) {
    const auto v = static_cast<uint64_t>(value);
    if (n >= v) {
      out += (out.empty() ? "" : ", ") + wordsOf(n / v) + " " + std::string(name);
      n %= v;
    }
  }
  if (n > 0) out += (out.empty() ? "" : ", ") + wordsOf(n);
  return out;
}

// `which` is the 1-based pass number and is not range-checked, so it must stay within 1 to 8.
const text::Regex& pattern(int which) {
  static const text::Regex p1("([0-9][0-9\\,]+[0-9])");
  static const text::Regex p2("£([0-9\\,]*[0-9]+)");
  // The match must end in a digit, so the full stop in "it costs $5." stays outside it.
  static const text::Regex p3("\\$([0-9\\.\\,]*[0-9]+)");
  static const text::Regex p4("([0-9]+)/([0-9]+)");
  static const text::Regex p5("([0-9]+\\.[0-9]+)");
  static const text::Regex p6("([0-9\\.\\,]*[0-9]+%)");
  static const text::Regex p7("[0-9]+(st|nd|rd|th)");
  static const text::Regex p8("[0-9]+");
  static const std::array<const text::Regex*, 8> all{&p1, &p2, &p3, &p4, &p5, &p6, &p7, &p8};
  return *all[which - 1];
}

// Replaces each match (from the last) by what `replace` makes of it.
template <class F>
std::string rewrite(const text::Regex& regex, std::string_view text, F replace) {
  const auto matches = regex.findAll(text);
  if (matches.empty()) return std::string(text);
  std::string out(text);
  // Replacements change the length of the string, so working backwards keeps the offsets of
  // earlier matches valid.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    out.replace(it->whole.begin, it->whole.end - it->whole.begin, replace(*it));
  }
  return out;
}

std::string group(const text::Match& m, std::string_view text, size_t index) {
  return index < m.groups.size() ? std::string(m.groups[index].of(text)) : std::string();
}

}  // namespace

// The first capture group replaces the whole match, so the regex must wrap everything it matches
// in that group or the rest is dropped.
std::string N::replaceCharacterInMatches(const text::Regex& regex, std::string_view text, char character,
                                         std::string_view replacement) {
  return rewrite(regex, text, [&](const text::Match& m) {
    std::string g = group(m, text, 0), out;
    for (char c : g) {
      if (c == character) out += replacement;
      else out += c;
    }
    return out;
  });
}

std::string N::replaceMatches(const text::Regex& regex, std::string_view text, const Rule& rule) {
  return rewrite(regex, text, [&](const text::Match& m) {
    // The whole match goes in at index 0, so a rule sees regex group 1 at index 1.
    std::vector<std::string> captures{std::string(m.whole.of(text))};
    for (size_t i = 0; i < m.groups.size(); ++i) captures.push_back(group(m, text, i));
    return rule(captures);
  });
}

std::string N::expandPounds(const text::Regex& regex, std::string_view text) {
  return rewrite(regex, text, [&](const text::Match& m) { return group(m, text, 0) + " pounds"; });
}

std::string N::expandDollars(const text::Regex& regex, std::string_view text) {
  return rewrite(regex, text, [&](const text::Match& m) { return dollarsWording(group(m, text, 0)); });
}

std::string N::expandOrdinals(const text::Regex& regex, std::string_view text) {
  return rewrite(regex, text, [&](const text::Match& m) { return " " + ordinalWording(m.whole.of(text)) + " "; });
}

std::string N::cardinalWords(int64_t n) {
  // Negating INT64_MIN directly would overflow; adding 1 first and restoring it after the cast to
  // unsigned avoids that.
  if (n < 0) return "minus " + wordsOf(static_cast<uint64_t>(-(n + 1)) + 1);
  return wordsOf(static_cast<uint64_t>(n));
}

std::string N::ordinalFromCardinal(std::string_view words) {
  static const std::map<std::string_view, std::string_view> irregular{
      {"one", "first"},    {"two", "second"}, {"three", "third"},   {"five", "fifth"},
      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
  // Only the word after the last space or hyphen changes: "twenty-one" keeps "twenty-" and turns
  // "one" into "first", while "thirty" becomes "thirtieth".
  const size_t cut = words.find_last_of(" -");
  const std::string_view prefix = cut == std::string_view::npos ? std::string_view() : words.substr(0, cut + 1);
  std::string last(cut == std::string_view::npos ? words : words.substr(cut + 1));
  if (auto it = irregular.find(last); it != irregular.end()) last = it->second;
  else if (!last.empty() && last.back() == 'y') last = last.substr(0, last.size() - 1) + "ieth";
  else last += "th";
  return std::string(prefix) + last;
}

std::string N::spokenNumber(int64_t n) {
  // Outside the paired range the plain cardinal is used, so 1000 is "one thousand" and 3000 "three
  // thousand".
  if (n < 1001 || n > 2999) return " " + cardinalWords(n) + " ";
  if (n == 2000) return " two thousand ";
  if (n >= 2001 && n <= 2009) return " two thousand " + cardinalWords(n % 100) + " ";
  // 1905 splits into 19 and 5, giving "nineteen oh five"; 1900 gives "nineteen hundred" and 2010
  // "twenty ten".
  const int64_t h = n / 100, r = n % 100;
  if (r == 0) return " " + cardinalWords(h) + " hundred ";
  if (r <= 9) return " " + cardinalWords(h) + " oh " + cardinalWords(r) + " ";
  return " " + cardinalWords(h) + " " + cardinalWords(r) + " ";
}

std::string N::fractionWording(int64_t numerator, int64_t denominator) {
  if (denominator == 2) return numerator == 1 ? " one half " : " " + cardinalWords(numerator) + " halves ";
  if (denominator == 4) return numerator == 1 ? " one quarter " : " " + cardinalWords(numerator) + " quarters ";
  return " " + cardinalWords(numerator) + " " + ordinalFromCardinal(cardinalWords(denominator)) + " ";
}

std::string N::dollarsWording(std::string_view amount) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t dot = amount.find('.', start);
    pieces.push_back(amount.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() >= 3) return " " + std::string(amount) + " dollars ";
  // An empty piece fails to parse and counts as 0, so ".50" has 0 dollars and 50 cents and reads "
  // 50 cents ".
  const int64_t dollars = parseInteger(pieces[0]).value_or(0);
  const int64_t cents = pieces.size() > 1 ? parseInteger(pieces[1]).value_or(0) : 0;
  const std::string dollarWord = dollars == 1 ? "dollar" : "dollars";
  const std::string centWord = cents == 1 ? "cent" : "cents";
  if (dollars != 0 && cents != 0) {
    return " " + std::to_string(dollars) + " " + dollarWord + ", " + std::to_string(cents) + " " + centWord + " ";
  }
  if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarWord + " ";
  if (cents != 0) return " " + std::to_string(cents) + " " + centWord + " ";
  return " zero dollars ";
}

std::string N::ordinalWording(std::string_view match) {
  size_t digits = 0;
  while (digits < match.size() && match[digits] >= '0' && match[digits] <= '9') ++digits;
  auto value = parseInteger(match.substr(0, digits));
  if (!value) return std::string(match);
  return ordinalFromCardinal(cardinalWords(*value));
}

std::string N::normalize(std::string_view input) {
  // Commas go first because parseInteger rejects them: "$1,200" must reach the dollar pass as
  // "$1200".
  std::string s = replaceCharacterInMatches(pattern(1), input, ',', "");
  s = expandPounds(pattern(2), s);
  s = expandDollars(pattern(3), s);
  s = replaceMatches(pattern(4), s, [](const std::vector<std::string>& c) {
    return fractionWording(parseInteger(c[1]).value_or(0), parseInteger(c[2]).value_or(1));
  });
  // This runs after the dollar pass, which needs its dot to separate dollars from cents. "2.5%"
  // becomes "2 point 5%" here, and the next pass then matches "5%".
  s = replaceCharacterInMatches(pattern(5), s, '.', " point ");
  s = replaceCharacterInMatches(pattern(6), s, '%', " percent");
  // Ordinals must precede the last pass, which would turn the "21" of "21st" into a cardinal and
  // strand the "st".
  s = expandOrdinals(pattern(7), s);
  return replaceMatches(pattern(8), s,
                        [](const std::vector<std::string>& c) { return spokenNumber(parseInteger(c[0]).value_or(0)); });
}

}  // namespace sonvexa::tts
