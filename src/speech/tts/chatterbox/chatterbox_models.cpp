/*
 * Brings the multilingual model repository to disk and opens all of it, or returns the first error
 * that cannot be repaired. The load makes the folder complete, opens the four stage models, then
 * reads tokenizer, tables and voice and checks them against each other. If that last step fails,
 * the auxiliary files are deleted, fetched again and read a second time; a stage model that fails
 * to open ends the load at once.
 */
#include "speech/tts/chatterbox/chatterbox_models.h"

#include <system_error>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/tts/common/tts_repository.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;
namespace Names = models::ModelNames::Chatterbox;

const AppLogger& ChatterboxModels::logger() {
  static const AppLogger kLogger("ChatterboxModels");
  return kLogger;
}

namespace {

// Stage bundles and auxiliary files in one set, so completeness check and download work from the
// same names and a name on both lists counts once.
std::set<std::string> requiredNames() {
  std::set<std::string> names(Names::requiredModels().begin(), Names::requiredModels().end());
  for (const auto& aux : Names::auxFiles()) names.insert(aux);
  return names;
}

// The default loader: it turns the concrete compiled model into the shared, read-only Model that
// the ModelLoader signature asks for, and passes an error on unchanged.
Result<std::shared_ptr<const Model>> openCompiled(const fs::path& bundle, const ModelConfiguration& configuration) {
  auto model = CompiledModel::load(bundle, configuration);
  if (!model) return fail(model.error());
  return std::shared_ptr<const Model>(std::move(*model));
}

}  // namespace

Result<ChatterboxModels::AuxAssets> ChatterboxModels::loadAuxAssets(const fs::path& repoDir) {
  auto tokenizer = ChatterboxTokenizer::load(repoDir / std::string(Names::tokenizerFile));
  if (!tokenizer) return fail(tokenizer.error());
  auto tables = ChatterboxTables::load(repoDir / std::string(Names::tablesFile));
  if (!tables) return fail(tables.error());
  auto voice = ChatterboxVoice::load(repoDir / std::string(Names::defaultVoiceFile));
  if (!voice) return fail(voice.error());
  // Each file can read well and still not fit the others, so the cross-checks run once all three
  // are in memory.
  if (auto checked = tables->checkDimensions(*voice); !checked) return fail(checked.error());
  // The row count bounds the ids, as a token id selects a row of the text embedding. It has to be
  // read before the tables are moved into their shared object below.
  if (auto ids = (*tokenizer)->checkIds(tables->textEmb.rows); !ids) return fail(ids.error());
  return AuxAssets{std::move(*tokenizer), std::make_shared<const ChatterboxTables>(std::move(*tables)),
                   std::make_shared<const ChatterboxVoice>(std::move(*voice))};
}

// Skips by presence alone, without looking at the content, so a damaged file has to be removed
// before this can replace it. Stops at the first fetch that fails.
Result<void> ChatterboxModels::fetchAuxFiles(const fs::path& repoDir) {
  for (const auto& name : Names::auxFiles()) {
    std::error_code ec;
    if (fs::exists(repoDir / name, ec)) continue;
    auto fetched = TtsRepository::fetchFile(models::Repo::chatterbox, name, repoDir / name, "chatterbox " + name);
    if (!fetched) return fetched;
  }
  return {};
}

Result<ChatterboxModels> ChatterboxModels::load(const std::optional<fs::path>& directory,
                                                const models::ProgressHandler& progress, const ModelLoader& loader) {
  auto root = TtsRepository::modelsRoot(directory);
  if (!root) return fail(root.error());
  const std::set<std::string> required = requiredNames();
  const fs::path expected = *root / models::folderName(models::Repo::chatterbox);
  // Whole means every file at the size recorded when it arrived, not merely present.
  if (TtsRepository::isComplete(expected, required))
    logger().info("Chatterbox assets found in cache at " + expected.string());
  else logger().info("Downloading Chatterbox Multilingual model files from HuggingFace\u2026");
  // Runs for a complete folder too; the check above only chooses the log line.
  auto repoDir = TtsRepository::ensure(models::Repo::chatterbox, directory, required, std::nullopt, progress);
  if (!repoDir) return fail(repoDir.error());

  // Filled step by step and returned only at the end, so a caller never gets a partly loaded set.
  ChatterboxModels out;
  out.repoDir = *repoDir;
  ModelConfiguration configuration;
  configuration.computeUnits = ComputeUnits::CpuAndGpu;
  // The conditional yields a temporary, which the const reference keeps alive until the function
  // returns.
  const ModelLoader& open = loader ? loader : ModelLoader(openCompiled);
  // Each pair ties a file name to the address of its field, so the assignment in the loop writes
  // straight into the result.
  for (auto [name, target] : {std::pair{Names::prefillFile, &out.prefill}, std::pair{Names::decodeFile, &out.decode},
                              std::pair{Names::flowFile, &out.flow}, std::pair{Names::vocoderFile, &out.vocoder}}) {
    auto model = open(*repoDir / std::string(name), configuration);
    if (!model) return fail(model.error());
    *target = std::move(*model);
  }

  auto aux = loadAuxAssets(*repoDir);
  if (!aux) {
    // Refers into the failed result, so it must not be used once that result is assigned again
    // below.
    const Error& first = aux.error();
    // Tested before anything is deleted: offline, a removed file could not be replaced.
    if (models::ModelHub::offlineMode()) {
      logger().error("Offline mode: aux assets failed to load and re-fetch blocked. " + first.message);
      return fail(first);
    }
    // A cancelled load says nothing about the files, so they are kept.
    if (models::RetryPolicy::isCancellation(first)) return fail(first);
    logger().error("Aux assets failed to load (" + first.message + "); re-fetching");
    // All of them go, because a failed cross-check does not tell which file is wrong and the fetch
    // would skip any that remained.
    for (const auto& name : Names::auxFiles()) {
      std::error_code ec;
      fs::remove(*repoDir / name, ec);  // an absent file is fine
    }
    if (auto fetched = fetchAuxFiles(*repoDir); !fetched) return fail(fetched.error());
    // The second and last attempt; its error goes to the caller.
    aux = loadAuxAssets(*repoDir);
    if (!aux) return fail(aux.error());
    // The repaired files have new sizes; record them so the next start trusts the folder.
    if (auto recorded = TtsRepository::recordManifest(*repoDir); !recorded)
      logger().warning("Could not record the repaired Chatterbox files: " + recorded.error().message);
  }
  out.tokenizer = std::move(aux->tokenizer);
  out.tables = std::move(aux->tables);
  out.voice = std::move(aux->voice);
  return out;
}

}  // namespace sonvexa::tts
