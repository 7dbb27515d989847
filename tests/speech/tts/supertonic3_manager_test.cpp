// The Supertonic-3 engine end to end through stage bundles loaded by the runtime: chunking,
// silence between chunks, durations, sample counts and the noise seed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/supertonic3/supertonic3_constants.h"
#include "speech/tts/supertonic3/supertonic3_manager.h"
#include "speech/tts/supertonic3/supertonic3_resource_downloader.h"
#include "support/temp_dir.h"
#include "supertonic3_test_stages.h"

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
using VE = Supertonic3VectorEstimator;

namespace {

// Has to agree with the rate of the duration stage in the bundles, since expectedChunk rebuilds
// durations from it: 21 tokens give 1.05 s.
constexpr float kSecondsPerToken = 0.05f;

// The value counts have to match the shapes beside them: 50 * 256 = 12,800 and 8 * 16 = 128.
Supertonic3VoiceStyle voice() {
  return {"test", std::vector<float>(50 * 256, 0.25f), {1, 50, 256}, std::vector<float>(128, 0.5f), {1, 8, 16}};
}

// What the stage bundles give for one chunk: its duration and, per sample, the mean over
// channels of the frame's noise plus 1 + 2 + ... + steps.
struct ExpectedChunk {
  float duration;
  std::vector<float> samples;
};

// Repeats the engine's arithmetic outside the engine. The generator comes by reference and moves
// on with each call, so several chunks have to be computed in the order they are spoken.
ExpectedChunk expectedChunk(const std::string& chunk, int steps, float speed, Supertonic3Random& random) {
  const auto scalars = text::scalars(Supertonic3UnicodeProcessor::preprocess(chunk, "en"));
  // Tokens are the scalars of the preprocessed text, language tags included, and stop at 128, the
  // fixed width of the text input.
  const float predicted = static_cast<float>(std::min<size_t>(scalars.size(), 128)) * kSecondsPerToken;
  // Both floors are 0.05: one keeps a zero or negative speed from dividing, the other keeps very
  // short text audible.
  const float duration = std::max(predicted / std::max(speed, 0.05f), 0.05f);
  auto latent = Supertonic3Synthesizer::sampleNoisyLatent({duration}, Supertonic3Config::defaults(), random).value();
  // Step s adds s + 1, so 8 steps add 36 and zero steps add nothing.
  const float added = static_cast<float>(steps * (steps + 1) / 2);
  const int64_t l = latent.length;
  std::vector<float> frames(static_cast<size_t>(l));
  for (int64_t f = 0; f < l; ++f) {
    float sum = 0;
    // Noise is laid out channel by channel, l frames in each row, so a frame's mean strides
    // through the array by l.
    for (int64_t c = 0; c < 144; ++c) sum += latent.noise[static_cast<size_t>(c * l + f)] + added;
    frames[static_cast<size_t>(f)] = sum / 144.0f;
  }
  // Frames are rounded up and the tail is cut: 1.05 s needs 16 frames, or 49,152 samples, of which
  // 46,305 stay.
  const int64_t wanted = std::min<int64_t>(l * 3072, static_cast<int64_t>(duration * 44100.0f));
  std::vector<float> samples(static_cast<size_t>(wanted));
  for (int64_t i = 0; i < wanted; ++i) samples[static_cast<size_t>(i)] = frames[static_cast<size_t>(i / 3072)];
  return {duration, samples};
}

// Each test gets its own temporary repository. The usual order is writeRepository(), then
// manager() with the same estimator variant, then initialize().
class Supertonic3ManagerTest : public ::testing::Test {
 protected:
  // The stages are on disk already; nothing here may reach a hub.
  void SetUp() override { models::ModelHub::setOfflineMode(true); }
  // The offline switch is static, so it has to be put back for tests that run later in the same
  // process.
  void TearDown() override { models::ModelHub::setOfflineMode(false); }

  // The manifest is recorded last, when the bundles and the configuration are already on disk. A
  // failed assertion here leaves only this helper, not the calling test.
  void writeRepository(const VE& ve = VE::dynamic(Supertonic3Quantization::int8)) {
    supertonic3_test::writeRepository(folder, ve, {}, Supertonic3Config::defaults().encode());
    ASSERT_TRUE(TtsRepository::recordManifest(folder));
  }
  // The fetcher captures the fixture, so the manager must not outlive it. The fixed default seed
  // keeps the noise repeatable.
  std::unique_ptr<Supertonic3Manager> manager(const VE& ve = VE::dynamic(Supertonic3Quantization::int8),
                                              uint64_t seed = 1) {
    Supertonic3Manager::Options options;
    options.seed = seed;
    options.fetcher = [this](const std::optional<fs::path>& directory,
                             const std::optional<std::string>& key) -> Result<fs::path> {
      // Counted before the branch, so both ways of finding the folder show up in fetches.
      ++fetches;
      if (!checkFiles) return folder;
      return Supertonic3ResourceDownloader::ensureModels(directory, key);
    };
    return std::make_unique<Supertonic3Manager>(dir.path(), ComputeUnits::CpuOnly, ve, options);
  }

  dorvu::test::TempDir dir;
  // Built from dir, so it has to be declared after it.
  fs::path folder = dir.path() / "supertonic-3";
  int fetches = 0;
  bool checkFiles = true;  // through the downloader's cache check, or straight to the folder
};

}  // namespace

TEST_F(Supertonic3ManagerTest, SpeaksASentenceThroughTheStages) {
  writeRepository();
  // The seed equals the one given to the reference generator below; the comparison depends on both
  // streams starting at the same place.
  auto m = manager(VE::dynamic(Supertonic3Quantization::int8), 77);
  ASSERT_TRUE(m->initialize());
  auto out = m->synthesize("Hello world.", "en", voice(), 8, 1.0f, 0.05f);
  ASSERT_TRUE(out) << out.error().message;
  Supertonic3Random random(77);
  const auto expected = expectedChunk("Hello world.", 8, 1.0f, random);
  // "<en>Hello world.</en>": 21 tokens, 1.05 s, 46,305 samples at 44.1 kHz.
  EXPECT_FLOAT_EQ(out->duration, 1.05f);
  // Sizes are asserted first because the loop below indexes both vectors with one counter.
  ASSERT_EQ(out->samples.size(), 46305u);
  ASSERT_EQ(expected.samples.size(), 46305u);
  // A stride of 97 probes each full frame of 3072 samples about 31 times. The last sample is
  // checked separately because the stride can miss it.
  for (size_t i = 0; i < out->samples.size(); i += 97) ASSERT_NEAR(out->samples[i], expected.samples[i], 1e-4f) << i;
  EXPECT_NEAR(out->samples.back(), expected.samples.back(), 1e-4f);
  EXPECT_EQ(m->store()->config().ae.sampleRate, 44100);
}

TEST_F(Supertonic3ManagerTest, BucketedStagesGiveTheSameAudio) {
  // The repository and the manager have to name the same variant, or the manager would look for
  // estimator bundles that were not written. The expected audio knows nothing of buckets, so
  // padding that leaked into the result would show up as a difference.
  writeRepository(VE::defaultChoice());
  auto m = manager(VE::defaultChoice(), 5);
  ASSERT_TRUE(m->initialize());
  auto out = m->synthesize("Hello world.", "en", voice(), 3, 1.0f, 0.05f);
  ASSERT_TRUE(out) << out.error().message;
  Supertonic3Random random(5);
  const auto expected = expectedChunk("Hello world.", 3, 1.0f, random);
  ASSERT_EQ(out->samples.size(), expected.samples.size());
  for (size_t i = 0; i < out->samples.size(); i += 101) ASSERT_NEAR(out->samples[i], expected.samples[i], 1e-4f) << i;
}

TEST_F(Supertonic3ManagerTest, ChunksAreJoinedWithSilence) {
  writeRepository();
  const std::vector<std::string> chunks = {"First part.", "Second part here.", "Third."};
  // Covers an ordinary gap, no gap, and a negative value, which must add no samples.
  for (float silence : {0.05f, 0.0f, -1.0f}) {
    // A new manager for each round starts the noise stream at seed 9 again, in step with the new
    // reference generator.
    auto m = manager(VE::dynamic(Supertonic3Quantization::int8), 9);
    ASSERT_TRUE(m->initialize());
    // Both an empty line and a line holding just a space have to count as a break between chunks.
    auto out = m->synthesize(chunks[0] + "\n\n" + chunks[1] + "\n \n" + chunks[2], "en", voice(), 2, 1.0f, silence);
    ASSERT_TRUE(out) << out.error().message;
    // One generator serves all three chunks, so the test also fixes that the engine draws noise
    // chunk after chunk without reseeding.
    Supertonic3Random random(9);
    std::vector<float> joined;
    float duration = 0;
    const size_t gap = silence > 0 ? 2205 : 0;  // 0.05 s at 44.1 kHz
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto e = expectedChunk(chunks[i], 2, 1.0f, random);
      // Silence goes between chunks, so three chunks have two gaps and none at either end.
      if (i > 0) {
        joined.insert(joined.end(), gap, 0.0f);
        duration += silence;
      }
      joined.insert(joined.end(), e.samples.begin(), e.samples.end());
      duration += e.duration;
    }
    ASSERT_EQ(out->samples.size(), joined.size()) << silence;
    for (size_t i = 0; i < joined.size(); ++i) ASSERT_NEAR(out->samples[i], joined[i], 1e-4f) << silence << " " << i;
    EXPECT_FLOAT_EQ(out->duration, duration) << silence;
  }
}

TEST_F(Supertonic3ManagerTest, JapaneseAndKoreanUseTheShorterChunkLimit) {
  writeRepository();
  auto m = manager();
  ASSERT_TRUE(m->initialize());
  // 64 characters of words: one chunk at 70, two at 57; a long silence shows the join.
  std::string text;
  for (int i = 0; i < 16; ++i) text += (i ? " " : "") + std::string("abc");
  text += " abcd abcd abcd";
  ASSERT_EQ(text.size(), 78u);
  // The sixteen words with their spaces take 63 characters, so the cut at 64 keeps them and one
  // trailing space.
  text = text.substr(0, 64);
  // Zero steps skip the denoising, which has no influence on chunking or length.
  auto en = m->synthesize(text, "en", voice(), 0, 1.0f, 2.0f);
  auto ja = m->synthesize(text, "ja", voice(), 0, 1.0f, 2.0f);
  auto ko = m->synthesize(text, "ko", voice(), 0, 1.0f, 2.0f);
  ASSERT_TRUE(en && ja && ko);
  // One chunk is about 72 tokens with its tags, roughly 3.6 s. A split would add the 2 s silence
  // and pass 4 s.
  EXPECT_LT(en->duration, 4.0f);
  EXPECT_GT(ja->duration, en->duration + 1.9f);
  // The tags of both languages are equally long, so the same split gives the same sample count.
  EXPECT_EQ(ja->samples.size(), ko->samples.size());
  // Language codes are matched with their case: "JA" is refused although "ja" is accepted.
  auto upper = m->synthesize(text, "JA", voice(), 0, 1.0f, 2.0f);
  ASSERT_FALSE(upper);
  EXPECT_TRUE(upper.error().is(Supertonic3Error::UnsupportedLanguage));
}

TEST_F(Supertonic3ManagerTest, LifecycleAndRefusals) {
  writeRepository();
  auto m = manager();
  EXPECT_FALSE(m->isAvailable());
  auto early = m->synthesize("Hi.", "en", voice(), 1, 1.0f, 0.05f);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "Supertonic3 manager has not been initialized. Call initialize() first.");

  ASSERT_TRUE(m->initialize());
  EXPECT_TRUE(m->isAvailable());
  // A second initialize() on a ready manager succeeds without fetching again, as the count of 1
  // shows.
  ASSERT_TRUE(m->initialize());
  EXPECT_EQ(fetches, 1);

  for (const std::string blank : {"", "  \n\t "}) {
    auto r = m->synthesize(blank, "en", voice(), 1, 1.0f, 0.05f);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Supertonic3Error::EmptyText));
  }
  // Zero steps are a valid request; just the negative count below is refused.
  EXPECT_TRUE(m->synthesize("Hi.", "en", voice(), 0, 1.0f, 0.05f));
  auto negative = m->synthesize("Hi.", "en", voice(), -2, 1.0f, 0.05f);
  ASSERT_FALSE(negative);
  EXPECT_TRUE(negative.error().is(Supertonic3Error::InvalidArgument));
  // An infinite silence has no finite sample count, so it has to come back as an error and not
  // reach the conversion to samples.
  auto endless = m->synthesize("Hi. There.", "en", voice(), 1, 1.0f, std::numeric_limits<float>::infinity());
  ASSERT_FALSE(endless);
  EXPECT_TRUE(endless.error().is(Supertonic3Error::InvalidArgument));

  // Keeping the old store shows that cleanup() unloads its models and does not merely drop the
  // manager's reference. It also keeps the old object alive, so the later comparison with the new
  // store cannot meet a reused address.
  auto store = m->store();
  m->cleanup();
  EXPECT_FALSE(m->isAvailable());
  EXPECT_FALSE(store->textEncoder());
  EXPECT_TRUE(m->synthesize("Hi.", "en", voice(), 1, 1.0f, 0.05f).error().is(Supertonic3Error::NotInitialized));
  ASSERT_TRUE(m->initialize());
  EXPECT_EQ(fetches, 2);
  EXPECT_NE(m->store(), store);
  EXPECT_TRUE(m->synthesize("Hi.", "en", voice(), 1, 1.0f, 0.05f));
}

TEST_F(Supertonic3ManagerTest, ADownloadHoldsNoOtherCallUp) {
  writeRepository();
  // "entered" reports that the fetcher is running and "release" lets it finish, so the test holds
  // the download open without relying on sleeps.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  Supertonic3Manager::Options options;
  options.seed = 1;
  options.fetcher = [&](const std::optional<fs::path>&, const std::optional<std::string>&) -> Result<fs::path> {
    // A promise can be set once, so this fetcher serves a single initialize(); a second fetch
    // would throw.
    entered.set_value();
    released.wait();  // a download still under way
    return folder;
  };
  Supertonic3Manager m(dir.path(), ComputeUnits::CpuOnly, VE::dynamic(Supertonic3Quantization::int8), options);
  auto initializing = std::async(std::launch::async, [&] { return m.initialize(); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto asking = std::async(std::launch::async, [&] { return m.isAvailable(); });
  // The answer is taken while the fetcher is still blocked. If isAvailable() waited for a lock
  // held through the download, this would time out.
  const auto answered = asking.wait_for(std::chrono::seconds(10));
  // Released before the result is judged, so both threads can end even when the answer came late;
  // futures from std::async wait for their task when destroyed.
  release.set_value();
  EXPECT_EQ(answered, std::future_status::ready);
  EXPECT_FALSE(asking.get());
  ASSERT_TRUE(initializing.get());
  EXPECT_TRUE(m.isAvailable());
}

TEST_F(Supertonic3ManagerTest, TheSeedReproducesAudioAndCallsDiffer) {
  writeRepository();
  auto a = manager(VE::dynamic(Supertonic3Quantization::int8), 123);
  auto b = manager(VE::dynamic(Supertonic3Quantization::int8), 123);
  ASSERT_TRUE(a->initialize() && b->initialize());
  auto first = a->synthesize("Same words.", "en", voice(), 1, 1.0f, 0.05f);
  auto twin = b->synthesize("Same words.", "en", voice(), 1, 1.0f, 0.05f);
  // The second call on the same manager continues its noise stream, so equal text gives different
  // samples.
  auto second = a->synthesize("Same words.", "en", voice(), 1, 1.0f, 0.05f);
  ASSERT_TRUE(first && twin && second);
  EXPECT_EQ(first->samples, twin->samples);
  EXPECT_NE(first->samples, second->samples);
  // Reseeding takes the stream back to its start, and the first audio must return bit for bit.
  a->reseed(123);
  EXPECT_EQ(a->synthesize("Same words.", "en", voice(), 1, 1.0f, 0.05f)->samples, first->samples);
}

TEST_F(Supertonic3ManagerTest, ABadIndexerLeavesTheEngineNotReady) {
  writeRepository();
  // Sends the damaged folder straight to the loading step, so the error comes from reading the
  // indexer and not from the downloader's check.
  checkFiles = false;
  // No content means the file is removed. Entries are counted from zero, so the 2.5 in "[1, 2.5]"
  // is reported as entry 1.
  for (const auto& [content, reason] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{{std::nullopt, "cannot read"},
                                                                       {"{\"a\": 1}", "not a JSON array"},
                                                                       {"[1, 2.5]", "entry 1"},
                                                                       {"[1,", "not valid JSON"}}) {
    if (content) supertonic3_test::writeText(folder / "unicode_indexer.json", *content);
    else fs::remove(folder / "unicode_indexer.json");
    auto m = manager();
    auto r = m->initialize();
    ASSERT_FALSE(r) << reason;
    EXPECT_TRUE(r.error().is(Supertonic3Error::UnicodeIndexerLoadFailed)) << r.error().message;
    // rfind with position 0 matches only at the start, so this checks the fixed prefix; the reason
    // may stand anywhere after it.
    EXPECT_EQ(r.error().message.rfind("Supertonic3 unicode_indexer.json load failed: ", 0), 0u);
    EXPECT_NE(r.error().message.find(reason), std::string::npos) << r.error().message;
    EXPECT_FALSE(m->isAvailable());
  }
}

TEST_F(Supertonic3ManagerTest, DownloadAndCreateGivesOnlyReadyManagers) {
  writeRepository();
  Supertonic3Manager::Options options;
  options.seed = 1;
  // No fetcher is set here, so the default lookup has to find the repository under dir.path() with
  // the hub offline.
  auto ready = Supertonic3Manager::downloadAndCreate(dir.path(), ComputeUnits::CpuOnly,
                                                     VE::dynamic(Supertonic3Quantization::int8), options);
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_TRUE((*ready)->isAvailable());

  // A vocoder gone after the files were checked: the store's error arrives unchanged.
  options.fetcher = [this](const std::optional<fs::path>&, const std::optional<std::string>&) -> Result<fs::path> {
    // Removing the bundle inside the fetcher places the loss after the lookup and before the
    // models load.
    fs::remove_all(folder / "Vocoder.mlmodelc");
    return folder;
  };
  auto missing = Supertonic3Manager::downloadAndCreate(dir.path(), ComputeUnits::CpuOnly,
                                                       VE::dynamic(Supertonic3Quantization::int8), options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Supertonic3 model file not found: Vocoder.mlmodelc");
  EXPECT_EQ(computeUnitsName(ComputeUnits::CpuAndGpu), "cpuAndGPU");
}
