#pragma once
// Speech tokens to samples, the same for every Chatterbox model set: the flow model makes a mel
// spectrogram from the voice's prompt plus the new tokens, the vocoder renders the new frames,
// and the result is cut to length with a silent, faded start. The two fixed input sizes (token
// bucket, mel frame bucket) are those of the loaded model pair.
#include <cstdint>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/tts/chatterbox/chatterbox_stage_io.h"
#include "speech/tts/chatterbox/chatterbox_tables.h"

namespace sonvexa::tts {

// Holds references: the models and voice must outlive the stage (one synthesis).
struct ChatterboxAudioStage {
  const Model& flow;
  const Model& vocoder;
  const ChatterboxVoice& voice;
  int tokenBucket;     // capacity of the flow model's token input: prompt plus speech tokens
  int melFrameBucket;  // mel frames of the flow output and vocoder input

  // The flow model's "mel" output; draws 2 × 80 × 2T uniforms (T = prompt + speech tokens).
  Result<MultiArray> runFlow(const std::vector<int>& speechTokens, ChatterboxRandom& rng) const;
  // Renders `frames` mel frames (2 per speech token) after the prompt's, trimmed to
  // frames × 480 samples, with the first 480 silent and the next 480 faded in.
  Result<std::vector<float>> runVocoder(const MultiArray& mel, int frames, ChatterboxRandom& rng) const;

  // The trimming on its own: length cap, silence, raised-cosine fade-in.
  static void trim(std::vector<float>& samples, int64_t maxSamples);
};

}  // namespace sonvexa::tts
