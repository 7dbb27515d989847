#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

// The engine's failures; each carries one text, and the description is built from the case so a
// caller can show it as it stands.
enum class PocketTtsError { DownloadFailed, CorruptedModel, ModelNotFound, ProcessingFailed };

std::string pocketTtsErrorDescription(PocketTtsError kind, std::string_view text);
// The error value every part of the engine returns; `detail` keeps the payload text.
Error pocketTtsError(PocketTtsError kind, std::string text);
inline Unexpected pocketTtsFailure(PocketTtsError kind, std::string text) {
  return fail(pocketTtsError(kind, std::move(text)));
}

namespace PocketTtsConstants {
inline constexpr int audioSampleRate = 24000;
inline constexpr int samplesPerFrame = 1920;
inline constexpr int latentDim = 32;
inline constexpr int transformerDim = 1024;
inline constexpr int embeddingDim = 1024;
inline constexpr int vocabSize = 4001;
inline constexpr int numLsdSteps = 8;  // the fused flow decoder runs them in one prediction
inline constexpr int kvCacheMaxLen = 512;
inline constexpr int maxTokensPerChunk = 512;
inline constexpr int preferredTokensPerChunk = 50;
inline constexpr int condPrefillMaxTokens = 256;
inline constexpr float eosThreshold = -4.0f;
inline constexpr int extraFramesAfterDetection = 2;
inline constexpr float temperature = 0.7f;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr int voicePromptLength = 125;
inline constexpr int shortTextWordThreshold = 5;
inline constexpr int shortTextPadFrames = 3;
inline constexpr int longTextExtraFrames = 1;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";
}  // namespace PocketTtsConstants

// One downloadable language pack; the 24L packs have a 24-layer flow language model.
enum class PocketTtsLanguage {
  English,
  French24L,
  German,
  German24L,
  Italian,
  Italian24L,
  Portuguese,
  Portuguese24L,
  Spanish,
  Spanish24L,
};

std::span<const PocketTtsLanguage> allPocketTtsLanguages();  // in declaration order
std::string_view rawValue(PocketTtsLanguage language);
// Exact, case-sensitive match of a raw value.
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRaw(std::string_view raw);
std::string repoSubdirectory(PocketTtsLanguage language);  // "v2.1/" + raw value
int transformerLayers(PocketTtsLanguage language);

enum class PocketTtsPrecision { Fp16, Int8 };
std::string_view caseName(PocketTtsPrecision precision);  // "fp16", "int8" as logs write them

// Which published build of the models to load: the GPU build (its cache keys read from the
// models), the accelerator build (fixed cache keys) or the one stateful accelerator bundle. All
// of them run on the CPU here; the stored raw values keep their published spelling.
enum class PocketTtsModelPlacement { Gpu, Accelerator, AcceleratorState };
std::string_view rawValue(PocketTtsModelPlacement placement);  // "gpu", "ane", "ane-state"
std::optional<PocketTtsModelPlacement> pocketTtsPlacementFromRaw(std::string_view raw);

// Compute units keep their names for logs and settings; on this platform every choice runs on
// the CPU runtime.
enum class MlComputeUnits : int { CpuOnly = 0, CpuAndGpu = 1, All = 2, CpuAndAccelerator = 3 };
// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown(n)" for any other raw value.
std::string computeUnitsName(MlComputeUnits units);

// Per-model compute-unit choices; an absent choice takes the engine's default for that model.
struct PocketTtsComputeUnits {
  std::optional<MlComputeUnits> conditioner;
  std::optional<MlComputeUnits> flowLM;
  std::optional<MlComputeUnits> flowDecoder;
  std::optional<MlComputeUnits> mimiDecoder;
  std::optional<MlComputeUnits> mimiEncoder;

  static PocketTtsComputeUnits defaults() { return {}; }
  static PocketTtsComputeUnits uniform(MlComputeUnits u) { return {u, u, u, u, u}; }
  static PocketTtsComputeUnits avoidAccelerator() {
    return {MlComputeUnits::CpuAndGpu, MlComputeUnits::CpuAndGpu, MlComputeUnits::CpuAndGpu, MlComputeUnits::CpuOnly,
            MlComputeUnits::CpuAndGpu};
  }

  // The choices with each absent one replaced by the engine's default for `placement`.
  MlComputeUnits conditionerOrDefault() const { return conditioner.value_or(MlComputeUnits::All); }
  MlComputeUnits flowLMOrDefault(PocketTtsModelPlacement placement) const;
  MlComputeUnits flowDecoderOrDefault() const { return flowDecoder.value_or(MlComputeUnits::All); }
  MlComputeUnits mimiDecoderOrDefault() const { return mimiDecoder.value_or(MlComputeUnits::CpuOnly); }
  MlComputeUnits mimiEncoderOrDefault() const { return mimiEncoder.value_or(MlComputeUnits::CpuAndGpu); }

  bool operator==(const PocketTtsComputeUnits&) const = default;
};

}  // namespace sonvexa::tts

template <>
struct std::hash<sonvexa::tts::PocketTtsComputeUnits> {
  size_t operator()(const sonvexa::tts::PocketTtsComputeUnits& u) const noexcept;
};
