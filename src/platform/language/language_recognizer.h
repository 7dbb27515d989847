#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
  // CLD2's most likely language of the text, unrestricted, with the share of the text it
  // holds (0 to 1); none when CLD2 finds none.
  std::optional<std::pair<std::string, double>> mostLikely(std::string_view text) const;
  std::vector<std::string> sentences(std::string_view text) const override;
  std::optional<std::string> dominantLanguage(std::string_view text, const std::set<std::string>& allowed) const override;
};

}  // namespace dorvu::platform
