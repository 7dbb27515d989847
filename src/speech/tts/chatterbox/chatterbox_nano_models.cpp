/*
 * Brings the Nano repository for one output capacity to disk and opens it as a single model set. A
 * folder that is not complete is downloaded, topped up with any auxiliary file still absent and
 * recorded; then the four stage models are opened and the tokenizer, tables and voice are read and
 * cross-checked. A failure in that last group leads to one repair, in which the auxiliary files
 * are deleted, fetched and read again. Errors from the stage models are returned without a repair.
 */
#include "speech/tts/chatterbox/chatterbox_nano_models.h"

#include <set>
#include <string>
#include <system_error>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/common/tts_repository.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;
namespace names = models::ModelNames::ChatterboxNano;

namespace {

const AppLogger& logger() {
  static const AppLogger log("ChatterboxNanoModels");
  return log;
}

// The stage files depend on the capacity, so a folder that is complete for one capacity can still
// be incomplete for the other.
std::set<std::string> allNames(ChatterboxNanoOutputCapacity capacity) {
  auto required = names::requiredModels(capacity);
  std::set<std::string> all(required.begin(), required.end());
  for (const auto& aux : names::auxFiles()) all.insert(aux);
  return all;
}

// Without a record the next start checks the files against the hub again; the load still stands.
void recordFiles(const fs::path& repoDir) {
  if (auto r = TtsRepository::recordManifest(repoDir); !r)
    logger().warning("Could not record the files of chatterbox-nano: " + r.error().message);
}

// Opens bundles with the compiled runtime and hands them out as shared, read-only models; used
// when the caller passes an empty loader.
ChatterboxNanoModels::ModelLoader defaultLoader() {
  return [](const fs::path& bundle, const ModelConfiguration& configuration) -> Result<std::shared_ptr<const Model>> {
    auto model = CompiledModel::load(bundle, configuration);
    if (!model) return fail(model.error());
    return std::shared_ptr<const Model>(std::move(*model));
  };
}

}  // namespace

// Checks shapes only, not values. Widths must match exactly, while the tables may have more rows
// than the vocabulary needs.
Result<void> ChatterboxNanoModels::checkDimensions(const ChatterboxNanoTables& tables, const ChatterboxVoice& voice) {
  namespace C = ChatterboxNanoConstants;
  // Speech ids run up to the stop token 6562, so the speech table needs at least 6563 rows.
  if (tables.textEmb.cols != C::hiddenSize || tables.speechEmb.cols != C::hiddenSize ||
      tables.textEmb.rows < C::textVocabSize || tables.speechEmb.rows < C::outputVocabSize)
    return chatterboxFailure(ChatterboxError::MalformedAsset, "tables dimensions mismatch");
  // Each prompt token stands for two mel frames: 250 tokens need exactly 500 rows of 80 values.
  // The limit of 1000 rows therefore allows at most 500 prompt tokens, and it is the standard
  // bucket whichever capacity is loaded.
  if (voice.condEmb.cols != C::hiddenSize || voice.promptFeat.cols != 80 || voice.promptFeat.rows > C::melFrameBucket ||
      voice.promptFeat.rows != 2 * static_cast<int64_t>(voice.promptTokens.size()) || voice.embedding.size() != 192)
    return chatterboxFailure(ChatterboxError::MalformedAsset, "voice dimensions mismatch");
  return {};
}

// Reads the three assets in turn and gives up at the first error, so the result is either complete
// and consistent or an error.
Result<ChatterboxNanoModels::AuxAssets> ChatterboxNanoModels::loadAuxAssets(const fs::path& repoDir) {
  auto tokenizer = ChatterboxNanoTokenizer::load(repoDir / names::vocabFile, repoDir / names::mergesFile,
                                                 repoDir / names::addedTokensFile);
  if (!tokenizer) return fail(tokenizer.error());

  // Created non-const so that the two tables can be moved in; it becomes read-only when it is
  // handed over in the result.
  auto tables = std::make_shared<ChatterboxNanoTables>();
  {
    // The file's bytes are released when this scope ends; only the two tables stay.
    auto file = openChatterboxSafetensors(repoDir / names::tablesFile);
    if (!file) return fail(file.error());
    auto text = readChatterboxTable(*file, "text_emb");
    if (!text) return fail(text.error());
    auto speech = readChatterboxTable(*file, "speech_emb");
    if (!speech) return fail(speech.error());
    tables->textEmb = std::move(*text);
    tables->speechEmb = std::move(*speech);
  }
  auto voice = ChatterboxVoice::load(repoDir / names::defaultVoiceFile);
  if (!voice) return fail(voice.error());

  if (auto ok = checkDimensions(*tables, *voice); !ok) return fail(ok.error());
  // Comes after the shape check, so the row count used as the bound for token ids is already known
  // to cover the text vocabulary.
  if (auto ok = (*tokenizer)->checkIds(tables->textEmb.rows); !ok) return fail(ok.error());
  return AuxAssets{std::move(*tokenizer), std::move(tables),
                   std::make_shared<const ChatterboxVoice>(std::move(*voice))};
}

// Only absent files are fetched, whatever the present ones contain, so the repair in load deletes
// them first. The first failed fetch ends the loop and leaves the files fetched so far in place.
Result<void> ChatterboxNanoModels::fetchAuxFiles(const fs::path& repoDir) {
  for (const auto& name : names::auxFiles()) {
    const fs::path target = repoDir / name;
    std::error_code ec;
    if (fs::exists(target, ec)) continue;
    const std::string description = "chatterbox-nano " + name;
    if (auto r = TtsRepository::fetchFile(models::Repo::chatterboxNano, name, target, description); !r)
      return fail(r.error());
  }
  return {};
}

Result<ChatterboxNanoModels> ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                        ChatterboxNanoOutputCapacity capacity,
                                                        const models::ProgressHandler& progress,
                                                        const ModelLoader& loader) {
  auto root = TtsRepository::modelsRoot(directory);
  if (!root) return fail(root.error());
  const fs::path repoDir = *root / models::folderName(models::Repo::chatterboxNano);

  // Presence means the recorded sizes still hold, so a truncated file is fetched again.
  if (TtsRepository::isComplete(repoDir, allNames(capacity))) {
    logger().info("Chatterbox Nano assets found in cache at " + repoDir.string());
  } else {
    logger().info("Downloading Chatterbox Nano model files from HuggingFace\u2026");
    // Stays empty for the standard capacity; only extended names a variant to the download.
    std::optional<std::string> variant;
    if (capacity == ChatterboxNanoOutputCapacity::extended) variant = models::rawValue(capacity);
    // The auxiliary files go to the hub download too, so each is checked against the listing's
    // size and hash; the direct fetch below only fills what the listing lacked.
    auto downloaded =
        TtsRepository::ensure(models::Repo::chatterboxNano, directory, allNames(capacity), variant, progress);
    if (!downloaded) return fail(downloaded.error());
    if (auto r = fetchAuxFiles(repoDir); !r) return fail(r.error());
    // Recorded last, so that the record also covers files which the direct fetch has just added.
    recordFiles(repoDir);
  }

  // The const reference extends the life of the temporary that the conditional creates, so the
  // loader lasts through the loop below.
  const ModelLoader& open = loader ? loader : defaultLoader();
  ModelConfiguration configuration;
  configuration.computeUnits = ComputeUnits::CpuAndGpu;
  ChatterboxNanoModels m;
  m.capacity = capacity;
  m.repoDir = repoDir;
  // Each slot is the address of a field in the set being built. Flow model and vocoder take the
  // same capacity, because the mel frames of the one are the input of the other and both have
  // fixed sizes.
  for (auto [slot, file] :
       {std::pair{&m.prefill, std::string(names::prefillFile)}, std::pair{&m.decode, std::string(names::decodeFile)},
        std::pair{&m.flow, std::string(flowModelFile(capacity))},
        std::pair{&m.vocoder, std::string(vocoderFile(capacity))}}) {
    auto model = open(repoDir / file, configuration);
    // Ends the load at the first bundle that does not open; those already opened are released with
    // the local set.
    if (!model) return fail(model.error());
    *slot = std::move(*model);
  }

  auto aux = loadAuxAssets(repoDir);
  if (!aux) {
    // A reference into the failed result, valid only until that result is assigned again after the
    // fetch.
    const Error& e = aux.error();
    // Offline the files are left as they are, since deleting them would lose what cannot be
    // fetched again.
    if (models::ModelHub::offlineMode()) {
      logger().error("Offline mode: aux assets failed to load and re-fetch blocked. " + e.message);
      return fail(e);
    }
    // Cancellation is no sign of a bad file, so it is passed on without a repair.
    if (models::RetryPolicy::isCancellation(e)) return fail(e);
    logger().error("Aux assets failed to load (" + e.message + "); re-fetching");
    // Every auxiliary file is dropped, as the error may come from two files that do not fit each
    // other, and one left behind would be skipped by the fetch.
    for (const auto& name : names::auxFiles()) {
      std::error_code ec;
      fs::remove(repoDir / name, ec);  // an absent file is fine
    }
    if (auto r = fetchAuxFiles(repoDir); !r) return fail(r.error());
    // Tried once more and no further; a second failure is returned to the caller.
    aux = loadAuxAssets(repoDir);
    if (!aux) return fail(aux.error());
    // The record made earlier describes the replaced files, so it is renewed, and only after the
    // new ones have passed the checks.
    recordFiles(repoDir);
  }
  // Reached with assets from either the first read or the repair; only the pointers move, not the
  // data.
  m.tokenizer = std::move(aux->tokenizer);
  m.tables = std::move(aux->tables);
  m.voice = std::move(aux->voice);
  return m;
}

}  // namespace sonvexa::tts
