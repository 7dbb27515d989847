/*
 * Maps the output capacity to its bucket sizes, its model files and the number of tokens one
 * synthesis may generate. Flow model and vocoder are chosen by the same value, so their mel sizes
 * agree: 500 tokens and 1000 frames for standard, 1000 and 2000 for extended.
 */
#include "speech/tts/chatterbox/chatterbox_nano_constants.h"

#include <algorithm>

#include "speech/models/model_names.h"

namespace sonvexa::tts {

namespace names = models::ModelNames::ChatterboxNano;

// Compares with the raw names of the listed capacities, so a new capacity is recognised only once
// it is in that array.
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRaw(std::string_view raw) {
  for (auto capacity : kChatterboxNanoOutputCapacities) {
    if (models::rawValue(capacity) == raw) return capacity;
  }
  return std::nullopt;
}

int flowTokenBucket(ChatterboxNanoOutputCapacity capacity) {
  return capacity == ChatterboxNanoOutputCapacity::extended ? 1000 : ChatterboxNanoConstants::flowTokenBucket;
}

int melFrameBucket(ChatterboxNanoOutputCapacity capacity) { return 2 * flowTokenBucket(capacity); }

std::string_view flowModelFile(ChatterboxNanoOutputCapacity capacity) {
  return capacity == ChatterboxNanoOutputCapacity::extended ? names::flowFileExtended : names::flowFile;
}

std::string_view vocoderFile(ChatterboxNanoOutputCapacity capacity) {
  return capacity == ChatterboxNanoOutputCapacity::extended ? names::vocoderFileExtended : names::vocoderFile;
}

// A standard bucket of 500 with 250 prompt tokens leaves 500 − 250 − 3 = 247; 600 prompt tokens
// would give −103 and yield 0.
int generationBudget(ChatterboxNanoOutputCapacity capacity, int promptTokens) {
  // Widened so a prompt count near the int limits cannot overflow the subtraction.
  const long long budget =
      static_cast<long long>(flowTokenBucket(capacity)) - promptTokens - ChatterboxNanoConstants::silenceTokenCount;
  return static_cast<int>(std::clamp(budget, 0LL, static_cast<long long>(flowTokenBucket(capacity))));
}

}  // namespace sonvexa::tts
