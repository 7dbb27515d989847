/*
 * Builds a default configuration and the models folder path, and forwards single predictions to
 * Model::predict.
 */
#include "speech/foundation/ml/model_configuration.h"

#include <cstdlib>

namespace sonvexa {

ModelConfiguration MLModelConfigurationUtils::defaultConfiguration(ComputeUnits computeUnits) {
  ModelConfiguration c;
  c.computeUnits = computeUnits;
  // Differs from a plain ModelConfiguration, where this flag starts as false.
  c.allowLowPrecisionAccumulationOnGpu = true;
  return c;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(
    const std::optional<std::string>& repoFolderName) {
  std::filesystem::path base;
  // A relative or empty XDG_DATA_HOME is skipped and HOME is tried next, so the result does not
  // depend on the working directory through this variable.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    std::error_code ec;  // TMPDIR may name a folder that is gone
    // The error_code overload reports a failure through ec instead of throwing.
    base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  auto dir = base / "Sonvexa" / "Models";
  if (repoFolderName) dir /= *repoFolderName;
  return dir;
}

Result<DictionaryFeatureProvider> compatPrediction(const Model& model, const FeatureProvider& input,
                                                   const PredictionOptions& options) {
  return model.predict(input, options);
}

}  // namespace sonvexa
