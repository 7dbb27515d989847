#pragma once
// Fixed numbers of the StyleTTS2 engine and its one error type.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

namespace StyleTTS2Constants {
inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;
inline constexpr int styleDim = 256;
// First half of a style vector conditions the decoder (timbre), the rest the prosody stages.
inline constexpr int refSplit = 128;
inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr int defaultBertTokens = 57;
inline constexpr std::array<int, 3> bucketTokenSizes = {64, 128, 256};
// One id of the largest bucket is taken by the leading pad.
inline constexpr int maxPhonemeChunkChars = bucketTokenSizes.back() - 1;
inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;
inline constexpr bool applyHifiganAsrShift = true;
inline constexpr int tailTrimSamples = 50;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
// The filter bank is laid out for 16 kHz although the audio is 24 kHz: the reference encoder
// was trained on features made that way.
inline constexpr int melFilterSampleRate = 16000;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;
inline constexpr float melLogEpsilon = 1e-5f;
}  // namespace StyleTTS2Constants

enum class StyleTTS2Error {
  modelFileNotFound,
  corruptedModel,
  downloadFailed,
  unsupportedReferenceAudio,
  textTooLong,
  noBucketAvailable,
  phonemizationFailed,
  inferenceFailed,
  invalidTensorShape,
  notInitialized
};

// Each case as an Error whose message is the case's user-facing description.
namespace StyleTTS2Errors {
Error modelFileNotFound(std::string_view file);
Error corruptedModel(std::string_view model, std::string_view underlying);
Error downloadFailed(std::string_view text);
Error unsupportedReferenceAudio(std::string_view text);
Error textTooLong(int64_t tokenCount, int64_t maxLength);
Error noBucketAvailable(int64_t tokenCount);
Error phonemizationFailed(std::string_view text);
Error inferenceFailed(std::string_view stage, std::string_view underlying);
Error invalidTensorShape(std::string_view stage, std::string_view expected, std::string_view got);
Error notInitialized();
}  // namespace StyleTTS2Errors

}  // namespace sonvexa::tts
