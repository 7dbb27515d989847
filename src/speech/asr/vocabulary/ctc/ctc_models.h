#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech/asr/asr_models.h"
#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"

namespace sonvexa::vocabulary {

enum class CtcModelVariant { Ctc110m, Ctc06b };

std::string_view rawValue(CtcModelVariant v);
std::optional<CtcModelVariant> ctcModelVariantFromRaw(std::string_view raw);
std::string_view displayName(CtcModelVariant v);
std::string_view folderName(CtcModelVariant v);

// The separate CTC model next to the main recogniser. Copies share the loaded models.
struct CtcModels {
  std::shared_ptr<const Model> melSpectrogram;
  std::shared_ptr<const Model> encoder;
  ModelConfiguration configuration;
  std::map<std::int64_t, std::string> vocabulary;
  CtcModelVariant variant = CtcModelVariant::Ctc110m;

  static constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
  static constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
  static constexpr std::string_view vocabularyPath = "vocab.json";

  // <Application Support>/Sonvexa/Models/<variant folder>; a relative folder under the working
  // directory when no home is known (it never fails).
  static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
  static ModelConfiguration defaultConfiguration();
  static bool modelsExist(const std::filesystem::path& folder);

  // Reads "vocab.json": an object of decimal ids to texts; keys that are not decimal integers
  // are skipped. A file of any other shape fails with LoadingFailed, since an empty vocabulary
  // would make token 0 the blank of every later search. A missing file is ModelNotFound.
  static Result<std::map<std::int64_t, std::string>> loadVocabulary(const std::filesystem::path& folder);

  // Turns a bundle the runtime cannot open directly into one it can, written below
  // `workFolder`, and returns the new bundle's path. Fails with the compiler's own error.
  using BundleCompiler = std::function<Result<std::filesystem::path>(const std::filesystem::path& bundle,
                                                                     const std::filesystem::path& workFolder)>;

  // Loads both bundles straight from the folder with `loader`; a missing bundle is
  // ModelNotFound "MelSpectrogram"/"AudioEncoder". A bundle the loader refuses is given to
  // `compiler` and the compiled copy, made in a temporary folder that is removed afterwards and
  // never written back, is loaded instead; a failure of the compiler or of that load is passed
  // on. Without a compiler the loader's error is passed on.
  static Result<CtcModels> loadDirect(const std::filesystem::path& folder, CtcModelVariant variant,
                                      const asr::BundleLoader& loader, const BundleCompiler& compiler = {});

  // Makes sure `to` (the variant's default folder when absent) holds the models: each bundle is
  // loaded once through the repository, which fetches what is missing into the folder's
  // parent, under the recovery policy of `load`. A folder that already holds both bundles and
  // the vocabulary is returned at once, unless `force`, which removes it first (a removal
  // failure is returned). Returns the folder.
  static Result<std::filesystem::path> download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                                bool force, asr::ModelRepository& repository);

  // Loads through the model repository (which fetches what is missing) from the folder's parent,
  // then reads the folder's vocabulary. A first failure that is ordinary clears the repository's
  // cache folder and tries once more; cancellations, transient network errors and blocked
  // downloads keep the cache for a resume. A second failure other than a cancellation has the
  // repository diagnose the cached files; the repository's error is passed on.
  static Result<CtcModels> load(const std::filesystem::path& folder, CtcModelVariant variant,
                                asr::ModelRepository& repository);

  // `download` without force, then `load` from the folder it gives.
  static Result<CtcModels> downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                           asr::ModelRepository& repository);
};

struct CustomVocabularyContext;

struct VocabularyWithCtcModels;

// Downloads and loads the CTC models of `variant` in `modelFolder` (the variant's default folder
// when absent) through the repository, reads the vocabulary file (either format) and gives every term the ids
// of the folder's CTC tokenizer. Terms that encode to nothing are dropped; ids from the file are
// replaced. Any failure is returned and nothing else.
Result<VocabularyWithCtcModels> loadVocabularyWithCtcTokens(
    const std::filesystem::path& vocabularyFile, CtcModelVariant variant, asr::ModelRepository& repository,
    std::optional<std::filesystem::path> modelFolder = std::nullopt);

}  // namespace sonvexa::vocabulary
