#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "speech/diarizer/diarizer_types.h"
#include "speech/diarizer/speaker_manager.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/models/download_types.h"

namespace sonvexa::diarizer {

struct DiarizerConfig {
  float clusteringThreshold = 0.7f;
  float minSpeechDuration = 1.0f;
  float minEmbeddingUpdateDuration = 2.0f;
  float minSilenceGap = 0.5f;
  int numClusters = -1;
  float minActiveFramesCount = 10.0f;
  bool debugMode = false;
  float chunkDuration = 10.0f;
  float chunkOverlap = 0.0f;

  static DiarizerConfig defaults() { return {}; }
};

// The chunked diarizer's two models: pyannote segmentation and WeSpeaker embedding.
struct DiarizerModels {
  std::shared_ptr<const Model> segmentationModel;
  std::shared_ptr<const Model> embeddingModel;
  double compilationDuration = 0;

  static std::filesystem::path defaultModelsDirectory();
  // From the cache (downloading what is missing, one purge and retry after a failed load).
  static Result<DiarizerModels> load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                     const std::optional<ModelConfiguration>& configuration = std::nullopt,
                                     const models::ProgressHandler& progress = {});
  // The same procedure under the names callers know it by: none of them forces a fresh
  // download; files already complete in the cache are used as they are.
  static Result<DiarizerModels> download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                         const std::optional<ModelConfiguration>& configuration = std::nullopt,
                                         const models::ProgressHandler& progress = {}) {
    return load(directory, configuration, progress);
  }
  static Result<DiarizerModels> downloadIfNeeded(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                 const std::optional<ModelConfiguration>& configuration = std::nullopt,
                                                 const models::ProgressHandler& progress = {}) {
    return load(directory, configuration, progress);
  }
  // Two compiled bundles already on disk.
  static Result<DiarizerModels> load(const std::filesystem::path& segmentation, const std::filesystem::path& embedding,
                                     const std::optional<ModelConfiguration>& configuration = std::nullopt);
};

// The two model files of a diarizer, kept together for callers that hold both locations.
struct ModelPaths {
  std::filesystem::path segmentationPath;
  std::filesystem::path embeddingPath;
};

// Powerset decoding of one window through the segmentation model: per frame, which of three
// local speakers is active (1.0 or 0.0).
class SegmentationProcessor {
 public:
  struct Segments {
    std::vector<std::vector<std::vector<float>>> segments;  // 1 window × frames × 3 speakers
    DictionaryFeatureProvider featureProvider;              // the model's whole prediction
  };
  Result<Segments> getSegments(const float* audio, std::size_t count, const Model& model, std::int64_t chunkSize) const;
};

// WeSpeaker embeddings of one window under per-speaker frame masks; short audio is repeated to
// fill the window and the masks with it.
class EmbeddingExtractor {
 public:
  explicit EmbeddingExtractor(std::shared_ptr<const Model> model);
  Result<std::vector<std::vector<float>>> getEmbeddings(const std::vector<float>& audio,
                                                        const std::vector<std::vector<float>>& masks,
                                                        float minActivityThreshold) const;

 private:
  std::shared_ptr<const Model> m_model;
  AppLogger m_logger{"EmbeddingExtractor"};
};

// Diarises a buffer window by window against a speaker database that lives as long as the
// manager, so speakers keep their ids across windows and calls.
class DiarizerManager {
 public:
  static constexpr double frameSeconds = 0.016875;

  explicit DiarizerManager(DiarizerConfig config = {});

  bool isAvailable() const { return m_models.has_value(); }
  void initialize(DiarizerModels models);
  void cleanup();

  void initializeKnownSpeakers(const std::vector<Speaker>& speakers);
  SpeakerManager& speakerManager() { return m_speakers; }
  // Replacing the database swaps every speaker at once.
  void setSpeakerManager(SpeakerManager speakers) { m_speakers = std::move(speakers); }
  // Absent without models.
  std::shared_ptr<const Model> segmentationModel() const { return m_models ? m_models->segmentationModel : nullptr; }

  // The audio and embedding checks the pipeline applies.
  static bool validateEmbedding(const std::vector<float>& embedding);
  static AudioValidationResult validateAudio(const std::vector<float>& samples);

  // One embedding for a whole stretch of samples (one mask over every frame).
  Result<std::vector<float>> extractSpeakerEmbedding(const std::vector<float>& samples);

  // Fails when the window step is not positive (an overlap not below the window) or when the
  // window is not the segmentation model's input length: half a window would go unseen.
  Result<DiarizationResult> performCompleteDiarization(const std::vector<float>& samples, int sampleRate = 16000,
                                                       double atTime = 0,
                                                       const std::function<void(double)>& progress = {});

 private:
  struct WindowResult {
    std::vector<TimedSpeakerSegment> segments;
    double segmentation = 0, embedding = 0, clustering = 0;
  };
  Result<WindowResult> processWindow(const std::vector<float>& window, double offset);

  DiarizerConfig m_config;
  std::optional<DiarizerModels> m_models;
  std::optional<EmbeddingExtractor> m_embeddingExtractor;
  SegmentationProcessor m_segmentation;
  SpeakerManager m_speakers;
  AppLogger m_logger{"Diarizer"};
};

}  // namespace sonvexa::diarizer
