/*
 * Copies a range of an in-memory sample array into the caller's buffer, cut to what exists.
 */
#include "speech/asr/audio_sample_source.h"

#include <algorithm>
#include <cstring>

namespace sonvexa::asr {

Result<void> ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset,
                                                 std::int64_t count) const {
  const std::int64_t total = sampleCount();
  const std::int64_t from = std::max<std::int64_t>(0, offset);
  if (count <= 0 || total == 0 || from >= total) return {};
  // With 10 samples, offset 8 and count 5 copy 2; the rest of `destination` stays untouched.
  const std::int64_t n = std::min(count, total - from);
  std::memcpy(destination, m_samples.data() + from, static_cast<std::size_t>(n) * sizeof(float));
  return {};
}

}  // namespace sonvexa::asr
