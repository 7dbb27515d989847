/*
 * Builds in-process models that take the place of the StyleTTS2 stages while the host code around
 * them runs for real. A store calls the loader from stageLoader once per bundle; the loader logs
 * the load and picks a model by bundle file name through stageModel, whose cases each hand an
 * output function to stage. The model that stage returns first copies its inputs into the shared
 * StageCalls, then fails if told to, or computes its outputs. Tests read that same StageCalls
 * afterwards, so loader, models and test hold it by shared_ptr. writeRepository has to run before
 * a store loads, since the folder is what lets it load offline.
 */
#pragma once
// Stand-in StyleTTS2 stages with the real feature names, types and shapes, whose outputs are
// simple functions of their inputs so the host side can be checked exactly:
// - text encoder: H [1, 2, n], row 0 the ids, row 1 the ids negated;
// - BERT: "bert_hidden" [1, T, 2] = (token, mask) per position; "d_en" [1, 3, T] = token + 100c;
// - reference encoder: style [1, 256], value i = the mel's first value + i;
// - sampler: "s_pred" [1, 256] = 2 × features;
// - duration predictor: "d" [1, n, 2] = (d_en[0][t], s[0]); "logits" [1, n, 3] that give
//   (d_en[0][t] mod 3) + 1 frames per token;
// - F0 stage: "F0_pred" = en row 0, "N_pred" = en row 1 ([1, F] each), "har_source" [1, 1, 10F]
//   all s[0];
// - decoder_pre: x_pre [1, 512, 2F], column j of every channel = asr[0][j / 2] + ref[0];
// - decoder_upsample: 300 samples per frame, sample k = x_pre[0][k / 150] (or a fixed length).
// Every prediction's inputs are logged per stage.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/models/model_names.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/styletts2/styletts2_model_store.h"

namespace sonvexa::tts::styletts2_test {

// One log shared by the loader and all the models it creates. The mutex covers the containers in
// record, values, shape and the loader; tests also read the fields directly, which is fine only
// once no load or prediction is running.
struct StageCalls {
  std::mutex lock;
  std::map<std::string, std::vector<FeatureMap>> inputs;  // by stage bundle name
  std::vector<std::string> order;
  std::vector<std::pair<std::string, ModelConfiguration>> loads;
  // Runs after each prediction is recorded, outside the lock (for example to clean up mid-call).
  std::function<void(const std::string& stage)> afterPredict;
  // Called by the wrapper in stage before the body runs, so a prediction is logged even when it is
  // about to fail.
  void record(const std::string& stage, const FeatureProvider& in) {
    {
      // The guard's scope ends before the callback because std::mutex is not recursive: a callback
      // that calls values() or loads a model would otherwise deadlock.
      std::lock_guard guard(lock);
      FeatureMap copy;
      for (const auto& name : in.featureNames()) copy.insert_or_assign(name, *in.featureValue(name));
      // Inputs are grouped by stage, so the `call` index of values() and shape() counts that
      // stage's own predictions, not positions in `order`.
      inputs[stage].push_back(std::move(copy));
      order.push_back(stage);
    }
    // The callback fires before the stage has produced outputs, so whatever it does happens in the
    // middle of the prediction.
    if (afterPredict) afterPredict(stage);
  }
  // Flattens one logged input to floats, whatever its element type, so Int32 ids compare directly
  // with float literals. The at() lookups throw for an unknown stage, call or input instead of
  // creating an empty entry.
  std::vector<float> values(const std::string& stage, const std::string& input, size_t call = 0) {
    std::lock_guard guard(lock);
    const MultiArray& a = *inputs.at(stage).at(call).at(input).multiArray();
    std::vector<float> out(static_cast<size_t>(a.count()));
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(a.value(static_cast<int64_t>(i)));
    return out;
  }
  Shape shape(const std::string& stage, const std::string& input, size_t call = 0) {
    std::lock_guard guard(lock);
    return inputs.at(stage).at(call).at(input).multiArray()->shape();
  }
};

// The defaults give the ordinary pipeline; each field alters one thing. The values are taken when
// a model is built, so changing the options later does not affect a loaded stage.
struct StageOptions {
  bool bertThreeOutputs = false;
  // With an override the tensor no longer carries token values; only its shape counts, which is
  // enough for a host that has to refuse it.
  std::optional<Shape> dEnShape;           // BERT's d_en output shape instead of [1, 3, T]
  std::optional<int64_t> waveformSamples;  // a fixed waveform length
  // Compared with the whole bundle name including its extension, so a bucket's bundle has to be
  // named itself.
  std::string failingStage;                // a bundle whose predictions fail
};

// A dimension of -1 marks an axis whose length differs between calls, such as tokens or frames.
inline FeatureDescription feature(const std::string& name, Shape shape, DataType type = DataType::Float32) {
  FeatureDescription f;
  f.name = name;
  f.shape = std::move(shape);
  f.dataType = type;
  return f;
}

// Fills in flat row-major order, last axis fastest. The loop is bounded by `values`, so its size
// has to match the product of the shape: {1, 2, n} takes 2n numbers, row 0 first.
inline MultiArray floats(const Shape& shape, const std::vector<float>& values) {
  auto a = MultiArray::make(shape, DataType::Float32).value();
  for (size_t i = 0; i < values.size(); ++i) a.setValue(static_cast<int64_t>(i), values[i]);
  return a;
}

// The counterpart of StageCalls::values for a stage body: it reads the provider at hand and takes
// no lock.
inline std::vector<float> valuesOf(const FeatureProvider& in, const std::string& name) {
  const MultiArray& a = *in.featureValue(name)->multiArray();
  std::vector<float> out(static_cast<size_t>(a.count()));
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(a.value(static_cast<int64_t>(i)));
  return out;
}

using Body = std::function<DictionaryFeatureProvider(const FeatureProvider&)>;

// Wraps an output function into a one-function model. The closure captures by value because the
// model lives on in the store after the arguments of this call are gone.
inline std::shared_ptr<InProcessModel> stage(const std::string& bundle, std::vector<FeatureDescription> inputs,
                                             std::vector<FeatureDescription> outputs, Body body,
                                             std::shared_ptr<StageCalls> calls, const StageOptions& options,
                                             const ModelConfiguration& configuration) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = std::move(inputs);
  f.outputs = std::move(outputs);
  ModelDescription d;
  d.functions.push_back(f);
  auto model = std::make_shared<InProcessModel>(d, configuration);
  const bool failing = options.failingStage == bundle;
  // The name has to equal the one in the description above. Recording comes first, so a scripted
  // failure still shows up in `order` with its inputs.
  model->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    calls->record(bundle, in);
    if (failing) return fail(ModelError::PredictionFailed, "scripted failure");
    return body(in);
  });
  return model;
}

// The model of one bundle name (default, or a bucket's by its file name).
inline std::shared_ptr<InProcessModel> stageModel(const std::string& bundle, std::shared_ptr<StageCalls> calls,
                                                  const StageOptions& options,
                                                  const ModelConfiguration& configuration = {}) {
  namespace N = models::ModelNames::StyleTTS2;
  // Exact match, for stages that come as a single bundle; BERT and the sampler are matched by
  // prefix below because their bucket bundles add a suffix.
  const auto is = [&](std::string_view name) { return bundle == name; };
  if (is(N::textEncoderFile))
    return stage(
        bundle,
        {feature("tokens", {1, -1}, DataType::Int32), feature("input_lengths", {1}, DataType::Int32),
         feature("text_mask", {1, -1})},
        {feature("t_en", {1, 2, -1})},
        [](const FeatureProvider& in) {
          // The ids followed by their negatives form the two rows: 0, 5, 7 gives 0, 5, 7, 0, -5,
          // -7. The sign tells a swapped row apart at the decoder.
          const auto ids = valuesOf(in, "tokens");
          const auto n = static_cast<int64_t>(ids.size());
          std::vector<float> h(ids);
          for (float v : ids) h.push_back(-v);
          DictionaryFeatureProvider out;
          out.set("t_en", floats({1, 2, n}, h));
          return out;
        },
        calls, options, configuration);
  // rfind with position 0 is a starts-with test, so "bert_fp16.mlmodelc" and
  // "bert_fp16_t64.mlmodelc" both land here. One body serves them all, since T is read from the
  // input.
  if (bundle.rfind("bert_fp16", 0) == 0) {
    // The description follows the rank of the override, so {512, 57} is described as two open axes
    // and agrees with the tensor the body returns.
    const Shape dEnDescribed(options.dEnShape ? options.dEnShape->size() : 3, -1);
    std::vector<FeatureDescription> outs = {feature("bert_hidden", {1, -1, 2}), feature("d_en", dEnDescribed)};
    if (options.bertThreeOutputs) outs.push_back(feature("extra", {1}));
    const auto dEnShape = options.dEnShape;
    const bool three = options.bertThreeOutputs;
    return stage(
        bundle, {feature("tokens", {1, -1}, DataType::Int32), feature("attention_mask", {1, -1}, DataType::Int32)},
        outs,
        [=](const FeatureProvider& in) {
          const auto ids = valuesOf(in, "tokens"), mask = valuesOf(in, "attention_mask");
          // T is the padded axis length, not the number of real tokens: three tokens on the
          // default axis still give 57.
          const auto T = static_cast<int64_t>(ids.size());
          std::vector<float> hidden;
          // Token and mask alternate because the pair is the last axis of [1, T, 2].
          for (int64_t t = 0; t < T; ++t) {
            hidden.push_back(ids[t]);
            hidden.push_back(mask[t]);
          }
          DictionaryFeatureProvider out;
          out.set("bert_hidden", floats({1, T, 2}, hidden));
          if (dEnShape) {
            out.set("d_en", MultiArray::make(*dEnShape, DataType::Float32).value());
          } else {
            std::vector<float> dEn;
            // Channel is the outer loop, so element (c, t) sits at c * T + t. The step of 100
            // makes channels distinguishable: id 5 appears as 5, 105 and 205, which exposes a crop
            // that ignores the channel stride.
            for (int c = 0; c < 3; ++c)
              for (int64_t t = 0; t < T; ++t) dEn.push_back(ids[t] + 100.0f * c);
            out.set("d_en", floats({1, 3, T}, dEn));
          }
          if (three) out.set("extra", floats({1}, {0}));
          return out;
        },
        calls, options, configuration);
  }
  if (is(N::refEncoderFile))
    return stage(
        bundle, {feature("mel", {1, 1, 80, -1})}, {feature("ref_s", {1, 256})},
        [](const FeatureProvider& in) {
          const float first = valuesOf(in, "mel")[0];
          std::vector<float> s(256);
          // Each index gets its own value, so mixing up the two 128-value halves shows: a first
          // value of 0.5 gives 0.5 at index 0 and 128.5 at index 128.
          for (int i = 0; i < 256; ++i) s[i] = first + static_cast<float>(i);
          DictionaryFeatureProvider out;
          out.set("ref_s", floats({1, 256}, s));
          return out;
        },
        calls, options, configuration);
  if (bundle.rfind("fused_diffusion_sampler_fp16", 0) == 0)
    return stage(
        bundle,
        {feature("noise_init", {1, 1, 256}), feature("noises_aux", {4, 1, 1, 256}), feature("embedding", {1, -1, 2}),
         feature("features", {1, 256})},
        {feature("s_pred", {1, 256})},
        [](const FeatureProvider& in) {
          // Doubling makes the blend easy to predict: a weight w on the sample gives w * 2r + (1 -
          // w) * r = (1 + w) * r. Noise and embedding do not influence the output, so tests check
          // them through the log.
          auto s = valuesOf(in, "features");
          for (auto& v : s) v *= 2;
          DictionaryFeatureProvider out;
          out.set("s_pred", floats({1, 256}, s));
          return out;
        },
        calls, options, configuration);
  if (is(N::durationPredictorFile))
    return stage(
        bundle, {feature("d_en", {1, -1, -1}), feature("s", {1, 128}), feature("text_mask", {1, -1})},
        {feature("d", {1, -1, 2}), feature("logits", {1, -1, 3})},
        [](const FeatureProvider& in) {
          const MultiArray& dEn = *in.featureValue("d_en")->multiArray();
          // The token count comes from the last axis of d_en, so it reflects the host's crop
          // rather than the padded length.
          const int64_t n = dEn.shape()[2];
          const float s0 = valuesOf(in, "s")[0];
          std::vector<float> d, logits;
          for (int64_t t = 0; t < n; ++t) {
            // With a batch of one, flat index t below n lies in channel 0, the channel without an
            // offset.
            const float first = static_cast<float>(dEn.value(t));
            d.push_back(first);
            d.push_back(s0);
            // Ids 0, 5 and 7 give 1, 3 and 2 frames. fmod keeps the sign of its first argument, so
            // fabs is needed to hold the result within 1 to 3.
            const int frames = static_cast<int>(std::fmod(std::fabs(first), 3.0f)) + 1;
            // The logistic function of 40 is 1 in float precision and of -40 about 4e-18, so three
            // of them sum to exactly the wanted count; 40, 40, -40 stands for two frames.
            for (int k = 0; k < 3; ++k) logits.push_back(k < frames ? 40.0f : -40.0f);
          }
          DictionaryFeatureProvider out;
          out.set("d", floats({1, n, 2}, d));
          out.set("logits", floats({1, n, 3}, logits));
          return out;
        },
        calls, options, configuration);
  if (is(N::fusedF0nHarSourceFile))
    return stage(
        bundle, {feature("en", {1, 2, -1}), feature("s", {1, 128})},
        {feature("F0_pred", {1, -1}), feature("N_pred", {1, -1}), feature("har_source", {1, 1, -1})},
        [](const FeatureProvider& in) {
          const auto en = valuesOf(in, "en");
          // `en` holds two rows of F values, so the first half is row 0 and everything from F on
          // is row 1.
          const auto F = static_cast<int64_t>(en.size() / 2);
          const float s0 = valuesOf(in, "s")[0];
          DictionaryFeatureProvider out;
          out.set("F0_pred", floats({1, F}, std::vector<float>(en.begin(), en.begin() + F)));
          out.set("N_pred", floats({1, F}, std::vector<float>(en.begin() + F, en.end())));
          out.set("har_source", floats({1, 1, 10 * F}, std::vector<float>(static_cast<size_t>(10 * F), s0)));
          return out;
        },
        calls, options, configuration);
  if (is(N::decoderPreFile))
    return stage(
        bundle,
        {feature("asr", {1, 2, -1}), feature("f0_pred", {1, -1}), feature("n_pred", {1, -1}), feature("ref", {1, 128})},
        {feature("x_pre", {1, 512, -1})},
        [](const FeatureProvider& in) {
          const auto asr = valuesOf(in, "asr");
          const auto F = static_cast<int64_t>(asr.size() / 2);
          const float r0 = valuesOf(in, "ref")[0];
          auto x = MultiArray::make({1, 512, 2 * F}, DataType::Float32).value();
          float* p = x.dataAs<float>();
          // Integer division repeats each frame over two columns: six frames become twelve, with
          // columns 2 and 3 both from frame 1. j / 2 stays below F, so only row 0 of asr is read.
          // The raw pointer index assumes the dense row-major layout [1, 512, 2F].
          for (int64_t c = 0; c < 512; ++c)
            for (int64_t j = 0; j < 2 * F; ++j) p[c * 2 * F + j] = asr[j / 2] + r0;
          DictionaryFeatureProvider out;
          out.set("x_pre", x);
          return out;
        },
        calls, options, configuration);
  if (is(N::decoderUpsampleFile)) {
    const auto fixed = options.waveformSamples;
    return stage(
        bundle, {feature("x_pre", {1, 512, -1}), feature("ref", {1, 128}), feature("har_source", {1, 1, -1})},
        {feature("waveform", {1, -1})},
        [=](const FeatureProvider& in) {
          const MultiArray& x = *in.featureValue("x_pre")->multiArray();
          const int64_t columns = x.shape()[2];
          // 150 samples per column and two columns per frame make 300 per frame; six frames give
          // 12 columns and 1800 samples.
          const int64_t samples = fixed ? *fixed : columns * 150;
          std::vector<float> wave(static_cast<size_t>(samples));
          // The clamp matters for a fixed length longer than the columns cover: with 4 columns,
          // sample 7249 would ask for column 48 and gets column 3. It also keeps the flat index
          // inside channel 0.
          for (int64_t k = 0; k < samples; ++k) wave[k] = static_cast<float>(x.value(std::min(k / 150, columns - 1)));
          DictionaryFeatureProvider out;
          out.set("waveform", floats({1, samples}, wave));
          return out;
        },
        calls, options, configuration);
  }
  // An unknown name is no crash: stageLoader turns the null pointer into a LoadFailed error.
  return nullptr;
}

// A "styletts2" folder below `base` with every default and bucket bundle present (a stand-in
// file each) and its size manifest, so the downloader finds it whole without a network.
inline std::filesystem::path writeRepository(const std::filesystem::path& base, bool withBuckets = true) {
  const auto folder = base / "styletts2";
  auto names =
      withBuckets ? models::ModelNames::StyleTTS2::allModels() : models::ModelNames::StyleTTS2::requiredModels();
  for (const auto& name : names) {
    // Creating existing directories is harmless, so a test can call this again on the same base to
    // add the buckets later.
    std::filesystem::create_directories(folder / name);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the manifest below records sizes.
    std::ofstream(folder / name / "coremldata.bin") << "stand-in " << name;
  }
  (void)TtsRepository::recordManifest(folder);
  return folder;
}

// A loader that answers with the stand-in stage of the bundle's name and records each load.
inline StyleTTS2ModelStore::ModelLoader stageLoader(std::shared_ptr<StageCalls> calls, StageOptions options = {}) {
  // Log and options are captured by value because the store keeps the loader for buckets it loads
  // later.
  return [calls, options](const std::filesystem::path& bundle,
                          const ModelConfiguration& configuration) -> Result<StyleTTS2ModelStore::ModelPtr> {
    {
      // The entry is made before the model is built, so a bundle that ends in LoadFailed is listed
      // too.
      std::lock_guard guard(calls->lock);
      calls->loads.emplace_back(bundle.filename().string(), configuration);
    }
    auto model = stageModel(bundle.filename().string(), calls, options, configuration);
    if (!model) return fail(ModelError::LoadFailed, "no stand-in for " + bundle.filename().string());
    return StyleTTS2ModelStore::ModelPtr(model);
  };
}

}  // namespace sonvexa::tts::styletts2_test
