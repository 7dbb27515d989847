#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "eou_test_models.h"
#include "speech/streaming/streaming_nemotron_asr_manager.h"

namespace sonvexa::streaming::testing {

// Stand-ins for the Nemotron networks with their tensor names. The encoder gives `frames`
// output frames of two channels (token, repeat flag) from a script over the chunk's index (kept
// in the length cache, which each chunk advances) and the mean of the new mel columns; it keeps
// the last "mel" input it saw. The prediction and joint networks work like the end-of-utterance
// stand-ins, the joint giving logits over `vocabulary` + 1 ids with the blank last.
struct NemotronScript {
  // The size of the returned list sets the number of output frames. Each entry indexes the logits,
  // so ids stay within 0 to `blank`; a negative entry also reads as the blank while the repeat
  // flag is off. Left unset, the encoder gives seven blank frames.
  std::function<std::vector<int>(int chunkIndex, double meanNewMel)> tokens;
  // With the flag set the joint gives the frame's token whatever was fed before, so a loop that
  // leaves a frame only on a blank needs its own limit on symbols.
  bool repeatEveryFrame = false;
  // The frame count still follows the script; only the values stay 0.
  bool zeroOutput = false;       // the probe's failure
  // Removes the cache from both the declared outputs and the returned ones, so the description and
  // the prediction agree.
  bool dropCacheLenOut = false;  // an encoder that loses a cache
  // Leading mel frames left out of the mean, as they repeat the end of the previous chunk.
  std::int64_t preEncodeCache = 9;
  // Also the greatest id: the joint gives `blank` + 1 logits, 1025 for 1024.
  std::int64_t blank = 1024;
};

// Copies share the same networks, counters and recordings, because each member is a shared
// pointer.
struct NemotronModels {
  std::shared_ptr<InProcessModel> encoder, decoder, joint, fused;
  // Grows by one entry per encoder run, in call order; earlier inputs are kept.
  std::shared_ptr<std::vector<MultiArray>> encoderInputs = std::make_shared<std::vector<MultiArray>>();
  std::shared_ptr<int> decoderCalls = std::make_shared<int>(0), jointCalls = std::make_shared<int>(0),
                       fusedCalls = std::make_shared<int>(0);
};

inline NemotronModels makeNemotronModels(const NemotronScript& script) {
  NemotronModels m;
  m.encoder = std::make_shared<InProcessModel>(
      describe({feature("mel", DataType::Float32, {1, 128, -1}), feature("mel_length", DataType::Int32, {1}),
                feature("cache_channel", DataType::Float32, {-1, -1, -1, -1}),
                feature("cache_time", DataType::Float32, {-1, -1, -1, -1}), feature("cache_len", DataType::Int32, {1})},
               script.dropCacheLenOut ? std::vector{feature("encoded", DataType::Float32, {1, 2, -1}),
                                                    feature("cache_channel_out", DataType::Float32, {-1, -1, -1, -1}),
                                                    feature("cache_time_out", DataType::Float32, {-1, -1, -1, -1})}
                                      : std::vector{feature("encoded", DataType::Float32, {1, 2, -1}),
                                                    feature("cache_channel_out", DataType::Float32, {-1, -1, -1, -1}),
                                                    feature("cache_time_out", DataType::Float32, {-1, -1, -1, -1}),
                                                    feature("cache_len_out", DataType::Int32, {1})}));
  // The closure takes this pointer rather than `m`: a copy of `m` would hold the encoder that
  // stores the closure, a cycle that would never be freed.
  auto inputs = m.encoderInputs;
  m.encoder->define(
      "main", [script, inputs](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
        const MultiArray& mel = *in.featureValue("mel")->multiArray();
        // A clone is recorded, so a caller that reuses its mel buffer for the next chunk does not
        // change the recording.
        inputs->push_back(*mel.clone());
        const std::int64_t total = mel.shape()[2];
        double sum = 0;
        std::int64_t n = 0;
        // Values are addressed row by row, bin × total + frame. With 65 frames and 9 carried over,
        // frames 9 to 64 are summed: 56 × 128 = 7168 values.
        for (std::int64_t b = 0; b < 128; ++b)
          for (std::int64_t f = script.preEncodeCache; f < total; ++f, ++n) sum += mel.value(b * total + f);
        // The cache length serves as the chunk counter. A caller that does not feed back
        // `cache_len_out` gets the same chunk's script again.
        const int chunk = static_cast<int>(in.featureValue("cache_len")->multiArray()->value(0));
        // An input no longer than the carried-over frames leaves n at 0; the script then gets a
        // mean of 0 instead of a division by zero.
        std::vector<int> tokens =
            script.tokens ? script.tokens(chunk, n ? sum / n : 0) : std::vector<int>(7, static_cast<int>(script.blank));
        const auto t = static_cast<std::int64_t>(tokens.size());
        // Channel 0 fills the indices 0 to t-1 and channel 1 those from t. With t = 7, frame 2 has
        // its token at 2 and its flag at 9.
        auto out = MultiArray::make({1, 2, t}, DataType::Float32);
        out->fill(0);
        for (std::int64_t f = 0; f < t && !script.zeroOutput; ++f) {
          out->setValue(f, tokens[static_cast<std::size_t>(f)]);
          out->setValue(t + f, script.repeatEveryFrame ? 1 : 0);
        }
        DictionaryFeatureProvider o(
            {{"encoded", FeatureValue(*out)},
             {"cache_channel_out", FeatureValue(*in.featureValue("cache_channel")->multiArray())},
             {"cache_time_out", FeatureValue(*in.featureValue("cache_time")->multiArray())}});
        if (!script.dropCacheLenOut) o.set("cache_len_out", FeatureValue(filled({1}, DataType::Int32, {chunk + 1.0})));
        return o;
      });
  const std::int64_t vocabulary = script.blank + 1;
  // Picks the winning id from the frame's token, its repeat flag and the token last fed. Token 42
  // after 7 gives 42; once 42 has been fed, the same frame gives the blank. One token held over
  // several frames therefore comes out once, unless the repeat flag is set.
  auto logitsFor = [vocabulary, blank = script.blank](double enc, double repeat, double fed) {
    std::vector<double> v(static_cast<std::size_t>(vocabulary), 0.0);
    const double chosen = repeat != 0 ? enc : (enc == fed || enc < 0 ? static_cast<double>(blank) : enc);
    // Every other logit is 0, so the winner is unique, and a bias has to add more than 5 to
    // another id to overturn it.
    v[static_cast<std::size_t>(chosen)] = 5.0;
    return filled({1, 1, 1, vocabulary}, DataType::Float32, v);
  };
  const auto stateFeatures =
      std::vector{feature("h_in", DataType::Float32, {-1, 1, -1}), feature("c_in", DataType::Float32, {-1, 1, -1})};
  auto decoderCalls = m.decoderCalls, jointCalls = m.jointCalls, fusedCalls = m.fusedCalls;
  m.decoder = std::make_shared<InProcessModel>(
      describe({feature("token", DataType::Int32, {1, 1}), feature("token_length", DataType::Int32, {1}),
                stateFeatures[0], stateFeatures[1]},
               {feature("decoder_out", DataType::Float32, {1, 640, 1}),
                feature("h_out", DataType::Float32, {-1, 1, -1}), feature("c_out", DataType::Float32, {-1, 1, -1})}));
  // Passes the fed token on as the first value of `decoder_out`, which is where the joint looks
  // for it.
  m.decoder->define(
      "main", [decoderCalls](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
        ++*decoderCalls;
        MultiArray h = *in.featureValue("h_in")->multiArray()->clone();
        // The first hidden value counts the steps taken on this state: from 0, three runs that
        // feed `h_out` back leave 3. The count is written to a clone, so the caller's input state
        // keeps its value.
        h.setValue(0, h.value(0) + 1);
        return DictionaryFeatureProvider(
            {{"decoder_out",
              FeatureValue(filled({1, 640, 1}, DataType::Float32, {in.featureValue("token")->multiArray()->value(0)}))},
             {"h_out", FeatureValue(h)},
             {"c_out", FeatureValue(*in.featureValue("c_in")->multiArray())}});
      });
  m.joint = std::make_shared<InProcessModel>(
      describe({feature("encoder", DataType::Float32, {1, 2, 1}), feature("decoder", DataType::Float32, {1, 640, 1})},
               {feature("logits", DataType::Float32, {1, 1, 1, vocabulary})}));
  m.joint->define("main",
                  [logitsFor, jointCalls](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                    ++*jointCalls;
                    const MultiArray& enc = *in.featureValue("encoder")->multiArray();
                    return DictionaryFeatureProvider(
                        {{"logits", FeatureValue(logitsFor(enc.value(0), enc.value(1),
                                                           in.featureValue("decoder")->multiArray()->value(0)))}});
                  });
  m.fused = std::make_shared<InProcessModel>(
      describe({feature("token", DataType::Int32, {1, 1}), feature("token_length", DataType::Int32, {1}),
                stateFeatures[0], stateFeatures[1], feature("encoder", DataType::Float32, {1, 2, 1})},
               {feature("logits", DataType::Float32, {1, 1, 1, vocabulary}),
                feature("h_out", DataType::Float32, {-1, 1, -1}), feature("c_out", DataType::Float32, {-1, 1, -1})}));
  // Gives the same logits and state as the decoder followed by the joint, taking the fed token
  // straight from its input. Only `fusedCalls` rises, which shows a test which of the two paths
  // ran.
  m.fused->define(
      "main", [logitsFor, fusedCalls](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
        ++*fusedCalls;
        const MultiArray& enc = *in.featureValue("encoder")->multiArray();
        MultiArray h = *in.featureValue("h_in")->multiArray()->clone();
        h.setValue(0, h.value(0) + 1);
        return DictionaryFeatureProvider(
            {{"logits",
              FeatureValue(logitsFor(enc.value(0), enc.value(1), in.featureValue("token")->multiArray()->value(0)))},
             {"h_out", FeatureValue(h)},
             {"c_out", FeatureValue(*in.featureValue("c_in")->multiArray())}});
      });
  return m;
}

// A 560 ms build with small caches: 56 new mel frames, 65 with the 9 carried over.
inline const char* kSmallNemotronMetadata =
    R"({"chunk_mel_frames": 56, "chunk_ms": 560, "total_mel_frames": 65, "pre_encode_cache": 9,
        "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2], "decoder_layers": 2, "decoder_hidden": 8})";

// Null metadata leaves out metadata.json, and `fused` decides whether the fused bundle exists.
// Files from an earlier call are not removed, so a test of an absent file needs a fresh folder.
inline void writeNemotronFolder(const std::filesystem::path& folder, const char* metadata, bool fused) {
  for (const char* b : {"encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"}) {
    std::filesystem::create_directories(folder / b);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(folder / b / "coremldata.bin") << "stand-in";
  }
  if (fused) std::filesystem::create_directories(folder / "decoder_joint.mlmodelc");
  if (metadata) std::ofstream(folder / "metadata.json") << metadata;
  std::ofstream(folder / "tokenizer.json") << eouVocabularyJson();
}

// The closure owns a copy of the models, which keeps the networks alive as long as the loader.
inline StreamingModelLoader nemotronLoader(const NemotronModels& m) {
  return [m](const std::filesystem::path& bundle, const ModelConfiguration&) -> Result<std::shared_ptr<const Model>> {
    const std::string name = bundle.filename().string();
    const std::map<std::string, std::shared_ptr<const Model>> byName{{"encoder_int8.mlmodelc", m.encoder},
                                                                     {"decoder.mlmodelc", m.decoder},
                                                                     {"joint.mlmodelc", m.joint},
                                                                     {"decoder_joint.mlmodelc", m.fused}};
    // Bundles are matched by their last path component, without the "encoder/" folder. The fused
    // network is in the map even when its folder was not written, so the check on disk is what
    // makes it unavailable.
    if (!std::filesystem::exists(bundle) || !byName.contains(name))
      return fail(ModelError::LoadFailed, "no bundle at " + bundle.string());
    return byName.at(name);
  };
}

}  // namespace sonvexa::streaming::testing
