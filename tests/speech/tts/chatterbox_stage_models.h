// Stand-in Chatterbox stage models with the real feature names, whose outputs are simple
// functions of their inputs so the host-side arithmetic can be checked exactly:
// - flow: "mel" [1, 80, F] with element (c, f) = c × 10000 + f (optionally missing or short);
// - vocoder: "audio" [1, 1, length] whose sample i is noise[i] + 2 (length set by the test).
// Every call's inputs are kept for inspection.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"

namespace chatterbox_test {

using namespace sonvexa;

inline FeatureDescription feature(const std::string& name, Shape shape, DataType type = DataType::Float32) {
  FeatureDescription f;
  f.name = name;
  f.shape = std::move(shape);
  f.dataType = type;
  return f;
}

struct CallLog {
  std::vector<FeatureMap> inputs;
};

inline FeatureMap copyInputs(const FeatureProvider& in) {
  FeatureMap copy;
  // Clones, since a caller may refill the same input arrays for its next call.
  for (const auto& name : in.featureNames()) {
    const FeatureValue& v = *in.featureValue(name);
    if (const MultiArray* a = v.multiArray()) copy.insert_or_assign(name, FeatureValue(a->clone().value()));
    else copy.insert_or_assign(name, v);
  }
  return copy;
}

struct FlowOptions {
  int tokenBucket = 500;
  int melFrameBucket = 1000;
  std::string outputName = "mel";
  int64_t outputFrames = -1;  // -1: the bucket; fewer makes a short output
};

inline std::shared_ptr<InProcessModel> flowModel(const FlowOptions& o, std::shared_ptr<CallLog> log) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = {feature("tokens", {1, o.tokenBucket}, DataType::Int32),
              feature("token_len", {1}, DataType::Int32),
              feature("prompt_len", {1}, DataType::Int32),
              feature("prompt_feat", {1, o.melFrameBucket, 80}),
              feature("embedding", {1, 192}),
              feature("z", {1, 80, o.melFrameBucket})};
  const int64_t frames = o.outputFrames < 0 ? o.melFrameBucket : o.outputFrames;
  f.outputs = {feature(o.outputName, {1, 80, frames})};
  ModelDescription d;
  d.functions.push_back(f);
  auto model = std::make_shared<InProcessModel>(d);
  model->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    if (log) log->inputs.push_back(copyInputs(in));
    auto mel = MultiArray::make({1, 80, frames}, DataType::Float32).value();
    float* m = mel.dataAs<float>();
    for (int64_t c = 0; c < 80; ++c)
      for (int64_t j = 0; j < frames; ++j) m[c * frames + j] = static_cast<float>(c * 10000 + j);
    DictionaryFeatureProvider out;
    out.set(o.outputName, mel);
    return out;
  });
  return model;
}

struct VocoderOptions {
  int melFrameBucket = 1000;
  int64_t length = 0;  // samples of the output
  std::string outputName = "audio";
};

inline std::shared_ptr<InProcessModel> vocoderModel(const VocoderOptions& o, std::shared_ptr<CallLog> log) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = {feature("mel", {1, 80, o.melFrameBucket}), feature("phase_vec", {1, 9, 1}),
              feature("noise", {1, 9, static_cast<int64_t>(o.melFrameBucket) * 480})};
  f.outputs = {feature(o.outputName, {1, 1, o.length})};
  ModelDescription d;
  d.functions.push_back(f);
  auto model = std::make_shared<InProcessModel>(d);
  model->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    if (log) log->inputs.push_back(copyInputs(in));
    const float* noise = in.featureValue("noise")->multiArray()->dataAs<const float>();
    auto audio = MultiArray::make({1, 1, o.length}, DataType::Float32).value();
    for (int64_t i = 0; i < o.length; ++i) audio.dataAs<float>()[i] = noise[i] + 2.0f;
    DictionaryFeatureProvider out;
    out.set(o.outputName, audio);
    return out;
  });
  return model;
}

}  // namespace chatterbox_test

namespace chatterbox_test {

// The token language model in its two forms, following a script: the prefill output and the
// k-th decode output each make script[k] overwhelmingly likely (logit 100 in the conditional
// row, 0 elsewhere); past the script's end they make the stop token likely. The prefill's caches
// hold block i value j = i × 1000 + j (keys) and its negative (values); the first decode call
// records the state it sees.
struct LanguageModelOptions {
  int layers = 2;
  int64_t blockSize = 8;
  bool dropPrefillOutput = false;
  bool dropDecodeOutput = false;
  bool recordState = true;  // benchmarks skip copying a real-size state
};

struct LanguageModelLog {
  std::vector<FeatureMap> prefillInputs;
  std::vector<FeatureMap> decodeInputs;
  std::map<std::string, std::vector<float>> firstDecodeState;
};

inline MultiArray scriptedLogits(const std::vector<int>& script, size_t index) {
  auto a = MultiArray::make({2, 1, 8194}, DataType::Float16).value();
  a.fill(0.0);
  const int token = index < script.size() ? script[index] : 6562;
  a.setValue(token, 100.0);
  return a;
}

inline std::shared_ptr<InProcessModel> prefillModel(std::vector<int> script, const LanguageModelOptions& o,
                                                    std::shared_ptr<LanguageModelLog> log) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = {feature("inputs_embeds", {2, 256, 1024}), feature("input_len", {1}, DataType::Int32)};
  const Shape cache{o.layers, o.blockSize};
  f.outputs = {feature("logits", {2, 1, 8194}, DataType::Float16), feature("align_attn", {1, 3, 2, 1024}),
               feature("kv_k", cache), feature(o.dropPrefillOutput ? "kv_other" : "kv_v", cache)};
  ModelDescription d;
  d.functions.push_back(f);
  auto model = std::make_shared<InProcessModel>(d);
  model->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    log->prefillInputs.push_back(copyInputs(in));
    auto keys = MultiArray::make(cache, DataType::Float32).value();
    auto values = MultiArray::make(cache, DataType::Float32).value();
    for (int64_t i = 0; i < o.layers; ++i)
      for (int64_t j = 0; j < o.blockSize; ++j) {
        keys.dataAs<float>()[i * o.blockSize + j] = static_cast<float>(i * 1000 + j);
        values.dataAs<float>()[i * o.blockSize + j] = -static_cast<float>(i * 1000 + j);
      }
    DictionaryFeatureProvider out;
    out.set("logits", scriptedLogits(script, 0));
    out.set("align_attn", MultiArray::make({1, 3, 2, 1024}, DataType::Float32).value());
    out.set("kv_k", keys);
    out.set(o.dropPrefillOutput ? "kv_other" : "kv_v", values);
    return out;
  });
  return model;
}

inline std::shared_ptr<InProcessModel> decodeModel(std::vector<int> script, const LanguageModelOptions& o,
                                                   std::shared_ptr<LanguageModelLog> log) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = {feature("inputs_embeds", {2, 1, 1024}), feature("cur_len", {1}, DataType::Int32)};
  f.outputs = {feature("logits", {2, 8194}), feature(o.dropDecodeOutput ? "attention" : "align_attn", {3, 1024})};
  for (int i = 0; i < o.layers; ++i) {
    FeatureDescription k = feature("kv_k_" + std::to_string(i), {o.blockSize}, DataType::Float16);
    k.type = FeatureType::State;
    FeatureDescription v = k;
    v.name = "kv_v_" + std::to_string(i);
    f.states.push_back(k);
    f.states.push_back(v);
  }
  ModelDescription d;
  d.functions.push_back(f);
  auto model = std::make_shared<InProcessModel>(d);
  model->define("main", [=](const FeatureProvider& in, ModelState* state) -> Result<DictionaryFeatureProvider> {
    log->decodeInputs.push_back(copyInputs(in));
    if (o.recordState && log->decodeInputs.size() == 1 && state) {
      for (const auto& name : state->names()) {
        const MultiArray& b = *state->buffer(name);
        std::vector<float> v;
        for (int64_t i = 0; i < b.count(); ++i) v.push_back(static_cast<float>(b.value(i)));
        log->firstDecodeState[name] = v;
      }
    }
    auto logits = MultiArray::make({2, 8194}, DataType::Float32).value();
    const int token = log->decodeInputs.size() < script.size() ? script[log->decodeInputs.size()] : 6562;
    logits.setValue(token, 100.0);
    DictionaryFeatureProvider out;
    out.set("logits", logits);
    out.set(o.dropDecodeOutput ? "attention" : "align_attn", MultiArray::make({3, 1024}, DataType::Float32).value());
    return out;
  });
  return model;
}

}  // namespace chatterbox_test
