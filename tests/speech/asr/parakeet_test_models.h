#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "speech/asr/asr_models.h"
#include "speech/foundation/ml/model.h"

namespace sonvexa::asr::testing {

// Small in-process stand-ins for a Parakeet model set with the real feature names, types and
// layouts. The "mel" of a 1280-sample frame is its mean absolute sample; the encoder puts it in
// hidden unit 0 of that frame; the joint network emits token round(value × scale) when it
// differs from the last token fed to the decoder, and the blank otherwise. So a recording of
// constant-level stretches decodes to one known token per stretch, at the stretch's first frame.
struct TestModelSpec {
  AsrModelVersion version = AsrModelVersion::V3;
  double scale = 1000.0;
  float probability = 0.9f;
  int durationBin = 1;  // duration class of emitted tokens
  int blankDurationBin = 1;
  // Mel frames counted valid for an audio_length of a window of n samples.
  std::function<int(int audioLength, int n)> melLength;
  // Encoder frames counted valid for a mel_length out of the mel frames.
  std::function<int(int melLength, int melFrames)> encoderLength;
  // Top-K outputs of the joint: k candidates, the chosen token first (logit 5), then `extra`.
  int topK = 0;
  std::vector<int> extraCandidates;
  std::vector<float> extraLogits;
  // The encoder also declares audio_length, which only the preprocessor's input holds.
  bool encoderNeedsAudioLength = false;
};

struct TestModelSet {
  std::shared_ptr<InProcessModel> preprocessor;
  std::shared_ptr<InProcessModel> encoder;  // null for a fused front end
  std::shared_ptr<InProcessModel> decoder;
  std::shared_ptr<InProcessModel> joint;
};

TestModelSet makeTestModels(const TestModelSpec& spec = {});
// A vocabulary covering every id below the blank: "▁w<id>" for ids, punctuation at 7883 (".").
Vocabulary makeTestVocabulary(AsrModelVersion version);
AsrModels makeTestAsrModels(const TestModelSpec& spec = {});

// A recording of constant-level stretches: each (token, frames) holds the level token/scale for
// that many 1280-sample frames; token 0 is silence.
std::vector<float> tokenAudio(const std::vector<std::pair<int, int>>& stretches, double scale = 1000.0);

}  // namespace sonvexa::asr::testing
