/*
 * Builds the input of one model from the output of another. Both chain() functions look the output
 * up by name, give up with nullopt if it is absent, and otherwise store the value under the name
 * the next model expects. batchProvider() instead pairs separate lists of arrays by index.
 */
#include "speech/foundation/ml/zero_copy_feature_provider.h"

#include <algorithm>

namespace sonvexa {

std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const FeatureProvider& from,
                                                                      std::string_view outputName,
                                                                      const std::string& to) {
  const FeatureValue* v = from.featureValue(outputName);
  if (!v) return std::nullopt;
  FeatureMap features;
  features.emplace(to, *v);
  return ZeroCopyFeatureProvider(std::move(features));
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(const FeatureProvider& from,
                                                                                      std::string_view outputName,
                                                                                      const std::string& to,
                                                                                      FeatureMap additionalFeatures) {
  const FeatureValue* v = from.featureValue(outputName);
  if (!v) return std::nullopt;
  // Set last, so the chained output wins over an entry the caller already put under this name;
  // emplace would keep the caller's.
  additionalFeatures.insert_or_assign(to, *v);
  return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<MultiArray>& waveforms, const std::vector<MultiArray>& masks) {
  // Surplus entries are dropped without an error: 3 waveforms and 2 masks give 2 providers, and an
  // empty list gives none.
  const std::size_t n = std::min(waveforms.size(), masks.size());
  std::vector<ZeroCopyDiarizerFeatureProvider> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    FeatureMap features;
    features.emplace("waveform", waveforms[i]);
    features.emplace("mask", masks[i]);
    out.emplace_back(std::move(features));
  }
  return out;
}

}  // namespace sonvexa
