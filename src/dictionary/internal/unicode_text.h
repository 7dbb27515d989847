/*
 * Forwards to the Unicode functions of platform/unicode_text.h and holds no text logic of its own.
 * A using declaration serves where both names agree, an inline wrapper where they differ.
 */
#pragma once

#include <string>
#include <string_view>

#include "platform/unicode_text.h"

// The dictionary's names for the application's Unicode helpers.
namespace dorvu::dictionary::text {

inline std::string lower(std::string_view utf8) { return unicode::lowercased(utf8); }
inline std::string fold(std::string_view utf8) { return unicode::caseFolded(utf8); }
inline size_t characterCount(std::string_view utf8) { return unicode::graphemeCount(utf8); }
using unicode::isBlank;
using unicode::nonSpaceCharacterCount;
using unicode::numericCharacterCount;
inline bool isWhite(char32_t c) { return unicode::isWhiteSpace(c); }
using unicode::trimBlanks;
inline std::string trimWhite(std::string_view utf8) { return unicode::trimWhitespace(utf8); }
using unicode::endsWithLetterOrNumber;
using unicode::startsWithLetterOrNumber;
// Advances i past the code point read, so callers loop until i reaches s.size().
inline char32_t nextCodePoint(std::string_view s, size_t& i) { return decodeUtf8(s, i); }
// The dorvu:: qualifier is needed: without it the function would call itself.
inline void appendUtf8(std::string& out, char32_t c) { dorvu::appendUtf8(out, c); }
using unicode::nfc;

}  // namespace dorvu::dictionary::text
