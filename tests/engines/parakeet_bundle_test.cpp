// The engine end to end through a bundle on disk: a FastConformer-shaped encoder with random
// weights (one layer, the real width) written as a compiled bundle and loaded by the CPU runtime,
// behind the Parakeet feature names; the decoder and joint network are the small stand-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>

#include "engines/parakeet_engine.h"
#include "engines/wav_data.h"
#include "parakeet_bench_models.h"
#include "parakeet_test_models.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech_runtime/synthetic_models.h"
#include "support/temp_dir.h"

namespace dorvu::engines {
namespace {

namespace fs = std::filesystem;
namespace asr = sonvexa::asr;

TEST(ParakeetBundleTest, RecordingThroughARuntimeBundleOnDisk) {
  test::TempDir dir;
  const WhisperModel model = *WhisperModel::find("revovuvavo");
  const fs::path folder = dir / model.id;
  sonvexa::runtime::bench::EncoderShape shape;
  shape.layers = 1;
  shape.melBins = asr::bench::kMelBins;
  shape.melFrames = asr::bench::kMelFrames;
  // Only the encoder is written as a bundle with weights in it, because it is the only part that
  // the loader below reads from disk.
  sonvexa::runtime::bench::writeSyntheticEncoder(folder / "Encoder.mlmodelc", shape);
  // Empty folders are enough here: they make the model folder complete for the engine, and the
  // loader below takes these three parts from the in-memory models instead.
  for (const char* b : {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})
    fs::create_directories(folder / b);
  std::ofstream(folder / "parakeet_vocab.json") << "{}";

  ParakeetEngine::Options o;
  o.directoryForModel = [&](const WhisperModel&) { return folder; };
  o.loadModels = [](const fs::path& f, const WhisperModel&) -> sonvexa::Result<asr::AsrModels> {
    auto encoder = sonvexa::CompiledModel::load(f / "Encoder.mlmodelc");
    // A bundle that cannot be loaded comes out of transcribe as this error, so the assertion on
    // the text prints the runtime's own message.
    if (!encoder) return sonvexa::fail(encoder.error());
    asr::testing::TestModelSpec spec;
    spec.scale = asr::bench::kTokenScale;
    auto models = asr::testing::makeTestAsrModels(spec);
    models.preprocessor = asr::bench::melPreprocessor();
    models.encoder = asr::bench::parakeetEncoder(std::shared_ptr<const sonvexa::Model>(*encoder));
    return models;
  };
  o.tokenizerFile = dir / "none.json";
  o.log = [](LogLevel, const std::string&) {};
  auto engine = ParakeetEngine::create(o);

  std::vector<float> samples(3 * 16000);
  // The tone climbs 60 Hz every 6400 samples (0.4 s). With 48000 samples, i / 6400 runs from 0 to
  // 7, so it goes from 200 Hz to 620 Hz and the remainder by 9 does not wrap.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * (200 + 60 * (i / 6400 % 9)) * i / 16000.0));
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the engine opens it.
  std::ofstream(dir / "rec.wav", std::ios::binary) << wavData(samples, 16000);

  std::promise<Result<std::string>> done;
  engine->transcribe(dir / "rec.wav", model, "sv", {}, [&](Result<std::string> r) { done.set_value(std::move(r)); });
  auto text = done.get_future().get();
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_FALSE(text->empty());
  // A successful transcription removes its recording, which is why the timed call below works from
  // the samples in memory.
  EXPECT_FALSE(fs::exists(dir / "rec.wav"));
  EXPECT_TRUE(engine->isLoaded(model.id));

  auto words = engine->transcribeTimed(samples, model, "sv", {});
  ASSERT_TRUE(words) << words.error().message;
  ASSERT_FALSE(words->empty());
  // Equal starts are allowed, since random weights may put two words on the same frame.
  for (std::size_t i = 1; i < words->size(); ++i) EXPECT_LE((*words)[i - 1].start, (*words)[i].start);
  // The audio lasts 3 s; the 0.2 s lets the last word end slightly past it.
  EXPECT_LE(words->back().end, 3.0 + 0.2);
}

}  // namespace
}  // namespace dorvu::engines
