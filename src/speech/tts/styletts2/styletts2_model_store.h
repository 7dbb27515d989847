#pragma once
// The eight StyleTTS2 stage models and the token-bucket variants of BERT and the diffusion
// sampler: made present through the downloader, loaded with per-stage compute units, handed out
// per stage. Calls run one at a time.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"

namespace sonvexa::tts {

class StyleTTS2ModelStore {
 public:
  using ModelPtr = std::shared_ptr<const Model>;
  // Opens one compiled bundle; the default opens it with the CPU runtime.
  using ModelLoader =
      std::function<Result<ModelPtr>(const std::filesystem::path& bundle, const ModelConfiguration& configuration)>;

  // The default stages in load order.
  enum class Stage {
    textEncoder,
    bert,
    refEncoder,
    fusedDiffusionSampler,
    durationPredictor,
    fusedF0nHarSource,
    decoderPre,
    decoderUpsample
  };
  static constexpr int kStageCount = 8;
  static std::string bundleName(Stage stage);
  // cpuOnly puts every stage on the CPU; any other choice selects each stage's own units.
  static ComputeUnits computeUnits(Stage stage, ComputeUnits configured);
  static ComputeUnits bucketComputeUnits(ComputeUnits configured);

  StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                      ModelLoader loader = {});

  // Makes the default bundles present and loads all eight; nothing once the text encoder is
  // loaded. A failure keeps the stages loaded before it.
  Result<void> loadIfNeeded();

  Result<ModelPtr> textEncoder() const { return loaded(Stage::textEncoder); }
  Result<ModelPtr> bert() const { return loaded(Stage::bert); }
  Result<ModelPtr> refEncoder() const { return loaded(Stage::refEncoder); }
  Result<ModelPtr> fusedDiffusionSampler() const { return loaded(Stage::fusedDiffusionSampler); }
  Result<ModelPtr> durationPredictor() const { return loaded(Stage::durationPredictor); }
  Result<ModelPtr> fusedF0nHarSource() const { return loaded(Stage::fusedF0nHarSource); }
  Result<ModelPtr> decoderPre() const { return loaded(Stage::decoderPre); }
  Result<ModelPtr> decoderUpsample() const { return loaded(Stage::decoderUpsample); }

  // The model whose token axis fits `tokenCount` ids: the 57-token default up to 57, else the
  // smallest bucket, fetched and loaded on first use.
  Result<ModelPtr> bertModel(int tokenCount);
  Result<ModelPtr> samplerModel(int tokenCount);
  // The smallest of 64, 128, 256 not below the count (no 57-token rule).
  static Result<int> resolveBucket(int tokenCount);
  Result<std::filesystem::path> repoDir() const;
  // Drops every model; the folder stays known, so buckets can still be fetched.
  void unload();

 private:
  Result<ModelPtr> loaded(Stage stage) const;
  Result<ModelPtr> bucketModel(int tokenCount, bool sampler);
  Result<ModelPtr> loadBundle(const std::filesystem::path& folder, const std::string& name, ComputeUnits units);

  const std::optional<std::filesystem::path> m_directory;
  const ComputeUnits m_computeUnits;
  ModelLoader m_loader;

  mutable std::mutex m_lock;
  std::map<Stage, ModelPtr> m_models;
  std::map<int, ModelPtr> m_bucketBert;
  std::map<int, ModelPtr> m_bucketSampler;
  std::optional<std::filesystem::path> m_repoDirectory;
};

}  // namespace sonvexa::tts
