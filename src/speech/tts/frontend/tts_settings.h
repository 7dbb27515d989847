#pragma once
// Settings and the error shared by every synthesis engine: the engine list, the recommended
// voice, compute-unit presets, the cache root and the synthesis error.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"

namespace sonvexa::tts {

enum class TtsBackend {
  pocketTts,
  kokoro,
  styletts2,
  supertonic3,
  luxtts,
  neuTts,
  inflect,
  chatterbox,
  chatterboxNano
};

namespace TtsConstants {
inline constexpr std::string_view recommendedVoice = "af_heart";
}

enum class TtsComputeUnitPreset { defaultPreset, allOnAccelerator, cpuAndGpu, cpuOnly, acceleratorTailGpu };

namespace TtsComputeUnitPresets {
inline constexpr std::array<TtsComputeUnitPreset, 5> allCases = {
    TtsComputeUnitPreset::defaultPreset, TtsComputeUnitPreset::allOnAccelerator, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::acceleratorTailGpu};
std::string_view rawValue(TtsComputeUnitPreset preset);
std::string_view cliValue(TtsComputeUnitPreset preset);
// Absent when the engine places its stages itself.
std::optional<ComputeUnits> uniformUnits(TtsComputeUnitPreset preset);
// Lower-cased first, then matched against the command-line forms and their short names.
std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view text);
// Exact, case-sensitive.
std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view text);
}  // namespace TtsComputeUnitPresets

namespace TtsCacheDirectory {
// ~/.cache/sonvexa, created with its parents when nothing is there; the file system's error
// otherwise.
Result<std::filesystem::path> ensure();
// The folder the grapheme-to-phoneme models read from, below the root.
inline std::filesystem::path g2pFolder(const std::filesystem::path& root) { return root / "Models" / "kokoro"; }
}  // namespace TtsCacheDirectory

enum class TTSError { downloadFailed, corruptedModel, modelNotFound, processingFailed };

// "Download failed: x", "Model x is corrupted", "Model x not found", "Processing failed: x".
std::string describe(TTSError kind, std::string_view text);
// The error as it leaves a component: the description as its message, the text as its detail.
Error ttsError(TTSError kind, std::string_view text);

struct FsmnVadSegment {
  long long startMs = 0;
  long long endMs = 0;
  bool operator==(const FsmnVadSegment&) const = default;
};

}  // namespace sonvexa::tts
