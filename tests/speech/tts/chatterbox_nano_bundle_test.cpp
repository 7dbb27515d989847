// A Chatterbox Nano synthesis through compiled bundles run by the CPU runtime, with the exact
// feature names, shapes and element types of the four stages:
// - prefill: favours token 5 and fills the key cache with 1 and the value cache with 2;
// - decode: favours token 7 while the largest key of layer 11's state is 1 (the prefill's cache
//   arrived) and "cur_len" is below 9, and the stop token after that;
// - flow: a mel of 0.5 everywhere; vocoder: 0.25 for every sample of the bucket.
#include <gtest/gtest.h>

#include "chatterbox_nano_fixtures.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/tts/chatterbox/chatterbox_nano_synthesizer.h"
#include "support/temp_dir.h"

using namespace nano_test;
using sonvexa::runtime::DType;
using sonvexa::runtime::test::BundleWriter;

namespace {

std::string favouring(BundleWriter& w, const std::string& name, int token) {
  std::vector<float> v(C::outputVocabSize, -1000.0f);
  v[static_cast<size_t>(token)] = 100.0f;
  return "    tensor<fp32, [1, 1, 6563]> " + name + " = const()[val = " + w.addWeight(DType::Fp32, {1, 1, 6563}, v) +
         "];\n";
}

std::shared_ptr<const Model> open(const fs::path& bundle) {
  auto m = CompiledModel::load(bundle, ModelConfiguration{ComputeUnits::CpuAndGpu}, RuntimeOptions{2, false});
  EXPECT_TRUE(m) << m.error().message << " " << m.error().detail;
  return m ? std::shared_ptr<const Model>(*m) : nullptr;
}

}  // namespace

TEST(ChatterboxNanoBundles, ASentenceThroughTheRuntime) {
  dorvu::test::TempDir dir;
  {
    BundleWriter w;
    w.write(
        dir.path() / "prefill.mlmodelc",
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 512, 768]> inputs_embeds, tensor<int32, [1]> input_len) {\n" +
            favouring(w, "logits", 5) +
            "    tensor<fp32, [12, 12, 1536, 64]> kv_k = fill(shape = tensor<int32, [4]>([12, 12, 1536, 64]), value = fp32(1));\n"
            "    tensor<fp32, [12, 12, 1536, 64]> kv_v = fill(shape = tensor<int32, [4]>([12, 12, 1536, 64]), value = fp32(2));\n"
            "  } -> (logits, kv_k, kv_v);\n}\n");
  }
  {
    BundleWriter w;
    std::string states;
    for (int i = 0; i < C::layerCount; ++i)
      for (const char* kind : {"kv_k_", "kv_v_"})
        states += ", state<tensor<fp16, [1, 12, 1536, 64]>> " + std::string(kind) + std::to_string(i);
    w.write(
        dir.path() / "decode.mlmodelc",
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 1, 768]> inputs_embeds, tensor<int32, [1]> cur_len" +
            states + ") {\n" + favouring(w, "seven", 7) + favouring(w, "stop", C::stopSpeechToken) +
            "    tensor<fp16, [1, 12, 1536, 64]> keys = read_state(input = kv_k_11);\n"
            "    tensor<fp16, [1, 1, 1, 1]> top = reduce_max(x = keys, axes = tensor<int32, [4]>([0, 1, 2, 3]), keep_dims = bool(true));\n"
            "    tensor<fp32, [1, 1, 1, 1]> top4 = cast(x = top, dtype = string(\"fp32\"));\n"
            "    tensor<fp32, [1]> top32 = reshape(x = top4, shape = tensor<int32, [1]>([1]));\n"
            "    tensor<bool, [1]> arrived = equal(x = top32, y = fp32(1));\n"
            "    tensor<bool, [1]> early = less(x = cur_len, y = int32(9));\n"
            "    tensor<bool, [1]> go = logical_and(x = arrived, y = early);\n"
            "    tensor<bool, [1, 1, 1]> go3 = reshape(x = go, shape = tensor<int32, [3]>([1, 1, 1]));\n"
            "    tensor<fp32, [1, 1, 6563]> logits = select(cond = go3, a = seven, b = stop);\n"
            "  } -> (logits);\n}\n");
  }
  {
    BundleWriter w;
    w.write(
        dir.path() / "flow.mlmodelc",
        "program(1.3)\n{\n  func main<ios18>(tensor<int32, [1, 500]> tokens, tensor<int32, [1]> token_len, "
        "tensor<int32, [1]> prompt_len, tensor<fp32, [1, 1000, 80]> prompt_feat, tensor<fp32, [1, 192]> embedding, "
        "tensor<fp32, [1, 80, 1000]> z) {\n"
        "    tensor<fp32, [1, 80, 1000]> mel = fill(shape = tensor<int32, [3]>([1, 80, 1000]), value = fp32(0.5));\n"
        "  } -> (mel);\n}\n");
  }
  {
    BundleWriter w;
    w.write(dir.path() / "vocoder.mlmodelc",
            "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 80, 1000]> mel, tensor<fp32, [1, 9, 1]> phase_vec, "
            "tensor<fp32, [1, 9, 480000]> noise) {\n"
            "    tensor<fp32, [1, 480000]> audio = fill(shape = tensor<int32, [2]>([1, 480000]), value = fp32(0.25));\n"
            "  } -> (audio);\n}\n");
  }

  auto set = modelSet(dir.path() / "tokenizer");
  set.models.prefill = open(dir.path() / "prefill.mlmodelc");
  set.models.decode = open(dir.path() / "decode.mlmodelc");
  set.models.flow = open(dir.path() / "flow.mlmodelc");
  set.models.vocoder = open(dir.path() / "vocoder.mlmodelc");
  ASSERT_TRUE(set.models.prefill && set.models.decode && set.models.flow && set.models.vocoder);

  // "Hello." is two ids: L = 4 + 2 + 1 = 7, so decode calls at 7 and 8 give 7 and the one at 9 stops.
  auto r = ChatterboxNanoSynthesizer(set.models).synthesize("Hello", 0.8f, 1000, 0.95f, 1.2f, 9);
  ASSERT_TRUE(r) << r.error().message << " " << r.error().detail;
  EXPECT_EQ(r->decodeSteps, 4);
  EXPECT_EQ(r->speechTokenCount, 6);  // 5, 7, 7 and three silence tokens
  ASSERT_EQ(r->samples.size(), 6u * 2u * 480u);
  EXPECT_EQ(r->samples[0], 0.0f);
  EXPECT_EQ(r->samples[480], 0.0f);
  EXPECT_NEAR(r->samples[959], 0.25f, 1e-6f);
  EXPECT_EQ(r->samples.back(), 0.25f);
}
