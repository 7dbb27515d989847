/*
 * Averages the channels of a block of audio into one float channel. The entry point turns the
 * run-time sample kind into a template instance, which picks a loop by channel count and layout
 * and converts samples to float as it reads them. Integer kinds are scaled to about −1 … 1, while
 * float kinds keep their values unclamped.
 */
#include "speech/foundation/internal/sample_mixer.h"

#include <cstring>
#include <type_traits>

namespace sonvexa::internal {
namespace {

template <class T>
inline float toFloat(T v);
template <>
inline float toFloat(std::uint8_t v) {
  // Unsigned 8-bit audio has its zero at 128: 0 becomes −1 and 255 becomes 0.9921875.
  return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f);
}
template <>
inline float toFloat(std::int16_t v) {
  return static_cast<float>(v) * (1.0f / 32768.0f);
}
template <>
inline float toFloat(std::int32_t v) {
  return static_cast<float>(v) * (1.0f / 2147483648.0f);
}
template <>
inline float toFloat(std::int64_t v) {
  // Scaled in double, with one narrowing to float at the end.
  return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
}
template <>
inline float toFloat(float v) {
  return v;
}
template <>
inline float toFloat(double v) {
  return static_cast<float>(v);
}

template <class T>
void mix(const void* const* planes, bool planar, int channels, std::int64_t frames, float* out) {
  // With one channel both layouts are the same, so `planar` isn't consulted.
  if (channels == 1) {
    const T* in = static_cast<const T*>(planes[0]);
    if constexpr (std::is_same_v<T, float>) {
      std::memcpy(out, in, static_cast<std::size_t>(frames) * sizeof(float));
    } else {
      for (std::int64_t i = 0; i < frames; ++i) out[i] = toFloat<T>(in[i]);
    }
    return;
  }
  const float scale = 1.0f / static_cast<float>(channels);
  if (planar) {
    const T* first = static_cast<const T*>(planes[0]);
    // The first plane assigns, so `out` needs no clearing. Adding 0.0f turns −0 into +0, as the
    // sum in the general interleaved loop does.
    for (std::int64_t i = 0; i < frames; ++i) out[i] = 0.0f + toFloat<T>(first[i]);
    for (int c = 1; c < channels; ++c) {
      const T* in = static_cast<const T*>(planes[c]);
      for (std::int64_t i = 0; i < frames; ++i) out[i] += toFloat<T>(in[i]);
    }
    // Scaling waits until all planes are summed; intermediate values may pass 1, as 1 + 1 does
    // before halving.
    for (std::int64_t i = 0; i < frames; ++i) out[i] *= scale;
    return;
  }
  const T* in = static_cast<const T*>(planes[0]);
  if (channels == 2) {
    for (std::int64_t i = 0; i < frames; ++i) {
      out[i] = (toFloat<T>(in[2 * i]) + toFloat<T>(in[2 * i + 1])) * scale;
    }
    return;
  }
  for (std::int64_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    // Interleaved frames lie `channels` samples apart, all in the first plane.
    const T* frame = in + i * channels;
    for (int c = 0; c < channels; ++c) sum += toFloat<T>(frame[c]);
    out[i] = sum * scale;
  }
}

}  // namespace

void mixToMono(const void* const* planes, bool planar, SampleKind kind, int channels, std::int64_t frames, float* out) {
  // Leaves `out` untouched for an empty block, and keeps a zero channel count away from the
  // division in `mix`.
  if (frames <= 0 || channels < 1) return;
  switch (kind) {
    case SampleKind::UInt8: return mix<std::uint8_t>(planes, planar, channels, frames, out);
    case SampleKind::Int16: return mix<std::int16_t>(planes, planar, channels, frames, out);
    case SampleKind::Int32: return mix<std::int32_t>(planes, planar, channels, frames, out);
    case SampleKind::Int64: return mix<std::int64_t>(planes, planar, channels, frames, out);
    case SampleKind::Float32: return mix<float>(planes, planar, channels, frames, out);
    case SampleKind::Float64: return mix<double>(planes, planar, channels, frames, out);
  }
}

}  // namespace sonvexa::internal
