#pragma once

#include <memory>

#include "speech/foundation/ml/ane_memory_optimizer.h"
#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/models/model_names.h"

namespace sonvexa::diarizer {

// The whole-recording Sortformer's window geometry; only the weight variant and the overlap
// are choices.
class OfflineSortformerConfig {
 public:
  using Precision = models::ModelNames::Sortformer::ModelPrecision;

  OfflineSortformerConfig(Precision precision, int overlapOutputFrames)
      : precision(precision), overlapOutputFrames(overlapOutputFrames) {}
  static OfflineSortformerConfig offlineV2_1() { return {Precision::fp16, 100}; }

  Precision precision;
  int overlapOutputFrames;

  int windowOutputFrames() const { return 384; }
  int subsamplingFactor() const { return 8; }
  int numSpeakers() const { return 4; }
  int melFeatures() const { return 128; }
  int sampleRate() const { return 16000; }
  int melWindow() const { return 400; }
  int melStride() const { return 160; }
  float frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor()) * static_cast<float>(melStride()) / static_cast<float>(sampleRate());
  }
  int windowMelFrames() const { return windowOutputFrames() * subsamplingFactor(); }
};

// The loaded Sortformer model with its reusable mel and length inputs.
struct OfflineSortformerModels {
  static Result<OfflineSortformerModels> make(const OfflineSortformerConfig& config, std::shared_ptr<const Model> main,
                                              double compilationDuration);

  std::shared_ptr<const Model> mainModel;
  double compilationDuration = 0;
  OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1();
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  MultiArray melArray;        // [1, melFeatures, windowMelFrames], float32
  MultiArray melLengthArray;  // [1], int32
};

}  // namespace sonvexa::diarizer
