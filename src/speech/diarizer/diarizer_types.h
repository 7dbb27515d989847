#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

// One stretch of audio attributed to one speaker. Each segment gets a fresh random id.
struct TimedSpeakerSegment {
  TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds, float endTimeSeconds,
                      float qualityScore);

  std::string id;
  std::string speakerId;
  std::vector<float> embedding;
  float startTimeSeconds = 0;
  float endTimeSeconds = 0;
  float qualityScore = 0;

  float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

// Wall-clock seconds of one run's stages; the totals are derived at construction and kept as
// stored when decoded.
struct PipelineTimings {
  PipelineTimings() = default;
  PipelineTimings(double modelCompilation, double audioLoading, double segmentation, double embeddingExtraction,
                  double speakerClustering, double postProcessing);

  double modelCompilationSeconds = 0;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double speakerClusteringSeconds = 0;
  double postProcessingSeconds = 0;
  double totalInferenceSeconds = 0;
  double totalProcessingSeconds = 0;

  // Stage name to share of the total in percent, in stage order; empty when the total is 0.
  std::vector<std::pair<std::string, double>> stagePercentages() const;
  // The longest stage; ties go to the earlier one.
  std::string bottleneckStage() const;

  nlohmann::json toJson() const;
  static Result<PipelineTimings> fromJson(const nlohmann::json& json);
};

// The embedding of one local speaker in one window, with the global speaker it went to.
struct ChunkEmbedding {
  std::string speakerId;
  int chunkIndex = 0;
  int speakerIndex = 0;
  double startTimeSeconds = 0;
  double endTimeSeconds = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;

  nlohmann::json toJson() const;
  static Result<ChunkEmbedding> fromJson(const nlohmann::json& json);
};

struct DiarizationResult {
  std::vector<TimedSpeakerSegment> segments;
  std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  std::optional<PipelineTimings> timings;
};

struct AudioValidationResult {
  bool isValid = false;
  float durationSeconds = 0;
  std::vector<std::string> issues;
};

// Failures of the chunked diarizer and its segmentation runner.
enum class DiarizerFailure {
  ProcessingFailed,
  NotInitialized,
  ModelDownloadFailed,
  ModelCompilationFailed,
  EmbeddingExtractionFailed,
  InvalidAudioData,
  MemoryAllocationFailed,
  InvalidArrayBounds,
};
Error diarizerError(DiarizerFailure failure, const std::string& message = {});

// Decoding errors of the encodable records and of JSON files; InvalidJson carries the parser's
// own text.
enum class DecodingError { MissingKey, TypeMismatch, InvalidJson };

}  // namespace sonvexa::diarizer
