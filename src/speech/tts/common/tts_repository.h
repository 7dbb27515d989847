#pragma once
// One cache check for every synthesis engine's model repository: a folder counts as ready when
// the files seen arriving whole are still there at their size, not merely when their names
// exist, so a truncated bundle is fetched again instead of loaded.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/models/repo.h"

namespace sonvexa::tts::TtsRepository {

// Written into a repository folder after a complete download: relative path → size per file.
inline constexpr std::string_view kManifestName = ".sonvexa-files.json";

// The folder the caller named, or the synthesis cache root (~/.cache/sonvexa) plus "Models".
Result<std::filesystem::path> modelsRoot(const std::optional<std::filesystem::path>& directory);

// Every required name exists below the folder, and every file the manifest records whose top
// name is required (or, with no required names, every recorded file) still has its recorded
// size. Without a readable manifest the folder is not known to be whole. An engine whose caches
// already carry a manifest of another name keeps reading that one.
bool isComplete(const std::filesystem::path& folder, const std::set<std::string>& required,
                std::string_view manifestName = kManifestName);

// Records the size of every regular file below the folder.
Result<void> recordManifest(const std::filesystem::path& folder, std::string_view manifestName = kManifestName);

// modelsRoot(directory) / folderName(repo) with the required files present. When the folder is
// not complete, the repository's files for `variant` plus `required` are fetched through the
// model hub (each file checked against the listing's size and hash) and the manifest recorded.
Result<std::filesystem::path> ensure(models::Repo repo, const std::optional<std::filesystem::path>& directory,
                                     const std::set<std::string>& required,
                                     const std::optional<std::string>& variant = std::nullopt,
                                     const models::ProgressHandler& progress = {});

// The same without the cache check: the hub download always runs (it fetches only what is
// missing or differs from the listing), then the required files are checked and recorded.
Result<std::filesystem::path> download(models::Repo repo, const std::optional<std::filesystem::path>& directory,
                                       const std::set<std::string>& required,
                                       const std::optional<std::string>& variant = std::nullopt,
                                       const models::ProgressHandler& progress = {});

// One file of the repository (path from its root) fetched to `target` through a temporary
// name, so an interrupted fetch never leaves a partial file under the target's name. A given
// `revision` is used as it stands; without one the repository's revision after the overrides.
Result<void> fetchFile(models::Repo repo, const std::string& repoPath, const std::filesystem::path& target,
                       const std::string& description, const std::optional<std::string>& revision = std::nullopt);

// Writes through a temporary name beside the target, then renames it into place.
Result<void> writeAtomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace sonvexa::tts::TtsRepository
