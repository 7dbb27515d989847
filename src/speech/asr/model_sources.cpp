#include "speech/asr/model_sources.h"

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/asr/internal/hub_repos.h"

namespace sonvexa::asr {

BundleLoader compiledBundleLoader() {
  return [](const std::filesystem::path& bundle,
            const ModelConfiguration& configuration) -> Result<std::shared_ptr<const Model>> {
    auto model = CompiledModel::load(bundle, configuration);
    if (!model) return fail(model.error());
    return std::shared_ptr<const Model>(std::move(*model));
  };
}


Result<std::map<std::string, std::shared_ptr<const Model>>> HubModelRepository::loadModels(
    std::string_view repositoryFolder, const std::vector<std::string>& names,
    const std::filesystem::path& modelsRoot, ComputeUnits computeUnits,
    const std::optional<std::string>& variant) {
  const auto repo = internal::repoOfFolder(repositoryFolder);
  if (!repo) {
    return fail(asrModelsError(AsrModelsError::LoadingFailed,
                               "unknown model repository " + std::string(repositoryFolder)));
  }
  const std::function<Result<std::shared_ptr<const Model>>(const std::filesystem::path&,
                                                            const ModelConfiguration&)>
      loader = compiledBundleLoader();
  models::ProgressHandler progress;
  if (m_progress) {
    progress = [forward = m_progress](const models::DownloadProgress& p) { forward(p.fractionCompleted); };
  }
  auto loaded = models::ModelHub::loadModels<std::shared_ptr<const Model>>(
      *repo, names, modelsRoot, computeUnits, loader, variant, models::DownloadConfig::defaults(), progress);
  if (!loaded) {
    return fail(asrModelsError(AsrModelsError::LoadingFailed, loaded.error().message));
  }
  return std::move(*loaded);
}

}  // namespace sonvexa::asr
