// Spoken telephone numbers, dotted numbers, social security numbers and letter-digit codes.
#include <array>

#include "speech/textnorm/itn/en/rules.h"

namespace sonvexa::textnorm::itn::en::telephone {

namespace {

// Goes through the value, so "twenty" becomes "20" and the result can be appended to other digits.
std::optional<std::string> value_digits(std::string_view words) {
  const auto v = cardinal::words_to_number(words);
  if (!v) return std::nullopt;
  return i128_to_string(*v);
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (w == s) return true;
  return false;
}

// These words mark a quantity, not a string of digits: "five hundred" has a trigger word, yet
// `parse` declines it because of "hundred".
bool is_scale(std::string_view w) {
  return one_of(w, {"hundred", "thousand", "million", "billion", "trillion", "quadrillion", "quintillion", "sextillion",
                    "lakh", "crore"});
}

bool is_trigger(std::string_view w) {
  return cardinal::digit_of_word(w).has_value() || w == "double" || w == "triple" || is_teen_word(w) || is_tens_word(w);
}

// "o" is left out so that it never counts as a code letter and goes to the number branches
// instead.
bool is_single_letter(std::string_view lw) { return lw.size() == 1 && is_alpha(lw[0]) && lw != "o"; }

}  // namespace

bool is_tens_word(std::string_view w) {
  return one_of(w, {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"});
}
// "ten" belongs here and not with the tens, which matters when `parse` joins two words: this set
// is multiplied by 100, the tens are not.
bool is_teen_word(std::string_view w) {
  return one_of(w, {"ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
                    "nineteen"});
}
bool is_known_acronym(std::string_view w) {
  return one_of(w, {"rx", "ruz", "gtx", "amd", "cpu", "gpu", "usb", "hdmi"});
}

// Builds one unbroken string of digits from left to right. Words that give no number are skipped,
// so a caller can't tell from the result whether the whole text was understood; only a text
// without any digits returns nothing.
Opt collect_digits(std::string_view text) {
  const auto words = split_ws(text);
  std::string digits;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const bool has_next = i + 1 < words.size();
    if (w == "double" && has_next) {
      if (auto d = cardinal::digit_of_word(words[i + 1])) {
        digits += std::string(2, *d);
        ++i;
        continue;
      }
      // Reached when the next word is not a single digit: "double twenty" repeats the whole value
      // and gives "2020", while "double five" was already written as "55" above.
      if (auto v = value_digits(words[i + 1])) {
        digits += *v + *v;
        ++i;
        continue;
      }
    }
    if (w == "triple" && has_next) {
      if (auto d = cardinal::digit_of_word(words[i + 1])) {
        digits += std::string(3, *d);
        ++i;
        continue;
      }
    }
    // Single digits come before the pair test below, so a digit word is never joined with the word
    // after it: "five twenty" gives "520".
    if (auto d = cardinal::digit_of_word(w)) {
      digits += *d;
      continue;
    }
    if (const auto v = cardinal::words_to_number(w)) {
      if (has_next) {
        const auto pair = cardinal::words_to_number(std::string(w) + " " + std::string(words[i + 1]));
        // "twenty one" reads as 21, differs from 20, and uses up both words. When the pair has the
        // same value as its first word, the second word added nothing and is left for the next
        // turn, so that its own digits are not lost.
        if (pair && *pair != *v) {
          digits += i128_to_string(*pair);
          ++i;
          continue;
        }
      }
      digits += i128_to_string(*v);
    }
  }
  if (digits.empty()) return std::nullopt;
  return digits;
}

// Splits off a country code after "plus ", turns the rest into digits and groups them by their
// count alone; no numbering plan is checked.
Opt format_phone_number(std::string_view s) {
  std::string prefix;
  std::string_view number = s;
  bool plus = false;
  if (s.size() >= 5 && starts_with(s, "plus ")) {
    plus = true;
    const auto words = split_ws(s.substr(5));
    std::optional<int64_t> code;
    size_t used = 0;
    // The two-word reading goes first, so "plus forty four" gives the code 44 and not 40 with a
    // stray 4 in the number.
    if (words.size() >= 2 && is_tens_word(words[0])) {
      const auto v = cardinal::words_to_number(std::string(words[0]) + " " + std::string(words[1]));
      if (v && *v >= 10 && *v <= 999) {
        code = static_cast<int64_t>(*v);
        used = 2;
      }
    }
    if (!code && !words.empty()) {
      if (auto d = cardinal::digit_of_word(words[0])) {
        std::string c(1, *d);
        used = 1;
        if (words.size() >= 2)
          if (auto d2 = cardinal::digit_of_word(words[1])) {
            c += *d2;
            used = 2;
          }
        code = std::stoll(c);
      } else if (is_tens_word(words[0])) {
        const auto v = cardinal::words_to_number(words[0]);
        if (v && *v >= 10 && *v <= 99) {
          code = static_cast<int64_t>(*v);
          used = 1;
        }
      }
    }
    if (code) {
      prefix = "+" + std::to_string(*code);
      std::vector<std::string_view> rest(words.begin() + static_cast<std::ptrdiff_t>(used), words.end());
      const std::string joined = join(rest, " ");
      const size_t at = rest.empty() ? std::string_view::npos : s.find(joined);
      number = at == std::string_view::npos ? std::string_view() : s.substr(at);
    }
  }
  std::string digits;
  if (!number.empty()) {
    const auto d = collect_digits(number);
    if (!d) return std::nullopt;
    digits = *d;
  } else if (prefix.empty()) {
    return std::nullopt;
  }
  // Without "plus", one or two digits are too few to be a phone number, so "twenty one" is left to
  // other rules. With "plus" a short number passes, but a code alone, such as "plus forty four",
  // still stops at the next test.
  if (!plus && digits.size() < 3) return std::nullopt;
  if (digits.empty()) return std::nullopt;
  const size_t L = digits.size();
  std::string grouped;
  // Eleven digits such as 15551234567 become "1 555-123-4567". From twelve on, the groups are 3,
  // 4, L - 11 and 4 digits, so the third has at least one. The last branch takes 4 to 6, 8 and 9
  // digits: 12345678 becomes "123-45678".
  if (L == 3 || L <= 2) grouped = digits;
  else if (L == 7) grouped = digits.substr(0, 3) + "-" + digits.substr(3);
  else if (L == 10) grouped = digits.substr(0, 3) + "-" + digits.substr(3, 3) + "-" + digits.substr(6);
  else if (L == 11)
    grouped = digits.substr(0, 1) + " " + digits.substr(1, 3) + "-" + digits.substr(4, 3) + "-" + digits.substr(7);
  else if (L >= 12)
    grouped =
        digits.substr(0, 3) + " " + digits.substr(3, 4) + " " + digits.substr(7, L - 11) + " " + digits.substr(L - 4);
  else grouped = digits.substr(0, 3) + "-" + digits.substr(3);
  return prefix.empty() ? grouped : prefix + " " + grouped;
}

// Tries the forms from the most specific to the loosest: dotted, "ssn", letter-digit code, then
// plain number. The order matters, as the plain form skips words it can't read and would drop the
// dots or letters.
Opt parse(std::string_view text) {
  const LowerCased lowered = to_lower_mapped(text);
  const std::string& lower = lowered.text;
  // `s` is a view into `lowered.text`, so `lowered` has to stay alive and unchanged until the
  // function returns.
  const std::string_view s = trim(lower);
  if (contains(s, ",") || contains(s, " point ")) return std::nullopt;
  if (contains(s, " dot ")) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
      const size_t k = s.find(" dot ", from);
      const std::string_view part = s.substr(from, k == std::string_view::npos ? std::string_view::npos : k - from);
      const auto words = split_ws(part);
      if (words.empty()) return std::nullopt;
      std::string digits;
      for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const bool has_next = i + 1 < words.size();
        if (w == "double" && has_next) {
          if (auto d = cardinal::digit_of_word(words[i + 1])) {
            digits += std::string(2, *d);
            ++i;
            continue;
          }
          if (auto v = value_digits(words[i + 1])) {
            digits += *v + *v;
            ++i;
            continue;
          }
        }
        if (auto d = cardinal::digit_of_word(w)) {
          digits += *d;
        } else if (has_next && value_digits(std::string(w) + " " + std::string(words[i + 1]))) {
          digits += *value_digits(std::string(w) + " " + std::string(words[i + 1]));
          ++i;
        } else if (auto v = value_digits(w)) {
          digits += *v;
        }
      }
      // One part without digits rejects the whole text, so a spoken web name is not taken for a
      // dotted number.
      if (digits.empty()) return std::nullopt;
      parts.push_back(digits);
      if (k == std::string_view::npos) break;
      // Steps over the five characters of " dot ", both blanks included.
      from = k + 5;
    }
    if (parts.size() < 2) return std::nullopt;
    return join(parts, ".");
  }
  if (const size_t p = s.find("ssn"); p != std::string_view::npos) {
    std::string_view rest = s.substr(p + 3);
    while (!rest.empty() && is_white_space(static_cast<unsigned char>(rest[0]))) rest.remove_prefix(1);
    if (starts_with(rest, "is ")) rest.remove_prefix(3);
    const auto digits = collect_digits(rest);
    // Nine digits are needed for the 3-2-4 groups below: 123456789 becomes "123-45-6789".
    if (!digits || digits->size() < 9) return std::nullopt;
    const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
    // The word as the user wrote it.
    const size_t at_in_lower = lower.find("ssn");
    const size_t from = lowered.at(at_in_lower), to = lowered.at(at_in_lower + 3);
    const std::string word(text.substr(from, to - from));
    if (p == 0) return word + " is " + number;
    return std::string(trim(s.substr(0, p))) + " " + word + " is " + number;
  }
  // Letter-digit codes, read from the input's own words.
  {
    const auto words = split_ws(text);
    // `lw` runs parallel to `words`: tests use the lower-case copy, and a word that is no part of
    // a code is copied from `words` as written.
    std::vector<std::string> lw;
    for (auto w : words) lw.push_back(to_lower(w));
    bool letter = false, numeric = false;
    for (const auto& w : lw) {
      letter = letter || is_single_letter(w);
      numeric = numeric || cardinal::digit_of_word(w) || is_tens_word(w) || is_teen_word(w);
    }
    if (words.size() >= 2 && letter && numeric) {
      // True when the text starts with a digit word and holds nothing but letters and number
      // words. Such a code is written without blanks: "five w thirty" gives "5w30".
      bool all_code = cardinal::digit_of_word(lw[0]).has_value();
      for (const auto& w : lw)
        all_code =
            all_code && (is_single_letter(w) || cardinal::digit_of_word(w) || is_tens_word(w) || is_teen_word(w));
      std::string out, letters;
      bool last_number = false;
      // Writes the letters gathered so far. With `spacing` they stand apart from what surrounds
      // them, as in "GTX 1080", except that a lone "x" gets no blank after it, so "x eight six"
      // gives "x86".
      auto flush = [&](bool spacing) {
        if (letters.empty()) return;
        const bool acronym = is_known_acronym(letters);
        if (spacing && !out.empty() && out.back() != ' ') out += ' ';
        out += acronym ? ascii_upper(letters) : letters;
        if (spacing && letters != "x") out += ' ';
        letters.clear();
      };
      for (size_t i = 0; i < lw.size(); ++i) {
        const std::string& w = lw[i];
        if (is_single_letter(w)) {
          letters += w;
          continue;
        }
        // Letters right after a number stay attached to it: "a five b six" gives "a 5b6".
        flush(!all_code && !last_number);
        if (i + 1 < lw.size()) {
          const std::string& next = lw[i + 1];
          std::optional<int64_t> combined;
          if (is_tens_word(w) && is_tens_word(next)) {
            // The first word counts thousands by its tens figure: "forty ninety" is 40 / 10 * 1000
            // + 90 = 4090.
            combined =
                static_cast<int64_t>(*cardinal::words_to_number(w) / 10 * 1000 + *cardinal::words_to_number(next));
          } else if (is_teen_word(w) && is_tens_word(next)) {
            // Here the first word counts hundreds: "ten eighty" is 10 * 100 + 80 = 1080.
            combined = static_cast<int64_t>(*cardinal::words_to_number(w) * 100 + *cardinal::words_to_number(next));
          } else if (is_tens_word(w)) {
            const auto pair = cardinal::words_to_number(w + " " + next);
            // Only a pair worth more than its first word is joined, as "twenty one" is; otherwise
            // the next word gets its own turn.
            if (pair && *pair > *cardinal::words_to_number(w)) combined = static_cast<int64_t>(*pair);
          }
          if (combined) {
            out += std::to_string(*combined);
            last_number = true;
            ++i;
            continue;
          }
        }
        if (auto d = cardinal::digit_of_word(w)) {
          out += *d;
          last_number = true;
          continue;
        }
        if (const auto v = cardinal::words_to_number(w); v && *v >= 10 && *v <= 99) {
          out += i128_to_string(*v);
          last_number = true;
          continue;
        }
        if (!out.empty() && out.back() != ' ') out += ' ';
        out += words[i];
        last_number = false;
      }
      if (!letters.empty()) out += is_known_acronym(letters) ? ascii_upper(letters) : letters;
      // An unchanged text is no result, so it goes on to the plain number test.
      if (!out.empty() && out != text) return out;
    }
  }
  const auto words = split_ws(s);
  bool trigger = false;
  for (auto w : words) trigger = trigger || is_trigger(w);
  // Requires a number word or "double" or "triple" before the phone format is tried, so ordinary
  // prose is declined here.
  if (!trigger) return std::nullopt;
  for (auto w : words)
    if (is_scale(w)) return std::nullopt;
  return format_phone_number(s);
}

}  // namespace sonvexa::textnorm::itn::en::telephone
