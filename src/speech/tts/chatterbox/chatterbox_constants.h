#pragma once
// The fixed numbers and sampling defaults of the multilingual Chatterbox engine, and the one
// error type that every Chatterbox model set, tokenizer and synthesizer reports.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

namespace ChatterboxConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int prefillLength = 256;
inline constexpr int maxContext = 1024;
inline constexpr int hiddenSize = 1024;
inline constexpr int layerCount = 30;
inline constexpr int kvHeads = 16;
inline constexpr int headDim = 64;
inline constexpr int condLength = 34;  // published; a synthesis uses the voice's own row count
inline constexpr int textVocabSize = 2454;
inline constexpr int startTextToken = 255;
inline constexpr int stopTextToken = 0;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int speechVocabSize = 6561;
inline constexpr int outputVocabSize = 8194;
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;
inline constexpr float cfgWeight = 0.5f;
inline constexpr float temperature = 0.8f;
inline constexpr float repetitionPenalty = 2.0f;
inline constexpr float minP = 0.05f;
inline constexpr float topP = 1.0f;  // 1 switches top-p off
inline constexpr int maxNewTokens = 1000;
inline constexpr std::string_view defaultLanguage = "en";
inline constexpr std::string_view defaultVoice = "default";
// Speech tokens per second of audio: each token is two mel frames of 480 samples at 24 kHz.
inline constexpr double speechTokensPerSecond = 25.0;

// Languages the text front end handles.
const std::set<std::string>& supportedLanguages();
// Languages of the model that the text front end cannot prepare yet; published only.
const std::set<std::string>& unsupportedLanguages();
}  // namespace ChatterboxConstants

enum class ChatterboxError {
  DownloadFailed,
  ModelNotFound,
  MalformedAsset,
  UnsupportedLanguage,
  TextTooLong,
  GenerationTooLong,
  ProcessingFailed,
};

// Errors whose payload is a text (every case but TextTooLong and GenerationTooLong); `detail`
// keeps the payload, `message` the full description.
Error chatterboxError(ChatterboxError kind, std::string text);
inline Unexpected chatterboxFailure(ChatterboxError kind, std::string text) {
  return fail(chatterboxError(kind, std::move(text)));
}
Error chatterboxTextTooLong(int64_t tokens, int64_t max);
Error chatterboxGenerationTooLong(int64_t tokens, int64_t max);

}  // namespace sonvexa::tts
