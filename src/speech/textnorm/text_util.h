#pragma once
// Small UTF-8 helpers shared by the rule classes. Lengths and positions are bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvexa::textnorm {

using Opt = std::optional<std::string>;

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s);
// Decodes one scalar at `pos` (which must be valid UTF-8) and advances `pos`. Inline: the rule
// classes walk every sentence code point by code point, and the calls were a third of their time.
inline char32_t next_cp(std::string_view s, size_t& pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  size_t len = 1;
  char32_t cp = c;
  if (c >= 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else if (c >= 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xC0) {
    len = 2;
    cp = c & 0x1F;
  }
  for (size_t k = 1; k < len && pos + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  pos += len;
  return cp;
}
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}
std::string_view trim(std::string_view s);
// Like all helpers here, for valid UTF-8 (texts are checked where they come in).
std::string_view trim_end(std::string_view s);
bool has_white_space(std::string_view s);
// Words between runs of White_Space characters.
std::vector<std::string_view> split_ws(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string join(const std::vector<std::string_view>& parts, std::string_view sep);

// Full Unicode case mapping, locale independent.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// `to_lower` of a text with, for each of its byte positions and its end, the position in the
// original of the character that byte came from. Some characters change their byte length when
// lower-cased ("\u0130", the Kelvin sign), so a place found in the lower-cased text is taken
// back through `at` before it cuts the original.
struct LowerCased {
  std::string text;
  std::vector<size_t> origin;  // empty: the same positions (an ASCII text)
  size_t at(size_t lowerPos) const { return origin.empty() ? lowerPos : origin[lowerPos]; }
};
LowerCased to_lower_mapped(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool is_upper_cp(char32_t c);
std::string upper_first(std::string_view s);

bool is_digit(char c);
bool is_alpha(char c);
bool all_digits(std::string_view s);  // non-empty and every byte an ASCII digit
bool all_alpha(std::string_view s);   // non-empty and every byte an ASCII letter
bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);
bool contains(std::string_view s, std::string_view p);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::vector<std::string_view> split_on(std::string_view s, char sep);  // keeps empty pieces
std::string remove_char(std::string_view s, char c);

// Decimal reads of a whole field; nothing on any stray character or overflow.
std::optional<int64_t> read_i64(std::string_view s);         // optional sign, digits
std::optional<int64_t> read_i64_digits(std::string_view s);  // digits only
std::optional<uint32_t> read_u32(std::string_view s);        // optional '+', digits
std::optional<unsigned __int128> read_u128_digits(std::string_view s);
std::optional<__int128> read_i128_digits(std::string_view s);
std::string i128_to_string(__int128 v);

}  // namespace sonvexa::textnorm
