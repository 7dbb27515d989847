/*
 * Finds or fetches a model repository's folder and remembers the sizes of the files in it. ensure
 * asks isComplete first and hands over to download when the answer is no. download has the hub
 * fill the folder, checks the required names and then calls recordManifest, whose file the next
 * isComplete reads. fetchFile stands apart: it gets one file and records no manifest, but shares
 * writeAtomically with recordManifest.
 */
#include "speech/tts/common/tts_repository.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "speech/foundation/private_folder.h"
#include "speech/foundation/app_logger.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_registry.h"
#include "speech/tts/frontend/tts_settings.h"

namespace sonvexa::tts::TtsRepository {

namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
  static const AppLogger log("TtsRepository");
  return log;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Keys are relative paths with forward slashes, the form isComplete compares with name + "/". The
// manifest itself is left out, since its recorded size would be that of the file about to be
// replaced.
nlohmann::json fileSizes(const fs::path& folder, std::string_view manifestName) {
  nlohmann::json sizes = nlohmann::json::object();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string rel = fs::relative(it->path(), folder, ec).generic_string();
    if (ec || rel == manifestName || rel.ends_with(".partial")) continue;
    sizes[rel] = static_cast<int64_t>(it->file_size(ec));
  }
  return sizes;
}

}  // namespace

// A given directory is returned as it stands, without checking that it exists; download creates
// it.
Result<fs::path> modelsRoot(const std::optional<fs::path>& directory) {
  if (directory) return *directory;
  auto root = TtsCacheDirectory::ensure();
  if (!root) return fail(root.error());
  return *root / "Models";
}

bool isComplete(const fs::path& folder, const std::set<std::string>& required, std::string_view manifestName) {
  for (const auto& name : required) {
    if (!present(folder / name)) return false;
  }
  std::ifstream in(folder / std::string(manifestName));
  if (!in) return false;  // a folder we did not see arrive whole is checked against the hub
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (!manifest.is_object()) return false;
  for (const auto& [rel, size] : manifest.items()) {
    // Tested before the filter below, so a size that is not an integer fails the folder even for a
    // file outside `required`.
    if (!size.is_number_integer()) return false;
    if (!required.empty()) {
      // Only what is required matters; other variants in the folder may have been removed.
      bool needed = false;
      for (const auto& name : required) {
        // The slash keeps similar names apart: a required 'voice' covers 'voice/a.bin' but not
        // 'voices/b.bin'.
        if (rel == name || rel.starts_with(name + "/")) {
          needed = true;
          break;
        }
      }
      if (!needed) continue;
    }
    std::error_code ec;
    // A recorded file that has vanished sets ec and counts as a mismatch.
    const auto onDisk = fs::file_size(folder / rel, ec);
    if (ec || static_cast<int64_t>(onDisk) != size.get<int64_t>()) return false;
  }
  return true;
}

Result<void> recordManifest(const fs::path& folder, std::string_view manifestName) {
  // The sizes are gathered before writeAtomically creates its temporary file, so that file is not
  // recorded.
  return writeAtomically(folder / std::string(manifestName), fileSizes(folder, manifestName).dump());
}

Result<fs::path> ensure(models::Repo repo, const std::optional<fs::path>& directory,
                        const std::set<std::string>& required, const std::optional<std::string>& variant,
                        const models::ProgressHandler& progress) {
  auto root = modelsRoot(directory);
  if (!root) return root;
  const std::string folderName = models::folderName(repo);
  const fs::path folder = *root / folderName;
  if (isComplete(folder, required)) {
    logger().info(folderName + " found in cache");
    return folder;
  }
  return download(repo, directory, required, variant, progress);
}

Result<fs::path> download(models::Repo repo, const std::optional<fs::path>& directory,
                          const std::set<std::string>& required, const std::optional<std::string>& variant,
                          const models::ProgressHandler& progress) {
  auto root = modelsRoot(directory);
  if (!root) return root;
  const std::string folderName = models::folderName(repo);
  const fs::path folder = *root / folderName;
  logger().info("Fetching " + folderName + " from the model hub");
  std::error_code ec;
  sonvexa::createPrivateDirectories(*root, ec);
  if (ec) return fail(ttsError(TTSError::downloadFailed, "could not create " + root->string() + ": " + ec.message()));
  // The hub gets the root, while the checks below look in root / folderName, so both sides must
  // agree on the folder's name.
  auto done = models::ModelHub::download(repo, *root, variant, required, models::DownloadConfig::defaults(), progress);
  if (!done) return fail(done.error());
  for (const auto& name : required) {
    if (!present(folder / name)) {
      return fail(ttsError(TTSError::modelNotFound, name + " is not in " + folderName + " after the download"));
    }
  }
  // Record what arrived, so the next check can tell a whole folder from a damaged one.
  if (auto written = recordManifest(folder); !written) {
    logger().warning("Could not record the files of " + folderName + ": " + written.error().message);
  }
  return folder;
}

Result<void> fetchFile(models::Repo repo, const std::string& repoPath, const fs::path& target,
                       const std::string& description, const std::optional<std::string>& revision) {
  const std::string url =
      models::ModelRegistry::baseURL() + "/" + models::ModelRegistry::resolvedRepoPath(models::remotePath(repo)) +
      "/resolve/" +
      revision.value_or(models::ModelRegistry::resolvedRevision(models::remotePath(repo), models::revision(repo))) +
      "/" + repoPath;
  logger().debug("Fetching " + description + " from " + url);
  auto body = models::ModelHub::fetchFile(url, description);
  if (!body) return fail(body.error());
  std::error_code ec;
  // ec is not read here: if the folder is missing, opening the temporary file fails and
  // writeAtomically returns the error.
  sonvexa::createPrivateDirectories(target.parent_path(), ec);
  return writeAtomically(target, *body);
}

Result<void> writeAtomically(const fs::path& target, std::string_view bytes) {
  // Sits in the target's own folder, so the rename normally stays within one file system and needs
  // no copying.
  const fs::path temporary = target.string() + ".download";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a failed open or a full disk to light before the rename. Leaving the
    // block then closes the file, which some systems demand before it can be renamed.
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(temporary, ec);
      return fail(ttsError(TTSError::downloadFailed, "could not write " + target.string()));
    }
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return fail(ttsError(TTSError::downloadFailed, "could not write " + target.string() + ": " + ec.message()));
  }
  return {};
}

}  // namespace sonvexa::tts::TtsRepository
