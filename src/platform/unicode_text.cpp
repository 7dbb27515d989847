/*
 * Classifies code points and splits, trims, folds and counts UTF-8 text, using ICU where plain
 * byte work is not enough. Most functions walk the string with decode(), which moves the index
 * past the character it returns. Searching rests on foldCodePoint, whose results for low code
 * points are cached in a table shared by foldInto and foldWithOrigins. Functions that count or cut
 * by character rest on graphemeBoundaries, so a letter and its combining marks stay together.
 */
#include "platform/unicode_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/utf16.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include "platform/assert.h"

namespace dorvu::unicode {

bool isWhiteSpace(char32_t cp) {
  // Includes the no-break spaces 0xA0 and 0x202F; the range ending at 0x200A leaves out the zero
  // width space 0x200B.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Judges one code point, so a CR LF pair is two line breaks to a caller that counts them.
bool isLineBreak(char32_t cp) { return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029; }

bool isPunctuation(char32_t cp) { return u_ispunct(static_cast<UChar32>(cp)); }

bool isSymbol(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return true;
    default: return false;
  }
}

bool isLetterOrDigit(char32_t cp) {
  // Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z'. The neighbours stay outside: '@' becomes 0x60
  // and '[' becomes 0x7B.
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  // Only decimal digits count here, so '½' is refused, while isLetterOrNumber accepts it.
  return u_isalpha(static_cast<UChar32>(cp)) || u_isdigit(static_cast<UChar32>(cp));
}

std::vector<std::string> splitWhitespace(std::string_view s) {
  std::vector<std::string> out;
  // npos means that no word is open, so a run of white space yields no empty pieces: " a  b" gives
  // "a" and "b".
  size_t i = 0, wordStart = std::string_view::npos;
  while (i < s.size()) {
    const size_t at = i;
    const char32_t cp = decode(s, i);
    if (isWhiteSpace(cp)) {
      if (wordStart != std::string_view::npos) out.emplace_back(s.substr(wordStart, at - wordStart));
      wordStart = std::string_view::npos;
    } else if (wordStart == std::string_view::npos) {
      wordStart = at;
    }
  }
  // The last word has no white space after it to close it.
  if (wordStart != std::string_view::npos) out.emplace_back(s.substr(wordStart));
  return out;
}

std::string trimWhitespace(std::string_view s) { return trimIf(s, isWhiteSpace); }

std::string asciiLowercased(std::string_view s) {
  std::string out(s);
  // Bytes from 0x80 up are left alone, so multi-byte characters survive.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares single bytes, so `set` should hold ASCII only; the result is a view into `s` and lives
// no longer than its text.
std::string_view trimBytes(std::string_view s, std::string_view set) {
  const size_t begin = s.find_first_not_of(set);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(set) - begin + 1);
}

std::string lowercased(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return asciiLowercased(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  // The root locale keeps the result independent of the user's language: 'I' becomes 'i' even on a
  // Turkish system.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

// One break iterator per thread: making one per call costs more than the work for short words.
icu::BreakIterator* characterIterator() {
  // An iterator carries its text and position, so threads cannot share one. A failed creation
  // leaves null for the life of the thread, and graphemeBoundaries then falls back to code points.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return it.get();
}

}  // namespace

// Returns ascending byte offsets that start with 0 and end with the size, so n characters give n +
// 1 entries. An 'e' followed by U+0301 takes three bytes and gives {0, 3}; an empty string gives
// {0}.
std::vector<size_t> graphemeBoundaries(std::string_view s) {
  std::vector<size_t> out{0};
  if (s.empty()) return out;
  bool ascii = true;
  // CR is kept off the fast path because CR LF is one character of two bytes.
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80 && c != '\r';
  icu::BreakIterator* it = ascii ? nullptr : characterIterator();
  if (it) {
    UErrorCode status = U_ZERO_ERROR;
    // Over a UTF-8 UText the iterator reports byte offsets, so they need no conversion from
    // UTF-16.
    UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_SUCCESS(status)) {
      it->setText(text, status);
      if (U_SUCCESS(status)) {
        for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
          out.push_back(static_cast<size_t>(b));
      }
      // Detach the iterator from the text before the text goes away.
      it->setText(icu::UnicodeString());
      utext_close(text);
      if (U_SUCCESS(status) && out.back() == s.size()) return out;
    }
    // Drops boundaries collected before a failure, so that the loop below starts afresh.
    out.assign({0});
  }
  // ASCII (CR LF aside) has one character per byte; the fallback counts code points.
  size_t i = 0;
  while (i < s.size()) {
    decode(s, i);
    out.push_back(i);
  }
  return out;
}

size_t graphemeCount(std::string_view s) { return graphemeBoundaries(s).size() - 1; }

namespace {

// ICU owns the instance, so it is never deleted here; null means that it could not be had.
const icu::Normalizer2* nfd() {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  return n;
}

// Folds case, decomposes, then drops the marks: 'É' becomes 'é', then 'e' and U+0301, then "e".
// The result can be longer than one letter ('ß' gives "ss") or empty (a combining mark alone).
// With `keepCase`, 'É' gives "E".
std::string foldCodePoint(char32_t cp, bool keepCase) {
  icu::UnicodeString u(static_cast<UChar32>(cp));
  if (!keepCase) u.foldCase(U_FOLD_CASE_DEFAULT);
  if (const auto* n = nfd()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString d = n->normalize(u, status);
    if (U_SUCCESS(status)) u = d;
  }
  std::string out;
  for (int32_t k = 0; k < u.length();) {
    const UChar32 c = u.char32At(k);
    // A character outside the basic plane takes two UTF-16 units.
    k += U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK || u_charType(c) == U_ENCLOSING_MARK) continue;
    append(out, static_cast<char32_t>(c));
  }
  return out;
}

// Folded forms of the first code points, computed once; most text of the four interface
// languages never leaves this table.
constexpr char32_t kTableSize = 0x3000;

// Sixteen bytes in all. A length of 0 is valid: it belongs to a code point that folds to nothing.
struct FoldEntry {
  uint8_t length = 0;
  char bytes[15] = {};
};

// Built by the first caller; the static initialisation makes other threads wait until it is
// complete.
const std::vector<FoldEntry>& foldTable() {
  static const std::vector<FoldEntry> table = [] {
    std::vector<FoldEntry> t(kTableSize);
    for (char32_t cp = 0; cp < kTableSize; ++cp) {
      const std::string folded = foldCodePoint(cp, false);
      // No code point below the table size folds to more than a few bytes; keep the check.
      DORVU_ASSERT(folded.size() <= sizeof t[cp].bytes, "folded form fits the table");
      t[cp].length = static_cast<uint8_t>(std::min(folded.size(), sizeof t[cp].bytes));
      std::memcpy(t[cp].bytes, folded.data(), t[cp].length);
    }
    return t;
  }();
  return table;
}

constexpr std::array<char, 128> kAsciiLower = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();

}  // namespace

// Appends to `out`, which must not hold the text `s` views, since a resize may move it. Throughout
// the loop, the room left after `w` is at least the number of source bytes left, so the ASCII
// paths can write without a check.
void foldInto(std::string_view s, std::string& out) {
  const auto& table = foldTable();
  const size_t base = out.size();
  // ASCII folds byte for byte, so the source size is the usual final size; grow on demand.
  out.resize(base + s.size());
  char* dst = out.data();
  size_t w = base;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time: add 0x20 to every byte in 'A'..'Z'. With all high bits
    // clear no sum carries into the next byte.
    if (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      if ((x & 0x8080808080808080ull) == 0) {
        // The high bit marks the range: 'A' + 0x3F = 0x80 sets it, while 'Z' + 0x25 = 0x7F does
        // not and '[' + 0x25 = 0x80 does. Bytes with the first and not the second are capitals,
        // and 0x80 >> 2 is the 0x20 to add.
        const uint64_t atLeastA = x + 0x3F3F3F3F3F3F3F3Full;
        const uint64_t pastZ = x + 0x2525252525252525ull;
        x |= ((atLeastA & ~pastZ) & 0x8080808080808080ull) >> 2;
        std::memcpy(dst + w, &x, 8);
        w += 8;
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      dst[w++] = kAsciiLower[b];
      ++i;
      continue;
    }
    char32_t cp;
    // At the end of the text this is 0, which fails the continuation test below and leaves the
    // byte to decode().
    const auto b1 = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (b >= 0xC2 && b <= 0xDF && (b1 & 0xC0) == 0x80) {
      // Two-byte characters (Latin letters with marks) decoded in line: the common case here.
      cp = (static_cast<char32_t>(b & 0x1F) << 6) | (b1 & 0x3F);
      i += 2;
    } else {
      cp = decode(s, i);
    }
    if (cp < kTableSize) {
      const FoldEntry& e = table[cp];
      // Room for a whole entry, so the copy has a fixed size.
      if (w + sizeof e.bytes + (n - i) > out.size()) {
        out.resize(w + sizeof e.bytes + (n - i) + 16);
        // The resize may have moved the storage.
        dst = out.data();
      }
      std::memcpy(dst + w, e.bytes, sizeof e.bytes);
      // The copy wrote the full 15 bytes, but only `length` of them count; the next write or the
      // final resize discards the rest.
      w += e.length;
    } else {
      const std::string slow = foldCodePoint(cp, false);
      if (w + slow.size() + (n - i) > out.size()) {
        out.resize(w + slow.size() + (n - i) + 16);
        dst = out.data();
      }
      std::memcpy(dst + w, slow.data(), slow.size());
      w += slow.size();
    }
  }
  // Cuts off the spare room: 'é' takes two bytes in the source and one when folded.
  out.resize(w);
}

std::string fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  foldInto(s, out);
  return out;
}

// Each byte of the folded text gets the source offset of the character it came from, so that a
// match can be mapped back. "éa" gives "ea" with origins {0, 2, 3}; the last entry is the source
// size, so the end of a match maps too.
Folded foldWithOrigins(std::string_view s) {
  const auto& table = foldTable();
  Folded f;
  f.text.reserve(s.size());
  f.origin.reserve(s.size() + 1);
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = i;
    const char32_t cp = decode(s, i);
    if (cp < kTableSize) f.text.append(table[cp].bytes, table[cp].length);
    else f.text += foldCodePoint(cp, false);
    // Fills only the entries for the bytes just added: both bytes of "ss" from 'ß' get the same
    // offset, and a dropped mark adds none.
    f.origin.resize(f.text.size(), static_cast<uint32_t>(at));
  }
  f.origin.push_back(static_cast<uint32_t>(s.size()));
  return f;
}

// Keeps case, unlike fold: "Élan" gives "Elan".
std::string stripDiacritics(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = decode(s, i);
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
    else out += foldCodePoint(cp, true);
  }
  return out;
}

// ---- Merged from the areas' own helpers ----

std::u32string toUtf32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = i;
    char32_t cp = decode(s, i);
    // Values that are not Unicode characters become U+FFFD, and the index is set back to one byte
    // past the start, so the bytes that follow are decoded again.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      cp = 0xFFFD;
      i = at + 1;
    }
    out.push_back(cp);
  }
  return out;
}

std::string fromUtf32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append(out, c);
  return out;
}

// Tab and the space separators, without line breaks, so trimBlanks keeps a newline that
// trimWhitespace would remove.
bool isBlank(char32_t cp) { return cp == 0x09 || u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR; }

bool isLetterOrNumber(char32_t cp) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}
bool isLetterMarkOrNumber(char32_t cp) {
  // Accepts marks too, so a decomposed letter counts in all its code points.
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}
bool isLetter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)); }
bool isUpper(char32_t cp) { return u_isupper(static_cast<UChar32>(cp)); }
bool isLower(char32_t cp) { return u_islower(static_cast<UChar32>(cp)); }
// The Unicode property also holds for '#', '*' and the digits, so true does not mean that the
// character is shown as a picture.
bool isEmoji(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EMOJI); }

std::string trimBlanks(std::string_view s) { return trimIf(s, isBlank); }

std::string trimSpacesTabs(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

bool startsWithLetterOrNumber(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  return isLetterOrNumber(decode(s, i));
}

bool endsWithLetterOrNumber(std::string_view s) {
  if (s.empty()) return false;
  char32_t last = 0;
  // Decodes from the front to reach the last code point, so the cost grows with the length of the
  // text.
  for (size_t i = 0; i < s.size();) last = decode(s, i);
  return isLetterOrNumber(last);
}

// Ignores case but keeps marks, unlike fold: "É" gives "é", and "Straße" gives "strasse".
std::string caseFolded(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return lowercased(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  // On an ICU failure the text comes back as it was, not empty.
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  icu::UnicodeString out = n->normalize(u, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::string prefixCharacters(std::string_view s, size_t n) {
  const auto bounds = graphemeBoundaries(s);
  // Entry n is the byte offset where the first n characters end. For "éa" the offsets are {0, 2,
  // 3}, so n = 1 keeps two bytes; a larger n than there are characters keeps the whole text.
  return std::string(s.substr(0, bounds[std::min(n, bounds.size() - 1)]));
}

namespace {
// Tests only the first code point of each character, so marks that follow a base letter do not
// affect the count.
template <class Pred>
size_t countCharacters(std::string_view s, Pred pred) {
  const auto bounds = graphemeBoundaries(s);
  size_t count = 0;
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    size_t at = bounds[k];
    if (pred(decode(s, at))) ++count;
  }
  return count;
}
}  // namespace

size_t nonSpaceCharacterCount(std::string_view s) {
  // Counts "a b" as 2; an empty string gives 0.
  return countCharacters(s, [](char32_t c) { return !u_isUWhiteSpace(static_cast<UChar32>(c)); });
}

size_t numericCharacterCount(std::string_view s) {
  // Goes by numeric type instead of category, so '²', '½' and '五' count as well as '5'.
  return countCharacters(
      s, [](char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; });
}

}  // namespace dorvu::unicode
