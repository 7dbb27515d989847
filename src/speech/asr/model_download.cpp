/*
 * Puts the bundles and the vocabulary of one model version on disk and returns their folder, which
 * downloadAndLoad passes on to load. A forced download clears the folder first; otherwise a folder
 * that modelsExist accepts ends the work early. The bundles go through the repository one by one,
 * and ensureVocabulary then fetches the vocabulary straight from the hub if it is still not there.
 */
#include <fstream>
#include <random>

#include "speech/asr/asr_models.h"
#include "speech/foundation/private_folder.h"
#include "speech/asr/internal/hub_repos.h"
#include "speech/asr/model_sources.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_registry.h"

// Preparing a Parakeet model set on disk ahead of its load.
namespace sonvexa::asr {

namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
  // A static inside the function is built on first use, and C++ makes that safe across threads, so
  // the logger does not depend on the order in which globals are initialised.
  static const AppLogger kLogger("AsrModels");
  return kLogger;
}

Unexpected fileError(const std::string& what, const fs::path& p, const std::error_code& ec) {
  return fail(asrModelsError(AsrModelsError::DownloadFailed, what + " " + p.string() + ": " + ec.message()));
}

// Writes beside the destination and renames, so a reader never sees half a file.
Result<void> writeAtomically(const fs::path& destination, const std::string& bytes) {
  std::error_code ec;
  sonvexa::createPrivateDirectories(destination.parent_path(), ec);
  if (ec) return fileError("could not create", destination.parent_path(), ec);
  std::random_device rd;
  // The temporary file shares the destination's folder because a rename can replace the target in
  // one step only within one filesystem. The random number keeps parallel writers apart:
  // "vocab.json" with 123 becomes ".vocab.json.123.tmp".
  const fs::path temporary =
      destination.parent_path() / ("." + destination.filename().string() + "." + std::to_string(rd()) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test makes the final flush part of it. A full disk may show up only at
    // this point, and without the close a truncated file could be renamed into place.
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      return fail(asrModelsError(AsrModelsError::DownloadFailed, "could not write " + temporary.string()));
    }
  }
  fs::rename(temporary, destination, ec);
  if (ec) {
    // The cleanup has its own error code so that the reason for the failed rename survives for the
    // message below.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fileError("could not write", destination, ec);
  }
  return {};
}

}  // namespace

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return MLModelConfigurationUtils::defaultModelsDirectory(std::string(cacheFolderName(version)));
}

Result<void> AsrModels::ensureVocabulary(AsrModelVersion version, EncoderPrecision precision,
                                         const fs::path& directory) {
  const std::string file = modelFileNames(version, precision).vocabulary;
  // Built from the parent of the given directory and the version's cache folder name, the same two
  // parts that download hands to the repository. For /m/x and V3 this is
  // /m/parakeet-tdt-0.6b-v3/parakeet_vocab.json.
  const fs::path location = directory.parent_path() / cacheFolderName(version) / file;
  std::error_code ec;
  if (fs::exists(location, ec)) return {};
  logger().info("Vocabulary " + file + " missing after model download; fetching directly");
  // The folder name is the key into the catalogue; without a matching repository there is no
  // remote path to build a URL from.
  const auto repo = internal::repoOfFolder(cacheFolderName(version));
  if (!repo) {
    return fail(
        asrModelsError(AsrModelsError::DownloadFailed, "no model repository for " + std::string(versionName(version))));
  }
  auto url = models::ModelRegistry::resolveModel(models::remotePath(*repo), file, "main");
  if (!url) return fail(url.error());
  auto bytes = models::ModelHub::fetchFile(*url, file, 4, 1.0);
  if (!bytes) return fail(bytes.error());
  if (auto written = writeAtomically(location, *bytes); !written) return written;
  // Whole kilobytes, rounded down: 1500 bytes are logged as 1 KB.
  logger().info("Downloaded vocabulary " + file + " (" + std::to_string(bytes->size() / 1024) + " KB)");
  return {};
}

Result<fs::path> AsrModels::download(std::optional<fs::path> to, bool force, AsrModelVersion version,
                                     EncoderPrecision precision, ModelRepository& repository) {
  const fs::path target = to.value_or(defaultCacheDirectory(version));
  logger().info("Downloading ASR models to: " + target.string());
  if (force) {
    std::error_code ec;
    if (fs::exists(target, ec)) {
      fs::remove_all(target, ec);
      // The caller asked for this folder to go: its own failure is the answer.
      if (ec) return fail(static_cast<std::errc>(ec.value()), ec.message(), target.string());
    }
  } else if (modelsExist(target, version, precision)) {
    logger().info("ASR models already present at: " + target.string());
    return target;
  }

  const ComputeUnits units = defaultConfiguration().computeUnits;
  const ModelFileNames names = modelFileNames(version, precision);
  std::vector<std::pair<std::string, ComputeUnits>> bundles;
  // A version with a fused encoder has no encoder bundle of its own, in line with
  // requiredModelFiles, so none is requested. Its preprocessor gets the default compute units,
  // while the preprocessor of the other versions is loaded for the CPU only.
  if (hasFusedEncoder(version)) {
    bundles = {{std::string(kPreprocessorFile), units}, {names.decoder, units}, {names.joint, units}};
  } else {
    bundles = {{std::string(kPreprocessorFile), ComputeUnits::CpuOnly},
               {names.encoder, units},
               {names.decoder, units},
               {names.joint, units}};
  }
  const std::optional<std::string> variant = modelVariant(version, precision);
  // loadModels takes one compute unit setting for all the names in a call, so bundles with
  // different settings need separate calls. The first failure ends the loop and is returned.
  for (const auto& [name, bundleUnits] : bundles) {
    // The repository fetches what is missing and proves the bundle loads; the model is dropped.
    auto loaded = repository.loadModels(cacheFolderName(version), {name}, target.parent_path(), bundleUnits, variant);
    if (!loaded) return fail(loaded.error());
    // A successful call can still return a map without this name, so the entry is checked before
    // the bundle counts as ready.
    if (!loaded->contains(name)) {
      return fail(asrModelsError(AsrModelsError::LoadingFailed, "Failed to load " + name));
    }
  }
  // This comes after the bundles because it does nothing when the file is already in place by
  // then.
  if (auto vocabulary = ensureVocabulary(version, precision, target); !vocabulary) {
    return fail(vocabulary.error());
  }
  logger().info("Successfully downloaded ASR models");
  return target;
}

Result<AsrModels> AsrModels::downloadAndLoad(std::optional<fs::path> to,
                                             std::optional<ModelConfiguration> configuration, AsrModelVersion version,
                                             EncoderPrecision precision,
                                             std::optional<ComputeUnits> encoderComputeUnits,
                                             ModelRepository& repository) {
  // Force is off, so files already present are reused. The load below uses the returned folder
  // rather than the argument, which may be empty and has been moved from.
  auto folder = download(std::move(to), false, version, precision, repository);
  if (!folder) return fail(folder.error());
  return load(*folder, std::move(configuration), version, precision, encoderComputeUnits, repository);
}

bool isModelValid(AsrModelVersion version, EncoderPrecision precision) {
  return isModelValid(AsrModels::defaultCacheDirectory(version), version, precision, compiledBundleLoader());
}

}  // namespace sonvexa::asr
