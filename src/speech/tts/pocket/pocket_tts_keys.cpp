/*
 * Works out which model outputs carry which piece of state, so that the generator can feed them
 * back as inputs. Layer caches, positions and the Mimi state are recognised by exact shape, then
 * put in order by the numbers inside their names. PocketTtsLayerKeys either discovers its names
 * this way or takes a fixed naming scheme; PocketTtsMimiKeys prefers equal names and falls back to
 * shape and order. Discovery fails with a typed error when a count or a needed output does not
 * fit.
 */
#include "speech/tts/pocket/pocket_tts_keys.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

namespace sonvexa::tts {

namespace {

// Outputs are compared with these for full equality, rank included: a position {1} and a logit {1,
// 1, 1} both hold one element but are told apart.
const Shape kCacheShape{2, 1, 512, 16, 64};
const Shape kPositionShape{1};
const Shape kTransformerShape{1, 1, 1024};
const Shape kLogitShape{1, 1, 1};
const Shape kAudioShape{1, 1, 1920};

// A decimal integer with an optional sign; nullopt on anything else or overflow.
std::optional<int64_t> parseInteger(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // Takes at most one sign; a second one fails the digit test below. A sign with nothing after it
  // is refused, like an empty text.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Checks before multiplying, as signed overflow is undefined. With n = 922337203685477580, a
    // next digit of 7 just fits the maximum and an 8 is refused. n therefore stays at or below the
    // maximum, and negating it at the end cannot overflow.
    if (n > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

using KeyOf = std::optional<int64_t> (*)(const std::string&);

// By number (a missing one counts as the largest), then by name.
void sortByNumber(std::vector<std::string>& names, KeyOf key) {
  // Comparing numbers puts a name ending in 2 before one ending in 10, which plain text order
  // would reverse. The name decides ties, so the result does not depend on the order in which the
  // model lists its outputs.
  std::stable_sort(names.begin(), names.end(), [key](const std::string& a, const std::string& b) {
    int64_t ka = key(a).value_or(std::numeric_limits<int64_t>::max());
    int64_t kb = key(b).value_or(std::numeric_limits<int64_t>::max());
    if (ka != kb) return ka < kb;
    return a < b;
  });
}

Unexpected layerError(PocketTtsLayerKeys::DiscoveryError e, std::string message) { return fail(e, std::move(message)); }

}  // namespace

// Formats a shape for error messages: {1, 1, 1920} gives "[1, 1, 1920]" and an empty shape gives
// "[]".
std::string pocketTtsShapeText(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// Reads the number between the prefix and the next "_", or the end of the name, and maps two
// consecutive numbers to one layer: new_cache_1 and new_cache_2 give 0, new_cache_3 and
// new_cache_4 give 1. Another prefix or a part that is no integer gives nullopt, which sorts last.
std::optional<int64_t> pocketTtsCacheLayerIndex(const std::string& name) {
  static const std::string prefix = "new_cache_";
  if (name.rfind(prefix, 0) != 0) return std::nullopt;
  std::string rest = name.substr(prefix.size());
  auto n = parseInteger(rest.substr(0, rest.find('_')));
  if (!n) return std::nullopt;
  return (*n - 1) / 2;  // truncates toward zero
}

// Gives 12 for "position12" and nullopt for a name that does not end in a numeric character. A
// minus sign is not part of the run, so "x-3" gives 3.
std::optional<int64_t> pocketTtsTrailingNumber(const std::string& name) {
  // Walk back over characters with a numeric property; only ASCII digits parse.
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  int32_t end = static_cast<int32_t>(name.size());
  int32_t start = end;
  while (start > 0) {
    int32_t i = start;
    UChar32 c = 0;
    U8_PREV(s, 0, i, c);
    // A negative c marks malformed UTF-8 and ends the walk. Characters such as a superscript two
    // do belong to the run, so a name ending in one followed by 3 gives nullopt, not 3.
    if (c < 0 || (U_GET_GC_MASK(c) & U_GC_N_MASK) == 0) break;
    start = i;
  }
  if (start == end) return std::nullopt;
  return parseInteger(name.substr(static_cast<size_t>(start)));
}

// Groups the outputs by shape, sorts each group and checks the counts. Entry i of cacheKeys and
// entry i of positionKeys are meant for the same layer, which rests on the two sorts agreeing. If
// several outputs have the transformer or logit shape, the last one listed is taken.
Result<PocketTtsLayerKeys> PocketTtsLayerKeys::discover(const ModelDescription& description,
                                                        const std::string& modelName, int expectedLayers,
                                                        bool requireFlowLMOutputs) {
  std::vector<std::string> caches, positions;
  std::optional<std::string> transformer, logit;
  for (const auto& output : description.outputs()) {
    if (output.type != FeatureType::MultiArray) continue;
    if (output.shape == kCacheShape) caches.push_back(output.name);
    else if (output.shape == kPositionShape) positions.push_back(output.name);
    else if (output.shape == kTransformerShape) transformer = output.name;
    else if (output.shape == kLogitShape) logit = output.name;
  }
  sortByNumber(caches, &pocketTtsCacheLayerIndex);
  sortByNumber(positions, &pocketTtsTrailingNumber);
  const std::string label = "PocketTTS layer-key discovery on " + modelName + ": ";
  if (static_cast<int>(caches.size()) != expectedLayers) {
    return layerError(DiscoveryError::ShapeMismatch, label + "expected " + std::to_string(expectedLayers) +
                                                         " cache outputs, found " + std::to_string(caches.size()));
  }
  if (static_cast<int>(positions.size()) != expectedLayers) {
    return layerError(DiscoveryError::PositionMismatch, label + std::to_string(expectedLayers) + " cache outputs but " +
                                                            std::to_string(positions.size()) + " position outputs");
  }
  PocketTtsLayerKeys keys;
  keys.cacheKeys = std::move(caches);
  keys.positionKeys = std::move(positions);
  // The two extra outputs are demanded and recorded only on request; otherwise transformerOut and
  // eosLogit stay unset even if matching outputs were seen.
  if (requireFlowLMOutputs) {
    if (!transformer || !logit) {
      return layerError(DiscoveryError::MissingFlowLMOutputs,
                        "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                            (transformer ? "true" : "false") + ", eos=" + (logit ? "true" : "false") + ")");
    }
    keys.transformerOut = transformer;
    keys.eosLogit = logit;
  }
  return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::fixedNames(int layerCount, bool includeFlowLMOutputs) {
  PocketTtsLayerKeys keys;
  // Set even for zero layers, because its presence alone makes the generator start from the bos
  // embedding. The names are built without looking at a model: layer 0 gets new_k_cache0,
  // new_v_cache0 and new_position0.
  keys.vCacheKeys.emplace();
  for (int i = 0; i < layerCount; ++i) {
    keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
    keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
    keys.positionKeys.push_back("new_position" + std::to_string(i));
  }
  if (includeFlowLMOutputs) {
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "is_eos";
  }
  return keys;
}

// The order matters: PocketTtsMimiKeys::discover hands out outputs of equal shape in this
// sequence, so moving a name can pair states with the wrong outputs.
const std::vector<std::string>& mimiStateInputNames() {
  static const std::vector<std::string> names{
      "upsample_partial", "attn0_cache",      "attn0_offset",    "attn1_cache",      "attn1_offset",
      "conv0_prev",       "conv0_first",      "convtr0_partial", "res0_conv0_prev",  "res0_conv0_first",
      "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial", "res1_conv0_prev",  "res1_conv0_first",
      "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial", "res2_conv0_prev",  "res2_conv0_first",
      "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev", "conv_final_first",
  };
  return names;
}

// Pairs each listed state input with the output holding its next value. Suppose attn0_offset and
// attn1_offset are the only states of shape [1] and the outputs of that shape are var_12 and
// var_9: sorted by number, var_9 goes to attn0_offset and var_12 to attn1_offset.
Result<PocketTtsMimiKeys> PocketTtsMimiKeys::discover(const ModelDescription& description) {
  PocketTtsMimiKeys keys;
  const FeatureDescription* audio = nullptr;
  for (const auto& output : description.outputs()) {
    if (output.type == FeatureType::MultiArray && output.shape == kAudioShape) {
      audio = &output;
      break;
    }
  }
  if (!audio) {
    return fail(DiscoveryError::MissingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
  }
  keys.audioOutput = audio->name;
  for (const auto& input : description.inputs()) {
    // The latent is the frame's own input and not state, so it is left out. makeInitialMimiState
    // later receives these shapes to build the starting state.
    if (input.type == FeatureType::MultiArray && input.name != "latent") keys.stateShapes[input.name] = input.shape;
  }
  std::map<std::string, std::string> identity;
  std::map<Shape, std::vector<std::string>> groups;
  for (const auto& output : description.outputs()) {
    // Keeps the audio output out of the groups, or a state input of the same shape could claim it.
    if (output.name == keys.audioOutput) continue;
    // An output named like a state input is reserved for that input and kept out of the groups, so
    // no other state can take it.
    if (keys.stateShapes.count(output.name)) identity[output.name] = output.name;
    else if (output.type == FeatureType::MultiArray) groups[output.shape].push_back(output.name);
  }
  for (auto& [shape, names] : groups) sortByNumber(names, &pocketTtsTrailingNumber);
  for (const auto& name : mimiStateInputNames()) {
    auto shape = keys.stateShapes.find(name);
    // A listed name that this model does not take as an input is skipped without an error.
    if (shape == keys.stateShapes.end()) continue;
    if (identity.count(name)) {
      keys.stateMapping.push_back({name, name});
      continue;
    }
    auto group = groups.find(shape->second);
    if (group == groups.end() || group->second.empty()) {
      return fail(DiscoveryError::UnmatchedStateInput, "PocketTTS Mimi decoder: no output of shape " +
                                                           pocketTtsShapeText(shape->second) + " for state input '" +
                                                           name + "'");
    }
    keys.stateMapping.push_back({name, group->second.front()});
    // Removes the output once used, so it serves one state only and the next input of this shape
    // gets the following one.
    group->second.erase(group->second.begin());
  }
  return keys;
}

}  // namespace sonvexa::tts
