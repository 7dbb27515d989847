/*
 * Swaps a token for another top-K candidate when its text falls outside the script of the language
 * hint. The check strips word markers first, and the original token and probability stand whenever
 * an input is missing or no candidate fits. A softmax helper and a fixed id lookup stand beside
 * the filter.
 */
#include "speech/asr/token_filters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "speech/asr/text_utils.h"

namespace sonvexa::asr {

bool TokenLanguageFilter::isInScript(std::string_view text, Script script) {
  return !containsForeignCharacters(text, script);
}

// Needs n and index within logits. Subtracting the maximum keeps every exponent at or below zero,
// so large logits cannot overflow: {1000, 1000} gives 0.5 each. With n of 0 the maximum stays at
// minus infinity and the result is 0.
float softmaxShare(const std::vector<float>& logits, std::size_t n, std::size_t index) {
  float m = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) m = std::max(m, logits[i]);
  if (!std::isfinite(m)) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += std::exp(static_cast<double>(logits[i]) - m);
  // Written as a negation so that a NaN sum also returns 0; std::max passes over a NaN logit here,
  // but the sum does not.
  if (!(sum > 0)) return 0;
  const double p = std::exp(static_cast<double>(logits[index]) - m) / sum;
  if (!std::isfinite(p) || p < 0) return 0;
  return static_cast<float>(std::min(p, 1.0));
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::bestAlternative(const std::vector<int>& ids,
                                                                                const std::vector<float>& logits,
                                                                                const Vocabulary& vocabulary,
                                                                                Script script) {
  auto best = bestTokenMatchingScript(ids, logits, vocabulary, script);
  if (!best) return std::nullopt;
  return Choice{best->tokenId, best->probability};
}

TokenLanguageFilter::Choice TokenLanguageFilter::apply(int tokenId, float probability, const std::vector<int>* topKIds,
                                                       const std::vector<float>* topKLogits, int blankId,
                                                       std::optional<Language> language, const Vocabulary* vocabulary) {
  const Choice keep{tokenId, probability};
  if (tokenId == blankId || !language || !vocabulary || !topKIds || !topKLogits) return keep;
  auto it = vocabulary->find(tokenId);
  if (it == vocabulary->end()) return keep;
  const std::string text = withoutMarkers(it->second);
  const Script script = scriptOf(*language);
  // A piece made only of markers is empty by now and carries no script, so it is kept.
  if (text.empty() || isInScript(text, script)) return keep;
  auto alt = bestAlternative(*topKIds, *topKLogits, *vocabulary, script);
  return alt ? *alt : keep;
}

bool isFrenchAvoidToken(int id) {
  // Built on the first call and only read afterwards.
  static const std::set<int> kAvoid{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                    5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                    4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                    547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
  return kAvoid.contains(id);
}

}  // namespace sonvexa::asr
