#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/utf8.h"

// Unicode services the vocabulary code shares; all of them work on UTF-8 and never fail
// (ill-formed input is read with replacement characters).
namespace sonvexa::vocabulary::text {

std::u32string toScalars(std::string_view utf8);
std::string fromScalars(std::u32string_view scalars);

std::string nfkc(std::string_view s);
// Full default case mapping, without a locale.
std::string lowercase(std::string_view s);
std::string uppercase(std::string_view s);
// Letters with diacritics become their base letters (no locale).
std::string foldDiacritics(std::string_view s);

// User-perceived characters, compared after canonical composition.
std::vector<std::string> characters(std::string_view s);
std::size_t characterCount(std::string_view s);

bool isAlphanumeric(char32_t c);    // general categories L, M, N
bool isLetterOrNumber(char32_t c);  // general categories L, N
bool isLetter(char32_t c);
bool isMark(char32_t c);
bool isMathOrCurrencySymbol(char32_t c);
bool isWhiteSpaceProperty(char32_t c);
bool isControlOrFormat(char32_t c);  // Cc, Cf
bool isDecimalDigit(char32_t c);     // Nd
bool isSpaceSeparator(char32_t c);   // Zs
bool isUppercase(char32_t c);
bool isLowercase(char32_t c);

inline constexpr std::string_view kWordBoundary = "\xE2\x96\x81";  // U+2581

// Drops characters at both ends: space separators and tab (not line breaks).
std::string trimHorizontal(std::string_view s);
// Drops White_Space characters (line breaks included) at both ends.
std::string trimWhitespace(std::string_view s);

std::vector<std::string> splitOnSpaces(std::string_view s);

}  // namespace sonvexa::vocabulary::text
