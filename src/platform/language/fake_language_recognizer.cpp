/*
 * Splits and recognises text by plain character rules and a word table, counting each
 * dominantLanguage call, blank texts included.
 */
#include "platform/language/fake_language_recognizer.h"

namespace dorvu::platform {

std::vector<std::string> FakeLanguageRecognizer::sentences(std::string_view text) const {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    // The mark stays with its sentence and the blank after it opens the next: "Hi. Yo" gives "Hi."
    // and " Yo".
    current.push_back(c);
    if (c == '.' || c == '!' || c == '?') {
      out.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::optional<std::string> FakeLanguageRecognizer::dominantLanguage(std::string_view text,
                                                                    const std::set<std::string>& allowed) const {
  ++recognitions;
  size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return std::nullopt;
  const size_t end = text.find_first_of(" \t\n.!?", start);
  // With no blank or mark after the word, end is npos; the length is then at least what is left,
  // and substr stops at the text's end.
  const std::string first(text.substr(start, end - start));
  const auto it = m_firstWordLanguage.find(first);
  if (it == m_firstWordLanguage.end()) return std::nullopt;
  // Like the real recognisers, Norwegian may come back as Bokmål or Nynorsk.
  const bool norwegian = (it->second == "nb" || it->second == "nn") && allowed.count("no") > 0;
  if (allowed.count(it->second) == 0 && !norwegian) return std::nullopt;
  return it->second;
}

}  // namespace dorvu::platform
