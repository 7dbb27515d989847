/*
 * Finds, fetches and loads the model sets described by a LanguageModelSpec. download returns early
 * when modelsExist accepts the folder and otherwise asks the repository for the bundles. load asks
 * the repository for the bundles too, picks the models out of the returned map by file name, and
 * then reads the vocabulary from disk itself. In both cases the repository gets the folder's
 * parent and spec.repositoryFolder, not the folder's own last name.
 */
#include "speech/asr/language_models.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model_configuration.h"

namespace sonvexa::asr {

namespace {

namespace fs = std::filesystem;

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Reads a string that is a decimal int from end to end: "+12" gives 12, while "12a", " 12", an
// empty string and a number too large for int give nothing.
std::optional<int> decimalId(std::string_view s) {
  // from_chars accepts a leading minus but not a plus, so the plus has to go first.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both tests are needed: the error code reports overflow or missing digits, the end pointer
  // reports trailing text such as the "a" in "12a".
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

Result<Vocabulary> readVocabulary(const fs::path& file) {
  if (!present(file)) return fail(asrModelsError(AsrModelsError::ModelNotFound, "vocab.json", file));
  auto unexpected = [] {
    return fail(asrModelsError(AsrModelsError::LoadingFailed,
                               "Failed to parse vocab.json - expected array or dictionary format"));
  };
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  // This catches a file that could not be opened. An empty file gets past it and is rejected by
  // the shape checks below.
  if (!in && !in.eof()) return unexpected();
  // With exceptions turned off, malformed JSON becomes a discarded value, which is neither array
  // nor object and so ends in the last branch.
  const nlohmann::json j = nlohmann::json::parse(buffer.str(), nullptr, false);
  Vocabulary vocabulary;
  // In the array form the position is the token id: ["a","b"] maps 0 to "a" and 1 to "b". One
  // entry that is not a string rejects the whole file, since skipping it would hide a gap in the
  // ids.
  if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (!j[i].is_string()) return unexpected();
      vocabulary[static_cast<int>(i)] = j[i].get<std::string>();
    }
  } else if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!it.value().is_string()) return unexpected();
      // In the object form the key is the id, so {"5":"a"} maps 5 to "a". A key that is not a
      // decimal number is skipped, but a value that is not a string has already rejected the file.
      if (auto id = decimalId(it.key())) vocabulary[*id] = it.value().get<std::string>();
    }
  } else {
    return unexpected();
  }
  return vocabulary;
}

}  // namespace

std::string LanguageModelSpec::encoderFor(bool useInt8Encoder) const {
  // The fp32 file is used only when the spec offers one, int8 was not asked for, and a file name
  // is set; otherwise the answer is encoderFileName.
  if (!hasFp32Encoder || useInt8Encoder) return encoderFileName;
  return fp32EncoderFileName.value_or(encoderFileName);
}

std::string LanguageModelSpec::encoderLabel(bool useInt8Encoder) const {
  if (!hasFp32Encoder) return "default";
  return useInt8Encoder ? "int8" : "fp32";
}

namespace language_models {

ModelConfiguration defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::CpuAndAccelerator);
}

fs::path defaultCacheDirectory(const LanguageModelSpec& spec) {
  return MLModelConfigurationUtils::defaultModelsDirectory(spec.repositoryFolder);
}

// With two encoders on offer, a true answer does not tell which one is there. load therefore names
// the exact file it wants to the repository.
bool modelsExist(const LanguageModelSpec& spec, const fs::path& folder) {
  if (!present(folder / spec.preprocessorFileName) || !present(folder / spec.decoderFileName)) return false;
  if (spec.hasFp32Encoder && spec.fp32EncoderFileName) {
    if (!present(folder / spec.encoderFileName) && !present(folder / *spec.fp32EncoderFileName)) return false;
  } else if (!present(folder / spec.encoderFileName)) {
    return false;
  }
  if (spec.jointFileName && !present(folder / *spec.jointFileName)) return false;
  return present(folder / spec.vocabularyFileName);
}

Result<LanguageModelSet> load(const LanguageModelSpec& spec, const fs::path& from, bool useInt8Encoder,
                              std::optional<ModelConfiguration> configuration, ModelRepository& repository) {
  const AppLogger logger(spec.loggerCategory);
  logger.info("Loading " + spec.displayName + " models from: " + from.string());
  const ModelConfiguration config = configuration.value_or(defaultConfiguration());
  const std::string encoderFile = spec.encoderFor(useInt8Encoder);
  std::vector<std::string> names{spec.preprocessorFileName, encoderFile, spec.decoderFileName};
  if (spec.jointFileName) names.push_back(*spec.jointFileName);

  auto loaded =
      repository.loadModels(spec.repositoryFolder, names, from.parent_path(), config.computeUnits, std::nullopt);
  if (!loaded) return fail(loaded.error());
  // A name missing from the map becomes a null pointer, so the null checks below cover an absent
  // entry as well as an empty one.
  auto find = [&](const std::string& name) -> std::shared_ptr<const Model> {
    auto it = loaded->find(name);
    return it == loaded->end() ? nullptr : it->second;
  };
  LanguageModelSet set;
  set.preprocessor = find(spec.preprocessorFileName);
  set.encoder = find(encoderFile);
  set.decoder = find(spec.decoderFileName);
  if (!set.preprocessor || !set.encoder || !set.decoder) {
    return fail(
        asrModelsError(AsrModelsError::LoadingFailed,
                       "Failed to load " + spec.displayName + " models (preprocessor, encoder, or decoder missing)"));
  }
  // The joint is checked only when the spec names one. A null joint in a returned set therefore
  // means that the spec has none, not that loading it failed.
  if (spec.jointFileName) {
    set.joint = find(*spec.jointFileName);
    if (!set.joint) {
      return fail(asrModelsError(AsrModelsError::LoadingFailed, "Failed to load " + spec.displayName + " joint model"));
    }
  }
  logger.info("Loaded preprocessor, encoder (" + spec.encoderLabel(useInt8Encoder) + "), decoder" +
              (set.joint ? ", and joint" : ""));

  const fs::path vocabularyFile = from / spec.vocabularyFileName;
  auto vocabulary = readVocabulary(vocabularyFile);
  if (!vocabulary) return fail(vocabulary.error());
  logger.info("Loaded " + spec.displayName + " vocabulary with " + std::to_string(vocabulary->size()) +
              " tokens from " + vocabularyFile.string());
  logger.info("Successfully loaded " + spec.displayName + " models with " + std::to_string(vocabulary->size()) +
              " tokens");
  // The set keeps the whole configuration, although only its compute units were passed to the
  // repository.
  set.configuration = config;
  set.vocabulary = std::move(*vocabulary);
  set.blankId = spec.blankId;
  return set;
}

Result<fs::path> download(const LanguageModelSpec& spec, std::optional<fs::path> to, bool useInt8Encoder,
                          bool downloadBothEncoders, bool force, ModelRepository& repository) {
  const AppLogger logger(spec.loggerCategory);
  const fs::path target = to.value_or(defaultCacheDirectory(spec));
  logger.info("Preparing " + spec.displayName + " models at: " + target.string());
  // Forcing also skips the presence check, so the repository is asked for the bundles even if the
  // folder was complete before.
  if (force) {
    std::error_code ec;
    if (fs::exists(target, ec)) {
      fs::remove_all(target, ec);
      // The caller asked for this folder to go: its own failure is the answer.
      if (ec) return fail(static_cast<std::errc>(ec.value()), ec.message(), target.string());
    }
  } else if (modelsExist(spec, target)) {
    logger.info(spec.displayName + " models already present at: " + target.string());
    return target;
  }
  const std::string chosen = spec.encoderFor(useInt8Encoder);
  std::vector<std::string> names{spec.preprocessorFileName, spec.decoderFileName, chosen};
  if (spec.hasFp32Encoder && downloadBothEncoders && spec.fp32EncoderFileName) {
    // Adds the encoder that was not chosen: with useInt8Encoder the chosen file is
    // encoderFileName, so the fp32 one is added, and the other way round without it. Reversing
    // this would list one encoder twice and leave the other out.
    names.push_back(useInt8Encoder ? *spec.fp32EncoderFileName : spec.encoderFileName);
  }
  if (spec.jointFileName) names.push_back(*spec.jointFileName);
  // The repository proves each bundle loads; only the files left in the folder matter here.
  auto loaded = repository.loadModels(spec.repositoryFolder, names, target.parent_path(),
                                      ComputeUnits::CpuAndAccelerator, std::nullopt);
  if (!loaded) return fail(loaded.error());
  logger.info("Successfully downloaded " + spec.displayName + " models");
  return target;
}

}  // namespace language_models

}  // namespace sonvexa::asr
