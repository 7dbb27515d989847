#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"

namespace sonvexa::vad {

struct FsmnVadSegment {
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  bool operator==(const FsmnVadSegment&) const = default;
};

// The FSMN detector's two models: waveform → 400-value frames every 10 ms, frames → scores.
struct FsmnVadModels {
  std::shared_ptr<const Model> preprocessor;
  std::shared_ptr<const Model> scorer;

  // The repository folder "fsmn-vad" in the package's models folder.
  static std::filesystem::path defaultFolder();
  // Both compiled bundles are present and complete.
  static bool modelsExist(const std::filesystem::path& folder);
  // Returns the repository folder; fetches it unless both bundles are there (or `force`).
  static Result<std::filesystem::path> download(bool force = false, const models::ProgressHandler& progress = {});
  // ASRError.processingFailed "FSMN-VAD model not found: <name>" for a missing bundle.
  static Result<FsmnVadModels> load(const std::filesystem::path& folder);
  static Result<FsmnVadModels> downloadAndLoad(const models::ProgressHandler& progress = {});
};

// The fixed smoothing state machine over per-10-ms non-speech scores.
std::vector<FsmnVadSegment> fsmnSegments(const std::vector<float>& scores);

class FsmnVadManager {
 public:
  static constexpr std::int64_t windowSamples = 488320;
  static constexpr std::int64_t frameStep = 160;
  static constexpr std::int64_t overlapFrames = 2;
  static constexpr std::int64_t featureWidth = 400;
  static constexpr std::int64_t buckets[] = {512, 1024, 2048, 3072};

  explicit FsmnVadManager(FsmnVadModels models) : m_models(std::move(models)) {}
  static Result<std::unique_ptr<FsmnVadManager>> load(const models::ProgressHandler& progress = {});

  // Speech segments of 16 kHz mono samples, in order of time.
  Result<std::vector<FsmnVadSegment>> detect(std::span<const float> audio);
  Result<std::vector<FsmnVadSegment>> detect(const std::filesystem::path& audioFile);

  // One non-speech score per 10 ms frame of the whole audio.
  Result<std::vector<float>> scores(std::span<const float> audio);

 private:
  Result<std::vector<float>> scoreWindow(std::span<const float> window) const;
  FsmnVadModels m_models;
  std::mutex m_lock;
};

}  // namespace sonvexa::vad
