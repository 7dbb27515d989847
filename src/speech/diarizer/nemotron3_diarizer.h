#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "speech/diarizer/nemotron3_config.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_mel_spectrogram.h"
#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"

namespace sonvexa::diarizer {

// One chunk of mel frames: features padded to the chunk capacity, valid frames, and how many of
// them are left and right context.
struct Nemotron3Chunk {
  std::vector<float> features;
  int length = 0;
  int leftOffset = 0;
  int rightOffset = 0;
};

// The loaded Nemotron 3 model with its learned silence embedding and the input buffers every chunk
// reuses; copies share them, so one models value serves one chunk at a time.
struct Nemotron3Models {
  struct Output {
    std::vector<float> predictions, highResPredictions, chunkEmbeddings;
    int chunkLength = 0;
    double inputPrepSeconds = 0, predictSeconds = 0, readbackSeconds = 0;
  };

  static Result<Nemotron3Models> make(const Nemotron3Config& config, std::shared_ptr<const Model> model,
                                      std::vector<float> silenceEmbedding,
                                      std::optional<std::vector<float>> preEncodeProjection,
                                      double compilationDuration);
  // The bundle `modelFileName` and the weight files from one folder.
  static Result<Nemotron3Models> load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                      ComputeUnits computeUnits = ComputeUnits::CpuOnly);

  // The model cache's copy of the repository: a copy of another weights release is replaced, the
  // bundle and weight files that are missing are fetched, then it loads as load() does.
  static Result<Nemotron3Models> loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<std::filesystem::path>& cacheDirectory,
                                                     ComputeUnits computeUnits = ComputeUnits::CpuOnly,
                                                     const models::ProgressHandler& progress = {});

  Result<Output> run(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState& state) const;
  Result<Output> runSplit(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState& state) const;

  std::shared_ptr<const Model> model;
  std::vector<float> silenceEmbedding;
  std::optional<std::vector<float>> preEncodeProjection;
  double compilationDuration = 0;
  Nemotron3Config config;
  MultiArray chunkArray, chunkLengthArray, spkcacheArray, spkcacheLengthArray, fifoArray, fifoLengthArray;
  std::optional<MultiArray> packedArray, attnBiasArray, outputMaskArray;
};

// Cuts a complete mel sequence into chunks.
class Nemotron3FeatureLoader {
 public:
  Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, int featLength, int featSeqLength);
  std::optional<Nemotron3Chunk> next();

 private:
  int m_lcMel, m_rcMel, m_coreMel, m_melFeatures, m_capacityMel;
  std::vector<float> m_featSeq;
  int m_featLength, m_featSeqLength, m_startFeat = 0;
};

// Turns audio arriving in pieces into mel frames as their spans complete and hands out chunks
// once their core and right context are there, holding only what later chunks need.
class Nemotron3StreamingFrontend {
 public:
  explicit Nemotron3StreamingFrontend(const Nemotron3Config& config);
  void reset();
  void append(std::span<const float> samples);
  void computeMelFrames(bool final);
  std::optional<Nemotron3Chunk> nextChunk(bool final);
  std::int64_t melFramesComputed() const { return m_melFramesComputed; }
  std::int64_t samplesReceived() const { return m_samplesReceived; }

 private:
  Nemotron3Config m_config;
  std::unique_ptr<AudioMelSpectrogram> m_mel;
  std::vector<float> m_audio;
  std::int64_t m_audioStart = 0, m_samplesReceived = 0;
  std::vector<float> m_melCache;
  std::int64_t m_melCacheStart = 0, m_melFramesComputed = 0, m_nextCoreMel = 0;
};

// The public face of the Nemotron 3 diariser: streaming, single chunks of ready features, and
// whole files with an optional speech mask. One caller at a time.
class Nemotron3Diarizer {
 public:
  struct PipelineProfile {
    double melSeconds = 0, chunkSliceSeconds = 0, inferenceSeconds = 0, inputPrepSeconds = 0, predictSeconds = 0,
           readbackSeconds = 0, stateUpdateSeconds = 0, outputAppendSeconds = 0, totalSeconds = 0;
    int chunkCount = 0, skippedChunks = 0;
  };

  Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

  const Nemotron3Config& config() const { return m_config; }
  std::int64_t streamedFrameCount() const { return m_streamedFrameCount; }
  const PipelineProfile& lastProfile() const { return m_lastProfile; }

  void reset();
  // Ignored, with a warning, after finishStream() until reset().
  void appendAudio(std::span<const float> samples);
  Result<std::vector<Nemotron3ChunkResult>> processBufferedAudio();
  Result<std::vector<Nemotron3ChunkResult>> finishStream();
  Result<Nemotron3ChunkResult> step(std::span<const float> chunkFeatures, int chunkMelLength, int leftOffsetMel,
                                    int rightOffsetMel);
  // Frame-major probabilities, numSpeakers per 10 ms frame, and the frame count.
  Result<std::pair<std::vector<float>, int>> processComplete(
      std::span<const float> samples, const std::optional<std::vector<bool>>& speechMask = std::nullopt);
  // Runs above the threshold per speaker, sorted by start; refused (empty) when the
  // probabilities are shorter than frameCount × numSpeakers.
  static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, int frameCount, int numSpeakers,
                                                float threshold, float frameSeconds, float minDurationSeconds);

 private:
  // With `profile`, the model call's and the state update's times are added to it.
  Result<Nemotron3ChunkResult> runChunk(std::span<const float> features, int length, int left, int right,
                                        PipelineProfile* profile = nullptr);
  Result<std::vector<Nemotron3ChunkResult>> stream(bool final);

  AppLogger m_logger{"Nemotron3Diarizer"};
  Nemotron3Config m_config;
  Nemotron3Models m_models;
  Nemotron3StateUpdater m_updater;
  Nemotron3StreamingState m_state;
  Nemotron3StreamingFrontend m_frontend;
  bool m_streamFinished = false;
  std::int64_t m_streamedFrameCount = 0;
  PipelineProfile m_lastProfile;
};

}  // namespace sonvexa::diarizer
