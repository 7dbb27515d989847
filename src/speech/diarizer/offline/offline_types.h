/*
 * Defines the data handed between the steps of offline diarization: chunked speaker weights, timed
 * embeddings, clustering results, and the bundle that joins the first two with the audio source
 * and timings. Apart from the flat weight store and a few counts derived from the fields, these
 * are plain values with no checks of their own, so whoever fills them must keep sizes and indices
 * consistent.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/audio_sample_source.h"
#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

using Matrix = std::vector<std::vector<float>>;

// One frames × speakers matrix per chunk, stored flat.
class ChunkSpeakerWeights {
 public:
  ChunkSpeakerWeights() = default;
  explicit ChunkSpeakerWeights(const std::vector<Matrix>& chunks);

  void append(const Matrix& chunk);
  // Builds a new matrix on each call. The index is unchecked and must be below size().
  Matrix operator[](std::size_t index) const;
  std::size_t size() const { return m_flat.size(); }
  int frames(std::size_t index) const { return m_frames[index]; }
  int speakers(std::size_t index) const { return m_speakers[index]; }
  // Weight of one frame and speaker without rebuilding the matrix.
  float at(std::size_t chunk, int frame, int speaker) const {
    return m_flat[chunk][static_cast<std::size_t>(frame) * m_speakers[chunk] + speaker];
  }

 private:
  // Parallel lists with one entry per chunk. With 4 speakers, frame 2 of speaker 1 is at 2 * 4 + 1
  // = 9.
  std::vector<std::vector<float>> m_flat;
  std::vector<int> m_speakers;
  std::vector<int> m_frames;
};

struct SegmentationOutput {
  std::vector<std::vector<std::vector<float>>> logProbs;
  ChunkSpeakerWeights speakerWeights;
  int numChunks = 0;
  int numFrames = 0;
  int numSpeakers = 0;
  // Chunk starts in seconds. The list may be shorter than numChunks: reconstruct then places chunk
  // k at k times the configured window length.
  std::vector<double> chunkOffsets;
  double frameDuration = 0;
};

struct SegmentationChunk {
  int chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;
  Matrix logProbs;
  Matrix speakerWeights;
};

struct TimedEmbedding {
  int chunkIndex = 0;
  int speakerIndex = 0;
  int startFrame = 0;
  int endFrame = 0;  // inclusive
  std::vector<float> frameWeights;
  double startTime = 0;
  double endTime = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;
};

struct VBxOutput {
  // A cluster whose pi value is not above this is left out of activeClusterCount.
  static constexpr double activeClusterEpsilon = 1e-7;

  // One column per cluster; assignedClusterCount takes the largest column of a row as that row's
  // cluster.
  std::vector<std::vector<double>> gamma;
  std::vector<double> pi;
  std::vector<std::vector<int>> hardClusters;
  std::vector<std::vector<double>> centroids;
  int numClusters = 0;
  std::vector<double> elbos;
  bool wasAdjusted = false;
  std::optional<int> originalClusterCount;

  int activeClusterCount() const;
  int assignedClusterCount() const;
};

struct PreparedDiarization {
  std::shared_ptr<const AudioSampleSource> audioSource;
  SegmentationOutput segmentation;
  std::vector<TimedEmbedding> timedEmbeddings;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double prepareWallSeconds = 0;

  std::size_t embeddingCount() const { return timedEmbeddings.size(); }
  int segmentationChunkCount() const { return segmentation.numChunks; }
};

enum class OfflineDiarizationError {
  ModelNotLoaded,
  InvalidConfiguration,
  InvalidBatchSize,
  ProcessingFailed,
  ExportFailed,
  NoSpeechDetected,
  Cancelled,
};
Error offlineError(OfflineDiarizationError e, const std::string& payload = {});

}  // namespace sonvexa::diarizer
