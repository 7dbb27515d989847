#pragma once
// Runs the seven stages over one encoded phoneme sequence and one voice-pack row.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/result.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts {

enum class KokoroCancellation { Cancelled };

// Hands out the loaded model of a stage; modelNotLoaded with the bundle name when absent.
class KokoroStageSource {
 public:
  virtual ~KokoroStageSource() = default;
  virtual Result<std::shared_ptr<const Model>> model(KokoroStage stage) const = 0;
};

namespace KokoroArrays {
// Zero-filled, 64-byte aligned, dense row-major, with 16 KiB of slack behind the elements.
Result<MultiArray> makeAligned(const Shape& shape, DataType type);
Result<MultiArray> int32Array(const Shape& shape, const std::vector<int32_t>& values);
Result<MultiArray> float16Array(const Shape& shape, const std::vector<float>& values);
Result<MultiArray> float32Array(const Shape& shape, const std::vector<float>& values);
// A fresh aligned array of the source's shape holding its values.
Result<MultiArray> convertedCopy(const MultiArray& source, DataType type);
std::vector<float> floatValues(const MultiArray& array);
}  // namespace KokoroArrays

class KokoroSynthesizer {
 public:
  static Result<KokoroSynthesisResult> synthesize(const std::vector<int32_t>& inputIds,
                                                  const std::vector<float>& styleS,
                                                  const std::vector<float>& styleTimbre, float speed,
                                                  const KokoroStageSource& store, std::stop_token stop = {});

  // Round half away from zero, then clamp to 1 … 2000; nonFiniteModelOutput when any value is
  // not finite (checked over all values first).
  static Result<std::vector<int32_t>> clampedDurations(const std::vector<float>& durations);
};

}  // namespace sonvexa::tts
