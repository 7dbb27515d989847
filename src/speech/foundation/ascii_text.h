#pragma once

#include <string>
#include <string_view>

// Byte-wise text helpers of the speech package, for texts whose meaningful characters are
// ASCII (model names, file extensions, header fields). ASCII bytes never occur inside a longer
// UTF-8 sequence, so neither helper can cut a character. Header-only, so that text
// normalisation uses them as well.
namespace sonvexa {

// The ASCII white space of C's isspace: space, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// Only A to Z lowered; everything else is kept (no locale is consulted).
inline std::string asciiLowercased(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Removes from both ends the bytes of `set`.
inline std::string_view trimBytes(std::string_view s, std::string_view set = kAsciiSpace) {
  const size_t begin = s.find_first_not_of(set);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(set) - begin + 1);
}

}  // namespace sonvexa
