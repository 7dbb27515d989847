/*
 * Finds the PocketTTS files on disk and downloads those that are absent. For a language pack,
 * ensureModels asks repositoryRoot for the cache folder and requiredModels for the names to look
 * for, then lets packIsComplete choose between reuse and a folder download; the manifest written
 * after a download feeds that choice on later calls. Encoders and voices have their own entry
 * points and are fetched when first asked for. Apart from the logger, the disk is the only state
 * shared between calls. Failures on files that just some features need are logged and the work
 * goes on, while the others come back as errors.
 */
#include "speech/tts/pocket/pocket_tts_resource_downloader.h"

#include <cstdlib>
#include <system_error>

#include "speech/foundation/private_folder.h"
#include "speech/foundation/app_logger.h"
#include "speech/models/model_hub.h"
#include "speech/models/repo.h"
#include "speech/tts/common/tts_repository.h"

namespace sonvexa::tts {

namespace {

namespace fs = std::filesystem;
using Downloader = PocketTtsResourceDownloader;

// Built on first use, so it does not depend on the order in which static objects of other files
// are initialised.
const AppLogger& logger() {
  static const AppLogger log("PocketTtsResourceDownloader");
  return log;
}

// The error_code overload does not throw; a path that cannot be examined counts as absent. It is
// true for folders as well as files and says nothing about their contents.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Serves the Gpu placement alone. removeUnusedVariants holds the opposite mapping, so a renamed
// bundle has to change in both places, or the one in use would be deleted.
std::string flowStepFile(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::Int8 ? "flowlm_stepv2.mlmodelc" : "flowlm_step.mlmodelc";
}

}  // namespace

// The set has two uses: packIsComplete demands these names, and shouldSkipPackFile lets through
// just the compiled bundles listed here. A bundle left out is therefore neither downloaded nor
// noticed as missing.
std::set<std::string> Downloader::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::Gpu:
      return {"cond_prefill.mlmodelc", flowStepFile(precision), "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
              "constants_bin"};
    // Precision plays no part here: both precisions use the same step bundle, unlike the Gpu case.
    case PocketTtsModelPlacement::Accelerator:
      return {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
              "mimi_decoder.mlmodelc", "constants_bin"};
    // One stateful bundle stands in for the prefill, step and flow decoder bundles of the other
    // placements. ensureModels checks for it by name after a download.
    case PocketTtsModelPlacement::AcceleratorState:
      return {"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"};
  }
  // A placement without a case gives an empty set, with which the download filter drops every
  // compiled bundle.
  return {};
}

// Works on whole path segments, so a rule matches at any depth and not on part of a name. Anything
// no rule rejects is downloaded, which is how constants_bin and its voices get through.
bool Downloader::shouldSkipPackFile(const std::string& path, const std::set<std::string>& required) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at slashes and drops empty segments, so "a//b/" gives "a" and "b". When no slash is
  // left, start becomes size + 1 and the loop ends.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  const std::string last = parts.empty() ? std::string() : parts.back();
  if (last == ".DS_Store" || last == "verify.wav") return true;
  // Leaves out source packages, both as an entry of that name and as any file beneath one.
  if (last.ends_with(".mlpackage") || path.find(".mlpackage/") != std::string::npos) return true;
  // The outermost compiled bundle decides for everything inside it. With Gpu and Int8,
  // "x/flowlm_step.mlmodelc/model.mil" is skipped because the set holds flowlm_stepv2.mlmodelc,
  // while "x/mimi_decoder.mlmodelc/model.mil" passes on to the next rule.
  for (const auto& part : parts) {
    if (part.ends_with(".mlmodelc")) {
      if (!required.count(part)) return true;
      break;
    }
  }
  // Compares the full segment: "x/constants/a.bin" is dropped and "x/constants_bin/a.bin" is kept.
  // The rule also applies inside a bundle that was kept above.
  for (const auto& part : parts) {
    if (part == "constants") return true;
  }
  return false;
}

// Deletes the Gpu step bundle of the other precision: Int8 removes flowlm_step.mlmodelc, any other
// precision removes flowlm_stepv2.mlmodelc. It looks at precision alone, so it acts under every
// placement. Going back to the other precision on Gpu then needs a new download.
void Downloader::removeUnusedVariants(const fs::path& pack, PocketTtsPrecision precision) {
  const std::string name = precision == PocketTtsPrecision::Int8 ? "flowlm_step.mlmodelc" : "flowlm_stepv2.mlmodelc";
  if (!present(pack / name)) return;
  std::error_code ec;
  fs::remove_all(pack / name, ec);
  // A failed removal costs disk space but leaves the wanted models usable, so it is logged and not
  // returned.
  if (ec) logger().warning("Failed to remove unused PocketTTS variant " + name + ": " + ec.message());
  else logger().info("Removed unused PocketTTS variant on disk: " + name);
}

bool Downloader::packIsComplete(const fs::path& pack, const std::set<std::string>& required) {
  // Only files the placement needs matter; other variants may have been removed.
  return TtsRepository::isComplete(pack, required, kManifestName);
}

// A directory given by the caller is taken as it stands and not created here; just the default
// root is created.
Result<fs::path> Downloader::repositoryRoot(const std::optional<fs::path>& directory) {
  fs::path root;
  if (directory) {
    root = *directory;
  } else {
    const char* home = std::getenv("HOME");
    // An empty HOME is treated like an unset one, since it would turn the cache into a path
    // relative to the working directory.
    if (!home || !*home) return pocketTtsFailure(PocketTtsError::ProcessingFailed, "HOME is not set");
    root = fs::path(home) / ".cache" / "sonvexa";
    std::error_code ec;
    sonvexa::createPrivateDirectories(root, ec);
    if (ec) return pocketTtsFailure(PocketTtsError::ProcessingFailed, "Could not create " + root.string());
  }
  return root / std::string(PocketTtsConstants::defaultModelsSubdirectory) /
         models::folderName(models::Repo::pocketTts);
}

// Returns the pack folder, with the language's subdirectory already appended. The same folder is
// what the backfills and ensureVoice expect.
Result<fs::path> Downloader::ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                          PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                          const models::ProgressHandler& progress) {
  auto repoRoot = repositoryRoot(directory);
  if (!repoRoot) return repoRoot;
  const std::string raw(rawValue(language));
  const std::string sub = repoSubdirectory(language);
  const fs::path pack = *repoRoot / sub;
  const auto required = requiredModels(precision, placement);
  const std::string label = raw + " (" + std::string(caseName(precision)) + ")";

  // Only packs with 24 transformer layers get the two projection files used in voice cloning; for
  // others they are not requested at all.
  const bool deepPack = transformerLayers(language) == 24;
  if (packIsComplete(pack, required)) {
    logger().info("PocketTTS " + label + " models found in cache");
    removeUnusedVariants(pack, precision);
    // The backfills run on every cache hit, but cost one existence check each once their file is
    // there. A fetch that failed is thus tried again on the next call, and none of them stops the
    // pack from being returned.
    if (auto bos = backfillBosBeforeVoice(language, pack); !bos) {
      logger().warning("Failed to backfill bos_before_voice.bin for " + raw + ": " + bos.error().message +
                       ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices "
                       "are unaffected.");
    }
    if (deepPack) {
      backfillSpeakerProjection(language, pack);
      ensureEncoderRecoverPinv(*repoRoot);
    }
    return pack;
  }
  logger().info("Downloading PocketTTS " + label + " language pack from HuggingFace (" + sub + ")...");
  std::error_code ec;
  sonvexa::createPrivateDirectories(*repoRoot, ec);
  // The filter sees the required set of this placement, so bundles of other placements stay on the
  // hub. An error returns before the manifest is recorded, so a broken-off download is not
  // recorded as whole.
  auto done = models::ModelHub::downloadFolder(
      models::Repo::pocketTts, sub, *repoRoot, models::DownloadConfig::defaults(), progress,
      [&required](const std::string& path) { return shouldSkipPackFile(path, required); });
  if (!done) return fail(done.error());
  // Comes before the manifest is recorded, so that the record describes the folder as it will
  // stay, without a leftover of the other precision.
  removeUnusedVariants(pack, precision);
  // The filter can leave files out but cannot demand one, so the folder download may succeed
  // without this bundle. Testing here gives an error that names it, before a manifest is written
  // for the pack.
  if (placement == PocketTtsModelPlacement::AcceleratorState && !present(pack / "pocket_state.mlmodelc")) {
    return pocketTtsFailure(PocketTtsError::ModelNotFound,
                            "pocket_state.mlmodelc is required for the `.aneState` placement but is not published "
                            "upstream. Install the Trial 23 multifunction artifact (the stateful flow-model "
                            "conversion's pocket_flowlm_mf_state.mlmodelc) at " +
                                pack.string() + ".");
  }
  // Record what arrived, so the next cache check can tell a whole pack from a damaged one.
  if (auto written = TtsRepository::recordManifest(pack, kManifestName); !written) {
    // The files are already in place, so a failed record does not fail the call.
    logger().warning("Could not record the PocketTTS pack's files: " + written.error().message);
  }
  // A fresh download brings the current constants folder; only the inverse lives outside it.
  if (deepPack) ensureEncoderRecoverPinv(*repoRoot);
  return pack;
}

namespace {

// One repository file fetched into place when it is missing; `before` may be empty.
Result<bool> fetchMissing(const fs::path& target, const std::string& repoPath, const std::string& description,
                          const std::string& before) {
  // The result tells the callers what happened: false means the file was already there, true that
  // it was fetched now. They log its size only in the second case.
  if (present(target)) return false;
  std::error_code ec;
  sonvexa::createPrivateDirectories(target.parent_path(), ec);
  if (ec) return pocketTtsFailure(PocketTtsError::DownloadFailed, "Could not create " + target.parent_path().string());
  if (!before.empty()) logger().info(before);
  if (auto fetched = Downloader::fetchSingleFile(repoPath, target, description); !fetched) return fail(fetched.error());
  return true;
}

// For log lines only; a size that cannot be read shows as 0.
std::string byteCount(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return std::to_string(ec ? 0 : size);
}

}  // namespace

// Hands the error back instead of logging it, so that ensureModels can word the warning. The
// repository path mirrors the layout of the pack folder.
Result<void> Downloader::backfillBosBeforeVoice(PocketTtsLanguage language, const fs::path& pack) {
  const std::string raw(rawValue(language));
  const fs::path target = pack / "constants_bin" / "bos_before_voice.bin";
  auto fetched = fetchMissing(target, repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin",
                              "bos_before_voice.bin (" + raw + ")",
                              "Backfilling bos_before_voice.bin for cached " + raw + " pack...");
  if (!fetched) return fail(fetched.error());
  if (*fetched) logger().info("Wrote bos_before_voice.bin (" + byteCount(target) + " bytes)");
  return {};
}

void Downloader::backfillSpeakerProjection(PocketTtsLanguage language, const fs::path& pack) {
  const std::string raw(rawValue(language));
  const fs::path target = pack / "constants_bin" / "speaker_proj_weight.bin";
  auto fetched = fetchMissing(target, repoSubdirectory(language) + "/constants_bin/speaker_proj_weight.bin",
                              "speaker_proj_weight.bin (" + raw + ")", "");
  if (!fetched) {
    // Logged at debug level, because a pack may have no such file on the hub and the request is
    // then repeated on each cache hit.
    logger().debug("No speaker_proj_weight.bin for " + raw + " (" + fetched.error().message +
                   "); voice cloning there is unaffected or unsupported.");
    return;
  }
  if (*fetched) {
    logger().info("Backfilled speaker_proj_weight.bin for " + raw + " (" + byteCount(target) + " bytes)");
  }
}

// The file lies in the repository root, not in a pack, so one copy serves every language.
Result<void> Downloader::fetchEncoderRecoverPinv(const fs::path& repoRoot) {
  const fs::path target = repoRoot / "encoder_recover_pinv.bin";
  auto fetched = fetchMissing(target, "encoder_recover_pinv.bin", "encoder_recover_pinv.bin",
                              "Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
  if (!fetched) return fail(fetched.error());
  if (*fetched) logger().info("Wrote encoder_recover_pinv.bin (" + byteCount(target) + " bytes)");
  return {};
}

// Turns the error of fetchEncoderRecoverPinv into a warning, for callers that must go on without
// the file.
void Downloader::ensureEncoderRecoverPinv(const fs::path& repoRoot) {
  if (auto fetched = fetchEncoderRecoverPinv(repoRoot); !fetched) {
    logger().warning("Failed to fetch encoder_recover_pinv.bin: " + fetched.error().message +
                     ". Non-English live voice cloning will not re-project correctly until it is available; other "
                     "paths are unaffected.");
  }
}

Result<void> Downloader::fetchSingleFile(const std::string& repoPath, const fs::path& target,
                                         const std::string& description) {
  // Single files always come from "main": the backfills and voices exist there whatever
  // revision a pin in the catalogue names for the folder downloads.
  return TtsRepository::fetchFile(models::Repo::pocketTts, repoPath, target, description, std::string("main"));
}

// A cache hit means that the bundle folder exists; its contents are not examined, unlike in
// ensurePackMimiEncoder.
Result<fs::path> Downloader::ensureMimiEncoder(const std::optional<fs::path>& directory) {
  auto repoRoot = repositoryRoot(directory);
  if (!repoRoot) return repoRoot;
  const fs::path target = *repoRoot / "mimi_encoderv2.mlmodelc";
  if (present(target)) {
    logger().info("Mimi encoder found in cache");
    return target;
  }
  std::error_code ec;
  sonvexa::createPrivateDirectories(*repoRoot, ec);
  if (ec) return pocketTtsFailure(PocketTtsError::DownloadFailed, "Could not create " + repoRoot->string());
  logger().info("Downloading Mimi encoder for voice cloning...");
  auto done = models::ModelHub::downloadFolder(models::Repo::pocketTts, "mimi_encoderv2.mlmodelc", *repoRoot,
                                               models::DownloadConfig::defaults(), {}, {});
  if (!done) return fail(done.error());
  // Success is judged by the bundle being on disk, not by the download's result alone.
  if (present(target)) return target;
  return pocketTtsFailure(PocketTtsError::DownloadFailed, "Failed to download Mimi encoder model");
}

// Has three outcomes: a path when the bundle is complete, an empty optional when the shared
// encoder should be used, and an error only for a cancellation.
Result<std::optional<fs::path>> Downloader::ensurePackMimiEncoder(PocketTtsLanguage language,
                                                                  const std::optional<fs::path>& directory) {
  const std::string raw(rawValue(language));
  // Every failure goes through here. A cancellation must stay an error, otherwise the caller would
  // carry on with the shared encoder after the user's request was stopped.
  auto fallback = [&](const Error& error) -> Result<std::optional<fs::path>> {
    if (models::RetryPolicy::isCancellation(error)) return fail(error);
    logger().warning("Failed to fetch per-language Mimi encoder for " + raw + ": " + error.message +
                     ". Falling back to the shared encoder + reprojection (#793).");
    return std::optional<fs::path>{};
  };
  auto repoRoot = repositoryRoot(directory);
  if (!repoRoot) return fallback(repoRoot.error());
  const std::string path = repoSubdirectory(language) + "/mimi_encoderv3.mlmodelc";
  const fs::path target = *repoRoot / path;
  // Asks for the bundle's missing files instead of its mere existence, so a half-filled folder
  // counts as incomplete. It is evaluated afresh after each download.
  auto complete = [&] { return models::ModelHub::missingModelFiles({path}, *repoRoot).empty(); };
  if (complete()) return std::optional<fs::path>(target);
  std::error_code ec;
  sonvexa::createPrivateDirectories(*repoRoot, ec);
  if (ec) return fallback(pocketTtsError(PocketTtsError::DownloadFailed, "Could not create " + repoRoot->string()));
  logger().info("Downloading per-language Mimi encoder for " + raw + " voice cloning...");
  auto download = [&] {
    return models::ModelHub::downloadFolder(models::Repo::pocketTts, path, *repoRoot,
                                            models::DownloadConfig::defaults(), {}, {});
  };
  if (auto done = download(); !done) return fallback(done.error());
  if (complete()) return std::optional<fs::path>(target);
  // A bundle left incomplete by a resumed download is cleared and fetched once more.
  logger().warning("Per-language Mimi encoder bundle for " + raw +
                   " is corrupt after resume; clearing and re-downloading once...");
  // Clearing the folder makes the second attempt start from nothing instead of building on the
  // files that were found wanting. There is no loop, so one call makes at most two downloads.
  fs::remove_all(target, ec);
  if (auto done = download(); !done) return fallback(done.error());
  if (complete()) return std::optional<fs::path>(target);
  logger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw +
                   "; falling back to the shared encoder + reprojection (#793).");
  return std::optional<fs::path>{};
}

// languageRoot must be the pack folder of the same language: the language picks the repository
// path, languageRoot the place where the file is stored and read.
Result<PocketTtsVoiceData> Downloader::ensureVoice(const std::string& name, PocketTtsLanguage language,
                                                   const fs::path& languageRoot) {
  // Both the local and the repository path are built from the sanitised name. If "nova" is the
  // result, the file is constants_bin/nova.safetensors; if nothing is left, the call fails before
  // any path is formed.
  const std::string clean = PocketTtsConstantsLoader::sanitiseVoiceName(name);
  if (clean.empty()) return pocketTtsFailure(PocketTtsError::ProcessingFailed, "Invalid voice name: " + name);
  const std::string file = clean + ".safetensors";
  const fs::path target = languageRoot / "constants_bin" / file;
  if (!present(target)) {
    const std::string raw(rawValue(language));
    logger().info("Downloading voice '" + clean + "' for " + raw + " from HuggingFace (" + file + ")...");
    auto fetched = fetchSingleFile(repoSubdirectory(language) + "/constants_bin/" + file, target,
                                   clean + " voice prompt (" + raw + ")");
    if (!fetched) return fail(fetched.error());
    std::error_code ec;
    logger().info("Downloaded voice '" + clean + "' (" + std::to_string(fs::file_size(target, ec) / 1024) + " KB)");
  }
  // Cached and newly fetched voices are read by the same loader, which receives the name as given,
  // not the sanitised one.
  return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
}

}  // namespace sonvexa::tts
