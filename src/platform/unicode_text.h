#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.h"

// The application's Unicode text helpers over ICU, one module for every area. Texts are UTF-8;
// invalid bytes decode as U+FFFD one byte at a time, so no input can make a loop stall or read
// past the end.
namespace dorvu::unicode {

// ---- Code points ----
inline char32_t decode(std::string_view s, size_t& i) { return decodeUtf8(s, i); }
inline void append(std::string& out, char32_t cp) { appendUtf8(out, cp); }
// Surrogates and values past U+10FFFF become U+FFFD as well.
std::u32string toUtf32(std::string_view s);
std::string fromUtf32(std::u32string_view s);

// ---- Classes ----
bool isWhiteSpace(char32_t cp);   // the Unicode White_Space property
bool isLineBreak(char32_t cp);    // LF, VT, FF, CR, NEL, LS, PS
bool isBlank(char32_t cp);        // tab and the space separators (Zs)
bool isPunctuation(char32_t cp);  // general category P*
bool isSymbol(char32_t cp);       // general category S*
bool isLetterOrDigit(char32_t cp);
bool isLetterOrNumber(char32_t cp);      // general categories L* and N*
bool isLetterMarkOrNumber(char32_t cp);  // general categories L*, M* and N*
bool isLetter(char32_t cp);
bool isUpper(char32_t cp);
bool isLower(char32_t cp);
bool isEmoji(char32_t cp);

// ---- Trimming and splitting ----
// Maximal runs of non-white-space characters.
std::vector<std::string> splitWhitespace(std::string_view s);
std::string trimWhitespace(std::string_view s);
std::string trimBlanks(std::string_view s);
// Only spaces and tabs, byte by byte.
std::string trimSpacesTabs(std::string_view s);
// The ASCII white space of C's isspace: space, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// Removes from both ends the bytes of `set`, ASCII characters (which never occur inside a longer
// UTF-8 sequence, so the text stays whole).
std::string_view trimBytes(std::string_view s, std::string_view set = kAsciiSpace);
// Removes, from both ends, the code points for which `pred` holds.
template <class Pred>
std::string trimIf(std::string_view s, Pred pred);
template <class Pred>
std::u32string trimIf(std::u32string_view s, Pred pred);
bool startsWithLetterOrNumber(std::string_view s);
bool endsWithLetterOrNumber(std::string_view s);

// ---- Case and normal forms ----
// Only A to Z lowered, byte by byte; everything else is kept (no locale is consulted).
std::string asciiLowercased(std::string_view s);
// Locale-independent full lower-casing.
std::string lowercased(std::string_view s);
// Full Unicode case folding, for caseless comparison.
std::string caseFolded(std::string_view s);
// Canonically composed form, so that equivalent sequences compare equal.
std::string nfc(std::string_view s);
// Case- and diacritic-insensitive form: full case folding, canonical decomposition, combining
// marks dropped. `origin[k]` is the byte offset in the source of the character that produced
// byte k of `text`; origin has one more element, the source size.
struct Folded {
  std::string text;
  std::vector<uint32_t> origin;
};
Folded foldWithOrigins(std::string_view s);
std::string fold(std::string_view s);
// Appends the folded form of `s` to `out`; the fast path for the search scan.
void foldInto(std::string_view s, std::string& out);
// Diacritics folded away but case kept.
std::string stripDiacritics(std::string_view s);

// ---- User-perceived characters (grapheme clusters) ----
// Byte offsets of character boundaries, 0 and s.size() included.
std::vector<size_t> graphemeBoundaries(std::string_view s);
size_t graphemeCount(std::string_view s);
// The first `n` characters.
std::string prefixCharacters(std::string_view s, size_t n);
// Characters that are not white space; characters with the Unicode numeric property.
size_t nonSpaceCharacterCount(std::string_view s);
size_t numericCharacterCount(std::string_view s);

template <class Pred>
std::string trimIf(std::string_view s, Pred pred) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!pred(decode(s, next))) break;
    begin = next;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t probe = start;
    if (!pred(decode(s, probe))) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

template <class Pred>
std::u32string trimIf(std::u32string_view s, Pred pred) {
  size_t begin = 0, end = s.size();
  while (begin < end && pred(s[begin])) ++begin;
  while (end > begin && pred(s[end - 1])) --end;
  return std::u32string(s.substr(begin, end - begin));
}

}  // namespace dorvu::unicode
