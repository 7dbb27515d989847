#pragma once

#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace dorvu::dictionary::text {

// Locale-independent full Unicode lower-casing.
std::string lower(std::string_view utf8);
// Full Unicode case folding, for caseless comparison.
std::string fold(std::string_view utf8);
// User-perceived characters (grapheme clusters).
size_t characterCount(std::string_view utf8);
// Characters that are not white space.
size_t nonSpaceCharacterCount(std::string_view utf8);
// Characters with the Unicode numeric property (any numeric type).
size_t numericCharacterCount(std::string_view utf8);

// Tab and the space separators (Zs).
bool isBlank(char32_t c);
// Blanks, U+000A..U+000D, U+0085, Zl and Zp.
bool isWhite(char32_t c);
std::string trimBlanks(std::string_view utf8);
std::string trimWhite(std::string_view utf8);

// True when the first or last character is a letter or number.
bool startsWithLetterOrNumber(std::string_view utf8);
bool endsWithLetterOrNumber(std::string_view utf8);

inline char32_t nextCodePoint(std::string_view s, size_t& i) { return decodeUtf8(s, i); }
inline void appendUtf8(std::string& out, char32_t c) { dorvu::appendUtf8(out, c); }

// Canonically composed form, so that equivalent sequences compare equal.
std::string nfc(std::string_view utf8);

}  // namespace dorvu::dictionary::text
