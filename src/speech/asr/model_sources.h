#pragma once

#include <functional>

#include "speech/asr/asr_models.h"

namespace sonvexa::asr {

// Loads compiled bundles with the package's CPU runtime.
BundleLoader compiledBundleLoader();

// The model repository of the package: files are fetched from the model hub when missing and
// loaded with the CPU runtime under the hub's recovery policy. Hub failures come back as
// AsrModelsError::LoadingFailed with the hub's description; the hub's own error rides along in
// the detail, so that classifyFailure can tell cancellations and network trouble apart.
class HubModelRepository final : public ModelRepository {
 public:
  // `progress` receives the hub's completed fractions (0 to 0.5 downloading, 0.5 to 1 loading)
  // from whatever thread reports them.
  explicit HubModelRepository(std::function<void(double fractionCompleted)> progress = {})
      : m_progress(std::move(progress)) {}

  Result<std::map<std::string, std::shared_ptr<const Model>>> loadModels(
      std::string_view repositoryFolder, const std::vector<std::string>& names, const std::filesystem::path& modelsRoot,
      ComputeUnits computeUnits, const std::optional<std::string>& variant) override;

  // OfflineBlocked whenever the hub's offline mode is on, whatever the error.
  FailureKind classifyFailure(const Error& error) const override;
  // Through the hub, which logs the removal.
  void deleteCache(std::string_view repositoryFolder, const std::filesystem::path& modelsRoot) const override;
  // Compares the cached sizes of the repository's required files and `names` with the sizes the
  // hub publishes, and logs the advice.
  void diagnoseLoadFailure(std::string_view repositoryFolder, const std::filesystem::path& modelsRoot,
                           const std::vector<std::string>& names) const override;

 private:
  std::function<void(double)> m_progress;
};

}  // namespace sonvexa::asr
