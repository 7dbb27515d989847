#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/models/download_types.h"

namespace sonvexa::diarizer {

// The CAM++ preprocessor (CPU) and network (CPU and GPU).
struct CampPlusModels {
  std::shared_ptr<const Model> preprocessor;
  std::shared_ptr<const Model> model;

  // The "campplus" folder under the models directory, fetched unless complete (or forced).
  static Result<std::filesystem::path> download(bool force = false, const models::ProgressHandler& progress = {});
  static Result<CampPlusModels> load(const std::filesystem::path& folder);
  static Result<CampPlusModels> downloadAndLoad(const models::ProgressHandler& progress = {});
  static bool modelsExist(const std::filesystem::path& folder);
};

// 192-value unit-length speaker embeddings from the CAM++ network. Calls run one at a time.
class CampPlusEmbedder {
 public:
  static constexpr int embeddingDim = 192;

  explicit CampPlusEmbedder(CampPlusModels models) : m_models(std::move(models)) {}
  static Result<std::unique_ptr<CampPlusEmbedder>> load(const models::ProgressHandler& progress = {});

  // Mono 16 kHz samples in −1 … 1.
  Result<std::vector<float>> embed(const std::vector<float>& audio);
  Result<std::vector<float>> embed(const std::filesystem::path& audioFile);
  // Σ a[i]·b[i] over the shorter length: the cosine of two embeddings made here.
  static float cosine(const std::vector<float>& a, const std::vector<float>& b);

 private:
  CampPlusModels m_models;
  std::mutex m_mutex;
};

}  // namespace sonvexa::diarizer
