/*
 * Resolves the engine's folder under the models root and downloads only when what is there does
 * not pass a check. Model files are judged as a set for one variant, while a voice style is judged
 * by parsing it. Both paths return a location on disk, and loadVoiceStyle() goes one step further
 * and reads the voice from it.
 */
#include "speech/tts/supertonic3/supertonic3_resource_downloader.h"

#include "speech/foundation/app_logger.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/supertonic3/supertonic3_constants.h"

namespace sonvexa::tts::Supertonic3ResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("Supertonic3ResourceDownloader");
  return instance;
}

// Only works out the path and creates nothing here. Both public download functions start from it,
// so they look in the same folder for the same directory argument.
Result<fs::path> repositoryFolder(const std::optional<fs::path>& directory) {
  auto root = TtsRepository::modelsRoot(directory);
  if (!root) return fail(root.error());
  return *root / models::folderName(models::Repo::supertonic3);
}

// A voice file counts as present only when it still reads as a voice style: a file cut short
// by an interrupted transfer or a full disk is fetched again instead of failing every load.
bool voiceIsUsable(const fs::path& file) {
  std::error_code ec;
  // The file type is tested first, so a missing path or a directory is never handed to the parser.
  return fs::is_regular_file(file, ec) && Supertonic3VoiceStyle::load(file).has_value();
}

}  // namespace

// The variant key decides which files are required, so a folder complete for one variant may still
// need a download for another. On a cache hit the progress handler is not called. A failure to
// resolve the folder is returned unchanged, while a failed fetch is wrapped as downloadFailed.
Result<fs::path> ensureModels(const std::optional<fs::path>& directory, const std::optional<std::string>& veVariant,
                              const models::ProgressHandler& progress) {
  auto folder = repositoryFolder(directory);
  if (!folder) return folder;
  const auto required = models::ModelNames::Supertonic3::requiredFiles(veVariant);
  if (TtsRepository::isComplete(*folder, required)) {
    logger().info("Supertonic-3 assets found in cache at " + folder->string());
    return *folder;
  }
  logger().info("Downloading Supertonic-3 model files from HuggingFace\u2026");
  auto fetched = TtsRepository::ensure(models::Repo::supertonic3, directory, required, veVariant, progress);
  if (!fetched) return fail(Supertonic3Errors::downloadFailed(fetched.error().message));
  return *fetched;
}

Result<fs::path> downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                    const models::ProgressHandler& progress) {
  auto folder = repositoryFolder(directory);
  if (!folder) return folder;
  const std::string raw(rawValue(voice));
  const std::string relative = fileName(voice);
  const fs::path file = *folder / relative;
  if (voiceIsUsable(file)) {
    logger().info("Supertonic-3 voice " + raw + " found in cache");
    return file;
  }
  logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
  // The filter is true for every path except the wanted one, which keeps the other voices in the
  // folder from being fetched.
  auto done = models::ModelHub::downloadFolder(models::Repo::supertonic3, "voice_styles", *folder,
                                               models::DownloadConfig::defaults(), progress,
                                               [&](const std::string& path) { return path != relative; });
  if (!done) return fail(Supertonic3Errors::downloadFailed("voice " + raw + ": " + done.error().message));
  std::error_code ec;
  // A download can report success without having produced this file, so its presence is checked.
  // Its content is not parsed here.
  if (!fs::exists(file, ec)) return fail(Supertonic3Errors::downloadFailed("voice " + raw + " missing after download"));
  return file;
}

// Parses the file again even after a cache hit, because the check in downloadVoiceStyle() discards
// the style it read. A fresh download that does not parse therefore fails here.
Result<Supertonic3VoiceStyle> loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                             const models::ProgressHandler& progress) {
  auto file = downloadVoiceStyle(voice, directory, progress);
  if (!file) return fail(file.error());
  return Supertonic3VoiceStyle::load(*file);
}

}  // namespace sonvexa::tts::Supertonic3ResourceDownloader
