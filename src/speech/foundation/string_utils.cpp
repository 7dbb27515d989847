/*
 * Lower-cases UTF-8 text and cuts it into user-perceived characters by way of ICU's UTF-16
 * strings. The text edit distance builds on that cutting, and failures in ICU lead to a coarser
 * result rather than an error.
 */
#include "speech/foundation/string_utils.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace sonvexa {

std::string lowercased(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string> StringUtils::graphemes(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString normalized = U_SUCCESS(status) ? nfc->normalize(source, status) : source;
  if (U_FAILURE(status)) normalized = source;
  // ICU calls do nothing when handed a failed status, so a normalisation failure must be cleared
  // before the break iterator is made.
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Without the break data every code point stands alone.
    for (int32_t i = 0; i < normalized.length();) {
      // Steps over a surrogate pair as a whole, so a character outside the basic plane isn't cut
      // in two.
      const int32_t next = normalized.moveIndex32(i, 1);
      std::string s;
      normalized.tempSubStringBetween(i, next).toUTF8String(s);
      out.push_back(std::move(s));
      i = next;
    }
    return out;
  }
  it->setText(normalized);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string s;
    normalized.tempSubStringBetween(start, end).toUTF8String(s);
    out.push_back(std::move(s));
  }
  return out;
}

// The vectors of strings select the template overload, so replacing "é" with "e" costs 1, whatever
// their byte lengths.
std::size_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
  return levenshteinDistance(graphemes(a), graphemes(b));
}

}  // namespace sonvexa
