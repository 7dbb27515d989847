#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/foundation/audio_sample_source.h"
#include "speech/foundation/language.h"
#include "speech/foundation/result.h"

namespace sonvexa::streaming {

inline constexpr int kStreamingSampleRate = 16000;
// The batch recogniser's largest input: 15 s at 16 kHz.
inline constexpr std::int64_t kMaxWindowSamples = 240000;

// "microphone" or "system", as logs and error texts name a source.
std::string_view sourceName(AudioSource source);

// Window geometry and confirmation policy of the sliding-window recogniser.
struct SlidingWindowAsrConfig {
  double chunkSeconds = 11.0;
  double hypothesisChunkSeconds = 2.0;  // kept for callers; the windowing does not read it
  double leftContextSeconds = 2.0;
  double rightContextSeconds = 2.0;
  double minContextForConfirmation = 10.0;
  double confirmationThreshold = 0.85;
  std::optional<asr::TdtConfig> tdtConfig;
  std::optional<Language> language;

  static SlidingWindowAsrConfig defaultConfig();
  static SlidingWindowAsrConfig streaming();
  static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);
  // The custom preset for callers that name the threshold first.
  static SlidingWindowAsrConfig make(double confirmationThreshold, double chunkDuration) {
    return custom(chunkDuration, confirmationThreshold);
  }

  SlidingWindowAsrConfig applying(const asr::TdtConfig& config) const;
  SlidingWindowAsrConfig applying(std::optional<Language> language) const;

  // Each of the three sample counts is truncated on its own before they are added.
  std::int64_t windowSamples() const;
  static std::int64_t samples(double seconds);
  // InvalidConfiguration when the window passes the model's input, or when a length is not a
  // finite, non-negative number of seconds a sample count can hold.
  Result<void> validate() const;
  bool operator==(const SlidingWindowAsrConfig&) const = default;
};

// One decoded window as published on the update stream.
struct SlidingWindowTranscriptionUpdate {
  std::string text;  // this window alone, after rescoring
  bool isConfirmed = false;
  float confidence = 0;
  std::chrono::system_clock::time_point timestamp;
  std::vector<int> tokenIds;
  std::vector<asr::TokenTiming> tokenTimings;  // seconds from the stream's start
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;

  std::vector<std::string> tokens() const;
};

enum class SlidingWindowAsrError {
  StreamAlreadyExists,
  AudioBufferProcessingFailed,
  AudioConversionFailed,
  ModelProcessingFailed,
  InvalidConfiguration,
  ModelsNotLoaded,
  BufferOverflow,
};

// The error with its user-facing description. `payload` is the source name, the underlying
// error's description or the configuration message, as the case carries.
Error slidingWindowError(SlidingWindowAsrError code, const std::string& payload = {});
// Keeps the underlying error in the detail, so its code can still be told in logs.
Error slidingWindowError(SlidingWindowAsrError code, const Error& underlying);
// The case name with its payload, as recovery logs it: "modelProcessingFailed(...)".
std::string defaultDescription(const Error& error);

// The shortest decimal that reads back as the same value of its own type, always with a
// fractional part: 0.9f is "0.9", not the double nearest to it.
std::string shortestDecimal(double value);
std::string shortestDecimal(float value);

}  // namespace sonvexa::streaming
