/*
 * Maps a variant to its name, repository and channel count, and builds the engine's errors. The
 * error builders all pass through one local helper, which pairs a kind with its text, so callers
 * supply only the variable parts. Nothing here keeps state.
 */
#include "speech/tts/inflect/inflect_types.h"

#include <cmath>

namespace sonvexa::tts {

namespace InflectVariants {
// Any value other than nano reads as micro, here and in repo and interChannels, so a new variant
// needs its own case in all three.
std::string_view rawValue(InflectVariant variant) { return variant == InflectVariant::nano ? "nano" : "micro"; }
std::optional<InflectVariant> fromRawValue(std::string_view raw) {
  // Searching through rawValue keeps both directions in agreement; a variant missing from allCases
  // would not be found.
  for (InflectVariant v : allCases)
    if (rawValue(v) == raw) return v;
  return std::nullopt;
}
models::Repo repo(InflectVariant variant) {
  return variant == InflectVariant::nano ? models::Repo::inflectNano : models::Repo::inflectMicro;
}
}  // namespace InflectVariants

namespace InflectConstants {
int interChannels(InflectVariant variant) { return variant == InflectVariant::nano ? 128 : 192; }
// edgeFadeMs is a double, so the whole product is computed without integer truncation: 5.0 * 24000
// / 1000 = 120.
int edgeFadeSamples() { return static_cast<int>(std::lround(edgeFadeMs * sampleRate / 1000.0)); }
}  // namespace InflectConstants

namespace InflectErrors {
namespace {
Error make(InflectError kind, std::string message, std::string detail = {}) {
  return Error::of(kind, std::move(message), std::move(detail));
}
}  // namespace

Error downloadFailed(const std::string& text) {
  return make(InflectError::downloadFailed, "Inflect model download failed: " + text);
}
Error modelFileNotFound(const std::string& name) {
  return make(InflectError::modelFileNotFound, "Inflect model file not found: " + name);
}
Error corruptedModel(const std::string& name, const std::string& underlying, const std::string& detail) {
  return make(InflectError::corruptedModel, "Inflect model " + name + " failed to load: " + underlying, detail);
}
Error phonemizationFailed(const std::string& text) {
  return make(InflectError::phonemizationFailed, "Inflect phonemization failed: " + text);
}
Error inputProcessingFailed(const std::string& text) {
  return make(InflectError::inputProcessingFailed, "Inflect input processing failed: " + text);
}
// Used both by synthesize, for a total above the limit, and by the model store, for a frame count
// that no bucket holds.
Error durationOverflow(int64_t frames, int64_t maxFrames) {
  return make(InflectError::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                                  " frames exceeds the largest bucket (" + std::to_string(maxFrames) +
                                                  "); shorten the input chunk.");
}
Error predictionFailed(const std::string& text, const std::string& detail) {
  return make(InflectError::predictionFailed, "Inflect prediction failed: " + text, detail);
}
// Covers two states of the store: no encoder loaded, and no model folder known yet.
Error notInitialized() {
  return make(InflectError::notInitialized, "Inflect backend is not initialized; call initialize() first.");
}
}  // namespace InflectErrors

}  // namespace sonvexa::tts
