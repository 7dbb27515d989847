#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::platform {

// Sentence splitting and the dominant language of a text, restricted to a set of languages
// (two-letter codes; Norwegian is "no").
class LanguageRecognizer {
 public:
  virtual ~LanguageRecognizer() = default;
  virtual std::vector<std::string> sentences(std::string_view text) const = 0;
  // None when the text shows no language of the set.
  virtual std::optional<std::string> dominantLanguage(std::string_view text, const std::set<std::string>& allowed) const = 0;
};

// CLD2 for the language, ICU's sentence break rules for the sentences.
class Cld2LanguageRecognizer final : public LanguageRecognizer {
 public:
  std::vector<std::string> sentences(std::string_view text) const override;
  std::optional<std::string> dominantLanguage(std::string_view text, const std::set<std::string>& allowed) const override;
};

}  // namespace dorvu::platform
