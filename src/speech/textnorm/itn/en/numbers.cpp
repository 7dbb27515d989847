// Spoken number reading and the cardinal, ordinal, decimal, fraction and word classes.
#include <array>
#include <unordered_map>

#include "speech/textnorm/itn/en/rules.h"

namespace sonvexa::textnorm::itn::en {

namespace {

// The table is built on the first call and kept for the program's life, so the returned reference
// and the literal-backed keys stay valid. The teens sit beside the units, and callers tell them
// apart by value, such as at least 11 for a head before "hundred" or 1 to 9 for a unit after a
// tens word. "oh" is absent on purpose of range: digit_of_word knows it, this table does not.
const std::unordered_map<std::string_view, int64_t>& ones_map() {
  static const std::unordered_map<std::string_view, int64_t> m = {
      {"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
      {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
      {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
      {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
  return m;
}
const std::unordered_map<std::string_view, int64_t>& tens_map() {
  static const std::unordered_map<std::string_view, int64_t> m = {{"twenty", 20}, {"thirty", 30}, {"forty", 40},
                                                                  {"fifty", 50},  {"sixty", 60},  {"seventy", 70},
                                                                  {"eighty", 80}, {"ninety", 90}};
  return m;
}
// Values are 128-bit because a sextillion, 10^21, does not fit in int64_t; the cast comes before
// the multiplication by 1000 so that the product is formed in 128 bits. "hundred" is listed
// although parse_number_words handles it in an earlier branch, because words_to_number_aviation
// uses this table to detect place-value wording.
const std::unordered_map<std::string_view, i128>& scales_map() {
  static const std::unordered_map<std::string_view, i128> m = {
      {"hundred", 100},
      {"thousand", 1000},
      {"million", 1000000},
      {"billion", 1000000000},
      {"trillion", static_cast<i128>(1000000000000LL)},
      {"quadrillion", static_cast<i128>(1000000000000000LL)},
      {"quintillion", static_cast<i128>(1000000000000000000LL)},
      {"sextillion", static_cast<i128>(1000000000000000000LL) * 1000},
      {"lakh", 100000},
      {"crore", 10000000}};
  return m;
}

// Dropping "a" and "and" turns "a hundred and five" into "hundred", "five"; a bare scale word
// later counts as one of that scale. Text made up of just these fillers gives an empty list, which
// callers treat as no number. The words are copied into strings because the lower-cased buffer
// dies on return.
std::vector<std::string> number_words(std::string_view text) {
  const std::string lower = to_lower(text);
  std::vector<std::string> words;
  for (auto w : split_ws(lower))
    if (w != "a" && w != "and") words.emplace_back(w);
  return words;
}

// Reads spoken digits side by side instead of adding them: "one oh five" becomes the string "105"
// and then a number. One word that is not a digit refuses the whole run, and so does a list of
// fewer than two words.
std::optional<i128> digit_run(const std::vector<std::string>& words) {
  if (words.size() < 2) return std::nullopt;
  std::string digits;
  for (const auto& w : words) {
    const auto d = cardinal::digit_of_word(w);
    if (!d) return std::nullopt;
    digits += *d;
  }
  return read_i128_digits(digits);
}

// Accumulation may overflow on absurd chains of scale words; those are refused.
bool add_ok(i128 a, i128 b, i128& out) { return !__builtin_add_overflow(a, b, &out); }
// On overflow the builtins still store a wrapped result in out, so callers must test the return
// value before using it.
bool mul_ok(i128 a, i128 b, i128& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

namespace cardinal {

// Matching is exact and in lower case, so callers lower the word first. "o" and "oh" count as zero
// here but are unknown to ones_map, which is why they work inside a digit run and are refused in
// additive wording such as "twenty oh".
std::optional<char> digit_of_word(std::string_view w) {
  if (w == "o" || w == "oh" || w == "zero") return '0';
  static constexpr std::array<std::string_view, 9> kDigits = {"one", "two",   "three", "four", "five",
                                                              "six", "seven", "eight", "nine"};
  // Index 0 holds "one", so "five" at index 4 gives '1' + 4, the character '5'.
  for (size_t i = 0; i < kDigits.size(); ++i)
    if (w == kDigits[i]) return static_cast<char>('1' + i);
  return std::nullopt;
}

// Expects lower-case words with the fillers removed, as number_words delivers them. It first tries
// a teen or tens word followed by "hundred", then falls back to adding up groups from left to
// right. An unknown word or an overflow gives no value.
std::optional<i128> parse_number_words(const std::vector<std::string>& w) {
  if (w.empty()) return std::nullopt;
  const auto& ones = ones_map();
  const auto& tens = tens_map();
  // Covers year-like wording: "nineteen hundred" is 19 * 100 = 1900, and "nineteen hundred five"
  // is 1900 + 5. "ten hundred" and "two hundred" are not taken here because their head is below
  // 11; the loop below reads them correctly.
  if (w.size() >= 2 && w[1] == "hundred") {
    const auto o = ones.find(w[0]);
    const auto t = tens.find(w[0]);
    if (w.size() == 2) {
      if (o != ones.end() && o->second >= 11 && o->second <= 19) return o->second * 100;
      if (t != tens.end()) return t->second * 100;
    } else {
      std::vector<std::string> rest(w.begin() + 2, w.end());
      int64_t head = -1;
      if (o != ones.end() && o->second >= 11) head = o->second;
      else if (t != tens.end()) head = t->second;
      if (head >= 0) {
        // Going back through words_to_number lets the tail be a run of digit words as well as
        // ordinary wording. If the tail cannot be read, control drops to the general loop.
        if (auto v = words_to_number(join(rest, " "))) return head * 100 + *v;
      }
    }
  }
  // current collects the group being spoken and total the groups already closed by a scale word.
  // "two million three hundred five" sets total to 2000000, then current goes 3, 300, 305, and the
  // sum is 2000305.
  i128 total = 0, current = 0;
  for (const auto& word : w) {
    if (auto o = ones.find(word); o != ones.end()) {
      if (!add_ok(current, o->second, current)) return std::nullopt;
    } else if (auto t = tens.find(word); t != tens.end()) {
      if (!add_ok(current, t->second, current)) return std::nullopt;
    } else if (word == "hundred") {
      // The floor of 1 makes a bare "hundred" mean 100; without it, "a hundred" would be zero,
      // since "a" has been dropped by now. The scale branch below uses the same floor.
      if (!mul_ok(current > 1 ? current : 1, 100, current)) return std::nullopt;
    } else if (auto s = scales_map().find(word); s != scales_map().end()) {
      i128 add = 0;
      if (!mul_ok(s->second, current > 1 ? current : 1, add) || !add_ok(total, add, total)) return std::nullopt;
      // The group now belongs to total, so it must be cleared or it would be counted again with
      // the next words.
      current = 0;
    } else {
      return std::nullopt;
    }
  }
  i128 out = 0;
  if (!add_ok(total, current, out)) return std::nullopt;
  return out;
}

// A single word takes the arithmetic path, so "zero" gives 0 while a lone "oh" is refused. From
// two words on, an all-digit phrase is read as a sequence: "two five" is 25, not 7.
std::optional<i128> words_to_number(std::string_view text) {
  const auto words = number_words(text);
  if (words.empty()) return std::nullopt;
  if (words.size() == 1) return parse_number_words(words);
  bool all_digit_words = true;
  for (const auto& w : words) all_digit_words = all_digit_words && digit_of_word(w).has_value();
  if (all_digit_words) return digit_run(words);
  return parse_number_words(words);
}

// Glues spoken groups together instead of adding them: "seven forty seven" becomes groups 7 and
// 47, then "747", where words_to_number would add up to 54. Plain digit runs are read the same way
// in both functions.
std::optional<i128> words_to_number_aviation(std::string_view text) {
  const auto words = number_words(text);
  if (words.empty()) return std::nullopt;
  bool all_digit_words = words.size() >= 2;
  for (const auto& w : words) all_digit_words = all_digit_words && digit_of_word(w).has_value();
  if (all_digit_words) return digit_run(words);
  // A scale word shows that the phrase uses place value, so "two hundred five" has to be computed
  // and not glued.
  for (const auto& w : words)
    if (scales_map().contains(w)) return parse_number_words(words);
  std::vector<int64_t> groups;
  for (size_t i = 0; i < words.size();) {
    if (auto t = tens_map().find(words[i]); t != tens_map().end()) {
      if (i + 1 < words.size()) {
        auto u = ones_map().find(words[i + 1]);
        // A tens word absorbs just a following 1 to 9. "twenty five" is one group, 25, while
        // "twenty ten" stays as 20 and 10 and reads as 2010.
        if (u != ones_map().end() && u->second >= 1 && u->second <= 9) {
          groups.push_back(t->second + u->second);
          i += 2;
          continue;
        }
      }
      groups.push_back(t->second);
      ++i;
    } else if (auto o = ones_map().find(words[i]); o != ones_map().end()) {
      groups.push_back(o->second);
      ++i;
    } else {
      return parse_number_words(words);
    }
  }
  // A single group, such as "forty seven", has nothing to be glued to, so the ordinary reading
  // applies.
  if (groups.size() < 2) return parse_number_words(words);
  std::string digits;
  for (auto g : groups) digits += std::to_string(g);
  return read_i128_digits(digits);
}

// The caller picks the reading through converter; this function deals with the sign, which the
// word readers above do not know. A lone "zero" comes back as it was said, not as a digit. Blank
// text and text the converter refuses give no result.
Opt parse(std::string_view text, Converter converter) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  const std::string lower = to_lower(t);
  if (lower == "zero") return std::string(t);
  // "twelve" with a capital first letter is returned unchanged, while "twelve" in lower case goes
  // on and becomes "12". The test needs t, because the case is already lost in lower.
  if (lower == "twelve") {
    size_t p = 0;
    const char32_t first = next_cp(t, p);
    if ((first >= 'A' && first <= 'Z') || is_upper_cp(first)) return std::string(t);
  }
  std::string_view rest = lower;
  bool neg = false;
  if (starts_with(rest, "minus ")) {
    rest.remove_prefix(6);
    neg = true;
  } else if (starts_with(rest, "negative ")) {
    rest.remove_prefix(9);
    neg = true;
  }
  const auto v = converter(rest);
  if (!v) return std::nullopt;
  const std::string digits = i128_to_string(*v);
  return neg ? "-" + digits : digits;
}

}  // namespace cardinal

namespace ordinal {
// The last word must be an ordinal, and the words before it are read as a cardinal. The two are
// multiplied for a scale ordinal, "two hundredth" giving 200, and added otherwise, "twenty first"
// giving 21. A single word stands on its own, so "hundredth" is "100th".
Opt parse(std::string_view text) {
  const std::string lower = to_lower(text);
  const auto words = split_ws(lower);
  if (words.empty()) return std::nullopt;
  static const std::unordered_map<std::string_view, int64_t> kOnes = {
      {"zeroth", 0},     {"first", 1},      {"second", 2},       {"third", 3},       {"fourth", 4},
      {"fifth", 5},      {"sixth", 6},      {"seventh", 7},      {"eighth", 8},      {"ninth", 9},
      {"tenth", 10},     {"eleventh", 11},  {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14},
      {"fifteenth", 15}, {"sixteenth", 16}, {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19}};
  static const std::unordered_map<std::string_view, int64_t> kTens = {
      {"twentieth", 20}, {"thirtieth", 30},  {"fortieth", 40},  {"fiftieth", 50},
      {"sixtieth", 60},  {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}};
  static const std::unordered_map<std::string_view, int64_t> kScales = {
      {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}};
  int64_t g = 0;
  bool scale = false;
  if (auto a = kOnes.find(words.back()); a != kOnes.end()) g = a->second;
  else if (auto b = kTens.find(words.back()); b != kTens.end()) g = b->second;
  else if (auto c = kScales.find(words.back()); c != kScales.end()) {
    g = c->second;
    scale = true;
  } else {
    return std::nullopt;
  }
  int64_t n = g;
  if (words.size() >= 2) {
    std::vector<std::string_view> head(words.begin(), words.end() - 1);
    const auto v = cardinal::words_to_number(join(head, " "));
    if (!v) return std::nullopt;
    const auto m = static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(*v)));
    if (scale) {
      // The product is taken in unsigned arithmetic, because signed overflow would be undefined
      // behaviour.
      n = static_cast<int64_t>(static_cast<uint64_t>(m) * static_cast<uint64_t>(g));
    } else {
      // The head must leave room for the ordinal's digits. "twenty first" passes because 20 is a
      // multiple of 10, "five first" is refused, and "twenty tenth" is refused because ordinals
      // from ten up need a multiple of 100.
      const int64_t step = g < 10 ? 10 : 100;
      if (m % step != 0) return std::nullopt;
      n = static_cast<int64_t>(static_cast<uint64_t>(m) + static_cast<uint64_t>(g));
    }
  }
  std::string suffix = "th";
  // The last two digits are checked before the last one, so 111 becomes "111th" while 121 becomes
  // "121st".
  const int64_t r100 = n % 100, r10 = n % 10;
  if (r100 != 11 && r100 != 12 && r100 != 13) {
    if (r10 == 1) suffix = "st";
    else if (r10 == 2) suffix = "nd";
    else if (r10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}
}  // namespace ordinal

namespace decimal {
// Expects lower-case text. The integer part may be missing, in which case nothing is printed
// before the point: "point five" becomes ".5". Text without a "point" is refused.
Opt parse_decimal_words(std::string_view t) {
  bool neg = false;
  if (t.size() >= 6 && starts_with(t, "minus ")) {
    t.remove_prefix(6);
    neg = true;
  } else if (t.size() >= 9 && starts_with(t, "negative ")) {
    t.remove_prefix(9);
    neg = true;
  }
  std::string integer;
  std::string_view fraction_words;
  if (t.size() >= 6 && starts_with(t, "point ")) {
    fraction_words = t.substr(6);
  } else {
    // The split is at the first " point ". A second one lands among the fraction words, where it
    // is neither a digit nor a number, so "one point two point three" is refused.
    const size_t p = t.find(" point ");
    if (p == std::string_view::npos) return std::nullopt;
    const std::string_view int_words = t.substr(0, p);
    fraction_words = t.substr(p + 7);
    if (!int_words.empty()) {
      const auto v = cardinal::words_to_number(int_words);
      if (!v) return std::nullopt;
      integer = i128_to_string(*v);
    }
  }
  // Each fraction word is converted separately and appended as text, which keeps leading zeros:
  // "one point oh five" gives "1.05". digit_of_word goes first because words_to_number refuses a
  // lone "oh".
  std::string fraction;
  for (auto w : split_ws(fraction_words)) {
    if (auto d = cardinal::digit_of_word(w)) {
      fraction += *d;
    } else {
      const auto v = cardinal::words_to_number(w);
      if (!v) return std::nullopt;
      fraction += i128_to_string(*v);
    }
  }
  if (fraction.empty()) return std::nullopt;
  return (neg ? "-" : "") + integer + "." + fraction;
}

// A closing scale word is kept as a word and the amount before it becomes digits: "two point five
// million" gives "2.5 million". Other text must be a plain spoken decimal.
Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  const std::string l = to_lower(t);
  struct Ending {
    std::string_view word;
    size_t min;
  };
  for (const Ending& e : {Ending{"trillion", 8}, Ending{"billion", 7}, Ending{"million", 7}, Ending{"thousand", 8}}) {
    if (l.size() < e.min || !ends_with(l, e.word)) continue;
    // Cut from t and not from l, so the scale word keeps the capitals the speaker's text had.
    const std::string_view scale = t.substr(t.size() - e.word.size());
    const std::string_view number = trim(std::string_view(l).substr(0, l.size() - e.word.size()));
    if (contains(number, " point ")) {
      if (auto d = parse_decimal_words(number)) return *d + " " + std::string(scale);
    } else if (auto v = cardinal::words_to_number(number)) {
      const auto low = static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(*v)));
      return std::to_string(low) + " " + std::string(scale);
    }
    break;
  }
  return parse_decimal_words(l);
}
}  // namespace decimal

namespace fraction {
// The last word gives the denominator and the words before it the numerator, so "three quarters"
// becomes "3/4". "second" is not a denominator here, which keeps "one second" from turning into a
// fraction.
Opt parse(std::string_view text) {
  const std::string lower = to_lower(text);
  const auto words = split_ws(lower);
  if (words.size() < 2) return std::nullopt;
  std::string_view last = words.back();
  int64_t d = 0;
  bool plural = false;
  if (last == "half") d = 2;
  else if (last == "halves") {
    d = 2;
    plural = true;
  } else if (last == "quarter") d = 4;
  else if (last == "quarters") {
    d = 4;
    plural = true;
  } else {
    if (ends_with(last, "s")) {
      plural = true;
      last.remove_suffix(1);
    }
    static const std::unordered_map<std::string_view, int64_t> kSmall = {
        {"third", 3},       {"fourth", 4},      {"fifth", 5},       {"sixth", 6},      {"seventh", 7},
        {"eighth", 8},      {"ninth", 9},       {"tenth", 10},      {"eleventh", 11},  {"twelfth", 12},
        {"thirteenth", 13}, {"fourteenth", 14}, {"fifteenth", 15},  {"sixteenth", 16}, {"seventeenth", 17},
        {"eighteenth", 18}, {"nineteenth", 19}, {"twentieth", 20},  {"thirtieth", 30}, {"fortieth", 40},
        {"fiftieth", 50},   {"sixtieth", 60},   {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}};
    // These are accepted in the plural only: "three hundredths" gives "3/100", while "one
    // hundredth" is not read as a fraction.
    static const std::unordered_map<std::string_view, int64_t> kLarge = {
        {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}};
    if (auto s = kSmall.find(last); s != kSmall.end()) d = s->second;
    else if (auto l = kLarge.find(last); l != kLarge.end() && plural) d = l->second;
    else return std::nullopt;
  }
  std::vector<std::string_view> head(words.begin(), words.end() - 1);
  const auto n = cardinal::words_to_number(join(head, " "));
  // A numerator must be at least 1, and a singular denominator needs exactly 1, so "two third" is
  // refused. "a half" is refused too, because "a" is dropped and no number is left.
  if (!n || *n < 1) return std::nullopt;
  if (!plural && *n != 1) return std::nullopt;
  return i128_to_string(*n) + "/" + std::to_string(d);
}
}  // namespace fraction

namespace word {
// Handles two shapes: spelled letters followed by a one-word number, "x eleven" giving "x11", and
// a number phrase with a punctuation mark attached, "five!" giving "5 !".
Opt parse(std::string_view text) {
  const auto words = split_ws(text);
  if (words.size() >= 2) {
    if (const auto n = cardinal::words_to_number(words.back())) {
      std::string letters;
      bool ok = true;
      for (size_t i = 0; i + 1 < words.size(); ++i) {
        // One longer word among the leading ones rules out the first shape, so "version two" is
        // left alone.
        if (words[i].size() != 1 || !is_alpha(words[i][0])) {
          ok = false;
          break;
        }
        letters += words[i];
      }
      if (ok) {
        const auto low = static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(*n)));
        return letters + std::to_string(low);
      }
    }
  }
  // More than one byte is needed so that something remains once the mark is removed. The ranges
  // below cover ASCII punctuation.
  if (text.size() > 1) {
    const char last = text.back();
    const bool punct = (last >= '!' && last <= '/') || (last >= ':' && last <= '@') || (last >= '[' && last <= '`') ||
                       (last >= '{' && last <= '~');
    if (punct) {
      if (auto s = cardinal::parse(text.substr(0, text.size() - 1), cardinal::words_to_number))
        return *s + " " + std::string(1, last);
    }
  }
  return std::nullopt;
}
}  // namespace word

}  // namespace sonvexa::textnorm::itn::en
