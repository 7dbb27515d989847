#include <algorithm>
#include <memory>

#include <cld2/public/compact_lang_det.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/language/language_recognizer.h"

namespace dorvu::platform {

std::vector<std::string> Cld2LanguageRecognizer::sentences(std::string_view text) const {
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(status) || !it) {
    out.emplace_back(text);
    return out;
  }
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    u.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

std::optional<std::string> Cld2LanguageRecognizer::dominantLanguage(std::string_view text,
                                                                    const std::set<std::string>& allowed) const {
  CLD2::Language language3[3];
  int percent3[3];
  int textBytes = 0;
  bool reliable = false;
  CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, language3, percent3, &textBytes,
                              &reliable);
  // CLD2 cannot be restricted beforehand, so the best of its three guesses that is allowed wins.
  for (const CLD2::Language l : language3) {
    if (l == CLD2::UNKNOWN_LANGUAGE) continue;
    std::string code = CLD2::LanguageCode(l);
    if (code == "nb" || code == "nn") code = "no";
    if (allowed.count(code) > 0) return code;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, double>> Cld2LanguageRecognizer::mostLikely(std::string_view text) const {
  CLD2::Language language3[3];
  int percent3[3];
  int textBytes = 0;
  bool reliable = false;
  CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, language3, percent3, &textBytes,
                              &reliable);
  if (language3[0] == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
  return std::make_pair(std::string(CLD2::LanguageCode(language3[0])), percent3[0] / 100.0);
}

std::vector<LanguageGuess> Cld2LanguageRecognizer::guesses(std::string_view text,
                                                           const std::set<std::string>& allowed) const {
  CLD2::Language language3[3];
  int percent3[3];
  int textBytes = 0;
  bool reliable = false;
  CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, language3, percent3, &textBytes,
                              &reliable);
  std::vector<LanguageGuess> out;
  double total = 0;
  for (int i = 0; i < 3; ++i) {
    if (language3[i] == CLD2::UNKNOWN_LANGUAGE || percent3[i] <= 0) continue;
    std::string code = CLD2::LanguageCode(language3[i]);
    if (code == "nb" || code == "nn") code = "no";
    if (allowed.count(code) == 0) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const LanguageGuess& g) { return g.code == code; });
    if (it == out.end()) out.push_back({code, double(percent3[i])});
    else it->probability += percent3[i];
    total += percent3[i];
  }
  // An unreliable reading of a short text is worth less than a sure one: it keeps half.
  const double scale = total > 0 ? (reliable ? 1.0 : 0.5) / total : 0;
  for (auto& g : out) g.probability *= scale;
  std::sort(out.begin(), out.end(),
            [](const LanguageGuess& a, const LanguageGuess& b) { return a.probability > b.probability; });
  return out;
}

}  // namespace dorvu::platform
