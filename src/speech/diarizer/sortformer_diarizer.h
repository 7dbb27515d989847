#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <span>
#include <string>
#include <vector>

#include "speech/diarizer/diarizer_base.h"
#include "speech/diarizer/sortformer_config.h"
#include "speech/foundation/audio_mel_spectrogram.h"
#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"

namespace sonvexa::diarizer {

// The streaming Sortformer model with the input buffers every chunk reuses. Copies share the
// model and the buffers, so one models value serves one chunk at a time.
struct SortformerModels {
  struct EmbeddedConfig {
    int chunkLen, chunkLeftContext, chunkRightContext, fifoLen, spkcacheLen;
    bool operator==(const EmbeddedConfig&) const = default;
  };
  struct MainModelOutput {
    std::vector<float> predictions;
    std::vector<float> chunkEmbeddings;
    int chunkLength = 0;
  };

  static Result<SortformerModels> make(const SortformerConfig& config, std::shared_ptr<const Model> main,
                                       double compilationDuration);
  static Result<SortformerModels> load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                       std::optional<ComputeUnits> computeUnits = std::nullopt);
  static Result<SortformerModels> loadFromHuggingFace(const SortformerConfig& config,
                                                      const std::optional<std::filesystem::path>& cacheDirectory,
                                                      std::optional<ComputeUnits> computeUnits = std::nullopt,
                                                      const models::ProgressHandler& progress = {});
  // Low-precision accumulation allowed; CPU and accelerator under CI (a "CI" variable in the
  // environment, whatever its value), every unit otherwise.
  static ModelConfiguration defaultConfiguration();
  // Large fp16 high-context models stay on the CPU on machines with less than 8 GiB.
  static ComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                              std::optional<std::uint64_t> physicalMemoryBytes = std::nullopt);
  // The geometry the model was exported with, when its metadata gives all five values.
  std::optional<EmbeddedConfig> embeddedConfig() const;

  Result<MainModelOutput> runMainModel(std::span<const float> chunk, int chunkLength, std::span<const float> spkcache,
                                       int spkcacheLength, std::span<const float> fifo, int fifoLength) const;

  std::shared_ptr<const Model> mainModel;
  double compilationDuration = 0;
  MultiArray chunkArray, chunkLengthArray, fifoArray, fifoLengthArray, spkcacheArray, spkcacheLengthArray;
};

// Decimal text with an optional sign, digits only.
std::optional<int> parseMetadataInteger(const std::string& text);

// The streaming Sortformer diariser: audio in, log-mel frames computed as their windows
// complete, chunks with left context and look-ahead through the model with the speaker cache
// and FIFO, confirmed and tentative probabilities into the timeline. Its lock is held for every
// operation; the timeline's lock is only ever taken inside it.
class SortformerDiarizer final : public DiarizerBase {
 public:
  explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaults(),
                              DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault());

  Result<void> initialize(const std::filesystem::path& mainModelPath,
                          std::optional<ComputeUnits> computeUnits = std::nullopt);
  void initialize(SortformerModels models);

  const SortformerConfig& config() const { return m_config; }
  SortformerStreamingState state() const;

  // The task the diariser works for: once it is stopped, no further chunk runs, in streaming
  // and whole-buffer processing alike, and the call fails with SortformerError::cancelled.
  void setStopToken(std::stop_token stop);

  bool isAvailable() const override;
  std::int64_t numFramesProcessed() const override;

  // Buffers samples already at the model rate.
  void addAudio(std::span<const float> samples);
  Result<void> addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
  Result<std::optional<DiarizerTimelineUpdate>> process() override;
  // The intake and the chunks it completes under one hold of the lock; after finalizeSession()
  // the samples are dropped (with one warning) and nothing is processed.
  Result<std::optional<DiarizerTimelineUpdate>> process(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) override;
  Result<std::shared_ptr<DiarizerSpeaker>> enrollSpeaker(std::span<const float> samples,
                                                         std::optional<double> sourceSampleRate,
                                                         const std::optional<std::string>& name,
                                                         bool overwritingAssignedSpeakerName) override;
  // Closes the input and confirms what is still in look-ahead.
  Result<std::optional<DiarizerTimelineUpdate>> finalizeSession() override;
  // Reset renews the speaker cache; cleanup also drops the models.
  void reset() override;
  void cleanup() override;

 private:
  Result<std::vector<float>> resample(std::span<const float> samples, std::optional<double> rate) const;
  void installLocked(SortformerModels models);
  void checkEmbeddedConfig(const SortformerModels& models) const;
  void sessionResetLocked(bool keepingSpeakers);
  void audioResetLocked();
  void intakeLocked(std::span<const float> samples);
  void emitCompletedFramesLocked();
  void computeFramesLocked(int n);
  void finalFlushLocked();
  std::optional<std::pair<std::vector<float>, int>> nextChunkLocked();
  Result<std::optional<DiarizerChunkResult>> runChunksLocked();
  Result<std::optional<DiarizerTimelineUpdate>> processLocked();
  // The whole buffer through the feature loader, chunk after chunk, then the timeline rebuilt.
  Result<std::shared_ptr<DiarizerTimeline>> processRecording(std::span<const float> samples,
                                                             std::optional<double> sourceSampleRate,
                                                             const CompletionOptions& options) override;
  // The file is read and converted before any state changes.
  Result<std::shared_ptr<DiarizerTimeline>> processRecordingFile(const std::filesystem::path& audioFile,
                                                                 const CompletionOptions& options) override;

  mutable std::mutex m_lock;
  const SortformerConfig m_config;
  SortformerStateUpdater m_updater;
  SortformerStreamingState m_state;
  std::int64_t m_numFramesProcessed = 0;
  std::int64_t m_realSamplesReceived = 0;
  std::optional<SortformerModels> m_models;
  std::stop_token m_stop;
  AudioMelSpectrogram m_mel;
  std::vector<float> m_audioBuffer;
  float m_lastAudioSample = 0;
  std::int64_t m_melFramesEmitted = 0;
  bool m_melInputExhausted = false;
  bool m_warnedDroppedAudio = false;
  std::vector<float> m_featureBuffer;
  std::int64_t m_startFeat = 0;
  std::int64_t m_chunkIndex = 0;
};

}  // namespace sonvexa::diarizer
