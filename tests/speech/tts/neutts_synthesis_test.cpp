// NeuTTS-2E generation through stand-in stage bundles: sampling, cache hand-over, the decode
// loop's limits and the codec, checked against what the stages are known to compute.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "neutts_stages.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/float16.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/neutts/neutts_manager.h"
#include "speech/tts/neutts/neutts_synthesizer.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace neutts_test;

namespace {

// Serves as a score that must never win a draw: the sampler tests pair it with NaN, or place it
// beside finite scores, and expect neither to be picked.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Writes a whole engine folder and loads it from disk, so every test goes through the real loading
// path. The speaker samples are read again after loading, at synthesis, so the caller's temporary
// directory has to outlive its last synthesize call. A failed load is reported with EXPECT because
// ASSERT needs a function returning void.
NeuTtsModels loadStages(const fs::path& folder, const StageOptions& o = {}) {
  writeEngineFolder(folder, o);
  auto models = NeuTtsModels::loadFolder(folder);
  EXPECT_TRUE(models) << (models ? "" : models.error().message);
  return *models;
}

// The prompt of "hello world" for emily ({7, 8, 9}, "hello"): 13 tokens.
constexpr int kPromptLength = 13;

// Mirrors the codec stage, which tiles each code 480 times: first 13 and count 2 give 480 samples
// of 13.0 followed by 480 of 14.0. Small whole numbers are exact in float, so results can be
// compared with ==.
std::vector<float> repeatedCodes(int first, int count) {
  std::vector<float> v;
  for (int c = first; c < first + count; ++c) v.insert(v.end(), 480, static_cast<float>(c));
  return v;
}

// Tokens 1 and 3 tie at 5, and the lower index has to win. The generator must move one step even
// when top-1 leaves nothing to draw, so the number of steps used does not depend on the top-k
// setting.
TEST(NeuTtsSamplerTest, TopOneTakesTheBestFirstOnTiesAndStillAdvances) {
  const std::vector<float> logits = {1, 5, 3, 5, std::nanf("")};
  std::uint64_t state = 42;
  EXPECT_EQ(NeuTtsSynthesizer::sampleToken(logits, 1, std::nullopt, state, 1.0f), 1);
  EXPECT_EQ(state, 42 + 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(NeuTtsSynthesizer::sampleToken(logits, 1, 1, state, 1.0f), 3);             // suppressed best
  EXPECT_EQ(NeuTtsSynthesizer::sampleToken(logits, 0, std::nullopt, state, 1.0f), 1);  // below 1: 1
}

TEST(NeuTtsSamplerTest, DrawFollowsSplitMix64AndSlotsStayInReplacementOrder) {
  // Seed 0 draws u = 0xE220A8397B1DCDAF >> 11 over 2^53 ≈ 0.883.
  std::uint64_t state = 0;
  // Two equal weights (huge temperature): slots hold [token 2, token 1] after replacement, so
  // u past one half lands on token 1; sorted slots would give token 2.
  EXPECT_EQ(NeuTtsSynthesizer::sampleToken(std::vector<float>{1, 3, 2}, 2, std::nullopt, state, 1e9f), 1);
  // Weights 1/4 and 3/4: 0.883 lies in the second.
  state = 0;
  // Token 0 covers 0 to 0.25 and token 1 the rest, so 0.883 gives token 1. Were the slots sorted
  // by score, token 1 would end at 0.75 and the same draw would give token 0.
  EXPECT_EQ(NeuTtsSynthesizer::sampleToken(std::vector<float>{0, std::log(3.0f)}, 2, std::nullopt, state, 1.0f), 1);
  // Weights 0.88 and 0.12: u lies just past the first.
  state = 0;
  // Narrows the draw itself: token 0 ends at 0.88 and u is about 0.8833, so a slightly smaller u
  // would return 0 here.
  EXPECT_EQ(
      NeuTtsSynthesizer::sampleToken(std::vector<float>{std::log(0.88f / 0.12f), 0}, 2, std::nullopt, state, 1.0f), 1);
  // The state was reset to 0 before the last call, so a single increment shows that one draw takes
  // exactly one step.
  EXPECT_EQ(state, 0x9E3779B97F4A7C15ull);
}

TEST(NeuTtsSamplerTest, ZeroTemperatureKeepsOnlyTheBestScores) {
  // 4.99 is close enough to 5 to be drawn often at temperature 1, so its absence shows that zero
  // temperature shuts out anything below the maximum.
  const std::vector<float> logits = {4.99f, 5.0f, 5.0f, -kInf};
  std::set<int> seen;
  // One seed shows one outcome. 64 fixed seeds give both tied tokens a chance to appear while the
  // test stays repeatable.
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    std::uint64_t state = seed;
    seen.insert(NeuTtsSynthesizer::sampleToken(logits, 4, std::nullopt, state, 0.0f));
  }
  EXPECT_EQ(seen, (std::set<int>{1, 2}));  // equal best scores share the draw
}

TEST(NeuTtsSamplerTest, NoUsableScoreLeavesTheGeneratorAlone) {
  std::uint64_t state = 7;
  // With no candidate left, the result is -1 and no random number is used up.
  EXPECT_EQ(NeuTtsSynthesizer::sampleToken(std::vector<float>{-kInf, std::nanf("")}, 2, std::nullopt, state, 1.0f), -1);
  EXPECT_EQ(state, 7u);
}

TEST(NeuTtsSynthesizerTest, FloatArraysFromHalfAndSingleAndNothingElse) {
  auto half = MultiArray::make({2, 2}, DataType::Float16).value();
  auto single = MultiArray::make({3}, DataType::Float32).value();
  // Multiples of 0.5 are exact in half precision and multiples of 1.25 in single, so the
  // conversions can be checked without a tolerance.
  for (int i = 0; i < 4; ++i) half.setValue(i, 0.5 * i);
  for (int i = 0; i < 3; ++i) single.setValue(i, -1.25 * i);
  EXPECT_EQ(NeuTtsSynthesizer::floatArray(half).value(), (std::vector<float>{0, 0.5f, 1, 1.5f}));
  EXPECT_EQ(NeuTtsSynthesizer::floatArray(single).value(), (std::vector<float>{0, -1.25f, -2.5f}));
  auto ints = NeuTtsSynthesizer::floatArray(MultiArray::make({1}, DataType::Int32).value());
  ASSERT_FALSE(ints);
  EXPECT_EQ(ints.error().message,
            "NeuTTS-2E: Model output 'unexpected dataType 131104' missing or has unexpected type");
}

TEST(NeuTtsSynthesizerTest, CacheHandOverFillsEachLayersBufferFromItsBlock) {
  dorvu::test::TempDir dir;
  const NeuTtsModels models = loadStages(dir.path());
  auto state = models.decode->makeState().value();
  const int block = 8;
  auto keys = MultiArray::make({kLayers, block}, DataType::Float32).value();
  // The extra dimension of 1 differs from the shape of the keys but keeps 28 * 8 = 224 elements,
  // and the hand-over has to accept both layouts.
  auto values = MultiArray::make({kLayers, 1, block}, DataType::Float32).value();
  for (int i = 0; i < kLayers * block; ++i) {
    // i + 0.25 reaches 223.25, still exact in half precision, so a wrong key points to a wrong
    // offset. The values are thirds, which do have to be rounded.
    keys.setValue(i, i + 0.25);
    values.setValue(i, -i - 1.0 / 3.0);  // rounds to the nearest half
  }
  ASSERT_TRUE(NeuTtsSynthesizer::loadKvCache(state, keys, values));
  // The first, a middle and the last layer are enough to expose a wrong stride: layer 13 must
  // start at element 104 and layer 27 at 216.
  for (int layer : {0, 13, 27}) {
    const MultiArray* k = state.buffer("kv_k_" + std::to_string(layer));
    const MultiArray* v = state.buffer("kv_v_" + std::to_string(layer));
    ASSERT_TRUE(k && v);
    for (int j = 0; j < block; ++j) {
      const int i = layer * block + j;
      EXPECT_EQ(k->value(j), i + 0.25);
      // Repeats the two roundings the value goes through, double to float when it is stored in the
      // array and float to half when it is handed over.
      EXPECT_EQ(v->value(j), static_cast<double>(halfToFloat(floatToHalf(static_cast<float>(-i - 1.0 / 3.0)))));
    }
  }
  // A cache of another size or type is refused, not read past its end.
  auto shortKeys = MultiArray::make({kLayers, block - 1}, DataType::Float32).value();
  auto halfValues = MultiArray::make({kLayers, block}, DataType::Float16).value();
  // One argument is wrong at a time: keys with 28 * 7 elements instead of 28 * 8, then values of
  // the right size in Float16.
  for (const auto& [k, v] : {std::pair{shortKeys, values}, std::pair{keys, halfValues}}) {
    auto refused = NeuTtsSynthesizer::loadKvCache(state, k, v);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(NeuTtsError::InvalidCache));
  }
  // This state has a buffer for the keys of layer 0 alone, so the hand-over must fail on the
  // missing names even though both arrays are valid.
  ModelState foreign("main", {{"kv_k_0", MultiArray::make({block}, DataType::Float16).value()}});
  EXPECT_FALSE(NeuTtsSynthesizer::loadKvCache(foreign, keys, values));
}

TEST(NeuTtsSynthesizerTest, RunsToTheCacheLimitAndDecodesTheFirst2000Codes) {
  dorvu::test::TempDir dir;
  const NeuTtsSynthesizer synth(loadStages(dir.path()));
  // Top-k 1 makes the run independent of the seed. Prefill peaks at 500 + 13 = 513, which is code
  // 13. Decode, fed 513 at position 13, peaks at 2 * 13 - 513 + 1001 = 514, and so on, one code
  // higher per step.
  auto out = synth.synthesize("hello world", "emily", "neutral", 1.0f, 1, 5);
  ASSERT_TRUE(out) << out.error().message;
  // Positions 13 to 2046 are fed: 2034 tokens, codes 13, 14, ... of which 2000 are decoded.
  EXPECT_EQ(out->generatedTokens, 2047 - kPromptLength);
  EXPECT_EQ(out->codeCount, 2047 - kPromptLength);
  ASSERT_EQ(out->samples.size(), 2000u * 480u);
  // Also proves the cache hand-over. Decode adds kv_k_27[1] + kv_v_3[2] - 243.5 to its target,
  // which is zero only if the buffers hold 217 and 26.5 from prefill. Any other content would
  // shift the codes.
  EXPECT_EQ(out->samples, repeatedCodes(kPromptLength, 2000));
  EXPECT_GE(out->prefillSeconds, 0.0);
  EXPECT_GT(out->decodeSeconds, 0.0);
}

TEST(NeuTtsSynthesizerTest, TheEndTokenWaitsFor50TokensThenStops) {
  dorvu::test::TempDir dir;
  StageOptions o;
  // The end token has the best score from the first step on, in prefill as well as decode, so it
  // is the sampler's suppression alone that holds it back.
  o.preferEnd = true;
  // Has decode answer in Float32, so the loop is run with both score types; the other tests leave
  // it at Float16.
  o.decodeLogitsHalf = false;
  const NeuTtsSynthesizer synth(loadStages(dir.path(), o));
  auto out = synth.synthesize("hello world", "emily", "neutral", 1.0f, 1, 5);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->generatedTokens, 51);
  // The end token counts as generated but is no speech code, hence 51 tokens and 50 codes, 13 to
  // 62.
  EXPECT_EQ(out->codeCount, 50);
  EXPECT_EQ(out->samples, repeatedCodes(kPromptLength, 50));
}

TEST(NeuTtsSynthesizerTest, AFullPromptLeaves1279Tokens) {
  dorvu::test::TempDir dir;
  NeuTtsModels models = loadStages(dir.path());
  // "hello" + " " gives three text tokens; with the four fixed ones 762 codes fill the window.
  writeFile(dir.path() / "samples" / "paul.json",
            NeuTtsPrompt::encodeSpeakerReference({std::vector<int>(762, 0), "hello"}));
  // The sample was replaced after the models were loaded, and the new one still takes effect
  // because samples are read at synthesis.
  const NeuTtsSynthesizer synth(models);
  auto out = synth.synthesize("", "paul", "neutral", 1.0f, 1, 0);
  ASSERT_TRUE(out) << out.error().message;
  // A prompt of 768 tokens leaves 2047 - 768 = 1279 positions. That is below the 2000-code limit
  // of the codec, so every code is decoded and the last is 2046.
  EXPECT_EQ(out->generatedTokens, 1279);
  EXPECT_EQ(out->samples.front(), 768.0f);  // the first code is the prompt length
  EXPECT_EQ(out->samples.back(), 768.0f + 1278.0f);
}

// All three runs share one synthesizer, so equal audio for equal seeds also shows that no
// generator state carries over from one call to the next.
TEST(NeuTtsSynthesizerTest, SameSeedSameAudioOtherSeedOtherAudio) {
  dorvu::test::TempDir dir;
  StageOptions o;
  o.preferEnd = true;  // short runs: 50 sampled codes each
  const NeuTtsSynthesizer synth(loadStages(dir.path(), o));
  auto a = synth.synthesize("hello", "sophie", "happy", 1.0f, 50, 1234);
  auto b = synth.synthesize("hello", "sophie", "happy", 1.0f, 50, 1234);
  auto c = synth.synthesize("hello", "sophie", "happy", 1.0f, 50, 99);
  ASSERT_TRUE(a && b && c) << (a ? "" : a.error().message);
  EXPECT_EQ(a->samples, b->samples);
  EXPECT_NE(a->samples, c->samples);
  // Sampling at temperature 1 wanders off the known run, yet every code is a speech code.
  EXPECT_NE(a->samples, repeatedCodes(a->samples.front() > 0 ? static_cast<int>(a->samples.front()) : 0, 50));
}

TEST(NeuTtsSynthesizerTest, BadArgumentsFailBeforeAnyModelRuns) {
  dorvu::test::TempDir dir;
  NeuTtsModels models = loadStages(dir.path());
  // Models that fail if run show that nothing ran.
  ModelDescription d;
  // The description lists a main function, but no code is ever defined for it, so running it
  // fails.
  d.functions.push_back(FunctionDescription{});
  d.functions.back().name = "main";
  auto never = std::make_shared<InProcessModel>(d);
  // Replacing prefill is enough, since it is the first stage to run: had any call below reached
  // it, a different error would come back.
  models.prefill = never;
  const NeuTtsSynthesizer synth(models);

  // The capital letter is deliberate: speaker names are matched with their case.
  auto speaker = synth.synthesize("x", "Emily", "neutral", 1.0f, 1, 0);
  ASSERT_FALSE(speaker);
  EXPECT_EQ(speaker.error().message, "NeuTTS-2E: Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");
  auto emotion = synth.synthesize("x", "emily", "calm", 1.0f, 1, 0);
  ASSERT_FALSE(emotion);
  EXPECT_TRUE(emotion.error().is(NeuTtsError::UnknownEmotion));
  fs::remove(dir.path() / "samples" / "steven.json");
  auto sample = synth.synthesize("x", "steven", "neutral", 1.0f, 1, 0);
  ASSERT_FALSE(sample);
  EXPECT_TRUE(sample.error().is(NeuTtsError::FileError));

  auto j = tokenizerJson();
  for (auto it = j["added_tokens"].begin(); it != j["added_tokens"].end(); ++it)
    if ((*it)["content"] == "<|SPEECH_GENERATION_END|>") {
      // Erasing invalidates the iterator, so the loop has to end right here.
      j["added_tokens"].erase(it);
      break;
    }
  models.tokenizer = NeuTtsBpeTokenizer::parse(j.dump()).value();
  // Prefill is still the model that cannot run, so the missing end token must be noticed while the
  // prompt is being prepared.
  auto end = NeuTtsSynthesizer(models).synthesize("x", "emily", "neutral", 1.0f, 1, 0);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().detail, "<|SPEECH_GENERATION_END|>");
}

// A stage that answers with a renamed output or no speech at all.
std::shared_ptr<InProcessModel> replacing(const std::shared_ptr<const Model>& real, std::string from, std::string to) {
  ModelDescription description = real->description();
  // The description is renamed along with the result, so the stage stays consistent about what it
  // returns.
  for (auto& f : description.functions)
    for (auto& o : f.outputs)
      if (o.name == from) o.name = to;
  auto model = std::make_shared<InProcessModel>(description);
  // Captures by value because the model outlives this call; the copied pointer also keeps the real
  // stage alive. The state is null for prefill and codec and set for decode, which decides the
  // overload used.
  model->define("main", [=](const FeatureProvider& in, ModelState* state) -> Result<DictionaryFeatureProvider> {
    auto out = state ? real->predict(in, *state) : real->predict(in);
    if (!out) return out;
    DictionaryFeatureProvider renamed;
    for (const auto& [name, value] : out->features()) renamed.set(name == from ? to : name, value);
    return renamed;
  });
  return model;
}

TEST(NeuTtsSynthesizerTest, MissingOutputsNameTheirStage) {
  dorvu::test::TempDir dir;
  const NeuTtsModels models = loadStages(dir.path());
  struct Case {
    std::string stage, output, reported;
  };
  // For prefill the detail lists all three outputs although only kv_v is gone; the other two
  // stages have one output each.
  for (const Case& c : {Case{"prefill", "kv_v", "logits_last/kv_k/kv_v"}, Case{"decode", "logits", "logits"},
                        Case{"codec", "audio", "audio"}}) {
    NeuTtsModels broken = models;
    // The three members have the same type, so the conditional yields a reference and the
    // assignment below replaces the stage inside the copy. The loaded models stay intact for the
    // next case.
    auto& slot = c.stage == "prefill" ? broken.prefill : c.stage == "decode" ? broken.decode : broken.codec;
    slot = replacing(slot, c.output, "other");
    auto out = NeuTtsSynthesizer(broken).synthesize("hi", "emily", "neutral", 1.0f, 1, 0);
    ASSERT_FALSE(out) << c.stage;
    EXPECT_TRUE(out.error().is(NeuTtsError::MissingOutput)) << c.stage;
    EXPECT_EQ(out.error().detail, c.reported);
  }
}

TEST(NeuTtsSynthesizerTest, OnlyNonSpeechTokensIsAnError) {
  dorvu::test::TempDir dir;
  StageOptions o;
  // Keeps the output type decode declares in line with the Float32 array put in its place below.
  o.decodeLogitsHalf = false;
  NeuTtsModels models = loadStages(dir.path(), o);
  // Both stages favour the end token, then the generation-start token next to it.
  auto flat = MultiArray::make({1, 4700}, DataType::Float32).value();
  flat.fill(-100.0);
  flat.setValue(kEnd, 10.0);
  // While the end token is suppressed, token 402 wins each step. It lies below 500, so it is no
  // speech code, and once the end token is allowed the run stops with nothing to decode.
  flat.setValue(kGenerationStart, 5.0);
  const auto flatten = [&](const std::shared_ptr<const Model>& real, const std::string& output) {
    auto model = std::make_shared<InProcessModel>(real->description());
    // The real stage still runs and only its scores are overwritten, so prefill goes on delivering
    // a valid cache. The inner lambda copies the scores and the output name because it is called
    // after this helper has returned.
    model->define("main", [=](const FeatureProvider& in, ModelState* state) -> Result<DictionaryFeatureProvider> {
      auto out = state ? real->predict(in, *state) : real->predict(in);
      if (out) out->set(output, FeatureValue(flat));
      return out;
    });
    return model;
  };
  models.prefill = flatten(models.prefill, "logits_last");
  models.decode = flatten(models.decode, "logits");
  auto out = NeuTtsSynthesizer(models).synthesize("hi", "emily", "neutral", 1.0f, 1, 0);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "NeuTTS-2E: The language model produced no speech tokens");
}

// Log lines of one category, captured through the package's sink.
class LogCapture {
 public:
  explicit LogCapture(std::string category) : m_category(std::move(category)) {
    // The sink keeps a pointer to this object, so the destructor must uninstall it before the
    // members go away.
    AppLogger::installSink([this](const AppLogger::Record& r) {
      std::lock_guard lock(m_mutex);
      if (r.category == m_category) m_lines.emplace_back(r.message);
    });
  }
  ~LogCapture() { AppLogger::installSink({}); }
  std::vector<std::string> lines() const {
    // Returns a copy made under the lock, so the caller can search the lines while logging
    // continues.
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  std::string m_category;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

TEST(NeuTtsManagerTest, LoadsOnFirstUseOnceAndSynthesizesASentence) {
  dorvu::test::TempDir dir;
  StageOptions o;
  o.preferEnd = true;
  const fs::path folder = dir.path() / "neutts-2e";
  writeEngineFolder(folder, o);
  // Recorded once all files are in place, so that the folder counts as a complete cache.
  ASSERT_TRUE(TtsRepository::recordManifest(folder));
  models::ModelHub::setOfflineMode(true);  // a whole cache needs no network
  // Declared before the manager and therefore destroyed after it, so the sink stays installed for
  // the manager's whole life.
  LogCapture log("NeuTtsManager");
  NeuTtsManager manager(dir.path());
  // Constructing the manager loads nothing; the first synthesize call does.
  EXPECT_FALSE(manager.isReady());
  auto audio = manager.synthesize("hello world", "emily", "neutral", NeuTtsConstants::temperature, 1, 0);
  ASSERT_TRUE(audio) << audio.error().message;
  EXPECT_EQ(audio->sampleRate, 24000);
  EXPECT_EQ(audio->samples, repeatedCodes(kPromptLength, 50));  // 50 codes of 20 ms: one second
  auto again = manager.synthesize("hello world", "emily", "neutral", 1.0f, 1, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->samples, audio->samples);
  // Initializing a loaded manager succeeds without loading again, which the single ready line
  // confirms.
  ASSERT_TRUE(manager.initialize());
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "NeuTTS-2E models ready"), 1);
  // One ready line and one line per synthesis. It is an ASSERT because the checks below index into
  // the list.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("Synthesized 1.00s (50 codes): prefill ")) << lines[1];
  EXPECT_NE(lines[1].find("ms/token, codec "), std::string::npos) << lines[1];
  // The setting is static and outlasts the test, so it is switched back for those that follow.
  models::ModelHub::setOfflineMode(false);
}

TEST(NeuTtsManagerTest, AFailedFirstLoadCanBeRetried) {
  dorvu::test::TempDir dir;
  models::ModelHub::setOfflineMode(true);
  NeuTtsManager manager(dir.path());
  // The directory is empty and downloads are off, so the load has nowhere to get the models from.
  auto first = manager.synthesize("hi", "emily", "neutral", 1.0f, 1, 0);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(models::HubErrorKind::NetworkDisabled));  // the download's error, unchanged
  EXPECT_FALSE(manager.isReady());

  StageOptions o;
  o.preferEnd = true;
  writeEngineFolder(dir.path() / "neutts-2e", o);
  ASSERT_TRUE(TtsRepository::recordManifest(dir.path() / "neutts-2e"));
  // The same manager object is used again, which shows that it does not hold on to the earlier
  // failure.
  auto second = manager.synthesize("hi", "emily", "neutral", 1.0f, 1, 0);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(manager.isReady());
  models::ModelHub::setOfflineMode(false);
}

}  // namespace
