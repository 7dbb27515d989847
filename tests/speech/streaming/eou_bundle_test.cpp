// The end-of-utterance recogniser over compiled bundles written with the runtime's writer: the
// exact file names, tensor names, shapes and types of the family, loaded and run by the CPU
// runtime, with weights that make loud frames the word 5 and silence the end of utterance.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/runtime/bundle_writer.h"
#include "eou_test_models.h"
#include "speech/streaming/streaming_eou_asr_manager.h"
#include "streaming_test_audio.h"
#include "support/temp_dir.h"

namespace sonvexa::streaming {
namespace {

using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::literal;

// Wraps the pieces into the text of a one-function program. The body is pasted in as it is, so
// each of its statements must carry its own semicolon and newline, while the parameters and
// outputs are bare comma-separated lists.
std::string program(const std::string& params, const std::string& body, const std::string& outputs) {
  return "program(1.3)\n{\n  func main<ios18>(" + params + ") {\n" + body + "  } -> (" + outputs + ");\n}\n";
}

void writeBundles(const std::filesystem::path& folder) {
  // Encoder: the mean log-mel of each of the first two frames is the frame's one channel; the
  // length cache counts chunks.
  BundleWriter encoder;
  // Averaging over axis 1 folds the 128 mel bins into one value per column, [1, 1, 17], and the
  // slice keeps columns 0 and 1 as the chunk's two encoder frames. Of the caches only the length
  // comes back as an output, raised by one per run.
  encoder.write(
      folder / "streaming_encoder.mlmodelc",
      program("tensor<fp32, [1, 128, 17]> audio_signal, tensor<int32, [1]> audio_length, "
              "tensor<fp32, [1, 128, 16]> pre_cache, tensor<fp32, [17, 1, 70, 512]> cache_last_channel, "
              "tensor<fp32, [17, 1, 512, 8]> cache_last_time, tensor<int32, [1]> cache_last_channel_len",
              "    tensor<fp32, [1, 1, 17]> level = reduce_mean(x = audio_signal, axes = " +
                  literal(DType::Int32, {1}, {1}) +
                  ", keep_dims = bool(true));\n"
                  "    tensor<fp32, [1, 1, 2]> encoded_output = slice_by_index(x = level, begin = " +
                  literal(DType::Int32, {3}, {0, 0, 0}) + ", end = " + literal(DType::Int32, {3}, {1, 1, 2}) +
                  ");\n    tensor<int32, [1]> one = const()[val = " + literal(DType::Int32, {1}, {1}) +
                  "];\n    tensor<int32, [1]> new_cache_last_channel_len = add(x = cache_last_channel_len, y = one);\n",
              "encoded_output, new_cache_last_channel_len"));
  // Prediction network: its output carries the token it was fed; h counts the steps.
  BundleWriter decoder;
  // A zero block of the output's shape. Adding the [1, 1, 1] token to it broadcasts the token over
  // all 640 channels, so the joint network can read it back from channel 0.
  const std::string zeros = decoder.addWeight(DType::Fp32, {1, 640, 1}, std::vector<float>(640, 0.0f));
  decoder.write(
      folder / "decoder.mlmodelc",
      program("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, tensor<fp32, [1, 1, 640]> h_in, "
              "tensor<fp32, [1, 1, 640]> c_in",
              "    tensor<fp32, [1, 1]> t = cast(x = targets, dtype = string(\"fp32\"));\n"
              "    tensor<fp32, [1, 1, 1]> t3 = reshape(x = t, shape = " +
                  literal(DType::Int32, {3}, {1, 1, 1}) +
                  ");\n"
                  "    tensor<fp32, [1, 640, 1]> z = const()[val = " +
                  zeros +
                  "];\n"
                  "    tensor<fp32, [1, 640, 1]> decoder = add(x = z, y = t3);\n"
                  "    tensor<fp32, [1]> onef = const()[val = " +
                  literal(DType::Fp32, {1}, {1.0}) +
                  "];\n"
                  "    tensor<fp32, [1, 1, 640]> h_out = add(x = h_in, y = onef);\n"
                  "    tensor<fp32, [1, 1, 640]> c_out = identity(x = c_in);\n",
              "decoder, h_out, c_out"));
  // Joint network: logits over 1027 ids from the frame's level e and whether 5 was fed last:
  // word 5 scores e + 20 (less 100 after a 5), the end of utterance -e, the blank 8.
  std::vector<float> w(1027, 0.0f), b(1027, -100.0f), penalty(1027, 0.0f);
  // Logits are w * e + b, and the bias of -100 keeps the ids not set here out of the running. A
  // loud frame with e = -4 scores 16 for word 5, 4 for id 1024 and 8 for the blank, so the word
  // wins. A silent one with e = -16 scores 4, 16 and 8, so the end of utterance wins.
  w[5] = 1;
  b[5] = 20;
  w[1024] = -1;
  b[1024] = 0;
  b[1026] = 8;
  // Stops a loud stretch from repeating the word. With e = -4 and 5 fed last, word 5 drops from 16
  // to -84 and the blank's 8 wins.
  penalty[5] = -100;
  BundleWriter joint;
  // The weights have one row per output id and one column for the single input, the layout linear
  // takes to turn a [1, 1] input into [1, 1027] logits.
  const std::string wl = joint.addWeight(DType::Fp32, {1027, 1}, w), bl = joint.addWeight(DType::Fp32, {1027}, b),
                    pl = joint.addWeight(DType::Fp32, {1027, 1}, penalty);
  // The program has no comparison, so "5 was fed last" is computed as relu(1 - |d - 5|). That
  // gives 1 for d = 5 and 0 for any other whole number: d = 4 gives relu(0) and d = 1026 gives
  // relu(-1020).
  joint.write(
      folder / "joint_decision.mlmodelc",
      program(
          "tensor<fp32, [1, 1, 1]> encoder_step, tensor<fp32, [1, 640, 1]> decoder_step",
          "    tensor<fp32, [1, 1]> e = reshape(x = encoder_step, shape = " + literal(DType::Int32, {2}, {1, 1}) +
              ");\n"
              "    tensor<fp32, [1027, 1]> w = const()[val = " +
              wl +
              "];\n"
              "    tensor<fp32, [1027]> b = const()[val = " +
              bl +
              "];\n"
              "    tensor<fp32, [1027, 1]> p = const()[val = " +
              pl +
              "];\n"
              "    tensor<fp32, [1, 1027]> le = linear(x = e, weight = w, bias = b);\n"
              "    tensor<fp32, [1, 1, 1]> d0 = slice_by_index(x = decoder_step, begin = " +
              literal(DType::Int32, {3}, {0, 0, 0}) + ", end = " + literal(DType::Int32, {3}, {1, 1, 1}) +
              ");\n"
              "    tensor<fp32, [1, 1]> d = reshape(x = d0, shape = " +
              literal(DType::Int32, {2}, {1, 1}) +
              ");\n"
              "    tensor<fp32, [1]> five = const()[val = " +
              literal(DType::Fp32, {1}, {5.0}) +
              "];\n"
              "    tensor<fp32, [1]> onef = const()[val = " +
              literal(DType::Fp32, {1}, {1.0}) +
              "];\n"
              "    tensor<fp32, [1, 1]> off = sub(x = d, y = five);\n"
              "    tensor<fp32, [1, 1]> dist = abs(x = off);\n"
              "    tensor<fp32, [1, 1]> near = sub(x = onef, y = dist);\n"
              "    tensor<fp32, [1, 1]> fed5 = relu(x = near);\n"
              "    tensor<fp32, [1, 1027]> ld = linear(x = fed5, weight = p);\n"
              "    tensor<fp32, [1, 1027]> logits = add(x = le, y = ld);\n"
              "    tensor<int32, [1]> token_id = reduce_argmax(x = logits, axis = int32(-1), keep_dims = bool(false));\n",
          "token_id"));
  // Written after the bundles because ofstream creates no directories, and nothing else here makes
  // the folder. The temporary stream closes at the end of the statement, so the text is on disk
  // before a load.
  std::ofstream(folder / "vocab.json") << testing::eouVocabularyJson();
}

TEST(EouBundleTest, CompiledBundlesStreamLoudFramesAndSilence) {
  dorvu::test::TempDir dir;
  writeBundles(dir / "m");
  // The 1280 returns in the last expectation, as the milliseconds of silence that must pass after
  // the noise before the end is reported.
  StreamingEouAsrManager r({}, StreamingChunkSize::Ms160, 1280);
  auto loaded = r.loadModels(dir / "m");
  ASSERT_TRUE(loaded) << loaded.error().message << " " << loaded.error().detail;

  // 0.48 s of broadband noise, then 2 s of silence.
  std::vector<float> audio(7680);
  // A fixed seed gives the same noise on each run. The generator relies on unsigned 32-bit
  // wrap-around, which is well defined.
  std::uint32_t seed = 12345;
  for (float& s : audio) {
    seed = seed * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives a value from 0
    // up to 1, and the rest of the line moves it to between -0.3 and 0.3.
    s = (static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f) * 0.6f;
  }
  // The silence has to outlast the 1280 ms wait. The stream is 2480 ms long and the end is due
  // from 1760 ms, so there is room for it to be reported before the audio runs out.
  audio.resize(audio.size() + 32000, 0.0f);
  std::vector<std::string> ends;
  r.setEouCallback([&](const std::string& t) { ends.push_back(t); });
  // A buffer of 640 samples is 40 ms, a quarter of a 160 ms chunk, so most calls find no whole
  // chunk to decode and must still succeed.
  for (auto& b : testing::buffers(audio, 640)) {
    ASSERT_TRUE(r.appendAudio(b));
    auto processed = r.processBufferedAudio();
    ASSERT_TRUE(processed) << processed.error().message << " " << processed.error().detail;
  }
  // One word for the whole 0.48 s: after the first 5 the penalty turns the later loud frames into
  // blanks.
  EXPECT_EQ(r.getPartialTranscript(), "t5");
  EXPECT_EQ(r.getTokenTimestampsMs(), (std::vector<std::int64_t>{0}));
  // The silent frames go on scoring as the end of utterance until the stream stops, yet it must be
  // reported once only. The assertion also guards the indexing below.
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0], "t5");
  ASSERT_EQ(r.getEouTimestampsMs().size(), 1u);
  EXPECT_GE(r.getEouTimestampsMs()[0], 480 + 1280);
}

}  // namespace
}  // namespace sonvexa::streaming
