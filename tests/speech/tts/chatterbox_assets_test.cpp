// Chatterbox constants, error texts and the safetensors tables and voice.
#include <gtest/gtest.h>

#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/chatterbox/chatterbox_tables.h"
#include "speech/tts/kokoro/kokoro_vocab.h"
#include "chatterbox_fixtures.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace chatterbox_test;

// Callers see these texts, so they are pinned word for word, except for the part of the language
// message between the quoted code and the bracketed reason.
TEST(ChatterboxErrors, Descriptions) {
  const std::string supported = "ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr";
  auto language = chatterboxError(ChatterboxError::UnsupportedLanguage, "zh");
  EXPECT_TRUE(language.is(ChatterboxError::UnsupportedLanguage));
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(language.message.rfind("Chatterbox language 'zh' ", 0), 0u) << language.message;
  EXPECT_NE(language.message.find(" (needs language-specific text preprocessing). Supported: " + supported),
            std::string::npos)
      << language.message;
  // The list must close the message, with its codes in sorted order and nothing after them.
  EXPECT_EQ(language.message.substr(language.message.size() - supported.size()), supported);

  EXPECT_EQ(chatterboxError(ChatterboxError::MalformedAsset, "x").message, "Chatterbox asset is malformed: x");
  EXPECT_EQ(chatterboxError(ChatterboxError::ProcessingFailed, "y").message, "Chatterbox synthesis failed: y");
  EXPECT_EQ(chatterboxError(ChatterboxError::DownloadFailed, "z").message, "Chatterbox download failed: z");
  EXPECT_EQ(chatterboxError(ChatterboxError::ModelNotFound, "w").message, "Chatterbox model not found: w");

  auto text = chatterboxTextTooLong(300, 220);
  EXPECT_TRUE(text.is(ChatterboxError::TextTooLong));
  EXPECT_EQ(text.message,
            "Text tokenizes to 300 BPE tokens but the usable budget is 220 (the prefill window minus the voice's "
            "conditioning); split the text");

  // The seconds come from 25 speech tokens per second: 497 / 25 = 19.88, shown as 19.9. A budget
  // of 0 must still give a readable "0.0 s".
  struct Case {
    int tokens, max;
    std::string budget;
  };
  for (const Case& c :
       {Case{600, 0, "is 0 \u2248 0.0 s of audio "}, Case{501, 497, "is 497 \u2248 19.9 s of audio "}}) {
    auto e = chatterboxGenerationTooLong(c.tokens, c.max);
    EXPECT_TRUE(e.is(ChatterboxError::GenerationTooLong));
    EXPECT_EQ(e.message, "Generated " + std::to_string(c.tokens) + " speech tokens but the usable budget " + c.budget +
                             "(the flow bucket minus the voice's prompt tokens); split the text or load "
                             "ChatterboxNanoOutputCapacity.extended (Nano only)");
  }
}

// The two sets must not overlap, and the default language must be one that is supported. A
// language moved from one set to the other changes both counts here.
TEST(ChatterboxConstants, LanguageSets) {
  EXPECT_EQ(ChatterboxConstants::supportedLanguages().size(), 18u);
  EXPECT_EQ(ChatterboxConstants::unsupportedLanguages().size(), 5u);
  for (const auto& code : ChatterboxConstants::unsupportedLanguages())
    EXPECT_EQ(ChatterboxConstants::supportedLanguages().count(code), 0u) << code;
  EXPECT_EQ(ChatterboxConstants::supportedLanguages().count(std::string(ChatterboxConstants::defaultLanguage)), 1u);
}

// One damaged file. messagePart is compared as a prefix of the error's detail, so the wording
// after the file name is left open here.
struct OpenCase {
  std::string label;
  std::string bytes;
  std::string messagePart;  // empty: a non-asset error (the JSON parser's)
};

// Each container is broken in one way, from the length field through the header entries to the
// data range. All must come back as MalformedAsset rather than crash or read out of range.
TEST(ChatterboxSafetensors, RefusesDamagedContainers) {
  const std::string f32x2 = f32Bytes({1.0f, 2.0f});
  // A safetensors file opens with an eight-byte little-endian header length. Setting the top bit
  // of the last byte declares 2^63 bytes, which turns negative if it is read as a signed number.
  std::string huge(8, '\0');
  huge[7] = static_cast<char>(0x80);
  // Declares a 50-byte header although only the two bytes of "{}" follow.
  std::string tooLong(8, '\0');
  tooLong[0] = 50;
  const std::vector<OpenCase> cases{
      {"seven bytes", std::string(7, '\0'), "tables.safetensors: "},
      {"top bit set", huge + "{}", "tables.safetensors: "},
      {"past the end", tooLong + "{}", "tables.safetensors: "},
      {"entry a string", rawSafetensors(R"({"a":"x"})", f32x2), "tables.safetensors: "},
      {"negative shape", rawSafetensors(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,8]}})", f32x2),
       "tables.safetensors: "},
      {"three offsets", rawSafetensors(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,4,8]}})", f32x2),
       "tables.safetensors: "},
      {"past data", rawSafetensors(R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", f32x2),
       "tables.safetensors: "},
      {"fractional offset", rawSafetensors(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8.5]}})", f32x2),
       "tables.safetensors: "},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    // The same path is overwritten for each case, so no file from an earlier case can affect a
    // later one.
    writeBytes(dir.path / "tables.safetensors", c.bytes);
    auto r = ChatterboxTables::load(dir.path / "tables.safetensors");
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(r.error().is(ChatterboxError::MalformedAsset)) << c.label;
    EXPECT_EQ(r.error().detail.rfind(c.messagePart, 0), 0u) << c.label << ": " << r.error().detail;
  }
  // A file that cannot be read is a different failure from one with bad contents, and callers can
  // tell the two apart.
  auto missing = ChatterboxTables::load(dir.path / "absent.safetensors");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().is(ChatterboxError::MalformedAsset));  // a read failure keeps its own error
}

// Pins the exact detail texts: first those for the container, then those the accessors give for
// single tensors. A header problem names the file, while a tensor problem names the tensor.
TEST(ChatterboxSafetensors, ContainerAndAccessorMessages) {
  const std::string f32x2 = f32Bytes({1.0f, 2.0f});
  // The same 2^63 header length as in the test above. It is reported as a bad header, not as a
  // truncated one.
  std::string huge(8, '\0');
  huge[7] = static_cast<char>(0x80);
  struct Case {
    std::string label, bytes, detail;
  };
  // Seven bytes are one short of the length field, hence "truncated header". Once the header
  // parses as an object, the detail names the faulty entry: the range 0 to 16 of entry b runs past
  // the 8 data bytes.
  const std::vector<Case> cases{
      {"seven bytes", std::string(7, '\0'), "tables.safetensors: truncated header"},
      {"top bit set", huge + "{}", "tables.safetensors: bad JSON header"},
      {"not an object", rawSafetensors("[1]"), "tables.safetensors: bad JSON header"},
      {"empty object", rawSafetensors(R"({"a":{}})", f32x2), "tables.safetensors: entry a"},
      {"negative begin", rawSafetensors(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[-4,8]}})", f32x2),
       "tables.safetensors: entry a"},
      {"past data", rawSafetensors(R"({"b":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", f32x2),
       "tables.safetensors: entry b"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    writeBytes(dir.path / "tables.safetensors", c.bytes);
    auto r = ChatterboxTables::load(dir.path / "tables.safetensors");
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(r.error().is(ChatterboxError::MalformedAsset)) << c.label;
    EXPECT_EQ(r.error().detail, c.detail) << c.label;
  }
  // An empty header is not JSON: the parser's own error, not wrapped.
  writeBytes(dir.path / "tables.safetensors", rawSafetensors(""));
  auto empty = ChatterboxTables::load(dir.path / "tables.safetensors");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(KokoroFileError::ParseFailed));

  // Types and sizes are checked when a tensor is read, not when the file opens. A shape of
  // 2.0 is a whole number; the declared shape need not match the byte count until a table is made.
  writeBytes(dir.path / "t.safetensors", rawSafetensors(R"({"six":{"dtype":"F16","shape":[2.0],"data_offsets":[0,6]},)"
                                                        R"("five":{"dtype":"F16","shape":[2],"data_offsets":[0,5]},)"
                                                        R"("odd":{"dtype":"XYZ","shape":[1],"data_offsets":[0,3]},)"
                                                        R"("ints":{"dtype":"I32","shape":[1],"data_offsets":[0,6]}})",
                                                        f16Bytes({1.0f, 2.0f, 3.0f})));
  // All four entries start at byte 0 of the same six bytes, so opening accepts ranges that overlap
  // and a dtype it does not know.
  auto file = openChatterboxSafetensors(dir.path / "t.safetensors");
  ASSERT_TRUE(file) << file.error().message;
  struct Read {
    std::string name;
    bool asInts;
    std::string detail;
  };
  // "six" holds three halves for a shape of two. "odd" shows that the byte count is checked before
  // an unknown dtype is refused, since its 3 bytes are reported as not 2-aligned.
  for (const auto& c : {Read{"six", false, "tensor 'six' shape/data mismatch"},
                        Read{"five", false, "tensor 'five': 5 bytes not 2-aligned"},
                        Read{"odd", false, "tensor 'odd': 3 bytes not 2-aligned"},
                        Read{"ints", true, "tensor 'ints': 6 bytes not 4-aligned"}}) {
    // The two readers return different result types, so only the error, which they share, is
    // picked out here.
    const Error e = c.asInts ? readChatterboxInt32s(*file, c.name).error() : readChatterboxTable(*file, c.name).error();
    EXPECT_TRUE(e.is(ChatterboxError::MalformedAsset)) << c.name;
    EXPECT_EQ(e.detail, c.detail) << c.name;
  }
}

// A tensor of any rank becomes a two-dimensional table: the last dimension gives the columns and
// the others multiply into the rows. A line is one row and a scalar is 1 by 1.
TEST(ChatterboxSafetensors, TablesOfAnyRank) {
  ScratchDir dir;
  std::vector<float> values(24);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  // The dtypes are mixed in one file on purpose: the BF16 tensor must not stop the file from
  // opening or the other tensors from being read.
  writeBytes(dir.path / "t.safetensors", safetensors({f32("cube", {2, 3, 4}, values),
                                                      f32("scalar", {}, {7.5f}),
                                                      f32("line", {5}, {1, 2, 3, 4, 5}),
                                                      {"half", "F16", {3}, f16Bytes({0.5f, -2.0f, 65504.0f})},
                                                      {"brain", "BF16", {2}, std::string(4, '\0')},
                                                      {"ids", "I32", {3}, i32Bytes({-1, 0, 70000})}}));
  auto file = openChatterboxSafetensors(dir.path / "t.safetensors");
  ASSERT_TRUE(file) << file.error().message;
  struct Shape {
    std::string name;
    int64_t rows, cols;
  };
  // The cube of 2 x 3 x 4 flattens to 2 * 3 = 6 rows of 4 columns.
  for (const auto& s : {Shape{"cube", 6, 4}, Shape{"scalar", 1, 1}, Shape{"line", 1, 5}, Shape{"half", 1, 3}}) {
    auto t = readChatterboxTable(*file, s.name);
    ASSERT_TRUE(t) << s.name << ": " << t.error().message;
    EXPECT_EQ(t->rows, s.rows) << s.name;
    EXPECT_EQ(t->cols, s.cols) << s.name;
    EXPECT_EQ(static_cast<int64_t>(t->values.size()), s.rows * s.cols);
  }
  // Values equal their index, so row 5, column 3 is 5 * 4 + 3 = 23, the last element. A wrong
  // stride would give another number.
  EXPECT_EQ(readChatterboxTable(*file, "cube")->row(5)[3], 23.0f);
  // 65504 is the largest finite half. All three values are exact in F16, so widening them must
  // lose nothing.
  EXPECT_EQ(readChatterboxTable(*file, "half")->values, (std::vector<float>{0.5f, -2.0f, 65504.0f}));
  // Covers a negative id and one that does not fit in 16 bits.
  EXPECT_EQ(*readChatterboxInt32s(*file, "ids"), (std::vector<int32_t>{-1, 0, 70000}));

  struct Refusal {
    std::string name;
    bool asInts;
    std::string message;
  };
  // The integer reader takes I32 only and converts nothing. Both readers report an absent name in
  // the same words.
  for (const auto& c :
       {Refusal{"brain", false, "tensor 'brain': unsupported dtype BF16"},
        Refusal{"brain", true, "tensor 'brain': expected I32, got BF16"},
        Refusal{"cube", true, "tensor 'cube': expected I32, got F32"},
        Refusal{"nothing", false, "missing tensor 'nothing'"}, Refusal{"nothing", true, "missing tensor 'nothing'"}}) {
    const Error e = c.asInts ? readChatterboxInt32s(*file, c.name).error() : readChatterboxTable(*file, c.name).error();
    EXPECT_TRUE(e.is(ChatterboxError::MalformedAsset));
    EXPECT_EQ(e.message, "Chatterbox asset is malformed: " + c.message);
  }
}

// Loading checks the container, while checkDimensions checks that tables and voice fit the model
// and each other. The test keeps the two steps apart: files of the wrong size must load and then
// be refused.
TEST(ChatterboxSafetensors, VoiceAndTableDimensions) {
  ScratchDir dir;
  writeBytes(dir.path / "tables.safetensors", tablesFile());
  auto tables = ChatterboxTables::load(dir.path / "tables.safetensors");
  ASSERT_TRUE(tables) << tables.error().message;
  // Floats near 16561 are about 0.00195 apart, so the column tag of 0.002 survives as a single
  // step. Columns 0 and 2 can still be told apart, and the sum matches how the fixture built it.
  EXPECT_EQ(tables->speechEmb.row(6561)[2], 10000.0f + 6561.0f + 0.002f);

  struct Case {
    std::string label;
    VoiceSpec voice;
    bool fits;
  };
  // A voice needs two feature rows per prompt token, so 76 tokens with 150 rows fail where 152
  // would be needed, and 400 tokens with 1000 rows fail for having too many. The count stops at
  // 500: 501 is refused even with its matching 1002 rows.
  const std::vector<Case> cases{
      {"75 tokens, 150 rows", {.promptTokens = 75, .featRows = 150}, true},
      {"76 tokens, 150 rows", {.promptTokens = 76, .featRows = 150}, false},
      {"501 tokens, 1002 rows", {.promptTokens = 501, .featRows = 1002}, false},
      {"500 tokens, 1000 rows", {.promptTokens = 500, .featRows = 1000}, true},
      {"400 tokens, 1000 rows", {.promptTokens = 400, .featRows = 1000}, false},
      {"81 columns", {.featCols = 81}, false},
      {"narrow conditioning", {.condCols = 512}, false},
      {"191 embedding values", {.embedding = 191}, false},
  };
  for (const auto& c : cases) {
    writeBytes(dir.path / "voice.safetensors", voiceFile(c.voice));
    auto voice = ChatterboxVoice::load(dir.path / "voice.safetensors");
    // A voice of the wrong size still has to load, because only the check against the tables can
    // judge it.
    ASSERT_TRUE(voice) << c.label << ": " << voice.error().message;
    auto checked = tables->checkDimensions(*voice);
    EXPECT_EQ(static_cast<bool>(checked), c.fits) << c.label;
    if (!checked) {
      EXPECT_EQ(checked.error().detail, "voice dimensions mismatch") << c.label;
    }
  }

  writeBytes(dir.path / "voice.safetensors", voiceFile());
  auto voice = ChatterboxVoice::load(dir.path / "voice.safetensors");
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->promptTokens, (std::vector<int32_t>{100, 101, 102}));
  // The tensor is stored as 1 x 4 x 1024, and its leading 1 folds into the row count.
  EXPECT_EQ(voice->condEmb.rows, 4);
  // Each spec falls one row or one column short of a size that the voice cases above accepted. The
  // voice is the good default, so the tables must be named as the part that does not fit.
  for (const auto& spec : {TablesSpec{.textRows = 2453}, TablesSpec{.speechRows = 8193}, TablesSpec{.textPosRows = 255},
                           TablesSpec{.speechPosRows = 1023}, TablesSpec{.textRows = 2454, .cols = 1023}}) {
    writeBytes(dir.path / "small.safetensors", tablesFile(spec));
    auto small = ChatterboxTables::load(dir.path / "small.safetensors");
    ASSERT_TRUE(small);
    auto checked = small->checkDimensions(*voice);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().detail, "tables dimensions mismatch");
  }
}

}  // namespace
