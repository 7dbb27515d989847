/*
 * Builds one AsrModels set from a vocabulary file and a folder of model bundles, and checks such
 * folders without keeping what it opens. There are two loading routes: loadLocal passes bundle
 * paths to a loader given by the caller, while load asks a ModelRepository for one bundle at a
 * time and looks beside the folder it is given. Both run the same vocabulary check and return
 * either a filled set or the first error that is not tolerated. The existence and validity checks
 * rebuild the same parent-plus-version path that load uses, so their answer is about the folder
 * load would read.
 */
#include "speech/asr/asr_models.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/asr/asr_types.h"
#include "speech/asr/model_sources.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::asr {

namespace {

const AppLogger& logger() {
  static const AppLogger kLogger("AsrModels");
  return kLogger;
}

Unexpected loadingFailed(const std::string& message) {
  return fail(asrModelsError(AsrModelsError::LoadingFailed, message));
}

// The path is tested before the loader runs, so a missing bundle comes back as ModelNotFound with
// its location instead of whatever the loader would report. Of `base` only the low-precision flag
// is carried over; the compute units come from the caller, because the bundles of one set can run
// on different units.
Result<std::shared_ptr<const Model>> loadBundle(const std::filesystem::path& folder, std::string_view name,
                                                ComputeUnits units, const ModelConfiguration& base,
                                                const BundleLoader& loader) {
  const std::filesystem::path location = folder / name;
  std::error_code ec;
  if (!std::filesystem::exists(location, ec)) {
    return fail(asrModelsError(AsrModelsError::ModelNotFound, std::string(name), location));
  }
  ModelConfiguration config;
  config.computeUnits = units;
  config.allowLowPrecisionAccumulationOnGpu = base.allowLowPrecisionAccumulationOnGpu;
  return loader(location, config);
}

// Accepts an optional sign and decimal digits only, like the id keys of the object form.
std::optional<int> parseId(const std::string& key) {
  std::string_view s = key;
  // std::from_chars takes a leading minus but not a plus, so the plus is removed by hand: "+12"
  // gives 12, and a lone "+" is left empty and rejected.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Parsing stops at the first character that is no digit without reporting an error, so the end
  // pointer is compared too: "12a" is refused although 12 was read. A number too large for int is
  // refused through `ec`.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// `location` shows up only in the ModelNotFound message. `text` is also handed to Error::of on its
// own, next to the finished sentence.
Error asrModelsError(AsrModelsError code, const std::string& text, const std::filesystem::path& location) {
  std::string message;
  switch (code) {
    case AsrModelsError::ModelNotFound: message = "ASR model '" + text + "' not found at: " + location.string(); break;
    case AsrModelsError::DownloadFailed: message = "Failed to download ASR models: " + text; break;
    case AsrModelsError::LoadingFailed: message = "Failed to load ASR models: " + text; break;
    case AsrModelsError::ModelCompilationFailed:
      message = "Failed to compile ASR models: " + text + ". Try deleting the models and re-downloading.";
      break;
  }
  return Error::of(code, std::move(message), text);
}

ModelRepository::FailureKind ModelRepository::classifyFailure(const Error& error) const {
  return error.is(AsrError::Cancelled) ? FailureKind::Cancellation : FailureKind::Ordinary;
}

// `repositoryFolder` has to be a non-empty relative name: an empty one would make the path the
// models root itself, and an absolute one would replace the root. The error_code overload keeps a
// failed removal from throwing.
void ModelRepository::deleteCache(std::string_view repositoryFolder, const std::filesystem::path& modelsRoot) const {
  std::error_code ec;
  std::filesystem::remove_all(modelsRoot / repositoryFolder, ec);
}

void ModelRepository::diagnoseLoadFailure(std::string_view, const std::filesystem::path&,
                                          const std::vector<std::string>&) const {}

// Does not test that the bundle exists, unlike the helper of the same name above; a missing path
// is left to the runtime loader to report.
Result<std::shared_ptr<const Model>> ModelRepository::loadBundle(const std::filesystem::path& bundle,
                                                                 const ModelConfiguration& configuration) const {
  return compiledBundleLoader()(bundle, configuration);
}

ModelConfiguration AsrModels::defaultConfiguration() {
  ModelConfiguration c;
  c.allowLowPrecisionAccumulationOnGpu = true;
  c.computeUnits = ComputeUnits::CpuAndAccelerator;
  return c;
}

ModelConfiguration AsrModels::optimizedConfiguration(bool enableFp16) {
  ModelConfiguration c;
  // Only the presence of the variable counts, so CI=false selects the CPU just as CI=true does.
  c.computeUnits = std::getenv("CI") ? ComputeUnits::CpuOnly : ComputeUnits::CpuAndAccelerator;
  c.allowLowPrecisionAccumulationOnGpu = enableFp16;
  return c;
}

Result<Vocabulary> AsrModels::loadVocabulary(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    logger().warning("Vocabulary file not found at " + file.string() +
                     ". Please ensure the vocab file is downloaded with the models.");
    return fail(asrModelsError(AsrModelsError::ModelNotFound, file.filename().string(), file));
  }
  // The precise reason and the path go to the log only; the caller gets the same fixed text for a
  // file that cannot be opened, cannot be read or is not JSON.
  auto parsingFailed = [&](const std::string& why) {
    logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + why);
    return loadingFailed("Vocabulary parsing failed");
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return parsingFailed("the file could not be opened");
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return parsingFailed("the file could not be read");
  // With exceptions switched off, broken JSON yields a discarded value instead of a throw, which
  // the next test turns into an error.
  nlohmann::json j = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (j.is_discarded()) return parsingFailed("the file is not valid JSON");
  Vocabulary vocabulary;
  if (j.is_array()) {
    // The position in the array is the id: ["a", "b"] gives 0 for "a" and 1 for "b". One element
    // that is no string rejects the whole file, since skipping it would leave a hole in the ids.
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (!j[i].is_string()) return loadingFailed("Vocabulary file has unexpected format");
      vocabulary[static_cast<int>(i)] = j[i].get<std::string>();
    }
  } else if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!it.value().is_string()) return loadingFailed("Vocabulary file has unexpected format");
      // A key that is no decimal id is passed over, but its value has been checked already, so
      // {"note": 5} fails while {"note": "x"} is ignored. Keys are visited in sorted order, so
      // with both "+5" and "5" present the piece of "5" is the one that stays.
      if (auto id = parseId(it.key())) vocabulary[*id] = it.value().get<std::string>();
    }
  } else {
    return loadingFailed("Vocabulary file has unexpected format");
  }
  logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
  return vocabulary;
}

// With a blank id of 1024 the ids 0 to 1023 must be present; the blank itself and ids above it are
// not asked for. The loop ends at the first gap, and an empty vocabulary fails whatever the blank
// id is.
Result<void> AsrModels::checkVocabularyCoversBlank(const Vocabulary& vocabulary, AsrModelVersion version) {
  const int blank = blankId(version);
  bool complete = !vocabulary.empty();
  for (int id = 0; complete && id < blank; ++id) complete = vocabulary.contains(id);
  if (!complete) return loadingFailed("Local vocabulary must contain every token before the blank ID");
  return {};
}

Result<AsrModels> AsrModels::loadLocal(const std::filesystem::path& folder, AsrModelVersion version,
                                       std::optional<ModelConfiguration> configuration, EncoderPrecision precision,
                                       std::optional<ComputeUnits> encoderComputeUnits, const BundleLoader& loader) {
  const ModelConfiguration config = configuration.value_or(defaultConfiguration());
  const ModelFileNames names = modelFileNames(version, precision);
  // The vocabulary is read and checked before any bundle, so a bad one is reported without the
  // cost of loading a model.
  auto vocabulary = loadVocabulary(folder / names.vocabulary);
  if (!vocabulary) return fail(vocabulary.error());
  if (auto covered = checkVocabularyCoversBlank(*vocabulary, version); !covered) {
    return fail(covered.error());
  }
  AsrModels set;
  if (!hasFusedEncoder(version)) {
    // `encoderComputeUnits` overrides the units of this bundle alone; for a fused version it has
    // no effect.
    auto encoder = loadBundle(folder, names.encoder, encoderComputeUnits.value_or(config.computeUnits), config, loader);
    if (!encoder) return fail(encoder.error());
    set.encoder = *encoder;
  }
  std::error_code ec;
  // The CTC head may be absent, but once its bundle is there a failure to load it fails the whole
  // call. That is stricter than load, which only logs such a failure, and it applies to every
  // version.
  if (std::filesystem::exists(folder / kCtcHeadFile, ec)) {
    auto ctc = loadBundle(folder, kCtcHeadFile, config.computeUnits, config, loader);
    if (!ctc) return fail(ctc.error());
    set.ctcHead = *ctc;
  }
  // The split front end only computes features; it stays on the CPU.
  const ComputeUnits preUnits = hasFusedEncoder(version) ? config.computeUnits : ComputeUnits::CpuOnly;
  auto pre = loadBundle(folder, kPreprocessorFile, preUnits, config, loader);
  if (!pre) return fail(pre.error());
  auto dec = loadBundle(folder, names.decoder, config.computeUnits, config, loader);
  if (!dec) return fail(dec.error());
  auto joint = loadBundle(folder, names.joint, config.computeUnits, config, loader);
  if (!joint) return fail(joint.error());
  set.preprocessor = *pre;
  set.decoder = *dec;
  set.joint = *joint;
  set.configuration = config;
  set.vocabulary = std::move(*vocabulary);
  set.version = version;
  return set;
}

Result<AsrModels> AsrModels::load(const std::filesystem::path& folder, std::optional<ModelConfiguration> configuration,
                                  AsrModelVersion version, EncoderPrecision precision,
                                  std::optional<ComputeUnits> encoderComputeUnits, ModelRepository& repository) {
  logger().info("Loading ASR models from: " + folder.string());
  const ModelConfiguration config = configuration.value_or(defaultConfiguration());
  const ModelFileNames names = modelFileNames(version, precision);
  // Everything is resolved from the parent: for models/x the bundles and vocabulary are taken from
  // models plus the version's own folder name, whatever x is.
  const std::filesystem::path root = folder.parent_path();
  const std::string repo(cacheFolderName(version));
  const std::optional<std::string> variant = modelVariant(version, precision);

  // Has three outcomes: an error from the repository, a null pointer when the returned map lacks
  // the name, or the model. Callers must test for the null as well, and each turns it into its own
  // message. Names are requested one by one because a repository call takes a single compute-unit
  // setting.
  auto obtain = [&](const std::string& name, ComputeUnits units, std::string_view fromRepo,
                    const std::optional<std::string>& withVariant) -> Result<std::shared_ptr<const Model>> {
    auto loaded = repository.loadModels(fromRepo, {name}, root, units, withVariant);
    if (!loaded) return fail(loaded.error());
    auto it = loaded->find(name);
    return it == loaded->end() ? std::shared_ptr<const Model>() : it->second;
  };

  struct Spec {
    std::string file;
    ComputeUnits units;
  };
  std::vector<Spec> frontEnd;
  if (hasFusedEncoder(version)) {
    frontEnd.push_back({std::string(kPreprocessorFile), config.computeUnits});
  } else {
    frontEnd.push_back({std::string(kPreprocessorFile), ComputeUnits::CpuOnly});
    frontEnd.push_back({names.encoder, encoderComputeUnits.value_or(config.computeUnits)});
  }
  std::map<std::string, std::shared_ptr<const Model>> kept;
  for (const Spec& spec : frontEnd) {
    auto model = obtain(spec.file, spec.units, repo, variant);
    if (!model) return fail(model.error());
    if (*model) {
      kept[spec.file] = *model;
      logger().info("Loaded " + spec.file + " with compute units: " + std::string(computeUnitsName(spec.units)));
    }
  }
  AsrModels set;
  // Looking up a bundle that was not kept inserts a null pointer, so the test below also catches a
  // name the repository left out.
  set.preprocessor = kept[std::string(kPreprocessorFile)];
  if (!set.preprocessor) return loadingFailed("Failed to load preprocessor model");
  if (!hasFusedEncoder(version)) {
    set.encoder = kept[names.encoder];
    if (!set.encoder) return loadingFailed("Failed to load encoder model (required for split frontend)");
  }
  auto dec = obtain(names.decoder, config.computeUnits, repo, variant);
  if (!dec) return fail(dec.error());
  if (!*dec) return loadingFailed("Failed to load decoder model");
  set.decoder = *dec;
  auto joint = obtain(names.joint, config.computeUnits, repo, variant);
  if (!joint) return fail(joint.error());
  if (!*joint) {
    std::string message = "Failed to load joint model " + names.joint;
    if (isV3Family(version)) {
      message += " (required for v3; delete the models directory to force a fresh download)";
    }
    return loadingFailed(message);
  }
  logger().info("Loaded " + names.joint);
  set.joint = *joint;

  if (version == AsrModelVersion::TdtCtc110m) {
    // The CTC head is optional: none of its failures fail the load. A copy placed beside the
    // version's own bundles is preferred to the head's repository.
    const std::filesystem::path local = root / cacheFolderName(AsrModelVersion::TdtCtc110m) / kCtcHeadFile;
    std::error_code ec;
    if (std::filesystem::exists(local, ec)) {
      ModelConfiguration ctcConfig;
      // Only the compute units are copied; the low-precision flag keeps the default of
      // ModelConfiguration, not the value in `config`.
      ctcConfig.computeUnits = config.computeUnits;
      if (auto head = repository.loadBundle(local, ctcConfig); head && *head) {
        logger().info("[Beta] Loaded CTC head model from local directory");
        set.ctcHead = *head;
      } else {
        logger().warning("CTC head model found but failed to load: " + local.string());
      }
    }
  }
  // Runs when there was no local copy and also when the local copy failed to load. The head lives
  // in its own repository folder, so the variant of the main bundles is not passed on.
  if (version == AsrModelVersion::TdtCtc110m && !set.ctcHead) {
    auto ctc = obtain(std::string(kCtcHeadFile), config.computeUnits, kCtcHeadFolder, std::nullopt);
    if (!ctc) {
      logger().warning("CTC head model not available: " + ctc.error().message);
    } else if (*ctc) {
      logger().info("[Beta] Loaded CTC head model from HF repo");
      set.ctcHead = *ctc;
    }
  }

  // Read after the bundles because the repository calls above may be what puts the missing files
  // into this folder. Moving it earlier could fail on a first load.
  auto vocabulary = loadVocabulary(root / repo / names.vocabulary);
  if (!vocabulary) return fail(vocabulary.error());
  if (auto covered = checkVocabularyCoversBlank(*vocabulary, version); !covered) {
    return fail(covered.error());
  }
  // This is the base configuration, not a record of what each bundle got: a split preprocessor
  // still ran with CpuOnly and the encoder may have had its own units.
  set.configuration = config;
  set.vocabulary = std::move(*vocabulary);
  set.version = version;
  logger().info("Successfully loaded all ASR models with optimized compute units");
  return set;
}

bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version, EncoderPrecision precision) {
  // `folder` should carry no trailing separator: the parent of models/x is models, but the parent
  // of models/x/ is models/x.
  const std::filesystem::path repo = folder.parent_path() / cacheFolderName(version);
  std::error_code ec;
  for (const std::string& name : requiredModelFiles(version, precision)) {
    // An error while looking, such as a denied directory, counts as a missing file, because exists
    // returns false when it sets `ec`.
    if (!std::filesystem::exists(repo / name, ec)) return false;
  }
  return std::filesystem::exists(repo / modelFileNames(version, precision).vocabulary, ec);
}

bool modelsExist(const std::filesystem::path& folder) {
  std::string path = folder.string();
  // The cast to unsigned char is required: std::tolower is undefined for the negative values a
  // plain char can hold in non-ASCII paths.
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  AsrModelVersion version = AsrModelVersion::V3;
  // The fused version's folder name contains no other's, but other names may sit beside it.
  for (AsrModelVersion v : {AsrModelVersion::TdtCtc110m, AsrModelVersion::V2, AsrModelVersion::V3,
                            AsrModelVersion::Redux, AsrModelVersion::Ultra, AsrModelVersion::TdtJa}) {
    // The whole path is searched, not just its last component, so a parent directory can decide
    // the version too. The first hit in the list wins when several names occur.
    if (path.find(cacheFolderName(v)) != std::string::npos) {
      version = v;
      break;
    }
  }
  return modelsExist(folder, version, EncoderPrecision::Int8);
}

// Bundles are loaded on the CPU only, so the result does not depend on an accelerator, and each
// model is released before the next one loads. The first failure ends the check. The vocabulary is
// tested for existence but not parsed, so a valid folder can still be rejected by load.
bool isModelValid(const std::filesystem::path& folder, AsrModelVersion version, EncoderPrecision precision,
                  const BundleLoader& loader) {
  if (!modelsExist(folder, version, precision)) {
    logger().info("Model validation failed: model files not found");
    return false;
  }
  const std::filesystem::path repo = folder.parent_path() / cacheFolderName(version);
  const ModelFileNames names = modelFileNames(version, precision);
  std::vector<std::pair<std::string, std::string>> bundles{{"Preprocessor", std::string(kPreprocessorFile)}};
  if (!hasFusedEncoder(version)) bundles.push_back({"Encoder", names.encoder});
  bundles.push_back({"Decoder", names.decoder});
  bundles.push_back({"Joint", names.joint});
  ModelConfiguration cpu;
  cpu.computeUnits = ComputeUnits::CpuOnly;
  for (const auto& [label, file] : bundles) {
    auto model = loader(repo / file, cpu);
    if (!model) {
      logger().error("Model validation failed: " + label + " - " + model.error().message);
      return false;
    }
  }
  return true;
}

}  // namespace sonvexa::asr
