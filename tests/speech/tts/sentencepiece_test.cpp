// Our SentencePiece model reader and segmenter, on models written by the test.
#include <gtest/gtest.h>

#include <cstring>

#include "speech/tts/frontend/sentencepiece.h"

namespace sp = sonvexa::tts::SentencePieceProto;
using sonvexa::tts::SentencePieceTokenizer;

namespace {

// Builds small SentencePiece models byte by byte in the protobuf wire format, then checks how they
// are parsed and how text is segmented with them. varint writes seven bits at a time, lowest
// first, and piece_message and model use it for tags and lengths. A piece's id is its position in
// the list given to model, which is what the expected vectors contain. The damaged inputs reuse
// the same helpers.
std::string varint(uint64_t v) {
  std::string out;
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
  return out;
}

// Encodes one piece: field 1 is the length-prefixed text, field 2 the score as a 32-bit float, and
// field 3 the type as a varint.
std::string piece_message(const std::string& text, float score, bool with_type = true) {
  std::string m = varint((1 << 3) | 2) + varint(text.size()) + text;
  uint32_t bits = 0;
  std::memcpy(&bits, &score, 4);
  m += varint((2 << 3) | 5);
  // Fixed 32-bit fields are stored low byte first; shifting gives that order on any host.
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  if (with_type) m += varint((3 << 3) | 0) + varint(1);
  return m;
}

std::string model(const std::vector<std::pair<std::string, float>>& pieces) {
  // A top-level field the reader skips (trainer spec), then the pieces.
  std::string m = varint((2 << 3) | 2) + varint(3) + "abc";
  for (const auto& [t, s] : pieces) {
    const std::string p = piece_message(t, s);
    m += varint((1 << 3) | 2) + varint(p.size()) + p;
  }
  return m;
}

const std::string kMark = "\u2581";

TEST(SentencePiece, PrefersTheBestScoringSegmentation) {
  // For "ab" the single piece 0 totals -1 and beats pieces 1 and 2, which total -2.
  const SentencePieceTokenizer t(model({{kMark + "ab", -1}, {kMark + "a", -1}, {"b", -1}, {kMark, -2}}));
  EXPECT_EQ(t.encode("ab"), std::vector<int>{0});
  EXPECT_EQ(t.encode("a b"), (std::vector<int>{1, 3, 2}));
  EXPECT_TRUE(t.encode("").empty());
  // One mark is put in front and the blank itself becomes another, hence two.
  EXPECT_EQ(t.encode(" "), (std::vector<int>{3, 3}));
  // Counted in characters: the mark alone takes three bytes in UTF-8.
  EXPECT_EQ(t.maxPieceLength(), 3u);
  // Ten below the lowest score, here -2.
  EXPECT_FLOAT_EQ(t.unknownScore(), -12);
}

TEST(SentencePiece, EqualTotalsKeepTheEarlierStart) {
  // "▁xy" splits as ▁x + y or ▁ + xy, both totalling -2; the last piece that starts earlier stays.
  const SentencePieceTokenizer t(model({{kMark + "x", -1}, {"y", -1}, {kMark, -1}, {"xy", -1}}));
  EXPECT_EQ(t.encodePrepared(kMark + "xy"), (std::vector<int>{2, 3}));
}

TEST(SentencePiece, FallsBackToBytesOrDropsTheCharacter) {
  const SentencePieceTokenizer with_bytes(model({{kMark, -1}, {"<0xC3>", -1}, {"<0xA9>", -1}}));
  EXPECT_EQ(with_bytes.encode("\u00e9"), (std::vector<int>{0, 1, 2}));
  const SentencePieceTokenizer half(model({{kMark, -1}, {"<0xC3>", -1}}));
  // With only one of the two byte pieces present, the whole character is dropped, not half
  // encoded.
  EXPECT_EQ(half.encode("\u00e9"), std::vector<int>{0});
  const SentencePieceTokenizer dup(model({{kMark + "a", -1}, {kMark + "a", -3}}));
  // For duplicate text the later id wins, even with the lower score.
  EXPECT_EQ(dup.encode("a"), std::vector<int>{1});
  const SentencePieceTokenizer positive(model({{kMark, 2}, {"a", 1}}));
  // The lowest score is capped at 0 before the 10 is taken off, so positive scores give -10, not
  // -9.
  EXPECT_FLOAT_EQ(positive.unknownScore(), -10);
}

TEST(SentencePiece, ReaderRejectsDamagedModels) {
  auto error_of = [](const std::string& data) {
    try {
      sp::parse(data);
    } catch (const sp::ParseFailure& f) {
      return static_cast<int>(f.error);
    }
    // -1 means the data parsed without an error.
    return -1;
  };
  EXPECT_EQ(error_of(varint((5 << 3) | 3)), static_cast<int>(sp::ParseError::invalidData));
  const std::string good = model({{"abc", -1}});
  // The cut removes the type field, so the piece's stated length runs past the end.
  EXPECT_EQ(error_of(good.substr(0, good.size() - 2)), static_cast<int>(sp::ParseError::unexpectedEnd));
  const std::string bad_text = piece_message(std::string("\xff"), -1);
  EXPECT_EQ(error_of(varint((1 << 3) | 2) + varint(bad_text.size()) + bad_text),
            static_cast<int>(sp::ParseError::invalidUtf8));
  // A length far beyond the data, and an over-long varint.
  EXPECT_EQ(error_of(varint((1 << 3) | 2) + varint(1ULL << 40)), static_cast<int>(sp::ParseError::unexpectedEnd));
  // A 64-bit varint needs at most ten bytes; this one has eleven.
  EXPECT_EQ(error_of(std::string(10, '\xff') + "\x01"), static_cast<int>(sp::ParseError::invalidData));
  EXPECT_EQ(error_of(""), -1);
  EXPECT_THROW(SentencePieceTokenizer(varint((5 << 3) | 7)), sp::ParseFailure);
}

}  // namespace
