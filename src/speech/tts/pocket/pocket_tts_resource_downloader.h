#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/tts/pocket/pocket_tts_constants_loader.h"
#include "speech/tts/pocket/pocket_tts_settings.h"

namespace sonvexa::tts {

// Makes sure the engine's files are in the model cache, fetching what is missing from the
// model hub. A cached language pack is trusted only when every file recorded at its download
// still has its recorded size; otherwise the folder download runs again, and it fetches
// whatever is missing or does not match the hub's listing (a truncated file among them).
struct PocketTtsResourceDownloader {
  // Written into a pack folder after a complete download: relative path → size per file.
  static constexpr std::string_view kManifestName = ".pocket-tts-files.json";

  static Result<std::filesystem::path> ensureModels(PocketTtsLanguage language,
                                                    const std::optional<std::filesystem::path>& directory,
                                                    PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                    const models::ProgressHandler& progress = {});
  // The shared Mimi encoder bundle in the repository root, fetched when missing.
  static Result<std::filesystem::path> ensureMimiEncoder(const std::optional<std::filesystem::path>& directory);
  // The pack's own encoder bundle, or none when it cannot be had (the caller falls back to the
  // shared one).
  static Result<std::optional<std::filesystem::path>> ensurePackMimiEncoder(
      PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory);
  static Result<PocketTtsVoiceData> ensureVoice(const std::string& name, PocketTtsLanguage language,
                                                const std::filesystem::path& languageRoot);

  // The names a pack of the placement and precision needs.
  static std::set<std::string> requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
  // True for repository paths a pack download leaves out.
  static bool shouldSkipPackFile(const std::string& path, const std::set<std::string>& required);
  static void removeUnusedVariants(const std::filesystem::path& pack, PocketTtsPrecision precision);
  // Whether the pack holds the required names and every file its manifest records, at its size.
  static bool packIsComplete(const std::filesystem::path& pack, const std::set<std::string>& required);
  // "<cache root>/Models/pocket-tts"; the cache root defaults to ~/.cache/sonvexa.
  static Result<std::filesystem::path> repositoryRoot(const std::optional<std::filesystem::path>& directory);
  // One file of the repository fetched to `target` through a temporary name, so an interrupted
  // fetch never leaves a partial file under the target's name.
  static Result<void> fetchSingleFile(const std::string& repoPath, const std::filesystem::path& target,
                                      const std::string& description);

  // Files that packs cached by earlier versions lack. Each is fetched only when missing.
  static Result<void> backfillBosBeforeVoice(PocketTtsLanguage language, const std::filesystem::path& pack);
  // Never fails: without the file, cloning for the pack goes on unprojected.
  static void backfillSpeakerProjection(PocketTtsLanguage language, const std::filesystem::path& pack);
  static Result<void> fetchEncoderRecoverPinv(const std::filesystem::path& repoRoot);
  // Never fails: a missing inverse is logged and cloning goes on unprojected.
  static void ensureEncoderRecoverPinv(const std::filesystem::path& repoRoot);
};

}  // namespace sonvexa::tts
