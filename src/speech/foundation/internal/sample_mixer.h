#pragma once

#include <cstdint>

namespace sonvexa::internal {

enum class SampleKind { UInt8, Int16, Int32, Int64, Float32, Float64 };

// Mixes `frames` frames of `channels` channels into one float channel: the channel samples of a
// frame are summed in channel order in single precision and scaled by 1 / channels. Integer
// samples are scaled to −1 … 1 by their full range. `planes` holds one pointer per channel when
// `planar`, otherwise one pointer to interleaved frames.
void mixToMono(const void* const* planes, bool planar, SampleKind kind, int channels, std::int64_t frames, float* out);

}  // namespace sonvexa::internal
