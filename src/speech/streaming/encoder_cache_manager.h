#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "speech/foundation/ml/feature_provider.h"
#include "speech/foundation/ml/multi_array.h"

namespace sonvexa::streaming {

// The three tensors a cache-aware streaming encoder carries from chunk to chunk.
struct EncoderCaches {
  MultiArray channel;  // float32, per layer: past frames
  MultiArray time;     // float32, per layer: convolution context
  MultiArray length;   // int32, valid frames of the channel cache
};

struct EncoderCacheConfig {
  Shape channelShape;
  Shape timeShape;
  Shape lenShape;
};

// A new array of that shape and element type with every element 0.
Result<MultiArray> createZeroArray(const Shape& shape, DataType type);
// The zero caches of a fresh stream (channel, time, length, created in that order).
Result<EncoderCaches> createInitialCaches(const EncoderCacheConfig& config);

struct ExtractedCaches {
  std::optional<MultiArray> channel, time, length;
};
// The named outputs of a prediction, each absent when missing or not an array. Never copies.
ExtractedCaches extractCachesFromOutput(const FeatureProvider& output, std::string_view channelKey,
                                        std::string_view timeKey, std::string_view lenKey);

}  // namespace sonvexa::streaming
