#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/ml/feature_provider.h"

namespace sonvexa {

// A provider over a name-to-value map that hands arrays on as handles, never copying elements;
// used to feed one model's output into the next model.
class ZeroCopyFeatureProvider : public DictionaryFeatureProvider {
 public:
  explicit ZeroCopyFeatureProvider(FeatureMap features) : DictionaryFeatureProvider(std::move(features)) {}

  // A provider whose one feature is `from`'s output under `outputName`, renamed `to`; nothing
  // when `from` has no such output.
  static std::optional<ZeroCopyFeatureProvider> chain(const FeatureProvider& from, std::string_view outputName,
                                                      const std::string& to);
};

class ZeroCopyDiarizerFeatureProvider : public DictionaryFeatureProvider {
 public:
  explicit ZeroCopyDiarizerFeatureProvider(FeatureMap features) : DictionaryFeatureProvider(std::move(features)) {}

  // `additionalFeatures` with `from`'s output under `outputName` set as `to` (replacing an entry
  // of that name); nothing when `from` has no such output.
  static std::optional<ZeroCopyDiarizerFeatureProvider> chain(const FeatureProvider& from, std::string_view outputName,
                                                              const std::string& to,
                                                              FeatureMap additionalFeatures = {});

  // One provider per pair, "waveform" and "mask", for the shorter list's length.
  static std::vector<ZeroCopyDiarizerFeatureProvider> batchProvider(const std::vector<MultiArray>& waveforms,
                                                                    const std::vector<MultiArray>& masks);
};

}  // namespace sonvexa
