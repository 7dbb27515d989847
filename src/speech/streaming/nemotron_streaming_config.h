#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/audio_mel_spectrogram.h"
#include "speech/foundation/ml/multi_array.h"
#include "speech/models/repo.h"
#include "speech/streaming/streaming_model_variant.h"

namespace sonvexa::streaming {

const std::array<NemotronChunkSize, 3>& allNemotronChunkSizes();
std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(std::int64_t ms);
models::Repo repoFor(NemotronChunkSize size);
// "nemotron_coreml_<ms>ms": the build's folder inside the hub repository.
std::string subdirectory(NemotronChunkSize size);

// The geometry of a Nemotron streaming build: built-in defaults describe the 2240 ms build;
// a "metadata.json" beside the models overrides each field it holds as an integer (or, for the
// shapes, an array of integers), other values falling back to the 1120 ms file defaults.
struct NemotronStreamingConfig {
  std::int64_t sampleRate = 16000;
  std::int64_t melFeatures = 128;
  std::int64_t chunkMelFrames = 224;
  std::int64_t chunkMs = 2240;
  std::int64_t preEncodeCache = 9;
  std::int64_t totalMelFrames = 233;
  std::int64_t vocabSize = 1024;
  std::int64_t blankIdx = 1024;
  std::int64_t encoderDim = 1024;
  std::int64_t decoderHidden = 640;
  std::int64_t decoderLayers = 2;
  Shape cacheChannelShape{1, 24, 70, 1024};
  Shape cacheTimeShape{1, 24, 1024, 8};

  std::int64_t chunkSamples() const { return chunkMelFrames * 160; }
  // The file's read or parse error, or AsrError::ProcessingFailed "Invalid metadata.json format"
  // when the top level is not an object.
  static Result<NemotronStreamingConfig> load(const std::filesystem::path& metadataFile);
  static Result<NemotronStreamingConfig> parse(const std::string& json);
  bool operator==(const NemotronStreamingConfig&) const = default;
};

// The Nemotron log-mel front end: [1, nMels, F] bin-major, a fresh pre-emphasis per call.
// One extraction at a time per extractor (the engine's scratch buffers are shared).
class NemotronMelExtractor {
 public:
  explicit NemotronMelExtractor(std::int64_t nMels);
  Result<MultiArray> extract(const std::vector<float>& audio) const;
  std::int64_t nMels() const { return m_nMels; }

 private:
  std::shared_ptr<AudioMelSpectrogram> m_mel;
  std::int64_t m_nMels;
};

}  // namespace sonvexa::streaming
