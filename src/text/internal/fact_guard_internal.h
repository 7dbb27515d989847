#pragma once

#include <functional>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>

#include "text/fact_guard.h"
#include "text/internal/decimal.h"

namespace dorvu::text::FactGuard::internal {

bool isNumberLanguage(std::string_view language);  // "sv", "no", "en"
std::optional<Decimal> wordDecimal(std::u32string_view word, std::string_view language);
std::optional<std::pair<Decimal, size_t>> readSpokenNumber(size_t start, const std::vector<Token>& tokens,
                                                           std::string_view language);
bool isNumberJoiner(std::u32string_view lowerWord);
bool isWhitespaceOnly(std::u32string_view s);
std::string utf8(std::u32string_view s);
int phraseLength(size_t count, size_t at, const std::function<const std::u32string&(size_t)>& wordAt);
int phraseLengthInTokens(const std::vector<Token>& tokens, size_t at);
std::unordered_set<std::u32string> wordSet(const std::vector<Token>& tokens);
// The word itself, or the word and a member of the set differing by an inflection ending.
bool hasWord(const std::u32string& word, const std::unordered_set<std::u32string>& set);

}  // namespace dorvu::text::FactGuard::internal
