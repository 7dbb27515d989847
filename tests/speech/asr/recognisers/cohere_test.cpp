/*
 * Tests the Cohere recogniser in layers: configuration, mel features, text and token helpers,
 * model loading, the decoder loop and whole transcriptions. The decoder loop runs against a
 * scripted in-process model that logs what it is fed, which makes the prompt, positions, masks and
 * stop reasons visible step by step. The end-to-end tests use small models written to disk and
 * synthesised speech, and are skipped where the speech tools are missing. Several expected numbers
 * follow from two sizes: a prompt of 10 tokens and a cache of 108 positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "recogniser_test_models.h"
#include "speech/asr/cohere.h"
#include "speech/foundation/audio_converter.h"
#include "support/temp_dir.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;
using Language = CohereAsrConfig::Language;
using Pipeline = CoherePipeline;

TEST(CohereConfigTest, LanguagesPromptsAndErrors) {
  ASSERT_EQ(CohereAsrConfig::allLanguages().size(), 14u);
  EXPECT_EQ(CohereAsrConfig::allLanguages().front(), Language::english);
  EXPECT_EQ(CohereAsrConfig::allLanguages().back(), Language::korean);
  // Language codes are matched by exact case, and an empty code names no language.
  const std::pair<const char*, std::optional<Language>> raws[] = {{"el", Language::greek},
                                                                  {"en", Language::english},
                                                                  {"EN", std::nullopt},
                                                                  {"", std::nullopt},
                                                                  {"ko", Language::korean}};
  for (const auto& [raw, l] : raws) EXPECT_EQ(CohereAsrConfig::languageFromRawValue(raw), l) << raw;
  EXPECT_EQ(CohereAsrConfig::englishName(Language::vietnamese), "Vietnamese");
  // The language token stands twice, at indices 4 and 5: 110 for Korean here, 62 for English
  // below. The other entries do not depend on the language.
  EXPECT_EQ(CohereAsrConfig::promptSequence(Language::korean),
            (std::vector<std::int32_t>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
  EXPECT_EQ(CohereAsrConfig::promptSequence(Language::english)[4], 62);
  EXPECT_EQ(CohereAsrConfig::maxSamples,
            static_cast<int>(CohereAsrConfig::maxAudioSeconds * CohereAsrConfig::sampleRate));
  // Consecutive windows start one hop apart, so hop plus overlap has to make up exactly one full
  // window; otherwise audio would be skipped or heard twice.
  EXPECT_FLOAT_EQ(CohereAsrConfig::chunkHopSeconds() + CohereAsrConfig::chunkOverlapSeconds,
                  CohereAsrConfig::maxAudioSeconds);
  const std::pair<CohereAsrError, const char*> errors[] = {{CohereAsrError::modelNotFound, "Model not found: m"},
                                                           {CohereAsrError::encodingFailed, "Encoding failed: m"},
                                                           {CohereAsrError::decodingFailed, "Decoding failed: m"},
                                                           {CohereAsrError::invalidInput, "Invalid input: m"},
                                                           {CohereAsrError::generationFailed, "Generation failed: m"}};
  for (const auto& [code, text] : errors) EXPECT_EQ(cohereError(code, "m").message, text);
}

// Builds the features with the default settings. The pointer is unique, and tests that hand it to
// a pipeline convert it to a shared one.
std::unique_ptr<CohereMelSpectrogram> cohereMel() {
  return std::move(*CohereMelSpectrogram::make(CohereMelSpectrogram::cohereDefaults()));
}

// Covers the frame count, the normalisation of each band and the settings that make() refuses.
TEST(CohereMelTest, FramesNormalisationAndPadding) {
  auto mel = cohereMel();
  EXPECT_EQ(mel->nFFT(), 512);
  std::vector<float> tone(16000);
  for (int i = 0; i < 16000; ++i)
    tone[static_cast<std::size_t>(i)] =
        0.3f * std::sin(0.07f * static_cast<float>(i)) + 0.01f * static_cast<float>(i % 7);
  const auto out = mel->compute(tone);
  ASSERT_EQ(out.mel.size(), 128u);
  // 16000 samples give 100 valid frames of 160 samples each, and the output holds one frame more.
  ASSERT_EQ(out.mel[0].size(), 101u);
  EXPECT_EQ(out.validFrames, 100);
  for (const auto& band : out.mel) {
    // The frame after the valid ones is set to exactly zero, while the valid frames of each band
    // are shifted to a mean of 0. The mean below is therefore taken over the first 100 frames
    // only.
    EXPECT_EQ(band[100], 0.0f);
    EXPECT_NEAR(std::accumulate(band.begin(), band.begin() + 100, 0.0) / 100.0, 0.0, 1e-4);
  }
  // Empty audio still gives one frame per band, all zero, with none of it valid.
  const auto empty = mel->compute({});
  EXPECT_EQ(empty.validFrames, 0);
  EXPECT_EQ(empty.mel[0].size(), 1u);
  EXPECT_EQ(empty.mel[5][0], 0.0f);
  // One valid frame is not normalised: it keeps its log value.
  const auto single = mel->compute(std::vector<float>(200, 0.5f));
  EXPECT_EQ(single.validFrames, 1);
  EXPECT_NE(single.mel[3][0], 0.0f);
  // A negative sample count is treated as no audio.
  EXPECT_EQ(mel->validFrameCount(-5), 0);

  struct Bad {
    int win, hop;
  };
  // A window of one sample or a hop of 0, which would not move forward, is reported as an error
  // before any audio is seen.
  for (Bad b : {Bad{1, 160}, Bad{400, 0}}) {
    auto c = CohereMelSpectrogram::cohereDefaults();
    c.winLength = b.win;
    c.hopLength = b.hop;
    auto r = CohereMelSpectrogram::make(c);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CohereAsrError::invalidInput));
  }
  // The FFT size is the smallest power of two that holds the window: 512 still fits 512, while 513
  // needs 1024.
  for (auto [win, fft] : {std::pair{400, 512}, {512, 512}, {513, 1024}}) {
    auto c = CohereMelSpectrogram::cohereDefaults();
    c.winLength = win;
    EXPECT_EQ((*CohereMelSpectrogram::make(c))->nFFT(), fft) << win;
  }
}

TEST(CohereMelTest, PadOrTruncate) {
  auto padded = CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>>(128, std::vector<float>(101, 1.0f)),
                                                    100, 3500);
  // Padding adds zero columns but keeps the valid length at 100. Column 100 is copied as it was
  // given, although it lies past the valid length; zeros start at column 101.
  EXPECT_EQ(padded.featureLength, 100);
  ASSERT_EQ(padded.mel[0].size(), 3500u);
  EXPECT_EQ(padded.mel[0][100], 1.0f);
  EXPECT_EQ(padded.mel[0][101], 0.0f);
  auto cut = CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>>(128, std::vector<float>(5001, 1.0f)),
                                                 5000, 3500);
  // Cutting lowers the valid length as well: 5000 becomes 3500, so it cannot point past the data.
  EXPECT_EQ(cut.featureLength, 3500);
  EXPECT_EQ(cut.mel[127].size(), 3500u);
  // With no bands at all the length falls to 0, whatever was passed in.
  EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 10, 3500).featureLength, 0);
}

// Covers markers, word marks and pieces that stand for single bytes.
TEST(CohereTextTest, DetokenizeAndBytePieces) {
  const std::map<std::int64_t, std::string> v = {{4, "▁start"},          {5, "<|en|>"},  {6, "\xe2\x96\x81"},
                                                 {7, "\xe2\x96\x81Hel"}, {8, "lo"},      {9, "\xe2\x96\x81world"},
                                                 {10, "<0xC3>"},         {11, "<0xA9>"}, {12, "\xe2\x96\x81ok"},
                                                 {13, "<0xZZ>"},         {14, "<0x41"},  {15, ""}};
  struct Case {
    std::vector<std::int64_t> ids;
    const char* text;
  };
  // The bytes C3 and A9 come as two pieces and have to be joined before decoding to give "é". A
  // lone C3 is incomplete UTF-8 and becomes the replacement character U+FFFD. Malformed byte
  // pieces such as "<0xZZ>" stay as plain text, while an empty piece or an unknown id adds
  // nothing.
  const Case table[] = {
      {{5, 4, 6, 2}, ""},           {{7, 8, 9}, "Hello world"},        {{10, 11, 12}, "\xc3\xa9 ok"},
      {{12, 10}, "ok\xef\xbf\xbd"}, {{13, 14, 15, 99}, "<0xZZ><0x41"},
  };
  for (const auto& c : table) EXPECT_EQ(Pipeline::detokenize(c.ids, v), c.text);
  EXPECT_EQ(Pipeline::detokenize({7}, {}), "");
  // Needs two hex digits, in either case, and the closing bracket.
  EXPECT_EQ(Pipeline::byteValue("<0x41>"), std::optional<std::uint8_t>(0x41));
  EXPECT_EQ(Pipeline::byteValue("<0xff>"), std::optional<std::uint8_t>(0xff));
  EXPECT_EQ(Pipeline::byteValue("<0xZZ>"), std::nullopt);
  EXPECT_EQ(Pipeline::byteValue("<0x41"), std::nullopt);
}

TEST(CohereTextTest, VocabularyKeys) {
  dorvu::test::TempDir dir;
  // Keys are read as decimal integers, so a plus sign, leading zeros and a minus sign are
  // accepted. A key that is no number is skipped without failing the load.
  testing::writeText(dir / "vocab.json", R"({"+12": "a", "007": "b", "abc": "c", "-3": "d"})");
  auto v = Pipeline::loadVocabulary(dir.path());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::map<std::int64_t, std::string>{{12, "a"}, {7, "b"}, {-3, "d"}}));
  // A value that is not a string fails the whole file, unlike a key that is not a number.
  testing::writeText(dir / "vocab.json", R"({"1": 2})");
  auto bad = Pipeline::loadVocabulary(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Model not found: Invalid vocab.json format");
  // Bytes that are not JSON are the parser's failure, not a vocabulary of the wrong shape.
  for (const char* broken : {R"({"1": "a",)", "not json", ""}) {
    testing::writeText(dir / "vocab.json", broken);
    auto unparsed = Pipeline::loadVocabulary(dir.path());
    ASSERT_FALSE(unparsed) << broken;
    EXPECT_TRUE(unparsed.error().is(std::errc::invalid_argument)) << unparsed.error().message;
    EXPECT_EQ(unparsed.error().message, "The data couldn't be read because it isn't in the correct format.");
    EXPECT_NE(unparsed.error().detail.find("vocab.json"), std::string::npos);
  }
}

// Each case turns on one of the two rules; a penalty of 1 and an n-gram size of 0 switch them off.
TEST(CohereScoresTest, PenaltyAndNgramBan) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> history;
    float penalty;
    int ngram;
    std::vector<float> expected;
  };
  const std::vector<float> base = {1, -1, 2, -2, 4, 6, 8, 10, 12, 14};
  // A very low score rather than removal, so the list keeps its length and its indices remain
  // token ids.
  const float ban = -1e9f;
  // The penalty divides positive scores and multiplies negative ones, so both fall: with 2, token
  // 1 goes from -1 to -2 and token 2 from 2 to 1. It counts once per token even if the history
  // repeats it, and id 40, outside the ten scores, is ignored. In the trigram case the history
  // ends in 5 6, which was followed by 7 before, so 7 is banned.
  const Case table[] = {
      {"Nothing", {5, 6}, 1.0f, 0, base},
      {"Penalty", {1, 2, 2, 40}, 2.0f, 0, {1, -2, 1, -2, 4, 6, 8, 10, 12, 14}},
      {"Unigram", {3, 4}, 1.0f, 1, {1, -1, 2, ban, ban, 6, 8, 10, 12, 14}},
      {"Trigram", {5, 6, 7, 5, 6}, 1.0f, 3, {1, -1, 2, -2, 4, 6, 8, ban, 12, 14}},
      // The key is the history's last token, not the one being fed now.
      {"BigramKey", {5, 6, 5}, 1.0f, 2, {1, -1, 2, -2, 4, 6, ban, 10, 12, 14}},
      {"ShortHistory", {5}, 1.0f, 3, base},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::vector<float> s = base;
    Pipeline::applyRepetitionPenalty(s, c.history, c.penalty);
    Pipeline::applyNoRepeatNgram(s, c.history, c.ngram);
    EXPECT_EQ(s, c.expected);
  }
}

TEST(CohereTokensTest, ValidFramesAndMerge) {
  // Scales mel frames to encoder frames and rounds up: 1000 × 438 / 3500 is 125.1, hence 126. A
  // single mel frame still gives 1, and the result is capped at the frames the encoder really
  // returned, 400 in the third call.
  EXPECT_EQ(Pipeline::encoderValidFrames(1000, 438, 3500, 438), 126);
  EXPECT_EQ(Pipeline::encoderValidFrames(1, 438, 3500, 438), 1);
  EXPECT_EQ(Pipeline::encoderValidFrames(3500, 400, 3500, 438), 400);
  struct Case {
    std::vector<std::int64_t> a, b, merged;
  };
  // The first list stays whole and the second goes on after the shared run. Three equal tokens are
  // below the minimum of 4, so the second row is joined in full.
  const Case table[] = {
      {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 4, 5, 6, 7}},
      {{1, 2, 3, 4, 5}, {9, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {{}, {7, 8}, {7, 8}},
  };
  for (const auto& c : table) EXPECT_EQ(Pipeline::mergeTokens(c.a, c.b, 32, 4), c.merged);
}

TEST(CohereModelsTest, LoadChecksVariantAndCacheInputs) {
  dorvu::test::TempDir dir;
  // The folder written here holds the v2 decoder only, which is why asking for v1 fails and names
  // the path it looked for.
  testing::writeCohereModels(dir.path());
  auto v1 =
      Pipeline::loadModels(dir.path(), dir.path(), dir.path(), Pipeline::DecoderVariant::v1, ComputeUnits::CpuOnly);
  ASSERT_FALSE(v1);
  EXPECT_TRUE(v1.error().is(CohereAsrError::modelNotFound));
  EXPECT_EQ(v1.error().message, "Model not found: Decoder not found at " +
                                    (dir / "cohere_decoder_cache_external.mlmodelc").string() + " (variant: v1).");
  auto v2 =
      Pipeline::loadModels(dir.path(), dir.path(), dir.path(), Pipeline::DecoderVariant::v2, ComputeUnits::CpuOnly);
  ASSERT_TRUE(v2) << v2.error().message << " " << v2.error().detail;
  EXPECT_EQ(v2->vocabulary.size(), 4u);
  // A decoder that keeps its cache inside is refused.
  fs::remove_all(dir / "cohere_decoder_cache_external_v2.mlmodelc");
  // The encoder bundle takes the decoder's name, so the file is found and loads but has no
  // k_cache_0 input. The old folder is removed first, because this copy does not overwrite
  // existing files.
  fs::copy(dir / "cohere_encoder.mlmodelc", dir / "cohere_decoder_cache_external_v2.mlmodelc",
           fs::copy_options::recursive);
  auto inside =
      Pipeline::loadModels(dir.path(), dir.path(), dir.path(), Pipeline::DecoderVariant::v2, ComputeUnits::CpuOnly);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message, "Decoding failed: Decoder at " +
                                        (dir / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                                        " is not cache-external (missing k_cache_0).");
}

// A decoder in the process that records what each step was fed and answers from a script.
struct StepLog {
  // These grow by one entry with each prediction, so their size is the number of predictions made.
  std::vector<std::int64_t> fed, positions;
  std::vector<Shape> selfMaskShapes;
  // Overwritten at each prediction, so after a run they hold the masks of the last one.
  std::vector<float> lastSelfMask, crossMask;
};

// The log is held by reference and must outlive the model, while the script is copied. With
// dropCache the decoder leaves out the updated cache of layer 5.
std::shared_ptr<Model> scriptedDecoder(StepLog& log, std::vector<int> choices, bool dropCache = false) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = {{"input_id", FeatureType::MultiArray, DataType::Int32, {1, 1}},
              {"position_id", FeatureType::MultiArray, DataType::Int32, {1, 1}},
              {"encoder_hidden_states", FeatureType::MultiArray, DataType::Float32, {1, -1, -1}},
              {"cross_attention_mask", FeatureType::MultiArray, DataType::Float16, {1, 1, 1, -1}},
              {"attention_mask", FeatureType::MultiArray, DataType::Float16, {1, 1, 1, -1}}};
  // Eight layers with a key and a value cache each; the 108 in the shape is the number of
  // positions a cache can hold.
  for (int i = 0; i < 8; ++i)
    for (const char* k : {"k", "v"})
      f.inputs.push_back({std::string(k) + "_cache_" + std::to_string(i),
                          FeatureType::MultiArray,
                          DataType::Float16,
                          {1, 8, 108, 128}});
  auto m = std::make_shared<InProcessModel>(ModelDescription{{f}});
  m->define("main",
            [&log, choices, dropCache](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
              log.fed.push_back(static_cast<std::int64_t>(in.featureValue("input_id")->multiArray()->value(0)));
              const auto step = static_cast<std::int64_t>(in.featureValue("position_id")->multiArray()->value(0));
              log.positions.push_back(step);
              const MultiArray& mask = *in.featureValue("attention_mask")->multiArray();
              log.selfMaskShapes.push_back(mask.shape());
              log.lastSelfMask.clear();
              for (std::int64_t i = 0; i < mask.count(); ++i)
                log.lastSelfMask.push_back(static_cast<float>(mask.value(i)));
              const MultiArray& cross = *in.featureValue("cross_attention_mask")->multiArray();
              log.crossMask.clear();
              for (std::int64_t i = 0; i < cross.count(); ++i)
                log.crossMask.push_back(static_cast<float>(cross.value(i)));
              DictionaryFeatureProvider out;
              auto logits = MultiArray::make({1, 1, 32}, DataType::Float16);
              // The script is indexed by position, prompt included. Past its end the answer is 20
              // each time, which is not the end token, so an empty script goes on until a limit
              // stops it.
              const int choice =
                  step < static_cast<std::int64_t>(choices.size()) ? choices[static_cast<std::size_t>(step)] : 20;
              logits->setValue(choice, 3.0);
              out.set("logits", *logits);
              for (int i = 0; i < 8; ++i) {
                if (dropCache && i == 5) continue;
                // The caches go back unchanged: the loop under test requires them as outputs, but
                // the scripted answers do not depend on what they hold.
                out.set("k_cache_" + std::to_string(i) + "_out",
                        *in.featureValue("k_cache_" + std::to_string(i))->multiArray());
                out.set("v_cache_" + std::to_string(i) + "_out",
                        *in.featureValue("v_cache_" + std::to_string(i))->multiArray());
              }
              return out;
            });
  return m;
}

// Runs the same script with the fixed-size mask and the growing one; everything but the mask shape
// has to come out alike.
TEST(CohereDecoderTest, PromptIsForcedThenChoicesFollow) {
  auto hidden = MultiArray::make({1, 10, 4}, DataType::Float32);
  auto mel = std::shared_ptr<const CohereMelSpectrogram>(cohereMel());
  Pipeline pipeline(mel);
  for (bool staticMask : {true, false}) {
    SCOPED_TRACE(staticMask ? "v2" : "v1");
    StepLog log;
    // An end token during the prompt is ignored; then 20, 21 and the end.
    std::vector<int> choices(9, 3);
    // Positions 0 to 8 answer with the end token 3 while the prompt is still being fed. The answer
    // at position 9, the prompt's last token, is the first that counts, so 20, 21 and 3 come from
    // positions 9, 10 and 11.
    choices.insert(choices.end(), {20, 21, 3});
    auto decoder = scriptedDecoder(log, choices);
    auto g = pipeline.generateTokens(*hidden, 6, Language::german, 50, 0, *decoder, staticMask, 1.0f);
    ASSERT_TRUE(g) << g.error().message;
    EXPECT_EQ(g->tokens, (std::vector<std::int64_t>{20, 21}));
    EXPECT_EQ(g->stop, Pipeline::Generation::Stop::endToken);
    // The ten prompt tokens come first, with 76 as the German language token, followed by the
    // model's own choices. The final 3 ends the loop and is not fed back.
    EXPECT_EQ(log.fed, (std::vector<std::int64_t>{13764, 7, 4, 16, 76, 76, 5, 9, 11, 13, 20, 21}));
    EXPECT_EQ(log.positions.back(), 11);
    // Six of the ten encoder frames are valid; -10000 blocks attention to the other four.
    EXPECT_EQ(log.crossMask, (std::vector<float>{0, 0, 0, 0, 0, 0, -10000, -10000, -10000, -10000}));
    if (staticMask) {
      // The fixed mask spans the whole cache and opens one more place per step: at position 11
      // places 0 to 11 are open and 12 is still closed.
      EXPECT_EQ(log.selfMaskShapes.back(), (Shape{1, 1, 1, 108}));
      EXPECT_EQ(log.lastSelfMask[11], 0.0f);
      EXPECT_EQ(log.lastSelfMask[12], -10000.0f);
    } else {
      // The growing mask has one place at the first step and twelve at the last.
      EXPECT_EQ(log.selfMaskShapes.front(), (Shape{1, 1, 1, 1}));
      EXPECT_EQ(log.selfMaskShapes.back(), (Shape{1, 1, 1, 12}));
    }
  }
}

TEST(CohereDecoderTest, BudgetCacheLimitAndMissingCache) {
  auto hidden = MultiArray::make({1, 10, 4}, DataType::Float32);
  Pipeline pipeline{std::shared_ptr<const CohereMelSpectrogram>(cohereMel())};
  // At most 10 + budget predictions (108 at most); the first token that counts comes from the
  // prediction after the prompt's last token, so a budget gives one token more than it says.
  struct Case {
    int budget;
    std::size_t tokens;
    std::size_t predictions;
    Pipeline::Generation::Stop stop;
  };
  // Predictions are 10 + budget, held between 0 and 108, and tokens are predictions minus 9, not
  // below 0. A budget of 5 gives 15 and 6, and -1 stops at 9, before any answer counts. At 98 the
  // budget and the cache run out together, and the full cache is the reason reported.
  for (const Case& c :
       {Case{5, 6, 15, Pipeline::Generation::Stop::budget}, Case{0, 1, 10, Pipeline::Generation::Stop::budget},
        Case{-1, 0, 9, Pipeline::Generation::Stop::budget}, Case{-9, 0, 1, Pipeline::Generation::Stop::budget},
        Case{-10, 0, 0, Pipeline::Generation::Stop::budget}, Case{98, 99, 108, Pipeline::Generation::Stop::cacheFull},
        Case{200, 99, 108, Pipeline::Generation::Stop::cacheFull}}) {
    SCOPED_TRACE(c.budget);
    StepLog steps;
    auto endless = scriptedDecoder(steps, {});
    auto g = pipeline.generateTokens(*hidden, 10, Language::english, c.budget, 0, *endless, true, 1.0f);
    ASSERT_TRUE(g) << g.error().message;
    EXPECT_EQ(g->tokens.size(), c.tokens);
    EXPECT_EQ(steps.positions.size(), c.predictions);
    EXPECT_EQ(g->stop, c.stop);
  }
  StepLog other;
  auto broken = scriptedDecoder(other, {}, true);
  auto missing = pipeline.generateTokens(*hidden, 10, Language::english, 5, 0, *broken, true, 1.0f);
  // A cache missing from the outputs ends the run with an error that names its layer.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Decoding failed: Missing updated cache for layer 5");
}

class CohereEndToEnd : public ::testing::Test {
 protected:
  // A skip or a failed assertion in here keeps the test body from running, so the tests can rely
  // on m_speech being filled.
  void SetUp() override {
    if (!testing::haveSpeechTools()) GTEST_SKIP() << "espeak-ng, sox or bc missing";
    ASSERT_TRUE(testing::makeSpeech(m_dir / "audio"));
    auto s = AudioConverter().resampleAudioFile(m_dir / "audio" / "speech.wav");
    ASSERT_TRUE(s);
    m_speech = *s;
  }
  Pipeline::LoadedModels models(double framesPerToken) {
    // The folder name includes the rate, so model sets of different rates can share one temporary
    // folder.
    const fs::path folder = m_dir / ("models" + std::to_string(framesPerToken));
    testing::writeCohereModels(folder, framesPerToken);
    auto m = Pipeline::loadModels(folder, folder, folder, Pipeline::DecoderVariant::v2, ComputeUnits::CpuOnly);
    EXPECT_TRUE(m) << m.error().message << " " << m.error().detail;
    return *m;
  }
  // Splits on any run of whitespace, so spacing in the text does not affect the word counts.
  static std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  }
  dorvu::test::TempDir m_dir;
  std::vector<float> m_speech;
};

TEST_F(CohereEndToEnd, EspeakSpeechBecomesTokensThroughTheExternalCache) {
  Pipeline pipeline{std::shared_ptr<const CohereMelSpectrogram>(cohereMel())};
  const auto m = models(4.0);
  auto r = pipeline.transcribe(m_speech, m, Language::english, 200, 1.0f, 0);
  ASSERT_TRUE(r) << r.error().message << " " << r.error().detail;
  const auto w = words(r->text);
  // One token per four 80 ms speech frames: the two sentences hold about 6 s of speech.
  EXPECT_GE(w.size(), 12u);
  // A token covers 4 × 80 ms = 0.32 s, so 6 s of speech come to about 19 words. The bounds leave
  // room for differences in the synthesised voice.
  EXPECT_LE(w.size(), 30u);
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], i % 2 == 0 ? "la" : "li") << i;
  EXPECT_EQ(r->tokenIds.size(), w.size());
  // The budget of 200 is far above what this speech needs, so the decoder stops by itself.
  EXPECT_FALSE(r->truncated);
  EXPECT_GE(r->totalSeconds, r->encoderSeconds + r->decoderSeconds);

  auto silent = pipeline.transcribe(std::vector<float>(32000, 0.0f), m, Language::english, 200, 1.0f, 0);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->text, "");
  // 100 samples are less than one 160-sample hop and give no valid frame, which is an error rather
  // than empty text.
  auto tooShort = pipeline.transcribeLong(std::vector<float>(100, 0.1f), m, Language::english, 200, 1.0f, 0);
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.error().message, "Invalid input: Audio too short to extract mel features");
}

// Speech that needs more tokens than the cache holds is decoded in parts, not cut.
TEST_F(CohereEndToEnd, FullCacheSplitsTheWindowAndBudgetsSayTheyCut) {
  Pipeline pipeline{std::shared_ptr<const CohereMelSpectrogram>(cohereMel())};
  // Half a frame per token means two tokens per 80 ms frame, so about 6 s of speech ask for some
  // 150 tokens.
  const auto m = models(0.5);
  auto r = pipeline.transcribe(m_speech, m, Language::english, 1000, 1.0f, 0);
  ASSERT_TRUE(r) << r.error().message;
  // 99 is the most one pass can give with 108 cache positions and a 10-token prompt, so more than
  // that shows a second pass took place.
  EXPECT_GT(r->tokenIds.size(), 99u);
  EXPECT_FALSE(r->truncated);
  auto limited = pipeline.transcribe(m_speech, m, Language::english, 7, 1.0f, 0);
  ASSERT_TRUE(limited);
  // A budget of 7 gives 8 tokens, as the answer to the prompt's last token comes on top. Here the
  // text really is cut, and the result has to say so.
  EXPECT_EQ(limited->tokenIds.size(), 8u);
  EXPECT_TRUE(limited->truncated);
}

// Audio past 35 s is transcribed, by either operation: the second half of 60 s is heard too.
TEST_F(CohereEndToEnd, LongAudioIsNeverCutSilently) {
  Pipeline pipeline{std::shared_ptr<const CohereMelSpectrogram>(cohereMel())};
  const auto m = models(4.0);
  std::vector<float> sixty(960000, 0.0f);
  // Speech only after 47.5 s, as much of the fixture as fits.
  const std::size_t at = 760000, n = std::min(m_speech.size(), sixty.size() - at);
  std::copy_n(m_speech.begin(), n, sixty.begin() + static_cast<std::ptrdiff_t>(at));
  for (bool useLong : {false, true}) {
    auto r = useLong ? pipeline.transcribeLong(sixty, m, Language::english, 200, 1.0f, 0)
                     : pipeline.transcribe(sixty, m, Language::english, 200, 1.0f, 0);
    ASSERT_TRUE(r) << r.error().message;
    // The first 35 s are silent, so each of these words must come from a later window. Six words
    // stand for about 2 s of speech.
    EXPECT_GE(words(r->text).size(), 6u) << (useLong ? "transcribeLong" : "transcribe");
  }
}

}  // namespace
}  // namespace sonvexa::asr
