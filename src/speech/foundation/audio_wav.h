#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa {

enum class AudioWAVError { OutOfRange };

// The bytes of a 16-bit mono PCM WAV file (44-byte header) from float samples.
class AudioWAV {
 public:
  // With `normalize`, samples are divided by their peak first (unless the peak is zero). Values
  // are clamped to −1 … 1 and scaled by 32767, truncating; NaN becomes 32767. Fails with
  // OutOfRange when the rate is not in 0 … 2^31 − 1 Hz or the data would not fit the header's
  // 32-bit sizes (more than 2147483629 samples).
  static Result<std::vector<std::uint8_t>> data(std::span<const float> samples, double sampleRate, bool normalize);
};

}  // namespace sonvexa
