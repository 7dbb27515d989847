#pragma once
// Public constants and the one error enumeration of the NeuTTS-2E engine.
#include <array>
#include <string>
#include <string_view>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

namespace NeuTtsConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 480;  // samples per codec code (20 ms)
inline constexpr int codebookSize = 65536;
inline constexpr int prefillLength = 768;
inline constexpr int maxContext = 2048;
inline constexpr int maxCodecCodes = 2000;
inline constexpr float temperature = 1.0f;
inline constexpr int topK = 50;
inline constexpr int minNewTokens = 50;
inline constexpr std::array<std::string_view, 4> speakers = {"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions = {"angry",   "disgusted", "fearful",  "happy",
                                                             "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral";
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
// Values of one layer's key (or value) cache: heads × positions × width.
inline constexpr int cacheBlockValues = kvHeads * maxContext * headDim;
}  // namespace NeuTtsConstants

// Every failure of the engine. Descriptions begin with the engine's name; wrapped failures end
// with the underlying error's description.
enum class NeuTtsError {
  UnknownSpeaker,
  UnknownEmotion,
  MissingSpecialToken,
  PromptTooLong,
  MalformedTokenizerJson,
  InvalidSpeakerSample,
  MissingOutput,
  NoSpeechGenerated,
  InvalidCache,
  FileError,
  ModelLoadFailed,
  PredictionFailed,
  DownloadFailed,
};

// The engine's name followed by the description of the case, built from its text.
std::string neuTtsErrorDescription(NeuTtsError kind, std::string_view text);
Error neuTtsError(NeuTtsError kind, std::string text);
inline Unexpected neuTtsFailure(NeuTtsError kind, std::string text) { return fail(neuTtsError(kind, std::move(text))); }
// The list joined with ", ", as the error messages show the accepted values.
template <std::size_t N>
std::string joinedNames(const std::array<std::string_view, N>& names) {
  std::string s;
  for (std::size_t i = 0; i < N; ++i) s += (i ? ", " : "") + std::string(names[i]);
  return s;
}

}  // namespace sonvexa::tts
