#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/vocabulary/ctc/arpa_language_model.h"
#include "speech/foundation/ml/multi_array.h"

namespace sonvexa::vocabulary {

using CtcVocabulary = std::map<std::int64_t, std::string>;

// ln(e^a + e^b) without overflow; minus infinity on one side gives the other.
float logAddExp(float a, float b);

// Pieces joined, "▁" turned into spaces, trimmed; unknown ids contribute nothing.
std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary);

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);
// Reads a [1, T, V] float array; an array of another rank or with V < 1 gives the empty text.
std::string ctcGreedyDecode(const MultiArray& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId);

// Prefix beam search; with a language model every completed word earns
// wordBonus + lmWeight × its bigram score. Negative widths count as 0.
std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);
std::string ctcBeamSearch(const MultiArray& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          std::int64_t beamWidth, float lmWeight, float wordBonus, std::int64_t blankId,
                          std::int64_t tokenCandidates);

}  // namespace sonvexa::vocabulary
