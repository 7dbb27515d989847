/*
 * Converts text between UTF-32 and UTF-16 and answers questions about single code points. Letter,
 * number and case questions take a short path for ASCII and ask ICU about the rest. The string
 * helpers are built on the single-character ones or on plain comparison, and nothing here keeps
 * state between calls.
 */
#include "text/internal/unicode.h"

#include <unicode/uchar.h>

namespace dorvu::text::unicode {

std::u16string toUtf16(std::u32string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // A code point above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
      // upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::u32string fromUtf16(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // The length is tested before the next unit is read. A surrogate without its partner falls to
    // the other branch and is copied as an element of its own, so bad input neither stops the
    // conversion nor loses units.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isalpha(static_cast<UChar32>(c));
}

bool isNumeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isLetterOrNumber(char32_t c) { return isLetter(c) || isNumeric(c); }

bool extendsCharacter(char32_t c) {
  // No code point below U+0300 has one of the three break values tested here, so common Latin text
  // skips the property lookup.
  if (c < 0x300) return false;
  const auto gcb = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
  return gcb == U_GCB_EXTEND || gcb == U_GCB_SPACING_MARK || gcb == U_GCB_ZWJ;
}

bool isUpper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}

bool isLower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_isULowercase(static_cast<UChar32>(c));
}

bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

char32_t upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // This is the one-to-one mapping, which can't lengthen text: a sharp s stays as it is instead of
  // becoming two letters.
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

std::u32string lower(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) c = lower(c);
  return out;
}

bool isAllLower(std::u32string_view text) {
  // Characters without case, such as digits and marks, equal their lower-cased form and pass, and
  // so does empty text.
  for (char32_t c : text) {
    if (lower(c) != c) return false;
  }
  return true;
}

bool startsWith(std::u32string_view text, std::u32string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::u32string_view text, std::u32string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::u32string_view text, std::u32string_view part) {
  return text.find(part) != std::u32string_view::npos;
}

bool isLeadingPunctuation(char32_t c) {
  switch (c) {
    case 0x22:
    case 0x27:
    case U'(':
    case U'<':
    case U'[':
    case 0xAB:
    case 0x201C:
    case 0x2018:
    case 0x201E:
    case U'*': return true;
    default: return false;
  }
}

bool isTrailingPunctuation(char32_t c) {
  switch (c) {
    case U'.':
    case U',':
    case U';':
    case U':':
    case U'!':
    case U'?':
    case U')':
    case 0x22:
    case 0x27:
    case U'>':
    case U']':
    case 0xBB:
    case 0x201D:
    case 0x2019:
    case 0x2026:
    case U'*': return true;
    default: return false;
  }
}

}  // namespace dorvu::text::unicode
