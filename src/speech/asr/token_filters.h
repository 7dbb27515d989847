#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  static std::optional<Choice> bestAlternative(const std::vector<int>& ids,
                                               const std::vector<float>& logits,
                                               const Vocabulary& vocabulary, Script script);
  // The token to use after one joint decision; never fails.
  static Choice apply(int tokenId, float probability, const std::vector<int>* topKIds,
                      const std::vector<float>* topKLogits, int blankId,
                      std::optional<Language> language, const Vocabulary* vocabulary);
};

// Softmax share of logits[index] among logits, 0 when the largest is not finite or the sum is
// not positive; capped at 1.
float softmaxShare(const std::vector<float>& logits, std::size_t count, std::size_t index);

// An Aho–Corasick trie over token-id phrases whose steps earn a bonus while a phrase continues.
class PhraseBoostTree {
 public:
  static constexpr int kRootState = 0;
  PhraseBoostTree() : PhraseBoostTree({}, 0, 0) {}
  PhraseBoostTree(const std::vector<std::vector<int>>& phrases, double contextScore,
                  double depthScaling);

  int nodeCount() const { return static_cast<int>(m_children.size()); }
  struct Step {
    float bonus;
    int next;
  };
  // Allocates nothing: array walks and map look-ups only.
  Step step(int from, int token) const;
  struct Transitions {
    std::map<int, Step> explicitSteps;
    float fallback;
  };
  Transitions transitions(int from) const;

  double tokenScore(int node) const { return m_tokenScore[node]; }
  double nodeScore(int node) const { return m_nodeScore[node]; }
  bool isEnd(int node) const { return m_isEnd[node]; }
  int failLink(int node) const { return m_fail[node]; }

 private:
  std::vector<std::map<int, int>> m_children;
  std::vector<double> m_tokenScore;
  std::vector<double> m_nodeScore;
  std::vector<bool> m_isEnd;
  std::vector<int> m_fail;
};

struct PhraseBoost {
  PhraseBoostTree tree;
  float alpha = 1.0f;
};

// The 44 ids of the v3 vocabulary that a French hint steers away from.
bool isFrenchAvoidToken(int id);

}  // namespace sonvexa::asr
