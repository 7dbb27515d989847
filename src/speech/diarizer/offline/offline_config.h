/*
 * Holds the settings of the diariser's stages in nested records and offers many of them through
 * two flat views. Flat is a separate record that fromFlat() copies once, while the one-level
 * accessors refer straight into the nested fields, so a write through them changes the
 * configuration itself. The presets return value-initialised records, so the member initialisers
 * are the defaults. Writing a field checks nothing; validate() does that on request.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

// Every tunable of the whole-recording diariser, one nested record per stage.
struct OfflineDiarizerConfig {
  // Durations are in seconds and the sample rate is in samples per second. stepRatio is the hop as
  // a share of the window: 0.2 of 10 s starts a window every 2 s. validate() keeps the offset
  // threshold from rising above the onset threshold.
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
    // The braces fill the members by position, so kind has to stay declared before threshold.
    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::MaskSimilarity, threshold}; }
  };

  struct Embedding {
    // validate() accepts 1 to 32, so the default is already the ceiling.
    int batchSize = 32;
    bool excludeOverlap = true;
    double minSegmentDurationSeconds = 1.0;
    EmbeddingSkipStrategy skipStrategy;
    static Embedding community() { return {}; }
  };

  struct Clustering {
    // Handed to AHCClustering for the first grouping; validate() wants it above 0 and at most 2.
    double threshold = 0.6;
    double warmStartFa = 0.07;
    double warmStartFb = 0.8;
    // An empty optional sets no limit, and with all three empty cluster() builds no speaker
    // constraint. withSpeakers() and withSpeakersExactly() keep the range and the exact count from
    // being set together.
    std::optional<int> minSpeakers;
    std::optional<int> maxSpeakers;
    std::optional<int> numSpeakers;
    // Makes cluster() assign through assignConstrained(), provided there are at least two
    // centroids and the speaker count was not adjusted. Otherwise each embedding simply takes its
    // best-scoring centroid.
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

  // When enabled, cluster() builds a second extractor and passes the reconstruction a callback
  // that embeds a span of the audio on demand.
  struct ZeroVoteReembed {
    bool enabled = false;
    double minDurationSeconds = 0.4;
    static ZeroVoteReembed disabled() { return {}; }
  };

  struct Export {
    // Empty means no export. With a path set, a failed write makes cluster() fail as a whole.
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
  // When true, cluster() also puts the single embeddings, with their speaker labels, into the
  // result.
  bool exposeChunkEmbeddings = false;

  static OfflineDiarizerConfig defaults() { return {}; }

  // The flat form: nineteen values, the rest at their fixed values.
  struct Flat {
    // These defaults repeat the nested initialisers and are not linked to them. Change both
    // together, or fromFlat() on an untouched Flat no longer matches defaults().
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

  // One-level aliases of the nested fields, for reading and writing.
  double& windowDuration() { return segmentation.windowDurationSeconds; }
  // The accessors return references into this object, so a reference must not outlive the
  // configuration it came from. The const overloads give read access only.
  const double& windowDuration() const { return segmentation.windowDurationSeconds; }
  int& sampleRate() { return segmentation.sampleRate; }
  const int& sampleRate() const { return segmentation.sampleRate; }
  double& segmentationStepRatio() { return segmentation.stepRatio; }
  const double& segmentationStepRatio() const { return segmentation.stepRatio; }
  double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
  const double& segmentationMinDurationOn() const { return segmentation.minDurationOn; }
  double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
  const double& segmentationMinDurationOff() const { return segmentation.minDurationOff; }
  float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
  const float& speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
  float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
  const float& speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
  int& embeddingBatchSize() { return embedding.batchSize; }
  const int& embeddingBatchSize() const { return embedding.batchSize; }
  bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
  const bool& embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
  EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
  const EmbeddingSkipStrategy& embeddingSkipStrategy() const { return embedding.skipStrategy; }
  double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
  const double& minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
  double& clusteringThreshold() { return clustering.threshold; }
  const double& clusteringThreshold() const { return clustering.threshold; }
  double& Fa() { return clustering.warmStartFa; }
  const double& Fa() const { return clustering.warmStartFa; }
  double& Fb() { return clustering.warmStartFb; }
  const double& Fb() const { return clustering.warmStartFb; }
  int& maxVBxIterations() { return vbx.maxIterations; }
  const int& maxVBxIterations() const { return vbx.maxIterations; }
  double& convergenceTolerance() { return vbx.convergenceTolerance; }
  const double& convergenceTolerance() const { return vbx.convergenceTolerance; }
  double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
  const double& minGapDuration() const { return postProcessing.minGapDurationSeconds; }
  bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
  const bool& exclusiveSegments() const { return postProcessing.exclusiveSegments; }
  std::optional<std::string>& embeddingExportPath() { return exportSettings.embeddingsPath; }
  const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }

  // Window length and hop in samples; meaningful on a configuration that passed validate().
  std::int64_t samplesPerWindow() const;
  std::int64_t samplesPerStep() const;

  // This and withSpeakersExactly() leave the object as it was and return a changed copy, so a call
  // whose result is dropped has no effect.
  OfflineDiarizerConfig withSpeakers(std::optional<int> min, std::optional<int> max) const;
  OfflineDiarizerConfig withSpeakersExactly(int n) const;

  // The first rule that fails, as OfflineDiarizationError InvalidConfiguration or
  // InvalidBatchSize.
  Result<void> validate() const;
};

}  // namespace sonvexa::diarizer
