#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace sonvexa {

// Fixed numbers of the batch recogniser's model family.
struct ASRConstants {
  static constexpr int sampleRate = 16000;
  static constexpr double maxDurationSeconds = 15.0;
  static constexpr int maxModelSamples = 240000;
  static constexpr double minimumAudioDurationSeconds = 0.3;
  static constexpr int melHopSize = 160;
  static constexpr int encoderSubsampling = 8;
  static constexpr int encoderHiddenSize = 1024;
  static constexpr int decoderHiddenSize = 640;
  static constexpr int samplesPerEncoderFrame = 1280;
  static constexpr double secondsPerEncoderFrame = 0.08;
  static constexpr double highWERThreshold = 0.15;
  static constexpr std::string_view sentencePieceWordBoundary = "\u2581";
  static constexpr int standardOverlapFrames = 25;
  static constexpr int duplicateFrameTolerance = 25;
  static constexpr float minConfidence = 0.1f;
  static constexpr float maxConfidence = 1.0f;
  static constexpr std::array<int, 3> punctuationTokens = {7883, 7956, 8020};
  static const std::set<std::string>& sentenceFinalPunctuation();

  // Samples ÷ 1280, rounded up (0 gives 0).
  static std::int64_t calculateEncoderFrames(std::int64_t samples);
  // rate × 0.3 without the fraction.
  static std::int64_t minimumRequiredSamples(double sampleRate);
  // Ids whose text, after one leading "▁" (or else one leading blank), is sentence-final
  // punctuation.
  static std::set<int> punctuationTokenIds(const std::map<int, std::string>& vocabulary);
};

// Length of a CAM++ speaker embedding.
struct CampPlusEmbedder {
  static constexpr int embeddingDim = 192;
};

}  // namespace sonvexa
