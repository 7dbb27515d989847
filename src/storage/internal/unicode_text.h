#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// UTF-8 text helpers shared by the transcript code. Invalid bytes decode as U+FFFD one byte at a
// time, so no input can make a loop stall or read past the end.
namespace dorvu::unicode {

char32_t decode(std::string_view s, size_t& i);
void append(std::string& out, char32_t cp);

bool isWhiteSpace(char32_t cp);  // the Unicode White_Space property
bool isLineBreak(char32_t cp);   // LF, VT, FF, CR, NEL, LS, PS
bool isPunctuation(char32_t cp);  // general category P*
bool isSymbol(char32_t cp);       // general category S*
bool isLetterOrDigit(char32_t cp);

// Maximal runs of non-white-space characters.
std::vector<std::string> splitWhitespace(std::string_view s);
std::string trimWhitespace(std::string_view s);
std::string lowercased(std::string_view s);
// Removes, from both ends, the code points for which `pred` holds.
template <class Pred>
std::string trimIf(std::string_view s, Pred pred);

// Byte offsets of user-perceived character boundaries, 0 and s.size() included.
std::vector<size_t> graphemeBoundaries(std::string_view s);
size_t graphemeCount(std::string_view s);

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

// Diacritics folded away but case kept (for the sounds-alike key).
std::string stripDiacritics(std::string_view s);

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

}  // namespace dorvu::unicode
