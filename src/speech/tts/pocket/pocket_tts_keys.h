#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"

namespace sonvexa::tts {

// Output names of one transformer model: one cache (and optionally value cache) and one
// position counter per layer, plus the flow language model's two extra outputs.
struct PocketTtsLayerKeys {
  std::vector<std::string> cacheKeys;
  std::optional<std::vector<std::string>> vCacheKeys;
  std::vector<std::string> positionKeys;
  std::optional<std::string> transformerOut;
  std::optional<std::string> eosLogit;

  enum class DiscoveryError { ShapeMismatch, PositionMismatch, MissingFlowLMOutputs };

  // Derives the names from the output shapes of a model whose names are not fixed.
  static Result<PocketTtsLayerKeys> discover(const ModelDescription& description, const std::string& modelName,
                                             int expectedLayers, bool requireFlowLMOutputs);
  static Result<PocketTtsLayerKeys> discover(const Model& model, const std::string& modelName, int expectedLayers,
                                             bool requireFlowLMOutputs) {
    return discover(model.description(), modelName, expectedLayers, requireFlowLMOutputs);
  }
  // The names of models with the fixed scheme and separate key and value caches.
  static PocketTtsLayerKeys fixedNames(int layerCount, bool includeFlowLMOutputs);
};

// The streaming Mimi decoder's names: its audio output and, per state input, the output that
// carries the input's next value.
struct PocketTtsMimiKeys {
  struct StatePair {
    std::string input;
    std::string output;
  };
  std::string audioOutput;
  std::vector<StatePair> stateMapping;       // in the order of `mimiStateInputNames`
  std::map<std::string, Shape> stateShapes;  // every array input except "latent"

  enum class DiscoveryError { UnmatchedStateInput, MissingAudioOutput };

  static Result<PocketTtsMimiKeys> discover(const ModelDescription& description);
  static Result<PocketTtsMimiKeys> discover(const Model& model) { return discover(model.description()); }
};

// The 24 streaming-state inputs in the order they are matched and fed.
const std::vector<std::string>& mimiStateInputNames();

// Sorting helpers of the discovery, public for tests: the layer index of a "new_cache_<n>..."
// name, and the number at the end of a name.
std::optional<int64_t> pocketTtsCacheLayerIndex(const std::string& name);
std::optional<int64_t> pocketTtsTrailingNumber(const std::string& name);
// "[a, b, c]"
std::string pocketTtsShapeText(const std::vector<int64_t>& shape);

}  // namespace sonvexa::tts
