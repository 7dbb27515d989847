/*
 * Locates a variant's model folder and downloads its bundles when the cached copy is incomplete.
 * modelFolder only works out the path; ensureModels tests that path first and turns to
 * TtsRepository when the test fails, so a complete cache starts no download.
 */
#include "speech/tts/inflect/inflect_resource_downloader.h"

#include "speech/foundation/app_logger.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/tts/common/tts_repository.h"

namespace sonvexa::tts::InflectResourceDownloader {

namespace fs = std::filesystem;

namespace {
const AppLogger& logger() {
  // Built on the first call, so it does not depend on the initialization order of other static
  // objects.
  static const AppLogger log("InflectResourceDownloader");
  return log;
}
}  // namespace

Result<fs::path> modelFolder(InflectVariant variant, const std::optional<fs::path>& directory) {
  auto root = TtsRepository::modelsRoot(directory);
  if (!root) return root;
  return *root / models::folderName(InflectVariants::repo(variant));
}

Result<fs::path> ensureModels(InflectVariant variant, const std::optional<fs::path>& directory,
                              const models::ProgressHandler& progress) {
  auto folder = modelFolder(variant, directory);
  if (!folder) return folder;
  const std::string raw(InflectVariants::rawValue(variant));
  const auto& required = models::ModelNames::Inflect::requiredModels();
  if (TtsRepository::isComplete(*folder, required)) {
    logger().info("Inflect " + raw + " models found in cache at " + folder->string());
    return folder;
  }
  logger().info("Downloading Inflect " + raw + " models from HuggingFace\u2026");
  auto fetched = TtsRepository::ensure(InflectVariants::repo(variant), directory, required, std::nullopt, progress);
  // Only the underlying message is carried over, since downloadFailed takes no detail.
  if (!fetched) return fail(InflectErrors::downloadFailed(fetched.error().message));
  return fetched;
}

}  // namespace sonvexa::tts::InflectResourceDownloader
