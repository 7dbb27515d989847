/*
 * Builds and checks the settings of a sliding-window recogniser and words its errors. A
 * configuration comes from a preset or custom(), may be varied through the applying() copies, and
 * is not checked until validate() runs. Seconds become sample counts through samples(), which
 * answers 0 for values it cannot represent, so counts mean something only once validate() has
 * passed. Errors made by slidingWindowError() keep their code and detail, from which
 * defaultDescription() rebuilds a case-style text.
 */
#include "speech/streaming/sliding_window_config.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace sonvexa::streaming {
namespace {

// Indexed by the numeric error code, so the order must follow the enumerator values of
// SlidingWindowAsrError.
constexpr const char* kCaseNames[] = {"streamAlreadyExists",   "audioBufferProcessingFailed", "audioConversionFailed",
                                      "modelProcessingFailed", "invalidConfiguration",        "modelsNotLoaded",
                                      "bufferOverflow"};

// The domain is compared first because other error enums use the same small integers; the range
// check lets callers index kCaseNames with the code.
bool isSlidingWindowError(const Error& e) {
  return e.domain == typeid(SlidingWindowAsrError).name() && e.code >= 0 &&
         e.code < static_cast<int>(std::size(kCaseNames));
}

}  // namespace

std::string_view sourceName(AudioSource source) { return source == AudioSource::Microphone ? "microphone" : "system"; }

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig() {
  static const SlidingWindowAsrConfig preset{11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt, std::nullopt};
  return preset;
}

// Differs from defaultConfig() in two values: the second duration is 1.0 instead of 2.0 and the
// threshold 0.80 instead of 0.85.
SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
  static const SlidingWindowAsrConfig preset{11.0, 1.0, 2.0, 2.0, 10.0, 0.80, std::nullopt, std::nullopt};
  return preset;
}

// Does not validate. A chunk of 1.0 gives a hypothesis of 0.5, while 11.0 would give 5.5 and is
// capped at 1.0.
SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
  // Half the chunk, at most a second; a duration that is not a number gives a second.
  const double hypothesis = std::isnan(chunkDuration) ? 1.0 : std::min(0.5 * chunkDuration, 1.0);
  return {chunkDuration, hypothesis, 2.0, 2.0, 10.0, confirmationThreshold, std::nullopt, std::nullopt};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const asr::TdtConfig& config) const {
  SlidingWindowAsrConfig copy = *this;
  copy.tdtConfig = config;
  return copy;
}

// Passing nullopt clears a hint set earlier; the object it is called on stays as it was.
SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> hint) const {
  SlidingWindowAsrConfig copy = *this;
  copy.language = hint;
  return copy;
}

std::int64_t SlidingWindowAsrConfig::samples(double seconds) {
  const double n = seconds * kStreamingSampleRate;
  // Outside these bounds the count is undefined; validate() refuses such values.
  if (!std::isfinite(n) || std::fabs(n) >= 9.0e18) return 0;
  // The cast drops the fraction: at 16 kHz, 0.00005 s is 0.8 of a sample and becomes 0.
  return static_cast<std::int64_t>(n);
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
  // Each part is truncated before adding, so three parts of 0.8 samples total 0, not 2.
  return samples(leftContextSeconds) + samples(chunkSeconds) + samples(rightContextSeconds);
}

Result<void> SlidingWindowAsrConfig::validate() const {
  for (const auto& [name, value] :
       {std::pair{"chunkSeconds", chunkSeconds}, std::pair{"leftContextSeconds", leftContextSeconds},
        std::pair{"rightContextSeconds", rightContextSeconds}}) {
    // NaN passes both comparisons, so isfinite() has to catch it.
    if (!std::isfinite(value) || value < 0 || value * kStreamingSampleRate >= 9.0e18)
      return fail(slidingWindowError(SlidingWindowAsrError::InvalidConfiguration,
                                     std::string(name) + " must be a finite, non-negative number of seconds"));
  }
  // A window without a centre would never advance.
  if (samples(chunkSeconds) <= 0)
    return fail(
        slidingWindowError(SlidingWindowAsrError::InvalidConfiguration, "chunkSeconds must hold at least one sample"));
  const std::int64_t n = windowSamples();
  // The limit is tested on samples and a window of exactly the maximum is accepted; the sum in
  // seconds below serves only the message.
  if (n > kMaxWindowSamples) {
    const double sum = (leftContextSeconds + chunkSeconds) + rightContextSeconds;
    return fail(slidingWindowError(SlidingWindowAsrError::InvalidConfiguration,
                                   "leftContextSeconds + chunkSeconds + rightContextSeconds = " + shortestDecimal(sum) +
                                       "s (" + std::to_string(n) + " samples) exceeds the model's maximum input of " +
                                       shortestDecimal(static_cast<double>(kMaxWindowSamples) / kStreamingSampleRate) +
                                       "s (" + std::to_string(kMaxWindowSamples) + " samples at 16 kHz)"));
  }
  return {};
}

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
  std::vector<std::string> out;
  out.reserve(tokenTimings.size());
  for (const auto& t : tokenTimings) out.push_back(t.token);
  return out;
}

Error slidingWindowError(SlidingWindowAsrError code, const std::string& payload) {
  std::string message;
  switch (code) {
    case SlidingWindowAsrError::StreamAlreadyExists: message = "A stream already exists for source: " + payload; break;
    case SlidingWindowAsrError::AudioBufferProcessingFailed:
      message = "Audio buffer processing failed: " + payload;
      break;
    case SlidingWindowAsrError::AudioConversionFailed: message = "Audio conversion failed: " + payload; break;
    case SlidingWindowAsrError::ModelProcessingFailed: message = "Model processing failed: " + payload; break;
    case SlidingWindowAsrError::InvalidConfiguration: message = "Invalid configuration: " + payload; break;
    case SlidingWindowAsrError::ModelsNotLoaded: message = "ASR models have not been loaded"; break;
    case SlidingWindowAsrError::BufferOverflow: message = "Audio buffer overflow occurred"; break;
  }
  return Error::of(code, std::move(message), payload);
}

Error slidingWindowError(SlidingWindowAsrError code, const Error& underlying) {
  Error e = slidingWindowError(code, underlying.message);
  // Keeps both texts of the cause: message "timeout" with detail "42" becomes "timeout (42)", and
  // without a detail just "timeout".
  e.detail = underlying.detail.empty() ? underlying.message : underlying.message + " (" + underlying.detail + ")";
  return e;
}

std::string defaultDescription(const Error& error) {
  if (!isSlidingWindowError(error)) return error.message;
  const auto code = static_cast<SlidingWindowAsrError>(error.code);
  const std::string name = kCaseNames[error.code];
  // These two cases carry no payload in their text, so the bare name is returned; others read like
  // invalidConfiguration(detail).
  if (code == SlidingWindowAsrError::ModelsNotLoaded || code == SlidingWindowAsrError::BufferOverflow) return name;
  return name + "(" + error.detail + ")";
}

namespace {
template <class T>
std::string shortestOf(T value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars writes no terminating zero, so the end pointer bounds the text.
  std::string text(buf, r.ptr);
  // Whole numbers get a decimal point, 15 becoming "15.0"; exponents, "inf" and "nan" contain one
  // of the searched characters and stay unchanged.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}
}  // namespace

std::string shortestDecimal(double value) { return shortestOf(value); }
// Kept apart from the double overload because widening would expose extra digits: 0.1f prints as
// "0.1", not "0.10000000149011612".
std::string shortestDecimal(float value) { return shortestOf(value); }

}  // namespace sonvexa::streaming
