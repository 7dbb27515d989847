/*
 * Reads UTF-8 into ICU strings or code points, transforms or classifies it there, and writes UTF-8
 * back. The normalisation forms share one helper that is handed the ICU getter for the form, and
 * both trims share a template that is handed the test for what to drop. There is no shared state,
 * so calls may come in any order.
 */
#include "speech/asr/vocabulary/internal/unicode_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "speech/foundation/string_utils.h"

namespace sonvexa::vocabulary::text {
namespace {

icu::UnicodeString toIcu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string fromIcu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// `instance` picks the form. ICU reports failure through `status`, and either failure returns the
// input unchanged, so callers get text and never an error.
std::string normalize(std::string_view s, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = instance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString result = n->normalize(toIcu(s), status);
  return U_FAILURE(status) ? std::string(s) : fromIcu(result);
}

}  // namespace

std::u32string toScalars(std::string_view utf8) {
  std::u32string out;
  const icu::UnicodeString u = toIcu(utf8);
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // Steps over one code point, which is one or two UTF-16 units: U+1F600 fills two units but
    // adds one element.
    i = u.moveIndex32(i, 1);
  }
  return out;
}

std::string fromScalars(std::u32string_view scalars) { return utf8FromScalars(scalars); }

std::string nfkc(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFKCInstance); }

std::string lowercase(std::string_view s) { return sonvexa::lowercased(s); }

std::string uppercase(std::string_view s) {
  icu::UnicodeString u = toIcu(s);
  // The root locale keeps the result independent of the machine's language settings. The text may
  // grow: "ß" becomes "SS".
  u.toUpper(icu::Locale::getRoot());
  return fromIcu(u);
}

// Decomposing first is what exposes the accents: U+00E9 becomes "e" plus U+0301, and the mark is
// then dropped. A letter without a decomposition, such as "ø", stays as it is. The final NFC
// rejoins what NFD split but the filter kept, such as Hangul syllables.
std::string foldDiacritics(std::string_view s) {
  const std::string decomposed = normalize(s, &icu::Normalizer2::getNFDInstance);
  std::u32string kept;
  for (char32_t c : toScalars(decomposed)) {
    if (u_charType(static_cast<UChar32>(c)) != U_NON_SPACING_MARK) kept.push_back(c);
  }
  return normalize(fromScalars(kept), &icu::Normalizer2::getNFCInstance);
}

std::vector<std::string> characters(std::string_view s) { return StringUtils::graphemes(s); }
std::size_t characterCount(std::string_view s) { return StringUtils::graphemes(s).size(); }

bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool isMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
bool isAlphanumeric(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}
bool isLetterOrNumber(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}
bool isMathOrCurrencySymbol(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_SM_MASK | U_GC_SC_MASK)) != 0;
}
bool isWhiteSpaceProperty(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool isControlOrFormat(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}
bool isDecimalDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }
bool isSpaceSeparator(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }
// Tests the binary property, which is wider than category Lu: the Roman numeral U+2160 is a number
// by category yet counts as uppercase.
bool isUppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool isLowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

namespace {
template <class Pred>
std::string trimBy(std::string_view s, Pred drop) {
  // Trims code points, not bytes, so a multi-byte space such as U+3000 goes as a whole. If
  // everything is dropped, `b` meets `e` and the result is empty.
  std::u32string sc = toScalars(s);
  std::size_t b = 0, e = sc.size();
  while (b < e && drop(sc[b])) ++b;
  while (e > b && drop(sc[e - 1])) --e;
  return fromScalars(std::u32string_view(sc).substr(b, e - b));
}
}  // namespace

std::string trimHorizontal(std::string_view s) {
  // Tab is a control character, not a space separator, so it needs its own test.
  return trimBy(s, [](char32_t c) { return c == U'\t' || isSpaceSeparator(c); });
}

std::string trimWhitespace(std::string_view s) {
  return trimBy(s, [](char32_t c) { return isWhiteSpaceProperty(c); });
}

// Comparing bytes is enough because 0x20 never occurs inside a multi-byte UTF-8 sequence. Runs of
// spaces give no empty pieces: " a  b" yields "a" and "b".
std::vector<std::string> splitOnSpaces(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace sonvexa::vocabulary::text
