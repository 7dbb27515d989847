/*
 * Turns a folder on disk into a loaded NeuTTS model set, fetching files first when the folder is
 * not whole. load picks the base folder, checks the engine folder below it against the full list
 * of entries, and on a gap runs the repository download followed by ensureSpeakerSamples. Both
 * paths end in loadFolder, which opens the three models and the tokenizer. The speaker samples are
 * only put on disk here, not parsed. The order matters: stale samples must be noted before the
 * repository download changes the records they are judged by.
 */
#include "speech/tts/neutts/neutts_models.h"

#include <set>
#include <system_error>

#include "speech/foundation/private_folder.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/asset_downloader.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/model_registry.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/frontend/tts_settings.h"
#include "speech/tts/neutts/neutts_constants.h"

namespace sonvexa::tts {

namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
  static const AppLogger log("NeuTtsModels");
  return log;
}

// The same relative string serves as manifest entry, as the key in the stale set, as path below
// the engine folder and as the tail of the download URL, so these must stay in step.
std::string sampleFile(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

// The three bundles and the tokenizer: what the repository download must bring.
std::set<std::string> repositoryFiles() {
  std::set<std::string> names(models::ModelNames::NeuTts::requiredModels().begin(),
                              models::ModelNames::NeuTts::requiredModels().end());
  names.insert(std::string(models::ModelNames::NeuTts::tokenizerFile));
  return names;
}

// Samples are added here but not in repositoryFiles, because they are fetched one by one rather
// than by the repository download. A speaker added to the constants thus makes an existing folder
// count as incomplete until its sample is there.
std::set<std::string> requiredEntries() {
  auto names = repositoryFiles();
  for (auto speaker : NeuTtsConstants::speakers) names.insert(sampleFile(speaker));
  return names;
}

// The failure text is prefixed with the file name, so the caller can tell which of the three
// models did not load.
Result<std::shared_ptr<const Model>> loadModel(const fs::path& folder, std::string_view name, ComputeUnits units) {
  ModelConfiguration configuration;
  configuration.computeUnits = units;
  auto model = CompiledModel::load(folder / std::string(name), configuration);
  if (!model) return neuTtsFailure(NeuTtsError::ModelLoadFailed, std::string(name) + ": " + model.error().message);
  return std::shared_ptr<const Model>(std::move(*model));
}

}  // namespace

Result<fs::path> NeuTtsModels::defaultBaseDirectory() {
  auto root = TtsCacheDirectory::ensure();
  if (!root) return fail(root.error());
  const fs::path base = *root / "Models";
  std::error_code ec;
  if (!fs::exists(base, ec)) {
    sonvexa::createPrivateDirectories(base, ec);
    if (ec) return neuTtsFailure(NeuTtsError::FileError, "cannot create " + base.string() + ": " + ec.message());
  }
  return base;
}

Result<NeuTtsModels> NeuTtsModels::load(const std::optional<fs::path>& directory,
                                        const models::ProgressHandler& progress) {
  fs::path base;
  if (directory) {
    base = *directory;
  } else {
    auto d = defaultBaseDirectory();
    if (!d) return fail(d.error());
    base = *d;
  }
  // With the base folder "/data/Models" the engine folder is "/data/Models/neutts-2e", whether the
  // base was given or is the default.
  const fs::path folder = base / std::string(folderName);
  // Whole means every entry is there at the size it arrived with, not merely named.
  if (TtsRepository::isComplete(folder, requiredEntries())) {
    logger().info("NeuTTS-2E assets found in cache at " + folder.string());
  } else {
    logger().info("Downloading NeuTTS-2E model files from HuggingFace\u2026");
    // Judged before the repository check records the folder's sizes afresh.
    std::set<std::string> staleSamples;
    // Each sample is tested alone, so one damaged file does not mark the other speakers' samples
    // for fetching.
    for (auto speaker : NeuTtsConstants::speakers)
      if (!TtsRepository::isComplete(folder, {sampleFile(speaker)})) staleSamples.insert(sampleFile(speaker));
    // The repository download runs even when only a speaker sample is missing.
    auto fetched = TtsRepository::download(models::Repo::neuTts, base, repositoryFiles(), std::nullopt, progress);
    // The download is given the base folder, while the steps after it read the engine folder
    // below; they rely on the files landing there.
    if (!fetched) return fail(fetched.error());
    if (auto samples = ensureSpeakerSamples(folder, staleSamples); !samples) return fail(samples.error());
  }
  return loadFolder(folder);
}

Result<NeuTtsModels> NeuTtsModels::loadFolder(const fs::path& engineFolder) {
  namespace names = models::ModelNames::NeuTts;
  NeuTtsModels set;
  set.repoDir = engineFolder;
  // Each model gets its own compute units, and the first one that fails ends the load with its
  // error.
  auto prefill = loadModel(engineFolder, names::prefillFile, ComputeUnits::All);
  if (!prefill) return fail(prefill.error());
  auto decode = loadModel(engineFolder, names::decodeFile, ComputeUnits::CpuAndGpu);
  if (!decode) return fail(decode.error());
  auto codec = loadModel(engineFolder, names::codecFile, ComputeUnits::CpuAndAccelerator);
  if (!codec) return fail(codec.error());
  auto tokenizer = NeuTtsBpeTokenizer::load(engineFolder / std::string(names::tokenizerFile));
  if (!tokenizer) return fail(tokenizer.error());
  // The set is filled only after all four parts have loaded, so a caller never receives one with a
  // null model or tokenizer.
  set.prefill = std::move(*prefill);
  set.decode = std::move(*decode);
  set.codec = std::move(*codec);
  set.tokenizer = std::move(*tokenizer);
  return set;
}

Result<void> NeuTtsModels::ensureSpeakerSamples(const fs::path& engineFolder, const std::set<std::string>& stale) {
  std::error_code ec;
  // The folder must exist before the loop, which writes straight into it.
  sonvexa::createPrivateDirectories(engineFolder / "samples", ec);
  if (ec) return fail(std::errc(ec.value()), ec.message(), (engineFolder / "samples").string());
  const std::string repo = models::ModelRegistry::resolvedRepoPath(models::remotePath(models::Repo::neuTts));
  bool fetchedAny = false;
  for (auto speaker : NeuTtsConstants::speakers) {
    const std::string file = sampleFile(speaker);
    // A sample recorded at another size than it arrived with is fetched again.
    if (!stale.contains(file) && TtsRepository::isComplete(engineFolder, {file})) continue;
    const std::string description = "neutts " + file;
    // The samples go through the hub's session, so its offline switch holds for them too.
    if (models::ModelHub::offlineMode()) return fail(models::HubError::networkDisabled(description));
    const std::string url = models::ModelRegistry::baseURL() + "/" + repo + "/resolve/main/" + file;
    // Failures reach the caller as the download and the write report them.
    auto body = models::AssetDownloader::fetchData(url, description, models::ModelHub::session(), logger());
    if (!body) return fail(body.error());
    // Each body is written before the next one is requested, so a later failure does not undo the
    // samples already stored.
    if (auto written = TtsRepository::writeAtomically(engineFolder / file, *body); !written) return written;
    fetchedAny = true;
  }
  // Recorded once after the loop, and only when something changed. A failure here is just logged,
  // since the samples themselves are on disk and loading can go on.
  if (fetchedAny) {
    if (auto recorded = TtsRepository::recordManifest(engineFolder); !recorded)
      logger().warning("Could not record the files of " + engineFolder.string() + ": " + recorded.error().message);
  }
  return {};
}

}  // namespace sonvexa::tts
