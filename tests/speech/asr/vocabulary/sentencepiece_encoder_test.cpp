/*
 * Checks SentencePiece BPE encoding in two ways: against a fixture of reference encodings, and
 * against a small hand-made vocabulary whose ids and scores can be followed by hand. The hand-made
 * encoders come from tiny(), where the flags for the leading mark and for space removal change
 * from test to test. The remaining tests feed malformed exports and files to fromJson and load and
 * expect an error result instead of an encoder. Results are asserted before they are dereferenced.
 */
#include "speech/asr/vocabulary/tokenizers/sentencepiece_bpe_encoder.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vocabulary_fixtures.h"

namespace sonvexa::vocabulary {
namespace {

using P = SentencePieceBPEEncoder::Piece;
using T = SentencePieceBPEEncoder::PieceType;
using E = SentencePieceBPEEncoder::EncodedPiece;

// A file that can't be opened is not reported here: the result is an empty string, which the JSON
// parser then rejects with an exception. Binary mode keeps the bytes as they are on disk.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(VOCABULARY_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Encodings of the Debian sentencepiece package for a model it trained on English, Swedish,
// Norwegian and Danish text (fixtures/make_spm_fixture.py writes both files).
TEST(SentencePieceBPEEncoderTest, MatchesTheReferenceEncoderOnFourLanguages) {
  auto encoder = SentencePieceBPEEncoder::load(std::string(VOCABULARY_FIXTURES) + "/spm_bpe_export.json");
  ASSERT_TRUE(encoder) << encoder.error().message;
  const auto expected = nlohmann::json::parse(readFixture("spm_bpe_expected.json"));
  // Without a lower bound, an empty fixture would let the loop below pass without checking
  // anything.
  ASSERT_GE(expected.size(), 10u);
  for (const auto& c : expected) {
    const std::string text = c["text"].get<std::string>();
    SCOPED_TRACE(text);
    const auto got = encoder->encodeWithPieces(text);
    std::vector<std::int64_t> ids;
    std::vector<std::string> pieces;
    for (const auto& p : got) {
      ids.push_back(p.id);
      pieces.push_back(p.piece);
    }
    EXPECT_EQ(ids, c["ids"].get<std::vector<std::int64_t>>());
    EXPECT_EQ(pieces, c["pieces"].get<std::vector<std::string>>());
    // The id-only call has to agree with the ids of the detailed one.
    EXPECT_EQ(encoder->encode(text), ids);
  }
}

// A piece's id is its position in the list, so "ab" is 4, "ba" is 5 and the first extra piece is
// 8. "ab" and "ba" tie at -1, above the single letters at -2.
Result<SentencePieceBPEEncoder> tiny(bool dummy, bool removeWs, std::vector<P> extra = {}) {
  std::vector<P> pieces{P{"<unk>", 0, T::Unknown}, P{"\u2581", -1, T::Normal}, P{"a", -2, T::Normal},
                        P{"b", -2, T::Normal},     P{"ab", -1, T::Normal},     P{"ba", -1, T::Normal},
                        P{"A", -2, T::Normal},     P{" ", -5, T::Normal}};
  pieces.insert(pieces.end(), extra.begin(), extra.end());
  return SentencePieceBPEEncoder::fromPieces(pieces, 0, dummy, removeWs);
}

TEST(SentencePieceBPEEncoderTest, NothingLeftAfterNormalising_EncodesToNothing) {
  auto e = tiny(true, true);
  ASSERT_TRUE(e);
  // Control characters vanish and lone spaces are trimmed, so all three texts end up empty. The
  // dummy prefix is on, yet it must not leave a lone mark behind.
  for (const std::string& text : {std::string(), std::string("\x01\x02\x7f"), std::string("   ")}) {
    EXPECT_TRUE(e->encode(text).empty()) << text;
  }
}

TEST(SentencePieceBPEEncoderTest, Normalisation_FoldsSpacesMarksAndCompatibilityForms) {
  auto keep = tiny(true, false);
  auto collapse = tiny(true, true);
  ASSERT_TRUE(keep && collapse);
  // One mark comes from the dummy prefix and one from the text's own leading space; with space
  // removal off, both stay.
  const std::u32string two = U"\u2581\u2581a";
  EXPECT_EQ(keep->normalize(" a"), two);
  EXPECT_EQ(collapse->normalize("a \u2581 b"), U"\u2581a\u2581b");
  EXPECT_EQ(collapse->normalize("\uFF21"), U"\u2581A");
  EXPECT_EQ(collapse->normalize("a\u00A0\u00A0b"), U"\u2581a\u2581b");
  EXPECT_EQ(keep->normalize("a\tb\u200Dc"), U"\u2581a\u2581b\u200Dc");
}

TEST(SentencePieceBPEEncoderTest, EqualMergeScores_MergeLeftFirst) {
  auto e = tiny(false, false);
  ASSERT_TRUE(e);
  // "ab" at 0 and "ba" at 1 score the same. Taking the right one first would give "a", "ba"
  // instead.
  EXPECT_EQ(e->encodeWithPieces("aba"), (std::vector<E>{{"ab", 4}, {"a", 2}}));
}

TEST(SentencePieceBPEEncoderTest, UserDefinedPieces_StayWholeAndLongestWins) {
  // The extra pieces get ids 8 and 9. Their score of -9 is the lowest in the list, so they would
  // lose if they competed by score like normal pieces.
  auto e = tiny(false, false, {P{"bab", -9, T::UserDefined}, P{"baba", -9, T::UserDefined}});
  ASSERT_TRUE(e);
  // Both user-defined pieces match from the second letter, and the longer one is taken. The first
  // "a" stays alone because it can't merge into a piece that is kept whole.
  EXPECT_EQ(e->encodeWithPieces("ababa"), (std::vector<E>{{"a", 2}, {"baba", 9}}));
  EXPECT_EQ(e->encodeWithPieces("abab"), (std::vector<E>{{"a", 2}, {"bab", 8}}));
}

TEST(SentencePieceBPEEncoderTest, UnknownRun_BecomesOnePiece) {
  auto e = tiny(false, false);
  ASSERT_TRUE(e);
  // Neither x nor y is in the vocabulary; the two neighbours share one entry with the unknown id 0
  // and keep their text.
  EXPECT_EQ(e->encodeWithPieces("xyab"), (std::vector<E>{{"xy", 0}, {"ab", 4}}));
}

TEST(SentencePieceBPEEncoderTest, BadExports_AreRefusedWithTheirReason) {
  struct Case {
    std::string json;
    std::string message;
  };
  const std::string ok = R"(["a", 0, 1])";
  // The index in a message counts from 0, so "piece 1" is the second entry. A type of 7, a missing
  // type and a text that is not a string all give that same message.
  for (const Case& c : {
           Case{R"([1, 2])", "Invalid SentencePiece export: root is not an object"},
           Case{R"({"type": "Unigram", "pieces": []})", "Unsupported SentencePiece model: model type Unigram"},
           Case{R"({"normalizer": "identity", "pieces": []})", "Unsupported SentencePiece model: normalizer identity"},
           Case{R"({"pieces": {}})", "Invalid SentencePiece export: missing pieces"},
           Case{R"({"pieces": [["<unk>", 0, 2], ["x", 0, 7]]})", "Invalid SentencePiece export: piece 1"},
           Case{R"({"pieces": [["<unk>", 0, 2], ["x", 0]]})", "Invalid SentencePiece export: piece 1"},
           Case{R"({"pieces": [["<unk>", 0, 2], [1, 0, 1]]})", "Invalid SentencePiece export: piece 1"},
           Case{R"({"pieces": [["<unk>", 0, 2], ["<0x00>", 0, 6]]})",
                "Unsupported SentencePiece model: byte-fallback pieces"},
           Case{R"({"pieces": [["<unk>", 0, 2], ["u", 0, 5]]})", "Unsupported SentencePiece model: unused pieces"},
           Case{R"({"pieces": [["<unk>", 0, 2]], "unk_id": 1})",
                "Invalid SentencePiece export: unknown id 1 out of range"},
           Case{R"({"pieces": [["<unk>", 0, 2], ["", 0, 4]]})",
                "Invalid SentencePiece export: empty user-defined piece 1"},
       }) {
    SCOPED_TRACE(c.json);
    auto e = SentencePieceBPEEncoder::fromJson(c.json);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, c.message);
  }
}

TEST(SentencePieceBPEEncoderTest, OptionalKeys_FallBackOnOtherTypes) {
  // A value of the wrong JSON type counts as absent, not as an error: the prefix stays on, space
  // removal stays off, and a numeric "type" does not trigger the model type check. With no
  // "unk_id", the id is 0.
  auto e = SentencePieceBPEEncoder::fromJson(
      R"({"pieces": [["<unk>", 0, 2], ["a", 0, 1]], "add_dummy_prefix": "no", "remove_extra_whitespaces": "yes", "type": 3})");
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_TRUE(e->addDummyPrefix());
  EXPECT_FALSE(e->removeExtraWhitespaces());
  EXPECT_EQ(e->unknownId(), 0);
}

TEST(SentencePieceBPEEncoderTest, UnreadableFile_IsAnError) {
  testing::TempDir dir;
  EXPECT_FALSE(SentencePieceBPEEncoder::load(dir.path() / "missing.json"));
  EXPECT_FALSE(SentencePieceBPEEncoder::load(dir.write("bad.json", "{not json")));
}

}  // namespace
}  // namespace sonvexa::vocabulary
