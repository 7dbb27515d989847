#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech/asr/streaming_chunk_size.h"
#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/streaming/streaming_asr_manager.h"

namespace sonvexa::streaming {

// Chunk lengths of the English streaming Nemotron builds.
enum class NemotronChunkSize { Ms560, Ms1120, Ms2240 };
int milliseconds(NemotronChunkSize size);

// Frame geometry of a Parakeet Unified streaming build (80 ms frames).
struct UnifiedConfig {
  std::int64_t chunkFrames = 13;
  std::int64_t rightFrames = 13;
  std::int64_t leftFrames = 70;
  std::int64_t sampleRate = 16000;
  std::int64_t frameSamples = 1280;
  std::int64_t melFeatures = 128;
  std::int64_t decoderLayers = 2;
  std::int64_t decoderHidden = 640;
  std::int64_t blankIdx = 1024;
  std::int64_t maxSymbolsPerFrame = 10;
  bool seamTimingRealignment = true;

  std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
  std::int64_t rightSamples() const { return rightFrames * frameSamples; }
  std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
  std::int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }
  // "70_13_13": left, chunk and right frames; selects the streaming encoder file.
  std::string contextSuffix() const;
  bool operator==(const UnifiedConfig&) const = default;
};

// The ready-made streaming models of the package, in catalogue order.
enum class StreamingModelVariant {
  parakeetEou160ms,
  parakeetEou320ms,
  parakeetEou1280ms,
  nemotron2240ms,
  nemotron1120ms,
  nemotron560ms,
  parakeetUnified2080ms,
  parakeetUnified1120ms,
  parakeetUnified320ms,
  parakeetUnified640ms,
  parakeetUnifiedOffline15s,
};

enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

const std::array<StreamingModelVariant, 11>& allStreamingModelVariants();
std::string_view rawValue(StreamingModelVariant variant);
std::string_view rawValue(EngineFamily family);
// Exact, case-sensitive raw values only.
std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view raw);
std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view raw);

std::string displayName(StreamingModelVariant variant);
EngineFamily engineFamily(StreamingModelVariant variant);
models::Repo repo(StreamingModelVariant variant);
std::optional<asr::StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// The streaming Unified cases only; the offline case runs with the 2080 ms geometry.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// Where a variant's models live below a models root, and what must be there.
std::optional<std::string> hubVariant(StreamingModelVariant variant);
models::ModelNames::NameSet requiredFiles(StreamingModelVariant variant);
std::filesystem::path modelFolder(StreamingModelVariant variant, const std::filesystem::path& modelsRoot);
// Fetches the variant's missing files into its folder below `modelsRoot` (the package's models
// folder when none) and returns the folder. Hub errors come back unchanged.
Result<std::filesystem::path> downloadModels(StreamingModelVariant variant,
                                             std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                             const models::ProgressHandler& progress = {});

enum class StreamingCatalogueError { RecogniserUnavailable };

// A new recogniser for the variant, its models not loaded. The end-of-utterance variants get a
// 1280 ms end-of-utterance debounce and no feature recording; the Nemotron variants ask for their
// chunk size; the Unified variants run the int8 encoder, the offline one with the 2080 ms
// geometry. RecogniserUnavailable is kept for variants without a recogniser.
Result<std::unique_ptr<StreamingAsrManager>> createManager(
    StreamingModelVariant variant, std::optional<ModelConfiguration> configuration = std::nullopt);

}  // namespace sonvexa::streaming
