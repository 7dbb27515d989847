// Number wording and the plain number classes: cardinal, ordinal, decimal, fraction, telephone.
#include <array>

#include "speech/textnorm/tn/en/rules.h"

namespace sonvexa::textnorm::tn::en {

namespace {

// The index is the number itself. hundreds_to_words also indexes this table with the count of
// hundreds, so its twenty entries are what allow arguments up to 1999: 1900 gives "nineteen
// hundred".
constexpr std::array<std::string_view, 20> kOnes = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The index is the tens digit. Slots 0 and 1 are only placeholders, since remainders below 20 are
// worded from kOnes.
constexpr std::array<std::string_view, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                                    "fifty", "sixty", "seventy", "eighty", "ninety"};
struct Scale {
  u128 value;
  std::string_view word;
};
constexpr u128 kE18 = 1000000000000000000ULL;
// The order must stay from largest to smallest. Each pass over the table says the quotient and
// keeps the remainder, so after one scale the next quotient is below 1000 and fits
// hundreds_to_words.
const std::array<Scale, 6> kScales = {{{kE18, "quintillion"},
                                       {1000000000000000ULL, "quadrillion"},
                                       {1000000000000ULL, "trillion"},
                                       {1000000000ULL, "billion"},
                                       {1000000ULL, "million"},
                                       {1000ULL, "thousand"}}};

struct OrdinalPair {
  std::string_view word, ordinal;
};
// Looked up by the last word of a number only. Words that just take "th", such as "quadrillion",
// can be left out because to_ordinal_words appends it; "zero" becomes "zeroth" the same way.
constexpr std::array<OrdinalPair, 32> kOrdinals = {{{"one", "first"},
                                                    {"two", "second"},
                                                    {"three", "third"},
                                                    {"four", "fourth"},
                                                    {"five", "fifth"},
                                                    {"six", "sixth"},
                                                    {"seven", "seventh"},
                                                    {"eight", "eighth"},
                                                    {"nine", "ninth"},
                                                    {"ten", "tenth"},
                                                    {"eleven", "eleventh"},
                                                    {"twelve", "twelfth"},
                                                    {"thirteen", "thirteenth"},
                                                    {"fourteen", "fourteenth"},
                                                    {"fifteen", "fifteenth"},
                                                    {"sixteen", "sixteenth"},
                                                    {"seventeen", "seventeenth"},
                                                    {"eighteen", "eighteenth"},
                                                    {"nineteen", "nineteenth"},
                                                    {"twenty", "twentieth"},
                                                    {"thirty", "thirtieth"},
                                                    {"forty", "fortieth"},
                                                    {"fifty", "fiftieth"},
                                                    {"sixty", "sixtieth"},
                                                    {"seventy", "seventieth"},
                                                    {"eighty", "eightieth"},
                                                    {"ninety", "ninetieth"},
                                                    {"hundred", "hundredth"},
                                                    {"thousand", "thousandth"},
                                                    {"million", "millionth"},
                                                    {"billion", "billionth"},
                                                    {"trillion", "trillionth"}}};

// Wording without "and": 1234567 becomes "one million two hundred thirty four thousand five
// hundred sixty seven". Zero yields no group at all, so number_to_words answers it before calling
// here. The largest 64-bit value holds 18 quintillions, so each quotient stays inside the range of
// hundreds_to_words.
std::string magnitude_words(uint64_t m) {
  std::vector<std::string> groups;
  for (const auto& s : kScales) {
    if (m >= s.value) {
      groups.push_back(hundreds_to_words(static_cast<unsigned>(m / s.value)) + " " + std::string(s.word));
      m = static_cast<uint64_t>(m % s.value);
    }
  }
  if (m != 0) groups.push_back(hundreds_to_words(static_cast<unsigned>(m)));
  return join(groups, " ");
}

std::string digits_one_by_one(std::string_view digits) { return spell_digits(digits); }

}  // namespace

std::string_view ones_word(unsigned n) { return kOnes[n]; }

// Words one group, for n up to 1999; a larger n would index past kOnes. Zero adds no words, so
// callers that need "zero" must test for it themselves.
std::string hundreds_to_words(unsigned n) {
  std::vector<std::string> words;
  if (n >= 100) {
    words.emplace_back(kOnes[n / 100]);
    words.emplace_back("hundred");
  }
  // The remainder splits at 20 because smaller numbers have a word of their own: 19 is one lookup,
  // while 45 takes "forty" and then "five". A remainder of 0 adds nothing, so 300 stays "three
  // hundred".
  const unsigned r = n % 100;
  if (r >= 1 && r <= 19) {
    words.emplace_back(kOnes[r]);
  } else if (r >= 20) {
    words.emplace_back(kTens[r / 10]);
    if (r % 10) words.emplace_back(kOnes[r % 10]);
  }
  return join(words, " ");
}

std::string number_to_words(int64_t n) {
  if (n == 0) return "zero";
  // The magnitude is taken in unsigned arithmetic because negating the smallest int64_t would
  // overflow. There, 0 minus the value wraps to 9223372036854775808, which is the right magnitude.
  if (n < 0) return "minus " + magnitude_words(static_cast<uint64_t>(0) - static_cast<uint64_t>(n));
  return magnitude_words(static_cast<uint64_t>(n));
}

// Same grouping as magnitude_words, but over 128 bits and with "and" inside the final group: 1234
// gives "one thousand two hundred and thirty four". Higher groups get no "and", and neither does a
// final group below 100, so 1005 is "one thousand five".
std::string number_to_words_and(u128 n) {
  if (n == 0) return "zero";
  std::vector<std::string> groups;
  for (const auto& s : kScales) {
    if (n >= s.value) {
      const u128 q = n / s.value;
      // Counts of quintillions from 2000 up have no wording; they are said digit-group-wise
      // rather than indexing past the tables.
      if (q >= 2000) {
        // The recursion ends because q is n divided by 10^18. A count of 2000 is worded as "two
        // thousand quintillion", while 1500 takes the other branch and becomes "fifteen hundred
        // quintillion".
        groups.push_back(number_to_words_and(q) + " " + std::string(s.word));
      } else {
        groups.push_back(hundreds_to_words(static_cast<unsigned>(q)) + " " + std::string(s.word));
      }
      n -= q * s.value;
    }
  }
  // The last scale is 1000, so what is left is below 1000 and the narrowing cast loses nothing.
  const unsigned r = static_cast<unsigned>(n);
  if (r != 0) {
    if (r <= 99) {
      groups.push_back(hundreds_to_words(r));
    } else if (r % 100 != 0) {
      groups.push_back(std::string(kOnes[r / 100]) + " hundred and " + hundreds_to_words(r % 100));
    } else {
      groups.push_back(std::string(kOnes[r / 100]) + " hundred");
    }
  }
  return join(groups, " ");
}

// Characters that are not digits are skipped, so "4-2" gives "four two". The collected views point
// into kOnes, which outlives them.
std::string spell_digits(std::string_view text) {
  std::vector<std::string_view> words;
  for (char c : text)
    if (is_digit(c)) words.push_back(kOnes[static_cast<unsigned>(c - '0')]);
  return join(words, " ");
}

// Only the last word changes, which is enough for English: "twenty one" becomes "twenty first".
// Input without words is returned unchanged.
std::string to_ordinal_words(std::string_view words) {
  auto parts = split_ws(words);
  if (parts.empty()) return std::string(words);
  const std::string_view last = parts.back();
  for (const auto& p : kOrdinals) {
    if (p.word == last) {
      parts.back() = p.ordinal;
      return join(parts, " ");
    }
  }
  // The suffix goes on the original text, not on the rejoined parts, so its inner spacing is kept.
  return std::string(words) + "th";
}

// Builds on the wording without "and", so 101 becomes "one hundred first".
std::string number_to_ordinal_words(int64_t n) { return to_ordinal_words(number_to_words(n)); }

namespace cardinal {
// Takes an optional leading minus followed by digits and commas. The sign and the commas are
// remembered because they decide between reading a quantity and reading a digit string.
Opt parse(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  bool comma = false;
  bool digit = false;
  for (char c : s) {
    if (c == ',') comma = true;
    else if (is_digit(c)) digit = true;
    else return std::nullopt;
  }
  // Catches a lone "-" or a text of commas only, for which the loop finds nothing to reject.
  if (!digit) return std::nullopt;
  const std::string digits = remove_char(s, ',');
  // A bare run with a leading zero, or of five or more digits, is read like a code: "007" is "zero
  // zero seven" and "12345" is "one two three four five". A comma or a minus marks a quantity, so
  // "12,345" is "twelve thousand three hundred and forty five". A single "0" is too short for this
  // and is read as "zero".
  if (!neg && !comma && digits.size() >= 2 && (digits[0] == '0' || digits.size() >= 5))
    return digits_one_by_one(digits);
  const auto v = read_u128_digits(digits);
  if (!v) return std::nullopt;
  const std::string words = number_to_words_and(*v);
  return neg ? "minus " + words : words;
}
}  // namespace cardinal

namespace ordinal {
Opt parse(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.size() < 2) return std::nullopt;
  const std::string_view suffix = s.substr(s.size() - 2);
  // The match is case-sensitive, so "1ST" is declined here.
  if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
  const std::string number = remove_char(s.substr(0, s.size() - 2), ',');
  const auto v = read_i64_digits(number);
  if (!v) return std::nullopt;
  std::string_view expected = "th";
  // Numbers ending in 11, 12 or 13 keep "th" whatever their last digit: 111 leaves 11 modulo 100
  // and expects "th", while 121 leaves 21 and expects "st".
  if (*v % 100 < 11 || *v % 100 > 13) {
    if (*v % 10 == 1) expected = "st";
    else if (*v % 10 == 2) expected = "nd";
    else if (*v % 10 == 3) expected = "rd";
  }
  if (suffix == expected) return number_to_ordinal_words(*v);
  // A suffix that does not fit the number is said after it as written: "21th" gives "twenty one
  // th". Above 99 the digits are spelled instead, so "101th" gives "one zero one th".
  const std::string words = *v <= 99 ? number_to_words(*v) : spell_digits(number);
  return words + " " + std::string(suffix);
}
}  // namespace ordinal

namespace decimal {
// Splits off a scale word or letter first, then words the number before it. The suffix is said as
// written: "1.5 million" becomes "one point five million" and "5 K" becomes "five K".
Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  std::string_view suffix;
  std::string_view number = t;
  static constexpr std::array<std::string_view, 6> kWords = {"billion",     "million",     "trillion",
                                                             "quadrillion", "quintillion", "thousand"};
  bool found = false;
  // No word in the list is the ending of another, so at most one can match and their order does
  // not matter.
  for (auto w : kWords) {
    if (ends_with(t, w)) {
      const std::string_view n = trim_end(t.substr(0, t.size() - w.size()));
      // A scale word standing alone has no number to say, so it does not count as a suffix.
      if (!n.empty()) {
        suffix = t.substr(t.size() - w.size());
        number = n;
        found = true;
        break;
      }
    }
  }
  if (!found && t.size() >= 2) {
    const char last = t.back();
    // The letter counts only after a space. "5K" keeps its letter, finds neither a suffix nor a
    // dot, and is declined.
    if ((last == 'K' || last == 'M' || last == 'B' || last == 'G' || last == 'T') && t[t.size() - 2] == ' ') {
      const std::string_view n = trim_end(t.substr(0, t.size() - 1));
      if (!n.empty()) {
        suffix = t.substr(t.size() - 1);
        number = n;
      }
    }
  }
  std::string words;
  const size_t dot = number.find('.');
  if (dot == std::string_view::npos) {
    // A whole number without a suffix is not a decimal; returning nothing leaves it to another
    // class.
    if (suffix.empty()) return std::nullopt;
    bool neg = false;
    if (!number.empty() && number[0] == '-') {
      neg = true;
      number.remove_prefix(1);
    }
    const auto v = read_i64_digits(number);
    if (!v) return std::nullopt;
    words = (neg ? "minus " : "") + number_to_words(*v);
  } else {
    std::string_view whole = number.substr(0, dot);
    // The split is at the first dot, so in "1.2.3" this part is "2.3" and the digit check below
    // declines the text.
    const std::string_view frac = number.substr(dot + 1);
    bool neg = false;
    if (!whole.empty() && whole[0] == '-') {
      neg = true;
      whole.remove_prefix(1);
    }
    if (!whole.empty() && !all_digits(whole)) return std::nullopt;
    if (!all_digits(frac)) return std::nullopt;
    // With nothing before the dot no zero is added: "-.5" is "minus point five". Digits after the
    // dot are said singly, so "3.14" ends in "one four".
    if (whole.empty()) {
      words = (neg ? "minus " : "") + std::string("point ") + spell_digits(frac);
    } else {
      const auto v = read_i64_digits(whole);
      if (!v) return std::nullopt;
      words = (neg ? "minus " : "") + number_to_words(*v) + " point " + spell_digits(frac);
    }
  }
  if (!suffix.empty()) words += " " + std::string(suffix);
  return words;
}
}  // namespace decimal

namespace fraction {
namespace {
// Words numerator and denominator. allow_a_half is set for the part after a whole number, where
// "1/2" is said as "a half" instead of "one half".
Opt verbalize_fraction(std::string_view text, bool allow_a_half) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto a = read_i64(trim(text.substr(0, slash)));
  if (!a) return std::nullopt;
  std::string_view den = trim(text.substr(slash + 1));
  // Drops an ordinal ending written on the denominator, so "1/4th" is read as "1/4". The length
  // test leaves at least one character, and the digit check keeps other text that merely ends in
  // these letters intact.
  if (den.size() > 2) {
    const std::string tail = ascii_lower(den.substr(den.size() - 2));
    const std::string_view head = den.substr(0, den.size() - 2);
    const bool head_digits = [&] {
      for (char c : head)
        if (!is_digit(c)) return false;
      return true;
    }();
    if ((tail == "nd" || tail == "rd" || tail == "st" || tail == "th") && head_digits) den = head;
  }
  const auto b = read_i64(den);
  if (!b) return std::nullopt;
  if (*b == 1) return number_to_words(*a) + " over one";
  if (*a == 1 && *b == 2 && allow_a_half) return std::string("a half");
  std::string d;
  // Denominators 2 to 4 have words of their own, found at index b - 2: "3/4" takes entry 2,
  // "quarters". Others use the ordinal, made plural unless the numerator is 1: "1/5" is "one
  // fifth" and "3/5" is "three fifths".
  if (*b >= 2 && *b <= 4) {
    static constexpr std::array<std::string_view, 3> kOne = {"half", "third", "quarter"};
    static constexpr std::array<std::string_view, 3> kMany = {"halves", "thirds", "quarters"};
    d = std::string(*a == 1 ? kOne[static_cast<size_t>(*b - 2)] : kMany[static_cast<size_t>(*b - 2)]);
  } else {
    d = number_to_ordinal_words(*b);
    if (*a != 1) d += "s";
  }
  return number_to_words(*a) + " " + d;
}
}  // namespace

Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  if (!contains(t, "/")) return std::nullopt;
  // Closing the gaps around the slash means a space that remains separates a whole number from its
  // fraction: "2 1 / 2" becomes "2 1/2" and is said as "two and a half".
  const std::string u = replace_all(replace_all(t, " /", "/"), "/ ", "/");
  const size_t space = u.find(' ');
  if (space == std::string::npos) return verbalize_fraction(u, false);
  const auto whole = read_i64(trim(std::string_view(u).substr(0, space)));
  if (!whole) return std::nullopt;
  const auto frac = verbalize_fraction(trim(std::string_view(u).substr(space + 1)), true);
  if (!frac) return std::nullopt;
  return number_to_words(*whole) + " and " + *frac;
}
}  // namespace fraction

namespace telephone {
namespace {
bool is_group_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }

// A group ends at a separator only if it has digits, so the ") " in "(555) 123" does not produce
// an empty group.
std::vector<std::string> digit_groups(std::string_view text) {
  std::vector<std::string> groups;
  std::string current;
  for (char c : text) {
    if (is_digit(c)) {
      current.push_back(c);
    } else if (is_group_separator(c) && !current.empty()) {
      groups.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) groups.push_back(current);
  return groups;
}

// Numbers with words in them, in capitals and split by hyphens: "1-800-HELLO" gives "one, eight
// hundred, HELLO". At least three parts are needed, with both digit and letter parts among them,
// so "555-123-4567" falls through to the plain reading.
Opt vanity(std::string_view t) {
  const auto parts = split_on(t, '-');
  if (parts.size() < 3) return std::nullopt;
  for (char c : t)
    if (c >= 'a' && c <= 'z') return std::nullopt;
  bool any_digits = false;
  bool any_letters = false;
  for (auto p : parts) {
    if (all_digits(p)) any_digits = true;
    else if (all_alpha(p)) any_letters = true;
    else return std::nullopt;
  }
  if (!any_digits || !any_letters) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool digits = all_digits(parts[i]);
    if (digits) {
      const auto v = read_i64_digits(parts[i]);
      if (!v) return std::nullopt;
      out += number_to_words(*v);
    } else {
      out += parts[i];
    }
    // The kind of part just said picks the separator: a comma after digits, a space after letters,
    // so "GO-HOME" at the end is said as "GO HOME".
    if (i + 1 < parts.size()) out += digits ? ", " : " ";
  }
  return out;
}
}  // namespace

Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  // This must come before the character loop, which declines a text as soon as it meets a letter.
  if (contains(t, "-"))
    if (auto v = vanity(t)) return v;
  size_t digits = 0;
  bool separator = false;
  for (char c : t) {
    if (is_digit(c)) ++digits;
    else if (is_group_separator(c)) separator = true;
    else if (c != '+') return std::nullopt;
  }
  // Seven digits without a separator could be any number, so both conditions are required:
  // "5551234" is declined, "555-1234" is accepted.
  if (digits < 7 || !separator) return std::nullopt;
  const bool plus = t[0] == '+';
  const auto groups = digit_groups(plus ? t.substr(1) : t);
  if (groups.empty()) return std::nullopt;
  std::vector<std::string> said;
  // Each group is spelled by digit, with commas as pauses: "+1 555 0100" gives "plus one, five
  // five five, zero one zero zero".
  for (size_t i = 0; i < groups.size(); ++i) said.push_back((plus && i == 0 ? "plus " : "") + spell_digits(groups[i]));
  return join(said, ", ");
}
}  // namespace telephone

}  // namespace sonvexa::textnorm::tn::en
