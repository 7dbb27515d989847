// Voice cloning: the encoder sees exactly ten seconds, only frames over real audio are kept, the
// output is read by its layout, the speaker projection maps through the latent space, and a
// recorded prompt (spoken by espeak-ng) becomes a voice file that loads back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "pocket_fixtures.h"
#include "pocket_stage_models.h"
#include "speech/foundation/audio_wav.h"
#include "speech/tts/pocket/pocket_tts_manager.h"
#include "speech/tts/pocket/pocket_tts_voice_cloner.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace pocket_test;
namespace fs = std::filesystem;
using Cloner = PocketTtsVoiceCloner;

namespace {

// conditioning[f][c] = audio[f * 1920] + f + c / 4: each kept value shows which frame and which
// input sample it came from.
std::shared_ptr<InProcessModel> encoderModel(DataType type = DataType::Float32, int frames = 125,
                                             std::shared_ptr<std::atomic<int>> calls = nullptr) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = {feature("audio", {1, 1, 240000})};
  f.outputs = {feature("conditioning", {1, frames, 1024}, type)};
  ModelDescription d;
  d.functions.push_back(f);
  auto model = std::make_shared<InProcessModel>(d);
  model->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    if (calls) ++*calls;
    const MultiArray& audio = *in.featureValue("audio")->multiArray();
    auto out = MultiArray::make({1, frames, 1024}, type).value();
    for (int64_t fr = 0; fr < frames; ++fr) {
      const double first = fr * 1920 < 240000 ? audio.value(fr * 1920) : 0.0;
      for (int64_t c = 0; c < 1024; ++c) out.setValue(fr * 1024 + c, first + static_cast<double>(fr) + c / 4.0);
    }
    DictionaryFeatureProvider result;
    result.set("conditioning", out);
    return result;
  });
  return model;
}

float expected(float firstSample, int frame, int c) { return firstSample + static_cast<float>(frame) + c / 4.0f; }

}  // namespace

TEST(PocketTtsVoiceCloner, KeepsTheFramesOfRealAudio) {
  struct Case {
    const char* what;
    size_t samples;
    DataType output;
    int encoderFrames;
    int kept;
  };
  for (const Case& c : {Case{"exactly one second", 24000, DataType::Float32, 125, 13},
                        Case{"fp16 output", 24000, DataType::Float16, 125, 13},
                        Case{"12.5 s are cut to ten", 300000, DataType::Float32, 125, 125},
                        Case{"fewer encoder frames than audio", 100000, DataType::Float32, 40, 40}}) {
    SCOPED_TRACE(c.what);
    std::vector<float> samples(c.samples);
    // A ramp for long input shows the cut keeps the start; short input is a constant level.
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = c.samples > 24000 ? static_cast<float>(i) / 300000.0f : 0.5f;
    auto voice = Cloner::cloneVoice(samples, *encoderModel(c.output, c.encoderFrames));
    ASSERT_TRUE(voice) << voice.error().message;
    EXPECT_EQ(voice->promptLength, c.kept);
    ASSERT_EQ(voice->audioPrompt.size(), static_cast<size_t>(c.kept) * 1024);
    EXPECT_FALSE(voice->cacheSnapshot);
    for (int f : {0, c.kept - 1}) {
      const float first = samples[static_cast<size_t>(f) * 1920];
      for (int k : {0, 1023})
        EXPECT_FLOAT_EQ(voice->audioPrompt[static_cast<size_t>(f) * 1024 + k], expected(first, f, k));
    }
  }
}

TEST(PocketTtsVoiceCloner, RefusesWhatItCannotUse) {
  auto tooShort = Cloner::cloneVoice(std::vector<float>(23999, 0.1f), *encoderModel());
  ASSERT_FALSE(tooShort);
  EXPECT_TRUE(tooShort.error().is(PocketTtsError::ProcessingFailed));
  // One decimal rounds 0.99996 s up to "1.0".
  EXPECT_EQ(tooShort.error().detail, "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
  EXPECT_EQ(Cloner::cloneVoice(std::vector<float>(12000), *encoderModel()).error().detail,
            "Audio too short for voice cloning: 0.5s (minimum 1.0s required)");

  // An encoder without the conditioning output.
  FunctionDescription f;
  f.name = "main";
  f.inputs = {feature("audio", {1, 1, 240000})};
  f.outputs = {feature("latents", {1, 125, 1024})};
  ModelDescription d;
  d.functions.push_back(f);
  auto other = std::make_shared<InProcessModel>(d);
  other->define("main", [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    DictionaryFeatureProvider out;
    out.set("latents", arrayOf({1, 125, 1024}));
    return out;
  });
  EXPECT_EQ(Cloner::cloneVoice(std::vector<float>(24000), *other).error().detail,
            "Failed to get conditioning output from encoder");

  // A projection of the wrong size, and frames too narrow for one, are refused.
  Cloner::SpeakerProjection small{std::vector<float>(100), std::vector<float>(32768)};
  EXPECT_FALSE(Cloner::cloneVoice(std::vector<float>(24000), *encoderModel(), small));
}

TEST(PocketTtsVoiceCloner, ReadsStridedOutputsAndProjects) {
  // A [1, 3, 4] view over [1, 4, 3] storage: element (r, c) lives at c * 3 + r.
  auto storage = MultiArray::make({1, 4, 3}, DataType::Float32).value();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) storage.setValue(c * 3 + r, r * 10 + c);
  auto view = MultiArray::over(storage.storage(), 0, {1, 3, 4}, {12, 1, 3}, DataType::Float32).value();
  auto values = Cloner::readConditioning(view, 2, 4);
  ASSERT_TRUE(values) << values.error().message;
  EXPECT_EQ(*values, (std::vector<float>{0, 1, 2, 3, 10, 11, 12, 13}));
  // Asking for more than the array reaches is an error, not a read past its end.
  EXPECT_FALSE(Cloner::readConditioning(view, 5, 4));

  // P keeps value j of latent j (j < 32); T writes latent j to output 2j. So output 2j holds
  // input j and every other output is 0.
  Cloner::SpeakerProjection projection{std::vector<float>(32768), std::vector<float>(32768)};
  for (int j = 0; j < 32; ++j) {
    projection.encoderRecoverPinv[static_cast<size_t>(j * 32 + j)] = 1.0f;
    projection.targetProj[static_cast<size_t>(2 * j * 32 + j)] = 1.0f;
  }
  std::vector<float> frames(2048);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i % 1024) + (i >= 1024 ? 0.5f : 0.0f);
  auto projected = Cloner::applySpeakerProjection(frames, 2, projection);
  ASSERT_TRUE(projected);
  for (int frame = 0; frame < 2; ++frame) {
    for (int o = 0; o < 1024; ++o) {
      const float want = (o % 2 == 0 && o < 64) ? static_cast<float>(o / 2) + frame * 0.5f : 0.0f;
      ASSERT_FLOAT_EQ((*projected)[static_cast<size_t>(frame * 1024 + o)], want) << frame << "," << o;
    }
  }

  std::vector<float> samples(48000, 0.25f);
  auto plain = Cloner::cloneVoice(samples, *encoderModel());
  auto withProjection = Cloner::cloneVoice(samples, *encoderModel(), projection);
  ASSERT_TRUE(plain && withProjection);
  EXPECT_EQ(withProjection->promptLength, plain->promptLength);
  EXPECT_EQ(withProjection->audioPrompt, *Cloner::applySpeakerProjection(plain->audioPrompt, 25, projection));
}

TEST(PocketTtsVoiceCloner, ClonesARecordedPromptIntoAVoiceFile) {
  if (std::system("command -v espeak-ng > /dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng is not installed";
  dorvu::test::TempDir dir;
  const fs::path wav = dir / "prompt.wav";
  const std::string command = "espeak-ng -w '" + wav.string() + "' 'This is a short prompt for a new voice.'";
  ASSERT_EQ(std::system(command.c_str()), 0);

  auto samples = Cloner::loadReferenceAudio(wav);
  ASSERT_TRUE(samples) << samples.error().message;
  // espeak-ng writes 22,050 Hz; the reader gives 24 kHz mono.
  std::ifstream in(wav, std::ios::binary);
  in.seekg(40);
  uint32_t dataBytes = 0;
  in.read(reinterpret_cast<char*>(&dataBytes), 4);
  const double seconds = dataBytes / 2.0 / 22050.0;
  EXPECT_NEAR(static_cast<double>(samples->size()), seconds * 24000, 2.0);
  ASSERT_GT(seconds, 1.0);

  auto voice = Cloner::cloneVoice(wav, *encoderModel());
  ASSERT_TRUE(voice) << voice.error().message;
  const int frames = static_cast<int>((std::min<size_t>(samples->size(), 240000) + 1919) / 1920);
  EXPECT_EQ(voice->promptLength, frames);

  const fs::path file = dir / "voice.bin";
  ASSERT_TRUE(Cloner::saveVoice(*voice, file));
  // Raw little-endian floats, 4,096 bytes a frame, nothing else.
  EXPECT_EQ(fs::file_size(file), static_cast<uintmax_t>(frames) * 4096);
  std::ifstream raw(file, std::ios::binary);
  unsigned char bytes[4];
  raw.read(reinterpret_cast<char*>(bytes), 4);
  const uint32_t bits = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  float first = 0;
  std::memcpy(&first, &bits, 4);
  EXPECT_EQ(first, voice->audioPrompt[0]);
  auto loaded = Cloner::loadVoice(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->audioPrompt, voice->audioPrompt);
  EXPECT_EQ(loaded->promptLength, frames);

  // An audio file without samples, and one that is not audio.
  writeBytes(dir / "empty.wav", "");
  auto empty = Cloner::loadReferenceAudio(dir / "empty.wav");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().detail.rfind("Failed to load audio file: ", 0), 0u) << empty.error().detail;
  EXPECT_FALSE(Cloner::cloneVoice(dir / "missing.wav", *encoderModel()));
}

namespace {

// A repository root with a pack below it, as the downloader lays them out.
struct ClonePack {
  fs::path repo;
  fs::path pack;
};

ClonePack writeClonePack(const fs::path& dir, const std::string& raw) {
  ClonePack p{dir / "Models" / "pocket-tts", dir / "Models" / "pocket-tts" / "v2.1" / raw};
  std::vector<std::string> pieces{"<unk>", "\u2581"};
  for (char ch = 32; ch < 127; ++ch) pieces.push_back(std::string(1, ch));
  writeConstants(p.pack, 128);
  writeBytes(p.pack / "constants_bin" / "tokenizer.model", tokenizerModel(pieces));
  return p;
}

PocketTtsModelStore::ModelLoader encoderLoader(std::shared_ptr<std::vector<std::string>> opened) {
  return [=](const fs::path& bundle, const ModelConfiguration&) -> Result<std::shared_ptr<const Model>> {
    opened->push_back(bundle.filename().string());
    if (bundle.filename().string().rfind("mimi_encoder", 0) == 0) return std::shared_ptr<const Model>(encoderModel());
    auto log = std::make_shared<CallLog>();
    const std::string name = bundle.filename().string();
    if (name == "cond_prefill.mlmodelc") return std::shared_ptr<const Model>(conditioningModel(6, 256, false, log));
    if (name == "flowlm_step.mlmodelc") return std::shared_ptr<const Model>(flowLMModel(6, false, 1 << 20, log));
    if (name == "flow_decoder_fused.mlmodelc") return std::shared_ptr<const Model>(flowDecoderModel());
    if (name == "mimi_decoder.mlmodelc") return std::shared_ptr<const Model>(mimiModel());
    return fail(ModelError::LoadFailed, "no bundle " + name);
  };
}

}  // namespace

TEST(PocketTtsVoiceCloner, StorePicksTheEncoderAndProjection) {
  dorvu::test::TempDir dir;
  std::vector<float> identityPinv(32768), identityTarget(32768);
  for (int j = 0; j < 32; ++j) {
    identityPinv[static_cast<size_t>(j * 32 + j)] = 1.0f;
    identityTarget[static_cast<size_t>(j * 32 + j)] = 2.0f;
  }
  const std::vector<float> samples(30000, 0.5f);
  const auto unprojected = Cloner::cloneVoice(samples, *encoderModel()).value();

  {
    // English: the shared encoder, projected once both files are valid.
    auto p = writeClonePack(dir / "en", "english");
    fs::create_directories(p.repo / "mimi_encoderv2.mlmodelc");
    auto opened = std::make_shared<std::vector<std::string>>();
    PocketTtsModelStore store(PocketTtsLanguage::English, dir / "en", PocketTtsPrecision::Fp16,
                              PocketTtsModelPlacement::Gpu, {}, encoderLoader(opened));
    EXPECT_FALSE(store.isMimiEncoderAvailable());  // no pack folder yet
    auto early = store.cloneVoice(samples);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message, "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
    ASSERT_TRUE(store.loadFrom(p.pack));
    EXPECT_TRUE(store.isMimiEncoderAvailable());
    ASSERT_TRUE(store.loadMimiEncoderIfNeeded());
    ASSERT_TRUE(store.loadMimiEncoderIfNeeded());  // once
    EXPECT_EQ(std::count(opened->begin(), opened->end(), "mimi_encoderv2.mlmodelc"), 1);
    EXPECT_EQ(store.cloneVoice(samples)->audioPrompt, unprojected.audioPrompt);  // no projection files

    writeBytes(p.repo / "encoder_recover_pinv.bin", floatBytes(identityPinv));
    writeBytes(p.pack / "constants_bin" / "speaker_proj_weight.bin", floatBytes(std::vector<float>(32767)));
    EXPECT_FALSE(PocketTtsModelStore::readProjectionFile(p.pack / "constants_bin" / "speaker_proj_weight.bin", 32768));
    EXPECT_EQ(store.cloneVoice(samples)->audioPrompt, unprojected.audioPrompt);  // one float short
    writeBytes(p.pack / "constants_bin" / "speaker_proj_weight.bin", floatBytes(identityTarget));
    auto projected = store.cloneVoice(samples);
    ASSERT_TRUE(projected);
    // Latent j is frame value j; output j (j < 32) doubles it, the rest are 0.
    EXPECT_FLOAT_EQ(projected->audioPrompt[5], 2.0f * unprojected.audioPrompt[5]);
    EXPECT_FLOAT_EQ(projected->audioPrompt[40], 0.0f);
  }
  {
    // German with its own encoder: that one, never projected.
    auto p = writeClonePack(dir / "de", "german");
    writeBytes(p.pack / "mimi_encoderv3.mlmodelc" / "coremldata.bin", "x");
    writeBytes(p.repo / "encoder_recover_pinv.bin", floatBytes(identityPinv));
    writeBytes(p.pack / "constants_bin" / "speaker_proj_weight.bin", floatBytes(identityTarget));
    auto opened = std::make_shared<std::vector<std::string>>();
    PocketTtsManager manager("alba", PocketTtsLanguage::German, dir / "de", PocketTtsPrecision::Fp16,
                             PocketTtsModelPlacement::Gpu, {}, encoderLoader(opened));
    ASSERT_TRUE(manager.store().loadFrom(p.pack));
    EXPECT_TRUE(manager.isVoiceCloningAvailable());
    auto voice = manager.cloneVoice(samples);
    ASSERT_TRUE(voice) << voice.error().message;
    EXPECT_EQ(opened->back(), "mimi_encoderv3.mlmodelc");
    EXPECT_EQ(voice->audioPrompt, unprojected.audioPrompt);

    // Cloning works before initialize(); a voice file written through the manager loads back.
    EXPECT_FALSE(manager.isAvailable());
    ASSERT_TRUE(manager.saveClonedVoice(*voice, dir / "de.voice"));
    EXPECT_EQ(manager.loadClonedVoice(dir / "de.voice")->audioPrompt, voice->audioPrompt);
    // A recording that clones, written into a folder that does not exist: the write fails.
    std::vector<float> tone(36000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
    const auto wav = AudioWAV::data(tone, 24000, false).value();
    writeBytes(dir / "tone.wav", std::string(wav.begin(), wav.end()));
    auto fromFile = manager.cloneVoice(dir / "tone.wav");
    ASSERT_TRUE(fromFile) << fromFile.error().message;
    EXPECT_EQ(fromFile->promptLength, 19);  // ceil(36,000 / 1,920)
    EXPECT_FALSE(manager.cloneVoiceToFile(dir / "tone.wav", dir / "no" / "such" / "folder" / "v.bin"));
    EXPECT_TRUE(manager.cloneVoiceToFile(dir / "tone.wav", dir / "tone.voice"));
    EXPECT_EQ(std::filesystem::file_size(dir / "tone.voice"), 19u * 4096u);
  }
}
