/*
 * Counts, trims, folds and composes UTF-8 text with ICU. The character counts and the two case
 * functions take a byte-wise path for pure ASCII and convert anything else to UTF-16 first.
 * Trimming and the tests on a text's first or last character stay in UTF-8 and step through it
 * with nextCodePoint, which moves the index it is given. The state kept here between calls is one
 * break iterator per thread.
 */
#include "dictionary/internal/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace dorvu::dictionary::text {

std::string lower(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) {  // the common case, without a round trip through UTF-16
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString v = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  v.toLower(icu::Locale::getRoot());
  std::string out;
  v.toUTF8String(out);
  return out;
}

namespace {

// One iterator per thread, because it carries its text and position with it. Null when ICU could
// not create it, and that result is kept for the life of the thread.
icu::BreakIterator* characterBreaker() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  }();
  return it.get();
}

// Counts user-perceived characters, showing pred only the first code point of each: e followed by
// U+0301 is one character, judged by the e.
template <class Pred>
size_t countCharacters(std::string_view utf8, Pred pred) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  icu::BreakIterator* it = characterBreaker();
  if (it == nullptr) return static_cast<size_t>(u.countChar32());
  // The iterator refers to u rather than copying it and outlives it, so every use has to set new
  // text first.
  it->setText(u);
  size_t count = 0;
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    if (pred(u.char32At(start))) ++count;
  return count;
}

}  // namespace

namespace {
// Plain ASCII needs no segmentation, except that CR LF is one character.
bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
size_t crlfPairs(std::string_view s) {
  size_t n = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] == '\r' && s[i] == '\n') ++n;
  return n;
}
}  // namespace

size_t characterCount(std::string_view utf8) {
  // "a\r\nb" is four bytes with one pair, so three characters.
  if (isAscii(utf8)) return utf8.size() - crlfPairs(utf8);
  return countCharacters(utf8, [](UChar32) { return true; });
}

size_t nonSpaceCharacterCount(std::string_view utf8) {
  if (isAscii(utf8)) {
    // CR LF needs no special care here, since both halves are dropped.
    size_t n = 0;
    for (char c : utf8)
      if (!(c == ' ' || (c >= 0x09 && c <= 0x0D))) ++n;
    return n;
  }
  return countCharacters(utf8, [](UChar32 c) { return !u_isUWhiteSpace(c); });
}

size_t numericCharacterCount(std::string_view utf8) {
  if (isAscii(utf8)) {
    size_t n = 0;
    for (char c : utf8)
      if (c >= '0' && c <= '9') ++n;
    return n;
  }
  return countCharacters(utf8, [](UChar32 c) {
    // Wider than decimal digits: ½ and 三 have a numeric type too.
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  });
}

// For ASCII, folding and lowercasing agree. Beyond it folding may change the length: "Straße"
// becomes "strasse".
std::string fold(std::string_view utf8) {
  if (isAscii(utf8)) return lower(utf8);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Takes in the no-break space U+00A0, but no line breaks.
bool isBlank(char32_t c) { return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

bool isWhite(char32_t c) {
  if (isBlank(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

namespace {

// For " a b " the first loop stops with begin at 1 and the second leaves end at 4, giving "a b";
// inner white space stays.
template <class Pred>
std::string trim(std::string_view s, Pred drop) {
  size_t begin = 0, end = s.size();
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    if (!drop(nextCodePoint(s, i))) {
      begin = at;
      break;
    }
    // When everything is dropped, begin ends up at s.size() and the result is empty.
    begin = i;
  }
  if (begin >= s.size()) return {};
  // Walk forward once more, remembering the end of the last kept code point.
  for (size_t i = begin; i < s.size();) {
    char32_t c = nextCodePoint(s, i);
    if (!drop(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::string trimBlanks(std::string_view utf8) { return trim(utf8, isBlank); }
std::string trimWhite(std::string_view utf8) { return trim(utf8, isWhite); }

namespace {
bool isLetterOrNumber(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}
}  // namespace

bool startsWithLetterOrNumber(std::string_view utf8) {
  if (utf8.empty()) return false;
  size_t i = 0;
  return isLetterOrNumber(nextCodePoint(utf8, i));
}

bool endsWithLetterOrNumber(std::string_view utf8) {
  if (utf8.empty()) return false;
  char32_t last = 0;
  // Decoding runs forward only, so the last code point is found by reading them all.
  for (size_t i = 0; i < utf8.size();) last = nextCodePoint(utf8, i);
  return isLetterOrNumber(last);
}

// Composes, for example, e and U+0301 into é. If ICU reports a failure, the input comes back
// unchanged.
std::string nfc(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance; it must not be deleted.
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(utf8);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  icu::UnicodeString out = n->normalize(u, status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string s;
  out.toUTF8String(s);
  return s;
}

}  // namespace dorvu::dictionary::text
