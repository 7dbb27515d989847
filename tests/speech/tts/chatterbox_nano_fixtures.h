// Stand-in Chatterbox Nano stage models with the real feature names, shapes and types, whose
// outputs are simple functions of their inputs so the host side can be checked exactly:
// - prefill: logits favour script[0] (100 there, -1000 elsewhere); kv_k block i starts with
//   i + 1 and kv_v block i ends with -(i + 1).
// - decode: the j-th call favours script[j + 1] (the stop token past the script's end); each
//   call records its embedding's first value, "cur_len" and whether the state still holds the
//   prefill's cache marks.
// - flow: mel frame f of every channel is the flow token at f / 2, plus 0.5 × channel.
// - vocoder: sample s is mel channel 0 at frame s / 480 (a shorter output with `shortAudio`).
// A small byte-level tokenizer, tables whose text row r starts with r and speech row r with
// 10000 + r, and a voice whose conditioning row r starts with 5000 + r complete the model set.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chatterbox_fixtures.h"
#include "speech/foundation/ml/float16.h"
#include "speech/foundation/ml/model.h"
#include "speech/tts/chatterbox/chatterbox_nano_models.h"
#include "speech/tts/common/tts_repository.h"

namespace nano_test {

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
namespace C = ChatterboxNanoConstants;

// Builds a complete model set in memory, and the repository files for loader tests, so the host
// code runs without real models. modelSet writes and loads the tokenizer, makes the four stages
// and hands them one shared StageLog, which a test reads afterwards to see what the host passed
// in. Prefill and decode work from a copy of StageOptions, so changing the options after the build
// has no effect. For the loader, auxFileBytes gathers the auxiliary files, and placeRepository
// writes them with the bundles before it records the manifest.
inline FeatureDescription feature(const std::string& name, Shape shape, DataType type = DataType::Float32,
                                  FeatureType kind = FeatureType::MultiArray) {
  FeatureDescription f;
  f.name = name;
  f.type = kind;
  f.shape = std::move(shape);
  f.dataType = type;
  return f;
}

// The stage builders attach their body under "main", so the name set here must match theirs; a
// name already in f is overwritten. An empty description gives a model without inputs or outputs,
// enough for tests that only load.
inline std::shared_ptr<InProcessModel> modelOf(FunctionDescription f) {
  f.name = "main";
  ModelDescription d;
  d.functions.push_back(std::move(f));
  return std::make_shared<InProcessModel>(d);
}

// The favoured token stands 1,100 above the rest. At temperature 0.8 that is 125 against -1250, so
// the others have practically no weight and sampling returns this token whatever the random draw.
// The shape must hold at least outputVocabSize values, because that many are filled.
inline MultiArray logitsFavouring(int64_t token, Shape shape = {1, 1, C::outputVocabSize}) {
  auto a = MultiArray::make(shape, DataType::Float32).value();
  float* p = a.dataAs<float>();
  std::fill(p, p + C::outputVocabSize, -1000.0f);
  p[token] = 100.0f;
  return a;
}

// Shared by the four stages of a set, which write under the mutex. steps gains an entry per decode
// call and the two counters add up, while the other fields keep the latest call; -1 means the
// stage has not run.
struct StageLog {
  std::mutex mutex;
  std::vector<float> prefillEmbeds;  // the last prefill window
  int prefillLength = -1;
  // One decode call. Entries are in call order, and their number also selects the next scripted
  // token.
  struct Step {
    float embedding0;
    int curLen;
    bool cacheMarks;
  };
  std::vector<Step> steps;
  std::vector<int32_t> flowTokens;
  int tokenLen = -1, promptLen = -1;
  std::vector<float> promptFeat, z, melIn, phase;
  int flowCalls = 0, vocoderCalls = 0;
};

// The defaults give well-formed stages whose prefill favours the stop token at once, because the
// script is empty. Each flag spoils one output so that a test can reach one error path of the
// host.
struct StageOptions {
  // With {5, 7} the prefill favours 5, the first decode call 7 and the second the stop token.
  std::vector<int64_t> script;  // tokens the language model favours, in order
  bool prefillWithoutKv = false;
  bool decodeWithoutLogits = false;
  bool shortLogits = false;        // fewer values than a logits row
  bool shortAudio = false;         // the vocoder gives 700 samples
  // Replaces the prefill's row only; decode still goes on from script[1]. It may hold at most
  // outputVocabSize values, since it is copied whole, and shortLogits takes precedence over it.
  std::vector<float> firstLogits;  // the prefill's logits row instead of script[0]
};

// The body holds its own copy of the options and a share of the log, so the model can outlive the
// objects the caller passed in.
inline std::shared_ptr<InProcessModel> prefillModel(const StageOptions& o, std::shared_ptr<StageLog> log) {
  FunctionDescription f;
  f.inputs = {feature("inputs_embeds", {1, C::prefillLength, C::hiddenSize}),
              feature("input_len", {1}, DataType::Int32)};
  // The last size of the logits is left open as -1 because shortLogits returns 100 values instead
  // of a full row.
  f.outputs = {feature("logits", {1, 1, -1}),
               feature("kv_k", {C::layerCount, C::kvHeads, C::maxContext, C::headDim}, DataType::Float16)};
  // The value cache is left out of the description here and out of the result below, so the two
  // agree.
  if (!o.prefillWithoutKv)
    f.outputs.push_back(feature("kv_v", {C::layerCount, C::kvHeads, C::maxContext, C::headDim}, DataType::Float16));
  auto model = modelOf(f);
  model->define("main", [o, log](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& e = *in.featureValue("inputs_embeds")->multiArray();
    {
      std::lock_guard lock(log->mutex);
      // Copied, because the array belongs to the caller, who may reuse it after the call.
      log->prefillEmbeds.assign(e.dataAs<float>(), e.dataAs<float>() + e.count());
      log->prefillLength = in.featureValue("input_len")->multiArray()->dataAs<int32_t>()[0];
    }
    DictionaryFeatureProvider out;
    const int64_t first = o.script.empty() ? C::stopSpeechToken : o.script[0];
    if (o.shortLogits) {
      out.set("logits", MultiArray::make({1, 1, 100}, DataType::Float32).value());
    } else if (!o.firstLogits.empty()) {
      auto l = MultiArray::make({1, 1, C::outputVocabSize}, DataType::Float32).value();
      std::copy(o.firstLogits.begin(), o.firstLogits.end(), l.dataAs<float>());
      out.set("logits", l);
    } else {
      out.set("logits", logitsFavouring(first));
    }
    const Shape kv{C::layerCount, C::kvHeads, C::maxContext, C::headDim};
    auto k = MultiArray::make(kv, DataType::Float16).value();
    auto v = MultiArray::make(kv, DataType::Float16).value();
    for (int i = 0; i < C::layerCount; ++i) {
      // Key marks sit on the first value of a block and value marks on the last. For i = 2, key
      // value 2,359,296 is 3 and value entry 3,538,943 is -3. With marks at opposite ends, a wrong
      // offset, a copy cut short or swapped caches become visible in decode.
      k.setValue(int64_t(i) * C::kvBlockValues, i + 1);
      v.setValue(int64_t(i + 1) * C::kvBlockValues - 1, -(i + 1));
    }
    out.set("kv_k", k);
    if (!o.prefillWithoutKv) out.set("kv_v", v);
    return out;
  });
  return model;
}

// The host must copy the prefill's caches into the states before the first call. The body reads
// the states and leaves them unchanged, so the marks should hold for every step.
inline std::shared_ptr<InProcessModel> decodeModel(const StageOptions& o, std::shared_ptr<StageLog> log) {
  FunctionDescription f;
  f.inputs = {feature("inputs_embeds", {1, 1, C::hiddenSize}), feature("cur_len", {1}, DataType::Int32)};
  if (!o.decodeWithoutLogits) f.outputs = {feature("logits", {1, 1, C::outputVocabSize})};
  // One key and one value state per layer, named kv_k_0, kv_v_0, kv_k_1 and so on. Each has the
  // size of one prefill block, with a leading 1 in place of the layer count.
  for (int i = 0; i < C::layerCount; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"})
      f.states.push_back(feature(kind + std::to_string(i), {1, C::kvHeads, C::maxContext, C::headDim},
                                 DataType::Float16, FeatureType::State));
  }
  auto model = modelOf(f);
  model->define("main", [o, log](const FeatureProvider& in, ModelState* state) -> Result<DictionaryFeatureProvider> {
    bool marks = true;
    for (int i = 0; i < C::layerCount; ++i) {
      const MultiArray* k = state->buffer("kv_k_" + std::to_string(i));
      const MultiArray* v = state->buffer("kv_v_" + std::to_string(i));
      // Exact comparison works because whole numbers up to 12 fit a half float without rounding.
      // One wrong block clears the flag for the whole step.
      marks = marks && k->value(0) == i + 1 && v->value(C::kvBlockValues - 1) == -(i + 1);
    }
    size_t call = 0;
    {
      std::lock_guard lock(log->mutex);
      // The number of steps logged so far is the index of this call. A second synthesis with the
      // same log therefore carries on in the script where the first one ended.
      call = log->steps.size();
      log->steps.push_back({in.featureValue("inputs_embeds")->multiArray()->dataAs<float>()[0],
                            in.featureValue("cur_len")->multiArray()->dataAs<int32_t>()[0], marks});
    }
    DictionaryFeatureProvider out;
    // For {5, 7, 7}, call 0 gives script[1], call 1 gives script[2], and call 2 finds 3 < 3 false
    // and gives the stop token. Adding to call instead of subtracting from the size keeps an empty
    // script from wrapping below zero.
    const int64_t token = call + 1 < o.script.size() ? o.script[call + 1] : C::stopSpeechToken;
    if (!o.decodeWithoutLogits) out.set("logits", logitsFavouring(token));
    return out;
  });
  return model;
}

// The shapes are fixed by the bucket, 500 tokens giving 1000 frames, so the host has to fill its
// inputs up to the full size.
inline std::shared_ptr<InProcessModel> flowModel(int bucket, std::shared_ptr<StageLog> log) {
  const int frames = 2 * bucket;
  FunctionDescription f;
  f.inputs = {feature("tokens", {1, bucket}, DataType::Int32),
              feature("token_len", {1}, DataType::Int32),
              feature("prompt_len", {1}, DataType::Int32),
              feature("prompt_feat", {1, frames, 80}),
              feature("embedding", {1, 192}),
              feature("z", {1, 80, frames})};
  f.outputs = {feature("mel", {1, 80, frames})};
  auto model = modelOf(f);
  model->define("main",
                [frames, bucket, log](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                  const int32_t* tokens = in.featureValue("tokens")->multiArray()->dataAs<int32_t>();
                  auto mel = MultiArray::make({1, 80, frames}, DataType::Float32).value();
                  float* m = mel.dataAs<float>();
                  // Stored channel by channel. Token 5 at position 1 gives 5.0 in frames 2 and 3
                  // of channel 0 and 6.0 in channel 2, so mixed-up axes or a shifted frame change
                  // the values.
                  for (int c = 0; c < 80; ++c)
                    for (int j = 0; j < frames; ++j) m[c * frames + j] = static_cast<float>(tokens[j / 2]) + 0.5f * c;
                  std::lock_guard lock(log->mutex);
                  ++log->flowCalls;
                  // The whole bucket is kept, padding included, so tests can check what follows
                  // the real tokens; tokenLen says where they end.
                  log->flowTokens.assign(tokens, tokens + bucket);
                  log->tokenLen = in.featureValue("token_len")->multiArray()->dataAs<int32_t>()[0];
                  log->promptLen = in.featureValue("prompt_len")->multiArray()->dataAs<int32_t>()[0];
                  const MultiArray& pf = *in.featureValue("prompt_feat")->multiArray();
                  log->promptFeat.assign(pf.dataAs<float>(), pf.dataAs<float>() + pf.count());
                  const MultiArray& z = *in.featureValue("z")->multiArray();
                  log->z.assign(z.dataAs<float>(), z.dataAs<float>() + z.count());
                  DictionaryFeatureProvider out;
                  out.set("mel", mel);
                  return out;
                });
  return model;
}

inline std::shared_ptr<InProcessModel> vocoderModel(int bucket, bool shortAudio, std::shared_ptr<StageLog> log) {
  const int frames = 2 * bucket;
  FunctionDescription f;
  f.inputs = {feature("mel", {1, 80, frames}), feature("phase_vec", {1, 9, 1}), feature("noise", {1, 9, frames * 480})};
  // Left open as -1 because shortAudio returns fewer samples than the bucket holds.
  f.outputs = {feature("audio", {1, -1})};
  auto model = modelOf(f);
  model->define("main",
                [frames, shortAudio, log](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                  const MultiArray& mel = *in.featureValue("mel")->multiArray();
                  // 700 samples are one full frame of 480 and 220 samples of the next.
                  const int64_t count = shortAudio ? 700 : int64_t(frames) * 480;
                  auto audio = MultiArray::make({1, count}, DataType::Float32).value();
                  // Channel 0 comes first in memory, so the frame number alone is the index.
                  // Samples 0 to 479 repeat frame 0 and 480 to 959 frame 1; fed with the mel of
                  // flowModel, 960 samples in a row carry one token's value.
                  for (int64_t s = 0; s < count; ++s) audio.dataAs<float>()[s] = mel.dataAs<float>()[s / 480];
                  std::lock_guard lock(log->mutex);
                  ++log->vocoderCalls;
                  log->melIn.assign(mel.dataAs<float>(), mel.dataAs<float>() + mel.count());
                  const MultiArray& phase = *in.featureValue("phase_vec")->multiArray();
                  log->phase.assign(phase.dataAs<float>(), phase.dataAs<float>() + 9);
                  DictionaryFeatureProvider out;
                  out.set("audio", audio);
                  return out;
                });
  return model;
}

// A tokenizer over letters: each lower-case letter a..z is one id (1..26), the blank's byte
// character is 27, and "hello" is merged into id 30.
inline void writeTokenizerFiles(const fs::path& folder) {
  fs::create_directories(folder);
  std::string vocab = "{";
  for (char c = 'a'; c <= 'z'; ++c) vocab += "\"" + std::string(1, c) + "\":" + std::to_string(c - 'a' + 1) + ",";
  vocab +=
      "\"H\":28,\".\":29,\"\\u0120\":27,\"he\":31,\"hel\":32,\"hell\":33,\"Hello\":30,\"He\":34,\"Hel\":35,\"Hell\":36}";
  // The unnamed stream closes at the end of its statement, so the file is complete before anything
  // reads it back.
  std::ofstream(folder / "vocab.json") << vocab;
  // Line order is merge priority. "Hello" goes He, Hel, Hell, Hello, each step needing the one
  // before; the merges begin at the capital H.
  std::ofstream(folder / "merges.txt") << "#version: 0.2\nH e\nHe l\nHel l\nHell o\n";
  std::ofstream(folder / "added_tokens.json") << "{\"<laugh>\":40}";
}

// Row r starts with offset + r (then column / 1000).
inline ChatterboxTable taggedTable(int64_t rows, int64_t cols, float offset) {
  ChatterboxTable t{rows, cols, std::vector<float>(static_cast<size_t>(rows * cols))};
  // Row 2, column 5 at offset 10000 holds about 10002.005. Columns up to 767 add less than 1, so
  // the whole part of any value still tells its row.
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) t.values[static_cast<size_t>(r * cols + c)] = offset + r + c / 1000.0f;
  return t;
}

// voice(4, 3) has 4 conditioning rows, prompt tokens 100, 101 and 102, and 6 feature rows. Two
// rows per token is the ratio the loader's dimension check demands, so keep both counts in step.
inline ChatterboxVoice voice(int condRows, int promptTokens) {
  ChatterboxVoice v;
  v.condEmb = taggedTable(condRows, C::hiddenSize, 5000.0f);
  for (int i = 0; i < promptTokens; ++i) v.promptTokens.push_back(100 + i);
  v.promptFeat = taggedTable(2 * promptTokens, 80, 0.25f);
  v.embedding.assign(192, 0.5f);
  return v;
}

// The stages hold their own share of the log, so it lives as long as either the models or this
// struct.
struct ModelSet {
  std::shared_ptr<StageLog> log = std::make_shared<StageLog>();
  ChatterboxNanoModels models;
};

inline ModelSet modelSet(const fs::path& tokenizerFolder, const StageOptions& o = {},
                         ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard,
                         int condRows = 4, int promptTokens = 3) {
  ModelSet s;
  writeTokenizerFiles(tokenizerFolder);
  auto tokenizer = ChatterboxNanoTokenizer::load(tokenizerFolder / "vocab.json", tokenizerFolder / "merges.txt",
                                                 tokenizerFolder / "added_tokens.json");
  EXPECT_TRUE(tokenizer);
  // Flow and vocoder must get the same bucket, since the mel of one is the input of the other.
  const int bucket = flowTokenBucket(capacity);
  s.models.prefill = prefillModel(o, s.log);
  s.models.decode = decodeModel(o, s.log);
  s.models.flow = flowModel(bucket, s.log);
  s.models.vocoder = vocoderModel(bucket, o.shortAudio, s.log);
  s.models.capacity = capacity;
  s.models.tokenizer = *tokenizer;
  auto tables = std::make_shared<ChatterboxNanoTables>();
  // 64 rows cover the ids this tokenizer can give, the highest being 40. The set is filled in
  // directly and not through the loader, so the check on full vocabulary size does not run.
  tables->textEmb = taggedTable(64, C::hiddenSize, 0.0f);
  tables->speechEmb = taggedTable(C::outputVocabSize, C::hiddenSize, 10000.0f);
  s.models.tables = tables;
  s.models.voice = std::make_shared<ChatterboxVoice>(voice(condRows, promptTokens));
  return s;
}

// Real-size tables (the loader's check wants every row of the real vocabularies), stored as
// zero halves to keep the file at 87 MB; made once per process.
inline const std::string& tablesBytes() {
  // Data length must agree with the shape: 50,276 x 768 x 2 bytes is 77,223,936, and 6,563 x 768 x
  // 2 is 10,080,768. The reference returned stays valid until the process ends.
  static const std::string bytes = chatterbox_test::safetensors({
      {"text_emb",
       "F16",
       {C::textVocabSize, C::hiddenSize},
       std::string(size_t(C::textVocabSize) * C::hiddenSize * 2, '\0')},
      {"speech_emb",
       "F16",
       {C::outputVocabSize, C::hiddenSize},
       std::string(size_t(C::outputVocabSize) * C::hiddenSize * 2, '\0')},
  });
  return bytes;
}

// Binary mode keeps the bytes unchanged, which matters where sizes are compared. A file that
// cannot be opened gives an empty string and no error.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The five auxiliary files of a repository with the letters tokenizer and the given voice.
inline std::map<std::string, std::string> auxFileBytes(const fs::path& scratch, const std::string& voice) {
  // Written to disk and read back, so the served bytes are the ones a tokenizer loaded from such a
  // folder would see.
  writeTokenizerFiles(scratch);
  // The keys are paths relative to the repository and serve both as hub file names and as cache
  // paths. The map holds its own copy of the tables, so each call costs another 87 MB of memory.
  return {{"tables/tables.safetensors", tablesBytes()},
          {"tables/voice-default.safetensors", voice},
          {"tokenizer/vocab.json", slurp(scratch / "vocab.json")},
          {"tokenizer/merges.txt", slurp(scratch / "merges.txt")},
          {"tokenizer/added_tokens.json", slurp(scratch / "added_tokens.json")}};
}

// A cached repository folder as a complete earlier download leaves it.
inline void placeRepository(const fs::path& repoDir, const std::vector<std::string>& bundles,
                            const std::string& voice) {
  for (const auto& b : bundles) chatterbox_test::writeBytes(repoDir / b / "coremldata.bin", std::string(64, 'm') + b);
  // The scratch folder lies beside the repository and not in it, so its files do not become part
  // of the cache.
  for (auto& [name, bytes] : auxFileBytes(repoDir.parent_path() / "tokenizer-source", voice))
    chatterbox_test::writeBytes(repoDir / name, bytes);
  // Must come last, once the files are in place; a test that wants a damaged cache changes files
  // after this call. A failed ASSERT leaves this function alone, and the calling test goes on.
  ASSERT_TRUE(TtsRepository::recordManifest(repoDir));
}

}  // namespace nano_test
