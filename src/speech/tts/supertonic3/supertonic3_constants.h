#pragma once
// Published constants and the one error enumeration of the Supertonic-3 engine.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

namespace Supertonic3Constants {
const std::vector<std::string>& availableLanguages();
const std::set<std::string>& cjkLanguages();
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int maxChunkLengthCJK = 57;
inline constexpr int sampleRate = 44100;
inline constexpr int baseChunkSize = 512;
inline constexpr int chunkCompressFactor = 6;
inline constexpr int latentDim = 24;
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;
inline constexpr int textEmbDim = 256;
inline constexpr int textTFixed = 128;
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;
}  // namespace Supertonic3Constants

enum class Supertonic3Error {
  ModelFileNotFound,
  CorruptedModel,
  DownloadFailed,
  UnsupportedLanguage,
  VoiceStyleLoadFailed,
  VoiceStyleShapeMismatch,
  UnicodeIndexerLoadFailed,
  ConfigLoadFailed,
  TextTooLong,
  InferenceFailed,
  InvalidTensorShape,
  NotInitialized,
  EmptyText,
  // A caller argument outside what the engine can honour (negative steps, silence that is not
  // a finite sample count).
  InvalidArgument,
};

// One maker per case; the message is the user-facing description and `detail` keeps the
// payload (the file name, stage or wrapped description) for callers that need it alone.
namespace Supertonic3Errors {
Error modelFileNotFound(const std::string& name);
Error corruptedModel(const std::string& name, const std::string& underlying);
Error downloadFailed(const std::string& text);
Error unsupportedLanguage(const std::string& code);
Error voiceStyleLoadFailed(const std::string& path, const std::string& underlying);
Error voiceStyleShapeMismatch(const std::string& component, const std::vector<int64_t>& expected,
                              const std::vector<int64_t>& got);
Error unicodeIndexerLoadFailed(const std::string& text);
Error configLoadFailed(const std::string& text);
Error textTooLong(int64_t charCount, int64_t maxLength);
Error inferenceFailed(const std::string& stage, const std::string& underlying);
Error invalidTensorShape(const std::string& stage, const std::string& expected, const std::string& got);
Error notInitialized();
Error emptyText();
Error invalidArgument(const std::string& text);

// "[1, 50, 256]".
std::string formatDims(const std::vector<int64_t>& dims);
}  // namespace Supertonic3Errors

}  // namespace sonvexa::tts
