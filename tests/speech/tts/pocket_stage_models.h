// Stand-in PocketTTS stage models with the real feature names and shapes, whose outputs are
// simple functions of their inputs so the host side can be checked exactly:
// - conditioning step / prefill: writes each conditioning row into the key slab at the layer's
//   position and `layer + 1` into the first value of the value slab there; position += rows.
// - flow LM step: transformer output = sequence[0] + 100 * position (all 1,024 values), EOS
//   logit `eosValue` (0) once the position reaches `eosAt`, else -10; position += 1.
// - fused flow decoder: latent[i] = transformer[i] + latent_init[i].
// - Mimi decoder: every sample = latent[0] + state[0]; the next state is state + 1.
#pragma once

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"

namespace pocket_test {

using namespace sonvexa;

// Builds small in-process models that take the place of the PocketTTS stages in host-side tests.
// Each factory first describes the features a stage has, then registers a lambda that reads the
// inputs and returns easily predicted outputs. In the separate-stage models caches, positions and
// decoder state travel as ordinary features, so the numbers come out right only if the host feeds
// each output back into the matching input. The stateful model instead writes its caches in place
// in the ModelState it is handed. Models that take a CallLog append their inputs to it before
// computing, which lets a test see the order and content of the calls.
inline FeatureDescription feature(const std::string& name, Shape shape, DataType type = DataType::Float32) {
  FeatureDescription f;
  f.name = name;
  f.shape = std::move(shape);
  f.dataType = type;
  return f;
}

// Fills from flat index 0. Elements past the end of values keep what MultiArray::make left there,
// so callers here either pass a full list or write every element afterwards. The list must not be
// longer than the shape allows.
inline MultiArray arrayOf(const Shape& shape, const std::vector<float>& values = {}) {
  auto a = MultiArray::make(shape, DataType::Float32).value();
  for (size_t i = 0; i < values.size(); ++i) a.setValue(static_cast<int64_t>(i), values[i]);
  return a;
}

// Shared between a test and the models that write to it, so calls of several models can land in
// one sequence. The models only append; a test clears it itself between phases. Nothing locks it,
// so read it when no prediction is running.
struct CallLog {
  std::vector<FeatureMap> inputs;  // every prediction's inputs, in order
};

// The first axis holds the keys at 0 and the values at 1. One position takes 16 * 64 = 1024
// floats, the width of a conditioning row, so a row fits one slot exactly; 512 is the number of
// positions.
inline const Shape kStacked{2, 1, 512, 16, 64};
inline const Shape kSeparate{1, 512, 16, 64};

// Conditioning model; `rowsPerCall` 1 is the step model, 256 the prefill model (with
// "valid_len"). Stacked caches named new_cache_<2i+1>, positions pos_<i>; separate caches use the
// fixed names.
inline std::shared_ptr<InProcessModel> conditioningModel(int layers, int rowsPerCall, bool separate,
                                                         std::shared_ptr<CallLog> log) {
  FunctionDescription f;
  f.name = "main";
  f.inputs.push_back(feature("conditioning", {1, rowsPerCall, 1024}));
  // The step model handles one row per call and has no such input. A host that sets it for both
  // would be passing an undeclared feature.
  if (rowsPerCall > 1) f.inputs.push_back(feature("valid_len", {1}));
  for (int i = 0; i < layers; ++i) {
    const std::string n = std::to_string(i);
    if (separate) {
      f.inputs.push_back(feature("k_cache" + n, kSeparate));
      f.inputs.push_back(feature("v_cache" + n, kSeparate));
      f.outputs.push_back(feature("new_k_cache" + n, kSeparate));
      f.outputs.push_back(feature("new_v_cache" + n, kSeparate));
      f.outputs.push_back(feature("new_position" + n, {1}));
    } else {
      f.inputs.push_back(feature("cache" + n, kStacked));
      // Only odd numbers occur: layer 0 gives new_cache_1, layer 2 gives new_cache_5. The number
      // in the output name is therefore not the layer index.
      f.outputs.push_back(feature("new_cache_" + std::to_string(2 * i + 1), kStacked));
      f.outputs.push_back(feature("pos_" + n, {1}));
    }
    f.inputs.push_back(feature("position" + n, {1}));
  }
  ModelDescription d;
  d.functions.push_back(f);
  auto model = std::make_shared<InProcessModel>(d);
  // Captures by value, because the lambda outlives this function; the log stays shared through its
  // pointer.
  model->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    FeatureMap copy;
    for (const auto& name : in.featureNames()) copy.insert_or_assign(name, *in.featureValue(name));
    log->inputs.push_back(copy);
    const MultiArray& cond = *in.featureValue("conditioning")->multiArray();
    // The prefill input has 256 rows, of which only the first valid_len count. The padding behind
    // them must not reach the cache.
    int rows = rowsPerCall > 1 ? static_cast<int>(in.featureValue("valid_len")->multiArray()->value(0)) : 1;
    DictionaryFeatureProvider out;
    for (int i = 0; i < layers; ++i) {
      const std::string n = std::to_string(i);
      // Read for each layer on its own, so a host that mixes up the positions of two layers gets
      // rows in the wrong slot.
      const int p = static_cast<int>(in.featureValue("position" + n)->multiArray()->value(0));
      // Works on a clone, so the caller's cache and the inputs just logged stay as they were.
      MultiArray keys = in.featureValue((separate ? "k_cache" : "cache") + n)->multiArray()->clone().value();
      // In the stacked layout only keys is put out, so the value marks written through this copy
      // rely on it sharing storage with keys.
      MultiArray values = separate ? in.featureValue("v_cache" + n)->multiArray()->clone().value() : keys;
      // In the stacked array the value slab starts after 512 * 1024 key floats; a separate value
      // array starts at 0.
      const int64_t valueBase = separate ? 0 : 512 * 1024;
      // Writes stop at slot 511, but the reported position does not: from position 510 with 4
      // rows, two rows are stored and 514 is returned. The capacity check is the host's job.
      for (int r = 0; r < rows && p + r < 512; ++r) {
        std::memcpy(keys.dataAs<float>() + (p + r) * 1024, cond.dataAs<float>() + r * 1024, 1024 * sizeof(float));
        // The mark is the layer number plus one, so an untouched zero cannot be taken for layer 0.
        values.setValue(valueBase + (p + r) * 1024, i + 1);
      }
      auto position = arrayOf({1}, {static_cast<float>(p + rows)});
      if (separate) {
        out.set("new_k_cache" + n, keys);
        out.set("new_v_cache" + n, values);
        out.set("new_position" + n, position);
      } else {
        out.set("new_cache_" + std::to_string(2 * i + 1), keys);
        out.set("pos_" + n, position);
      }
    }
    return out;
  });
  return model;
}

// With `eosAfter` >= 0 the EOS logit is instead 0 from step `eosAfter` of each chunk on (a chunk
// starts with a NaN or 0.5 sequence).
inline std::shared_ptr<InProcessModel> flowLMModel(int layers, bool separate, int eosAt, std::shared_ptr<CallLog> log,
                                                   float eosValue = 0.0f, int eosAfter = -1) {
  // Held through a pointer so that the lambda can change it and the value lasts from one
  // prediction to the next.
  auto chunkStart = std::make_shared<int>(0);
  FunctionDescription f;
  f.name = "main";
  f.inputs.push_back(feature("sequence", {1, 1, 32}));
  // Only the stacked variant receives the begin embedding as an input; the separate variant has
  // none.
  if (!separate) f.inputs.push_back(feature("bos_emb", {32}));
  for (int i = 0; i < layers; ++i) {
    const std::string n = std::to_string(i);
    if (separate) {
      f.inputs.push_back(feature("k_cache" + n, kSeparate));
      f.inputs.push_back(feature("v_cache" + n, kSeparate));
      f.outputs.push_back(feature("new_k_cache" + n, kSeparate));
      f.outputs.push_back(feature("new_v_cache" + n, kSeparate));
      f.outputs.push_back(feature("new_position" + n, {1}));
    } else {
      f.inputs.push_back(feature("cache" + n, kStacked));
      f.outputs.push_back(feature("new_cache_" + std::to_string(2 * i + 1), kStacked));
      f.outputs.push_back(feature("pos_" + n, {1}));
    }
    f.inputs.push_back(feature("position" + n, {1}));
  }
  f.outputs.push_back(feature(separate ? "transformer_out" : "hidden", {1, 1, 1024}));
  f.outputs.push_back(feature(separate ? "is_eos" : "eos", {1, 1, 1}));
  ModelDescription d;
  d.functions.push_back(f);
  auto model = std::make_shared<InProcessModel>(d);
  model->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    FeatureMap copy;
    for (const auto& name : in.featureNames()) copy.insert_or_assign(name, *in.featureValue(name));
    log->inputs.push_back(copy);
    // Layer 0 speaks for all layers: the other position inputs are logged but not read, and every
    // layer reports the same next position.
    const int p = static_cast<int>(in.featureValue("position0")->multiArray()->value(0));
    const float first = static_cast<float>(in.featureValue("sequence")->multiArray()->value(0));
    DictionaryFeatureProvider out;
    for (int i = 0; i < layers; ++i) {
      const std::string n = std::to_string(i);
      auto position = arrayOf({1}, {static_cast<float>(p + 1)});
      if (separate) {
        // The caches pass through unchanged. This stage adds no row of its own, so whatever
        // conditioning wrote can still be found in them.
        out.set("new_k_cache" + n, *in.featureValue("k_cache" + n)->multiArray());
        out.set("new_v_cache" + n, *in.featureValue("v_cache" + n)->multiArray());
        out.set("new_position" + n, position);
      } else {
        out.set("new_cache_" + std::to_string(2 * i + 1), *in.featureValue("cache" + n)->multiArray());
        out.set("pos_" + n, position);
      }
    }
    // A NaN in the sequence marks the first step of a chunk and is taken as 0, since it would
    // otherwise spread into every output. For example, sequence[0] = 2 at position 3 gives 302.
    out.set(separate ? "transformer_out" : "hidden",
            arrayOf({1, 1, 1024}, std::vector<float>(1024, (std::isnan(first) ? 0.0f : first) + 100.0f * p)));
    // Must come before the test below, so that the first step of a chunk counts as step 0. With
    // eosAfter 10 and a chunk starting at position 14, EOS begins at position 24. A later latent
    // whose first value is exactly 0.5 would restart the count too.
    if (std::isnan(first) || first == 0.5f) *chunkStart = p;
    // A non-negative eosAfter replaces eosAt altogether; the two are not combined.
    const bool ended = eosAfter >= 0 ? p - *chunkStart >= eosAfter : p >= eosAt;
    out.set(separate ? "is_eos" : "eos", arrayOf({1, 1, 1}, {ended ? eosValue : -10.0f}));
    return out;
  });
  return model;
}

inline std::shared_ptr<InProcessModel> flowDecoderModel(const std::string& outputName = "latent_final") {
  FunctionDescription f;
  f.name = "main";
  // The transformer output arrives as [1, 1024], while the flow LM gives [1, 1, 1024], so the host
  // has to drop an axis between the two stages.
  f.inputs = {feature("transformer_out", {1, 1024}), feature("latent_init", {1, 32})};
  f.outputs = {feature(outputName, {1, 32})};
  ModelDescription d;
  d.functions.push_back(f);
  auto model = std::make_shared<InProcessModel>(d);
  model->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& t = *in.featureValue("transformer_out")->multiArray();
    const MultiArray& noise = *in.featureValue("latent_init")->multiArray();
    auto latent = arrayOf({1, 32});
    // Only the first 32 transformer values are used. An output of 302 with noise 0.25 gives a
    // latent of 302.25.
    for (int i = 0; i < 32; ++i) latent.setValue(i, t.value(i) + noise.value(i));
    DictionaryFeatureProvider out;
    out.set(outputName, latent);
    return out;
  });
  return model;
}

// Mimi decoder with two state inputs of shape [1, 4]: "conv0_prev" (next value in var_2) and
// "attn0_cache" (its own output name).
inline std::shared_ptr<InProcessModel> mimiModel(DataType audioType = DataType::Float32,
                                                 std::shared_ptr<std::atomic<int>> calls = nullptr) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = {feature("latent", {1, 32}), feature("conv0_prev", {1, 4}), feature("attn0_cache", {1, 4})};
  // The two states cover both naming forms: conv0_prev returns under the unrelated name var_2,
  // attn0_cache under its own. A host that matched states by equal names alone would lose the
  // first.
  f.outputs = {feature("audio", {1, 1, 1920}, audioType), feature("var_2", {1, 4}), feature("attn0_cache", {1, 4})};
  ModelDescription d;
  d.functions.push_back(f);
  auto model = std::make_shared<InProcessModel>(d);
  model->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    // The counter is optional. It is atomic so that a test may read it while another thread is
    // decoding.
    if (calls) ++*calls;
    const double l = in.featureValue("latent")->multiArray()->value(0);
    const MultiArray& s = *in.featureValue("conv0_prev")->multiArray();
    auto audio = MultiArray::make({1, 1, 1920}, audioType).value();
    // The state grows by 1 each frame, so if it starts at 0, frame k sounds as latent[0] + k.
    // Dropping or resetting the state between frames shows up directly in the samples.
    audio.fill(l + s.value(0));
    auto next = arrayOf({1, 4});
    for (int i = 0; i < 4; ++i) next.setValue(i, s.value(i) + 1);
    DictionaryFeatureProvider out;
    out.set("audio", audio);
    out.set("var_2", next);
    out.set("attn0_cache", in.featureValue("attn0_cache")->multiArray()->clone().value());
    return out;
  });
  return model;
}

// The stateful two-function model. Both functions keep "k_cache<i>"/"v_cache<i>" fp16
// [1, 512, 16, 64] states. "prefill" writes each row's first value into k_cache<i> at its
// position (and counts its calls); "generate" gives latent = sequence + latent_init + position,
// an EOS logit of 0 from position `eosAt` on (else -10), and marks v_cache0 at its position.
struct StateModelOptions {
  int layers = 6;
  // Far above the 512 positions there are, so by default speech does not end within the cache's
  // capacity.
  int eosAt = 1 << 20;
  bool newPosition = true;  // "prefill" reports "new_position"
  bool isEos = true;        // "generate" reports "is_eos"
  int eosAfter = -1;        // >= 0: EOS from that step of each chunk on (a chunk starts with 0.5)
};

inline std::shared_ptr<InProcessModel> stateModel(const StateModelOptions& o, const std::string& function,
                                                  std::shared_ptr<CallLog> log) {
  // Both functions must declare the same state names, shapes and types, because one ModelState is
  // passed to either of them.
  auto states = [&](FunctionDescription& f) {
    for (int i = 0; i < o.layers; ++i) {
      f.states.push_back(feature("k_cache" + std::to_string(i), kSeparate, DataType::Float16));
      f.states.push_back(feature("v_cache" + std::to_string(i), kSeparate, DataType::Float16));
    }
  };
  FunctionDescription prefill;
  prefill.name = "prefill";
  prefill.inputs = {feature("conditioning", {1, 256, 1024}), feature("valid_len", {1}), feature("position", {1})};
  // Leaving the output out lets a test check that the host counts rows by itself.
  if (o.newPosition) prefill.outputs = {feature("new_position", {1})};
  states(prefill);
  FunctionDescription generate;
  generate.name = "generate";
  generate.inputs = {feature("sequence", {1, 1, 32}), feature("latent_init", {1, 32}), feature("position", {1})};
  generate.outputs = {feature("latent_final", {1, 32})};
  if (o.isEos) generate.outputs.push_back(feature("is_eos", {1}));
  states(generate);
  ModelDescription d;
  d.functions = {prefill, generate};
  ModelConfiguration config;
  // Both functions are defined on every instance; the configuration chooses which one this
  // instance runs. A full set therefore takes two calls of this factory.
  config.functionName = function;
  auto model = std::make_shared<InProcessModel>(d, config);
  auto chunkStart = std::make_shared<int>(0);
  auto record = [log](const FeatureProvider& in) {
    FeatureMap copy;
    for (const auto& name : in.featureNames()) copy.insert_or_assign(name, *in.featureValue(name));
    log->inputs.push_back(copy);
  };
  model->define("prefill", [=](const FeatureProvider& in, ModelState* state) -> Result<DictionaryFeatureProvider> {
    record(in);
    const int p = static_cast<int>(in.featureValue("position")->multiArray()->value(0));
    const int n = static_cast<int>(in.featureValue("valid_len")->multiArray()->value(0));
    const MultiArray& cond = *in.featureValue("conditioning")->multiArray();
    for (int i = 0; i < o.layers; ++i) {
      MultiArray* k = state->buffer("k_cache" + std::to_string(i));
      // Writes in place, so no cache is returned. Only the first of each row's 1024 values is
      // stored, and as fp16, which holds whole numbers exactly up to 2048.
      for (int r = 0; r < n && p + r < 512; ++r) k->setValue((p + r) * 1024, cond.value(r * 1024));
    }
    DictionaryFeatureProvider out;
    if (o.newPosition) out.set("new_position", arrayOf({1}, {static_cast<float>(p + n)}));
    return out;
  });
  model->define("generate", [=](const FeatureProvider& in, ModelState* state) -> Result<DictionaryFeatureProvider> {
    record(in);
    const int p = static_cast<int>(in.featureValue("position")->multiArray()->value(0));
    const MultiArray& seq = *in.featureValue("sequence")->multiArray();
    const MultiArray& noise = *in.featureValue("latent_init")->multiArray();
    auto latent = arrayOf({1, 32});
    // Adding the position makes a wrong one visible in every latent value: sequence 1, noise 0.25
    // and position 5 give 6.25.
    for (int i = 0; i < 32; ++i) latent.setValue(i, seq.value(i) + noise.value(i) + p);
    // Needs a position below 512, since the next slot would lie past the buffer. The engine has to
    // refuse a full cache before it calls.
    state->buffer("v_cache0")->setValue(p * 1024, 1.0);
    // This variant has no NaN start; a chunk is recognised only by 0.5 in the first value, and the
    // count of steps restarts there.
    if (static_cast<float>(seq.value(0)) == 0.5f) *chunkStart = p;
    const bool ended = o.eosAfter >= 0 ? p - *chunkStart >= o.eosAfter : p >= o.eosAt;
    DictionaryFeatureProvider out;
    out.set("latent_final", latent);
    if (o.isEos) out.set("is_eos", arrayOf({1}, {ended ? 0.0f : -10.0f}));
    return out;
  });
  return model;
}

}  // namespace pocket_test
