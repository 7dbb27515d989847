/*
 * Checks the SenseVoice recogniser from its configuration tables up to full transcription. The
 * smaller tests cover bucket sizes, precision names, vocabulary parsing, marker splitting and CTC
 * decoding on hand-made data. Next, in-process models stand in for the preprocessor and encoder,
 * so a test can read back the inputs the manager built or withhold an output it expects. The last
 * two tests load model folders from disk: one transcribes synthesised speech when the tools are
 * installed, the other changes the process environment and the hub's offline switch and must put
 * both back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "recogniser_test_models.h"
#include "speech/asr/asr_types.h"
#include "speech/asr/sense_voice.h"
#include "speech/foundation/audio_converter.h"
#include "speech/models/model_hub.h"
#include "support/temp_dir.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;

TEST(SenseVoiceConfigTest, BucketsAndPrecisions) {
  // Bucket limits are inclusive: 128 frames still fit the 128 bucket, while 129 move up to 256.
  // Zero frames get the smallest bucket, and 5000 stay at 1800, so a caller has to cut longer
  // input itself.
  const std::pair<int, int> buckets[] = {{0, 128}, {128, 128}, {129, 256}, {1025, 1800}, {1800, 1800}, {5000, 1800}};
  for (auto [frames, bucket] : buckets) EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;

  struct Precision {
    const char* raw;
    std::optional<SenseVoiceEncoderPrecision> p;
    const char* encoder;
    ComputeUnits units;
  };
  const Precision table[] = {
      {"fp16", SenseVoiceEncoderPrecision::fp16, "SenseVoiceSmall", ComputeUnits::CpuAndAccelerator},
      {"int8", SenseVoiceEncoderPrecision::int8, "SenseVoiceSmall_int8", ComputeUnits::CpuAndAccelerator},
      {"fp32", SenseVoiceEncoderPrecision::fp32, "SenseVoiceSmall_fp32", ComputeUnits::All},
      {"FP16", std::nullopt, "", ComputeUnits::CpuOnly},
      {"", std::nullopt, "", ComputeUnits::CpuOnly},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.raw);
    EXPECT_EQ(senseVoicePrecisionFromRawValue(t.raw), t.p);
    // Matching is case-sensitive, so "FP16" and the empty string give no precision. Their
    // remaining columns are fillers that must not be compared, and dereferencing the empty
    // optional below would be undefined.
    if (!t.p) continue;
    EXPECT_EQ(rawValue(*t.p), t.raw);
    EXPECT_EQ(SenseVoiceModels::encoderName(*t.p), t.encoder);
    EXPECT_EQ(SenseVoiceModels::encoderComputeUnits(*t.p), t.units);
    EXPECT_EQ(
        SenseVoiceModels::requiredModels(*t.p),
        (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", std::string(t.encoder) + ".mlmodelc", "vocab.json"}));
  }
}

TEST(SenseVoiceModelsTest, VocabularyForms) {
  struct Case {
    const char* json;
    std::map<std::int64_t, std::string> expected;
    bool ok;
  };
  // In an array the position is the token id. In an object the key is parsed as a signed integer,
  // so "+6" becomes 6 and "-2" stays negative, while a key such as "x" is skipped. A value that
  // isn't a string fails the whole file rather than just its entry.
  const Case table[] = {
      {R"(["a", "b", "c"])", {{0, "a"}, {1, "b"}, {2, "c"}}, true},
      {R"({"5": "five", "+6": "six", "x": "skip", "-2": "neg"})", {{5, "five"}, {6, "six"}, {-2, "neg"}}, true},
      {R"([1, 2, 3])", {}, false},
      {R"({"1": 2})", {}, false},
      {"not json", {}, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.json);
    dorvu::test::TempDir dir;
    testing::writeText(dir / "vocab.json", c.json);
    auto v = SenseVoiceModels::loadVocabulary(dir.path());
    ASSERT_EQ(static_cast<bool>(v), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.expected);
    } else {
      // Malformed JSON and a wrong value type share one message, so callers can't tell them apart
      // by its text.
      EXPECT_EQ(v.error().message, "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
    }
  }
}

TEST(SenseVoiceModelsTest, PresenceNeedsCompleteBundlesAndLoadNamesTheMissingOne) {
  dorvu::test::TempDir dir;
  // The helper's folder satisfies fp16 but not fp32, which lets one directory serve both the
  // present and the missing case.
  testing::writeSenseVoiceModels(dir.path());
  EXPECT_TRUE(SenseVoiceModels::modelsExist(dir.path(), SenseVoiceEncoderPrecision::fp16));
  EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), SenseVoiceEncoderPrecision::fp32));
  auto fp32 = SenseVoiceModels::load(dir.path(), SenseVoiceEncoderPrecision::fp32);
  ASSERT_FALSE(fp32);
  EXPECT_TRUE(fp32.error().is(AsrError::ProcessingFailed));
  EXPECT_EQ(fp32.error().message, "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_fp32");
  // A bundle without its compiled description is incomplete, though its folder exists.
  fs::remove(dir / "SenseVoicePreprocessor.mlmodelc" / "coremldata.bin");
  EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), SenseVoiceEncoderPrecision::fp16));
}

TEST(SenseVoiceMarkersTest, TagsLanguageAndText) {
  struct Case {
    const char* raw;
    SenseVoiceTranscription expected;
  };
  // A recognised language code wins wherever it stands, so "yue" is chosen after "HAPPY". With no
  // such code the first tag is taken, even an emotion or an empty one. A marker can't contain a
  // bar, so "<|x|b|>" stays in the text, and outer spaces are trimmed once the markers are gone.
  const Case table[] = {
      {"<|en|><|NEUTRAL|><|Speech|><|woitn|>hello world ",
       {"hello world", std::string("en"), {"en", "NEUTRAL", "Speech", "woitn"}}},
      {"<|HAPPY|><|yue|> hi", {"hi", std::string("yue"), {"HAPPY", "yue"}}},
      {"<|HAPPY|>only emotion", {"only emotion", std::string("HAPPY"), {"HAPPY"}}},
      {"plain text", {"plain text", std::nullopt, {}}},
      {"a <|x|b|> c", {"a <|x|b|> c", std::nullopt, {}}},
      {"<||>x", {"x", std::string(""), {""}}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(splitSenseVoiceMarkers(c.raw), c.expected);
  }
}

// Builds models with a vocabulary and no networks, enough for decoding alone. Token 7 is a
// word-start mark followed by "a". Its literal is split in two because "a" is a hex digit and
// would otherwise be read as part of the \x81 escape.
SenseVoiceModels vocabOnly() {
  SenseVoiceModels m;
  m.vocabulary = {{7,
                   "\xe2\x96\x81"
                   "a"},
                  {9, "b"}};
  return m;
}

// Makes logits of shape [1, frames, vocab] with 1.0 at each frame's token. The flat index is frame
// * vocab + token, so token 7 in frame 2 with vocab 10 lands at 27. Tokens must be below vocab, or
// the value falls into the next frame.
MultiArray oneHotFrames(const std::vector<int>& tokens, int vocab, DataType type) {
  auto a = MultiArray::make({1, static_cast<std::int64_t>(tokens.size()), vocab}, type);
  for (std::size_t t = 0; t < tokens.size(); ++t) a->setValue(static_cast<std::int64_t>(t) * vocab + tokens[t], 1.0);
  return *a;
}

TEST(SenseVoiceManagerTest, CtcCollapseKeepsRepeatsAfterBlanks) {
  SenseVoiceManager m(vocabOnly());
  for (DataType type : {DataType::Float32, DataType::Float16}) {
    // Repeats merge first and blanks (0) drop out after, so 0 7 7 0 7 9 9 becomes 7 7 9. The blank
    // between the 7s is what keeps both.
    const MultiArray logits = oneHotFrames({0, 7, 7, 0, 7, 9, 9}, 10, type);
    EXPECT_EQ(m.ctcDecode(logits, 7), "a ab");
    EXPECT_EQ(m.ctcDecode(logits, 3), "a");  // fewer valid frames than the output holds
    // A valid count above the 7 frames present is cut to 7 instead of reading past the array.
    EXPECT_EQ(m.ctcDecode(logits, 100), "a ab");
  }
}

// An encoder in the process that records what it was given and echoes frame tokens.
struct EncoderProbe {
  // The fields start at -1, which no case expects, so a value the encoder never received can't
  // pass for a correct one.
  Shape speechShape;
  std::int32_t lengths = -1, language = -1, textNorm = -1;
};

// The model keeps a reference to the probe, so the probe must outlive it. Passing another output
// name makes an encoder that runs but lacks the output the manager looks for.
std::shared_ptr<Model> probeEncoder(EncoderProbe& probe, const char* outputName = "ctc_logits") {
  FunctionDescription f;
  f.name = "main";
  f.inputs = {{"speech", FeatureType::MultiArray, DataType::Float32, {1, -1, 560}},
              {"speech_lengths", FeatureType::MultiArray, DataType::Int32, {1}},
              {"language", FeatureType::MultiArray, DataType::Int32, {1}},
              {"textnorm", FeatureType::MultiArray, DataType::Int32, {1}}};
  auto m = std::make_shared<InProcessModel>(ModelDescription{{f}});
  m->define("main", [&probe, outputName](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& s = *in.featureValue("speech")->multiArray();
    probe.speechShape = s.shape();
    probe.lengths = static_cast<std::int32_t>(in.featureValue("speech_lengths")->multiArray()->value(0));
    probe.language = static_cast<std::int32_t>(in.featureValue("language")->multiArray()->value(0));
    probe.textNorm = static_cast<std::int32_t>(in.featureValue("textnorm")->multiArray()->value(0));
    // Token 7 on even frames, blank on odd ones, in half precision.
    auto out = MultiArray::make({1, s.shape()[1] + 4, 10}, DataType::Float16);
    for (std::int64_t t = 0; t < s.shape()[1] + 4; ++t) out->setValue(t * 10 + (t % 2 == 0 ? 7 : 0), 1.0);
    DictionaryFeatureProvider d;
    d.set(outputName, *out);
    return d;
  });
  return m;
}

TEST(SenseVoiceManagerTest, EncoderGetsTheBucketTheLengthAndTheControls) {
  EncoderProbe probe;
  SenseVoiceModels models = vocabOnly();
  models.encoder = probeEncoder(probe);
  SenseVoiceManager m(models, 3, 14);
  struct Case {
    std::int64_t frames, bucket, lengths, valid;
  };
  // Short input is padded to its bucket but reports its own length: 129 frames go in as 256 with
  // length 129, leaving 133 valid output frames. Input of 2000 frames is cut to 1800, and the
  // reported length is cut with it.
  const Case table[] = {{129, 256, 129, 133}, {100, 128, 100, 104}, {2000, 1800, 1800, 1804}};
  for (const auto& c : table) {
    auto features = MultiArray::make({1, c.frames, 560}, DataType::Float32);
    features->setValue(c.frames * 560 - 1, 9.0);  // the last value reaches "speech" only when kept
    auto r = m.runEncoder(*features);
    ASSERT_TRUE(r);
    EXPECT_EQ(probe.speechShape, (Shape{1, c.bucket, 560}));
    EXPECT_EQ(probe.lengths, c.lengths);
    EXPECT_EQ(probe.language, 3);
    EXPECT_EQ(probe.textNorm, 14);
    EXPECT_EQ(r->second, c.valid);
  }
}

TEST(SenseVoiceManagerTest, MissingOutputsNameTheModelAndOutput) {
  EncoderProbe probe;
  SenseVoiceModels models = vocabOnly();
  models.encoder = probeEncoder(probe, "logits");
  FunctionDescription f;
  f.name = "main";
  f.inputs = {{"waveform", FeatureType::MultiArray, DataType::Float32, {1, -1}}};
  auto pre = std::make_shared<InProcessModel>(ModelDescription{{f}});
  // The lambda holds this string by reference, so changing it later renames the output of the
  // model already inside the manager. The first run then fails at the preprocessor and the second
  // gets as far as the encoder.
  std::string featureName = "feats";
  pre->define("main", [&featureName](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    DictionaryFeatureProvider d;
    d.set(featureName, *MultiArray::make({1, 3, 560}, DataType::Float32));
    return d;
  });
  models.preprocessor = pre;
  SenseVoiceManager m(models);
  auto r = m.transcribe(std::vector<float>(1000, 0.1f));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "ASR processing failed: SenseVoice preprocessor produced no `features`");
  featureName = "features";
  r = m.transcribe(std::vector<float>(1000, 0.1f));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "ASR processing failed: SenseVoice encoder produced no `ctc_logits`");
}

TEST(SenseVoiceEndToEndTest, EspeakSentencesThroughTinyModels) {
  if (!testing::haveSpeechTools()) GTEST_SKIP() << "espeak-ng, sox or bc missing";
  dorvu::test::TempDir dir;
  ASSERT_TRUE(testing::makeSpeech(dir / "audio"));
  testing::writeSenseVoiceModels(dir / "models");
  auto models = SenseVoiceModels::load(dir / "models", SenseVoiceEncoderPrecision::fp16);
  ASSERT_TRUE(models) << models.error().message << " " << models.error().detail;
  EXPECT_EQ(models->vocabulary.size(), 8u);
  SenseVoiceManager m(*models);
  auto r = m.transcribeDetailed(*AudioConverter().resampleAudioFile(dir / "audio" / "speech.wav"));
  ASSERT_TRUE(r) << r.error().message << " " << r.error().detail;
  // One word per sentence: the silence between them gives blanks, so the token comes twice.
  EXPECT_EQ(r->text, "speech speech");
  EXPECT_EQ(r->language, "en");
  EXPECT_EQ(r->tags, (std::vector<std::string>{"en", "NEUTRAL", "Speech", "woitn"}));

  // The controls reach the model: language 1 and text normalisation 17.
  SenseVoiceManager zh(*models, 1, 17);
  auto file = zh.transcribe(dir / "audio" / "speech.wav");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "speech speech");
  // Pure silence is a success with empty text, and the tags are still filled in. They also show
  // the two controls: 1 and 17 turn "en" and "woitn" into "zh" and "withitn".
  auto detailed = zh.transcribeDetailed(std::vector<float>(16000, 0.0f));
  ASSERT_TRUE(detailed);
  EXPECT_EQ(detailed->text, "");
  EXPECT_EQ(detailed->tags, (std::vector<std::string>{"zh", "NEUTRAL", "Speech", "withitn"}));
}

TEST(SenseVoiceModelsTest, LoadWithRecoveryRefusesOfflineWithoutModels) {
  dorvu::test::TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  // The value is copied because the pointer from getenv may become invalid once setenv runs.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  models::ModelHub::setOfflineMode(true);
  // From here on the checks are EXPECT rather than ASSERT, since an early return would leave
  // offline mode and the changed variable in place for later tests.
  auto refused = SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16);
  EXPECT_FALSE(refused);
  testing::writeSenseVoiceModels(dir / "Sonvexa" / "Models" / "sensevoice-small");
  auto loaded = SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16);
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
  // With the files in place, download succeeds even offline, so it doesn't need the network for a
  // complete folder.
  auto present = SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16);
  EXPECT_TRUE(present);
  models::ModelHub::setOfflineMode(false);
  if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace sonvexa::asr
