// The LuxTTS engine below its English front end: errors, symbol table, model store, prompt
// features, the solver's arithmetic and whole syntheses through tiny stage bundles.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "luxtts_stage_bundles.h"
#include "hub_fixture.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/tts/common/split_mix64.h"
#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/luxtts/luxtts_manager.h"
#include "speech/tts/luxtts/luxtts_mel_extractor.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;
using C = LuxTtsConstants;

// The pad symbol '_' is not listed here although the parser refuses a table without it, so the
// bundle helpers have to add it. The space is a symbol like the others, and ə takes two bytes in
// UTF-8, which catches code that splits text by bytes.
const std::map<std::string, int> kSymbols{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {" ", 6}, {"ə", 7}};

// Over whole periods the rms is the amplitude divided by √2: 24000 samples hold 220 periods at the
// default settings, so amplitude 0.3 gives an rms of about 0.212. Tests choose amplitudes this way
// to land above or below the prompt level of 0.1.
std::vector<float> sine(size_t n, float amplitude, double hz = 220.0, double rate = 24000.0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return v;
}

double rmsOf(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += static_cast<double>(x) * x;
  return std::sqrt(s / static_cast<double>(v.size()));
}

// A repository on disk and a store that never downloads.
struct Repository {
  // The folder is deleted along with this object, so a Repository has to outlive the stores and
  // managers that read from it.
  dorvu::test::TempDir dir;
  fs::path repo() const { return dir.path() / "luxtts"; }
  Repository(const std::string& variant = "gpu") { testing::writeLuxRepository(repo(), variant, kSymbols); }
  LuxTtsModelStore::Fetcher fetcher() const {
    // The path is copied into the lambda, so the fetcher holds no pointer to this object. It
    // ignores its arguments and answers with the folder at once.
    const fs::path r = repo();
    return [r](const auto&, const std::string&, const models::ProgressHandler&) -> Result<fs::path> { return r; };
  }
  // Each call makes a new store with nothing loaded. An empty loader leaves the store to its own
  // way of loading; tests pass one to record or replace models.
  std::shared_ptr<LuxTtsModelStore> store(const std::string& variant = "gpu", std::optional<ComputeUnits> units = {},
                                          LuxTtsModelStore::ModelLoader loader = {}) const {
    return std::make_shared<LuxTtsModelStore>(dir.path(), variant, units, std::move(loader), fetcher());
  }
};

// ---- errors ----

TEST(LuxTtsErrors, DescriptionsBeginWithTheEngineAndCarryTheirPayload) {
  struct Case {
    LuxTtsError e;
    std::string text, underlying, expected;
  };
  // Each error kind uses the text and the underlying message differently; a field that its
  // description does not use stays empty.
  const Case cases[] = {
      {LuxTtsError::downloadFailed, "offline", "", "LuxTTS model download failed: offline"},
      {LuxTtsError::modelFileNotFound, "gpu/FmDecoder.mlmodelc", "",
       "LuxTTS model file not found: gpu/FmDecoder.mlmodelc"},
      {LuxTtsError::corruptedModel, "x.mlmodelc", "bad op", "LuxTTS model x.mlmodelc failed to load: bad op"},
      {LuxTtsError::inferenceFailed, "Vocoder282", "no audio output",
       "LuxTTS inference failed at Vocoder282: no audio output"},
      {LuxTtsError::notInitialized, "", "", "LuxTTS is not initialized. Call initialize() first."},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.e, c.text, c.underlying), c.expected);
  // 40 frames over 50 tokens is 40 / 50 = 0 whole frames per token, so no token would own a frame.
  auto degenerate = luxTtsDegenerateDuration(40, 50);
  EXPECT_TRUE(degenerate.error.is(LuxTtsError::degenerateDuration));
  EXPECT_EQ(degenerate.error.message,
            "LuxTTS duration estimate is degenerate: features length 40 < token count 50 yields < 1 frame per token, "
            "which would collapse every frame onto the pad slot (prompt too short or too many tokens)");
}

// ---- tokenizer ----

TEST(LuxTtsTokenizerTest, ParsesSymbolsIncludingSpaceAndRefusesMalformedTables) {
  // The table has four symbols: the blank line is skipped, a line that starts with a space defines
  // the space symbol, and a negative id is accepted as it stands.
  auto t = LuxTtsTokenizer::parse("_\t0\n \t5\n\nə\t9\na\t-2\n");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->padId(), 0);
  EXPECT_EQ(t->vocabSize(), 4);
  EXPECT_EQ(t->tokenToId().at(" "), 5);
  EXPECT_EQ(t->tokenToId().at("a"), -2);

  // The CRLF case is reported with its whole text as one line, because "\r\n" does not count as a
  // line end here. 99999999999 is refused because it exceeds the 32-bit maximum of 2147483647. A
  // duplicate symbol is an error even though both of its lines are well formed.
  const std::pair<std::string, std::string> bad[] = {
      {"_\t0\na\t\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t"},
      {"_\t0\na\t1\t2\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t1\t2"},
      {"_\t0\nab\n", "LuxTTS tokenizer failure: malformed tokens.txt line: ab"},
      {"_\t0\r\na\t1\r\n", "LuxTTS tokenizer failure: malformed tokens.txt line: _\t0\r\na\t1\r\n"},
      {"_\t0\na\t1\na\t2\n", "LuxTTS tokenizer failure: duplicate token: a"},
      {"a\t1\n", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
      {"_\t99999999999\n", "LuxTTS tokenizer failure: malformed tokens.txt line: _\t99999999999"},
  };
  for (const auto& [text, message] : bad) {
    auto r = LuxTtsTokenizer::parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().is(LuxTtsError::tokenizerFailed));
    EXPECT_EQ(r.error().message, message);
  }
  auto missing = LuxTtsTokenizer::load("/nonexistent/tokens.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("LuxTTS tokenizer failure: cannot read /nonexistent/tokens.txt: "));
}

TEST(LuxTtsTokenizerTest, UnknownSymbolsAreSkippedAndNamedOnce) {
  models::test::LogCapture logs;
  auto t = LuxTtsTokenizer::parse(testing::luxTokensText(kSymbols));
  ASSERT_TRUE(t);
  // a, ə and b give 1, 7 and 2. ʒ and q occur twice each but are named once, in one warning, and
  // in sorted order: q comes first although ʒ was met first.
  EXPECT_EQ(t->tokenIds("aʒqəʒqb"), (std::vector<int>{1, 7, 2}));
  auto warnings = logs.startingWith("Skipped OOV phoneme tokens: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Skipped OOV phoneme tokens: q ʒ");
  EXPECT_EQ(warnings[0].category, "LuxTtsTokenizer");
  // This overload takes symbols that are already split, so "zz" is looked up as one symbol and
  // skipped, not read as two letters.
  EXPECT_EQ(t->tokenIds(std::vector<std::string>{"a", "zz", "ə"}), (std::vector<int>{1, 7}));
}

// ---- model store ----

TEST(LuxTtsStore, ComputeUnitsFollowTheVariantUnlessOverridden) {
  // The units are settled at construction, so they can be read without a folder or a loaded model.
  // The vocoder stays on the GPU even for the ane variant, unless an override replaces both
  // choices.
  LuxTtsModelStore ane(std::nullopt, "ane");
  EXPECT_EQ(ane.textComputeUnits(), ComputeUnits::CpuAndAccelerator);
  EXPECT_EQ(ane.vocoderComputeUnits(), ComputeUnits::CpuAndGpu);
  LuxTtsModelStore gpu(std::nullopt, "gpu");
  EXPECT_EQ(gpu.textComputeUnits(), ComputeUnits::CpuAndGpu);
  LuxTtsModelStore forced(std::nullopt, "ane", ComputeUnits::CpuOnly);
  EXPECT_EQ(forced.textComputeUnits(), ComputeUnits::CpuOnly);
  EXPECT_EQ(forced.vocoderComputeUnits(), ComputeUnits::CpuOnly);
}

TEST(LuxTtsStore, LoadsOnceHandsOutModelsAndUnloads) {
  Repository r("ane");
  std::vector<std::pair<std::string, ComputeUnits>> loads;
  // The loader notes the path and the units before it loads, so the list shows the order of loads
  // and any load that a cached model should have saved.
  auto store = r.store("ane", std::nullopt,
                       [&](const fs::path& p, const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
                         loads.emplace_back(fs::relative(p, r.repo()).generic_string(), c.computeUnits);
                         auto m = CompiledModel::load(p, c);
                         if (!m) return fail(m.error());
                         return std::shared_ptr<const Model>(*m);
                       });
  // Before loadIfNeeded the accessors report notInitialized; they do not start a load themselves.
  EXPECT_TRUE(store->textEncoder().error().is(LuxTtsError::notInitialized));
  EXPECT_TRUE(store->vocoder(282).error().is(LuxTtsError::notInitialized));
  ASSERT_TRUE(store->loadIfNeeded());
  ASSERT_TRUE(store->loadIfNeeded());
  ASSERT_TRUE(store->tokenizer());
  EXPECT_EQ(store->tokenizer()->tokenToId().at("e"), 5);
  // Vocoders are loaded on demand, one per bucket. Two calls of loadIfNeeded and three of
  // vocoder() must add up to four loads: the text encoder, the decoder, then 555 and 282 in the
  // order they were asked for.
  ASSERT_TRUE(store->vocoder(555));
  ASSERT_TRUE(store->vocoder(555));
  ASSERT_TRUE(store->vocoder(282));
  const std::vector<std::pair<std::string, ComputeUnits>> expected{
      {"ane/TextEncoder.mlmodelc", ComputeUnits::CpuAndAccelerator},
      {"ane/FmDecoder.mlmodelc", ComputeUnits::CpuAndAccelerator},
      {"vocoder/Vocoder555.mlmodelc", ComputeUnits::CpuAndGpu},
      {"vocoder/Vocoder282.mlmodelc", ComputeUnits::CpuAndGpu}};
  EXPECT_EQ(loads, expected);
  // Each vocoder has the frame length of its bucket.
  EXPECT_EQ((*store->vocoder(282))->description().functions[0].inputs[0].shape, (Shape{1, 100, 282}));
  EXPECT_EQ((*store->vocoder(555))->description().functions[0].inputs[0].shape, (Shape{1, 100, 555}));

  // Any other bucket is served by the 555-frame vocoder, loaded again under its own key.
  auto odd = store->vocoder(600);
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ((*odd)->description().functions[0].inputs[0].shape, (Shape{1, 100, 555}));
  EXPECT_EQ(loads.back().first, "vocoder/Vocoder555.mlmodelc");
  // The 555-frame file was already loaded under key 555, so key 600 costs a fifth load; asking for
  // 600 again is answered from the cache.
  EXPECT_EQ(loads.size(), 5u);
  ASSERT_TRUE(store->vocoder(600));
  EXPECT_EQ(loads.size(), 5u);

  // Unloading drops the vocoders too: bucket 282 was cached before, yet asking for it afterwards
  // counts as a sixth load.
  store->unload();
  EXPECT_TRUE(store->textEncoder().error().is(LuxTtsError::notInitialized));
  EXPECT_TRUE(store->fmDecoder().error().is(LuxTtsError::notInitialized));
  EXPECT_TRUE(store->tokenizer().error().is(LuxTtsError::notInitialized));
  // The folder stays known, so a vocoder loads again after an unload.
  EXPECT_TRUE(store->vocoder(282));
  EXPECT_EQ(loads.size(), 6u);
}

TEST(LuxTtsStore, MissingAndDamagedModelsAreNamed) {
  Repository r;
  // r.store() makes a new store each time, so the second attempt cannot reuse what the first one
  // loaded.
  fs::remove_all(r.repo() / "gpu/FmDecoder.mlmodelc");
  auto missing = r.store()->loadIfNeeded();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "LuxTTS model file not found: gpu/FmDecoder.mlmodelc");

  // The decoder is still missing at this point, yet the error names the text encoder. The stages
  // are therefore opened one after the other, text encoder first, and the first failure ends the
  // load.
  std::ofstream(r.repo() / "gpu/TextEncoder.mlmodelc/model.mil", std::ios::trunc) << "program(1.3)\n{ garbage";
  auto damaged = r.store()->loadIfNeeded();
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().is(LuxTtsError::corruptedModel));
  EXPECT_TRUE(damaged.error().message.starts_with("LuxTTS model gpu/TextEncoder.mlmodelc failed to load: "));
}

// ---- prompt features ----

TEST(LuxTtsMel, FrameCountsWindowAndFilterbank) {
  // The count is (samples + 128) / 256 in whole numbers: 127 gives 255 / 256 = 0, 128 gives 1 and
  // 384 gives 512 / 256 = 2. extract() below must return exactly as many frames, since the
  // synthesizer plans its lengths from them.
  EXPECT_EQ(LuxTtsMelExtractor::frameCount(127), 0);
  EXPECT_EQ(LuxTtsMelExtractor::frameCount(128), 1);
  EXPECT_EQ(LuxTtsMelExtractor::frameCount(384), 2);
  LuxTtsMelExtractor m;
  EXPECT_TRUE(m.extract(std::vector<float>(127, 0.5f)).empty());
  EXPECT_EQ(m.extract(std::vector<float>(128, 0.5f)).size(), 1u);
  EXPECT_EQ(m.extract(std::vector<float>(384, 0.5f)).size(), 2u);

  const auto& w = LuxTtsMelExtractor::hannWindow();
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_FLOAT_EQ(w[512], 1.0f);
  EXPECT_FLOAT_EQ(w[256], 0.5f);  // periodic: a quarter of the 1024-sample period

  const auto& bank = LuxTtsMelExtractor::melFilterbank();
  // The matrix is stored band by band: the weight of bin k in band b is at b · 513 + k. The 513
  // bins are those of a 1024-sample transform from 0 Hz to 12 kHz, 24000 / 1024 ≈ 23.4 Hz apart.
  ASSERT_EQ(bank.size(), 100u * 513u);
  // Band 0 spans 0 Hz to the third edge: mel(12000)·2/101 ≈ 65.4 Hz, below bin 3 (70.3 Hz).
  for (int k = 3; k < 513; ++k) EXPECT_EQ(bank[k], 0.0f) << k;
  // Bin 1 lies at 23.4 Hz, inside band 0, so the lowest band is not empty.
  EXPECT_GT(bank[1], 0.0f);
  // Unnormalised triangles peak at 1 when a bin falls on the centre; none exceeds it.
  for (float v : bank) EXPECT_LE(v, 1.0f);
}

TEST(LuxTtsMel, SilenceFloorsAndAToneLandsInItsBand) {
  LuxTtsMelExtractor m;
  // 1024 samples give (1024 + 128) / 256 = 4 frames. The expected value is ln(1e-7): the energy is
  // floored before the logarithm, so silence stays finite.
  auto silent = m.extract(std::vector<float>(1024, 0.0f));
  ASSERT_EQ(silent.size(), 4u);
  for (float v : silent[2]) EXPECT_FLOAT_EQ(v, -16.118095f);

  // A 3 kHz tone: its strongest band is the one whose triangle covers 3 kHz.
  auto tone = m.extract(sine(4800, 0.5f, 3000.0));
  ASSERT_EQ(tone.size(), 19u);
  // Of the 19 frames this is the middle one. It is far enough from both ends that no reflected
  // samples enter it, which could blur the peak.
  const auto& mid = tone[9];
  const int best = static_cast<int>(std::max_element(mid.begin(), mid.end()) - mid.begin());
  const auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  // 100 triangles need 102 edges, which are 101 equal steps on the mel scale. 3 kHz falls at about
  // 1876 / 3266 · 101 ≈ 58.0. Band b is centred on edge b + 1, hence the + 1 in the check, which
  // expects band 57 or a close neighbour.
  const double position = mel(3000.0) / mel(12000.0) * 101.0;  // in band-edge steps
  EXPECT_NEAR(best + 1, position, 1.0);
  // Magnitude, not power: doubling the amplitude adds ln 2 to the peak band.
  auto louder = m.extract(sine(4800, 1.0f, 3000.0));
  // A power spectrum would add 2 · ln 2 ≈ 1.386 here instead of 0.693.
  EXPECT_NEAR(louder[9][best] - mid[best], std::log(2.0), 1e-3);
}

TEST(LuxTtsMel, ShortSignalsReflectWithClampedIndices) {
  // 200 samples: left pad position 0 holds sample 199 (index clamped), so the first frame sees
  // the ramp's far end first; compare against a hand-padded analysis of the same frame.
  std::vector<float> ramp(200);
  for (int i = 0; i < 200; ++i) ramp[i] = static_cast<float>(i) / 200.0f;
  LuxTtsMelExtractor m;
  auto frames = m.extract(ramp);
  // 200 samples give (200 + 128) / 256 = 1 frame.
  ASSERT_EQ(frames.size(), 1u);
  std::vector<float> padded(1024);
  // The reflection leaves out the edge sample: position 511 holds sample 1 and position 313 holds
  // sample 199. Positions before 313 would reach past the end of the signal and repeat sample 199.
  for (int k = 0; k < 512; ++k) padded[k] = ramp[std::min(512 - k, 199)];
  for (int i = 0; i < 200; ++i) padded[512 + i] = ramp[i];
  // The right side mirrors in the same way: position 712 holds sample 198, position 910 holds
  // sample 0, and the remaining places repeat sample 0. In total 512 + 200 + 312 = 1024 samples
  // fill the window.
  for (int i = 0; i < 312; ++i) padded[712 + i] = ramp[std::max(198 - i, 0)];
  const auto& w = LuxTtsMelExtractor::hannWindow();
  const auto& bank = LuxTtsMelExtractor::melFilterbank();
  for (int band : {0, 5, 40}) {
    // This is a direct Fourier sum over the windowed frame, slow but independent of the
    // extractor's own transform. Magnitudes are weighted by the band's row and summed before the
    // floor and the logarithm. The tolerance allows for rounding.
    double energy = 0;
    for (int k = 0; k < 513; ++k) {
      double re = 0, im = 0;
      for (int n = 0; n < 1024; ++n) {
        re += padded[n] * w[n] * std::cos(2 * std::numbers::pi * k * n / 1024);
        im -= padded[n] * w[n] * std::sin(2 * std::numbers::pi * k * n / 1024);
      }
      energy += bank[band * 513 + k] * std::sqrt(re * re + im * im);
    }
    EXPECT_NEAR(frames[0][band], std::log(std::max(energy, 1e-7)), 2e-3) << band;
  }
}

// ---- solver ----

TEST(LuxTtsSolverTest, ScheduleDurationsAndTokenLayout) {
  const auto t = LuxTtsSolver::timeSteps(4, 0.5);
  // The even times 0, 1/4, 1/2, 3/4 and 1 are bent by s · t / (1 + (s − 1) · t) with s = 0.5: 1/4
  // becomes 0.125 / 0.875 = 1/7. Four steps need five bounds, and the ends stay at exactly 0 and
  // 1.
  const std::vector<double> expected{0.0, 1.0 / 7.0, 1.0 / 3.0, 3.0 / 5.0, 1.0};
  ASSERT_EQ(t.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(t[i], expected[i], 1e-15);

  struct Case {
    int T, P, X;
    double speed;
    int F;
  };
  // F is T + ceil(T / P · X / speed). For 7, 3, 1 the estimate is 2.33, rounded up to 3, so F =
  // 10; for 10, 5, 200 at speed 4 it is 400 / 4 = 100, so F = 110. A lower speed means more
  // frames.
  for (const Case& c : {Case{100, 10, 20, 1.0, 300}, Case{100, 10, 20, 0.5, 500}, Case{100, 10, 20, 0.25, 900},
                        Case{20, 20, 1, 1.0, 21}, Case{10, 5, 200, 4.0, 110}, Case{7, 3, 1, 1.0, 10}}) {
    EXPECT_EQ(LuxTtsSolver::featuresLength(c.T, c.P, c.X, c.speed), c.F) << c.T << "/" << c.P << "/" << c.X;
  }
  // Each of the 3 tokens gets 10 / 3 = 3 frames. The frame left over takes index 3, one past the
  // last token, which is the pad slot. So the token embeddings need one more row than there are
  // tokens.
  EXPECT_EQ(*LuxTtsSolver::tokensIndex(3, 10), (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
  // 110 / 205 is 0 frames per token, which would send every frame to the pad slot, so this is an
  // error instead.
  auto degenerate = LuxTtsSolver::tokensIndex(205, 110);
  ASSERT_FALSE(degenerate);
  EXPECT_TRUE(degenerate.error().is(LuxTtsError::degenerateDuration));
  // The smallest vocoder that holds the frames is chosen, with both limits inclusive. Above 555
  // there is none, and the caller has to refuse the request.
  EXPECT_EQ(LuxTtsSolver::vocoderBucket(200), 282);
  EXPECT_EQ(LuxTtsSolver::vocoderBucket(282), 282);
  EXPECT_EQ(LuxTtsSolver::vocoderBucket(283), 555);
  EXPECT_EQ(LuxTtsSolver::vocoderBucket(556), std::nullopt);
}

TEST(LuxTtsSolverTest, AnchorEulerMixesNoiseAndDataEstimates) {
  const std::vector<double> x{1.0, -2.0}, v{0.5, 4.0};
  // Data estimates: 1 + 0.75·0.5 = 1.375 and −2 + 0.75·4 = 1; noise estimates x − 0.25·v.
  EXPECT_EQ(LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 1.0, true), (std::vector<double>{1.375, 1.0}));
  // The next time weighs the two estimates: (1 − 0.5) · noise + 0.5 · data. The first entry is
  // 0.4375 + 0.6875 = 1.125, the second −1.5 + 0.5 = −1.
  auto mixed = LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 0.5, false);
  EXPECT_DOUBLE_EQ(mixed[0], 0.5 * 0.875 + 0.5 * 1.375);
  EXPECT_DOUBLE_EQ(mixed[1], 0.5 * -3.0 + 0.5 * 1.0);
}

TEST(LuxTtsSolverTest, NoiseIsSplitMix64BoxMullerFromTheSeed) {
  // Seed 0 is replaced by a fixed other seed inside initialNoise. The generator itself does no
  // such thing, as the checks on SplitMix64 with state 0 show.
  EXPECT_EQ(LuxTtsSynthesizer::initialNoise(0, 64), LuxTtsSynthesizer::initialNoise(0xdeadbeefcafebabeULL, 64));
  EXPECT_NE(LuxTtsSynthesizer::initialNoise(1, 64), LuxTtsSynthesizer::initialNoise(2, 64));
  // The reference SplitMix64 outputs for seed 0 (state starts at 0).
  SplitMix64 rng{0};
  EXPECT_EQ(rng.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(rng.next(), 0x6e789e6aa1b965f4ULL);
  // First value by hand from the first two draws of seed 7.
  SplitMix64 draws{7};
  // The shift keeps the top 53 bits, as many as a double holds exactly, and dividing by 2^53 maps
  // them to the range from 0 up to but not including 1.
  const double u1 = static_cast<double>(draws.next() >> 11) / 9007199254740992.0;
  const double u2 = static_cast<double>(draws.next() >> 11) / 9007199254740992.0;
  // The comparison is exact, so the order of draws is part of the contract: the first draw sets
  // the radius, the second the angle, and the first value uses the cosine. Swapping them would
  // change the audio for a given seed.
  EXPECT_EQ(LuxTtsSynthesizer::initialNoise(7, 1)[0],
            static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2)));
  // Roughly standard normal.
  auto many = LuxTtsSynthesizer::initialNoise(42, 20000);
  double mean = 0, var = 0;
  for (float g : many) mean += g;
  mean /= many.size();
  for (float g : many) var += (g - mean) * (g - mean);
  EXPECT_NEAR(mean, 0.0, 0.03);
  EXPECT_NEAR(var / many.size(), 1.0, 0.05);
}

// ---- synthesis through the stage bundles ----

class LuxTtsSynthesis : public ::testing::Test {
 protected:
  // The order of the members matters: the store reads the repository's folder, and the synthesizer
  // holds the store. SetUp loads the models later through the same shared store, so the
  // synthesizer sees them.
  Repository r;
  std::shared_ptr<LuxTtsModelStore> store = r.store();
  void SetUp() override { ASSERT_TRUE(store->loadIfNeeded()); }
  LuxTtsSynthesizer synth{store};
};

TEST_F(LuxTtsSynthesis, GeneratedFramesSpeakTheirTokensAtTheExpectedLength) {
  // 24000 samples → T = 94; P = 2, X = 3 → E = ceil(47 × 3) = 141, F = 235, a = 47: generated
  // frames 0–46 take token 2 (id 3), 47–93 token 3 (id 4), 94–140 token 4 (id 5).
  auto r = synth.synthesize({1, 2}, {3, 4, 5}, sine(24000, 0.3f), 9, 1.0f);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->sampleRate, 48000);
  EXPECT_EQ(r->promptFrames, 94);
  EXPECT_EQ(r->generatedFrames, 141);
  EXPECT_EQ(r->featuresLength, 235);
  // The vocoder yields 512 samples for each gap between frames, so 141 frames give 140 · 512
  // samples and not 141 · 512.
  ASSERT_EQ(r->samples.size(), 140u * 512u);
  // 97 shares no factor with 512, so the checked samples fall at shifting places within the
  // frames.
  for (size_t n = 0; n < r->samples.size(); n += 97) {
    const int frame = static_cast<int>(n / 512);
    // The test stages turn a token's id into a constant level of a tenth of it, so the sound shows
    // which token a frame was given.
    const float id = frame < 47 ? 3.0f : frame < 94 ? 4.0f : 5.0f;
    ASSERT_NEAR(r->samples[n], 0.1f * id, 1e-4f) << n;
  }
}

TEST_F(LuxTtsSynthesis, QuietPromptsAreLiftedAndTheOutputReturnsToTheirLevel) {
  // rms 0.05 (a sine of amplitude 0.05·√2): the output is halved after clipping; rms 0.2 is left alone.
  auto quiet = synth.synthesize({1, 2}, {3, 4, 5}, sine(24000, 0.05f * std::sqrt(2.0f)), 1, 1.0f);
  ASSERT_TRUE(quiet);
  // Id 3 alone would give 0.3. The prompt was raised from 0.05 to the level of 0.1, so the output
  // is multiplied by 0.05 / 0.1 = 0.5.
  EXPECT_NEAR(quiet->samples[0], 0.15f, 2e-4f);
  // Here 0.2 / 0.1 would be 2, but the factor is limited to 1: loud prompts never make the output
  // louder.
  auto loud = synth.synthesize({1, 2}, {3, 4, 5}, sine(24000, 0.2f * std::sqrt(2.0f)), 1, 1.0f);
  ASSERT_TRUE(loud);
  EXPECT_NEAR(loud->samples[0], 0.3f, 1e-4f);
  // Clipping comes before the rescale: ids of 20 would give 2.0, clipped to 1, then halved.
  auto clipped = synth.synthesize({1, 2}, {20, 20, 20}, sine(24000, 0.05f * std::sqrt(2.0f)), 1, 1.0f);
  ASSERT_TRUE(clipped);
  EXPECT_NEAR(clipped->samples[0], 0.5f, 1e-4f);
}

TEST_F(LuxTtsSynthesis, PromptIsCutToFiveSecondsAndSpeedPicksTheBucket) {
  // One prompt token and one text token keep the longest prompt within the limits: T = 469 gives E
  // = 469 for the large vocoder and F = 938 out of 1024 decoder frames.
  auto whole = synth.synthesize({1}, {2}, sine(120000, 0.3f), 1, 1.0f);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->promptFrames, (120000 + 128) / 256);
  auto cut = synth.synthesize({1}, {2}, sine(120001, 0.3f), 1, 1.0f);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->promptFrames, whole->promptFrames);
  // T = 94, P = 1, X = 3 → E = 282 fits the small vocoder; at speed 0.9, E = 314 takes 555.
  auto small = synth.synthesize({1}, {2, 3, 4}, sine(24000, 0.3f), 1, 1.0f);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->generatedFrames, 282);
  EXPECT_EQ(small->samples.size(), 281u * 512u);
  // 282 / 0.9 = 313.3 is rounded up to 314, which no longer fits the vocoder of 282 frames.
  auto slow = synth.synthesize({1}, {2, 3, 4}, sine(24000, 0.3f), 1, 0.9f);
  ASSERT_TRUE(slow) << slow.error().message;
  EXPECT_EQ(slow->generatedFrames, 314);
  EXPECT_EQ(slow->samples.size(), 313u * 512u);
}

TEST_F(LuxTtsSynthesis, RequestsOutsideTheShapesAreRefused) {
  struct Case {
    std::vector<int> prompt, text;
    size_t samples;
    float speed;
    LuxTtsError error;
    std::string message;
  };
  // 2 prompt tokens and these 254 make 256. The pad slot needs a row of its own, so at most 255
  // tokens fit.
  const std::vector<int> many(254, 1);
  // Each row gets past the earlier checks and fails at the one it names. With T = 94 and ten text
  // tokens both limits are exceeded (E = 940, F = 1034) and the decoder's is reported, so it is
  // tested first. Six tokens give F = 658, which passes, and then E = 564 fails at the vocoder.
  // NaN compares false with everything, so it has to be caught by asking whether the speed is
  // above 0. A single generated frame would give (1 − 1) · 512 = 0 samples.
  const Case cases[] = {
      {{}, {1}, 24000, 1.0f, LuxTtsError::tokenizerFailed, "LuxTTS tokenizer failure: prompt produced no tokens"},
      {{1}, {}, 24000, 1.0f, LuxTtsError::tokenizerFailed, "LuxTTS tokenizer failure: text produced no tokens"},
      {{1}, {1}, 0, 1.0f, LuxTtsError::invalidPromptAudio, "LuxTTS prompt audio invalid: no samples"},
      {{1},
       {1},
       24000,
       0.0f,
       LuxTtsError::invalidPromptAudio,
       "LuxTTS prompt audio invalid: speed must be > 0 (got 0)"},
      {{1},
       {1},
       24000,
       -0.25f,
       LuxTtsError::invalidPromptAudio,
       "LuxTTS prompt audio invalid: speed must be > 0 (got -0.25)"},
      {{1},
       {1},
       24000,
       std::nanf(""),
       LuxTtsError::invalidPromptAudio,
       "LuxTTS prompt audio invalid: speed must be > 0 (got nan)"},
      {{1},
       {1},
       100,
       1.0f,
       LuxTtsError::invalidPromptAudio,
       "LuxTTS prompt audio invalid: prompt too short for one mel frame"},
      {{1, 1},
       many,
       24000,
       1.0f,
       LuxTtsError::inputTooLong,
       "LuxTTS input exceeds the model's fixed shape bucket: prompt + text tokens 256 + pad slot > 256"},
      // T = 94, P = 1, X = 10 → E = 940, F = 1034.
      {{1},
       std::vector<int>(10, 2),
       24000,
       1.0f,
       LuxTtsError::inputTooLong,
       "LuxTTS input exceeds the model's fixed shape bucket: features length 1034 > 1024 frames (shorter text or shorter prompt required)"},
      // E = 564 > 555 with F = 658.
      {{1},
       std::vector<int>(6, 2),
       24000,
       1.0f,
       LuxTtsError::inputTooLong,
       "LuxTTS input exceeds the model's fixed shape bucket: generated frames 564 exceed the largest vocoder bucket (555)"},
      // T = 1 (200 samples), P = 1, X = 1 → E = 1.
      {{1},
       {1},
       200,
       1.0f,
       LuxTtsError::tokenizerFailed,
       "LuxTTS tokenizer failure: estimated only 1 generated frames — text too short"},
      // A speed so small that the estimate would overflow an integer.
      {{1}, {1}, 24000, 1e-30f, LuxTtsError::inputTooLong, ""},
  };
  for (const auto& c : cases) {
    auto r = synth.synthesize(c.prompt, c.text, sine(c.samples, 0.3f), 1, c.speed);
    ASSERT_FALSE(r) << c.message;
    EXPECT_TRUE(r.error().is(c.error)) << r.error().message;
    // An empty message means that the error kind alone is compared.
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // 94 frames are enough, so the length is not the reason for the refusal: with an rms of 0 no
  // factor can raise the prompt to the working level.
  auto silent = synth.synthesize({1}, {1}, std::vector<float>(24000, 0.0f), 1, 1.0f);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, "LuxTTS prompt audio invalid: prompt audio is silent");
  // T = 10, P = 5, X = 200, speed 4: E = 100, F = 110 < 205 tokens.
  auto degenerate = synth.synthesize({1, 1, 1, 1, 1}, std::vector<int>(200, 2), sine(2560, 0.3f), 1, 4.0f);
  ASSERT_FALSE(degenerate);
  EXPECT_TRUE(degenerate.error().is(LuxTtsError::degenerateDuration)) << degenerate.error().message;
}

TEST(LuxTtsSynthesisInputs, DecoderSeesSeededNoiseMaskedConditionsAndTheSchedule) {
  Repository r;
  std::vector<FeatureMap> calls;
  auto loader = [&](const fs::path& p, const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
    auto m = CompiledModel::load(p, c);
    if (!m) return fail(m.error());
    // The text encoder and the vocoders stay as compiled; the decoder alone is wrapped.
    if (p.filename() != "FmDecoder.mlmodelc") return std::shared_ptr<const Model>(*m);
    // Records every call's inputs (copied) and answers like the compiled decoder.
    auto compiled = std::shared_ptr<const Model>(*m);
    // The wrapper takes over the real model's description, so the synthesizer finds the same
    // function, inputs and shapes. The lambda holds its own shared pointer to the compiled model,
    // which keeps it alive after the loader returns.
    auto recording = std::make_shared<InProcessModel>(compiled->description());
    recording->define(compiled->description().functions[0].name,
                      [&calls, compiled](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                        FeatureMap copy;
                        for (const auto& n : in.featureNames())
                          copy.insert_or_assign(n, in.featureValue(n)->multiArray()->clone().value());
                        calls.push_back(copy);
                        return compiled->predict(in);
                      });
    return std::shared_ptr<const Model>(recording);
  };
  auto store = r.store("gpu", std::nullopt, loader);
  ASSERT_TRUE(store->loadIfNeeded());
  auto result = LuxTtsSynthesizer(store).synthesize({1, 2}, {3, 4, 5}, sine(24000, 0.3f), 0, 1.0f);
  ASSERT_TRUE(result) << result.error().message;
  // One synthesis runs the decoder once per step. The last bound of the schedule, 1.0, is where
  // the solver ends and is not passed to the decoder.
  ASSERT_EQ(calls.size(), 4u);
  const std::vector<float> times{0.0f, 1.0f / 7.0f, 1.0f / 3.0f, 3.0f / 5.0f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(static_cast<float>(calls[k].at("t").multiArray()->value(0)), times[k]);
    EXPECT_EQ(calls[k].at("guidance_scale").multiArray()->value(0), 3.0);
  }
  // These follow from the request: 24000 samples give T = 94, and E = 94 / 2 · 3 = 141 more frames
  // give F = 235.
  const int F = 235, T = 94;
  // The request used seed 0, so the noise comes from its replacement. It covers F frames of 100
  // values; the rest of the decoder's fixed 1024 frames must be zero.
  const auto noise = LuxTtsSynthesizer::initialNoise(0xdeadbeefcafebabeULL, F * 100);
  const MultiArray& x0 = *calls[0].at("x").multiArray();
  for (int i = 0; i < F * 100; i += 13) ASSERT_EQ(x0.value(i), noise[i]) << i;
  for (int i = F * 100; i < 1024 * 100; i += 101) ASSERT_EQ(x0.value(i), 0.0) << i;
  // 0 marks a frame in use and 1 a padding frame, so the switch comes exactly at F.
  const MultiArray& mask = *calls[0].at("padding_mask").multiArray();
  EXPECT_EQ(mask.value(F - 1), 0.0);
  EXPECT_EQ(mask.value(F), 1.0);
  EXPECT_EQ(mask.value(1023), 1.0);
  // Five tokens share 235 frames, 47 each, so frame 47 is the first of the second token. The test
  // encoder gives id + column / 1000, so column 7 of id 1 reads 1.007. Frames beyond F stay zero.
  const MultiArray& text = *calls[0].at("text_condition").multiArray();
  EXPECT_FLOAT_EQ(static_cast<float>(text.value(0 * 100 + 7)), 1.007f);  // frame 0: token 0 (id 1)
  EXPECT_FLOAT_EQ(static_cast<float>(text.value(47 * 100)), 2.0f);       // frame 47: token 1 (id 2)
  EXPECT_EQ(text.value(F * 100), 0.0);
  // The condition is the prompt's log-mel times 0.1. The sine's rms of 0.212 is above 0.1, so the
  // prompt is not raised first and the plain extract() result can be compared. From frame T on the
  // values are zero: those frames are to be generated.
  const MultiArray& speech = *calls[0].at("speech_condition").multiArray();
  LuxTtsMelExtractor mel;
  auto frames = mel.extract(sine(24000, 0.3f));
  EXPECT_FLOAT_EQ(static_cast<float>(speech.value(5 * 100 + 3)), frames[5][3] * 0.1f);
  EXPECT_EQ(speech.value(T * 100), 0.0);
  // The decoder's inputs at a later step carry the updated state, not the noise.
  EXPECT_NE(calls[1].at("x").multiArray()->value(0), x0.value(0));
}

TEST(LuxTtsSynthesisInputs, StagesWithoutTheirOutputOrWithAnOddLayoutAreNamed) {
  // One stage at a time is replaced by a stand-in that answers under another name, or with
  // float16 values; the failure names the stage.
  struct Case {
    std::string bundle;
    bool renamed;
    std::string message;
  };
  // The layout message ends in a read of 6×100: five tokens plus the pad slot, each with 100
  // values. The vocoder case names 282 because the request generates 141 frames. The decoder case
  // fails at step 0, the first time its output is read.
  const Case cases[] = {
      {"TextEncoder.mlmodelc", true, "LuxTTS inference failed at TextEncoder: no token_embeds"},
      {"FmDecoder.mlmodelc", true, "LuxTTS inference failed at FmDecoder step 0: no v output"},
      {"Vocoder282.mlmodelc", true, "LuxTTS inference failed at Vocoder282: no audio output"},
      {"TextEncoder.mlmodelc", false,
       "LuxTTS inference failed at TextEncoder: unexpected output layout: shape [1, 256, 100] strides [25600, 100, 1] "
       "dtype fp16 for 6×100 read"},
  };
  for (const auto& c : cases) {
    Repository r;
    auto loader = [&](const fs::path& p, const ModelConfiguration& config) -> Result<std::shared_ptr<const Model>> {
      auto m = CompiledModel::load(p, config);
      if (!m) return fail(m.error());
      if (p.filename() != c.bundle) return std::shared_ptr<const Model>(*m);
      auto compiled = std::shared_ptr<const Model>(*m);
      ModelDescription d = compiled->description();
      auto& out = d.functions[0].outputs[0];
      // The real name is saved before the description is edited, because the compiled model still
      // answers under it.
      const std::string realName = out.name;
      if (c.renamed) out.name = "other";
      else out.dataType = DataType::Float16;
      auto standIn = std::make_shared<InProcessModel>(d);
      standIn->define(d.functions[0].name,
                      [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                        auto answer = compiled->predict(in);
                        if (!answer) return answer;
                        const MultiArray& value = *answer->multiArray(realName);
                        DictionaryFeatureProvider o;
                        if (c.renamed) {
                          o.set("other", value);
                        } else {
                          // The values are converted, not just relabelled, so the element type is
                          // what the reader has to object to; the shape is unchanged.
                          auto half = MultiArray::make(value.shape(), DataType::Float16).value();
                          if (!half.copyValues(value)) return fail(MultiArrayError::TypeMismatch, "copy");
                          o.set(realName, half);
                        }
                        return o;
                      });
      return std::shared_ptr<const Model>(standIn);
    };
    auto store = r.store("gpu", std::nullopt, loader);
    // Loading succeeds in all four cases: the stages' outputs are first examined when a synthesis
    // reads them.
    ASSERT_TRUE(store->loadIfNeeded());
    auto result = LuxTtsSynthesizer(store).synthesize({1, 2}, {3, 4, 5}, sine(24000, 0.3f), 1, 1.0f);
    ASSERT_FALSE(result) << c.message;
    EXPECT_TRUE(result.error().is(LuxTtsError::inferenceFailed));
    EXPECT_EQ(result.error().message, c.message);
  }
}

// ---- manager ----

// A few words spoken by espeak-ng into a WAV file (22.05 kHz), the prompt of a cloning run.
fs::path espeakPrompt(const fs::path& folder) {
  const fs::path wav = folder / "prompt.wav";
  // The single quotes keep a path with spaces in one piece. The tool's complaints are discarded,
  // since its exit status is what counts.
  const std::string cmd = "espeak-ng -w '" + wav.string() + "' 'Hello there, this is a short prompt.' 2>/dev/null";
  // A failed run, for example where espeak-ng is not installed, gives an empty path; both callers
  // assert on it before they use the prompt.
  if (std::system(cmd.c_str()) != 0) return {};
  return wav;
}

TEST(LuxTtsManagerTest, LifecycleAndNotInitialized) {
  Repository r;
  int fetches = 0;
  LuxTtsManager::Options options;
  // The wrapper counts how often the manager asks for the folder. It refers to locals of the test,
  // which are declared before the manager and so outlive it.
  options.fetcher = [&](const auto& d, const std::string& v, const models::ProgressHandler& p) {
    ++fetches;
    return r.fetcher()(d, v, p);
  };
  LuxTtsManager m(r.dir.path(), "gpu", std::nullopt, options);
  EXPECT_FALSE(m.isAvailable());
  // The prompt file does not exist either, but the missing initialisation is reported first: the
  // state is checked before the file is opened.
  auto early = m.synthesizeTokenIds({1}, "/nonexistent.wav", {1});
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().is(LuxTtsError::notInitialized));
  EXPECT_TRUE(m.synthesizePhonemes("ab", "/nonexistent.wav", "a").error().is(LuxTtsError::notInitialized));

  ASSERT_TRUE(m.initialize());
  EXPECT_TRUE(m.isAvailable());
  // A second initialize() succeeds without fetching again. Once the manager is ready, the same
  // kind of call gets as far as the prompt file and names it.
  ASSERT_TRUE(m.initialize());
  EXPECT_EQ(fetches, 1);
  auto missing = m.synthesizeTokenIds({1}, r.dir.path() / "absent.wav", {1});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("LuxTTS prompt audio invalid: cannot load " +
                                                  (r.dir.path() / "absent.wav").string() + ": "))
      << missing.error().message;

  m.cleanup();
  EXPECT_FALSE(m.isAvailable());
  EXPECT_TRUE(m.synthesizeTokenIds({1}, "/nonexistent.wav", {1}).error().is(LuxTtsError::notInitialized));
  // cleanup() gives up the loaded state, so starting again goes through the fetcher a second time.
  ASSERT_TRUE(m.initialize());
  EXPECT_EQ(fetches, 2);
}

TEST(LuxTtsManagerTest, FailedInitialiseStaysCreatedAndCanRetry) {
  Repository r;
  // Moving the symbol table away leaves the models intact, so the failure comes from the tokenizer
  // alone and moving it back is enough to repair the folder.
  fs::rename(r.repo() / "tokens.txt", r.dir.path() / "tokens.txt");
  LuxTtsManager m(r.dir.path(), "gpu", std::nullopt, {{}, r.fetcher()});
  auto first = m.initialize();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(LuxTtsError::tokenizerFailed));
  EXPECT_FALSE(m.isAvailable());
  fs::rename(r.dir.path() / "tokens.txt", r.repo() / "tokens.txt");
  // The failed attempt must leave nothing half loaded: the same manager, not a new one, has to
  // succeed now.
  EXPECT_TRUE(m.initialize());
  EXPECT_TRUE(m.isAvailable());
}

TEST(LuxTtsManagerTest, ClonesAnEspeakPromptFromPhonemes) {
  Repository r;
  const fs::path prompt = espeakPrompt(r.dir.path());
  ASSERT_FALSE(prompt.empty()) << "espeak-ng could not write a prompt";
  LuxTtsManager m(r.dir.path(), "gpu", std::nullopt, {{}, r.fetcher()});
  ASSERT_TRUE(m.initialize());
  // The prompt is resampled to 24 kHz; its frame count follows from its length.
  const auto samples =
      AudioConverter(AudioFormat{24000, 1, AudioFormat::CommonFormat::Float32, false}).resampleAudioFile(prompt);
  ASSERT_TRUE(samples);
  // The prompt is limited to 120000 samples, five seconds, before it is measured, so the expected
  // count has to apply the same limit.
  const int T = LuxTtsMelExtractor::frameCount(static_cast<int>(std::min<size_t>(samples->size(), 120000)));
  // Prompt "abcde ab" (8 symbols), text "ed" (2): E = ceil(T / 8 × 2).
  auto result = m.synthesizePhonemes("ed", prompt, "abcde ab", 1.0f, 3);
  ASSERT_TRUE(result) << result.error().message;
  const int E = static_cast<int>(std::ceil(T / 8.0 * 2.0));
  EXPECT_EQ(result->promptFrames, T);
  EXPECT_EQ(result->generatedFrames, E);
  EXPECT_EQ(result->sampleRate, 48000);
  EXPECT_EQ(result->samples.size(), static_cast<size_t>(E - 1) * 512);
  // Frames share the ten tokens evenly (a = F / 10 each, the rest on the pad slot), so the
  // text's last token ("d", id 4) starts at frame 9a; its audio is as loud as the prompt allows.
  const int a = (T + E) / 10;
  // The same rule as for quiet prompts: the output returns to the prompt's level, with a factor of
  // at most 1.
  const float restore = static_cast<float>(std::min(1.0, rmsOf(*samples) / 0.1));
  const size_t dStart = static_cast<size_t>(9 * a - T) * 512;
  // Three samples after the border belong to "d" (id 4, level 0.4), three before it still to "e"
  // (id 5, level 0.5). A shift of one frame in the alignment would fail one of the two checks.
  EXPECT_NEAR(result->samples[dStart + 3], 0.4f * restore, 1e-3f);
  EXPECT_NEAR(result->samples[dStart - 3], 0.5f * restore, 1e-3f);
}

TEST(LuxTtsManagerTest, EnglishConverterIsMadeOnceAndOutlivesCleanup) {
  Repository r;
  int loads = 0;
  // The third option makes the converter. The counter shows how often the lexicon is read.
  LuxTtsManager::Options options{{}, r.fetcher(), [&]() -> Result<LuxTtsG2p> {
                                   ++loads;
                                   const fs::path dir = LUXTTS_RESOURCES_DIR;
                                   return LuxTtsG2p::loadResources(dir / "luxtts_en_us_lexicon.tsv.zz",
                                                                   dir / "luxtts_en_us_g2p_aux.json");
                                 }};
  LuxTtsManager m(r.dir.path(), "gpu", std::nullopt, options);
  EXPECT_TRUE(m.synthesize("Hi.", "/nonexistent.wav", "Hi.").error().is(LuxTtsError::notInitialized));
  // The converter needs no models, so it can be had before initialize().
  auto first = m.englishG2p();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(m.initialize());
  m.cleanup();
  auto second = m.englishG2p();
  ASSERT_TRUE(second);
  // The same object must come back after cleanup(), so the lexicon is not read a second time.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(loads, 1);
}

TEST(LuxTtsManagerTest, SpeaksEnglishTextInTheVoiceOfAnEspeakPrompt) {
  // A symbol table holding every symbol the English front end writes.
  const std::u32string symbols = U"abdefhijklmnoprstuvwzæðŋɐɑɔəɚɛɜɡɪɹɾʃʊʌʒθᵻˈˌː,.!?;: ";
  std::map<std::string, int> ids;
  // Each code point becomes one UTF-8 symbol, numbered from 1, so id 0 stays unused by this table.
  for (size_t i = 0; i < symbols.size(); ++i) ids[text::utf8(symbols[i])] = static_cast<int>(i) + 1;
  dorvu::test::TempDir dir;
  testing::writeLuxRepository(dir / "luxtts", "gpu", ids);
  const fs::path repo = dir / "luxtts";
  LuxTtsManager::Options options;
  options.fetcher = [repo](const auto&, const std::string&, const models::ProgressHandler&) -> Result<fs::path> {
    return repo;
  };
  options.g2pLoader = [] {
    const fs::path data = LUXTTS_RESOURCES_DIR;
    return LuxTtsG2p::loadResources(data / "luxtts_en_us_lexicon.tsv.zz", data / "luxtts_en_us_g2p_aux.json");
  };
  LuxTtsManager m(dir.path(), "gpu", std::nullopt, options);
  ASSERT_TRUE(m.initialize());
  const fs::path prompt = espeakPrompt(dir.path());
  ASSERT_FALSE(prompt.empty());
  const std::string promptText = "Hello there, this is a short prompt.";
  auto g2p = m.englishG2p();
  ASSERT_TRUE(g2p);
  EXPECT_EQ((*g2p)->phonemize("Hello, world."), "həlˈoʊ, wˈɜːld.");
  // Symbols are counted as code points, not bytes: "həlˈoʊ, wˈɜːld." has 15 of them but 21 bytes,
  // and the length estimate depends on this count.
  const int P = static_cast<int>(text::scalars((*g2p)->phonemize(promptText)).size());
  const int X = 15;  // "həlˈoʊ, wˈɜːld."

  auto result = m.synthesize("Hello, world.", prompt, promptText, 1.0f, 11);
  ASSERT_TRUE(result) << result.error().message;
  const auto samples =
      AudioConverter(AudioFormat{24000, 1, AudioFormat::CommonFormat::Float32, false}).resampleAudioFile(prompt);
  ASSERT_TRUE(samples);
  const int T = LuxTtsMelExtractor::frameCount(static_cast<int>(std::min<size_t>(samples->size(), 120000)));
  // The division has to be done in floating point: whole-number division would drop the fraction
  // of T / P before it is multiplied by 15, and the count would come out too low.
  const int E = static_cast<int>(std::ceil(static_cast<double>(T) / P * X));
  EXPECT_EQ(result->promptFrames, T);
  EXPECT_EQ(result->generatedFrames, E);
  EXPECT_EQ(result->sampleRate, 48000);
  EXPECT_EQ(result->samples.size(), static_cast<size_t>(E - 1) * 512);
  // Clipped output that follows the text's tokens from frame to frame.
  const auto [lo, hi] = std::minmax_element(result->samples.begin(), result->samples.end());
  EXPECT_GE(*lo, -1.0f);
  EXPECT_LE(*hi, 1.0f);
  // Equal extremes would mean one constant level, as if a single token had filled the whole
  // output.
  EXPECT_LT(*lo, *hi);
}

}  // namespace
}  // namespace sonvexa::tts
