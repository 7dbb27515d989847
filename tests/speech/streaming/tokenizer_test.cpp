/*
 * Checks how a token vocabulary is parsed, loaded and decoded, how leftover audio is flushed as
 * one final chunk, and how encoder caches are created and picked out of a model's outputs. The
 * tests share no state: each builds its own inputs, and file access goes through a temporary
 * folder. Failures are checked by error code as well as by the absence of a result.
 */
#include "speech/streaming/tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "speech/streaming/encoder_cache_manager.h"
#include "support/temp_dir.h"

namespace sonvexa::streaming {
namespace {

// The UTF-8 bytes of U+2581, which opens a word in a piece. The JSON below writes it as an escape,
// so piece() must return it decoded but not yet turned into a blank.
const std::string M = "\xE2\x96\x81";

TEST(TokenizerTest, DecodesByTheSharedTextRule) {
  // A key is an id when the whole of it reads as an integer in range. A sign is accepted, so the
  // ids are 0 to 5, 7 and -4, which gives the eight counted below.
  auto t = Tokenizer::parse(R"({"0": "\u2581he", "1": "llo", "2": "\u2581world", "3": "\u2581", "4": "\u2581\u2581a",
                               "x": "skip", "1.5": "skip", " 3": "skip", "+7": "plus", "-4": "minus",
                               "99999999999999999999": "overflow", "5": "\n"})");
  ASSERT_TRUE(t) << t.error().message;
  struct Case {
    std::vector<std::int64_t> ids;
    std::string text;
  };
  // Ids without a piece add nothing. Word marks become blanks and the outer blanks are trimmed:
  // {2, 4} joins to " world  a" and ends as "world  a", while {3} is a lone blank and ends empty.
  const std::vector<Case> cases{
      {{0, 1, 2}, "hello world"}, {{2}, "world"},      {{99}, ""}, {{3}, ""}, {{}, ""},
      {{2, 4}, "world  a"},                             // inner blanks stay as they are
      {{7, -4}, "plusminus"},     {{2, 5}, "world\n"},  // line breaks are not trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(t->decode(c.ids), c.text);
  EXPECT_EQ(t->piece(0), M + "he");
  EXPECT_FALSE(t->piece(99));
  EXPECT_EQ(t->rawVocab().at("x"), "skip");
  EXPECT_EQ(t->vocabulary().size(), 8u);  // "x", "1.5", " 3" and the overflow are not ids
}

TEST(TokenizerTest, RefusesWhatIsNotAVocabulary) {
  struct Case {
    std::string json;
    TokenizerError code;
  };
  const std::vector<Case> cases{{"[\"a\"]", TokenizerError::NotAVocabulary},
                                {"{\"1\": 2}", TokenizerError::NotAVocabulary},
                                {"{\"1\": ", TokenizerError::ParseFailed}};
  for (const Case& c : cases) {
    auto t = Tokenizer::parse(c.json);
    ASSERT_FALSE(t) << c.json;
    EXPECT_TRUE(t.error().is(c.code)) << c.json;
  }
  dorvu::test::TempDir dir;
  auto missing = Tokenizer::load(dir / "vocab.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(TokenizerError::ReadFailed));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before load() opens it.
  std::ofstream(dir / "vocab.json") << R"({"1": "\u2581ok"})";
  auto read = Tokenizer::load(dir / "vocab.json");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->decode({1}), "ok");
}

TEST(TokenizerTest, RemainingAudioIsOnePaddedChunk) {
  struct Case {
    std::size_t pending;
    bool called;
  };
  // Nothing pending means no call at all; 100 samples are padded to 2560; of 3000 samples, 2560
  // are handed over in the single chunk and the buffer still ends empty.
  for (const Case& c : {Case{0, false}, Case{100, true}, Case{3000, true}}) {
    std::vector<float> buffer(c.pending, 0.5f);
    std::vector<std::vector<float>> chunks;
    auto r = processRemainingAudio(buffer, 2560, [&](const std::vector<float>& chunk) -> Result<void> {
      chunks.push_back(chunk);
      return {};
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.called);
    EXPECT_TRUE(buffer.empty());
    ASSERT_EQ(chunks.size(), c.called ? 1u : 0u);
    if (c.called) {
      ASSERT_EQ(chunks[0].size(), 2560u);
      // Index speech - 1 is the last real sample and index speech the first padded one: 99 and 100
      // for the short case. The long case has no padding to look at.
      const std::size_t speech = std::min<std::size_t>(c.pending, 2560);
      EXPECT_EQ(chunks[0][speech - 1], 0.5f);
      if (speech < 2560) {
        EXPECT_EQ(chunks[0][speech], 0.0f);
      }
    }
  }
  // A failing chunk keeps the padded buffer.
  std::vector<float> buffer(100, 0.5f);
  auto r = processRemainingAudio(buffer, 2560, [](const std::vector<float>&) -> Result<void> {
    return fail(TokenizerError::ReadFailed, "chunk failed");
  });
  ASSERT_FALSE(r);
  // The 100 samples have grown to 2560, so padding is done in the caller's buffer before the
  // callback runs, and clearing waits for its success.
  EXPECT_EQ(buffer.size(), 2560u);
}

TEST(EncoderCacheTest, ZeroCachesAndExtraction) {
  auto caches = createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
  ASSERT_TRUE(caches);
  EXPECT_EQ(caches->channel.shape(), (Shape{17, 1, 70, 512}));
  EXPECT_EQ(caches->time.shape(), (Shape{17, 1, 512, 8}));
  EXPECT_EQ(caches->length.dataType(), DataType::Int32);
  for (const MultiArray* a : {&caches->channel, &caches->time, &caches->length}) {
    double sum = 0;
    // Absolute values are summed so that entries of opposite sign cannot cancel out to zero.
    for (std::int64_t i = 0; i < a->count(); ++i) sum += std::abs(a->value(i));
    EXPECT_EQ(sum, 0.0);
  }
  auto zeros = createZeroArray({1, 128, 16}, DataType::Float32);
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->count(), 2048);
  EXPECT_FALSE(createZeroArray({1, -2}, DataType::Float32));

  // One output of each kind: "t" is an array, "c" a plain integer, and "l" is absent. A name that
  // yields no array gives an empty entry and does not spoil the others.
  DictionaryFeatureProvider out({{"t", FeatureValue(caches->time)}, {"c", FeatureValue(std::int64_t{3})}});
  const auto got = extractCachesFromOutput(out, "c", "t", "l");
  EXPECT_FALSE(got.channel);  // present, but not an array
  ASSERT_TRUE(got.time);
  EXPECT_TRUE(got.time->isSameArray(caches->time));
  EXPECT_FALSE(got.length);
}

}  // namespace
}  // namespace sonvexa::streaming
