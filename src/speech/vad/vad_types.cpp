/*
 * Builds the detector's errors and zeroed starting states, checks segmentation settings and turns
 * segment times into sample positions. make() hands out a config after validate() accepts it; one
 * filled in directly or taken from defaults() is checked when its owner calls validate().
 */
#include "speech/vad/vad_types.h"

#include <cmath>

namespace sonvexa::vad {

Error vadError(VadError code, const std::string& message) {
  switch (code) {
    case VadError::modelProcessingFailed: return Error::of(code, "Model processing failed: " + message, message);
    case VadError::notInitialized: return Error::of(code, "VAD system not initialized");
    case VadError::modelLoadingFailed: return Error::of(code, "Failed to load VAD model");
  }
  return Error::of(code, "Failed to load VAD model");
}

VadState VadState::initial() {
  // The values fill the struct in declared order: 128 zeros each for the hidden and cell state,
  // then 64 for the context.
  return VadState{std::vector<float>(stateLength, 0.0f), std::vector<float>(stateLength, 0.0f),
                  std::vector<float>(contextLength, 0.0f)};
}

namespace {

Unexpected invalid(const std::string& field, const std::string& allowed) {
  return fail(VadConfigurationError::invalidValue, field + " must be " + allowed);
}

// Positive infinity passes here; validate() turns it away later for the four durations that must
// be finite.
bool atLeastZero(double v) { return !std::isnan(v) && v >= 0; }
bool unit(double v) { return !std::isnan(v) && v >= 0 && v <= 1; }

}  // namespace

Result<void> VadSegmentationConfig::validate() const {
  if (!atLeastZero(minSpeechDuration)) return invalid("minSpeechDuration", "at least 0");
  if (!atLeastZero(minSilenceDuration)) return invalid("minSilenceDuration", "at least 0");
  // NaN needs its own test because NaN <= 0 is false. Infinity passes, as it stands for no
  // splitting.
  if (std::isnan(maxSpeechDuration) || maxSpeechDuration <= 0) return invalid("maxSpeechDuration", "above 0");
  if (!atLeastZero(speechPadding)) return invalid("speechPadding", "at least 0");
  if (!unit(silenceThresholdForSplit)) return invalid("silenceThresholdForSplit", "between 0 and 1");
  if (negativeThreshold && !unit(*negativeThreshold)) return invalid("negativeThreshold", "between 0 and 1");
  if (!atLeastZero(negativeThresholdOffset)) return invalid("negativeThresholdOffset", "at least 0");
  if (!atLeastZero(minSilenceAtMaxSpeech)) return invalid("minSilenceAtMaxSpeech", "at least 0");
  // Infinite durations other than the maximum would make the sample counts meaningless.
  for (double v : {minSpeechDuration, minSilenceDuration, speechPadding, minSilenceAtMaxSpeech})
    if (std::isinf(v)) return invalid("durations other than maxSpeechDuration", "finite");
  return {};
}

Result<VadSegmentationConfig> VadSegmentationConfig::make(double minSpeechDuration, double minSilenceDuration,
                                                          double maxSpeechDuration, double speechPadding,
                                                          float silenceThresholdForSplit,
                                                          std::optional<float> negativeThreshold,
                                                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                                          bool useMaxPossibleSilenceAtMaxSpeech) {
  // Filled by position: neighbouring doubles could be swapped without a compile error, so keep the
  // declared order.
  VadSegmentationConfig c{minSpeechDuration,       minSilenceDuration,       maxSpeechDuration,
                          speechPadding,           silenceThresholdForSplit, negativeThreshold,
                          negativeThresholdOffset, minSilenceAtMaxSpeech,    useMaxPossibleSilenceAtMaxSpeech};
  if (auto ok = c.validate(); !ok) return fail(ok.error());
  return c;
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
  // An explicit threshold is returned as it is, even 0. The 0.01 floor applies to the derived one:
  // base 0.85 less 0.15 gives about 0.70, while base 0.1 would give -0.05 and is raised to 0.01.
  if (negativeThreshold) return *negativeThreshold;
  const float d = baseThreshold - negativeThresholdOffset;
  return d <= 0.01f ? 0.01f : d;
}

// The cast drops the fraction: 0.00007 s at 16000 Hz is 1.12, so sample 1.
std::int64_t VadSegment::startSample(int sampleRate) const { return static_cast<std::int64_t>(startTime * sampleRate); }
std::int64_t VadSegment::endSample(int sampleRate) const { return static_cast<std::int64_t>(endTime * sampleRate); }
// Subtracting the truncated positions keeps the count in step with the two indices.
std::int64_t VadSegment::sampleCount(int sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }

VadStreamState VadStreamState::initial() { return VadStreamState{VadState::initial(), false, std::nullopt, 0}; }

}  // namespace sonvexa::vad
