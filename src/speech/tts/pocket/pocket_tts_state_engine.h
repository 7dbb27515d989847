#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/tts/pocket/pocket_tts_constants_loader.h"

namespace sonvexa::tts {

// The two functions of the stateful transformer model; they share one model state.
struct PocketTtsStateModels {
  std::shared_ptr<const Model> prefill;
  std::shared_ptr<const Model> generate;
};

// Failures of the state arrays and of the generate function's outputs.
enum class PocketTtsStateError { StateBufferMismatch, UnsupportedStateLayout, MissingOutput };

// Owns one model state holding every layer's key and value cache ("k_cache<i>", "v_cache<i>",
// fp16, 512 × 1,024 each) and the number of positions filled. One caller at a time: a session
// drives it from its generation thread.
class PocketTtsStateEngine {
 public:
  // The whole cache as half-precision bit patterns, in each array's row-major order.
  struct Fp16Snapshot {
    std::vector<std::vector<uint16_t>> kBuffers;
    std::vector<std::vector<uint16_t>> vBuffers;
    float position = 0;
  };
  struct Step {
    std::vector<float> latent;
    float eosLogit = 0;
  };

  static constexpr int64_t kCacheValues = int64_t{512} * 1024;

  // A fresh state made by the generate function, at position 0.
  static Result<std::unique_ptr<PocketTtsStateEngine>> make(PocketTtsStateModels models, int layers);

  float position() const { return m_position; }
  void setPosition(float position) { m_position = position; }
  int layers() const { return m_layers; }

  Result<void> reset();
  Result<void> restore(const std::vector<std::vector<uint16_t>>& kBuffers,
                       const std::vector<std::vector<uint16_t>>& vBuffers, float position);
  Result<void> restore(const Fp16Snapshot& snapshot) {
    return restore(snapshot.kBuffers, snapshot.vBuffers, snapshot.position);
  }
  Result<Fp16Snapshot> snapshot() const;
  // Feeds `count` rows of 1,024 values, up to 256 per prediction.
  Result<void> prefill(const std::vector<float>& embeddings, int count);
  // One step from the previous latent and 32 noise values.
  Result<Step> generate(const std::vector<float>& sequence, const std::vector<float>& noise);

  // A predefined voice's float caches as a snapshot for `layerCount` layers.
  static Result<Fp16Snapshot> fp16Snapshot(const PocketTtsVoiceCacheSnapshot& voice, int layerCount);

 private:
  PocketTtsStateEngine(PocketTtsStateModels models, ModelState state, int layers);
  Result<void> write(const std::string& name, const std::vector<uint16_t>& values);
  Result<std::vector<uint16_t>> read(const std::string& name) const;

  PocketTtsStateModels m_models;
  ModelState m_state;
  int m_layers;
  float m_position = 0;
};

}  // namespace sonvexa::tts
