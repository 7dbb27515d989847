#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/models/model_names.h"

namespace sonvexa::diarizer {

enum class LSEENDError { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };
Error lseendError(LSEENDError e, const std::string& message = {});

// The configuration record embedded in an LS-EEND model file.
struct LSEENDMetadata {
  std::int64_t chunkSize = 0;
  float frameDurationSeconds = 0;
  std::int64_t maxSpeakers = 0;
  std::int64_t sampleRate = 0;
  std::int64_t maxNspks = 0;
  std::int64_t hopLength = 0;
  std::int64_t winLength = 0;
  std::int64_t nMels = 0;
  std::int64_t contextSize = 0;
  std::int64_t subsampling = 0;
  std::int64_t convDelay = 0;
  std::int64_t nUnits = 0;
  std::int64_t nHeads = 0;
  std::int64_t encNLayers = 0;
  std::int64_t decNLayers = 0;
  std::int64_t convKernelSize = 0;

  std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
  std::int64_t nFFT() const;
  std::int64_t headDim() const { return nHeads != 0 ? nUnits / nHeads : 0; }

  // Keys in snake_case or exactly as the fields; every field is required.
  static Result<LSEENDMetadata> decode(const std::string& json);
  std::string encode() const;
  // Sizes a session can be built from: positive chunk, subsampling, hop, bands, rate, heads and
  // frame duration; contextSize + 1 ≥ subsampling; no state tensor past 2^28 values.
  Result<void> validate() const;
};

// The six recurrent state tensors fed to every call and replaced by its outputs. Copies share the
// arrays; copy() makes independent ones.
struct LSEENDState {
  MultiArray encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale;

  static Result<LSEENDState> make(const LSEENDMetadata& metadata);
  void reset();
  Result<LSEENDState> copy() const;
  void copyTo(LSEENDState& other) const;
};

// The one input object of a session: mel features, decoder mask, state and the output buffer.
class LSEENDInput {
 public:
  static Result<std::shared_ptr<LSEENDInput>> make(const LSEENDMetadata& metadata,
                                                   std::optional<LSEENDState> state = std::nullopt);

  LSEENDState state;
  std::int64_t warmupFrames = 0;
  const MultiArray& melFeatures() const { return m_mel; }
  const MultiArray& decoderMask() const { return m_mask; }
  const MultiArray& outputProbs() const { return m_probs; }
  MultiArray& outputProbsMutable() { return m_probs; }

  static const std::vector<std::string>& featureNames();
  // The eight named inputs for a prediction.
  DictionaryFeatureProvider features() const;
  void resetState() { state.reset(); }
  // Copies both buffers in; without a warm-up count it is the number of zero mask entries.
  Result<void> loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                          std::optional<std::int64_t> warmupFrames = std::nullopt);

 private:
  MultiArray m_mel, m_mask, m_probs;
};

// A loaded LS-EEND model with its embedded configuration. One model may serve several sessions;
// its predictions are serialised by its own lock.
class LSEENDModel {
 public:
  static Result<std::shared_ptr<LSEENDModel>> load(const std::filesystem::path& modelPath,
                                                   ComputeUnits computeUnits = ComputeUnits::CpuOnly);
  // From the model cache, fetching the variant's sub-folder when the bundle is missing.
  static Result<std::shared_ptr<LSEENDModel>> loadFromHuggingFace(
      models::ModelNames::LSEEND::Variant variant, models::ModelNames::LSEEND::StepSize stepSize,
      const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
      ComputeUnits computeUnits = ComputeUnits::CpuOnly, const models::ProgressHandler& progress = {});
  // Takes a loaded model; fails when its metadata holds no usable "config".
  static Result<std::shared_ptr<LSEENDModel>> adopt(std::shared_ptr<const Model> model);

  const LSEENDMetadata& metadata() const { return m_metadata; }

  // Runs one chunk: the state arrays of `input` are replaced by the model's new state and the
  // probabilities of the frames after the warm-up are returned, frame-major.
  Result<std::vector<float>> predict(LSEENDInput& input) const;

 private:
  LSEENDModel(std::shared_ptr<const Model> model, LSEENDMetadata metadata)
      : m_model(std::move(model)), m_metadata(metadata) {}
  std::shared_ptr<const Model> m_model;
  LSEENDMetadata m_metadata;
  mutable std::mutex m_lock;
};

}  // namespace sonvexa::diarizer
