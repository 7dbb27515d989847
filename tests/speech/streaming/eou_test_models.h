/*
 * Scripted in-process models, a vocabulary and a model folder let the end-of-utterance recogniser
 * be tested without real networks. A script picks the tokens of each chunk; the encoder puts them
 * in its output frames, and the prediction and joint models, or the fused model that does both
 * steps at once, turn them into token ids. The models share no hidden state: what passes from step
 * to step travels through the cache and h tensors, so a caller that fails to carry them over gets
 * different tokens. The loader serves a model only if its bundle exists in the folder, so that
 * folder has to be written before loading.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/streaming/rnnt_decoder.h"
#include "speech/streaming/streaming_eou_asr_manager.h"

namespace sonvexa::streaming::testing {

// Fields not set here keep their defaults. A -1 in a shape below marks the time axis, whose length
// varies from call to call.
inline FeatureDescription feature(std::string name, DataType type, Shape shape) {
  FeatureDescription d;
  d.name = std::move(name);
  d.dataType = type;
  d.shape = std::move(shape);
  return d;
}

// The one function is named "main" because the models below define their behaviour under that
// name, and the two have to match.
inline ModelDescription describe(std::vector<FeatureDescription> inputs, std::vector<FeatureDescription> outputs) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = std::move(inputs);
  f.outputs = std::move(outputs);
  ModelDescription d;
  d.functions = {f};
  return d;
}

// Zeroes the array before writing, so values may be shorter than the shape but must not be longer.
// For example {1, 640, 1} with {fed} sets element 0 and leaves the other 639 at zero. Positions
// are flat indices.
inline MultiArray filled(const Shape& shape, DataType type, const std::vector<double>& values) {
  auto a = MultiArray::make(shape, type);
  a->fill(0);
  for (std::size_t i = 0; i < values.size(); ++i) a->setValue(static_cast<std::int64_t>(i), values[i]);
  return *a;
}

// Stand-ins for the end-of-utterance networks with their tensor names and shapes. The encoder
// output has two channels per frame: the token the frame stands for and a "repeat" flag. The
// prediction network's "decoder" output carries the token it was fed, and "h_out" counts the
// steps taken (h_in + 1). The joint network returns the frame's token unless the prediction
// network was fed that token already (then the blank), or always when the frame's flag is set.
struct EouScript {
  // The frame tokens of a chunk from its index (counted through the length cache, so a cache
  // that is not carried over shows) and the mean of its mel features.
  std::function<std::vector<int>(int chunkIndex, double meanMel)> tokens;
  // Set, it makes the joint step return a frame's token however often it was fed. Such a frame
  // never gives a blank by itself, which exercises the caller's limit on tokens per frame.
  bool repeatEveryFrame = false;
};

// Copies share the same models, so a loader that holds a copy keeps them alive after the original
// is gone.
struct EouModels {
  std::shared_ptr<InProcessModel> encoder, decoder, joint, fused;
};

// The script is captured by value, so it may go out of scope after the call. Anything its tokens
// function captured by reference must still outlive the models.
inline EouModels makeEouModels(const EouScript& script) {
  EouModels m;
  m.encoder = std::make_shared<InProcessModel>(
      describe({feature("audio_signal", DataType::Float32, {1, 128, -1}), feature("audio_length", DataType::Int32, {1}),
                feature("pre_cache", DataType::Float32, {1, 128, -1}),
                feature("cache_last_channel", DataType::Float32, {17, 1, 70, 512}),
                feature("cache_last_time", DataType::Float32, {17, 1, 512, 8}),
                feature("cache_last_channel_len", DataType::Int32, {1})},
               {feature("encoded_output", DataType::Float32, {1, 2, -1}),
                feature("new_cache_last_channel_len", DataType::Int32, {1})}));
  m.encoder->define("main", [script](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& mel = *in.featureValue("audio_signal")->multiArray();
    // The mean runs over all bins and columns of the chunk, so the script sees one loudness for
    // the chunk and not one per frame.
    double sum = 0;
    for (std::int64_t i = 0; i < mel.count(); ++i) sum += mel.value(i);
    const int chunk = static_cast<int>(in.featureValue("cache_last_channel_len")->multiArray()->value(0));
    const std::vector<int> tokens = script.tokens(chunk, sum / static_cast<double>(mel.count()));
    const auto t = static_cast<std::int64_t>(tokens.size());
    // The layout is channels first: the tokens fill elements 0 to t - 1 and the flags t to 2t - 1.
    // With three tokens, frame 1 has its token at 1 and its flag at 4.
    auto out = MultiArray::make({1, 2, t}, DataType::Float32);
    for (std::int64_t f = 0; f < t; ++f) {
      out->setValue(f, tokens[static_cast<std::size_t>(f)]);
      out->setValue(t + f, script.repeatEveryFrame ? 1 : 0);
    }
    return DictionaryFeatureProvider(
        {{"encoded_output", FeatureValue(*out)},
         {"new_cache_last_channel_len", FeatureValue(filled({1}, DataType::Int32, {chunk + 1.0}))}});
  });
  // Used by both the prediction and the fused model, so the two paths cannot drift apart. h_in is
  // cloned before the count in element 0 is raised, which leaves the caller's tensor unchanged.
  auto decoderOut = [](const FeatureProvider& in) {
    const double fed = in.featureValue("targets")->multiArray()->value(0);
    MultiArray h = *in.featureValue("h_in")->multiArray()->clone();
    h.setValue(0, h.value(0) + 1);
    return std::pair{fed, h};
  };
  // A frame for token 7 gives 7 while something else was fed last, then the blank once 7 has been
  // fed. With the flag set it gives 7 again each time.
  auto jointToken = [](double enc, double repeat, double fed) {
    if (repeat != 0) return enc;
    return enc == fed ? static_cast<double>(RnntDecoder::kBlankId) : enc;
  };
  m.decoder = std::make_shared<InProcessModel>(
      describe({feature("targets", DataType::Int32, {1, 1}), feature("target_length", DataType::Int32, {1}),
                feature("h_in", DataType::Float32, {1, 1, 640}), feature("c_in", DataType::Float32, {1, 1, 640})},
               {feature("decoder", DataType::Float32, {1, 640, 1}), feature("h_out", DataType::Float32, {1, 1, 640}),
                feature("c_out", DataType::Float32, {1, 1, 640})}));
  m.decoder->define("main", [decoderOut](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    auto [fed, h] = decoderOut(in);
    return DictionaryFeatureProvider({{"decoder", FeatureValue(filled({1, 640, 1}, DataType::Float32, {fed}))},
                                      {"h_out", FeatureValue(h)},
                                      {"c_out", FeatureValue(*in.featureValue("c_in")->multiArray())}});
  });
  m.joint = std::make_shared<InProcessModel>(describe(
      {feature("encoder_step", DataType::Float32, {1, 2, 1}), feature("decoder_step", DataType::Float32, {1, 640, 1})},
      {feature("token_id", DataType::Int32, {1})}));
  // Works on a single frame of shape {1, 2, 1}, so element 0 is the token and element 1 the flag.
  // The token fed last arrives through element 0 of the prediction output.
  m.joint->define("main", [jointToken](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& enc = *in.featureValue("encoder_step")->multiArray();
    const double fed = in.featureValue("decoder_step")->multiArray()->value(0);
    return DictionaryFeatureProvider(
        {{"token_id", FeatureValue(filled({1}, DataType::Int32, {jointToken(enc.value(0), enc.value(1), fed)}))}});
  });
  // Does the prediction and joint steps in one call with the same two helpers, so a decode should
  // give the same tokens whichever path the recogniser takes.
  m.fused = std::make_shared<InProcessModel>(
      describe({feature("targets", DataType::Int32, {1, 1}), feature("h_in", DataType::Float32, {1, 1, 640}),
                feature("c_in", DataType::Float32, {1, 1, 640}), feature("encoder_step", DataType::Float32, {1, 2, 1})},
               {feature("token_id", DataType::Int32, {1}), feature("h_out", DataType::Float32, {1, 1, 640}),
                feature("c_out", DataType::Float32, {1, 1, 640})}));
  m.fused->define(
      "main", [decoderOut, jointToken](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
        auto [fed, h] = decoderOut(in);
        const MultiArray& enc = *in.featureValue("encoder_step")->multiArray();
        return DictionaryFeatureProvider(
            {{"token_id", FeatureValue(filled({1}, DataType::Int32, {jointToken(enc.value(0), enc.value(1), fed)}))},
             {"h_out", FeatureValue(h)},
             {"c_out", FeatureValue(*in.featureValue("c_in")->multiArray())}});
      });
  return m;
}

// A vocabulary of "▁t<id>" for ids 0 … 1023, and the end-of-utterance and blank pieces.
inline std::string eouVocabularyJson() {
  std::string json = "{";
  // The doubled backslash puts the JSON escape itself in the text, for the parser to decode. Each
  // entry ends in a comma, which is valid because the three special pieces follow.
  for (int id = 0; id < 1024; ++id) json += "\"" + std::to_string(id) + "\": \"\\u2581t" + std::to_string(id) + "\",";
  json += "\"1024\": \"<EOU>\", \"1025\": \"<pad>\", \"1026\": \"<blank>\"}";
  return json;
}

// A model folder with the vocabulary, and a loader that hands out the stand-ins by file name.
inline StreamingModelLoader eouLoader(const EouModels& m, std::vector<std::string>* loaded = nullptr) {
  // The models are captured by value but loaded as a bare pointer, so that vector must outlive the
  // loader.
  return [m, loaded](const std::filesystem::path& bundle,
                     const ModelConfiguration&) -> Result<std::shared_ptr<const Model>> {
    const std::string name = bundle.filename().string();
    // Recorded before the checks below, so the list holds failed attempts as well as successful
    // ones.
    if (loaded) loaded->push_back(name);
    const std::map<std::string, std::shared_ptr<const Model>> byName{
        {"streaming_encoder.mlmodelc", m.encoder},
        {"decoder.mlmodelc", m.decoder},
        {"joint_decision.mlmodelc", m.joint},
        {"decoder_joint_decision_fused.mlmodelc", m.fused}};
    // Checking the disk lets the folder decide which models are present: the fused one is refused
    // unless its directory was made. The name test also keeps at() from throwing.
    if (!std::filesystem::exists(bundle) || !byName.contains(name))
      return fail(ModelError::LoadFailed, "no bundle at " + bundle.string());
    return byName.at(name);
  };
}

// Creates the directories the loader looks for, and the vocabulary. The contents of the bundles do
// not matter to that loader, which only tests that the path exists.
inline void writeEouFolder(const std::filesystem::path& folder, bool withFused = false) {
  for (const char* b : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"}) {
    std::filesystem::create_directories(folder / b);
    std::ofstream(folder / b / "coremldata.bin") << "stand-in";
  }
  if (withFused) std::filesystem::create_directories(folder / "decoder_joint_decision_fused.mlmodelc");
  std::ofstream(folder / "vocab.json") << eouVocabularyJson();
}

}  // namespace sonvexa::streaming::testing
