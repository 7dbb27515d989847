#pragma once
// The Inflect engine's shared vocabulary: its two model variants, its fixed numbers and its one
// error type.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "speech/foundation/result.h"
#include "speech/models/repo.h"

namespace sonvexa::tts {

enum class InflectVariant { micro, nano };

namespace InflectVariants {
inline constexpr std::array<InflectVariant, 2> allCases = {InflectVariant::micro, InflectVariant::nano};
// "micro" or "nano"; also the name of the variant's folder inside the repository.
std::string_view rawValue(InflectVariant variant);
inline std::string_view subdirectory(InflectVariant variant) { return rawValue(variant); }
// Exact, case-sensitive.
std::optional<InflectVariant> fromRawValue(std::string_view raw);
models::Repo repo(InflectVariant variant);
}  // namespace InflectVariants

namespace InflectConstants {
inline constexpr std::array<int, 8> frameBuckets = {256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxFrames = 2048;
inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 256;
inline constexpr int encoderTokens = 512;
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr double edgeFadeMs = 5.0;
// Latent channels between the encoder and the synthesizer: 192 for micro, 128 for nano.
int interChannels(InflectVariant variant);
// Samples of the fade at each end of a synthesized piece (120 at 24 kHz).
int edgeFadeSamples();
}  // namespace InflectConstants

enum class InflectError {
  downloadFailed = 1,
  modelFileNotFound,
  corruptedModel,
  phonemizationFailed,
  inputProcessingFailed,
  durationOverflow,
  predictionFailed,
  notInitialized,
};

// Builders of the engine's errors; every message begins with "Inflect" (the overflow case with
// the duration it refuses).
namespace InflectErrors {
Error downloadFailed(const std::string& text);
Error modelFileNotFound(const std::string& name);
// `detail` (the underlying error's detail, naming file, function and op) goes to the log detail.
Error corruptedModel(const std::string& name, const std::string& underlying, const std::string& detail = {});
Error phonemizationFailed(const std::string& text);
Error inputProcessingFailed(const std::string& text);
Error durationOverflow(int64_t frames, int64_t maxFrames);
Error predictionFailed(const std::string& text, const std::string& detail = {});
Error notInitialized();
}  // namespace InflectErrors

}  // namespace sonvexa::tts
