#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/model_version.h"
#include "speech/asr/token_filters.h"
#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"

namespace sonvexa::asr {

enum class AsrModelsError { ModelNotFound, DownloadFailed, LoadingFailed, ModelCompilationFailed };

Error asrModelsError(AsrModelsError code, const std::string& text, const std::filesystem::path& location = {});

// Loads one compiled model bundle from its folder with a configuration. The CPU runtime of the
// package provides the real one; tests pass in-process models.
using BundleLoader = std::function<Result<std::shared_ptr<const Model>>(const std::filesystem::path& bundle,
                                                                        const ModelConfiguration& configuration)>;

// The model repository seen from here: makes sure a repository folder under the models root
// holds its files (fetching what is missing) and loads the named bundles. A name missing from
// the returned map counts as that bundle's failure.
class ModelRepository {
 public:
  // How a caller that retries a failed load itself should treat the failure.
  enum class FailureKind { Ordinary, Cancellation, TransientNetwork, OfflineBlocked };

  virtual ~ModelRepository() = default;
  virtual Result<std::map<std::string, std::shared_ptr<const Model>>> loadModels(
      std::string_view repositoryFolder, const std::vector<std::string>& names, const std::filesystem::path& modelsRoot,
      ComputeUnits computeUnits, const std::optional<std::string>& variant) = 0;

  // Without a model hub behind the repository only a cancellation (AsrError::Cancelled) is told
  // apart from an ordinary failure.
  virtual FailureKind classifyFailure(const Error& error) const;
  // Removes the repository folder below the models root, so that the next load fetches it anew;
  // a missing folder is no error and nothing is reported.
  virtual void deleteCache(std::string_view repositoryFolder, const std::filesystem::path& modelsRoot) const;
  // Logs what may be wrong with the cached files after a load failed twice; never fails. The
  // default knows nothing to compare with and does nothing.
  virtual void diagnoseLoadFailure(std::string_view repositoryFolder, const std::filesystem::path& modelsRoot,
                                   const std::vector<std::string>& names) const;
  // Loads a bundle that is already on disk, without fetching or recovery; the CPU runtime by
  // default.
  virtual Result<std::shared_ptr<const Model>> loadBundle(const std::filesystem::path& bundle,
                                                          const ModelConfiguration& configuration) const;
};

// One loaded Parakeet model set. Copies share the model objects, which never change.
struct AsrModels {
  std::shared_ptr<const Model> encoder;  // null for a fused front end
  std::shared_ptr<const Model> preprocessor;
  std::shared_ptr<const Model> decoder;
  std::shared_ptr<const Model> joint;
  std::shared_ptr<const Model> ctcHead;
  ModelConfiguration configuration;
  Vocabulary vocabulary;
  AsrModelVersion version = AsrModelVersion::V3;

  bool usesSplitFrontend() const { return version != AsrModelVersion::TdtCtc110m; }

  static ModelConfiguration defaultConfiguration();
  // CPU only when the environment has "CI".
  static ModelConfiguration optimizedConfiguration(bool enableFp16);

  // Reads an array of pieces or an object of decimal ids to pieces. A missing file is
  // ModelNotFound; JSON of another shape "Vocabulary file has unexpected format"; unreadable
  // or broken JSON "Vocabulary parsing failed" (both LoadingFailed).
  static Result<Vocabulary> loadVocabulary(const std::filesystem::path& file);

  // Fails with LoadingFailed "Local vocabulary must contain every token before the blank ID"
  // when an id below the version's blank id is missing.
  static Result<void> checkVocabularyCoversBlank(const Vocabulary& vocabulary, AsrModelVersion version);

  // The version's folder in the package's models folder; nothing is created.
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

  // Brings the version's bundles into `to` (default: `defaultCacheDirectory`), each fetched and
  // test-loaded through the repository, then fetches the vocabulary from the model hub when it
  // did not come with them. Without `force` a complete folder is returned at once; with it the
  // folder is removed first (DownloadFailed when that fails). A bundle the repository does not
  // hand back is LoadingFailed; repository and hub errors come back unchanged. What was fetched
  // before a failure stays.
  static Result<std::filesystem::path> download(std::optional<std::filesystem::path> to, bool force,
                                                AsrModelVersion version, EncoderPrecision precision,
                                                ModelRepository& repository);
  static Result<AsrModels> downloadAndLoad(std::optional<std::filesystem::path> to,
                                           std::optional<ModelConfiguration> configuration, AsrModelVersion version,
                                           EncoderPrecision precision, std::optional<ComputeUnits> encoderComputeUnits,
                                           ModelRepository& repository);
  // Fetches the version's vocabulary file into models root (the parent of `directory`) + the
  // version's folder when nothing is there. Hub errors (an invalid address included) and file
  // errors come back unchanged.
  static Result<void> ensureVocabulary(AsrModelVersion version, EncoderPrecision precision,
                                       const std::filesystem::path& directory);

  // Loads a set straight from a version folder, without network.
  static Result<AsrModels> loadLocal(const std::filesystem::path& folder, AsrModelVersion version,
                                     std::optional<ModelConfiguration> configuration, EncoderPrecision precision,
                                     std::optional<ComputeUnits> encoderComputeUnits, const BundleLoader& loader);

  // Loads a set through the repository from models root + the version's folder (the last
  // component of `folder` is not used). Like `loadLocal`, it rejects a vocabulary without
  // every id below the blank.
  static Result<AsrModels> load(const std::filesystem::path& folder, std::optional<ModelConfiguration> configuration,
                                AsrModelVersion version, EncoderPrecision precision,
                                std::optional<ComputeUnits> encoderComputeUnits, ModelRepository& repository);
};

// Whether the version's folder beside `folder` (its parent + the version's folder name) holds
// every required bundle and the vocabulary file; nothing is opened.
bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version, EncoderPrecision precision);
// The same for the version named in the folder's path (v3 when none is), precision int8.
bool modelsExist(const std::filesystem::path& folder);

// Whether every bundle of the version's folder loads on the CPU; logs why not and never fails.
bool isModelValid(const std::filesystem::path& folder, AsrModelVersion version, EncoderPrecision precision,
                  const BundleLoader& loader);

// The same for the default cache folder of the version, with the CPU runtime.
bool isModelValid(AsrModelVersion version, EncoderPrecision precision);

}  // namespace sonvexa::asr
