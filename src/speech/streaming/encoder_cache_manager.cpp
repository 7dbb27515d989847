/*
 * Creates the zeroed caches a streaming encoder starts with and picks the updated ones out of a
 * prediction's outputs, so they can be fed to the next chunk.
 */
#include "speech/streaming/encoder_cache_manager.h"

namespace sonvexa::streaming {

Result<MultiArray> createZeroArray(const Shape& shape, DataType type) {
  auto a = MultiArray::make(shape, type);
  if (!a) return a;
  // A fresh array is not assumed to be zeroed.
  a->fill(0);
  return a;
}

Result<EncoderCaches> createInitialCaches(const EncoderCacheConfig& config) {
  // The first failed allocation ends the call with its error, and the arrays already made are
  // released on return.
  auto channel = createZeroArray(config.channelShape, DataType::Float32);
  if (!channel) return fail(channel.error());
  auto time = createZeroArray(config.timeShape, DataType::Float32);
  if (!time) return fail(time.error());
  auto length = createZeroArray(config.lenShape, DataType::Int32);
  if (!length) return fail(length.error());
  return EncoderCaches{std::move(*channel), std::move(*time), std::move(*length)};
}

ExtractedCaches extractCachesFromOutput(const FeatureProvider& output, std::string_view channelKey,
                                        std::string_view timeKey, std::string_view lenKey) {
  // Each key is looked up on its own, so some caches can be present while others are absent; test
  // each before use.
  auto get = [&](std::string_view key) -> std::optional<MultiArray> {
    const FeatureValue* v = output.featureValue(key);
    if (v == nullptr || v->multiArray() == nullptr) return std::nullopt;
    return *v->multiArray();
  };
  return {get(channelKey), get(timeKey), get(lenKey)};
}

}  // namespace sonvexa::streaming
