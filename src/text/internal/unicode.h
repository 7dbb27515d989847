#pragma once

#include <string>
#include <string_view>

// Code-point helpers shared by the text rules. The rules work on UTF-32 so that one element is
// one character; where words are cut, a combining mark counts with the letter before it.
#include "platform/unicode_text.h"

namespace dorvu::text::unicode {

inline std::u32string fromUtf8(std::string_view text) { return dorvu::unicode::toUtf32(text); }
inline std::string toUtf8(std::u32string_view text) { return dorvu::unicode::fromUtf32(text); }
std::u16string toUtf16(std::u32string_view text);
std::u32string fromUtf16(std::u16string_view text);

bool isLetter(char32_t c);
// Unicode numeric property (digits, superscripts, fractions, Roman numerals, ...).
bool isNumeric(char32_t c);
bool isLetterOrNumber(char32_t c);
// Combining marks and joiners, which extend the character before them (a decomposed umlaut).
bool extendsCharacter(char32_t c);
inline bool isWhitespace(char32_t c) { return dorvu::unicode::isWhiteSpace(c); }
bool isUpper(char32_t c);
bool isLower(char32_t c);
bool isAsciiDigit(char32_t c);
// U+000A to U+000D, U+0085, U+2028, U+2029.
inline bool isLineBreak(char32_t c) { return dorvu::unicode::isLineBreak(c); }
// Marks that open or close a dictated word without being part of it: quotes, brackets,
// sentence punctuation and the asterisks of emphasis.
bool isLeadingPunctuation(char32_t c);
bool isTrailingPunctuation(char32_t c);

char32_t lower(char32_t c);
char32_t upper(char32_t c);
std::u32string lower(std::u32string_view text);
bool isAllLower(std::u32string_view text);  // equal to its own lower-cased form

bool startsWith(std::u32string_view text, std::u32string_view prefix);
bool endsWith(std::u32string_view text, std::u32string_view suffix);
bool contains(std::u32string_view text, std::u32string_view part);

}  // namespace dorvu::text::unicode
