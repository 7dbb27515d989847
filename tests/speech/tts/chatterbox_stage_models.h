// Stand-in Chatterbox stage models with the real feature names, whose outputs are simple
// functions of their inputs so the host-side arithmetic can be checked exactly:
// - flow: "mel" [1, 80, F] with element (c, f) = c × 10000 + f (optionally missing or short);
// - vocoder: "audio" [1, 1, length] whose sample i is noise[i] + 2 (length set by the test).
// Every call's inputs are kept for inspection.
#pragma once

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
  for (const auto& name : in.featureNames()) copy.insert_or_assign(name, *in.featureValue(name));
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
  f.inputs = {feature("tokens", {1, o.tokenBucket}, DataType::Int32), feature("token_len", {1}, DataType::Int32),
              feature("prompt_len", {1}, DataType::Int32), feature("prompt_feat", {1, o.melFrameBucket, 80}),
              feature("embedding", {1, 192}), feature("z", {1, 80, o.melFrameBucket})};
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
