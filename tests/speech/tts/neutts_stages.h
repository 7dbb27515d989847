#pragma once
// Stand-in NeuTTS-2E files with the real names, feature names and element types, and outputs
// that are simple functions of the inputs so the host-side arithmetic can be checked exactly:
// - tokenizer.json: the 256 byte symbols as ids 0 to 255, a few merges, the special tokens at
//   400 and up, <|speech_0|> at 500 (so code c is token 500 + c);
// - prefill: scores -|v - target| over a vocabulary of `vocab` ids, where target is
//   500 + input_len + the sum of the ids past input_len (so the first code is the prompt length
//   when the padding is zeros); kv_k[i] = i, kv_v[i] = i + 0.5 over 28 blocks of `block` values;
// - decode: the same scores around 2 * cur_len - input_id + 1001 plus the cache values read from
//   kv_k_27[1] and kv_v_3[2] less what the prefill put there; fed the previous token at its
//   position, that is the next code in a run K, K + 1, K + 2, ...;
// - codec: every code repeated for 480 samples, as float32.
// With `preferEnd` the end token scores far above everything, so it wins as soon as allowed.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/runtime/bundle_writer.h"
#include "speech/tts/neutts/neutts_prompt.h"
#include "speech/tts/neutts/neutts_tokenizer.h"

namespace neutts_test {

namespace fs = std::filesystem;
using sonvexa::runtime::DType;
using sonvexa::runtime::test::BundleWriter;

inline constexpr int kTextStart = 400, kTextEnd = 401, kGenerationStart = 402, kEnd = 403;
inline constexpr int kSpeech0 = 500;
inline constexpr int kLayers = 28;

struct StageOptions {
  int block = 8;     // values per layer's cache block (1,048,576 in the real models)
  int vocab = 4700;  // scores per step
  bool preferEnd = false;
  bool decodeLogitsHalf = true;  // decode scores as float16 (prefill and codec use float32)
};

inline std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}
inline std::string f32(double v) { return "fp32(" + sonvexa::runtime::test::hexFloat(v) + ")"; }
inline const char* kToF32 = "dtype = string(\"fp32\")";

inline std::vector<float> iota(int n, float offset = 0.0f) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(i) + offset;
  return v;
}

// Lines turning a [1] fp32 target into `name` [1, vocab] of -|v - target| (+ the end bonus).
inline std::string scoreLines(BundleWriter& w, const StageOptions& o, const std::string& target,
                              const std::string& name, bool half) {
  const std::string V = std::to_string(o.vocab);
  std::vector<float> bonus(static_cast<size_t>(o.vocab), 0.0f);
  if (o.preferEnd) bonus[kEnd] = 30000.0f;
  std::string s;
  s += "    tensor<fp32, [" + V + "]> vocab_ids = const()[val = " + w.addWeight(DType::Fp32, {o.vocab}, iota(o.vocab)) +
       "];\n";
  s += "    tensor<fp32, [" + V + "]> bonus = const()[val = " + w.addWeight(DType::Fp32, {o.vocab}, bonus) + "];\n";
  s += "    tensor<fp32, [" + V + "]> distance = sub(x = vocab_ids, y = " + target + ");\n";
  s += "    tensor<fp32, [" + V + "]> far = abs(x = distance);\n";
  s += "    tensor<fp32, [" + V + "]> near = mul(x = far, y = " + f32(-1.0) + ");\n";
  s += "    tensor<fp32, [" + V + "]> scored = add(x = near, y = bonus);\n";
  if (half) {
    s += "    tensor<fp32, [1, " + V + "]> wide = reshape(x = scored, shape = " + ints({1, o.vocab}) + ");\n";
    s += "    tensor<fp16, [1, " + V + "]> " + name + " = cast(x = wide, dtype = string(\"fp16\"));\n";
  } else {
    s += "    tensor<fp32, [1, " + V + "]> " + name + " = reshape(x = scored, shape = " + ints({1, o.vocab}) + ");\n";
  }
  return s;
}

inline void writePrefill(const fs::path& bundle, const StageOptions& o) {
  BundleWriter w;
  const std::string B = std::to_string(o.block), L = std::to_string(kLayers);
  std::vector<float> keys(static_cast<size_t>(kLayers * o.block)), values(keys.size());
  for (int l = 0; l < kLayers; ++l)
    for (int j = 0; j < o.block; ++j) {
      keys[static_cast<size_t>(l * o.block + j)] = static_cast<float>(l * o.block + j);
      values[static_cast<size_t>(l * o.block + j)] = static_cast<float>(l * o.block + j) + 0.5f;
    }
  std::string body;
  body += "    tensor<fp32, [1, 768]> ids = cast(x = input_ids, " + std::string(kToF32) + ");\n";
  body += "    tensor<fp32, [1]> len = cast(x = input_len, " + std::string(kToF32) + ");\n";
  body += "    tensor<fp32, [768]> positions = const()[val = " + w.addWeight(DType::Fp32, {768}, iota(768)) + "];\n";
  body += "    tensor<bool, [768]> padding = greater_equal(x = positions, y = len);\n";
  body += "    tensor<fp32, [768]> padding_f = cast(x = padding, " + std::string(kToF32) + ");\n";
  body += "    tensor<fp32, [1, 768]> padded_ids = mul(x = ids, y = padding_f);\n";
  body += "    tensor<fp32, [1]> padded_sum = reduce_sum(x = padded_ids, axes = " + ints({1}) +
          ", keep_dims = bool(false));\n";
  body += "    tensor<fp32, [1]> code = add(x = len, y = padded_sum);\n";
  body += "    tensor<fp32, [1]> target = add(x = code, y = " + f32(kSpeech0) + ");\n";
  body += scoreLines(w, o, "target", "logits_last", false);
  body += "    tensor<fp32, [" + L + ", " + B +
          "]> keys = const()[val = " + w.addWeight(DType::Fp32, {kLayers, o.block}, keys) + "];\n";
  body += "    tensor<fp32, [" + L + ", " + B +
          "]> values = const()[val = " + w.addWeight(DType::Fp32, {kLayers, o.block}, values) + "];\n";
  body += "    tensor<fp32, [" + L + ", " + B + "]> kv_k = add(x = keys, y = " + f32(0.0) + ");\n";
  body += "    tensor<fp32, [" + L + ", " + B + "]> kv_v = add(x = values, y = " + f32(0.0) + ");\n";
  w.write(bundle,
          "program(1.3)\n{\n  func main<ios18>(tensor<int32, [1, 768]> input_ids, tensor<int32, [1]> input_len) {\n" +
              body + "  } -> (logits_last, kv_k, kv_v);\n}\n");
}

inline void writeDecode(const fs::path& bundle, const StageOptions& o) {
  BundleWriter w;
  const std::string B = std::to_string(o.block);
  std::string signature = "tensor<int32, [1, 1]> input_ids, tensor<int32, [1]> cur_len";
  for (const char* kind : {"kv_k_", "kv_v_"})
    for (int l = 0; l < kLayers; ++l) signature += ", state<tensor<fp16, [" + B + "]>> " + kind + std::to_string(l);
  std::string body;
  body += "    tensor<fp32, [1, 1]> id2 = cast(x = input_ids, " + std::string(kToF32) + ");\n";
  body += "    tensor<fp32, [1]> id = reshape(x = id2, shape = " + ints({1}) + ");\n";
  body += "    tensor<fp32, [1]> cur = cast(x = cur_len, " + std::string(kToF32) + ");\n";
  body += "    tensor<fp32, [1]> twice = mul(x = cur, y = " + f32(2.0) + ");\n";
  body += "    tensor<fp32, [1]> step = sub(x = twice, y = id);\n";
  body += "    tensor<fp16, [" + B + "]> k27 = read_state(input = kv_k_27);\n";
  body += "    tensor<fp16, [" + B + "]> v3 = read_state(input = kv_v_3);\n";
  body += "    tensor<fp32, [" + B + "]> k27f = cast(x = k27, " + std::string(kToF32) + ");\n";
  body += "    tensor<fp32, [" + B + "]> v3f = cast(x = v3, " + std::string(kToF32) + ");\n";
  body += "    tensor<fp32, [1]> k = slice_by_index(x = k27f, begin = " + ints({1}) + ", end = " + ints({2}) + ");\n";
  body += "    tensor<fp32, [1]> v = slice_by_index(x = v3f, begin = " + ints({2}) + ", end = " + ints({3}) + ");\n";
  body += "    tensor<fp32, [1]> kv = add(x = k, y = v);\n";
  body += "    tensor<fp32, [1]> kv_off = sub(x = kv, y = " + f32(27.0 * o.block + 1 + 3.0 * o.block + 2.5) + ");\n";
  body += "    tensor<fp32, [1]> moved = add(x = step, y = kv_off);\n";
  body += "    tensor<fp32, [1]> target = add(x = moved, y = " + f32(2.0 * kSpeech0 + 1) + ");\n";
  body += scoreLines(w, o, "target", "logits", o.decodeLogitsHalf);
  w.write(bundle, "program(1.3)\n{\n  func main<ios18>(" + signature + ") {\n" + body + "  } -> (logits);\n}\n");
}

inline void writeCodec(const fs::path& bundle) {
  BundleWriter w;
  std::string body;
  body += "    tensor<fp32, [1, ?]> c = cast(x = codes, " + std::string(kToF32) + ");\n";
  body += "    tensor<fp32, [?, 1]> column = reshape(x = c, shape = " + ints({-1, 1}) + ");\n";
  body += "    tensor<fp32, [?, 480]> repeated = tile(x = column, reps = " + ints({1, 480}) + ");\n";
  body += "    tensor<fp32, [1, ?]> audio = reshape(x = repeated, shape = " + ints({1, -1}) + ");\n";
  w.write(bundle,
          "program(1.3)\n{\n  func main<ios18>(tensor<int32, [1, ?]> codes) {\n" + body + "  } -> (audio);\n}\n");
}

inline void writeStages(const fs::path& folder, const StageOptions& o = {}) {
  writePrefill(folder / "LM-Prefill-T768-M2048-fp16.mlmodelc", o);
  writeDecode(folder / "LM-Decode-M2048-fp16-stateful.mlmodelc", o);
  writeCodec(folder / "NeuCodec-Decoder-fp16.mlmodelc");
}

// Byte symbols 0-255, merges he / ll / hell / "Ġw" (space + w), their tokens at 256-259 (the
// last merge's result "Ġwor" is not in the vocabulary), special tokens as added tokens.
inline nlohmann::json tokenizerJson(bool addedTokens = true, bool mergesAsPairs = true) {
  nlohmann::json vocab = nlohmann::json::object();
  const auto& chars = sonvexa::tts::NeuTtsBpeTokenizer::byteChars();
  for (int b = 0; b < 256; ++b) vocab[chars[static_cast<size_t>(b)]] = b;
  const std::string space = chars[' '];
  const std::vector<std::pair<std::string, std::string>> merges = {
      {"h", "e"}, {"l", "l"}, {"he", "ll"}, {space, "w"}, {space + "w", "o"}, {space + "wo", "r"}};
  vocab["he"] = 256;
  vocab["ll"] = 257;
  vocab["hell"] = 258;
  vocab[space + "w"] = 259;
  vocab[space + "wo"] = 260;
  nlohmann::json mergeList = nlohmann::json::array();
  for (const auto& [l, r] : merges) {
    if (mergesAsPairs) mergeList.push_back({l, r});
    else mergeList.push_back(l + " " + r);
  }
  std::vector<std::pair<std::string, int>> specials = {{"<|TEXT_PROMPT_START|>", kTextStart},
                                                       {"<|TEXT_PROMPT_END|>", kTextEnd},
                                                       {"<|SPEECH_GENERATION_START|>", kGenerationStart},
                                                       {"<|SPEECH_GENERATION_END|>", kEnd},
                                                       {"<|ANGRY|>", 404},
                                                       {"<|DISGUSTED|>", 405},
                                                       {"<|FEARFUL|>", 406},
                                                       {"<|HAPPY|>", 407},
                                                       {"<|SAD|>", 408},
                                                       {"<|SURPRISED|>", 409},
                                                       {"<|speech_0|>", kSpeech0}};
  nlohmann::json root = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", mergeList}}}};
  if (addedTokens) {
    nlohmann::json added = nlohmann::json::array();
    for (const auto& [content, id] : specials) added.push_back({{"id", id}, {"content", content}, {"special", true}});
    root["added_tokens"] = added;
  } else {
    for (const auto& [content, id] : specials) root["model"]["vocab"][content] = id;
  }
  return root;
}

inline void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline sonvexa::tts::NeuTtsPrompt::SpeakerReference referenceFor(int speakerIndex) {
  return {{7 + speakerIndex, 8, 9}, "hello"};
}

inline void writeSamples(const fs::path& engineFolder) {
  const char* names[] = {"emily", "paul", "sophie", "steven"};
  for (int i = 0; i < 4; ++i)
    writeFile(engineFolder / "samples" / (std::string(names[i]) + ".json"),
              sonvexa::tts::NeuTtsPrompt::encodeSpeakerReference(referenceFor(i)));
}

// A whole engine folder: the three stages, tokenizer.json and the four speaker samples.
inline void writeEngineFolder(const fs::path& folder, const StageOptions& o = {}) {
  writeStages(folder, o);
  writeFile(folder / "tokenizer.json", tokenizerJson().dump());
  writeSamples(folder);
}

}  // namespace neutts_test
