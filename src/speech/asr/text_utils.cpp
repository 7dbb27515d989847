/*
 * Edits token pieces on two levels: marker handling scans raw bytes, while trimming works on
 * decoded code points and then encodes them again. Character classes and lower-casing come from
 * ICU. The functions share no state, so they can be called in any order.
 */
#include "speech/asr/text_utils.h"
#include "speech/foundation/utf8.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace sonvexa::asr {

bool hasWordMarker(std::string_view piece) { return piece.starts_with(kWordMarker) || piece.starts_with(' '); }

// A second marker survives: "▁▁a" gives "▁a".
std::string stripOneMarker(std::string_view piece) {
  if (piece.starts_with(kWordMarker)) return std::string(piece.substr(kWordMarker.size()));
  if (piece.starts_with(' ')) return std::string(piece.substr(1));
  return std::string(piece);
}

namespace {
// Comparing bytes is enough, because in well-formed UTF-8 the three marker bytes cannot match from
// the middle of another character.
std::string replaceMarkers(std::string_view text, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with(kWordMarker)) {
      out += with;
      i += kWordMarker.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The kept middle is re-encoded too, so malformed bytes inside it come back as U+FFFD. If
// everything is dropped, b meets e and the result is empty.
template <class Pred>
std::string trimIf(std::string_view text, Pred drop) {
  std::vector<char32_t> cps = decodeUtf8(text);
  std::size_t b = 0, e = cps.size();
  while (b < e && drop(cps[b])) ++b;
  while (e > b && drop(cps[e - 1])) --e;
  return encodeUtf8(std::vector<char32_t>(cps.begin() + b, cps.begin() + e));
}
}  // namespace

std::string markersToSpaces(std::string_view text) { return replaceMarkers(text, " "); }
std::string withoutMarkers(std::string_view text) { return replaceMarkers(text, ""); }

// Tab needs its own test because its general category is control, not space separator.
bool isBlank(char32_t cp) { return cp == '\t' || u_charType(cp) == U_SPACE_SEPARATOR; }

std::string trimBlanks(std::string_view text) { return trimIf(text, isBlank); }

std::string trimWhitespaceAndNewlines(std::string_view text) {
  return trimIf(text, [](char32_t c) { return isBlank(c) || u_isspace(c) || c == 0x85; });
}

std::vector<char32_t> decodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length, 0 meaning no valid lead. For E2 96 81, 0xE2 >> 4
    // is 14, so three bytes; the payloads 0x02, 0x16 and 0x01 join to 0x2581.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {  // broken byte: keep going with the replacement mark
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    out.push_back(ok ? cp : 0xFFFD);
    // After a bad continuation only the lead byte is skipped, so C3 41 yields U+FFFD and then "A"
    // instead of losing the letter.
    i += ok ? len : 1;
  }
  return out;
}

std::string encodeUtf8(const std::vector<char32_t>& cps) {
  return utf8FromScalars(std::u32string_view(cps.data(), cps.size()));
}

bool isPunctuation(char32_t cp) { return u_ispunct(static_cast<UChar32>(cp)); }

bool isSymbol(char32_t cp) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  return (mask & (U_GC_SM_MASK | U_GC_SC_MASK | U_GC_SK_MASK | U_GC_SO_MASK)) != 0;
}

bool isLetter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)); }

std::string lowercased(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower();
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace sonvexa::asr
