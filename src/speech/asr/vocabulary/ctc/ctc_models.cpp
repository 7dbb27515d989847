/*
 * Locates, downloads and opens the CTC model bundles with their vocabulary, and attaches CTC token
 * ids to custom vocabulary terms. Two routes lead to a CtcModels value: loadDirect opens the
 * bundles through a caller's loader, with a compiler as fallback, while load goes through the
 * model repository with one retry. Both finish by reading vocab.json from the model folder, so a
 * value is returned only when both models and the vocabulary were loaded. downloadAndLoad runs
 * download before load, and loadVocabularyWithCtcTokens opens the tokenizer only after that.
 * Failures travel back as Result errors.
 */
#include "speech/asr/vocabulary/ctc/ctc_models.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/asr/asr_types.h"
#include "speech/asr/vocabulary/custom_vocabulary.h"
#include "speech/asr/vocabulary/tokenizers/ctc_tokenizer.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::vocabulary {
namespace {

using asr::AsrModelsError;

// Built on the first call and shared afterwards; a function-local static does not depend on the
// initialisation order of globals in other sources.
const AppLogger& logger() {
  static const AppLogger instance("CtcModels");
  return instance;
}

// Takes an optional sign and one to nineteen digits, so "+7" and "007" both yield 7 while "", "-"
// and "1a" yield no value. Twenty digits are refused even when the leading ones are zeros.
std::optional<std::int64_t> decimalKey(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 19) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Nineteen digits can exceed the signed range; compare as unsigned before converting.
  unsigned long long v = 0;
  // The length limit above keeps this loop from wrapping: nineteen nines are about 1.0e19, below
  // the unsigned 64-bit maximum of about 1.8e19.
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  if (!negative && v > 9223372036854775807ULL) return std::nullopt;
  if (negative && v > 9223372036854775808ULL) return std::nullopt;
  // Negation happens in unsigned arithmetic, where it cannot overflow: for "-9223372036854775808"
  // v is 2^63, 0 - v is 2^63 again, and the cast gives the smallest signed value.
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

}  // namespace

// The three name functions test for Ctc110m alone, so an added enumerator would take the Ctc06b
// strings until each of them is extended.
std::string_view rawValue(CtcModelVariant v) { return v == CtcModelVariant::Ctc110m ? "ctc110m" : "ctc06b"; }

// The inverse of rawValue. The match is exact and case-sensitive, so "CTC110M" gives no value.
std::optional<CtcModelVariant> ctcModelVariantFromRaw(std::string_view raw) {
  if (raw == "ctc110m") return CtcModelVariant::Ctc110m;
  if (raw == "ctc06b") return CtcModelVariant::Ctc06b;
  return std::nullopt;
}

std::string_view displayName(CtcModelVariant v) {
  return v == CtcModelVariant::Ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

std::string_view folderName(CtcModelVariant v) {
  return v == CtcModelVariant::Ctc110m ? "parakeet-ctc-110m-coreml" : "parakeet-ctc-0.6b-coreml";
}

std::filesystem::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
  const auto base = applicationSupportFolder().value_or(std::filesystem::path("."));
  return base / "Sonvexa" / "Models" / std::string(folderName(variant));
}

ModelConfiguration CtcModels::defaultConfiguration() {
  ModelConfiguration c;
  c.allowLowPrecisionAccumulationOnGpu = true;
  c.computeUnits = ComputeUnits::CpuAndAccelerator;
  return c;
}

// This form of exists returns false when the lookup itself fails, so an unreadable folder counts
// as missing models. Presence of the three paths is tested, not their content.
bool CtcModels::modelsExist(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder / melSpectrogramPath, ec) &&
         std::filesystem::exists(folder / audioEncoderPath, ec) && std::filesystem::exists(folder / vocabularyPath, ec);
}

Result<std::map<std::int64_t, std::string>> CtcModels::loadVocabulary(const std::filesystem::path& folder) {
  const auto file = folder / vocabularyPath;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    return fail(asr::asrModelsError(AsrModelsError::ModelNotFound, "vocab.json", file));
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets the failure bit on ss, not on in, so it passes this test and is reported by
  // the parser below as not being JSON.
  if (!in) return fail(asr::asrModelsError(AsrModelsError::LoadingFailed, "Cannot read " + file.string()));
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(ss.str());
  } catch (const nlohmann::json::exception& ex) {
    return fail(
        asr::asrModelsError(AsrModelsError::LoadingFailed, "CTC vocabulary is not JSON: " + std::string(ex.what())));
  }
  // Values are checked before any is stored, including those under keys that will be skipped:
  // {"note": 1} fails the whole file even though "note" is no id.
  bool objectOfTexts = root.is_object();
  if (objectOfTexts) {
    for (const auto& [k, v] : root.items()) objectOfTexts = objectOfTexts && v.is_string();
  }
  if (!objectOfTexts) {
    return fail(
        asr::asrModelsError(AsrModelsError::LoadingFailed, "CTC vocabulary has unexpected format: " + file.string()));
  }
  std::map<std::int64_t, std::string> vocab;
  for (const auto& [k, v] : root.items()) {
    // Different spellings of one id share an entry and the later key wins. The parser keeps object
    // keys sorted, so with "01" and "1" the text of "1" remains.
    if (auto id = decimalKey(k)) vocab[*id] = v.get<std::string>();
  }
  logger().info("Loaded CTC vocabulary with " + std::to_string(vocab.size()) + " tokens from " + file.string());
  return vocab;
}

namespace {

using LoadedBundles = std::map<std::string, std::shared_ptr<const Model>>;

// One repository load, cleared and tried once more after an ordinary failure.
Result<LoadedBundles> loadWithRecovery(asr::ModelRepository& repository, std::string_view repoFolder,
                                       const std::vector<std::string>& names, const std::filesystem::path& modelsRoot,
                                       ComputeUnits units) {
  auto first = repository.loadModels(repoFolder, names, modelsRoot, units, std::nullopt);
  if (first) return first;
  const AppLogger hubLog("DownloadUtils");
  const Error& e = first.error();
  using Kind = asr::ModelRepository::FailureKind;
  // Three kinds of failure return the first error with the cache untouched; Ordinary leaves the
  // switch and reaches the deletion below. A new kind without a case here would reach it too.
  switch (repository.classifyFailure(e)) {
    case Kind::OfflineBlocked:
      hubLog.warning("Offline mode: load failed and re-download blocked. " + e.message);
      return first;
    case Kind::Cancellation: hubLog.info("Load cancelled; preserving model cache. " + e.message); return first;
    case Kind::TransientNetwork:
      hubLog.warning("Load failed with transient network error; preserving model cache for resume. " + e.message);
      return first;
    case Kind::Ordinary: break;
  }
  hubLog.warning("First load failed: " + e.message);
  hubLog.info("Deleting cache and re-downloading…");
  // The cache has to go before the second attempt, which could otherwise meet the same files
  // again.
  repository.deleteCache(repoFolder, modelsRoot);
  auto second = repository.loadModels(repoFolder, names, modelsRoot, units, std::nullopt);
  if (!second && repository.classifyFailure(second.error()) != Kind::Cancellation) {
    repository.diagnoseLoadFailure(repoFolder, modelsRoot, names);
  }
  return second;
}

// A private folder for one compilation (made by mkdtemp, so nobody else owns the name), removed
// with the object.
class CompileFolder {
 public:
  // A constructor cannot return an error, so a missing temporary directory or a failed creation
  // leaves m_path empty. Callers have to test ok() before they use path().
  CompileFolder() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::string pattern = (base / "sonvexa-ctc-compile-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the writable buffer of pattern, and m_path
    // takes the name only on success.
    if (::mkdtemp(pattern.data())) m_path = pattern;
  }
  ~CompileFolder() {
    if (m_path.empty()) return;
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the program.
    std::filesystem::remove_all(m_path, ec);
  }
  // One object owns one folder; a copy would remove it while the other might still be using it.
  CompileFolder(const CompileFolder&) = delete;
  CompileFolder& operator=(const CompileFolder&) = delete;
  bool ok() const { return !m_path.empty(); }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace

Result<CtcModels> CtcModels::loadDirect(const std::filesystem::path& folder, CtcModelVariant variant,
                                        const asr::BundleLoader& loader, const BundleCompiler& compiler) {
  logger().info("Loading CTC models directly from: " + folder.string());
  const ModelConfiguration config = defaultConfiguration();
  auto loadOne = [&](std::string_view path, const char* name) -> Result<std::shared_ptr<const Model>> {
    const auto bundle = folder / path;
    std::error_code ec;
    if (!std::filesystem::exists(bundle, ec)) {
      return fail(asr::asrModelsError(AsrModelsError::ModelNotFound, name, bundle));
    }
    auto model = loader(bundle, config);
    if (model) {
      logger().info(std::string("Loaded ") + name + " directly from: " + bundle.string());
      return model;
    }
    if (!compiler) return fail(model.error());
    logger().info("Direct load failed, attempting compilation...");
    CompileFolder work;
    if (!work.ok()) {
      return fail(asr::asrModelsError(AsrModelsError::ModelCompilationFailed, "cannot create a temporary work folder"));
    }
    auto compiled = compiler(bundle, work.path());
    if (!compiled) return fail(compiled.error());
    // The loader runs before work is destroyed, so the compiled bundle exists during this load and
    // is removed when the lambda returns.
    return loader(*compiled, config);
  };
  auto mel = loadOne(melSpectrogramPath, "MelSpectrogram");
  if (!mel) return fail(mel.error());
  auto enc = loadOne(audioEncoderPath, "AudioEncoder");
  if (!enc) return fail(enc.error());
  logger().info("CTC models loaded with computeUnits: " + std::string(computeUnitsName(config.computeUnits)));
  auto vocab = loadVocabulary(folder);
  if (!vocab) return fail(vocab.error());
  logger().info("Successfully loaded CTC models directly (" + std::to_string(vocab->size()) + " vocab tokens)");
  // Aggregate initialisation, so the order must follow the fields of CtcModels. The vocabulary
  // size is logged above because the map is moved out here.
  return CtcModels{*mel, *enc, config, std::move(vocab).value(), variant};
}

Result<std::filesystem::path> CtcModels::download(const std::optional<std::filesystem::path>& to,
                                                  CtcModelVariant variant, bool force,
                                                  asr::ModelRepository& repository) {
  const std::filesystem::path target = to.value_or(defaultCacheDirectory(variant));
  logger().info("Preparing CTC models (" + std::string(displayName(variant)) + ") at: " + target.string());
  std::error_code ec;
  // With force the presence check is skipped and the old folder goes before anything is fetched; a
  // folder that does not exist needs no removal.
  if (force) {
    if (std::filesystem::exists(target, ec)) {
      std::filesystem::remove_all(target, ec);
      if (ec) {
        return fail(asr::asrModelsError(AsrModelsError::DownloadFailed,
                                        "cannot remove " + target.string() + ": " + ec.message()));
      }
    }
  } else if (modelsExist(target)) {
    logger().info("CTC models already present at: " + target.string());
    return target;
  }
  // The repository takes a root and a folder name below it. For Ctc110m the default target ends in
  // Models/parakeet-ctc-110m-coreml, so Models is the root and repoFolder the last part.
  const std::string repoFolder(folderName(variant));
  for (std::string_view name : {melSpectrogramPath, audioEncoderPath}) {
    // Each bundle has its own call and so its own single retry. The loaded models are dropped
    // after each pass. The compute unit is written out to match defaultConfiguration; a change
    // there does not reach this call.
    auto loaded = loadWithRecovery(repository, repoFolder, {std::string(name)}, target.parent_path(),
                                   ComputeUnits::CpuAndAccelerator);
    if (!loaded) return fail(loaded.error());
  }
  logger().info("Successfully downloaded CTC models (" + std::string(displayName(variant)) + ")");
  return target;
}

Result<CtcModels> CtcModels::load(const std::filesystem::path& folder, CtcModelVariant variant,
                                  asr::ModelRepository& repository) {
  logger().info("Loading CTC models (" + std::string(displayName(variant)) + ") from: " + folder.string());
  const ModelConfiguration config = defaultConfiguration();
  const std::vector<std::string> names{std::string(melSpectrogramPath), std::string(audioEncoderPath)};
  // Both bundles go in one call, so they share one retry, and an ordinary failure of either starts
  // both over.
  auto models = loadWithRecovery(repository, folderName(variant), names, folder.parent_path(), config.computeUnits);
  if (!models) return fail(models.error());
  auto mel = models->find(names[0]);
  auto enc = models->find(names[1]);
  // A successful call is not taken as proof that both entries came back. An absent name or a null
  // pointer becomes LoadingFailed, so both models in the returned value are non-null.
  if (mel == models->end() || enc == models->end() || !mel->second || !enc->second) {
    return fail(
        asr::asrModelsError(AsrModelsError::LoadingFailed, "Failed to load CTC MelSpectrogram or AudioEncoder models"));
  }
  auto vocab = loadVocabulary(folder);
  if (!vocab) return fail(vocab.error());
  logger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) + ") and vocabulary");
  return CtcModels{mel->second, enc->second, config, std::move(vocab).value(), variant};
}

Result<CtcModels> CtcModels::downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                             asr::ModelRepository& repository) {
  // Without force a complete folder costs no repository call in this step; load still makes its
  // own.
  auto folder = download(to, variant, false, repository);
  if (!folder) return fail(folder.error());
  return load(*folder, variant, repository);
}

Result<VocabularyWithCtcModels> loadVocabularyWithCtcTokens(const std::filesystem::path& vocabularyFile,
                                                            CtcModelVariant variant, asr::ModelRepository& repository,
                                                            std::optional<std::filesystem::path> modelFolder) {
  // The folder is settled once and used for both the models and the tokenizer, so the ids match
  // the models they are searched with. The models come first because that step may create the
  // folder.
  const auto folder = modelFolder.value_or(CtcModels::defaultCacheDirectory(variant));
  auto models = CtcModels::downloadAndLoad(folder, variant, repository);
  if (!models) return fail(models.error());
  auto file = CustomVocabularyContext::loadVocabularyFile(vocabularyFile);
  if (!file) return fail(file.error());
  auto tokenizer = CtcTokenizer::load(folder);
  if (!tokenizer) return fail(tokenizer.error());
  // Copying the whole context keeps the file's settings, such as alpha; the terms alone are
  // rebuilt, in file order.
  CustomVocabularyContext vocab = *file;
  vocab.terms.clear();
  for (const auto& t : file->terms) {
    auto ids = tokenizer->encode(t.text());
    if (ids.empty()) continue;
    // The nullopt stands in the place of tokenIds, so that field of the file's term is not carried
    // over; the new ids go to ctcTokenIds.
    vocab.terms.emplace_back(t.text(), t.weight(), t.aliases(), std::nullopt, std::move(ids), t.minSimilarity());
  }
  return VocabularyWithCtcModels{std::move(vocab), std::move(models).value()};
}

}  // namespace sonvexa::vocabulary
