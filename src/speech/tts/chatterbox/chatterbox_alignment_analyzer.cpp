/*
 * Each call adds the text columns of the new attention rows to a growing history, takes the peak
 * of the newest row as the current place in the text, and edits the logits in place. Completion,
 * tail and repetition checks all read that history, so one object serves one utterance, with one
 * call per sampling step in order.
 */
#include "speech/tts/chatterbox/chatterbox_alignment_analyzer.h"

#include <algorithm>

namespace sonvexa::tts {

void ChatterboxAlignmentAnalyzer::step(std::span<float> logits, const std::vector<std::vector<float>>& rows,
                                       std::optional<int> lastToken) {
  const int S = textEnd - textStart;
  const size_t width = static_cast<size_t>(std::max(S, 0));
  for (const auto& row : rows) {
    std::vector<float> textRow(width, 0.0f);
    // A row shorter than textEnd leaves the remaining columns at zero.
    const size_t end = std::min(row.size(), static_cast<size_t>(std::max(textEnd, 0)));
    for (size_t i = static_cast<size_t>(std::max(textStart, 0)); i < end; ++i)
      textRow[i - static_cast<size_t>(textStart)] = row[i];
    // Positions beyond the step count cannot be spoken yet.
    for (size_t i = static_cast<size_t>(currFramePos) + 1; i < width; ++i) textRow[i] = 0.0f;
    alignment.push_back(std::move(textRow));
  }
  int cur = 0;
  if (!alignment.empty() && !alignment.back().empty()) {
    const auto& last = alignment.back();
    cur = static_cast<int>(std::max_element(last.begin(), last.end()) - last.begin());
  }
  const int jump = cur - textPosition;
  // Far jumps are ignored as outliers: from position 10, only peaks from 7 to 16 move it.
  if (jump >= -3 && jump <= 6) textPosition = cur;

  if (!started) {
    float tailMax = 0.0f;
    for (size_t r = alignment.size() >= 2 ? alignment.size() - 2 : 0; r < alignment.size(); ++r) {
      const auto& row = alignment[r];
      for (size_t i = row.size() >= 2 ? row.size() - 2 : 0; i < row.size(); ++i) tailMax = std::max(tailMax, row[i]);
    }
    float headMax = 0.0f;
    for (const auto& row : alignment)
      for (size_t i = 0; i < std::min<size_t>(4, row.size()); ++i) headMax = std::max(headMax, row[i]);
    started = tailMax <= 0.1f && headMax >= 0.5f;
  }
  // Once set, this stays set. With S = 20 it takes position 17.
  if (!complete) complete = textPosition >= S - 3;

  bool badEnding = false;
  if (complete) {
    // Taken after this call's rows were appended, so counting starts with the next ones.
    if (!completedAt) completedAt = alignment.size();
    float sums[3] = {0, 0, 0};
    float repeated = 0.0f;
    for (size_t r = *completedAt; r < alignment.size(); ++r) {
      const auto& row = alignment[r];
      const size_t n = std::min<size_t>(3, row.size());
      for (size_t k = 0; k < n; ++k) sums[k] += row[row.size() - n + k];
      if (S > 5) {
        float m = 0.0f;
        // Attention returning to text before the last five columns adds up: six rows peaking at
        // 0.9 give 5.4, above the limit.
        for (int i = 0; i < S - 5; ++i) m = std::max(m, row[static_cast<size_t>(i)]);
        repeated += m;
      }
    }
    const bool longTail = std::max({sums[0], sums[1], sums[2]}) >= 5.0f;
    badEnding = longTail || (S > 5 && repeated > 5.0f);
  }

  if (lastToken) {
    generatedTokens.push_back(*lastToken);
    if (generatedTokens.size() > 8) generatedTokens.erase(generatedTokens.begin(), generatedTokens.end() - 8);
  }
  const size_t g = generatedTokens.size();
  const bool tokenRepetition = g >= 3 && generatedTokens[g - 1] == generatedTokens[g - 2];

  const bool inside = eosIndex >= 0 && static_cast<size_t>(eosIndex) < logits.size();
  if (S > 5 && cur < S - 3 && inside) logits[static_cast<size_t>(eosIndex)] = kSuppressed;
  // Runs after the hold above, so a forced stop overrides it.
  if (badEnding || tokenRepetition) {
    std::fill(logits.begin(), logits.end(), kSuppressed);
    if (inside) logits[static_cast<size_t>(eosIndex)] = kForced;
  }
  ++currFramePos;
}

}  // namespace sonvexa::tts
