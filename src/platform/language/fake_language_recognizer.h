#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/language/language_recognizer.h"

namespace dorvu::platform {

// For tests: sentences end at ".", "!" or "?"; a sentence's language is the one its first word
// is listed under, if any.
class FakeLanguageRecognizer final : public LanguageRecognizer {
 public:
  explicit FakeLanguageRecognizer(std::map<std::string, std::string> firstWordLanguage)
      : m_firstWordLanguage(std::move(firstWordLanguage)) {}
  std::vector<std::string> sentences(std::string_view text) const override;
  std::optional<std::string> dominantLanguage(std::string_view text,
                                              const std::set<std::string>& allowed) const override;
  mutable int recognitions = 0;

 private:
  std::map<std::string, std::string> m_firstWordLanguage;
};

}  // namespace dorvu::platform
