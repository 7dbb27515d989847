#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/fact_guard.h"

// Spoken number words as the dictionary and the spoken-digit rule ask about them.
namespace dorvu::text {

// A spelled-out number word of the language (common list, the language's own list, tens compounds
// and compounds with a hundred or thousand word).
inline bool isSpokenNumberWord(std::u32string_view lowerWord, std::string_view language) {
  return FactGuard::isNumberWord(lowerWord, language);
}

// 100, 1000, 1000000 or 1000000000 for a scale word of "sv", "no" or "en"; none otherwise.
inline std::optional<uint64_t> scaleWordValue(std::u32string_view lowerWord, std::string_view language) {
  return FactGuard::multiplier(lowerWord, language);
}

}  // namespace dorvu::text
