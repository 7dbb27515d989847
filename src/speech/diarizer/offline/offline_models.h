#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/models/download_types.h"

namespace sonvexa::diarizer {

// The offline diariser's four models and the PLDA variances, shared by every run of one
// diariser.
struct OfflineDiarizerModels {
  std::shared_ptr<const Model> segmentationModel;
  std::shared_ptr<const Model> fbankModel;
  std::shared_ptr<const Model> embeddingModel;
  std::shared_ptr<const Model> pldaRhoModel;
  std::vector<double> pldaPsi;
  double compilationDuration = 0;

  // The package's model cache root.
  static std::filesystem::path defaultModelsDirectory();

  // Loads from the cache under `directory` (its "speaker-diarization" folder), downloading what
  // is missing and recovering once from a damaged cache; the filter bank always runs on the CPU.
  static Result<OfflineDiarizerModels> load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                            const std::optional<ModelConfiguration>& configuration = std::nullopt,
                                            const models::ProgressHandler& progress = {});

  // Loads the four bundles and the parameters file found directly in `folder`, no download;
  // `threads` per prediction (0: one per hardware thread).
  static Result<OfflineDiarizerModels> loadFromFolder(
      const std::filesystem::path& folder, const std::optional<ModelConfiguration>& configuration = std::nullopt,
      int threads = 0);

  // The psi vector from the first of the parameter-file candidates under `directory`.
  static Result<std::vector<double>> readPldaPsi(const std::filesystem::path& directory);
  // The psi vector of one parameters file's text.
  static Result<std::vector<double>> parsePldaPsi(const std::string& json);
};

}  // namespace sonvexa::diarizer
