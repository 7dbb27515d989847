// Variants, errors, the phoneme vocabulary, voice packs and the safetensors reader.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "kokoro_test_bundles.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"
#include "speech/tts/kokoro/kokoro_voice_pack.h"
#include "speech/tts/kokoro/safetensors_reader.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;
using dorvu::test::TempDir;

// Truncating lets a test reuse one path for many cases. The temporary stream is destroyed at the
// end of the statement, so the bytes are flushed before the caller reads the file back.
void writeBytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Raw values are case-sensitive, and their order here must follow allCases. The english list spans
// several languages, hence a zm_ voice in it. The mandarin default, zf_001, is the fourth entry of
// its list, so the default cannot be taken as the first voice.
TEST(KokoroVariants, RawValuesAndVoices) {
  const std::vector<std::string> raws = {"english", "mandarin", "japanese", "spanish", "french"};
  ASSERT_EQ(KokoroVariants::allCases().size(), 5u);
  for (size_t i = 0; i < raws.size(); ++i) {
    EXPECT_EQ(KokoroVariants::rawValue(KokoroVariants::allCases()[i]), raws[i]);
    EXPECT_EQ(KokoroVariants::fromRawValue(raws[i]), KokoroVariants::allCases()[i]);
  }
  EXPECT_FALSE(KokoroVariants::fromRawValue("English"));
  EXPECT_FALSE(KokoroVariants::fromRawValue("german"));
  EXPECT_EQ(KokoroVariants::knownVoices(KokoroVariant::french), std::vector<std::string>{"ff_siwis"});
  const auto& en = KokoroVariants::knownVoices(KokoroVariant::english);
  EXPECT_EQ(en.size(), 54u);
  EXPECT_NE(std::find(en.begin(), en.end(), "zm_yunyang"), en.end());
  const auto& zh = KokoroVariants::knownVoices(KokoroVariant::mandarin);
  EXPECT_EQ(zh.size(), 103u);
  EXPECT_EQ(zh[3], "zf_001");
  EXPECT_EQ(zh.back(), "zm_100");
  EXPECT_TRUE(KokoroVariants::useVoicesSubdir(KokoroVariant::japanese));
  EXPECT_FALSE(KokoroVariants::useVoicesSubdir(KokoroVariant::spanish));
  EXPECT_EQ(KokoroVariants::defaultVoice(KokoroVariant::mandarin), "zf_001");
}

// The reading's language picks the variant whose models and front end are downloaded and used.
TEST(KokoroVariants, TheLanguagePicksTheVariant) {
  using V = KokoroVariant;
  // Just the part before "-" or "_" counts, whatever its case, so "EN_us" is english and
  // "fr_CA.UTF-8" is french. A variant's raw value is not a language code: "english" matches
  // nothing, and neither does the cut-off "e".
  const std::pair<std::string_view, std::optional<V>> cases[] = {
      {"en", V::english},     {"en-GB", V::english},     {"EN_us", V::english},      {"es", V::spanish},
      {"es-MX", V::spanish},  {"fr", V::french},         {"fr_CA.UTF-8", V::french}, {"ja", V::japanese},
      {"ja-JP", V::japanese}, {"zh", V::mandarin},       {"zh-Hans", V::mandarin},   {"zh_TW", V::mandarin},
      {"cmn", V::mandarin},   {"sv", std::nullopt},      {"de", std::nullopt},       {"", std::nullopt},
      {"e", std::nullopt},    {"english", std::nullopt},
  };
  for (const auto& [code, variant] : cases) EXPECT_EQ(KokoroVariants::forLanguage(code), variant) << code;
  // Each variant's own language code must lead back to it, so a new variant needs an entry in both
  // mappings.
  for (V v : KokoroVariants::allCases()) EXPECT_EQ(KokoroVariants::forLanguage(KokoroVariants::languageCode(v)), v);
}

// Each case checks the code and the full text separately, since callers may branch on the one and
// show the other.
TEST(KokoroErrors, Descriptions) {
  struct Case {
    Error error;
    KokoroError code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {KokoroErrors::voiceNotFound("xx", KokoroVariant::spanish, KokoroConstants::spanishVoices()),
       KokoroError::voiceNotFound,
       "Kokoro voice 'xx' is not available for the spanish variant. Available: ef_dora, em_alex, em_santa"},
      {KokoroErrors::phonemeSequenceTooLong(600), KokoroError::phonemeSequenceTooLong,
       "Kokoro phoneme sequence has 600 characters (max 510)."},
      {KokoroErrors::acousticFramesExceedCap(2001, 2000), KokoroError::acousticFramesExceedCap,
       "Kokoro PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input."},
      {KokoroErrors::vocabMissing("/tmp/x/vocab.json"), KokoroError::vocabMissing,
       "Kokoro vocab.json not found at /tmp/x/vocab.json."},
      {KokoroErrors::modelNotLoaded("vocab.json"), KokoroError::modelNotLoaded,
       "Kokoro model 'vocab.json' not loaded. Call initialize() first."},
      {KokoroErrors::nonFiniteModelOutput("postAlbert", "duration"), KokoroError::nonFiniteModelOutput,
       "Kokoro stage 'postAlbert' returned non-finite values in 'duration'."},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.error.is(c.code)) << c.text;
    EXPECT_EQ(c.error.message, c.text);
  }
}

// Stage names are case-sensitive. The stages left unset must count as zero in the total: 1 + 2.5 +
// 3 = 6.5.
TEST(KokoroStages, NamesAndBundles) {
  ASSERT_EQ(KokoroStages::allCases().size(), 7u);
  EXPECT_EQ(KokoroStages::fromRawValue("postAlbert"), KokoroStage::postAlbert);
  EXPECT_FALSE(KokoroStages::fromRawValue("PostAlbert"));
  EXPECT_EQ(KokoroStages::bundleName(KokoroStage::tail), "KokoroTail_v2.mlmodelc");
  EXPECT_EQ(KokoroStages::bundleName(KokoroStage::noise), "KokoroNoise_v2.mlmodelc");
  KokoroStageTimings t;
  t.albert = 1;
  t.tail = 2.5;
  t.vocoder = 3;
  EXPECT_DOUBLE_EQ(t.totalMs(), 6.5);
}

TEST(KokoroVocab, LoadSkipsBadEntries) {
  TempDir dir;
  // "e\u0301" is one character of two scalars; "ab" two characters; "5" a string; 1.5 fractional.
  writeBytes(dir / "vocab.json",
             "{\"a\": 5, \"ˈ\": 7, \"ab\": 9, \"x\": \"5\", \"y\": 1.5, \"z\": 3.0, \"\": 4, \"e\u0301\": 11, "
             "\"big\": 9999999999, \"w\": 99999999999}");
  auto v = KokoroVocab::load(dir / "vocab.json");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->size(), 4u);  // a, ˈ, z, e+combining
  // Characters without an id are skipped rather than replaced: the space and the b vanish, leaving
  // 7, 5, 3, 5 between the zeros that open and close each sequence.
  auto ids = v->encode("ˈaz ab");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<int32_t>{0, 7, 5, 3, 5, 0}));
  // The decomposed character never encodes to its id: scalars are looked up one at a time.
  auto decomposed = v->encode("e\u0301");
  ASSERT_TRUE(decomposed);
  EXPECT_EQ(*decomposed, (std::vector<int32_t>{0, 0}));
  // The stress mark takes two bytes in UTF-8, so a length of 2 shows that scalars are counted, not
  // bytes.
  EXPECT_EQ(KokoroVocab::phonemeLength("ˈa"), 2);
}

// Three failures stay distinguishable: no file gives vocabMissing, valid JSON of the wrong shape
// gives vocabParseFailed, and text the parser refuses gives KokoroFileError::ParseFailed.
TEST(KokoroVocab, LoadFailures) {
  TempDir dir;
  auto missing = KokoroVocab::load(dir / "vocab.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(KokoroError::vocabMissing));
  writeBytes(dir / "array.json", "[1, 2]");
  auto array = KokoroVocab::load(dir / "array.json");
  ASSERT_FALSE(array);
  EXPECT_TRUE(array.error().is(KokoroError::vocabParseFailed));
  EXPECT_NE(array.error().message.find("expected top-level JSON object"), std::string::npos);
  writeBytes(dir / "broken.json", "{\"a\": ");
  auto broken = KokoroVocab::load(dir / "broken.json");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(KokoroFileError::ParseFailed));
  // A bare value at the top level fails in the parser, before the shape is looked at.
  for (const char* scalar : {"\"a\"", "5", "null", "true"}) {
    writeBytes(dir / "scalar.json", scalar);
    auto r = KokoroVocab::load(dir / "scalar.json");
    ASSERT_FALSE(r) << scalar;
    EXPECT_TRUE(r.error().is(KokoroFileError::ParseFailed)) << scalar;
  }
}

TEST(KokoroVocab, EncodeLimits) {
  KokoroVocab v({{U"a", 1}});
  auto empty = v.encode("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (std::vector<int32_t>{0, 0}));
  auto unknown = v.encode("qqq");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, (std::vector<int32_t>{0, 0}));
  // 510 ids plus the zero at either end make 512, the longest sequence encode returns.
  auto max = v.encode(repeat("a", 510));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->size(), 512u);
  // 511 scalars fail even though most have no id: the count is of the whole string.
  auto over = v.encode(repeat("q", 510) + "ˈ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Kokoro phoneme sequence has 511 characters (max 510).");
}

// Row n − 1 serves n phonemes, held within 0 to 509: 2 picks row 1, 600 picks row 509, and 0 or −5
// picks row 0. The fixture marks each row with (row + 1) / 1024 in the timbre half and its
// negative in the style half, so a wrong row or swapped halves would show.
TEST(KokoroVoicePack, SliceChoosesRowByPhonemeCount) {
  auto pack = KokoroVoicePack::make(testing::voicePackValues());
  ASSERT_TRUE(pack);
  struct Case {
    int64_t n;
    int row;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{510, 509}, Case{600, 509}, Case{-5, 0}}) {
    const auto s = pack->slice(c.n);
    ASSERT_EQ(s.styleS.size(), 128u);
    ASSERT_EQ(s.styleTimbre.size(), 128u);
    EXPECT_FLOAT_EQ(s.styleTimbre.front(), static_cast<float>(c.row + 1) / 1024.0f) << c.n;
    EXPECT_FLOAT_EQ(s.styleS.back(), -static_cast<float>(c.row + 1) / 1024.0f) << c.n;
  }
}

TEST(KokoroVoicePack, BinaryFileSizes) {
  TempDir dir;
  struct Case {
    size_t bytes;
    std::string message;  // empty: loads
  };
  // A pack is 510 rows × 256 floats × 4 bytes = 522240 bytes. Divisibility by 4 is tested before
  // the element count, so 522241 gets the size message, while 522244 and 0 divide evenly and get
  // the count message.
  const std::vector<Case> cases = {
      {522240, ""},
      {522244, "Kokoro voice pack is invalid: expected 130560 fp32 elements, got 130561"},
      {522241, "Kokoro voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4"},
      {0, "Kokoro voice pack is invalid: expected 130560 fp32 elements, got 0"},
  };
  for (const auto& c : cases) {
    writeBytes(dir / "v.bin", std::string(c.bytes, '\0'));
    auto p = KokoroVoicePack::load(dir / "v.bin");
    if (c.message.empty()) {
      EXPECT_TRUE(p) << c.bytes;
    } else {
      ASSERT_FALSE(p) << c.bytes;
      EXPECT_EQ(p.error().message, c.message);
    }
  }
  auto missing = KokoroVoicePack::load(dir / "none.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(KokoroError::voicePackMissing));
}

// Builds a JSON pack with rows "1" to "510", where row k holds k × 0.001 + c × 0.25 in column c.
// Rows "0" and "511" have the wrong length on purpose: the loader must ignore them. badRow gets
// badLength numbers instead of 256, and a badRow of 0 leaves all rows whole, since k starts at 1.
std::string jsonPack(int badRow, int badLength) {
  std::string s = "{\"0\": [1], \"511\": [], ";
  for (int k = 1; k <= 510; ++k) {
    const int n = k == badRow ? badLength : 256;
    s += "\"" + std::to_string(k) + "\": [";
    for (int c = 0; c < n; ++c) s += (c ? "," : "") + std::to_string(k * 0.001 + c * 0.25);
    s += k == 510 ? "]" : "], ";
  }
  return s + "}";
}

TEST(KokoroVoicePack, JsonFormRoundTripsThroughBinary) {
  TempDir dir;
  auto pack = KokoroVoicePack::loadFromJSON(jsonPack(0, 0));
  ASSERT_TRUE(pack) << pack.error().message;
  writeBytes(dir / "v.bin", pack->binaryData());
  auto back = KokoroVoicePack::load(dir / "v.bin");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->storage(), pack->storage());
  // JSON keys count from 1 and storage rows from 0, so key "17" lands in row 16. Its column 3 is
  // 0.017 + 0.75 = 0.767.
  EXPECT_FLOAT_EQ(pack->storage()[256 * 16 + 3], static_cast<float>(17 * 0.001 + 3 * 0.25));

  // One number too few in a single row refuses the whole pack, and the message gives the JSON key,
  // not the storage row.
  auto shortRow = KokoroVoicePack::loadFromJSON(jsonPack(17, 255));
  ASSERT_FALSE(shortRow);
  EXPECT_EQ(shortRow.error().message,
            "Kokoro voice pack is invalid: JSON voice pack row 17 missing or not 256 numbers");
  auto notObject = KokoroVoicePack::loadFromJSON("[]");
  ASSERT_FALSE(notObject);
  EXPECT_EQ(notObject.error().message, "Kokoro voice pack is invalid: JSON voice pack is not an object");
  // "[]" parses and then fails the shape check above, whereas a bare value already fails in the
  // parser, with a general message that does not mention voice packs.
  for (const char* scalar : {"\"a\"", "5", "null"}) {
    auto r = KokoroVoicePack::loadFromJSON(scalar);
    ASSERT_FALSE(r) << scalar;
    EXPECT_TRUE(r.error().is(KokoroFileError::ParseFailed)) << scalar;
    EXPECT_EQ(r.error().message, "The data couldn't be read because it isn't in the correct format.") << scalar;
  }
}

// Lays out a file as an 8-byte little-endian header length, the JSON header, then the data.
// Shifting byte by byte keeps the order independent of the host: 300 becomes 2C 01 followed by six
// zeros. Nothing is checked, so tests can pass broken headers.
std::string safetensors(const std::string& header, const std::string& data) {
  std::string out(8, '\0');
  uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + header + data;
}

TEST(KokoroSafetensors, VoiceSnapshotLoads) {
  TempDir dir;
  // The 0.25 is added to the fixture's values, so slice(3), which is row 2, must give 3 / 1024 +
  // 0.25. Data offsets count from the end of the header, and the __metadata__ entry must not be
  // taken for a tensor.
  const std::string data = testing::voicePackBytes(0.25f);
  writeBytes(
      dir / "voice.safetensors",
      safetensors("{\"__metadata__\": {\"format\": \"pt\"}, \"voice\": {\"dtype\": \"F32\", \"shape\": [510, 1, 256], "
                  "\"data_offsets\": [0, 522240]}}",
                  data));
  auto pack = KokoroVoicePack::loadFromSafetensors(dir / "voice.safetensors");
  ASSERT_TRUE(pack) << pack.error().message;
  EXPECT_FLOAT_EQ(pack->slice(3).styleTimbre[0], 3.0f / 1024.0f + 0.25f);
}

TEST(KokoroSafetensors, RefusesInconsistentFiles) {
  const std::string f32x4(16, '\0');
  struct Case {
    std::string name;
    std::string bytes;
    SafetensorsError code;
  };
  // A length of 2^64 − 1 would wrap to 7 if the 8 bytes of the prefix were added to it, so the
  // reader has to reject it without relying on that sum.
  std::string hugeLength(8, '\xff');
  // The file holds 16 data bytes, or four floats. Shape [8] agrees with its 32-byte range but runs
  // past the data, while shape [3] needs 12 bytes and its range has 16. "abc" cannot even hold the
  // length prefix, so it counts as truncated rather than as a bad header.
  const std::vector<Case> cases = {
      {"short", "abc", SafetensorsError::Truncated},
      {"header past end", hugeLength, SafetensorsError::BadHeader},
      {"header not json", safetensors("{nope", f32x4), SafetensorsError::BadHeader},
      {"range past end", safetensors("{\"t\": {\"dtype\": \"F32\", \"shape\": [8], \"data_offsets\": [0, 32]}}", f32x4),
       SafetensorsError::BadTensor},
      {"range not shape",
       safetensors("{\"t\": {\"dtype\": \"F32\", \"shape\": [3], \"data_offsets\": [0, 16]}}", f32x4),
       SafetensorsError::BadTensor},
      {"reversed range", safetensors("{\"t\": {\"dtype\": \"F32\", \"shape\": [0], \"data_offsets\": [16, 0]}}", f32x4),
       SafetensorsError::BadTensor},
      {"negative dim", safetensors("{\"t\": {\"dtype\": \"F32\", \"shape\": [-4], \"data_offsets\": [0, 16]}}", f32x4),
       SafetensorsError::BadTensor},
      {"unknown dtype", safetensors("{\"t\": {\"dtype\": \"Q7\", \"shape\": [4], \"data_offsets\": [0, 16]}}", f32x4),
       SafetensorsError::BadTensor},
  };
  for (const auto& c : cases) {
    auto r = SafetensorsFile::parse(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(c.code)) << c.name << ": " << r.error().message;
  }
  // The half-precision values are little-endian: 00 3C is 0x3C00, or 1.0, and 00 C0 is 0xC000, or
  // −2.0. The explicit length of 4 is needed because the first byte is zero and would otherwise
  // end the string at once.
  auto half = SafetensorsFile::parse(safetensors(
      "{\"h\": {\"dtype\": \"F16\", \"shape\": [2], \"data_offsets\": [0, 4]}}", std::string("\x00\x3c\x00\xc0", 4)));
  ASSERT_TRUE(half);
  auto values = half->floats("h");
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::vector<float>{1.0f, -2.0f}));
}

}  // namespace
}  // namespace sonvexa::tts
