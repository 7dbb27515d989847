#pragma once
// Watches where the language model's attention sits in the text while it speaks, and steers the
// stop token: held back while the text is not yet spoken, forced on a hallucinated tail, a
// repetition of earlier text, or a token repeated back to back.
#include <optional>
#include <span>
#include <vector>

namespace sonvexa::tts {

struct ChatterboxAlignmentAnalyzer {
  int textStart = 0;  // first prompt position of the text (the conditioning rows)
  int textEnd = 0;    // one past the last text position
  int eosIndex = 0;
  std::vector<std::vector<float>> alignment;  // every text row seen, S values each
  int currFramePos = 0;
  int textPosition = 0;
  bool started = false;
  bool complete = false;
  std::optional<size_t> completedAt;
  std::vector<int> generatedTokens;  // the last 8 tokens fed

  static constexpr float kSuppressed = -32768.0f;
  static constexpr float kForced = 32768.0f;

  ChatterboxAlignmentAnalyzer(int textStart_, int textEnd_, int eosIndex_)
      : textStart(textStart_), textEnd(textEnd_), eosIndex(eosIndex_) {}

  // One sampling step on the guided logits. `rows` are attention rows over the prompt and the
  // generated positions; `lastToken` the token fed to the model for them.
  void step(std::span<float> logits, const std::vector<std::vector<float>>& rows, std::optional<int> lastToken);
};

}  // namespace sonvexa::tts
