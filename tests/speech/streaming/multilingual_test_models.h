/*
 * Generates small model folders on disk and matching test audio, so streaming code can run on
 * outputs that can be worked out by hand. writeTinyVariant is the entry point: it writes the
 * encoder, the step models one TinyArrangement needs, and the two JSON files. The step models are
 * program text built from shared fragments: fedWord turns the last token into a 0/1 flag,
 * jointLinear scores it beside the encoder's loudness flag, and stateOut hands on the decoder
 * state. The fragments refer to each other by value names inside the text, so a renamed value has
 * to change wherever they are joined.
 */
#pragma once

// Tiny multilingual streaming variants. The bundles are written with the runtime's writer and
// keep the family's file, tensor and state names, shapes and types, at a small size: 160 ms
// chunks of 16 mel frames (25 with the 9 carried over) give two encoder frames each; the
// encoder marks a frame loud (1) or quiet (0) by its mean log-mel, and the step models emit the
// word "▁hi" (id 5) on the first loud frame of a stretch and "." (id 4) on the first quiet frame
// after the word, the blank (id 7) otherwise.
// In-process stand-ins with the same names cover scripted token lists and broken outputs.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "eou_test_models.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/streaming/streaming_nemotron_multilingual_asr_manager.h"

namespace sonvexa::streaming::testing {

// The ids have to agree across the score table in jointLinear, the blank_idx in the metadata and
// the pieces in the vocabulary.
inline constexpr std::int64_t kTinyBlank = 7;
// fedWord compares against a literal 5.0, so this value cannot change alone: the fed flag would
// stay 0 and the word would win again on each loud frame.
inline constexpr std::int64_t kTinyWord = 5;
inline constexpr std::int64_t kTinyStop = 4;
// One more than the metadata's vocab_size, which leaves the blank out. The program text spells
// this width as a plain 8 in the types and shapes of the logits, which have to change with it.
inline constexpr std::int64_t kTinyVocab = 8;  // logits over ids 0..7, the blank last

// These numbers mirror shapes written by hand in the programs: 16 new frames plus 9 carried give
// the 25 of the mel input, the two cache shapes are the encoder's cache inputs, and 2 layers of 8
// hidden values are the [2, 1, 8] decoder states. Change both sides together.
inline const char* kTinyMultilingualMetadata =
    R"({"mel_features": 128, "chunk_mel_frames": 16, "chunk_ms": 160, "pre_encode_cache": 9, "total_mel_frames": 25,
        "vocab_size": 7, "blank_idx": 7, "encoder_dim": 1, "decoder_hidden": 8, "decoder_layers": 2,
        "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2], "num_prompts": 4,
        "default_prompt_id": 1, "prompt_dictionary": {"en": 0, "auto": 1, "de": 2, "ja": 3},
        "lang_tag_token_ids": [1, 2]})";

// Ids 1 and 2 are the tags listed in lang_tag_token_ids. The tiny joints score every id but 4, 5
// and 7 at -100, so "▁the" and "▁new" can only come from some other source of tokens.
inline const char* kTinyMultilingualVocabulary =
    R"({"0": "<unk>", "1": "<en>", "2": "<de>", "3": "▁the", "4": ".", "5": "▁hi", "6": "▁new", "7": "<blank>"})";

// Which step models a folder holds. B1 is a fused decoder and joint giving logits, B2 the same
// giving a token id, and B3B1 a fused one fed with the 640-wide projection. Bare keeps decoder and
// joint apart, and the BatchedK values add to Bare a joint that scores 4 or 8 frames in one call.
enum class TinyArrangement { B1, B2, B3B1, Bare, BatchedK4, BatchedK8 };

// Wraps statements into a single main function. The body must end in a newline, since the closing
// brace is appended straight after it, and each name in outputs must be a value the body defines.
inline std::string tinyProgram(const std::string& params, const std::string& body, const std::string& outputs) {
  return "program(1.3)\n{\n  func main<ios18>(" + params + ") {\n" + body + "  } -> (" + outputs + ");\n}\n";
}

namespace tiny {
using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::literal;

// Shared by the separate decoder and the fused models. The bodies never read token_length; it is
// declared so that the input names stay complete.
inline const std::string kStepParams =
    "tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length, tensor<fp32, [2, 1, 8]> h_in, "
    "tensor<fp32, [2, 1, 8]> c_in";

// The word is fed last: 1, else 0, as [1, 1].
inline std::string fedWord(const std::string& out) {
  // The token is cast to float first so that it can be compared with the float constant. Token 5
  // gives 1 and any other token gives 0, including the stop, which is what lets the word be
  // emitted again after a ".".
  return "    tensor<fp32, [1, 1]> tf = cast(x = token, dtype = string(\"fp32\"));\n"
         "    tensor<fp32, [1]> word = const()[val = " +
         literal(DType::Fp32, {1}, {5.0}) +
         "];\n"
         "    tensor<bool, [1, 1]> isw = equal(x = tf, y = word);\n"
         "    tensor<fp32, [1, 1]> " +
         out + " = cast(x = isw, dtype = string(\"fp32\"));\n";
}

// h_out grows by 1 with every step while c passes through. Neither feeds the logits, so a state
// that is lost or stepped twice shows in h but not in the tokens.
inline std::string stateOut() {
  return "    tensor<fp32, [1]> onef = const()[val = " + literal(DType::Fp32, {1}, {1.0}) +
         "];\n"
         "    tensor<fp32, [2, 1, 8]> h_out = add(x = h_in, y = onef);\n"
         "    tensor<fp32, [2, 1, 8]> c_out = identity(x = c_in);\n";
}

// logits [rows, 8] from x [rows, 2] = (loud, fed word): the word scores 10·loud − 20·fed, "."
// 10·fed − 10·loud − 4, the blank 1, the rest −100.
inline std::string jointLinear(BundleWriter& w, const std::string& x, const std::string& out, std::int64_t rows) {
  // Weights are row-major [id, input], so id * 2 is the loud column and id * 2 + 1 the fed column.
  // The winners by (loud, fed) are: (1, 0) word 10 over blank 1; (1, 1) blank 1 over stop -4; (0,
  // 1) stop 6 over blank 1; (0, 0) blank 1 over word 0. Each margin is at least 1, so rounding
  // cannot change a choice.
  std::vector<float> weight(kTinyVocab * 2, 0.0f), bias(kTinyVocab, -100.0f);
  weight[kTinyWord * 2] = 10;
  weight[kTinyWord * 2 + 1] = -20;
  bias[kTinyWord] = 0;
  weight[kTinyStop * 2] = -10;
  weight[kTinyStop * 2 + 1] = 10;
  bias[kTinyStop] = -4;
  bias[kTinyBlank] = 1;
  // The weights are stored in w and the text only refers to them, so the text has to be written by
  // the same writer.
  const std::string wl = w.addWeight(DType::Fp32, {kTinyVocab, 2}, weight),
                    bl = w.addWeight(DType::Fp32, {kTinyVocab}, bias);
  const std::string r = std::to_string(rows);
  return "    tensor<fp32, [8, 2]> jw = const()[val = " + wl +
         "];\n"
         "    tensor<fp32, [8]> jb = const()[val = " +
         bl +
         "];\n"
         "    tensor<fp32, [" +
         r + ", 8]> " + out + " = linear(x = " + x + ", weight = jw, bias = jb);\n";
}

// The 128 mel bands are averaged per column, columns 0 to 8 are dropped as carried-over context,
// and the other 16 are averaged in two groups of eight: columns 9 to 16 give the first encoder
// frame, 17 to 24 the second. A mean strictly above -9 is loud. The flag is also copied across all
// 640 channels of encoder_proj, so a joint can read it from any one of them. The caches pass
// through unchanged and cache_len rises by 1 per call; the flags depend on the mel alone.
inline void writeEncoder(const std::filesystem::path& bundle) {
  BundleWriter w;
  w.write(
      bundle,
      tinyProgram(
          "tensor<fp32, [1, 128, 25]> mel, tensor<int32, [1]> mel_length, tensor<fp32, [1, 2, 3, 4]> cache_channel, "
          "tensor<fp32, [1, 2, 4, 2]> cache_time, tensor<int32, [1]> cache_len, tensor<int32, [1]> prompt_id",
          "    tensor<fp32, [1, 1, 25]> level = reduce_mean(x = mel, axes = " + literal(DType::Int32, {1}, {1}) +
              ", keep_dims = bool(true));\n"
              "    tensor<fp32, [1, 1, 16]> fresh = slice_by_index(x = level, begin = " +
              literal(DType::Int32, {3}, {0, 0, 9}) + ", end = " + literal(DType::Int32, {3}, {1, 1, 25}) +
              ");\n"
              "    tensor<fp32, [1, 1, 2, 8]> framed = reshape(x = fresh, shape = " +
              literal(DType::Int32, {4}, {1, 1, 2, 8}) +
              ");\n"
              "    tensor<fp32, [1, 1, 2]> lv = reduce_mean(x = framed, axes = " +
              literal(DType::Int32, {1}, {3}) +
              ", keep_dims = bool(false));\n"
              "    tensor<fp32, [1]> thr = const()[val = " +
              literal(DType::Fp32, {1}, {-9.0}) +
              "];\n"
              "    tensor<bool, [1, 1, 2]> loud = greater(x = lv, y = thr);\n"
              "    tensor<fp32, [1, 1, 2]> encoded = cast(x = loud, dtype = string(\"fp32\"));\n"
              "    tensor<fp32, [1, 2, 1]> col = transpose(x = encoded, perm = " +
              literal(DType::Int32, {3}, {0, 2, 1}) +
              ");\n"
              "    tensor<fp32, [1, 2, 640]> encoder_proj = tile(x = col, reps = " +
              literal(DType::Int32, {3}, {1, 1, 640}) +
              ");\n"
              "    tensor<fp32, [1, 2, 3, 4]> cache_channel_out = identity(x = cache_channel);\n"
              "    tensor<fp32, [1, 2, 4, 2]> cache_time_out = identity(x = cache_time);\n"
              "    tensor<int32, [1]> one = const()[val = " +
              literal(DType::Int32, {1}, {1}) +
              "];\n"
              "    tensor<int32, [1]> cache_len_out = add(x = cache_len, y = one);\n",
          "encoded, encoder_proj, cache_channel_out, cache_time_out, cache_len_out"));
}

// Reduces the decoder to the fed flag: adding the [1, 1, 1] flag to a block of zeros broadcasts it
// over the 640 output channels. writeJoint and writeBatchedJoint rely on this and read channel 0
// only.
inline void writeDecoder(const std::filesystem::path& bundle) {
  BundleWriter w;
  const std::string zeros = w.addWeight(DType::Fp32, {1, 640, 1}, std::vector<float>(640, 0.0f));
  w.write(bundle, tinyProgram(kStepParams,
                              fedWord("fw") + "    tensor<fp32, [1, 1, 1]> fw3 = reshape(x = fw, shape = " +
                                  literal(DType::Int32, {3}, {1, 1, 1}) +
                                  ");\n"
                                  "    tensor<fp32, [1, 640, 1]> z = const()[val = " +
                                  zeros +
                                  "];\n"
                                  "    tensor<fp32, [1, 640, 1]> decoder_out = add(x = z, y = fw3);\n" +
                                  stateOut(),
                              "decoder_out, h_out, c_out"));
}

// Takes the loud flag from the encoder frame and the fed flag from channel 0 of the decoder
// output. The concat order (e, d) must stay loud first, because the columns of the weight matrix
// are laid out that way.
inline void writeJoint(const std::filesystem::path& bundle) {
  BundleWriter w;
  const std::string lin = jointLinear(w, "x", "l2", 1);
  w.write(bundle,
          tinyProgram(
              "tensor<fp32, [1, 1, 1]> encoder, tensor<fp32, [1, 640, 1]> decoder",
              "    tensor<fp32, [1, 1]> e = reshape(x = encoder, shape = " + literal(DType::Int32, {2}, {1, 1}) +
                  ");\n    tensor<fp32, [1, 1, 1]> d0 = slice_by_index(x = decoder, begin = " +
                  literal(DType::Int32, {3}, {0, 0, 0}) + ", end = " + literal(DType::Int32, {3}, {1, 1, 1}) +
                  ");\n    tensor<fp32, [1, 1]> d = reshape(x = d0, shape = " + literal(DType::Int32, {2}, {1, 1}) +
                  ");\n"
                  "    tensor<fp32, [1, 2]> x = concat(values = (e, d), axis = int32(1), interleave = bool(false));\n" +
                  lin + "    tensor<fp32, [1, 1, 1, 8]> logits = reshape(x = l2, shape = " +
                  literal(DType::Int32, {4}, {1, 1, 1, 8}) + ");\n",
              "logits"));
}

// The fused step models; `projected` takes "encoder_proj" [1, 1, 640] in place of "encoder".
inline void writeFused(const std::filesystem::path& bundle, bool argmax, bool projected) {
  BundleWriter w;
  const std::string lin = jointLinear(w, "x", "l2", 1);
  // Only the input's name and width differ. Since the encoder tiles its flag, channel 0 of the
  // projection equals the plain encoder value and both forms pick the same tokens.
  const std::string encoderIn =
      projected ? "tensor<fp32, [1, 1, 640]> encoder_proj" : "tensor<fp32, [1, 1, 1]> encoder";
  const std::string e =
      projected
          ? "    tensor<fp32, [1, 1, 1]> e0 = slice_by_index(x = encoder_proj, begin = " +
                literal(DType::Int32, {3}, {0, 0, 0}) + ", end = " + literal(DType::Int32, {3}, {1, 1, 1}) +
                ");\n    tensor<fp32, [1, 1]> e = reshape(x = e0, shape = " + literal(DType::Int32, {2}, {1, 1}) +
                ");\n"
          : "    tensor<fp32, [1, 1]> e = reshape(x = encoder, shape = " + literal(DType::Int32, {2}, {1, 1}) + ");\n";
  // Order matters in the text: d and e must be defined before the concat that makes x, and lin
  // reads x. Here the fed flag goes in as d directly, with no 640-wide step between.
  std::string body =
      fedWord("d") + e +
      "    tensor<fp32, [1, 2]> x = concat(values = (e, d), axis = int32(1), interleave = bool(false));\n" + lin +
      stateOut();
  std::string outputs;
  if (argmax) {
    // Taken over the eight scores of the single row, which leaves a [1] tensor holding the id
    // itself, so the caller gets no logits from this form.
    body += "    tensor<int32, [1]> token_id = reduce_argmax(x = l2, axis = int32(-1), keep_dims = bool(false));\n";
    outputs = "token_id, h_out, c_out";
  } else {
    body +=
        "    tensor<fp32, [1, 1, 1, 8]> logits = reshape(x = l2, shape = " + literal(DType::Int32, {4}, {1, 1, 1, 8}) +
        ");\n";
    outputs = "logits, h_out, c_out";
  }
  w.write(bundle, tinyProgram(kStepParams + ", " + encoderIn, body, outputs));
}

// Scores k encoder frames against one decoder output. The fed flag is broadcast to all k rows, so
// rows do not see each other's result: with two loud rows and flag 0 both pick the word, although
// after the first one the decoder would have moved on. With k at 4 or 8, the input is longer than
// the two frames one tiny chunk yields.
inline void writeBatchedJoint(const std::filesystem::path& bundle, std::int64_t k) {
  BundleWriter w;
  const std::string lin = jointLinear(w, "x", "l2", k);
  const std::string ks = std::to_string(k);
  const double kd = static_cast<double>(k);
  const std::string zeros = w.addWeight(DType::Fp32, {k, 1}, std::vector<float>(static_cast<std::size_t>(k), 0.0f));
  w.write(bundle,
          tinyProgram(
              "tensor<fp32, [1, " + ks + ", 640]> encoder_proj, tensor<fp32, [1, 640, 1]> decoder",
              "    tensor<fp32, [1, " + ks +
                  ", 1]> e0 = slice_by_index(x = encoder_proj, begin = " + literal(DType::Int32, {3}, {0, 0, 0}) +
                  ", end = " + literal(DType::Int32, {3}, {1, kd, 1}) + ");\n    tensor<fp32, [" + ks +
                  ", 1]> e = reshape(x = e0, shape = " + literal(DType::Int32, {2}, {kd, 1}) +
                  ");\n"
                  "    tensor<fp32, [1, 1, 1]> d0 = slice_by_index(x = decoder, begin = " +
                  literal(DType::Int32, {3}, {0, 0, 0}) + ", end = " + literal(DType::Int32, {3}, {1, 1, 1}) +
                  ");\n    tensor<fp32, [1, 1]> d1 = reshape(x = d0, shape = " + literal(DType::Int32, {2}, {1, 1}) +
                  ");\n    tensor<fp32, [" + ks + ", 1]> z = const()[val = " + zeros +
                  "];\n"
                  "    tensor<fp32, [" +
                  ks +
                  ", 1]> d = add(x = z, y = d1);\n"
                  "    tensor<fp32, [" +
                  ks + ", 2]> x = concat(values = (e, d), axis = int32(1), interleave = bool(false));\n" + lin +
                  "    tensor<fp32, [1, " + ks +
                  ", 1, 8]> logits = reshape(x = l2, shape = " + literal(DType::Int32, {4}, {1, kd, 1, 8}) + ");\n",
              "logits"));
}
}  // namespace tiny

// A variant folder with the encoder, metadata, vocabulary and the step models of one arrangement.
inline void writeTinyVariant(const std::filesystem::path& folder, TinyArrangement arrangement) {
  // Nothing already in the folder is removed, so writing a second arrangement into the same folder
  // leaves the step models of both there. Use a fresh folder for each arrangement.
  std::filesystem::create_directories(folder);
  tiny::writeEncoder(folder / "encoder.mlmodelc");
  switch (arrangement) {
    case TinyArrangement::B1: tiny::writeFused(folder / "decoder_joint.mlmodelc", false, false); break;
    case TinyArrangement::B2: tiny::writeFused(folder / "decoder_joint_argmax.mlmodelc", true, false); break;
    case TinyArrangement::B3B1: tiny::writeFused(folder / "decoder_joint_noencproj.mlmodelc", false, true); break;
    // The batched arrangements share this branch because they keep the single-frame decoder and
    // joint and put the batched joint beside them.
    case TinyArrangement::Bare:
    case TinyArrangement::BatchedK4:
    case TinyArrangement::BatchedK8:
      tiny::writeDecoder(folder / "decoder.mlmodelc");
      tiny::writeJoint(folder / "joint.mlmodelc");
      if (arrangement != TinyArrangement::Bare)
        tiny::writeBatchedJoint(folder / "joint_noencproj_batched.mlmodelc",
                                arrangement == TinyArrangement::BatchedK4 ? 4 : 8);
      break;
  }
  // Each temporary stream closes at the end of its statement, so the files are complete when the
  // function returns. An existing file is replaced.
  std::ofstream(folder / "metadata.json") << kTinyMultilingualMetadata;
  std::ofstream(folder / "tokenizer.json") << kTinyMultilingualVocabulary;
}

// Noise of the given level for `samples`, then silence for `silence` (16 kHz).
inline std::vector<float> burst(std::size_t samples, std::size_t silence, float level = 0.3f, std::uint32_t seed = 7) {
  // The buffer starts as zeros, so the tail needs no further writing. At 16 kHz, 2560 samples are
  // 160 ms, exactly one tiny chunk.
  std::vector<float> out(samples + silence, 0.0f);
  for (std::size_t i = 0; i < samples; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence identical on every run for a
    // given seed.
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly and give a value in [0, 1), which is then shifted and
    // scaled to [-level, level), so -0.3 up to 0.3 by default.
    out[i] = (static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f) * 2 * level;
  }
  return out;
}

}  // namespace sonvexa::streaming::testing
