// PocketTTS host-side stage logic: seeded noise, the key-value cache and its conditioning, the
// flow step and the Mimi decoder, against stand-in stage models with known outputs.
#include <gtest/gtest.h>

#include <cmath>

#include "pocket_fixtures.h"
#include "pocket_stage_models.h"
#include "speech/tts/pocket/pocket_tts_synthesizer.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace pocket_test;
using Synth = PocketTtsSynthesizer;

namespace {

// One embedding row of 1024 equal values. Because the whole row carries one number, a single cache
// cell is enough to tell which row was written there.
std::vector<float> rowOf(float v) { return std::vector<float>(1024, v); }

// Reads the position shared by all layers. It calls value() directly, so use it only on states
// whose counters are expected to agree.
int position(const Synth::KVCacheState& s) { return Synth::currentPosition(s.positions).value(); }

// Describes a model with stacked caches and lets the real discovery derive the keys from it. Cache
// outputs get odd numbers, so two layers give new_cache_1 and new_cache_3, with pos_0 and pos_1
// beside them. The flow variant adds the hidden and end-of-speech outputs that runFlowLMStep
// requires.
PocketTtsLayerKeys stackedKeys(int layers, bool flow) {
  ModelDescription d;
  d.functions.push_back(FunctionDescription{});
  d.functions[0].name = "main";
  for (int i = 0; i < layers; ++i) {
    d.functions[0].outputs.push_back(feature("new_cache_" + std::to_string(2 * i + 1), kStacked));
    d.functions[0].outputs.push_back(feature("pos_" + std::to_string(i), {1}));
  }
  if (flow) {
    d.functions[0].outputs.push_back(feature("hidden", {1, 1, 1024}));
    d.functions[0].outputs.push_back(feature("eos", {1, 1, 1}));
  }
  return PocketTtsLayerKeys::discover(d, flow ? "flowlm_step" : "cond_prefill", layers, flow).value();
}

}  // namespace

// Pins the seeding and the first outputs to fixed words. A change to either would make every
// stored seed produce different speech.
TEST(PocketTtsRng, KnownSequenceAndValueSemantics) {
  SeededRNG rng(0);
  EXPECT_EQ(rng.state[0], 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.state[1], 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(rng.state[2], 0x06C45D188009454Full);
  EXPECT_EQ(rng.state[3], 0xF88BB8A8724C81ECull);
  // Taken before the first draw, so the copy still holds the starting state.
  SeededRNG copy = rng;
  EXPECT_EQ(rng.next(), 0x99EC5F36CB75F2B4ull);
  EXPECT_EQ(rng.next(), 0xBF6E1F784956452Aull);
  EXPECT_EQ(copy.next(), 0x99EC5F36CB75F2B4ull);  // a copy not stored back replays
}

TEST(PocketTtsCache, CapacityChecks) {
  struct Case {
    int64_t position, additional;
    bool ok;
  };
  // The rule is that both numbers are non-negative and their sum is at most 512. So 511 + 1 fits,
  // and a full cache still accepts a request for 0 more, but 512 + 1 does not.
  for (const Case& c : {Case{511, 1, true}, Case{512, 0, true}, Case{0, 512, true}, Case{512, 1, false},
                        Case{-1, 0, false}, Case{3, -1, false}, Case{0, 513, false}}) {
    auto r = Synth::checkCapacity(c.position, c.additional);
    EXPECT_EQ(bool(r), c.ok) << c.position << "+" << c.additional;
  }
  auto r = Synth::checkCapacity(512, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(PocketTtsError::ProcessingFailed));
  EXPECT_EQ(r.error().detail,
            "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
}

TEST(PocketTtsCache, PositionsMustAgree) {
  // With no counters there is no position to report, so an empty list is an error and not position
  // 0.
  EXPECT_EQ(Synth::currentPosition({}).error().detail, "PocketTTS KV cache state has no position counters");
  // Counters are cut to whole numbers before they are compared: 7.9 becomes 7 and agrees with 7.
  EXPECT_EQ(Synth::currentPosition({arrayOf({1}, {7.9f}), arrayOf({1}, {7})}).value(), 7);
  EXPECT_EQ(Synth::currentPosition({arrayOf({1}, {7}), arrayOf({1}, {8})}).error().detail,
            "PocketTTS KV cache layer positions are inconsistent");
  // NaN has no integer value, so it must be rejected before the conversion.
  EXPECT_FALSE(Synth::currentPosition({arrayOf({1}, {NAN})}));
}

// A snapshot layer holds T key rows followed directly by T value rows. The model cache reserves
// 512 rows for each half, so the two halves must be copied to separate places and not as one
// block.
TEST(PocketTtsCache, SnapshotLayoutAndChecks) {
  std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> layers(2);
  const int t = 3;
  for (int i = 0; i < 2; ++i) {
    layers[static_cast<size_t>(i)].cache.resize(2 * t * 1024);
    for (size_t k = 0; k < layers[static_cast<size_t>(i)].cache.size(); ++k) {
      // Each float is its own index plus one, so a cell shows where it came from and 0 can only
      // mean empty.
      layers[static_cast<size_t>(i)].cache[k] = static_cast<float>(k + 1);
    }
    layers[static_cast<size_t>(i)].offset = 5;  // differs from T: the offset is the position
  }
  auto stacked = Synth::kvCache(layers, t, 2, false).value();
  EXPECT_EQ(position(stacked), 5);
  EXPECT_EQ(stacked.caches[1].shape(), kStacked);
  // Keys fill 3 * 1024 = 3072 cells, so cell 3071 holds 3072 and cell 3072 is still 0.
  EXPECT_EQ(stacked.caches[1].value(t * 1024 - 1), t * 1024);    // last key value
  EXPECT_EQ(stacked.caches[1].value(t * 1024), 0);               // rest of the key slab empty
  // The value half starts at cell 512 * 1024 however short the snapshot is; its first float is
  // number 3073.
  EXPECT_EQ(stacked.caches[1].value(512 * 1024), t * 1024 + 1);  // first value value
  auto separate = Synth::kvCache(layers, t, 2, true).value();
  ASSERT_TRUE(separate.vCaches);
  EXPECT_EQ((*separate.vCaches)[0].shape(), kSeparate);
  // In the separate layout the values have their own array, so the same float 3073 sits at index
  // 0.
  EXPECT_EQ((*separate.vCaches)[0].value(0), t * 1024 + 1);
  EXPECT_EQ(separate.caches[0].value(0), 1);

  // The length 513 is wrong here as well, but the layer count is reported because it is checked
  // first.
  EXPECT_EQ(Synth::kvCache(layers, 513, 24, false).error().detail,
            "voice snapshot layer count 2 != model layer count 24");
  // With the layer count right, the capacity is checked next, before the float count, which would
  // not match 513 rows either.
  EXPECT_EQ(Synth::kvCache(layers, 513, 2, false).error().detail,
            "voice snapshot seqLen 513 exceeds model capacity 512");
  // Expected size is 2 * 3 * 1024 = 6144, and one float is now missing.
  layers[1].cache.pop_back();
  EXPECT_EQ(Synth::kvCache(layers, t, 2, false).error().detail,
            "voice snapshot layer 1 has 6143 floats, expected 6144");
  // Restores the size so that only the offset is left to differ.
  layers[1].cache.push_back(0);
  layers[1].offset = 6;
  // Building the cache accepts layers with different offsets; the disagreement shows only when the
  // position is read.
  auto mixed = Synth::kvCache(layers, t, 2, false).value();
  EXPECT_EQ(Synth::currentPosition(mixed.positions).error().detail,
            "PocketTTS KV cache layer positions are inconsistent");
}

TEST(PocketTtsCache, DeepCopyIsIndependent) {
  auto state = Synth::emptyKVCache(1, false).value();
  auto copy = state.deepCopy().value();
  // The write goes to the copy, and the original is read next to show that it did not follow.
  copy.caches[0].setValue(3, 9);
  EXPECT_EQ(state.caches[0].value(3), 0);
  EXPECT_EQ(copy.caches[0].value(3), 9);
  EXPECT_FALSE(copy.caches[0].sharesStorageWith(state.caches[0]));
}

// Without a prefill model each row goes through the step model on its own. The order of rows is
// begin-of-voice, prompt, text, and each row's cache position equals its place in that order.
TEST(PocketTtsConditioning, ClonedVoiceStepByStepThenText) {
  auto log = std::make_shared<CallLog>();
  auto cond = conditioningModel(2, 1, false, log);
  const auto keys = stackedKeys(2, false);
  PocketTtsVoiceData voice;
  voice.promptLength = 10;
  // Prompt rows carry 1 to 10 and text rows 50 to 52, so no value appears twice in the cache.
  for (int r = 0; r < 10; ++r) voice.audioPrompt.insert(voice.audioPrompt.end(), 1024, static_cast<float>(r + 1));
  std::vector<std::vector<float>> text{rowOf(50), rowOf(51), rowOf(52)};
  auto state = Synth::prefillKVCache(voice, text, rowOf(-1), *cond, keys, nullptr, std::nullopt, true);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(log->inputs.size(), 14u);  // begin-of-voice row, 10 prompt rows, 3 text rows
  EXPECT_EQ(position(*state), 14);
  EXPECT_EQ(state->caches[0].value(0), -1);          // the begin-of-voice row first
  // The begin-of-voice row takes position 0 and shifts the prompt by one, so the tenth row lands
  // at 10 and the text follows at 11 to 13.
  EXPECT_EQ(state->caches[1].value(10 * 1024), 10);  // the last prompt row at position 10
  EXPECT_EQ(state->caches[1].value(13 * 1024), 52);  // the last text row at position 13
  // The same position 13 in the value half, which begins after 512 key rows.
  EXPECT_EQ(state->caches[1].value(512 * 1024 + 13 * 1024), 2);

  // A voice with an audio prompt cannot be prefilled without the begin-of-voice row.
  auto missing = Synth::prefillKVCache(voice, text, std::nullopt, *cond, keys, nullptr, std::nullopt, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().detail.starts_with("PocketTTS v1 cloned-voice prefill requires bos_before_voice constant."));
  auto wrong = Synth::prefillKVCache(voice, text, std::vector<float>(1000), *cond, keys, nullptr, std::nullopt, false);
  EXPECT_EQ(wrong.error().detail, "bos_before_voice has 1000 floats, expected 1024");
  // promptLength still says 10 while only 5 rows are left, and the mismatch must be refused rather
  // than read past the end.
  voice.audioPrompt.resize(5 * 1024);
  EXPECT_FALSE(Synth::prefillKVCache(voice, text, rowOf(-1), *cond, keys, nullptr, std::nullopt, false));
}

TEST(PocketTtsConditioning, PrefillInChunksOf256) {
  auto log = std::make_shared<CallLog>();
  // The step model writes to a log of its own, so the log checked below counts prefill calls only.
  auto step = conditioningModel(1, 1, false, std::make_shared<CallLog>());
  auto prefill = conditioningModel(1, 256, false, log);
  const auto keys = stackedKeys(1, false);
  std::vector<std::vector<float>> text;
  // Row r carries the value r, so 300 rows split into chunks of 256 and 44 can be followed into
  // the cache.
  for (int r = 0; r < 300; ++r) text.push_back(rowOf(static_cast<float>(r)));
  PocketTtsVoiceData voice;  // no prompt, no snapshot: text from position 0
  auto state = Synth::prefillKVCache(voice, text, std::nullopt, *step, keys, prefill.get(), keys, true);
  ASSERT_TRUE(state) << state.error().message;
  ASSERT_EQ(log->inputs.size(), 2u);
  EXPECT_EQ(log->inputs[0].at("valid_len").multiArray()->value(0), 256);
  EXPECT_EQ(log->inputs[1].at("valid_len").multiArray()->value(0), 44);
  // The second chunk begins with row 256. Its input keeps the full 256-row shape, and valid_len
  // tells the model that only 44 rows count.
  EXPECT_EQ(log->inputs[1].at("conditioning").multiArray()->value(0), 256);
  EXPECT_EQ(log->inputs[1].at("conditioning").multiArray()->value(44 * 1024), 0);  // padding rows
  EXPECT_EQ(position(*state), 300);
  // Row 299 sits at position 299, so the second chunk was written after the first and not over it.
  EXPECT_EQ(state->caches[0].value(299 * 1024), 299);

  // Shorter embeddings than rows are padded with zeros.
  auto cache = Synth::emptyKVCache(1, false).value();
  // One row of data is passed for a count of two. The count decides the position, so the cache
  // moves to 2 and the second row is zeros.
  ASSERT_TRUE(Synth::runCondPrefill(rowOf(7), 2, cache, *prefill, keys));
  EXPECT_EQ(position(cache), 2);
  EXPECT_EQ(cache.caches[0].value(1024), 0);
  // More rows than fit fail before any prediction.
  log->inputs.clear();
  auto full = Synth::emptyKVCache(1, false).value();
  EXPECT_FALSE(Synth::runCondPrefill({}, 513, full, *prefill, keys));
  EXPECT_TRUE(log->inputs.empty());
}

// Outputs are looked up in the order cache, position, value cache. Adding one at a time moves the
// error to the next missing name.
TEST(PocketTtsConditioning, MissingOutputsNameTheOutput) {
  auto state = Synth::emptyKVCache(1, true).value();
  DictionaryFeatureProvider out;
  auto keys = PocketTtsLayerKeys::fixedNames(1, false);
  EXPECT_EQ(Synth::updateCache(state, out, keys, "cond_step").error().detail,
            "Missing cond_step cache output: new_k_cache0");
  out.set("new_k_cache0", arrayOf(kSeparate));
  EXPECT_EQ(Synth::updateCache(state, out, keys, "cond_step").error().detail,
            "Missing cond_step position output: new_position0");
  out.set("new_position0", arrayOf({1}, {1}));
  EXPECT_EQ(Synth::updateCache(state, out, keys, "cond_step").error().detail,
            "Missing cond_step v-cache output: new_v_cache0");
}

TEST(PocketTtsFlow, StepFeedsBosOnlyToStackedModelsAndStopsAtCapacity) {
  auto log = std::make_shared<CallLog>();
  auto stacked = flowLMModel(1, false, 1000, log);
  auto keys = stackedKeys(1, true);
  auto state = Synth::emptyKVCache(1, false).value();
  // One free position is left, so the first step succeeds and the next must fail.
  state.positions[0].setValue(0, 511);
  auto sequence = arrayOf({1, 1, 32}, std::vector<float>(32, 2.0f));
  auto bos = arrayOf({32});
  auto step = Synth::runFlowLMStep(sequence, bos, state, *stacked, keys);
  ASSERT_TRUE(step) << step.error().message;
  // The test model mixes its input and its position into the output: 2 + 100 * 511 = 51102 shows
  // that both arrived.
  EXPECT_EQ(step->transformerOut.value(0), 2 + 100 * 511);
  EXPECT_EQ(step->eosLogit, -10);
  // The step itself advances the state, which is now full.
  EXPECT_EQ(position(state), 512);
  EXPECT_TRUE(log->inputs[0].count("bos_emb"));
  auto over = Synth::runFlowLMStep(sequence, bos, state, *stacked, keys);
  ASSERT_FALSE(over);
  // Still one call: the capacity check comes before the prediction, so a full cache never reaches
  // the model.
  EXPECT_EQ(log->inputs.size(), 1u);

  auto separateLog = std::make_shared<CallLog>();
  auto separate = flowLMModel(1, true, 0, separateLog);
  auto sepState = Synth::emptyKVCache(1, true).value();
  auto sepStep = Synth::runFlowLMStep(sequence, bos, sepState, *separate, PocketTtsLayerKeys::fixedNames(1, true));
  ASSERT_TRUE(sepStep) << sepStep.error().message;
  // The separate-cache model is not given bos_emb, although the caller passes it in the same way.
  EXPECT_FALSE(separateLog->inputs[0].count("bos_emb"));
  EXPECT_EQ(sepStep->eosLogit, 0);

  // Keys discovered without the flow outputs are refused before the model runs, so the call count
  // stays at 1.
  auto noFlow = Synth::runFlowLMStep(sequence, bos, sepState, *separate, PocketTtsLayerKeys::fixedNames(1, false));
  EXPECT_EQ(noFlow.error().detail, "flowlm_step layer keys missing transformer/eos outputs");
  EXPECT_EQ(separateLog->inputs.size(), 1u);
}

TEST(PocketTtsFlow, DecoderNoiseIsSeededAndScaled) {
  auto decoder = flowDecoderModel();
  auto t = arrayOf({1, 1, 1024}, std::vector<float>(1024, 3.0f));
  // Three generators with one seed, so any difference between the runs comes from the temperature.
  SeededRNG a(42), b(42), cold(42);
  auto first = Synth::runFlowDecoder(t, *decoder, a, 0.7f).value();
  auto again = Synth::runFlowDecoder(t, *decoder, b, 0.7f).value();
  EXPECT_EQ(first, again);
  auto zero = Synth::runFlowDecoder(t, *decoder, cold, 0.0f).value();
  EXPECT_EQ(zero, std::vector<float>(32, 3.0f));  // no noise at temperature 0
  // Noise is drawn even when it is scaled to zero. Skipping the draws would shift the random
  // sequence of all later frames.
  EXPECT_EQ(cold.next(), a.next());               // but the generator advanced alike
  SeededRNG c(42);
  auto noise = Synth::flowNoise(c, 0.7f);
  // The test decoder returns its input plus the noise, so subtracting nothing but the 3 leaves the
  // noise itself to compare.
  for (int i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(first[static_cast<size_t>(i)], 3.0f + noise[static_cast<size_t>(i)]);
  double sum = 0;
  for (float v : noise) {
    // Noise scales with the square root of the temperature, which makes the limit about 0.8367 *
    // 14.3722 = 12.02.
    EXPECT_LE(std::fabs(v), std::sqrt(0.7f) * 14.3722f);
    sum += v * v;
  }
  // Rules out noise that is zero throughout, which would pass the limit above.
  EXPECT_GT(sum, 0);

  // The result must not depend on what the decoder calls its output.
  auto renamed = flowDecoderModel("out");
  SeededRNG d(42);
  EXPECT_EQ(Synth::runFlowDecoder(t, *renamed, d, 0.7f).value(), first);
}

TEST(PocketTtsMimi, InitialStateFromFiles) {
  dorvu::test::TempDir dir;
  const auto folder = dir.path() / "constants_bin" / "mimi_init_state";
  writeBytes(folder / "a.bin", floatBytes({1, 2, 3, 4}));
  writeBytes(folder / "b.bin", floatBytes({1, 2, 3}));  // one value short: ignored
  // Four cases: a file that fits, a file of the wrong length, no file, and a shape with no
  // elements. The last three must not fail; they yield zeros or an empty array.
  std::map<std::string, Shape> shapes{{"a", {1, 4}}, {"b", {1, 4}}, {"c", {2, 2}}, {"z", {1, 0}}};
  auto state = Synth::makeInitialMimiState(dir.path(), shapes).value();
  EXPECT_EQ(state.at("a").value(3), 4);
  EXPECT_EQ(state.at("b").value(0), 0);
  EXPECT_EQ(state.at("c").value(0), 0);
  EXPECT_EQ(state.at("z").count(), 0);
  // A missing folder is treated like missing files, so the state is all zeros.
  auto none = Synth::makeInitialMimiState(dir.path() / "nowhere", shapes).value();
  EXPECT_EQ(none.at("a").value(0), 0);
}

TEST(PocketTtsMimi, DecodingCarriesState) {
  // The values used here, such as 10.5 and 11.5, are exact in half precision too, so both types
  // can be compared for equality.
  for (DataType type : {DataType::Float32, DataType::Float16}) {
    auto model = mimiModel(type);
    auto keys = PocketTtsMimiKeys::discover(*model).value();
    Synth::MimiState initial{{{"conv0_prev", arrayOf({1, 4}, {10, 0, 0, 0})}, {"attn0_cache", arrayOf({1, 4})}}};
    std::vector<float> latent(32, 0.5f);
    auto state = initial;
    // The output is the carried 10 plus the latent 0.5. The call also replaces the state, which
    // the next call finds at 11 and turns into 11.5.
    auto one = Synth::runMimiDecoder(latent, state, *model, keys).value();
    ASSERT_EQ(one.size(), 1920u);
    EXPECT_EQ(one[1919], 10.5f);
    auto two = Synth::runMimiDecoder(latent, state, *model, keys).value();
    EXPECT_EQ(two[0], 11.5f);
    // Replaying from initial gives 10.5 again only if the two runs on its copy left the original
    // arrays alone.
    auto replay = initial;
    EXPECT_EQ(Synth::runMimiDecoder(latent, replay, *model, keys).value(), one);

    // A tensor the model expects but the state lacks is an error that names it, not a silent zero.
    Synth::MimiState partial{{{"conv0_prev", arrayOf({1, 4})}}};
    EXPECT_EQ(Synth::runMimiDecoder(latent, partial, *model, keys).error().detail,
              "Mimi state missing tensor 'attn0_cache'");
  }
}
