// Numbers as a voice says them: phone numbers digit by digit, ranges, money with the currency
// after the number, percentages, simple fractions, ordinals, dotted numbers and plain numbers.
#include <array>
#include <map>

#include "readaloud/internal/spoken_form_tables.h"
#include "readaloud/spoken_form.h"

namespace dorvu::readaloud::SpokenForm {

namespace {

using internal::parseInteger;
using internal::wordsOf;

std::string g(const std::vector<std::string>& groups, size_t i) {
  return i < groups.size() ? groups[i] : std::string();
}

size_t countDigits(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (c >= '0' && c <= '9') ? 1 : 0;
  return n;
}

// Empty parts are kept and there is at least one part even for empty input, so a caller may use
// front() without a check.
std::vector<std::string> splitAt(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    parts.emplace_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

// The four columns follow the order of Kind (sv, no, da, en), because the enum value is the index.
// A fraction outside the table, such as "2/4", gives an empty string, which fractions() takes as a
// sign to leave it as written.
std::string fractionWords(const std::string& written, Kind kind) {
  static const std::map<std::string, std::array<std::string_view, 4>> table = {
      {"1/2", {"en halv", "en halv", "en halv", "one half"}},
      {"1/3", {"en tredjedel", "en tredjedel", "en tredjedel", "one third"}},
      {"2/3", {"två tredjedelar", "to tredjedeler", "to tredjedele", "two thirds"}},
      {"1/4", {"en fjärdedel", "en firedel", "en fjerdedel", "one quarter"}},
      {"3/4", {"tre fjärdedelar", "tre firedeler", "tre fjerdedele", "three quarters"}},
  };
  auto it = table.find(written);
  return it == table.end() ? std::string() : std::string(it->second[static_cast<size_t>(kind)]);
}

// A replacer that reads group 1 as a number, then adds what `after` gives; the match stays as
// written when the number has no words.
template <class After>
Replacer numberThen(After after) {
  // after is captured by value, since the returned replacer is used once this function has ended.
  return [after](const std::vector<std::string>& gr, Kind k) {
    auto n = number(g(gr, 1), k);
    if (!n) return g(gr, 0);
    return *n + after(gr, k);
  };
}

}  // namespace

// The grouped form comes first, so that "2,500" in English matches whole and not just as "2". The
// inner groups must not capture: callers wrap the pattern as group 1, and money() finds the
// currency in group 2. Swedish and Norwegian take a plain, no-break or narrow no-break space
// between thousands.
std::string_view numberPattern(Kind kind) {
  switch (kind) {
    case Kind::en: return R"(\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?)";
    case Kind::da: return R"(\d{1,3}(?:\.\d{3})+(?:,\d+)?|\d+(?:,\d+)?)";
    case Kind::sv:
    case Kind::no: return R"(\d{1,3}(?:[ \x{00A0}\x{202F}]\d{3})+(?:,\d+)?|\d+(?:,\d+)?)";
  }
  return R"(\d+)";
}

std::optional<std::string> number(std::string_view written, Kind kind) {
  std::string s(written);
  for (std::string_view nbsp : {std::string_view("\u00A0"), std::string_view("\u202F")})
    for (size_t at; (at = s.find(nbsp)) != std::string::npos;) s.replace(at, nbsp.size(), " ");
  // In Swedish "2 500,75" splits into "2 500" and "75": the value 2500 in words, then "komma",
  // then 7 and 5 one by one, so that a zero among the decimals is heard.
  const std::string_view sep = wordsOf(kind).decimalSeparator;
  std::string integer = s, decimals;
  if (const size_t at = s.find(sep); at != std::string::npos) {
    const std::string after = s.substr(at + sep.size());
    // If anything but digits follows the separator, it is not taken as a decimal mark and the
    // whole text counts as the integer.
    if (after.find_first_not_of("0123456789") == std::string::npos) {
      integer = s.substr(0, at);
      decimals = after;
    }
  }
  std::string digits;
  // Drops the thousands separators, so the Danish "2.500" gives 2500.
  for (char c : integer)
    if (c >= '0' && c <= '9') digits += c;
  // Leading zeros count towards the limit. Fifteen digits fit in an int64_t with room to spare, so
  // parseInteger() cannot overflow here.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  const auto value = parseInteger(digits);
  if (!value) return std::nullopt;
  std::string out = words(*value, kind);
  if (!decimals.empty()) out += " " + std::string(wordsOf(kind).decimalWord) + " " + digitByDigit(decimals, kind);
  return out;
}

// Reads digit by digit, which keeps the leading zero that a whole number would lose. Fewer than
// seven digits, as the six in "012 34 5", stay as written. A country code is read too, but its
// plus sign is dropped by digitByDigit().
std::string phoneNumbersWithZero(std::string_view text, Kind kind) {
  return replace(
      R"((?<![\d,.])(?:\+\d{1,3}[ -]?)?0\d{1,3}(?:[ -]?\d{1,4}){2,4}(?![\d,.]))", text, kind,
      [](const auto& gr, Kind k) { return countDigits(g(gr, 0)) >= 7 ? digitByDigit(g(gr, 0), k) : g(gr, 0); });
}

std::string phoneNumbersInGroups(std::string_view text, Kind kind) {
  return replace(R"((?<![\d,.])\d{2,3}(?: \d{2,3}){2,3}(?![\d,.]))", text, kind, [](const auto& gr, Kind k) {
    const auto parts = splitAt(g(gr, 0), ' ');
    // Groups of three after the first may be thousands, as in "12 345 678", so that text is left
    // alone. One group of two further on, as in "23 45 67", rules this out. The first group is not
    // tested, since a grouped number may start with two digits.
    for (size_t i = 1; i < parts.size(); ++i)
      if (parts[i].size() == 2) return digitByDigit(g(gr, 0), k);
    return g(gr, 0);
  });
}

std::string ranges(std::string_view text, Kind kind) {
  // The closing lookahead refuses a second number that goes on, so "10-20.5" is not cut after 20.
  return replace(R"(\b(\d{1,4})\s?[–—-]\s?(\d{1,4})\b(?![:.,]?\d))", text, kind, [](const auto& gr, Kind k) {
    const auto a = parseInteger(g(gr, 1)), b = parseInteger(g(gr, 2));
    // Only a rising pair is a range: "10–20" is read as ten to twenty, while "20-10" and a year
    // and month such as "2024-05" stay as written.
    if (!a || !b || *a >= *b) return g(gr, 0);
    return words(*a, k) + " " + std::string(wordsOf(k).rangeWord) + " " + words(*b, k);
  });
}

// The currency may stand before or after the number. The first two steps handle signs in front and
// leave words, so the last step no longer finds digits there and the amount is not read twice.
std::string money(std::string_view text, Kind kind) {
  const std::string np(numberPattern(kind));
  std::string s = replace(R"((?:\$|USD\s?)()" + np + ")", text, kind,
                          numberThen([](const auto&, Kind k) { return " " + std::string(wordsOf(k).dollarWord); }));
  s = replace(R"((?:€|EUR\s?)()" + np + ")", s, kind,
              numberThen([](const auto&, Kind) { return std::string(" euro"); }));
  // The lookahead makes the currency end as a word, so "5 krans" is not taken for kronor; it also
  // makes the match go past "kr" to the full "kronor".
  return replace("(" + np + R"()\s?(kr\.?|kronor|kroner|SEK|NOK|DKK|€|EUR|USD|\$)(?!\w))", s, kind,
                 numberThen([](const std::vector<std::string>& gr, Kind k) {
                   const std::string token = g(gr, 2);
                   std::string word;
                   if (token == "€" || token == "EUR") word = "euro";
                   else if (token == "$" || token == "USD") word = wordsOf(k).dollarWord;
                   else word = wordsOf(k).kronaWord;
                   // "kr." took the sentence's full stop with it.
                   return " " + word + (token == "kr." ? "." : "");
                 }));
}

std::string percent(std::string_view text, Kind kind) {
  return replace("(" + std::string(numberPattern(kind)) + R"()\s?%)", text, kind,
                 numberThen([](const auto&, Kind k) { return " " + std::string(wordsOf(k).percentWord); }));
}

std::string fractions(std::string_view text, Kind kind) {
  // The guards refuse a digit or slash on either side, so parts of "11/2", "1/2/3" or "1/2024" are
  // not read as fractions.
  return replace(R"((?<![\d/])([123])/([234])(?![\d/]))", text, kind, [](const auto& gr, Kind k) {
    const std::string w = fractionWords(g(gr, 1) + "/" + g(gr, 2), k);
    return w.empty() ? g(gr, 0) : w;
  });
}

std::string ordinals(std::string_view text, Kind kind) {
  // English takes "3rd" and Swedish "3:e"; for Norwegian and Danish the pattern is null and the
  // text goes back unchanged.
  const char* pattern = kind == Kind::en   ? R"(\b(\d{1,2})(?:st|nd|rd|th)\b)"
                        : kind == Kind::sv ? R"(\b(\d{1,2}):[ea]\b)"
                                           : nullptr;
  if (!pattern) return std::string(text);
  return replace(pattern, text, kind, [](const auto& gr, Kind k) {
    const auto n = parseInteger(g(gr, 1));
    // dayOrdinal() covers 1 to 31, so "45th" is left as written.
    if (!n || *n < 1 || *n > 31) return g(gr, 0);
    return std::string(dayOrdinal(int(*n), k));
  });
}

std::string dottedNumbers(std::string_view text, Kind kind) {
  return replace(R"((?<![\w.,])(\d+(?:\.\d+)+)(?![\w]|[.,]\d))", text, kind, [](const auto& gr, Kind k) {
    const auto parts = splitAt(g(gr, 1), '.');
    if (k == Kind::da) {
      // Danish uses the dot between thousands: "2.500" has a first part of at most three digits
      // and then parts of exactly three, so it is one number. "1.2.3" fails this and is read part
      // by part.
      bool grouped = parts.front().size() <= 3;
      for (size_t i = 1; i < parts.size(); ++i) grouped = grouped && parts[i].size() == 3;
      if (grouped) return g(gr, 0);
    }
    // Two parts in English are a decimal number; three, as in "2.10.3", are read as "two dot ten
    // dot three".
    if (k == Kind::en && parts.size() == 2) return g(gr, 0);
    std::string out;
    const std::string joiner = " " + std::string(wordsOf(k).numberDot) + " ";
    for (const auto& part : parts) {
      const auto v = parseInteger(part);
      if (!v) continue;  // too large for a whole number
      if (!out.empty()) out += joiner;
      out += words(*v, k);
    }
    return out;
  });
}

// Takes the numbers still in digits. The guards leave digits inside words such as "mp3" and "3D"
// alone, and a number of more than 15 digits stays as written because number() gives none.
std::string plainNumbers(std::string_view text, Kind kind) {
  return replace(R"((?<![\w.,])()" + std::string(numberPattern(kind)) + R"()(?![\w]))", text, kind,
                 numberThen([](const auto&, Kind) { return std::string(); }));
}

}  // namespace dorvu::readaloud::SpokenForm
