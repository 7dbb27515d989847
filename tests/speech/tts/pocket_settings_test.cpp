// PocketTTS settings, error texts and the language-pack constants and voice reader.
#include <gtest/gtest.h>

#include <unordered_set>

#include "pocket_fixtures.h"
#include "speech/tts/pocket/pocket_tts_constants_loader.h"
#include "speech/tts/pocket/pocket_tts_settings.h"
#include "support/temp_dir.h"

using namespace sonvexa::tts;
using namespace pocket_test;
namespace fs = std::filesystem;

// Checks the plain-value side of PocketTTS (error texts, language and placement names,
// compute-unit choices) and then the loader that turns files on disk into constants and voice
// snapshots. The loader tests share one fixture: a test writes a pack or a single voice file under
// a temporary root, damages it when a failure is wanted, calls the loader on that root, and
// compares the error case, message and detail. The small JSON builders in the anonymous namespace
// write safetensors headers by hand, so that a header can disagree with the data behind it.
// Message texts are compared literally, so rewording one in the loader breaks these tests.
TEST(PocketTtsSettings, ErrorDescriptionsFollowTheCase) {
  // The second argument is placed inside the wording of the case, so a whole phrase passed as the
  // model name gives this doubled sentence. It is pinned as it stands.
  EXPECT_EQ(pocketTtsError(PocketTtsError::ModelNotFound, "PocketTTS model not initialized").message,
            "Model PocketTTS model not initialized not found");
  EXPECT_EQ(pocketTtsError(PocketTtsError::DownloadFailed, "x").message, "Download failed: x");
  EXPECT_EQ(pocketTtsError(PocketTtsError::CorruptedModel, "m").message, "Model m is corrupted");
  // The text reads like a ModelNotFound error, yet the case must still be ProcessingFailed.
  // Callers tell errors apart with is(), not by searching the message.
  auto e = pocketTtsError(PocketTtsError::ProcessingFailed, "Model y not found");
  EXPECT_EQ(e.message, "Processing failed: Model y not found");
  EXPECT_TRUE(e.is(PocketTtsError::ProcessingFailed));
}

TEST(PocketTtsSettings, LanguagesAndPlacementsParseExactly) {
  // The parser takes only the full raw value. There is no bare "french", since French exists here
  // only with the "_24l" suffix, and a change of letter case is refused too.
  EXPECT_FALSE(pocketTtsLanguageFromRaw("french"));
  EXPECT_FALSE(pocketTtsLanguageFromRaw("English"));
  EXPECT_FALSE(pocketTtsLanguageFromRaw("french_24L"));
  EXPECT_EQ(pocketTtsLanguageFromRaw("french_24l"), PocketTtsLanguage::French24L);
  // The accepted spelling is "ane-state" with a hyphen; the camel-case form must not parse as an
  // alias.
  EXPECT_FALSE(pocketTtsPlacementFromRaw("aneState"));
  // The published spellings, which stored choices use.
  const std::pair<PocketTtsModelPlacement, const char*> placements[] = {
      {PocketTtsModelPlacement::Gpu, "gpu"},
      {PocketTtsModelPlacement::Accelerator, "ane"},
      {PocketTtsModelPlacement::AcceleratorState, "ane-state"}};
  for (const auto& [placement, raw] : placements) {
    EXPECT_EQ(rawValue(placement), raw);
    EXPECT_EQ(pocketTtsPlacementFromRaw(raw), placement) << raw;
  }
  EXPECT_EQ(computeUnitsName(MlComputeUnits::CpuAndAccelerator), "cpuAndNeuralEngine");
  // The loop below would pass on an empty or shortened list, so the count is fixed first.
  ASSERT_EQ(allPocketTtsLanguages().size(), 10u);
  for (auto language : allPocketTtsLanguages()) {
    const std::string raw(rawValue(language));
    EXPECT_EQ(pocketTtsLanguageFromRaw(raw), language);
    EXPECT_EQ(repoSubdirectory(language), "v2.1/" + raw);
    // The "_24l" suffix is what separates the 24-layer packs from the 6-layer ones. A new language
    // whose raw value breaks this pattern would need this rule changed as well.
    const bool big = raw.ends_with("_24l");
    EXPECT_EQ(transformerLayers(language), big ? 24 : 6) << raw;
  }
}

TEST(PocketTtsSettings, ComputeUnitChoices) {
  EXPECT_EQ(PocketTtsComputeUnits::defaults(),
            (PocketTtsComputeUnits{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // Setting every stage to All is not the same as leaving every stage unset: an unset stage is
  // resolved later from the placement, while an explicit choice is kept.
  EXPECT_NE(PocketTtsComputeUnits::uniform(MlComputeUnits::All), PocketTtsComputeUnits::defaults());
  auto avoid = PocketTtsComputeUnits::avoidAccelerator();
  EXPECT_EQ(avoid.mimiDecoder, MlComputeUnits::CpuOnly);
  EXPECT_EQ(avoid.mimiEncoder, MlComputeUnits::CpuAndGpu);
  // An unset flow LM choice resolves by placement: Gpu gives All, and AcceleratorState gives
  // CpuAndAccelerator.
  EXPECT_EQ(PocketTtsComputeUnits::defaults().flowLMOrDefault(PocketTtsModelPlacement::Gpu), MlComputeUnits::All);
  EXPECT_EQ(PocketTtsComputeUnits::defaults().flowLMOrDefault(PocketTtsModelPlacement::AcceleratorState),
            MlComputeUnits::CpuAndAccelerator);
  // A value outside the enum must still give a readable name, so the number itself is printed
  // instead of the lookup failing.
  EXPECT_EQ(computeUnitsName(static_cast<MlComputeUnits>(7)), "unknown(7)");
  EXPECT_EQ(computeUnitsName(MlComputeUnits::CpuAndGpu), "cpuAndGPU");
  // Needs both a hash and equality for the type. The two entries differ in their fields, so
  // neither may swallow the other.
  std::unordered_set<PocketTtsComputeUnits> set{PocketTtsComputeUnits::defaults(),
                                                PocketTtsComputeUnits::uniform(MlComputeUnits::CpuOnly)};
  EXPECT_EQ(set.size(), 2u);
}

// GoogleTest builds a new fixture object for each test, so every test gets its own directory. The
// loader is given root() and looks in constants_bin below it by itself, which is why the tests
// write to constants() but pass root().
class PocketTtsConstantsTest : public ::testing::Test {
 protected:
  dorvu::test::TempDir dir;
  fs::path root() const { return dir.path() / "english"; }
  fs::path constants() const { return root() / "constants_bin"; }
};

TEST_F(PocketTtsConstantsTest, LoadsACompletePack) {
  writeConstants(root());
  auto bundle = PocketTtsConstantsLoader::load(root());
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_EQ(bundle->bosEmbedding.size(), 32u);
  // The table has no fixed row count: any whole number of 1024-value rows is accepted, here three.
  // Index 2 * 1024 is therefore the first value of row 2.
  EXPECT_EQ(bundle->textEmbedTable.size(), 3u * 1024);
  EXPECT_EQ(bundle->textEmbedTable[2 * 1024], 2.0f);
  // The begin-before-voice row is optional. A pack without it loads, and the field stays empty.
  EXPECT_FALSE(bundle->bosBeforeVoice);
  ASSERT_TRUE(bundle->tokenizer);
  EXPECT_EQ(bundle->tokenizer->encode("ab"), (std::vector<int>{1, 2, 3}));
}

TEST_F(PocketTtsConstantsTest, FloatFileSizes) {
  struct Case {
    const char* file;
    size_t bytes;
    bool ok;
    std::string name;
    std::string detail;
  };
  // Sizes are counted in whole 4-byte floats, with leftover bytes dropped. So 131 bytes still
  // count as 32 floats and pass, while 132 bytes make 33 and fail. The embedding table must hold a
  // non-zero multiple of 1024: 3 bytes give 0 floats and 4100 bytes give 1025, and both are
  // refused. The begin-before-voice file may be absent, but once present it must hold exactly 1024
  // floats, and 4000 bytes give only 1000.
  const Case cases[] = {
      {"bos_emb.bin", 128, true, "", ""},
      {"bos_emb.bin", 131, true, "", ""},
      {"bos_emb.bin", 132, false, "bos_emb", "expected 32, actual 33"},
      {"text_embed_table.bin", 3, false, "text_embed_table", "expected 1024, actual 0"},
      {"text_embed_table.bin", 4096, true, "", ""},
      {"text_embed_table.bin", 4100, false, "text_embed_table", "expected 1024, actual 1025"},
      {"bos_before_voice.bin", 4000, false, "bos_before_voice", "expected 1024, actual 1000"},
      {"bos_before_voice.bin", 4096, true, "", ""},
  };
  for (const auto& c : cases) {
    // A complete pack is written first and one file is then overwritten, so the size under test is
    // the only thing that can make the load fail.
    writeConstants(root());
    writeBytes(constants() / c.file, std::string(c.bytes, '\0'));
    auto bundle = PocketTtsConstantsLoader::load(root());
    // This has to be an ASSERT, because the lines below read error(), which has meaning only on a
    // failed result.
    ASSERT_EQ(bool(bundle), c.ok) << c.file << " " << c.bytes;
    if (!c.ok) {
      EXPECT_TRUE(bundle.error().is(PocketTtsLoadError::InvalidSize));
      EXPECT_EQ(bundle.error().message, c.name);
      EXPECT_EQ(bundle.error().detail, c.detail);
    }
    // The begin-before-voice file is not part of the basic pack, so rewriting the pack would not
    // replace one left behind by an earlier case.
    fs::remove_all(root());
  }
}

TEST_F(PocketTtsConstantsTest, MissingFilesAndBadTokenizer) {
  for (const char* file : {"bos_emb.bin", "text_embed_table.bin", "tokenizer.model"}) {
    // Rewriting the whole pack brings back the file removed in the previous round, so exactly one
    // file is missing each time.
    writeConstants(root());
    fs::remove(constants() / file);
    auto bundle = PocketTtsConstantsLoader::load(root());
    ASSERT_FALSE(bundle);
    EXPECT_TRUE(bundle.error().is(PocketTtsLoadError::FileNotFound));
    // Float files are reported by their stem ("bos_emb"), the tokenizer by its full file name.
    EXPECT_EQ(bundle.error().message,
              std::string(file) == "tokenizer.model" ? "tokenizer.model" : fs::path(file).stem().string());
  }
  // The last round of the loop left only the tokenizer missing. Writing unparsable bytes in its
  // place makes the pack complete again, so the failure must be TokenizerLoadFailed and not
  // FileNotFound.
  writeBytes(constants() / "tokenizer.model", "\x0a\xff\xff\xff");
  auto bundle = PocketTtsConstantsLoader::load(root());
  ASSERT_FALSE(bundle);
  EXPECT_TRUE(bundle.error().is(PocketTtsLoadError::TokenizerLoadFailed));
}

TEST_F(PocketTtsConstantsTest, LoadsAVoiceSnapshot) {
  // Only the voice file is written: loadVoice does not need the rest of the pack. The file has two
  // layers and a sequence length of 3.
  writeBytes(constants() / "alba2.safetensors", voiceFile(2, 3));
  // Dots, slashes and hyphens are dropped from the name, so "../alba-2" becomes "alba2" and is
  // looked up inside constants_bin.
  auto voice = PocketTtsConstantsLoader::loadVoice("../alba-2", root());
  ASSERT_TRUE(voice) << voice.error().message;
  ASSERT_TRUE(voice->cacheSnapshot);
  // A voice that comes as a cache snapshot carries no audio prompt; the two forms are
  // alternatives.
  EXPECT_EQ(voice->promptLength, 0);
  EXPECT_TRUE(voice->audioPrompt.empty());
  const auto& snap = *voice->cacheSnapshot;
  EXPECT_EQ(snap.cacheSeqLen, 3);
  ASSERT_EQ(snap.layers.size(), 2u);
  // The offset is read from its own tensor and need not equal the sequence length: here it is 11
  // while the cache holds 3 positions.
  EXPECT_EQ(snap.layers[1].offset, 11);
  ASSERT_EQ(snap.layers[1].cache.size(), 2u * 3 * 16 * 64);
  EXPECT_EQ(snap.layers[1].cache[5], 1005.0f);

  // Nothing is left of this name after cleaning, which is an error of its own. The message quotes
  // the name as it was given, not the empty result.
  auto bad = PocketTtsConstantsLoader::loadVoice("-/.", root());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid voice name: -/.");
  auto missing = PocketTtsConstantsLoader::loadVoice("marius", root());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "marius.safetensors");
  // Letters and digits outside ASCII are kept along with the underscore; only the exclamation mark
  // goes.
  EXPECT_EQ(PocketTtsConstantsLoader::sanitiseVoiceName("cos\u00e9_\u0663x!"), "cos\u00e9_\u0663x");
}

namespace {

// Builds one header member. The shape is pasted in as raw JSON and the offsets are not checked
// against it, so a caller can describe a tensor that contradicts its data. Offsets count from the
// start of the data section, with e exclusive.
std::string entry(const std::string& key, const std::string& dtype, const std::string& shape, int64_t b, int64_t e) {
  return "\"" + key + "\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape + ",\"data_offsets\":[" + std::to_string(b) +
         "," + std::to_string(e) + "]}";
}

// Sequence length 1, so 2 * 16 * 64 = 2048 values or 8192 bytes. The span stays that long whatever
// dtype is named, so a wrong dtype is the only thing wrong with the entry.
std::string cacheEntry(int layer, int64_t b, const std::string& dtype = "F32") {
  return entry("transformer.layers." + std::to_string(layer) + ".self_attn/cache", dtype, "[2,1,1,16,64]", b,
               b + 2 * 16 * 64 * 4);
}
std::string offsetEntry(int layer, int64_t b, const std::string& shape = "[1]") {
  return entry("transformer.layers." + std::to_string(layer) + ".self_attn/offset", "I64", shape, b, b + 8);
}

}  // namespace

TEST_F(PocketTtsConstantsTest, RejectsDamagedVoiceFiles) {
  const int64_t c = 2 * 16 * 64 * 4;  // one layer's cache bytes with T = 1
  // Room for the three caches and three 8-byte offsets of the largest case, so a span runs past
  // the end only in the case meant to do so.
  const std::string data(static_cast<size_t>(4 * c + 64), '\0');
  struct Case {
    std::string file;
    std::string message;
    std::string detail;
  };
  // The cases follow the reader inwards: length prefix, JSON header, single entries, the set of
  // layers, then shapes. A 3-byte file cannot hold the 8-byte prefix, and a prefix of 10 over a
  // 10-byte file would put the header's end at byte 18. Caches for layers 0, 1 and 3 leave a gap
  // at 2, and a layer -1 fails because counting starts at 0. In the last case the span holds 8192
  // / 4 = 2048 values but a sequence length of 2 needs 4096.
  const Case cases[] = {
      {"abc", "v.safetensors: too small", "expected 8, actual 3"},
      {u64le(0x8000000000000001ull) + "{}", "v.safetensors: header length 9223372036854775809 exceeds Int.max", ""},
      {u64le(10) + "{}", "v.safetensors: header overflow", "expected 10, actual 10"},
      {safetensors("{nope"), "v.safetensors: header JSON parse failed: ", ""},
      {safetensors("[1]"), "v.safetensors: header is not a JSON object", ""},
      {safetensors("{}"), "v.safetensors: no transformer.layers.*.self_attn/cache entries", "expected 1, actual 0"},
      {safetensors("{\"__metadata__\":{\"a\":\"b\"}}"),
       "v.safetensors: no transformer.layers.*.self_attn/cache entries", ""},
      {safetensors("{\"x\":{}}"), "v.safetensors: malformed entry 'x'", ""},
      {safetensors("{\"x\":{\"dtype\":\"F32\",\"shape\":[\"a\"],\"data_offsets\":[0,0]}}"),
       "v.safetensors: bad shape for 'x'", ""},
      {safetensors("{\"x\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,\"a\"]}}"),
       "v.safetensors: bad offsets for 'x'", ""},
      {safetensors("{" + entry("x", "F32", "[1]", 8, 4) + "}", data), "v.safetensors: negative span for 'x'",
       "expected 8, actual 4"},
      {safetensors("{" + entry("x", "F32", "[1]", 0, 999999) + "}", data), "v.safetensors: tensor 'x' overflows file",
       ""},
      {safetensors("{" + cacheEntry(0, 0) + "," + cacheEntry(1, c) + "," + offsetEntry(0, 2 * c) + "}", data),
       "v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])", ""},
      {safetensors("{" + cacheEntry(0, 0) + "," + cacheEntry(1, c) + "," + cacheEntry(3, 2 * c) + "," +
                       offsetEntry(0, 3 * c) + "," + offsetEntry(1, 3 * c + 8) + "," + offsetEntry(3, 3 * c + 16) + "}",
                   data),
       "v.safetensors: layer indices not contiguous (gap at 2)", "expected 2, actual 3"},
      {safetensors("{" + cacheEntry(-1, 0) + "," + offsetEntry(-1, c) + "}", data),
       "v.safetensors: layer indices not contiguous (gap at 0)", "expected 0, actual -1"},
      {safetensors("{" + cacheEntry(0, 0, "F16") + "," + offsetEntry(0, c) + "}", data),
       "v.safetensors: layer 0 cache dtype F16 (want F32)", ""},
      {safetensors("{" + cacheEntry(0, 0) + "," + offsetEntry(0, c, "[1,1]") + "}", data),
       "v.safetensors: layer 0 offset shape/dtype unexpected ([1, 1], I64)", ""},
      {safetensors("{" + entry("transformer.layers.0.self_attn/cache", "F32", "[2,1,1,8,64]", 0, c) + "," +
                       offsetEntry(0, c) + "}",
                   data),
       "v.safetensors: unexpected cache shape [2, 1, 1, 8, 64]", ""},
      {safetensors("{" + entry("transformer.layers.0.self_attn/cache", "F32", "[2,1,2,16,64]", 0, c) + "," +
                       offsetEntry(0, c) + "}",
                   data),
       "v.safetensors: layer 0 cache holds 2048 values, its shape needs 4096", ""},
  };
  for (const auto& k : cases) {
    writeBytes(constants() / "v.safetensors", k.file);
    auto voice = PocketTtsConstantsLoader::loadVoice("v", root());
    ASSERT_FALSE(voice) << k.message;
    // Only the start is compared, because the JSON parse message goes on with text that is not
    // pinned here.
    EXPECT_TRUE(voice.error().message.starts_with(k.message)) << voice.error().message << " / " << k.message;
    // An empty detail in the table means "not checked", not "must be empty".
    if (!k.detail.empty()) {
      EXPECT_EQ(voice.error().detail, k.detail) << k.message;
    }
  }
}

TEST_F(PocketTtsConstantsTest, LeadingZeroLayerIndexCountsAsThatLayer) {
  const int64_t c = 2 * 16 * 64 * 4;
  // Two caches followed by two 8-byte offsets fill the data section exactly, so both layers have
  // complete tensors and only the spelling "01" is unusual.
  const std::string data(static_cast<size_t>(2 * c + 16), '\0');
  writeBytes(constants() / "v.safetensors",
             safetensors("{" + cacheEntry(0, 0) + "," +
                             entry("transformer.layers.01.self_attn/cache", "F32", "[2,1,1,16,64]", c, 2 * c) + "," +
                             offsetEntry(0, 2 * c) + "," +
                             entry("transformer.layers.01.self_attn/offset", "I64", "[1]", 2 * c + 8, 2 * c + 16) +
                             ",\"other\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[0,0]}}",
                         data));
  auto voice = PocketTtsConstantsLoader::loadVoice("v", root());
  ASSERT_TRUE(voice) << voice.error().message;
  // "01" is read as the number 1, which pairs its cache with its offset and continues from layer
  // 0. The unrelated tensor "other" is skipped and adds no layer.
  EXPECT_EQ(voice->cacheSnapshot->layers.size(), 2u);
}
