/*
 * Turns a text into weighted language shares: the recognizer splits it into sentences and names
 * each one's dominant language among the offered codes, and the words of that sentence are added
 * to the language's count. Shares are worked out from these counts at the end, so sentences
 * without a usable language weigh nothing.
 */
#include "text/sentence_languages.h"

#include <array>
#include <set>

#include "platform/language/language_recognizer.h"
#include "text/internal/unicode.h"

namespace dorvu::text {
namespace {

constexpr std::array<std::string_view, 13> kOffered = {"sv", "no", "da", "en", "de", "fr", "es",
                                                       "it", "pt", "nl", "pl", "uk", "ru"};

int wordCount(std::string_view sentence) {
  int count = 0;
  bool inWord = false;
  for (char32_t c : unicode::fromUtf8(sentence)) {
    const bool space = unicode::isWhitespace(c);
    if (!space && !inWord) ++count;
    inWord = !space;
  }
  return count;
}

}  // namespace

std::optional<std::string> offeredLanguageCode(std::string_view language) {
  if (language == "no" || language == "nb" || language == "nn") return "no";
  for (auto code : kOffered) {
    if (code == language) return std::string(code);
  }
  return std::nullopt;
}

SentenceLanguages detectSentenceLanguages(std::string_view text, const platform::LanguageRecognizer& recognizer) {
  static const std::set<std::string> allowed(kOffered.begin(), kOffered.end());
  std::map<std::string, int> counts;
  int total = 0;
  for (const auto& sentence : recognizer.sentences(text)) {
    const int words = wordCount(sentence);
    if (words < 4) continue;
    const auto dominant = recognizer.dominantLanguage(sentence, allowed);
    if (dominant) {
      if (const auto code = offeredLanguageCode(*dominant)) {
        counts[*code] += words;
        total += words;
      }
    }
    // Tested after a whole sentence is added, so the total can pass the limit: 2990 plus a
    // sentence of 25 words stops at 3015.
    if (total >= 3000) break;
  }
  SentenceLanguages result;
  // Guards the division below; a text with nothing counted gives empty shares and 0 words.
  if (total < 1) return result;
  for (const auto& [code, count] : counts) result.shares[code] = static_cast<double>(count) / total;
  result.words = total;
  return result;
}

}  // namespace dorvu::text
