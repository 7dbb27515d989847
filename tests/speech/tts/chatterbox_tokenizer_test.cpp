// The multilingual tokenizer: its JSON file, the id check, text clean-up and encoding.
#include <gtest/gtest.h>

#include "chatterbox_fixtures.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/chatterbox/chatterbox_tokenizer.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace chatterbox_test;

std::shared_ptr<const ChatterboxTokenizer> tokenizer(const std::string& json) {
  auto t = ChatterboxTokenizer::parse(json);
  EXPECT_TRUE(t) << (t ? "" : t.error().message);
  return t ? *t : nullptr;
}

const std::string kJson = R"({
  "added_tokens": [{"content": "[en]", "id": 20}, {"content": "[SPACE]", "id": 21}, {"content": "[S]", "id": 22},
                   {"content": "[fr]", "id": 23}, {"content": "x]", "id": 24}],
  "model": {
    "vocab": {"[UNK]": 3, "a": 4, "b": 5, "c": 6, "ab": 7, "abc": 8, "e": 9, "\u0301": 10, "!": 11, "?": 12, "!?": 13, "bc": 14},
    "merges": ["a b", ["ab", "c"], 7, "b c", "! ?"]
  }
})";

TEST(ChatterboxTokenizer, NormalizeTable) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases{
      {"", "You need to add some text for me to talk."},
      {"   ", "."},
      {"hello world", "Hello world."},
      {" hello", "hello."},
      {"Wait...", "Wait,"},
      {"A - b", "A, b."},
      {"\u201CHi\u201D", "\"Hi\"."},
      {"it\u2019s one\u2014two", "It's one-two."},
      {"x: y; z", "X, y,  z."},
      {"Done!", "Done!"},
      {"\u00e9t\u00e9", "\u00c9t\u00e9."},
      {"end\u3002", "End\u3002"},
      {"tab\tand\n\nlines  ", "Tab and lines."},
      {"so \u2026 then", "So,  then."},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatterboxTokenizer::normalize(c.in), c.out) << "'" << c.in << "'";
}

TEST(ChatterboxTokenizer, EncodeFramesLanguageAndSpaces) {
  auto t = tokenizer(kJson);
  ASSERT_TRUE(t);
  // [en] a [SPACE] b: the added tokens give their ids, the letters their BPE ids.
  EXPECT_EQ(t->encode("a b", "en"), (std::vector<int>{20, 4, 21, 5}));
  // Merges by rank: "a b" (0) first, then "ab c" (1); "b c" (3) never gets a chance.
  EXPECT_EQ(t->bpe("abc"), (std::vector<int>{8}));
  EXPECT_EQ(t->bpe("bcab"), (std::vector<int>{14, 7}));
  EXPECT_EQ(t->bpe("!?"), (std::vector<int>{13}));
  // Upper case is lowered, punctuation runs are their own pieces, unknown letters are [UNK].
  EXPECT_EQ(t->encode("AB!?", "EN"), (std::vector<int>{20, 7, 13}));
  EXPECT_EQ(t->encode("qz", "en"), (std::vector<int>{20, 3, 3}));
  // NFKD splits an accented letter into base and combining mark.
  EXPECT_EQ(t->encode("\u00e9", "en"), (std::vector<int>{20, 9, 10}));
  // A language without an added token is spelled out through BPE: "[", "fi", "]".
  const auto fi = t->encode("a", "fi");
  EXPECT_EQ(fi.front(), 3);
  EXPECT_EQ(fi.back(), 4);
  EXPECT_EQ(t->encode("a", "fr"), (std::vector<int>{23, 4}));
}

TEST(ChatterboxTokenizer, AddedTokensLongestFirstAndOnlyAtBrackets) {
  auto t = tokenizer(kJson);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->addedTokens().size(), 5u);
  EXPECT_EQ(t->addedTokens().front().content, "[SPACE]");
  EXPECT_EQ(t->addedTokens().back().content, "x]");  // equal lengths keep file order
  using S = ChatterboxTokenizer::Segment;
  EXPECT_EQ(t->splitAddedTokens("[S][SPACE]ax]"), (std::vector<S>{int64_t{22}, int64_t{21}, std::string("ax]")}));
  EXPECT_EQ(t->splitAddedTokens("b[S"), (std::vector<S>{std::string("b[S")}));
}

TEST(ChatterboxTokenizer, FileFormatAndIdCheck) {
  struct Case {
    std::string label, json, detail;
  };
  const std::vector<Case> failures{
      {"no model", R"({"vocab": {}})", "tokenizer json missing model.vocab"},
      {"vocab array", R"({"model": {"vocab": []}})", "tokenizer json missing model.vocab"},
      {"fractional id", R"({"model": {"vocab": {"a": 1, "b": 2.5}}})",
       "tokenizer json: non-integer id for vocab entry 'b'"},
      {"added without id", R"({"added_tokens": [{"content": "[x]"}], "model": {"vocab": {}}})",
       "tokenizer json: malformed added_tokens entry"},
  };
  for (const auto& c : failures) {
    auto r = ChatterboxTokenizer::parse(c.json);
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(r.error().is(ChatterboxError::MalformedAsset)) << c.label;
    EXPECT_EQ(r.error().detail, c.detail) << c.label;
  }
  auto notJson = ChatterboxTokenizer::parse("{not json");
  ASSERT_FALSE(notJson);
  EXPECT_TRUE(notJson.error().is(KokoroFileError::ParseFailed));
  EXPECT_EQ(notJson.error().message, "The data couldn't be read because it isn't in the correct format.");

  // An added_tokens array with a non-object element means no added tokens; no [UNK] means id 1.
  auto plain = tokenizer(R"({"added_tokens": [1], "model": {"vocab": {"a": 0},
                            "merges": [["a", "a"], "a a", "b b"]}})");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->addedTokens().empty());
  EXPECT_EQ(plain->unkId(), 1);
  EXPECT_EQ(plain->encode("z", "en"), (std::vector<int>{1, 1, 1, 1, 1}));  // "[", "en", "]" pieces and z unknown

  auto t = tokenizer(kJson);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->checkIds(25));
  auto high = t->checkIds(24);
  ASSERT_FALSE(high);
  EXPECT_EQ(high.error().detail, "tokenizer added-token id 24 for 'x]' outside 0..<24");
  auto vocab = t->checkIds(14);
  ASSERT_FALSE(vocab);
  EXPECT_EQ(vocab.error().detail, "tokenizer vocab id 14 for 'bc' outside 0..<14");
  auto unk = tokenizer(R"({"model": {"vocab": {"a": 0}}})")->checkIds(1);
  ASSERT_FALSE(unk);
  EXPECT_EQ(unk.error().detail, "tokenizer [UNK] id 1 out of range");

  ScratchDir dir;
  writeBytes(dir.path / "tok.json", kJson);
  EXPECT_TRUE(ChatterboxTokenizer::load(dir.path / "tok.json"));
  auto absent = ChatterboxTokenizer::load(dir.path / "absent.json");
  ASSERT_FALSE(absent);
  EXPECT_FALSE(absent.error().is(ChatterboxError::MalformedAsset));
}

}  // namespace
