#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

// Every tunable of the whole-recording diariser, one nested record per stage.
struct OfflineDiarizerConfig {
  struct Segmentation {
    double windowDurationSeconds = 10.0;
    int sampleRate = 16000;
    double minDurationOn = 0.0;
    double minDurationOff = 0.0;
    double stepRatio = 0.2;
    float speechOnsetThreshold = 0.5f;
    float speechOffsetThreshold = 0.5f;
    static Segmentation community() { return {}; }
  };

  // Whether an earlier embedding of the same local speaker slot may stand in for a new one.
  struct EmbeddingSkipStrategy {
    enum class Kind { None, MaskSimilarity };
    Kind kind = Kind::None;
    float threshold = 0;
    static EmbeddingSkipStrategy none() { return {}; }
    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::MaskSimilarity, threshold}; }
  };

  struct Embedding {
    int batchSize = 32;
    bool excludeOverlap = true;
    double minSegmentDurationSeconds = 1.0;
    EmbeddingSkipStrategy skipStrategy;
    static Embedding community() { return {}; }
  };

  struct Clustering {
    double threshold = 0.6;
    double warmStartFa = 0.07;
    double warmStartFb = 0.8;
    std::optional<int> minSpeakers;
    std::optional<int> maxSpeakers;
    std::optional<int> numSpeakers;
    bool constrainedAssignment = true;
    static Clustering community() { return {}; }
  };

  struct VBx {
    int maxIterations = 20;
    double convergenceTolerance = 1e-4;
    static VBx community() { return {}; }
  };

  struct PostProcessing {
    double minGapDurationSeconds = 0.1;
    bool exclusiveSegments = true;
    static PostProcessing community() { return {}; }
  };

  struct ZeroVoteReembed {
    bool enabled = false;
    double minDurationSeconds = 0.4;
    static ZeroVoteReembed disabled() { return {}; }
  };

  struct Export {
    std::optional<std::string> embeddingsPath;
    static Export none() { return {}; }
  };

  Segmentation segmentation;
  Embedding embedding;
  Clustering clustering;
  VBx vbx;
  PostProcessing postProcessing;
  ZeroVoteReembed zeroVoteReembed;
  Export exportSettings;
  bool exposeChunkEmbeddings = false;

  static OfflineDiarizerConfig defaults() { return {}; }

  // The flat form: nineteen values, the rest at their fixed values.
  struct Flat {
    double clusteringThreshold = 0.6;
    double Fa = 0.07;
    double Fb = 0.8;
    double windowDuration = 10.0;
    int sampleRate = 16000;
    double segmentationStepRatio = 0.2;
    int embeddingBatchSize = 32;
    bool embeddingExcludeOverlap = true;
    EmbeddingSkipStrategy embeddingSkipStrategy;
    double minSegmentDuration = 1.0;
    double minGapDuration = 0.1;
    bool exclusiveSegments = true;
    float speechOnsetThreshold = 0.5f;
    float speechOffsetThreshold = 0.5f;
    double segmentationMinDurationOn = 0.0;
    double segmentationMinDurationOff = 0.0;
    int maxVBxIterations = 20;
    double convergenceTolerance = 1e-4;
    std::optional<std::string> embeddingExportPath;
  };
  static OfflineDiarizerConfig fromFlat(const Flat& flat);

  // Window length and hop in samples; meaningful on a configuration that passed validate().
  std::int64_t samplesPerWindow() const;
  std::int64_t samplesPerStep() const;

  OfflineDiarizerConfig withSpeakers(std::optional<int> min, std::optional<int> max) const;
  OfflineDiarizerConfig withSpeakersExactly(int n) const;

  // The first rule that fails, as OfflineDiarizationError InvalidConfiguration or
  // InvalidBatchSize.
  Result<void> validate() const;
};

}  // namespace sonvexa::diarizer
