#pragma once
// What the engine loads from its repository folder: the configuration and the four stage
// models, with the bucketed vector estimator kept per latent-length bucket and loaded on
// first need. Calls are serialised by one lock; models are handed out as shared references, so
// a model in use stays valid after unload().
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model.h"
#include "speech/tts/supertonic3/supertonic3_types.h"

namespace sonvexa::tts {

class Supertonic3ModelStore {
 public:
  // Opens one compiled bundle; the default opens it with the CPU runtime.
  using ModelLoader = std::function<Result<std::shared_ptr<const Model>>(const std::filesystem::path& bundle,
                                                                         const ModelConfiguration& configuration)>;
  // Makes the repository folder hold the variant's files and returns it; the default is the
  // engine's resource downloader.
  using Fetcher = std::function<Result<std::filesystem::path>(const std::optional<std::filesystem::path>& directory,
                                                              const std::optional<std::string>& veVariant)>;

  struct VectorEstimatorChoice {
    std::shared_ptr<const Model> model;
    int64_t paddedLength = 0;
  };

  Supertonic3ModelStore(std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                        Supertonic3VectorEstimator vectorEstimator, ModelLoader loader = {}, Fetcher fetcher = {});

  Result<void> loadIfNeeded();

  Result<std::shared_ptr<const Model>> textEncoder() const;
  Result<std::shared_ptr<const Model>> durationPredictor() const;
  Result<std::shared_ptr<const Model>> vocoder() const;
  // The model for a latent of that many frames and the length it works at.
  Result<VectorEstimatorChoice> vectorEstimator(int64_t latentLength);
  Result<std::filesystem::path> repoDir() const;
  Result<std::filesystem::path> unicodeIndexerURL() const;
  Supertonic3Config config() const;
  Supertonic3VectorEstimator vectorEstimatorOption() const { return m_veOption; }
  // Forgets the models; the folder and the configuration stay.
  void unload();

  // The bundle of a bucketed or dynamic vector estimator, relative to the repository folder.
  static std::string vectorEstimatorFile(const Supertonic3VectorEstimator& option, std::optional<int> bucket);

 private:
  Result<std::shared_ptr<const Model>> loadModel(const std::string& name, const std::filesystem::path& folder,
                                                 const ModelConfiguration& configuration) const;
  Result<std::shared_ptr<const Model>> held(const std::shared_ptr<const Model>& model) const;

  AppLogger m_logger{"Supertonic3ModelStore"};
  const std::optional<std::filesystem::path> m_directory;
  const ComputeUnits m_computeUnits;
  const Supertonic3VectorEstimator m_veOption;
  ModelLoader m_loader;
  Fetcher m_fetcher;

  mutable std::mutex m_mutex;
  std::optional<std::filesystem::path> m_repoDirectory;
  std::shared_ptr<const Model> m_textEncoder, m_durationPredictor, m_vocoder, m_vectorEstimator;
  std::map<int, std::shared_ptr<const Model>> m_bucketModels;
  Supertonic3Config m_config;
};

}  // namespace sonvexa::tts
