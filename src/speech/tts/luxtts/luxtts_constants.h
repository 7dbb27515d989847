#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

// The fixed numbers of the LuxTTS pipeline; the stage models were exported for exactly these.
struct LuxTtsConstants {
  static constexpr int melSampleRate = 24000;
  static constexpr int outputSampleRate = 48000;
  static constexpr int nFFT = 1024;
  static constexpr int hopLength = 256;
  static constexpr int nMels = 100;
  static constexpr float logMelFloor = 1e-7f;
  static constexpr float featScale = 0.1f;
  static constexpr int maxTokens = 256;
  static constexpr int maxFrames = 1024;
  static constexpr int featDim = 100;
  static constexpr int numSteps = 4;
  static constexpr double tShift = 0.5;
  static constexpr float guidanceScale = 3.0f;
  static constexpr float defaultSpeed = 1.0f;
  static constexpr float targetRms = 0.1f;
  static constexpr double maxPromptSeconds = 5.0;
  static constexpr std::array<int, 2> vocoderBuckets{282, 555};
  static constexpr int hop48k = 512;
  static constexpr uint64_t defaultSeed = 42;
  // Prompt samples kept: maxPromptSeconds at melSampleRate.
  static constexpr int maxPromptSamples = 120000;
};

enum class LuxTtsError {
  downloadFailed,
  modelFileNotFound,
  corruptedModel,
  tokenizerFailed,
  invalidPromptAudio,
  inputTooLong,
  degenerateDuration,
  inferenceFailed,
  notInitialized,
};

// The user-facing description of a case. `text` is the case's text payload (for
// corruptedModel the path, for inferenceFailed the stage); `underlying` the second text.
std::string describe(LuxTtsError e, const std::string& text = {}, const std::string& underlying = {});

Unexpected luxTtsFailure(LuxTtsError e, const std::string& text = {}, const std::string& underlying = {});
Unexpected luxTtsDegenerateDuration(int featuresLength, int tokensCount);

// One synthesised utterance: mono samples in [-1, 1] at 48 kHz and the frame counts behind it.
struct LuxTtsSynthesisResult {
  std::vector<float> samples;
  int sampleRate = LuxTtsConstants::outputSampleRate;
  int promptFrames = 0;
  int generatedFrames = 0;
  int featuresLength = 0;
};

}  // namespace sonvexa::tts
