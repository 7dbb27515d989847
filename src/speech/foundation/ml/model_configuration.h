#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "speech/foundation/ml/model.h"

namespace sonvexa {

struct MLModelConfigurationUtils {
  // A new configuration with those compute units and low-precision accumulation allowed.
  static ModelConfiguration defaultConfiguration(ComputeUnits computeUnits);
  // "Sonvexa/Models" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share), with the
  // repository's folder name appended when given. Nothing is created on disk.
  static std::filesystem::path defaultModelsDirectory(const std::optional<std::string>& repoFolderName = std::nullopt);
};

// One prediction on a loaded model, its result or failure passed on unchanged.
Result<DictionaryFeatureProvider> compatPrediction(const Model& model, const FeatureProvider& input,
                                                   const PredictionOptions& options = {});

}  // namespace sonvexa
