#pragma once

#include <functional>

#include "speech/asr/asr_models.h"

namespace sonvexa::asr {

// Loads compiled bundles with the package's CPU runtime.
BundleLoader compiledBundleLoader();

// The model repository of the package: files are fetched from the model hub when missing and
// loaded with the CPU runtime under the hub's recovery policy. Hub failures come back as
// AsrModelsError::LoadingFailed with the hub's description.
class HubModelRepository final : public ModelRepository {
 public:
  // `progress` receives the hub's completed fractions (0 to 0.5 downloading, 0.5 to 1 loading)
  // from whatever thread reports them.
  explicit HubModelRepository(std::function<void(double fractionCompleted)> progress = {})
      : m_progress(std::move(progress)) {}

  Result<std::map<std::string, std::shared_ptr<const Model>>> loadModels(
      std::string_view repositoryFolder, const std::vector<std::string>& names,
      const std::filesystem::path& modelsRoot, ComputeUnits computeUnits,
      const std::optional<std::string>& variant) override;

 private:
  std::function<void(double)> m_progress;
};

}  // namespace sonvexa::asr
