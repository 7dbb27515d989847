/*
 * Makes model bundles and the lexicon file present on disk and tells callers which folder holds
 * them. Each ensure function works out the repository's folder under a base directory, returns
 * early when the needed files are already there, and otherwise hands the fetch to TtsRepository.
 * The base is the caller's directory or, without one, the shared models root. Failed fetches come
 * back as downloadFailed with the repository's message inside.
 */
#include "speech/tts/styletts2/styletts2_resource_downloader.h"

#include <system_error>

#include "speech/foundation/private_folder.h"
#include "speech/foundation/app_logger.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/styletts2/styletts2_constants.h"

namespace sonvexa::tts::StyleTTS2ResourceDownloader {

namespace {

namespace fs = std::filesystem;
namespace Names = models::ModelNames;

const AppLogger& logger() {
  static const AppLogger log("StyleTTS2ResourceDownloader");
  return log;
}

// A directory given by the caller is returned as it is, without being created here; the default
// one is created on the way.
Result<fs::path> baseFolder(const std::optional<fs::path>& directory) {
  if (directory) return *directory;
  return ttsModelsDirectory();
}

}  // namespace

Result<fs::path> ttsModelsDirectory() {
  auto root = TtsRepository::modelsRoot(std::nullopt);
  if (!root) return root;
  std::error_code ec;
  // Errors arrive through ec, so a folder that cannot be created becomes a failed Result naming
  // the path.
  sonvexa::createPrivateDirectories(*root, ec);
  if (ec) return fail(static_cast<std::errc>(ec.value()), ec.message(), root->string());
  return root;
}

// The result is the repository's own folder below the base, which is the path loadBundle joins
// with bundle names and ensureBucket expects back.
Result<fs::path> ensureDefaultModels(const std::optional<fs::path>& directory,
                                     const models::ProgressHandler& progress) {
  auto base = baseFolder(directory);
  if (!base) return base;
  const fs::path folder = *base / models::folderName(models::Repo::styletts2);
  const auto& required = Names::StyleTTS2::requiredModels();
  if (TtsRepository::isComplete(folder, required)) {
    logger().info("StyleTTS2 default models found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
  auto done = TtsRepository::ensure(models::Repo::styletts2, *base, required, std::nullopt, progress);
  if (!done) return fail(StyleTTS2Errors::downloadFailed(done.error().message));
  return folder;
}

// Takes the repository folder, not the base. A size without bundle names is refused before any
// disk or network access.
Result<void> ensureBucket(int forT, const fs::path& folder) {
  const auto names = Names::StyleTTS2::bucketModels(forT);
  if (names.empty()) return fail(StyleTTS2Errors::noBucketAvailable(forT));
  // Each bundle is checked by itself so that the log can give the number missing; the fetch below
  // is still handed the full list of names.
  size_t missing = 0;
  // A bundle counts only when it arrived whole and still has its recorded sizes.
  for (const auto& name : names) missing += TtsRepository::isComplete(folder, {name}) ? 0 : 1;
  if (missing == 0) return {};
  logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(forT) + " (" + std::to_string(missing) + " bundles)");
  // The repository's local folder name has one part, so the base is the folder's parent.
  auto done = TtsRepository::ensure(models::Repo::styletts2, folder.parent_path(), names, "t" + std::to_string(forT));
  if (!done)
    return fail(
        StyleTTS2Errors::downloadFailed("bucket T=" + std::to_string(forT) + " \u2014 " + done.error().message));
  return {};
}

// Reports success without a path, unlike the default models, so a caller that needs the folder has
// to derive it from the same base.
Result<void> ensureG2PAssets(const std::optional<fs::path>& directory, const models::ProgressHandler& progress) {
  auto base = baseFolder(directory);
  if (!base) return fail(base.error());
  const fs::path folder = *base / models::folderName(models::Repo::kokoro);
  const auto& required = Names::G2P::requiredModels();
  if (TtsRepository::isComplete(folder, required)) return {};
  logger().info("Downloading kokoro G2P model files (g2p-only variant) from HuggingFace\u2026");
  auto done = TtsRepository::ensure(models::Repo::kokoro, *base, required, "g2p-only", progress);
  if (!done) return fail(StyleTTS2Errors::downloadFailed("kokoro G2P assets: " + done.error().message));
  return {};
}

// Returns the folder that holds the lexicon, not the file, and uses the default root, with no
// directory to choose.
Result<fs::path> ensureLexiconCache() {
  auto base = ttsModelsDirectory();
  if (!base) return base;
  const fs::path folder = *base / models::folderName(models::Repo::kokoro);
  std::error_code ec;
  // The folder has to exist before the fetch, which writes its file into it.
  sonvexa::createPrivateDirectories(folder, ec);
  if (ec) return fail(static_cast<std::errc>(ec.value()), ec.message(), folder.string());
  const fs::path file = folder / std::string(lexiconFileName);
  // The file arrives through a temporary name, so one that exists was written whole.
  if (fs::is_regular_file(file, ec)) return folder;
  const std::string name(lexiconFileName);
  if (auto done = TtsRepository::fetchFile(models::Repo::kokoro, name, file, name); !done)
    return fail(StyleTTS2Errors::downloadFailed(name + ": " + done.error().message));
  return folder;
}

}  // namespace sonvexa::tts::StyleTTS2ResourceDownloader
