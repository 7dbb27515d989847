// PocketTTS synthesis entry points: the bound model store, the chunk budget checked first,
// de-essing, one-shot results and the manager's voice choices.
#include <gtest/gtest.h>

#include <cstring>

#include "pocket_pack_fixture.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace pocket_test;
using Synth = PocketTtsSynthesizer;

namespace {

PocketTtsVoiceData voiceAt(int64_t offset) {
  PocketTtsVoiceData v;
  PocketTtsVoiceCacheSnapshot s;
  s.cacheSeqLen = 1;
  for (int i = 0; i < 6; ++i) s.layers.push_back({std::vector<float>(2 * 1024, 0.0f), offset});
  v.cacheSnapshot = s;
  return v;
}

int16_t wavSample(const std::vector<uint8_t>& wav, size_t i) {
  int16_t v = 0;
  std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
  return v;
}

}  // namespace

TEST(PocketTtsEntryPoints, NeedABoundStoreAndCheckTheBudgetFirst) {
  const std::string noStore = "PocketTtsSynthesizer requires a model store context.";
  EXPECT_EQ(Synth::synthesize("Hi.", "alba", 0.7f, 1, false, 512, PocketTtsLanguage::English).error().detail, noStore);
  EXPECT_EQ(
      Synth::synthesize("Hi.", PocketTtsVoiceData{}, 0.7f, 1, false, 512, PocketTtsLanguage::English).error().detail,
      noStore);
  EXPECT_EQ(Synth::synthesizeStreaming("Hi.", "alba", 0.7f, 1, 512, PocketTtsLanguage::English).error().detail,
            noStore);
  EXPECT_EQ(
      Synth::synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7f, 1, 512, PocketTtsLanguage::English).error().detail,
      noStore);

  // An empty store: the budget error comes before any missing model.
  PocketTtsModelStore empty(PocketTtsLanguage::English, std::nullopt, PocketTtsPrecision::Fp16,
                            PocketTtsModelPlacement::Gpu);
  Synth::ModelStoreBinding binding(empty);
  EXPECT_EQ(Synth::modelStoreContext(), &empty);
  EXPECT_EQ(
      Synth::synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7f, 1, 0, PocketTtsLanguage::English).error().detail,
      "PocketTTS maxTokensPerChunk must be greater than zero");
  EXPECT_EQ(
      Synth::synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7f, 1, 512, PocketTtsLanguage::English).error().message,
      "Model PocketTTS constants not loaded not found");
  EXPECT_EQ(Synth::synthesizeStreaming("Hi.", voiceAt(511), 0.7f, 1, 512, PocketTtsLanguage::English).error().detail,
            "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
}

TEST(PocketTtsEntryPoints, SessionFactoriesAskForTheConstantsFirst) {
  for (auto placement : {PocketTtsModelPlacement::Gpu, PocketTtsModelPlacement::AcceleratorState}) {
    PocketTtsModelStore empty(PocketTtsLanguage::English, std::nullopt, PocketTtsPrecision::Fp16, placement);
    Synth::ModelStoreBinding binding(empty);
    auto session = Synth::makeSession(PocketTtsVoiceData{}, 0.7f, 1, PocketTtsLanguage::English);
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().is(PocketTtsError::ModelNotFound));
    EXPECT_EQ(session.error().detail, "PocketTTS constants not loaded") << rawValue(placement);
  }
}

TEST(PocketTtsEntryPoints, BindingIsPerThreadAndNests) {
  PocketTtsModelStore a(PocketTtsLanguage::English, std::nullopt, PocketTtsPrecision::Fp16,
                        PocketTtsModelPlacement::Gpu);
  PocketTtsModelStore b(PocketTtsLanguage::German, std::nullopt, PocketTtsPrecision::Fp16,
                        PocketTtsModelPlacement::Gpu);
  EXPECT_EQ(Synth::modelStoreContext(), nullptr);
  {
    Synth::ModelStoreBinding outer(a);
    {
      Synth::ModelStoreBinding inner(b);
      EXPECT_EQ(Synth::modelStoreContext(), &b);
      PocketTtsModelStore* seen = &a;
      std::thread([&] { seen = Synth::modelStoreContext(); }).join();
      EXPECT_EQ(seen, nullptr);  // other threads see their own binding
    }
    EXPECT_EQ(Synth::modelStoreContext(), &a);
  }
  EXPECT_EQ(Synth::modelStoreContext(), nullptr);
}

TEST(PocketTtsEntryPoints, DeEssing) {
  std::vector<float> one{0.5f};
  Synth::deEss(one);
  EXPECT_EQ(one, std::vector<float>{0.5f});

  std::vector<float> two{0.5f, 0.25f};
  Synth::deEss(two);
  EXPECT_EQ(two[0], 0.5f);
  EXPECT_FLOAT_EQ(two[1], 0.9794857f * (0.25f - 0.5f));  // high-pass only

  std::vector<float> three{0.5f, 0.5f, 0.5f};
  Synth::deEss(three);
  EXPECT_FLOAT_EQ(three[0], 0.84139514f * 0.5f);  // the shelf also touches the first sample
  // A constant after the first sample is blocked: only the shelf's ring of the first remains.
  EXPECT_FLOAT_EQ(three[1], 0.085031606f * 0.5f + 0.10106043f * three[0]);

  // Low frequencies pass nearly unchanged, the top of the band loses about 3 dB.
  auto gain = [](double hz) {
    std::vector<float> x(24000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2 * M_PI * hz * i / 24000.0));
    Synth::deEss(x);
    double peak = 0;
    for (size_t i = 12000; i < x.size(); ++i) peak = std::max(peak, std::abs(static_cast<double>(x[i])));
    return 20 * std::log10(peak);
  };
  EXPECT_NEAR(gain(1000), 0.0, 0.3);
  EXPECT_NEAR(gain(11000), -3.0, 0.5);
}

TEST(PocketTtsEntryPoints, OneShotResultsAndManagerVoices) {
  dorvu::test::TempDir dir;
  writePocketPack(dir.path(), 6);
  auto setup = std::make_shared<StageSetup>();
  setup->eosAfter = 6;
  auto manager = pocketManager(dir.path(), setup);
  ASSERT_TRUE(manager);

  auto result = manager->synthesizeDetailed("Hello there.", std::nullopt, 0.7f, true);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->frameCount, 11);
  EXPECT_EQ(result->samples.size(), 11u * 1920u);
  EXPECT_FALSE(result->eosStep);
  // The samples keep their level; the WAV data is normalised to full scale.
  float peak = 0;
  size_t at = 0;
  for (size_t i = 0; i < result->samples.size(); ++i) {
    if (std::abs(result->samples[i]) > peak) peak = std::abs(result->samples[i]), at = i;
  }
  EXPECT_EQ(std::abs(wavSample(result->audio, at)), 32767);
  EXPECT_NE(peak, 1.0f);

  auto plain = manager->synthesizeDetailed("Hello there.", std::nullopt, 0.7f, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->frameCount, 11);

  // The voice-data form and a voice set as default; an unknown default fails in the store.
  auto withData = manager->synthesize("Hello there.", voiceAt(3));
  ASSERT_TRUE(withData) << withData.error().message;
  EXPECT_EQ(withData->size(), 44u + 2u * 11u * 1920u);
  manager->setDefaultVoice("-/.");
  auto unknown = manager->synthesize("Hi.");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().detail, "Invalid voice name: -/.");
  EXPECT_TRUE(manager->synthesize("Hi.", std::string("alba")));

  // On the separate models blank text is one empty chunk (its short-text tail included).
  auto blank = manager->synthesizeDetailed("   ", std::string("alba"));
  ASSERT_TRUE(blank) << blank.error().message;
  EXPECT_EQ(blank->frameCount, 11);

  // Before initialisation, the file stays as it was.
  PocketTtsManager fresh("alba", PocketTtsLanguage::English, dir.path());
  writeBytes(dir / "keep.wav", "old");
  EXPECT_FALSE(fresh.synthesizeToFile("Hi.", dir / "keep.wav"));
  EXPECT_EQ(std::filesystem::file_size(dir / "keep.wav"), 3u);
}
