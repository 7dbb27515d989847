/*
 * Connects the speech code to the model hub and the CPU runtime. loadModels looks up the catalogue
 * repository for a folder name, lets the hub fetch and load the bundles, and repacks a failure as
 * LoadingFailed. classifyFailure can later unpack the hub's error from that detail and sort
 * cancellations and network trouble from the rest. wrapped and hubErrorIn are the two ends of this
 * one format and have to change together.
 */
#include "speech/asr/model_sources.h"

#include <typeinfo>

#include <nlohmann/json.hpp>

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

namespace {

using internal::repoOfFolder;

Error unknownRepository(std::string_view folder) {
  return asrModelsError(AsrModelsError::LoadingFailed, "unknown model repository " + std::string(folder));
}

// The wrapped error keeps the hub's code and detail under these keys.
constexpr const char* kHubCode = "hubCode";
constexpr const char* kHubDetail = "hubDetail";

Error wrapped(const Error& hub) {
  Error e = asrModelsError(AsrModelsError::LoadingFailed, hub.message);
  // Only an error from the hub's own domain is packed as JSON. For another domain just the message
  // is kept, and classifyFailure then relies on the base class.
  if (hub.domain == typeid(models::HubErrorKind).name()) {
    // The replace handler substitutes bytes that are not valid UTF-8; the default handler would
    // throw on them, in the middle of reporting an error.
    e.detail = nlohmann::json{{kHubCode, hub.code}, {kHubDetail, hub.detail}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return e;
}

std::optional<Error> hubErrorIn(const Error& e) {
  if (!e.is(AsrModelsError::LoadingFailed)) return std::nullopt;
  // The detail of a LoadingFailed error made elsewhere can be any text, so it is parsed without
  // exceptions and both keys are checked for presence and type before use.
  const auto j = nlohmann::json::parse(e.detail, nullptr, false);
  if (!j.is_object() || !j.contains(kHubCode) || !j[kHubCode].is_number_integer() || !j.contains(kHubDetail) ||
      !j[kHubDetail].is_string()) {
    return std::nullopt;
  }
  // The domain is set back to the hub's so that the error can be classified as one of its own. The
  // fourth field is not carried by wrapped and comes back empty.
  return Error{
      typeid(models::HubErrorKind).name(), j[kHubCode].get<int>(), e.message, {}, j[kHubDetail].get<std::string>()};
}

}  // namespace

Result<std::map<std::string, std::shared_ptr<const Model>>> HubModelRepository::loadModels(
    std::string_view repositoryFolder, const std::vector<std::string>& names, const std::filesystem::path& modelsRoot,
    ComputeUnits computeUnits, const std::optional<std::string>& variant) {
  const auto repo = repoOfFolder(repositoryFolder);
  if (!repo) return fail(unknownRepository(repositoryFolder));
  const std::function<Result<std::shared_ptr<const Model>>(const std::filesystem::path&, const ModelConfiguration&)>
      loader = compiledBundleLoader();
  models::ProgressHandler progress;
  // Without a listener the handler stays empty. Wrapping an empty m_progress would give a handler
  // that looks usable but throws std::bad_function_call when it is called.
  if (m_progress) {
    progress = [forward = m_progress](const models::DownloadProgress& p) { forward(p.fractionCompleted); };
  }
  auto loaded = models::ModelHub::loadModels<std::shared_ptr<const Model>>(
      *repo, names, modelsRoot, computeUnits, loader, variant, models::DownloadConfig::defaults(), progress);
  if (!loaded) return fail(wrapped(loaded.error()));
  return std::move(*loaded);
}

ModelRepository::FailureKind HubModelRepository::classifyFailure(const Error& error) const {
  // The order decides the answer: offline mode wins over everything, and an error that counts as
  // both a cancellation and a network problem is reported as a cancellation.
  if (models::ModelHub::offlineMode()) return FailureKind::OfflineBlocked;
  const auto hub = hubErrorIn(error);
  if (!hub) return ModelRepository::classifyFailure(error);
  if (models::RetryPolicy::isCancellation(*hub)) return FailureKind::Cancellation;
  if (models::RetryPolicy::isTransientNetworkError(*hub)) return FailureKind::TransientNetwork;
  return FailureKind::Ordinary;
}

void HubModelRepository::deleteCache(std::string_view repositoryFolder, const std::filesystem::path& modelsRoot) const {
  models::ModelHub::deleteCorruptedCache(modelsRoot / repositoryFolder);
}

void HubModelRepository::diagnoseLoadFailure(std::string_view repositoryFolder, const std::filesystem::path& modelsRoot,
                                             const std::vector<std::string>& names) const {
  const auto repo = repoOfFolder(repositoryFolder);
  if (!repo) return;
  models::ModelNames::NameSet required = models::ModelNames::requiredModels(*repo, std::nullopt);
  // The required list is asked for without a variant; adding the caller's names makes sure that
  // the files of the failed load are compared too.
  required.insert(names.begin(), names.end());
  models::ModelHub::diagnoseLoadFailure(*repo, modelsRoot, required);
}

}  // namespace sonvexa::asr
