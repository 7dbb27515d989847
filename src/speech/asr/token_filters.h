#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/language.h"

namespace sonvexa::asr {

// Token id to piece text.
using Vocabulary = std::map<int, std::string>;

// Holds emitted tokens to the writing system of a language hint.
struct TokenLanguageFilter {
  static bool isInScript(std::string_view text, Script script);

  struct Choice {
    int tokenId;
    float probability;
  };
  // The eligible top-K candidate with the highest logit (earlier wins ties) and its softmax share
  // among the first min(ids, logits) candidates; nothing when none is eligible.
  static std::optional<Choice> bestAlternative(const std::vector<int>& ids, const std::vector<float>& logits,
                                               const Vocabulary& vocabulary, Script script);
  // The token to use after one joint decision; never fails.
  static Choice apply(int tokenId, float probability, const std::vector<int>* topKIds,
                      const std::vector<float>* topKLogits, int blankId, std::optional<Language> language,
                      const Vocabulary* vocabulary);
};

// Softmax share of logits[index] among logits, 0 when the largest is not finite or the sum is
// not positive; capped at 1.
float softmaxShare(const std::vector<float>& logits, std::size_t count, std::size_t index);

// The 44 ids of the v3 vocabulary that a French hint steers away from.
bool isFrenchAvoidToken(int id);

}  // namespace sonvexa::asr
