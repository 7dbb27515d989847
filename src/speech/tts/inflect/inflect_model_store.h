#pragma once
// Loads what one Inflect variant runs: the encoder once, and each frame-bucket synthesizer the
// first time a request needs it.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model.h"
#include "speech/tts/inflect/inflect_types.h"

namespace sonvexa::tts {

class InflectModelStore {
 public:
  // Opens one compiled bundle; the default opens it with the CPU runtime.
  using ModelLoader = std::function<Result<std::shared_ptr<const Model>>(const std::filesystem::path& bundle,
                                                                         const ModelConfiguration& configuration)>;
  // Puts the variant's bundles on disk and gives their folder; the default is the resource
  // downloader.
  using ModelSource = std::function<Result<std::filesystem::path>(
      InflectVariant variant, const std::optional<std::filesystem::path>& directory)>;

  struct Bucket {
    std::shared_ptr<const Model> model;
    int frames = 0;  // the frame count the model was compiled for
  };

  InflectModelStore(InflectVariant variant, std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                    ModelLoader loader = {}, ModelSource source = {});

  InflectVariant variant() const { return m_variant; }

  // Makes sure the bundles are present (downloading when needed) and the encoder is loaded.
  Result<void> loadIfNeeded();
  // notInitialized until loadIfNeeded has succeeded, and again after unload.
  Result<std::shared_ptr<const Model>> encoder() const;
  // The synthesizer of the smallest bucket holding `frames`, loaded on first demand.
  Result<Bucket> synthesizer(int64_t frames);
  // Drops the loaded models; the folder stays known. Models already handed out stay usable.
  void unload();
  std::optional<std::filesystem::path> repoDirectory() const;

  // The smallest bucket of at least `frames` frames; nothing beyond the largest.
  static std::optional<int> bucketFor(int64_t frames);

 private:
  Result<std::shared_ptr<const Model>> loadModel(const std::filesystem::path& directory, const std::string& name) const;

  AppLogger m_logger{"InflectModelStore"};
  const InflectVariant m_variant;
  const std::optional<std::filesystem::path> m_directory;
  const ComputeUnits m_computeUnits;
  ModelLoader m_loader;
  ModelSource m_source;

  mutable std::mutex m_mutex;
  std::shared_ptr<const Model> m_encoder;
  std::map<int, std::shared_ptr<const Model>> m_bucketModels;
  std::optional<std::filesystem::path> m_repoDirectory;
};

}  // namespace sonvexa::tts
