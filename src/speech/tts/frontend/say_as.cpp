/*
 * Rewrites a piece of text as spoken words according to a kind such as "ordinal", "date" or
 * "time". interpret trims and lowercases the kind, then hands the trimmed text to one helper. The
 * helpers pull integers out with parseIntFromSubstring and word them with spellOut, ordinalWords
 * or yearWords, which share one ICU formatter behind a lock. Text that cannot be read as its kind
 * mostly comes back in its own characters instead of raising an error.
 */
#include "speech/tts/frontend/say_as.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "speech/tts/frontend/unicode_text.h"

namespace sonvexa::tts {

// Accepts an optional sign followed by ASCII digits and nothing else; blanks, a lone sign and
// values outside 64 bits give nothing. "-42" runs through 0, -4, -42.
std::optional<int64_t> parseIntFromSubstring(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits.
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tests before multiplying, as signed overflow is undefined. With value at
    // -922337203685477580, a next digit 8 still fits and gives exactly INT64_MIN, while 9 makes
    // the limit -922337203685477579 and is refused.
    if (value < (INT64_MIN + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    // The most negative value has no positive counterpart, so "9223372036854775808" without a
    // minus is out of range.
    if (value == INT64_MIN) return std::nullopt;
    return -value;
  }
  return value;
}

namespace SayAsInterpreter {

namespace {

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 19> kOrdinals = {"first",     "second",      "third",      "fourth",     "fifth",
                                                   "sixth",     "seventh",     "eighth",     "ninth",      "tenth",
                                                   "eleventh",  "twelfth",     "thirteenth", "fourteenth", "fifteenth",
                                                   "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
constexpr std::array<const char*, 10> kDigits = {"zero", "one", "two",   "three", "four",
                                                 "five", "six", "seven", "eight", "nine"};

// ICU formatters are not documented as safe for concurrent use; one lock around the one speller.
struct Speller {
  std::mutex lock;
  std::unique_ptr<icu::RuleBasedNumberFormat> format;
};

Speller& speller() {
  static Speller* s = [] {
    auto* made = new Speller;
    UErrorCode status = U_ZERO_ERROR;
    made->format =
        std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    // Without a formatter spellOut gives nothing, and its callers fall back to digits or to the
    // original text.
    if (U_FAILURE(status)) made->format.reset();
    return made;
  }();
  return *s;
}

bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string cardinalWords(int64_t n) {
  auto w = spellOut(n);
  return w ? *w : std::to_string(n);
}

// The characters of `text` that are number characters, in order.
std::string numberCharacters(std::string_view text, bool withHyphen) {
  std::string out;
  for (const std::string& c : text::graphemes(text))
    if (text::isNumberCharacter(c) || (withHyphen && c == "-")) out += c;
  return out;
}

std::vector<std::string> splitDropEmpty(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  // When no separator is left, j is the size and i moves one past it, which ends the loop. Empty
  // pieces are skipped, so "10::30" gives "10" and "30".
  while (i <= s.size()) {
    size_t j = s.find(sep, i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string characters(const std::string& t) {
  std::string out;
  for (const std::string& c : text::graphemes(t)) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

// Dropping other characters lets "1,234" be read as 1234. The hyphen is kept for a minus sign, so
// "3-4" does not parse and is returned unchanged.
std::string cardinal(const std::string& t) {
  const auto n = parseIntFromSubstring(numberCharacters(t, true));
  if (!n) return t;
  const auto w = spellOut(*n);
  return w ? *w : t;
}

// The letters of a suffix fall away first: "21st" becomes 21 and then "twenty-first".
std::string ordinal(const std::string& t) {
  const auto n = parseIntFromSubstring(numberCharacters(t, false));
  return n ? ordinalWords(*n) : t;
}

// Only ASCII digits are spoken, one by one: "4-07" gives "four zero seven". Text without any gives
// an empty string, not the input.
std::string digits(std::string_view t) {
  std::string out;
  for (const std::string& c : text::graphemes(t)) {
    if (c.size() != 1 || c[0] < '0' || c[0] > '9') continue;
    if (!out.empty()) out += ' ';
    out += kDigits[static_cast<size_t>(c[0] - '0')];
  }
  return out;
}

// Pairs the numbers with the letters of the format by position: "2024-03-05" with "ymd" gives
// "twenty twenty-four March fifth".
std::string date(const std::string& t, const std::optional<std::string>& format) {
  static const text::Regex kNumber("\\d+");
  std::vector<int64_t> numbers;
  for (const auto& m : kNumber.findAll(t))
    if (auto n = parseIntFromSubstring(m.whole.of(t))) numbers.push_back(*n);
  if (numbers.empty()) return t;
  std::string f = format ? text::lowercased(*format) : "mdy";
  // An unknown format falls back to "mdy". From here on f holds only m, d and y, which the loop
  // relies on when it treats the last case as a year.
  if (f != "mdy" && f != "dmy" && f != "ymd" && f != "md" && f != "dm" && f != "y" && f != "m" && f != "d") f = "mdy";
  // Too few numbers leave the text unchanged; surplus ones are ignored.
  if (numbers.size() < f.size()) return t;
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    std::string part;
    const int64_t n = numbers[i];
    if (f[i] == 'm') {
      // The month is an index into kMonths, so it has to be checked. A bad one gives up the whole
      // date, including parts already worded.
      if (n < 1 || n > 12) return t;
      part = kMonths[static_cast<size_t>(n - 1)];
    } else if (f[i] == 'd') {
      part = ordinalWords(n);
    } else {
      part = yearWords(n);
    }
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

std::string time(const std::string& t) {
  // Quote marks mean a duration: 1'30" gives "one minute thirty seconds". A missing or zero part
  // is left out, and if both are, the text is returned.
  if (t.find('\'') != std::string::npos || t.find('"') != std::string::npos) {
    static const text::Regex kMinutes("(\\d+)'");
    static const text::Regex kSeconds("(\\d+)\"");
    auto first = [&](const text::Regex& r) -> int64_t {
      const auto m = r.findFirst(t);
      if (m.empty()) return 0;
      return parseIntFromSubstring(m[0].groups[0].of(t)).value_or(0);
    };
    const int64_t minutes = first(kMinutes);
    const int64_t seconds = first(kSeconds);
    std::string out;
    if (minutes >= 1) out = cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes");
    if (seconds >= 1) {
      if (!out.empty()) out += ' ';
      out += cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds");
    }
    return out.empty() ? t : out;
  }
  if (t.find(':') == std::string::npos) return t;
  std::vector<int64_t> parts;
  // A piece that is not a plain integer is skipped, so "10:30pm" leaves a single part and comes
  // back unchanged.
  for (const std::string& piece : splitDropEmpty(t, ':'))
    if (auto n = parseIntFromSubstring(text::trimBlanks(piece))) parts.push_back(*n);
  if (parts.size() < 2) return t;
  const int64_t h = parts[0], m = parts[1];
  // "10:00" gives "ten o'clock", "10:05" gives "ten oh five" and "10:30" gives "ten thirty". A
  // third part is not spoken.
  if (m == 0) return cardinalWords(h) + " o'clock";
  if (m >= 1 && m <= 9) return cardinalWords(h) + " oh " + cardinalWords(m);
  return cardinalWords(h) + " " + cardinalWords(m);
}

std::optional<std::string> simpleFraction(std::string_view s) {
  const auto pieces = splitDropEmpty(s, '/');
  if (pieces.size() != 2) return std::nullopt;
  const auto a = parseIntFromSubstring(text::trimBlanks(pieces[0]));
  const auto b = parseIntFromSubstring(text::trimBlanks(pieces[1]));
  // A denominator of zero or less is refused, so the ordinal wording below sees only positive
  // numbers.
  if (!a || !b || *b <= 0) return std::nullopt;
  // Halves and quarters have their own words; other denominators use the ordinal, as in "two
  // thirds" for 2/3.
  if (*b == 2) return *a == 1 ? std::string("one half") : cardinalWords(*a) + " halves";
  if (*b == 4) return *a == 1 ? std::string("one quarter") : cardinalWords(*a) + " quarters";
  return cardinalWords(*a) + " " + ordinalWords(*b) + (*a == 1 ? "" : "s");
}

// Tries a whole number plus a fraction first: "1 1/2" and "1+1/2" both give "one and one half". "3
// / 4" splits into three pieces and so reaches simpleFraction, which trims around the slash.
std::string fraction(const std::string& t) {
  std::string spaced = t;
  for (char& c : spaced)
    if (c == '+') c = ' ';
  const auto pieces = splitDropEmpty(spaced, ' ');
  if (pieces.size() == 2) {
    const auto whole = parseIntFromSubstring(pieces[0]);
    const auto f = simpleFraction(pieces[1]);
    if (whole && f) return cardinalWords(*whole) + " and " + *f;
  }
  if (auto f = simpleFraction(t)) return *f;
  return t;
}

}  // namespace

std::optional<std::string> spellOut(int64_t n) {
  Speller& s = speller();
  // Held during formatting, so callers must not already hold the speller's lock.
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.format) return std::nullopt;
  icu::UnicodeString out;
  s.format->format(n, out);
  std::string words;
  out.toUTF8String(words);
  if (words.empty()) return std::nullopt;
  return words;
}

// Takes 1 to 19 from the table and otherwise changes only the end of the cardinal: 21 becomes
// "twenty-first" and 112 "one hundred twelfth".
std::string ordinalWords(int64_t n) {
  if (n >= 1 && n <= 19) return kOrdinals[static_cast<size_t>(n - 1)];
  const auto spelled = spellOut(n);
  if (!spelled) return std::to_string(n) + "th";
  std::string w = *spelled;
  const int64_t r100 = n % 100;
  const int64_t r10 = n % 10;
  auto replaceEnd = [&](std::string_view from, std::string_view to) {
    w = w.substr(0, w.size() - from.size()) + std::string(to);
  };
  if (r100 == 11 && endsWith(w, "eleven")) {
    replaceEnd("eleven", "eleventh");
  } else if (r100 == 12 && endsWith(w, "twelve")) {
    replaceEnd("twelve", "twelfth");
  } else if (r100 == 13 && endsWith(w, "thirteen")) {
    // From here the last digit and the word ending must both fit. 30 turns "thirty" into
    // "thirtieth", but 100 ends in "hundred" despite its last digit 0 and takes the plain "th" at
    // the bottom.
    replaceEnd("thirteen", "thirteenth");
  } else if (r10 == 0 && endsWith(w, "y")) {
    replaceEnd("y", "ieth");
  } else if (r10 == 1 && endsWith(w, "one")) {
    replaceEnd("one", "first");
  } else if (r10 == 2 && endsWith(w, "two")) {
    replaceEnd("two", "second");
  } else if (r10 == 3 && endsWith(w, "three")) {
    replaceEnd("three", "third");
  } else if (r10 == 5 && endsWith(w, "five")) {
    replaceEnd("five", "fifth");
  } else if (r10 == 8 && endsWith(w, "eight")) {
    replaceEnd("eight", "eighth");
  } else if (r10 == 9 && endsWith(w, "nine")) {
    replaceEnd("nine", "ninth");
  } else {
    w += "th";
  }
  return w;
}

// Splits a four-digit year into two halves: 1984 gives "nineteen eighty-four", 1905 "nineteen oh
// five" and 1900 "nineteen hundred". Other numbers are read as cardinals.
std::string yearWords(int64_t n) {
  if (n < 1000 || n > 9999) return cardinalWords(n);
  const int64_t c = n / 100, r = n % 100;
  if (r == 0) return n == 2000 ? "two thousand" : cardinalWords(c) + " hundred";
  // Must come before the general cases, or 2005 would be read as "twenty oh five" instead of "two
  // thousand five".
  if (n >= 2001 && n <= 2009) return "two thousand " + cardinalWords(r);
  if (r >= 10) return cardinalWords(c) + " " + cardinalWords(r);
  return cardinalWords(c) + " oh " + cardinalWords(r);
}

// The kind ignores case and surrounding blanks. An unknown kind, or a year without a readable
// number, returns the content untrimmed.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string>& format) {
  const std::string kind = text::lowercased(text::trimBlanks(interpretAs));
  const std::string t = text::trimBlanks(content);
  if (kind == "characters" || kind == "spell-out") return characters(t);
  if (kind == "cardinal" || kind == "number") return cardinal(t);
  if (kind == "ordinal") return ordinal(t);
  if (kind == "year") {
    const auto n = parseIntFromSubstring(numberCharacters(t, false));
    return n ? yearWords(*n) : std::string(content);
  }
  if (kind == "digits") return digits(t);
  if (kind == "date") return date(t, format);
  if (kind == "time") return time(t);
  if (kind == "telephone") return digits(numberCharacters(t, false));
  if (kind == "fraction") return fraction(t);
  return std::string(content);
}

}  // namespace SayAsInterpreter

}  // namespace sonvexa::tts
