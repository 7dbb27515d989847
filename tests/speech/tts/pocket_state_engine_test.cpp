// The stateful PocketTTS path: the engine over one shared model state (prefill batches, capacity,
// missing outputs, snapshots and their exact restore, voice conversion) and synthesis through a
// state-configuration session.
#include <gtest/gtest.h>

#include "pocket_pack_fixture.h"
#include "speech/foundation/ml/float16.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/runtime/bundle_writer.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace pocket_test;
using Engine = PocketTtsStateEngine;
using Synth = PocketTtsSynthesizer;

namespace {

// Drives the stateful PocketTTS engine first alone and then through a manager. The direct tests
// build an engine over a prefill and a generate model that write one shared cache, and compare
// positions, logged inputs and snapshots after each call. The later tests write a model pack, open
// sessions, drain their frames and read from the log where each prefill began. The last test
// replaces the simple lambdas by a compiled bundle, so that sharing the cache between two
// separately loaded functions is exercised for real. Order matters throughout: a stream is drained
// before its log is read, and the log is cleared before the next phase.
struct Stand {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::unique_ptr<Engine> engine;
};

// Makes one model per function, both writing to the same log, so predictions of either kind appear
// there in the order they ran.
Stand makeEngine(StateModelOptions o) {
  Stand s;
  PocketTtsStateModels models{stateModel(o, "prefill", s.log), stateModel(o, "generate", s.log)};
  auto engine = Engine::make(models, o.layers);
  EXPECT_TRUE(engine) << engine.error().detail;
  s.engine = std::move(*engine);
  return s;
}

// A compiled two-function bundle with the real names and state caches: "prefill" writes the
// first row of its batch into k_cache0 at the position; "generate" returns
// sequence + latent_init + k_cache0[0, 1, 0, 1] (so it shows what the other function wrote) and
// never ends speech.
void writeRealStateBundle(const std::filesystem::path& folder) {
  // The same text goes into both signatures, so the two functions declare identical states and one
  // state object can serve both.
  std::string states;
  for (int i = 0; i < 6; ++i) {
    states += ", state<tensor<fp16, [1, 512, 16, 64]>> k_cache" + std::to_string(i) +
              ", state<tensor<fp16, [1, 512, 16, 64]>> v_cache" + std::to_string(i);
  }
  // Prefill turns the position p into the box [0, p, 0, 0] to [1, p + 1, 16, 64] and replaces that
  // single slot, while new_position still moves by the whole valid_len. It is therefore exact only
  // for one row per call. Generate reads the single element at slot 1, index 1, and its EOS value
  // is position * 0 - 10, which is -10 at every position.
  const std::string program =
      "program(1.3)\n{\n"
      "  func prefill<ios18>(tensor<fp32, [1, 256, 1024]> conditioning, tensor<fp32, [1]> valid_len, "
      "tensor<fp32, [1]> position" +
      states +
      ") {\n"
      "    tensor<int32, [1]> pi = cast(x = position, dtype = string(\"int32\"));\n"
      "    tensor<int32, [1]> pe = add(x = pi, y = tensor<int32, [1]>([1]));\n"
      "    tensor<int32, [1]> z = const()[val = tensor<int32, [1]>([0])];\n"
      "    tensor<int32, [2]> zz = const()[val = tensor<int32, [2]>([0, 0])];\n"
      "    tensor<int32, [1]> o = const()[val = tensor<int32, [1]>([1])];\n"
      "    tensor<int32, [2]> hw = const()[val = tensor<int32, [2]>([16, 64])];\n"
      "    tensor<int32, [4]> b = concat(values = (z, pi, zz), axis = int32(0), interleave = bool(false));\n"
      "    tensor<int32, [4]> e = concat(values = (o, pe, hw), axis = int32(0), interleave = bool(false));\n"
      "    tensor<fp32, [1, 1, 1024]> first = slice_by_index(x = conditioning, begin = tensor<int32, [3]>([0, 0, 0]), "
      "end = tensor<int32, [3]>([1, 1, 1024]));\n"
      "    tensor<fp32, [1, 1, 16, 64]> row = reshape(x = first, shape = tensor<int32, [4]>([1, 1, 16, 64]));\n"
      "    tensor<fp16, [1, 512, 16, 64]> old = read_state(input = k_cache0);\n"
      "    tensor<fp32, [1, 512, 16, 64]> wide = cast(x = old, dtype = string(\"fp32\"));\n"
      "    tensor<fp32, [1, 512, 16, 64]> next = slice_update(x = wide, update = row, begin = b, end = e);\n"
      "    write_state(data = next, input = k_cache0);\n"
      "    tensor<fp32, [1]> new_position = add(x = position, y = valid_len);\n"
      "  } -> (new_position);\n"
      "  func generate<ios18>(tensor<fp32, [1, 1, 32]> sequence, tensor<fp32, [1, 32]> latent_init, "
      "tensor<fp32, [1]> position" +
      states +
      ") {\n"
      "    tensor<fp16, [1, 512, 16, 64]> c = read_state(input = k_cache0);\n"
      "    tensor<fp16, [1, 1, 1, 1]> v = slice_by_index(x = c, begin = tensor<int32, [4]>([0, 1, 0, 1]), "
      "end = tensor<int32, [4]>([1, 2, 1, 2]));\n"
      "    tensor<fp32, [1, 1, 1, 1]> vf = cast(x = v, dtype = string(\"fp32\"));\n"
      "    tensor<fp32, [1, 1]> v2 = reshape(x = vf, shape = tensor<int32, [2]>([1, 1]));\n"
      "    tensor<fp32, [1, 32]> s = reshape(x = sequence, shape = tensor<int32, [2]>([1, 32]));\n"
      "    tensor<fp32, [1, 32]> a = add(x = s, y = latent_init);\n"
      "    tensor<fp32, [1, 32]> latent_final = add(x = a, y = v2);\n"
      "    tensor<fp32, [1]> zero = mul(x = position, y = fp32(0.0));\n"
      "    tensor<fp32, [1]> is_eos = add(x = zero, y = fp32(-10.0));\n"
      "  } -> (latent_final, is_eos);\n"
      "}\n";
  runtime::test::BundleWriter w;
  w.write(folder, program);
}

// Row r carries r + 1 in its first value and zeros elsewhere, so one number tells which row ended
// up in a slot, and row 0 differs from an empty one.
std::vector<float> rows(int count) {
  std::vector<float> v(static_cast<size_t>(count) * 1024);
  for (int r = 0; r < count; ++r) v[static_cast<size_t>(r) * 1024] = static_cast<float>(r + 1);
  return v;
}

}  // namespace

TEST(PocketTtsStateEngine, PrefillBatchesAndMovesThePosition) {
  // The engine must reach the same position whether the model reports it or the engine has to add
  // up the rows itself.
  for (bool reported : {true, false}) {
    SCOPED_TRACE(reported ? "new_position reported" : "position counted");
    StateModelOptions o;
    o.layers = 2;
    o.newPosition = reported;
    auto s = makeEngine(o);
    // The count argument decides, not the size of the data: three rows with a count of 0 cause no
    // prediction and no move.
    ASSERT_TRUE(s.engine->prefill(rows(3), 0));
    EXPECT_TRUE(s.log->inputs.empty());
    EXPECT_EQ(s.engine->position(), 0);

    // 300 rows do not fit one input of 256, so they go out as 256 and 44, the second batch
    // starting at position 256.
    ASSERT_TRUE(s.engine->prefill(rows(300), 300));
    ASSERT_EQ(s.log->inputs.size(), 2u);
    EXPECT_EQ(s.log->inputs[0].at("valid_len").multiArray()->value(0), 256);
    EXPECT_EQ(s.log->inputs[1].at("valid_len").multiArray()->value(0), 44);
    EXPECT_EQ(s.log->inputs[1].at("position").multiArray()->value(0), 256);
    EXPECT_EQ(s.log->inputs[1].at("conditioning").multiArray()->value(0), 257);  // row 256 leads batch 2
    EXPECT_EQ(s.engine->position(), 300);
    auto snapshot = s.engine->snapshot();
    ASSERT_TRUE(snapshot);
    // The last row, number 299, carries 300. Finding it at slot 299 of layer 1 shows that the
    // second batch was placed correctly in the second layer as well.
    EXPECT_EQ(halfToFloat(snapshot->kBuffers[1][299 * 1024]), 300.0f);

    // The capacity is checked once, before any prediction.
    auto over = s.engine->prefill(rows(213), 213);
    // 300 + 213 = 513, one more than the 512 slots.
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().is(PocketTtsError::ProcessingFailed));
    EXPECT_EQ(s.log->inputs.size(), 2u);
  }
}

TEST(PocketTtsStateEngine, GenerateChecksCapacityAndOutputs) {
  StateModelOptions o;
  o.layers = 1;
  o.eosAt = 5;
  auto s = makeEngine(o);
  // Setting the position directly reaches any point of the cache without a prefill.
  s.engine->setPosition(5);
  std::vector<float> sequence(32, 1.0f), noise(32, 0.25f);
  auto step = s.engine->generate(sequence, noise);
  ASSERT_TRUE(step) << step.error().detail;
  EXPECT_FLOAT_EQ(step->latent[31], 1.0f + 0.25f + 5.0f);
  // The model ends speech from position 5 on, and this step ran at 5, so the position passed in is
  // the one from before the step. It moves to 6 only afterwards.
  EXPECT_EQ(step->eosLogit, 0.0f);
  EXPECT_EQ(s.engine->position(), 6);

  // At 512 there is no slot left. The unchanged call count below shows that the engine refuses
  // before it runs the model.
  s.engine->setPosition(512);
  const size_t calls = s.log->inputs.size();
  auto full = s.engine->generate(sequence, noise);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is(PocketTtsError::ProcessingFailed));
  EXPECT_EQ(s.log->inputs.size(), calls);

  StateModelOptions noEos = o;
  noEos.isEos = false;
  auto t = makeEngine(noEos);
  t.engine->setPosition(7);
  auto missing = t.engine->generate(sequence, noise);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(PocketTtsStateError::MissingOutput));
  EXPECT_EQ(missing.error().detail, "is_eos");
  // The model did run, but a step without its EOS output counts as failed, so the position must
  // not advance.
  EXPECT_EQ(t.engine->position(), 7);
}

TEST(PocketTtsStateEngine, SnapshotsRestoreExactly) {
  StateModelOptions o;
  o.layers = 2;
  auto s = makeEngine(o);
  ASSERT_TRUE(s.engine->prefill(rows(20), 20));
  // Adds a mark to a value cache, so that the snapshot covers both kinds of buffer. The 20 rows
  // and this step give position 21.
  ASSERT_TRUE(s.engine->generate(std::vector<float>(32), std::vector<float>(32)));
  auto taken = s.engine->snapshot();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->position, 21);
  ASSERT_TRUE(s.engine->prefill(rows(50), 50));
  auto changed = s.engine->snapshot();
  // The earlier snapshot must be a copy: had it been a view of the live state, the second prefill
  // would have changed it too and the restore below would prove nothing.
  ASSERT_NE(changed->kBuffers[0], taken->kBuffers[0]);
  ASSERT_TRUE(s.engine->restore(*taken));
  auto again = s.engine->snapshot();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->position, 21);
  // Compares the stored fp16 values directly, with no conversion to float and back that could hide
  // a difference.
  EXPECT_EQ(again->kBuffers, taken->kBuffers);
  EXPECT_EQ(again->vBuffers, taken->vBuffers);

  ASSERT_TRUE(s.engine->reset());
  EXPECT_EQ(s.engine->position(), 0);
  const auto cleared = s.engine->snapshot();
  ASSERT_TRUE(cleared);
  // Reset clears the buffers and not just the position. 524288 is 512 * 16 * 64, so every element
  // has to be 0.
  for (const auto& b : cleared->kBuffers) EXPECT_EQ(std::count(b.begin(), b.end(), 0), 524288);

  // Buffers of the wrong size are refused by name; too few layers are refused before writing.
  auto wrong = *taken;
  // One value short in the last value buffer, so the error has to name v_cache1 although the
  // buffers before it are fine.
  wrong.vBuffers[1].pop_back();
  auto mismatch = s.engine->restore(wrong);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().is(PocketTtsStateError::StateBufferMismatch));
  EXPECT_NE(mismatch.error().detail.find("v_cache1"), std::string::npos);
  wrong.kBuffers.pop_back();
  EXPECT_FALSE(s.engine->restore(wrong));
}

TEST(PocketTtsStateEngine, ConvertsPredefinedVoices) {
  // Builds a voice with t positions per layer, keys first and values after them. Only layer 1 gets
  // the extra values, so a size error must name that layer. The pattern of k % 7 + 0.5 is exact in
  // fp16.
  auto voice = [](int layers, int t, int64_t offset, int extra) {
    PocketTtsVoiceCacheSnapshot v;
    v.cacheSeqLen = t;
    for (int i = 0; i < layers; ++i) {
      std::vector<float> cache(static_cast<size_t>(2 * t * 1024 + (i == 1 ? extra : 0)));
      for (size_t k = 0; k < cache.size(); ++k) cache[k] = static_cast<float>(k % 7) + 0.5f;
      v.layers.push_back({cache, offset});
    }
    return v;
  };
  auto ok = Engine::fp16Snapshot(voice(2, 3, 40, 0), 2);
  ASSERT_TRUE(ok) << ok.error().detail;
  EXPECT_EQ(ok->position, 40);  // the first layer's offset, not T
  EXPECT_EQ(halfToFloat(ok->kBuffers[0][5]), 5.5f);
  // The values start at 3 * 1024 = 3072 in the source, and 3072 % 7 is 6, so 6.5 is expected.
  // Splitting the cache at the wrong place would give another number.
  EXPECT_EQ(halfToFloat(ok->vBuffers[0][0]), static_cast<float>(3 * 1024 % 7) + 0.5f);
  EXPECT_EQ(ok->kBuffers[1][3 * 1024], 0);  // beyond T stays zero
  // Each buffer is widened to the full 512 positions, whatever the length of the voice.
  EXPECT_EQ(ok->kBuffers[0].size(), 524288u);

  struct Case {
    PocketTtsVoiceCacheSnapshot v;
    int layers;
    std::string message;
  };
  // Layer 1 should hold 2 * 3 * 1024 = 6144 floats, and one too many or too few is refused. A
  // length of 513 passes the capacity by one, and a two-layer voice cannot serve a six-layer
  // model.
  for (const Case& c : {Case{voice(2, 3, 40, 1), 2, "voice snapshot layer 1 has 6145 floats, expected 6144"},
                        Case{voice(2, 3, 40, -1), 2, "voice snapshot layer 1 has 6143 floats, expected 6144"},
                        Case{voice(1, 513, 40, 0), 1, "voice snapshot seqLen 513 exceeds capacity 512"},
                        Case{voice(2, 3, 40, 0), 6, "voice snapshot layer count 2 != model layer count 6"}}) {
    auto bad = Engine::fp16Snapshot(c.v, c.layers);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail, c.message);
  }
}

TEST(PocketTtsStateEngine, SynthesisesThroughAStateSession) {
  dorvu::test::TempDir dir;
  writePocketPack(dir.path(), 6);
  auto setup = std::make_shared<StageSetup>();
  setup->eosAfter = 10;
  auto manager = pocketManager(dir.path(), setup, PocketTtsModelPlacement::AcceleratorState);
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->store().stateModels());
  // The placement decides which models are loaded, so the ones for separate stages must be absent
  // and not merely unused.
  EXPECT_FALSE(manager->store().condStep());  // no separate models in this placement

  auto stream = manager->synthesizeStreaming("Hello there.");
  ASSERT_TRUE(stream) << stream.error().message;
  auto [frames, error] = drain(**stream);
  ASSERT_FALSE(error) << error->message;
  // EOS first shows at step 10, yet frames 0 to 14 come out: generation runs on for a few frames
  // after the signal.
  ASSERT_EQ(frames.size(), 15u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].utteranceIndex, 0);
    EXPECT_EQ(frames[i].frameIndex, static_cast<int>(i));
  }

  // A session: the predefined voice's cache is restored before each chunk, at its offset (10).
  setup->stateLog->inputs.clear();
  auto session = manager->makeSession(std::nullopt, 0.7f, 5);
  ASSERT_TRUE(session) << session.error().message;
  (*session)->enqueue("Hello there.");
  (*session)->enqueue("Hello again.");
  (*session)->finish();
  auto [sessionFrames, sessionError] = drain(**session);
  ASSERT_FALSE(sessionError);
  // Two texts of 15 frames each. The last frame belongs to utterance 1, so utterances are numbered
  // from 0 in the order they were queued.
  EXPECT_EQ(sessionFrames.size(), 30u);
  EXPECT_EQ(sessionFrames.back().utteranceIndex, 1);
  int prefills = 0;
  for (const auto& in : setup->stateLog->inputs) {
    // Both functions write to one log; valid_len is an input of prefill only and picks those calls
    // out.
    if (!in.count("valid_len")) continue;
    ++prefills;
    EXPECT_EQ(in.at("position").multiArray()->value(0), 10);
  }
  // One prefill for each text. Without the restore in between, the second would start behind the
  // first chunk's rows and not at 10.
  EXPECT_EQ(prefills, 2);

  // A one-shot call of white space speaks nothing.
  auto empty = manager->synthesizeDetailed(" \n ");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->frameCount, 0);
  // Just the 44-byte WAV header with no samples. Empty input is a success with no audio, not an
  // error.
  EXPECT_EQ(empty->audio.size(), 44u);
  EXPECT_FALSE(empty->eosStep);

  // A cloned voice with no prompt starts every chunk from an empty cache at 0.
  setup->stateLog->inputs.clear();
  auto bare = manager->makeSession(PocketTtsVoiceData{}, 0.7f, 5);
  ASSERT_TRUE(bare);
  (*bare)->enqueue("Hello there.");
  (*bare)->finish();
  // Draining first lets the session finish, so the log is complete when it is read below.
  ASSERT_FALSE(drain(**bare).second);
  ASSERT_FALSE(setup->stateLog->inputs.empty());
  EXPECT_EQ(setup->stateLog->inputs[0].at("position").multiArray()->value(0), 0);

  // A cloned voice: begin-before-voice and the prompt fill the cache once per session.
  setup->stateLog->inputs.clear();
  PocketTtsVoiceData cloned;
  cloned.promptLength = 4;
  // One row of 1024 values for each prompt position, so the size has to match promptLength.
  cloned.audioPrompt.assign(4 * 1024, 0.75f);
  auto withPrompt = manager->makeSession(cloned, 0.7f, 5);
  ASSERT_TRUE(withPrompt);
  (*withPrompt)->enqueue("Hello there.");
  (*withPrompt)->enqueue("Hello again.");
  (*withPrompt)->finish();
  ASSERT_FALSE(drain(**withPrompt).second);
  std::vector<double> prefillPositions;
  for (const auto& in : setup->stateLog->inputs) {
    if (in.count("valid_len")) prefillPositions.push_back(in.at("position").multiArray()->value(0));
  }
  // The first prefill writes 1 begin-before-voice row and 4 prompt rows at 0, which leaves the
  // position at 5. Each of the two chunks then starts from there; filling the voice again for the
  // second chunk would add another 0.
  EXPECT_EQ(prefillPositions, (std::vector<double>{0, 5, 5}));
}

TEST(PocketTtsStateEngine, StateSessionSetUpChecks) {
  // No store is bound to the context at this point, so this check has to come before any binding
  // is made.
  EXPECT_EQ(Synth::makeStateSession(PocketTtsVoiceData{}, 0.7f, 1, PocketTtsLanguage::English, 512).error().detail,
            "PocketTtsSynthesizer requires a model store context.");
  dorvu::test::TempDir dir;
  writePocketPack(dir.path(), 6);
  // A store of another placement has no state models; its constants were found first.
  auto io = pocketManager(dir.path(), std::make_shared<StageSetup>());
  ASSERT_TRUE(io);
  {
    // The binding lasts until the closing brace, so it is gone before the other store is bound
    // further down.
    Synth::ModelStoreBinding binding(io->store());
    EXPECT_EQ(Synth::makeStateSession(PocketTtsVoiceData{}, 0.7f, 1, PocketTtsLanguage::English, 512).error().message,
              "Model PocketTTS state models not loaded not found");
  }
  auto state = pocketManager(dir.path(), std::make_shared<StageSetup>(), PocketTtsModelPlacement::AcceleratorState);
  ASSERT_TRUE(state);
  Synth::ModelStoreBinding binding(state->store());
  // State models are available now, so what is refused is the last argument, 0 where the calls
  // above pass 512.
  auto zero = Synth::makeStateSession(PocketTtsVoiceData{}, 0.7f, 1, PocketTtsLanguage::English, 0);
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().is(PocketTtsError::ProcessingFailed));
}

TEST(PocketTtsStateEngine, CompiledTwoFunctionBundleSharesItsCache) {
  dorvu::test::TempDir dir;
  writeRealStateBundle(dir / "pocket_state.mlmodelc");
  PocketTtsStateModels models;
  // The same bundle is loaded twice, once per function. The engine then has to run both models
  // over one state.
  for (const char* function : {"prefill", "generate"}) {
    ModelConfiguration c;
    c.functionName = function;
    auto m = CompiledModel::load(dir / "pocket_state.mlmodelc", c);
    ASSERT_TRUE(m) << m.error().message << " " << m.error().detail;
    (std::string(function) == "prefill" ? models.prefill : models.generate) = *m;
  }
  auto engine = Engine::make(models, 6);
  ASSERT_TRUE(engine) << engine.error().detail;
  // Position 1 gets row value 2 (the second call's first row); generate reads it back.
  ASSERT_TRUE((*engine)->prefill(rows(1), 1));
  std::vector<float> second(1024, 0.0f);
  // The 2 goes into element 1 of slot 1, the one element generate reads. The first prefill put its
  // 1 into element 0 of slot 0, so a row written to the wrong slot would not give the expected
  // sum.
  second[1] = 2.0f;
  ASSERT_TRUE((*engine)->prefill(second, 1));
  EXPECT_EQ((*engine)->position(), 2);
  auto step = (*engine)->generate(std::vector<float>(32, 1.0f), std::vector<float>(32, 0.5f));
  ASSERT_TRUE(step) << step.error().message << " " << step.error().detail;
  // 1.0 + 0.5 + 2.0 = 3.5. The last part can only come from what the other function wrote.
  EXPECT_FLOAT_EQ(step->latent[0], 1.0f + 0.5f + 2.0f);
  EXPECT_EQ(step->eosLogit, -10.0f);

  // A restored snapshot is what the next prediction sees.
  auto snapshot = (*engine)->snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(halfToFloat(snapshot->kBuffers[0][1024 + 1]), 2.0f);
  // Flat index 1024 + 1 is slot 1, element 1 again. With sequence and noise at zero the latent
  // below is then exactly the edited 7, which shows that the restore reaches the model's state and
  // not only the engine's copy.
  snapshot->kBuffers[0][1024 + 1] = floatToHalf(7.0f);
  ASSERT_TRUE((*engine)->restore(*snapshot));
  EXPECT_FLOAT_EQ((*engine)->generate(std::vector<float>(32), std::vector<float>(32))->latent[5], 7.0f);

  // The store opens the bundle once per function and a manager speaks through it.
  writePocketPack(dir.path(), 6);
  auto setup = std::make_shared<StageSetup>();
  auto stages = stageLoader(setup);
  auto loader = [stages](const std::filesystem::path& bundle,
                         const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
    // Only the state bundle goes to the real loader; whatever else the manager opens from the pack
    // still gets the simple stage models.
    if (bundle.filename() != "pocket_state.mlmodelc") return stages(bundle, c);
    auto m = CompiledModel::load(bundle, c);
    if (!m) return fail(m.error());
    return std::shared_ptr<const Model>(*m);
  };
  PocketTtsManager manager("alba", PocketTtsLanguage::English, dir.path(), PocketTtsPrecision::Fp16,
                           PocketTtsModelPlacement::AcceleratorState, {}, loader);
  ASSERT_TRUE(manager.initializeFrom(dir.path()));
  auto result = manager.synthesizeDetailed("Hello there.");
  ASSERT_TRUE(result) << result.error().message << " " << result.error().detail;
  // 50 frames is where the length estimate for this text stops a model that never signals the end.
  EXPECT_EQ(result->frameCount, 50);  // never ends speech: the estimate
  // 1920 samples of 2 bytes per frame behind the 44-byte header: 44 + 2 * 50 * 1920 = 192044
  // bytes.
  EXPECT_EQ(result->audio.size(), 44u + 2u * 50u * 1920u);
}
