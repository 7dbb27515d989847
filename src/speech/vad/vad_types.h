#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"

namespace sonvexa::vad {

// Failures of the Silero detector.
enum class VadError { modelProcessingFailed, notInitialized, modelLoadingFailed };
// The user-facing description: "Model processing failed: " + message, "VAD system not
// initialized" or "Failed to load VAD model".
Error vadError(VadError code, const std::string& message = {});

// A segmentation setting outside its allowed values.
enum class VadConfigurationError { invalidValue };

struct VadConfig {
  float defaultThreshold = 0.85f;
  bool debugMode = false;
  ComputeUnits computeUnits = ComputeUnits::CpuAndAccelerator;
  static VadConfig defaults() { return {}; }
  bool operator==(const VadConfig&) const = default;
};

// The recurrent state carried from one 4096-sample chunk to the next.
struct VadState {
  static constexpr int contextLength = 64;
  static constexpr int stateLength = 128;
  std::vector<float> hiddenState;
  std::vector<float> cellState;
  std::vector<float> context;
  static VadState initial();
  bool operator==(const VadState&) const = default;
};

struct VadResult {
  float probability = 0;
  bool isVoiceActive = false;
  double processingTime = 0;
  VadState outputState;
};

struct VadSegmentationConfig {
  double minSpeechDuration = 0.15;
  double minSilenceDuration = 0.75;
  double maxSpeechDuration = 14.0;  // +infinity: never split
  double speechPadding = 0.1;
  float silenceThresholdForSplit = 0.3f;
  std::optional<float> negativeThreshold;
  float negativeThresholdOffset = 0.15f;
  double minSilenceAtMaxSpeech = 0.098;
  bool useMaxPossibleSilenceAtMaxSpeech = true;

  static VadSegmentationConfig defaults() { return {}; }
  // The checked way to build one: a value outside its range (or NaN) fails with
  // VadConfigurationError::invalidValue naming the field and its allowed values.
  static Result<VadSegmentationConfig> make(double minSpeechDuration, double minSilenceDuration,
                                            double maxSpeechDuration, double speechPadding,
                                            float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                            float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                            bool useMaxPossibleSilenceAtMaxSpeech);
  Result<void> validate() const;

  float effectiveNegativeThreshold(float baseThreshold) const;
};

struct VadSegment {
  double startTime = 0;
  double endTime = 0;
  double duration() const { return endTime - startTime; }
  std::int64_t startSample(int sampleRate = 16000) const;
  std::int64_t endSample(int sampleRate = 16000) const;
  std::int64_t sampleCount(int sampleRate = 16000) const;
  bool operator==(const VadSegment&) const = default;
};

struct VadStreamState {
  VadState modelState;
  bool triggered = false;
  std::optional<std::int64_t> tempEndSample;
  std::int64_t processedSamples = 0;
  static VadStreamState initial();
};

struct VadStreamEvent {
  enum class Kind { speechStart, speechEnd };
  Kind kind = Kind::speechStart;
  std::int64_t sampleIndex = 0;
  std::optional<double> time;
  bool isStart() const { return kind == Kind::speechStart; }
  bool isEnd() const { return kind == Kind::speechEnd; }
  bool operator==(const VadStreamEvent&) const = default;
};

struct VadStreamResult {
  VadStreamState state;
  std::optional<VadStreamEvent> event;
  float probability = 0;
};

}  // namespace sonvexa::vad
