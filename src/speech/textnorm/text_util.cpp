/*
 * Turns raw UTF-8 bytes into code points, trimmed views, word lists, case-mapped strings and
 * integers. The walking functions step through a text with next_cp, which expects valid UTF-8, so
 * valid_utf8 has to have passed on the text before they run. Trimming and splitting hand back
 * views into the caller's bytes, which must outlive the result, while joining, replacing and case
 * mapping build new strings. The integer readers first demand a field made wholly of digits, then
 * guard each step against overflow and answer nullopt instead of wrapping.
 */
#include "speech/textnorm/text_util.h"
#include "speech/foundation/ascii_text.h"
#include "speech/foundation/utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace sonvexa::textnorm {

bool valid_utf8(std::string_view s) { return isValidUtf8(s); }

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) out.push_back(next_cp(s, i));
  return out;
}

void append_utf8(std::string& out, char32_t c) { appendUtf8(out, c); }

std::string to_utf8(std::u32string_view s) { return utf8FromScalars(s); }

// Finds the first character that is not a blank by decoding forward, then leaves the other end to
// trim_end. A text of blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t p = b;
    if (!is_white_space(next_cp(s, p))) break;
    // b moves past a character once that character is known to be blank, so on the break it still
    // points at the first byte to keep.
    b = p;
  }
  return trim_end(s.substr(b));
}

std::string_view trim_end(std::string_view s) {
  // From the end, one scalar at a time: the rule classes trim every span they try, and walking
  // the whole span forward for its last blanks was a good part of their time.
  size_t end = s.size();
  while (end > 0) {
    // Step back over at most three continuation bytes to reach the lead byte. For U+3000, stored
    // as E3 80 80, start moves from the last 80 to the E3.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t at = start;
    // The decode must finish exactly at end. If it stops elsewhere, the bytes stepped over were
    // not one whole character and trimming stops there.
    if (!is_white_space(next_cp(s, at)) || at != end) break;
    end = start;
  }
  return s.substr(0, end);
}

bool has_white_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size())
    if (is_white_space(next_cp(s, i))) return true;
  return false;
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // npos means that no word is open; any other value is the byte where the current word began.
  size_t start = std::string_view::npos;
  while (i < s.size()) {
    const size_t at = i;
    const char32_t c = next_cp(s, i);
    if (is_white_space(c)) {
      // The word ends at `at`, the first byte of the blank, because next_cp has already moved i
      // past it.
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Pure ASCII text takes the short path without a round trip through UTF-16; anything else gets
// ICU's full mapping, which may change the byte length.
std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// For ASCII text origin stays empty and positions map to themselves. Otherwise origin gets one
// entry per lower-cased byte plus one for the end, so at() also works for the position just past
// the text.
LowerCased to_lower_mapped(std::string_view s) {
  LowerCased out;
  out.text = to_lower(s);
  if (out.text.size() == s.size()) {
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return out;
  }
  // Each character on its own: the root locale's only context rule (a final sigma) keeps lengths.
  std::string joined;
  out.origin.reserve(out.text.size() + 1);
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    next_cp(s, pos);
    const std::string piece = to_lower(s.substr(start, pos - start));
    joined += piece;
    // Every byte of the lowered piece points to the start of its source character. U+0130 is two
    // bytes and lowers to three, so its start is entered three times.
    out.origin.insert(out.origin.end(), piece.size(), start);
  }
  out.origin.push_back(s.size());
  // The origin table was built from the single pieces, so text must have the same length. When the
  // lengths agree, the version lowered as a whole is kept, with its context rule for the final
  // sigma.
  if (joined.size() != out.text.size()) out.text = std::move(joined);
  return out;
}

std::string to_upper(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) { return asciiLowercased(s); }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_upper_cp(char32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  // Nothing between 'Z' and U+00C0 counts as upper case, so ICU is asked just from U+00C0 on.
  return c >= 0xC0 && u_isupper(static_cast<UChar32>(c));
}

// Only the first character is mapped and the rest is copied as it is. The mapping may lengthen the
// text, as a leading U+00DF becomes "SS".
std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  size_t i = 0;
  const char32_t c = next_cp(s, i);
  std::string first;
  append_utf8(first, c);
  return to_upper(first) + std::string(s.substr(i));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

bool all_alpha(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_alpha(c)) return false;
  return true;
}

// substr clamps its length, so a text shorter than p compares unequal instead of reading past its
// end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  while (true) {
    const size_t k = s.find(from, i);
    // An empty `from` is found at every position and would loop forever, so it leaves the text
    // unchanged.
    if (k == std::string_view::npos || from.empty()) break;
    out.append(s.substr(i, k - i));
    out.append(to);
    // The search resumes after the match in s, so inserted text is not searched again, even when
    // `to` contains `from`.
    i = k + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// Gives one piece more than there are separators, so an empty text yields one empty piece and
// "a..b" split on '.' yields three.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t k = s.find(sep, start);
    if (k == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, k - start));
    start = k + 1;
  }
}

std::string remove_char(std::string_view s, char c) {
  std::string out;
  for (char x : s)
    if (x != c) out.push_back(x);
  return out;
}

std::optional<int64_t> read_i64_digits(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d against the maximum without computing it. With v at 922337203685477580, a
    // next digit 7 just fits, while 8 lowers the bound to 922337203685477579 and is refused.
    if (v > (9223372036854775807ULL - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return static_cast<int64_t>(v);
}

std::optional<int64_t> read_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  uint64_t v = 0;
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const uint64_t limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The magnitude of INT64_MIN has no positive int64_t counterpart to negate, so it is returned
  // directly.
  if (neg) return v == 9223372036854775808ULL ? INT64_MIN : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

std::optional<uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after the step is enough here: v was at most 32 bits wide before it, and ten times
    // that plus a digit fits easily in 64 bits.
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<unsigned __int128> read_u128_digits(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  using U = unsigned __int128;
  const U max = ~static_cast<U>(0);
  U v = 0;
  for (char c : s) {
    const U d = static_cast<U>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<__int128> read_i128_digits(std::string_view s) {
  auto u = read_u128_digits(s);
  using U = unsigned __int128;
  // Shifting the all-ones value right by one gives the largest signed 128-bit number.
  const U max = (~static_cast<U>(0)) >> 1;
  if (!u || *u > max) return std::nullopt;
  return static_cast<__int128>(*u);
}

std::string i128_to_string(__int128 v) {
  using U = unsigned __int128;
  const bool neg = v < 0;
  // Subtracting in unsigned arithmetic gives the right magnitude even for the smallest __int128,
  // whose signed negation would overflow.
  U m = neg ? static_cast<U>(0) - static_cast<U>(v) : static_cast<U>(v);
  std::string digits;
  // The loop body runs at least once, so zero gives "0". Digits come out lowest first, with the
  // sign after them, and the return reverses the lot.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (neg) digits.push_back('-');
  return {digits.rbegin(), digits.rend()};
}

}  // namespace sonvexa::textnorm
