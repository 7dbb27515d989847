#pragma once
// Fixed numbers of the Chatterbox Nano engine and the choice of output capacity, which decides
// how long one utterance may be and which flow model and vocoder serve it.
#include <array>
#include <optional>
#include <string_view>

#include "speech/models/model_variants.h"

namespace sonvexa::tts {

namespace ChatterboxNanoConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int prefillLength = 512;
inline constexpr int maxContext = 1536;
inline constexpr int hiddenSize = 768;
inline constexpr int layerCount = 12;
inline constexpr int kvHeads = 12;
inline constexpr int headDim = 64;
inline constexpr int textVocabSize = 50276;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int speechVocabSize = 6561;
inline constexpr int outputVocabSize = 6563;
// Appended after every generation so the vocoder ends on silence instead of a cut word.
inline constexpr int silenceToken = 4299;
inline constexpr int silenceTokenCount = 3;
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;
// Sampling defaults published for callers; the manager applies none of them.
inline constexpr float temperature = 0.8f;
inline constexpr int topK = 1000;
inline constexpr float topP = 0.95f;
inline constexpr float repetitionPenalty = 1.2f;
inline constexpr int maxNewTokens = 1000;
inline constexpr std::string_view defaultVoice = "default";
// One decode-cache block per layer: heads × positions × head width.
inline constexpr int kvBlockValues = kvHeads * maxContext * headDim;
}  // namespace ChatterboxNanoConstants

using ChatterboxNanoOutputCapacity = models::ChatterboxNanoOutputCapacity;

inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> kChatterboxNanoOutputCapacities{
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};

// Exactly "standard" or "extended"; anything else (other letter case included) gives none.
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRaw(std::string_view raw);

// Tokens (prompt plus speech) the capacity's flow model accepts.
int flowTokenBucket(ChatterboxNanoOutputCapacity capacity);
// Mel frames the flow model produces and the vocoder takes: twice the token bucket.
int melFrameBucket(ChatterboxNanoOutputCapacity capacity);
std::string_view flowModelFile(ChatterboxNanoOutputCapacity capacity);
std::string_view vocoderFile(ChatterboxNanoOutputCapacity capacity);
// Speech tokens one synthesis may generate so that prompt, speech and the appended silence
// together fit the flow bucket; never negative.
int generationBudget(ChatterboxNanoOutputCapacity capacity, int promptTokens);

}  // namespace sonvexa::tts
