/*
 * Exercises BPE tokenization on a small tokenizer.json built in memory, then the CTC tokenizer
 * that loads such a file from a folder. The same vocabulary serves both, so "hello" is 12 with a
 * word boundary and 1, 2, 11 without one in either test. Failures are checked by exact message or
 * error code, including how the CTC tokenizer wraps a message from the BPE one.
 */
#include "speech/asr/vocabulary/tokenizers/bpe_tokenizer.h"
#include "speech/asr/vocabulary/tokenizers/ctc_tokenizer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vocabulary_fixtures.h"

namespace sonvexa::vocabulary {
namespace {

using testing::TempDir;

// "▁" 0, letters h e l o w r d 1..7, merges build "▁he", "ll", "llo", "▁hello".
std::string helloTokenizer(bool withUnk, nlohmann::json extraMerges = nlohmann::json::array()) {
  // A braced list of pairs that start with a string becomes a JSON object, while the plain strings
  // in merges below stay an array.
  nlohmann::json vocab = {{"\u2581", 0},
                          {"h", 1},
                          {"e", 2},
                          {"l", 3},
                          {"o", 4},
                          {"w", 5},
                          {"r", 6},
                          {"d", 7},
                          {"\u2581h", 8},
                          {"\u2581he", 9},
                          {"ll", 10},
                          {"llo", 11},
                          {"\u2581hello", 12},
                          {"a", 13},
                          {"fi", 14}};
  // 99 lies well outside the other ids, so an unknown symbol stands out in the expected lists.
  if (withUnk) vocab["<unk>"] = 99;
  // Position is rank: earlier merges are applied first, and extra ones are appended so that they
  // can't disturb these five.
  nlohmann::json merges = {"\u2581 h", "\u2581h e", "l l", "ll o", "\u2581he llo"};
  for (const auto& m : extraMerges) merges.push_back(m);
  return nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}},
                        {"added_tokens", {{{"content", "<added>"}, {"id", 50}}}}}
      .dump();
}

// EXPECT does not stop the test, so a failed parse gives back null and each caller has to assert
// the pointer before using it.
std::shared_ptr<const BpeTokenizer> parse(const std::string& json) {
  auto t = BpeTokenizer::fromJson(json);
  EXPECT_TRUE(t) << (t ? "" : t.error().message);
  return t ? *t : nullptr;
}

TEST(BpeTokenizerTest, Encode_LowerCasesMergesByRankAndMapsIds) {
  auto t = parse(helloTokenizer(true));
  ASSERT_TRUE(t);
  struct Case {
    std::string text;
    bool boundary;
    std::vector<std::int64_t> ids;
  };
  // "hello" without a boundary has no mark for the first two merges to use, so only "ll" and then
  // "llo" form: 1, 2, 11. In "lll" the left pair merges first, giving 10, 3. U+FB01 yields two
  // unknowns because it becomes "f" and "i", neither of which has an id, and no merge builds the
  // "fi" that is in the vocabulary.
  for (const Case& c :
       {Case{"Hello", true, {12}}, Case{"hello", false, {1, 2, 11}}, Case{"HELLO world", true, {12, 0, 5, 4, 6, 3, 7}},
        Case{"", false, {}}, Case{"", true, {0}}, Case{"hellx", false, {1, 2, 10, 99}}, Case{"\uFB01", false, {99, 99}},
        Case{"lll", false, {10, 3}}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(t->encode(c.text, false, c.boundary), c.ids);
  }
}

TEST(BpeTokenizerTest, MissingSymbolWithoutUnk_IsZero) {
  auto t = parse(helloTokenizer(false));
  ASSERT_TRUE(t);
  // 0 is also the id of "▁" in this vocabulary, so the result alone does not tell a missing symbol
  // from a mark.
  EXPECT_EQ(t->encode("q", false, false), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(t->encode("<added>", false, false).size(), 7u);  // added tokens are looked up, never split out
}

TEST(BpeTokenizerTest, MergeTexts_SplitAtTheFirstSpaceOnly) {
  // "nospace" and "trailing " have no usable second half; they are left out of the count without
  // making the load fail.
  auto t = parse(helloTokenizer(true, {"nospace", "x  y", "trailing "}));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->mergeCount(), 6u);  // five pairs plus "x" / " y"
}

TEST(BpeTokenizerTest, BadFiles_FailWithTheirField) {
  struct Case {
    std::string json;
    std::string message;
  };
  // A field with content of the wrong type is reported just like an absent one: a string as an id
  // gives "model.vocab", and a merge written as an array gives "model.merges".
  for (const Case& c : {
           Case{"[1]", "Invalid JSON: Root is not a dictionary"},
           Case{R"({"x": 1})", "Missing required field: model"},
           Case{R"({"model": {"vocab": {}}})", "Missing required field: model.type"},
           Case{R"({"model": {"type": "WordPiece"}})",
                "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
           Case{R"({"model": {"type": "BPE", "vocab": {"a": "1"}, "merges": []}})",
                "Missing required field: model.vocab"},
           Case{R"({"model": {"type": "BPE", "vocab": {}, "merges": [["a", "b"]]}})",
                "Missing required field: model.merges"},
       }) {
    SCOPED_TRACE(c.json);
    auto t = BpeTokenizer::fromJson(c.json);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, c.message);
  }
  EXPECT_TRUE(BpeTokenizer::fromJson("{oops").error().is(BpeTokenizer::ErrorCode::InvalidJson));
}

TEST(CtcTokenizerTest, Load_ReportsMissingAndBrokenFiles) {
  TempDir dir;
  // The folder exists but is still empty, so this is the missing file case; the same folder gets
  // an unsupported file further down.
  auto missing = CtcTokenizer::load(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CtcTokenizer::ErrorCode::TokenizerNotFound));
  EXPECT_EQ(missing.error().message, "tokenizer.json not found at " + dir.path().string());

  dir.write("tokenizer.json", R"({"model": {"type": "Unigram"}})");
  auto wrong = CtcTokenizer::load(dir.path());
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(CtcTokenizer::ErrorCode::InitializationFailed));
  // The reason given by the BPE tokenizer is kept whole behind the prefix.
  EXPECT_EQ(
      wrong.error().message,
      "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: Unigram. Only 'BPE' is supported.");
}

TEST(CtcTokenizerTest, Variants_ListTheBoundaryFormFirstAndOnlyDistinctOnes) {
  TempDir dir;
  dir.write("tokenizer.json", helloTokenizer(true));
  auto t = CtcTokenizer::load(dir.path());
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->encode("hello"), (std::vector<std::int64_t>{12}));
  EXPECT_EQ(t->encodeWithoutBoundary("hello"), (std::vector<std::int64_t>{1, 2, 11}));
  EXPECT_EQ(t->encodeVariants("hello"), (std::vector<std::vector<std::int64_t>>{{12}, {1, 2, 11}}));
  // Empty text still has two different forms, the lone mark and no ids at all, so both are listed.
  EXPECT_EQ(t->encodeVariants(""), (std::vector<std::vector<std::int64_t>>{{0}, {}}));
}

}  // namespace
}  // namespace sonvexa::vocabulary
