// PocketTTS model store: a language pack on disk loaded through a model loader, voices cached,
// and a sentence synthesised end to end into samples and WAV data.
#include <gtest/gtest.h>

#include <algorithm>

#include "pocket_fixtures.h"
#include "pocket_stage_models.h"
#include "speech/foundation/app_logger.h"
#include "speech/tts/pocket/pocket_tts_manager.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace pocket_test;
namespace fs = std::filesystem;

namespace {

// Records the compute units requested for each bundle file name. It is shared through a shared_ptr
// because the loader closure keeps its own copy of the pointer while the test reads the map after
// loading.
struct Opened {
  std::map<std::string, ComputeUnits> units;
};

// Builds a loader that picks a test model by bundle file name alone, so the bundles need not exist
// on disk. The layer count goes to the conditioning and flow models, which lets a test offer
// models that disagree with the language pack.
PocketTtsModelStore::ModelLoader stageLoader(int layers, std::shared_ptr<Opened> opened) {
  return [=](const fs::path& bundle, const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
    const std::string name = bundle.filename().string();
    // Recorded before the name is matched, so a bundle that then fails to open is noted too.
    opened->units[name] = c.computeUnits;
    auto log = std::make_shared<CallLog>();
    if (name == "cond_prefill.mlmodelc")
      return std::shared_ptr<const Model>(conditioningModel(layers, 256, false, log));
    // 1 << 20 puts the end of speech far beyond these short sentences, so the frame limit decides
    // the length.
    if (name == "flowlm_step.mlmodelc") return std::shared_ptr<const Model>(flowLMModel(layers, false, 1 << 20, log));
    if (name == "flow_decoder_fused.mlmodelc") return std::shared_ptr<const Model>(flowDecoderModel());
    if (name == "mimi_decoder.mlmodelc") return std::shared_ptr<const Model>(mimiModel());
    // The name is part of the message because the failure tests read from it which bundle the
    // store asked for.
    return fail(ModelError::LoadFailed, "no bundle " + name);
  };
}

// Writes the non-model half of a pack: constants, tokenizer, one voice and one Mimi state file.
// The names matter: alba.safetensors serves the voice "alba", and conv0_prev.bin fills the state
// tensor of that name.
void writePack(const fs::path& root, int layers) {
  std::vector<std::string> pieces{"<unk>", "\u2581"};
  // One piece for each printable ASCII character, 32 to 126, so the test sentences can be spelled
  // out letter by letter.
  for (char ch = 32; ch < 127; ++ch) pieces.push_back(std::string(1, ch));
  writeConstants(root, 128);
  writeBytes(root / "constants_bin" / "tokenizer.model", tokenizerModel(pieces));
  writeBytes(root / "constants_bin" / "alba.safetensors", voiceFile(layers, 2, true));
  writeBytes(root / "constants_bin" / "mimi_init_state" / "conv0_prev.bin", floatBytes({0.5f, 0, 0, 0}));
}

}  // namespace

TEST(PocketTtsModelStore, LoadsAPackAndSpeaksASentence) {
  dorvu::test::TempDir dir;
  writePack(dir.path(), 6);
  auto opened = std::make_shared<Opened>();
  PocketTtsModelStore store(PocketTtsLanguage::English, dir.path(), PocketTtsPrecision::Fp16,
                            PocketTtsModelPlacement::Gpu, PocketTtsComputeUnits::avoidAccelerator(),
                            stageLoader(6, opened));
  // Constants are an error until a load has succeeded.
  EXPECT_FALSE(store.constants());
  std::vector<std::string> lines;
  // The sink holds a reference to the local vector. It is removed before the first ASSERT, since a
  // failing ASSERT returns from the test and would leave the sink pointing at a dead vector.
  AppLogger::installSink([&lines](const AppLogger::Record& r) {
    if (r.category == "PocketTtsModelStore") lines.emplace_back(r.message);
  });
  // Reduced to a bool so that the outcome can be asserted after the sink is gone.
  const bool loaded = static_cast<bool>(store.loadFrom(dir.path()));
  AppLogger::installSink({});
  ASSERT_TRUE(loaded);
  // One line before, one per model, the load time, then the constants.
  ASSERT_EQ(lines.size(), 7u);
  // The order is the load order. With avoidAccelerator() three stages run on CPU and GPU, while
  // the Mimi decoder is held to the CPU.
  const std::vector<std::string> expected{"Loading PocketTTS models (language=english, precision=fp16)...",
                                          "Loaded cond_prefill.mlmodelc (computeUnits=cpuAndGPU)",
                                          "Loaded flowlm_step.mlmodelc (computeUnits=cpuAndGPU)",
                                          "Loaded flow_decoder_fused.mlmodelc (computeUnits=cpuAndGPU)",
                                          "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)"};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
  // The load time varies from run to run, so only the text around it is compared.
  EXPECT_TRUE(lines[5].starts_with("All PocketTTS models loaded in ") && lines[5].ends_with("s")) << lines[5];
  EXPECT_EQ(lines[6], "PocketTTS constants loaded");
  EXPECT_EQ(opened->units.at("mimi_decoder.mlmodelc"), ComputeUnits::CpuOnly);
  EXPECT_EQ(opened->units.at("flowlm_step.mlmodelc"), ComputeUnits::CpuAndGpu);

  auto utterance = store.synthesize("Hello there.", "alba", 3);
  ASSERT_TRUE(utterance) << utterance.error().message;
  EXPECT_EQ(utterance->frames, 50);  // no end of speech: (2 words + 2) * 12.5 frames
  // Each frame decodes to 1920 samples, so 50 frames give 96000.
  EXPECT_EQ(utterance->samples.size(), 50u * 1920u);
  // A 44-byte header plus two bytes per sample: 44 + 192000 = 192044.
  EXPECT_EQ(utterance->wav.size(), 44u + 2u * 50u * 1920u);
  // The Mimi state started from the pack's initial-state file and ran on frame by frame.
  auto again = store.synthesize("Hello there.", "alba", 3);
  ASSERT_TRUE(again);
  // Equal samples need more than an equal seed: the first run must also leave the cached voice and
  // the initial Mimi state as they were.
  EXPECT_EQ(again->samples, utterance->samples);

  auto missingVoice = store.synthesize("Hi.", "-/.", 1);
  EXPECT_FALSE(missingVoice);
}

TEST(PocketTtsModelStore, LoadFailuresPassThrough) {
  dorvu::test::TempDir dir;
  writePack(dir.path(), 6);
  auto opened = std::make_shared<Opened>();
  // Int8 changes the name of the flow model bundle, and the loader does not know that name.
  PocketTtsModelStore int8(PocketTtsLanguage::English, dir.path(), PocketTtsPrecision::Int8,
                           PocketTtsModelPlacement::Gpu, {}, stageLoader(6, opened));
  auto r = int8.loadFrom(dir.path());
  ASSERT_FALSE(r);  // the loader has no flowlm_stepv2 bundle
  EXPECT_EQ(r.error().message, "no bundle flowlm_stepv2.mlmodelc");
  // A failed load leaves the constants unset. The wording is odd because the reason is placed
  // between "Model " and " not found".
  EXPECT_EQ(int8.constants().error().message, "Model PocketTTS constants not loaded not found");

  // The files and models are the same as before; only the language raises the expected layer count
  // to 24. The mismatch is caught from the model's outputs while loading, not later during
  // synthesis.
  PocketTtsModelStore german(PocketTtsLanguage::German24L, dir.path(), PocketTtsPrecision::Fp16,
                             PocketTtsModelPlacement::Gpu, {}, stageLoader(6, opened));
  auto layers = german.loadFrom(dir.path());
  ASSERT_FALSE(layers);  // 6-layer models where the 24-layer pack needs 24
  EXPECT_EQ(layers.error().message,
            "PocketTTS layer-key discovery on cond_prefill: expected 24 cache outputs, found 6");

  PocketTtsModelStore state(PocketTtsLanguage::English, dir.path(), PocketTtsPrecision::Fp16,
                            PocketTtsModelPlacement::AcceleratorState, {}, stageLoader(6, opened));
  // The stateful placement opens its own bundle, which this loader lacks.
  auto stateLoad = state.loadFrom(dir.path());
  ASSERT_FALSE(stateLoad);
  EXPECT_EQ(stateLoad.error().message, "no bundle pocket_state.mlmodelc");
  EXPECT_EQ(state.stateModels().error().message, "Model PocketTTS state models not loaded not found");
}

TEST(PocketTtsManager, SpeaksAfterInitialisationWithSettableSeeds) {
  dorvu::test::TempDir dir;
  writePack(dir.path(), 6);
  PocketTtsManager manager("alba", PocketTtsLanguage::English, dir.path(), PocketTtsPrecision::Fp16,
                           PocketTtsModelPlacement::Gpu, {}, stageLoader(6, std::make_shared<Opened>()));
  // Synthesis before initialisation returns an error instead of loading on demand.
  auto early = manager.synthesize("Hi.");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "Model PocketTTS model not initialized not found");
  ASSERT_TRUE(manager.initializeFrom(dir.path()));
  EXPECT_TRUE(manager.isAvailable());

  // A set seed stays in force for later calls; it is not used up by the first, so a and b match
  // byte for byte.
  manager.setSeed(9);
  auto a = manager.synthesize("Hello there.");
  auto b = manager.synthesize("Hello there.");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), 44u + 2u * 50u * 1920u);
  // Clearing the seed makes each call draw its own, so the noise and with it the samples differ.
  manager.setSeed(std::nullopt);
  auto c = manager.synthesizeDetailed("Hello there.");
  auto d = manager.synthesizeDetailed("Hello there.");
  ASSERT_TRUE(c && d);
  EXPECT_NE(c->samples, d->samples);  // a fresh seed per call

  {
    // The stand-in stages log without locks, so the stream ends before the next call.
    auto stream = manager.synthesizeStreaming("Hello there.");
    ASSERT_TRUE(stream);
    auto first = (*stream)->next();
    // Two checks: the call succeeded, and it delivered a frame rather than the end of the stream.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->chunkCount, 1);
  }

  const auto file = dir.path() / "out.wav";
  std::vector<std::pair<AppLogger::Level, std::string>> saved;
  // As above, the sink refers to a local and is removed before anything is asserted. The message
  // is copied into a string to outlast the callback.
  AppLogger::installSink([&saved](const AppLogger::Record& r) {
    if (r.category == "PocketTtsManager") saved.emplace_back(r.level, std::string(r.message));
  });
  const bool wrote = static_cast<bool>(manager.synthesizeToFile("Hello there.", file));
  AppLogger::installSink({});
  ASSERT_TRUE(wrote);
  // Searched for rather than compared by index, as other lines may share the category. The message
  // carries the file name only, not the full path.
  EXPECT_NE(std::find(saved.begin(), saved.end(),
                      std::pair{AppLogger::Level::Notice, std::string("Saved synthesized audio to: out.wav")}),
            saved.end());
  // The seed is still unset here, but the size depends on the frame count and not on the noise.
  EXPECT_EQ(fs::file_size(file), 44u + 2u * 50u * 1920u);
  // Cleanup returns the manager to a state where synthesis fails, as before initialisation.
  manager.cleanup();
  EXPECT_FALSE(manager.synthesize("Hi."));
}
