// Supertonic-3 configuration, vector-estimator choice, voices, voice-style files and the
// engine's error messages.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/models/model_names.h"
#include "speech/tts/supertonic3/supertonic3_constants.h"
#include "speech/tts/supertonic3/supertonic3_types.h"
#include "support/temp_dir.h"
#include "supertonic3_test_stages.h"

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;

// The input holds unknown keys beside and inside both sections, one of them an array, and each of
// the four values differs from its default, so a field left at its default would show.
TEST(Supertonic3Config, DecodesTheFourNumbersAndIgnoresTheRest) {
  auto c = Supertonic3Config::decode(
      R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256, "extra": 1},
          "ttl": {"chunk_compress_factor": 4, "latent_dim": 32, "n": [1]}, "tts_version": "3"})");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->ae.sampleRate, 24000);
  EXPECT_EQ(c->ae.baseChunkSize, 256);
  EXPECT_EQ(c->ttl.chunkCompressFactor, 4);
  EXPECT_EQ(c->ttl.latentDim, 32);
  // The unknown keys are gone after encoding, so the round trip is compared as a record and not as
  // text.
  auto again = Supertonic3Config::decode(c->encode());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c);
  // Exact text: the key order and the lack of spaces are part of what is checked, so a change of
  // the writer's formatting fails here.
  EXPECT_EQ(Supertonic3Config::defaults().encode(),
            R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})");
}

TEST(Supertonic3Config, RefusesMissingOrUnusableValues) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no latent_dim", R"({"ae": {"sample_rate": 1, "base_chunk_size": 1}, "ttl": {"chunk_compress_factor": 1}})"},
      {"no ae", R"({"ttl": {"chunk_compress_factor": 1, "latent_dim": 1}})"},
      {"not an object", "[1, 2]"},
      {"not JSON", "{\"ae\": "},
      {"text value",
       R"({"ae": {"sample_rate": "44100", "base_chunk_size": 1}, "ttl": {"chunk_compress_factor": 1, "latent_dim": 1}})"},
      {"fraction",
       R"({"ae": {"sample_rate": 44100.5, "base_chunk_size": 1}, "ttl": {"chunk_compress_factor": 1, "latent_dim": 1}})"},
      // Zero would divide the frame arithmetic by zero; negatives make no frame.
      {"zero chunk",
       R"({"ae": {"sample_rate": 44100, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 1, "latent_dim": 1}})"},
      {"negative rate",
       R"({"ae": {"sample_rate": -1, "base_chunk_size": 1}, "ttl": {"chunk_compress_factor": 1, "latent_dim": 1}})"},
  };
  // Each input must come back as an error result. The name is printed because all cases share one
  // expectation.
  for (const auto& [name, text] : cases) {
    auto c = Supertonic3Config::decode(text);
    EXPECT_FALSE(c) << name;
  }
}

// Bucketed choices give keys starting with "ane-", dynamic ones "dyn-", and the fp16 choice has no
// key at all, which the downloads treat as the plain estimator.
TEST(Supertonic3Choices, VariantKeysAndEquality) {
  using VE = Supertonic3VectorEstimator;
  using Q = Supertonic3Quantization;
  EXPECT_EQ(VE::defaultChoice().veVariant(), "ane-int4");
  EXPECT_EQ(VE::fp16Dynamic().veVariant(), std::nullopt);
  EXPECT_EQ(VE::dynamic(Q::int8).veVariant(), "dyn-int8");
  EXPECT_EQ(VE::dynamic(Q::int6).veVariant(), "dyn-int6");
  // The quantization is the same here and the kind differs; the next line holds the kind and
  // changes the quantization, so equality must look at both.
  EXPECT_NE(VE::dynamic(Q::int8), VE::bucketed(Q::int8));
  EXPECT_NE(VE::bucketed(Q::int8), VE::bucketed(Q::int4));
  EXPECT_EQ(VE::fp16Dynamic(), VE::fp16Dynamic());
  EXPECT_EQ(quantizationFromRaw("int6"), Q::int6);
  // Raw values are matched with case, so a capitalised name is no quantization.
  EXPECT_EQ(quantizationFromRaw("INT6"), std::nullopt);

  // The key decides the vector-estimator files of the download.
  namespace names = models::ModelNames::Supertonic3;
  const auto ane = names::requiredFiles(VE::bucketed(Q::int8).veVariant());
  EXPECT_TRUE(ane.count("VectorEstimatorVariants/VectorEstimator_L128_int8.mlmodelc"));
  EXPECT_TRUE(ane.count("VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc"));
  // The size catches an extra file, such as the plain estimator beside the bucketed ones, that the
  // lookups above would not notice.
  EXPECT_EQ(ane.size(), 8u);
  const auto dyn = names::requiredFiles(VE::dynamic(Q::int4).veVariant());
  EXPECT_TRUE(dyn.count("VectorEstimatorVariants/VectorEstimator_int4.mlmodelc"));
  EXPECT_TRUE(names::requiredFiles(VE::fp16Dynamic().veVariant()).count("VectorEstimator.mlmodelc"));
}

// Lookup by name accepts either case, while lookup by raw value wants the exact spelling: "f2" is
// found by the first and refused by the second.
TEST(Supertonic3Choices, VoicesByRawValueAndByName) {
  EXPECT_EQ(voiceFromName("f2"), Supertonic3Voice::f2);
  EXPECT_EQ(voiceFromName("M3"), Supertonic3Voice::m3);
  EXPECT_EQ(voiceFromName("F6"), std::nullopt);
  EXPECT_EQ(voiceFromRaw("f2"), std::nullopt);
  EXPECT_EQ(voiceFromRaw("F2"), Supertonic3Voice::f2);
  EXPECT_EQ(fileName(Supertonic3Voice::m1), "voice_styles/M1.json");
  EXPECT_EQ(kDefaultSupertonic3Voice, Supertonic3Voice::m1);
  // Asserted first, because back() on an empty list would be undefined.
  ASSERT_EQ(allVoices().size(), 10u);
  EXPECT_EQ(rawValue(allVoices().back()), "M5");
}

TEST(Supertonic3VoiceStyleFile, LoadsAndFlattensInRowMajorOrder) {
  dorvu::test::TempDir dir;
  const fs::path file = dir.path() / "M3.json";
  // The last two arguments are the first value and the step, so the element at flat index i is 0.5
  // times i and its value tells its position.
  supertonic3_test::writeText(file, supertonic3_test::voiceJson({1, 50, 256}, {1, 8, 16}, 0.0f, 0.5f));
  auto style = Supertonic3VoiceStyle::load(file);
  ASSERT_TRUE(style) << style.error().message;
  EXPECT_EQ(style->name, "M3");
  EXPECT_EQ(style->ttlDims, (std::vector<int64_t>{1, 50, 256}));
  EXPECT_EQ(style->dpDims, (std::vector<int64_t>{1, 8, 16}));
  // The sizes are asserted before the indexing below, so a short array ends the test instead of
  // being read past its end.
  ASSERT_EQ(style->ttlValues.size(), 50u * 256u);
  ASSERT_EQ(style->dpValues.size(), 128u);
  EXPECT_FLOAT_EQ(style->ttlValues[0], 0.0f);
  // Row 1, column 1 lies at 1 * 256 + 1 = 257 in row-major order, and 257 * 0.5 = 128.5.
  // Column-major order would put another element there.
  EXPECT_FLOAT_EQ(style->ttlValues[257], 128.5f);  // row 1, column 1
  // The same position with 16 columns: 1 * 16 + 1 = 17, and 17 * 0.5 = 8.5.
  EXPECT_FLOAT_EQ(style->dpValues[17], 8.5f);

  // Only the last extension goes; short data still loads (the pipeline rejects it later).
  const fs::path dotted = dir.path() / "my.voice.json";
  // The dims promise 12800 values and the data holds one; loading checks the dims but does not
  // compare them with the count.
  supertonic3_test::writeText(dotted, R"({"style_ttl": {"data": [[[1]]], "dims": [1, 50, 256], "type": "f"},
      "style_dp": {"data": [], "dims": [1, 8, 16], "type": "f"}})");
  auto short_ = Supertonic3VoiceStyle::load(dotted);
  ASSERT_TRUE(short_) << short_.error().message;
  EXPECT_EQ(short_->name, "my.voice");
  EXPECT_EQ(short_->ttlValues, std::vector<float>{1.0f});

  // Encoding keeps the file's key order and decodes back to the same record.
  auto data = Supertonic3VoiceStyleData::decode(supertonic3_test::voiceJson({1, 1, 2}, {1, 1, 1}, 0.5f, 1.0f));
  ASSERT_TRUE(data);
  const std::string encoded = data->encode();
  // 0.5 and 1.5 are exact in binary, so their printed form is certain. The prefix runs into
  // style_dp to show that it follows style_ttl.
  EXPECT_EQ(encoded.rfind(R"({"style_ttl":{"data":[[[0.5,1.5]]],"dims":[1,1,2],"type":"float32"},"style_dp":)", 0), 0u)
      << encoded;
  EXPECT_EQ(Supertonic3VoiceStyleData::decode(encoded).value(), *data);
}

// Separates two kinds of failure: a file that is absent or cannot be decoded, and one that decodes
// but has the wrong dims.
TEST(Supertonic3VoiceStyleFile, ReportsWhatIsWrong) {
  dorvu::test::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    Supertonic3Error kind;
    // Only the beginning is compared, since the load failures go on with the temporary path and
    // the parser's own words.
    std::string messageStart;
  };
  const std::string at = "Supertonic3 voice style load failed at ";
  // Where both shapes are wrong the style_ttl message is expected, so that shape must be checked
  // first. The last case has the right number of values, 128 either way, and is still refused
  // because the order of the dims counts.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, Supertonic3Error::VoiceStyleLoadFailed, at},
      {"not JSON", "{not json", Supertonic3Error::VoiceStyleLoadFailed, at},
      {"no type",
       R"({"style_ttl": {"data": [], "dims": [1, 50, 256]}, "style_dp": {"data": [], "dims": [1, 8, 16], "type": "f"}})",
       Supertonic3Error::VoiceStyleLoadFailed, at},
      {"ttl dims", supertonic3_test::voiceJson({50, 256}, {1, 8, 16}), Supertonic3Error::VoiceStyleShapeMismatch,
       "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]"},
      {"both wrong", supertonic3_test::voiceJson({1, 50, 128}, {1, 4, 16}), Supertonic3Error::VoiceStyleShapeMismatch,
       "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]"},
      {"dp dims", supertonic3_test::voiceJson({1, 50, 256}, {1, 16, 8}), Supertonic3Error::VoiceStyleShapeMismatch,
       "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 16, 8]"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path() / (std::string(c.name) + ".json");
    // The case without content writes nothing, so the load meets a path that does not exist.
    if (c.content) supertonic3_test::writeText(file, *c.content);
    auto r = Supertonic3VoiceStyle::load(file);
    // Must stop the test, because the lines after it read the error, which a successful result
    // does not have.
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(c.kind)) << c.name;
    EXPECT_EQ(r.error().message.rfind(c.messageStart, 0), 0u) << c.name << ": " << r.error().message;
    // Only a file that could be opened gets as far as decoding, so the missing one is left out.
    // The shape errors carry no path and are left out too.
    if (c.kind == Supertonic3Error::VoiceStyleLoadFailed && c.content) {
      EXPECT_NE(r.error().message.find(file.string() + ": decode: "), std::string::npos) << r.error().message;
    }
  }
}

TEST(Supertonic3Errors, MessagesBeginWithTheEngineName) {
  namespace E = Supertonic3Errors;
  EXPECT_EQ(E::modelFileNotFound("Vocoder.mlmodelc").message, "Supertonic3 model file not found: Vocoder.mlmodelc");
  EXPECT_EQ(E::corruptedModel("A.mlmodelc", "bad").message, "Supertonic3 model appears corrupted: A.mlmodelc (bad)");
  EXPECT_EQ(E::downloadFailed("x").message, "Supertonic3 download failed: x");
  EXPECT_EQ(E::unicodeIndexerLoadFailed("y").message, "Supertonic3 unicode_indexer.json load failed: y");
  EXPECT_EQ(E::configLoadFailed("z").message, "Supertonic3 tts.json load failed: z");
  // The actual length comes first and the limit second; both are plain integers, so swapped
  // arguments would compile and only the text would show it.
  EXPECT_EQ(E::textTooLong(80, 70).message, "Supertonic3 input chunk has 80 chars; max chunk length is 70.");
  EXPECT_EQ(E::inferenceFailed("vocoder", "boom").message, "Supertonic3 vocoder inference failed: boom");
  // The first argument is the tensor's name and the second "tensor" belongs to the fixed text,
  // hence the doubled word.
  EXPECT_EQ(E::invalidTensorShape("tensor", "[1, 2]", "len=3").message,
            "Supertonic3 tensor tensor shape mismatch: expected [1, 2], got len=3");
  EXPECT_EQ(E::notInitialized().message, "Supertonic3 manager has not been initialized. Call initialize() first.");
  EXPECT_EQ(E::emptyText().message, "Supertonic3 received empty text after normalization.");
  // Callers can tell errors apart by kind as well as by text, so the kind is checked here beside
  // the message.
  EXPECT_TRUE(E::emptyText().is(Supertonic3Error::EmptyText));
}
