#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/audio_format.h"
#include "speech/foundation/ml/aligned_array_pool.h"
#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"
#include "speech/vad/vad_types.h"

namespace sonvexa::vad {

// The Silero voice activity detector: one speech probability per 256 ms of 16 kHz mono audio,
// speech segments of a whole recording and speech start/end events of a stream. Calls on one
// manager run one at a time (its lock stands in for an actor's executor); the recurrent state
// travels with the caller, so one manager serves any number of streams.
class VadManager {
 public:
  static constexpr int chunkSize = 4096;
  static constexpr int sampleRate = 16000;
  static constexpr int audioInputLength = VadState::contextLength + chunkSize;

  // A silence that ended in speech, remembered as a place to split over-long speech.
  struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    float minProbability = 1.0f;
  };

  // Adopts a loaded model; downloads nothing.
  VadManager(VadConfig config, std::shared_ptr<const Model> vadModel);
  // Loads "silero-vad-unified-256ms-v6.2.1.mlmodelc" from `modelDirectory`/Models (default:
  // the package's models folder), fetching it under the load-with-recovery policy.
  static Result<std::unique_ptr<VadManager>> create(
      VadConfig config = {}, const std::optional<std::filesystem::path>& modelDirectory = std::nullopt,
      const models::ProgressHandler& progress = {});

  bool isAvailable() const { return m_model != nullptr; }
  const VadConfig& config() const { return m_config; }
  const VadConfig& currentConfig() const { return m_config; }

  // One result per 4096-sample chunk, the state carried from chunk to chunk from zeros.
  Result<std::vector<VadResult>> process(std::span<const float> samples);
  Result<std::vector<VadResult>> process(const std::filesystem::path& audioFile);
  Result<std::vector<VadResult>> process(const PcmBuffer& buffer);

  // One chunk (cut or extended to 4096 samples) with the state of the chunk before.
  Result<VadResult> processChunk(std::span<const float> chunk,
                                 const std::optional<VadState>& inputState = std::nullopt);

  Result<std::vector<VadSegment>> segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config);
  std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                        const VadSegmentationConfig& config) const;
  Result<std::vector<std::vector<float>>> segmentSpeechAudio(std::span<const float> samples,
                                                             const VadSegmentationConfig& config);

  VadStreamState makeStreamState() const { return VadStreamState::initial(); }
  Result<VadStreamResult> processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                const VadSegmentationConfig& config, bool returnSeconds,
                                                int timeResolution);

 private:
  // The loading path's own constructor: it announces the model as loaded, not as given.
  struct FromLoading {};
  VadManager(VadConfig config, std::shared_ptr<const Model> vadModel, FromLoading);

  Result<VadResult> processChunkLocked(std::span<const float> chunk, const std::optional<VadState>& inputState);
  Result<std::vector<VadResult>> processLocked(std::span<const float> samples);
  // The chunk as the model's 4096 samples (a view of it, or of m_shortChunk).
  std::span<const float> fullChunk(std::span<const float> chunk);
  // One 4096-sample chunk through the model, `state` updated in place; gives its probability.
  Result<float> stepLocked(std::span<const float> chunk, VadState& state);
  Result<std::vector<float>> probabilitiesLocked(std::span<const float> samples);

  AppLogger m_logger{"VadManager"};
  VadConfig m_config;
  AudioConverter m_converter;
  AlignedArrayPool m_memory;
  std::shared_ptr<const Model> m_model;
  std::vector<float> m_shortChunk;
  std::mutex m_lock;
};

// The speech threshold θ and the silence threshold ν of one run.
struct VadThresholds {
  float speech;
  float silence;
};
VadThresholds vadThresholds(float defaultThreshold, const VadSegmentationConfig& config);

// The segment finder over per-chunk probabilities (one per 4096 samples), `totalSamples` long.
std::vector<VadSegment> segmentProbabilities(const std::vector<float>& probabilities, std::int64_t totalSamples,
                                             float defaultThreshold, const VadSegmentationConfig& config);

}  // namespace sonvexa::vad
