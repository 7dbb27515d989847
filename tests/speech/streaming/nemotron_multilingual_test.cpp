/*
 * Checks the parts of the multilingual streaming setup that need no model: reading the metadata,
 * choosing a prompt id for a language, and turning token ids into text plus an announced language.
 * Each test runs a table of small in-memory inputs, so a new rule usually means a new row.
 */
#include "speech/streaming/nemotron_multilingual.h"

#include <gtest/gtest.h>

namespace sonvexa::streaming {
namespace {

// An empty object is valid and yields the defaults: 1120 ms at 16 samples per ms is 17920 samples.
TEST(NemotronMultilingualConfigTest, MetadataFileAndDerivedDefaults) {
  auto empty = NemotronMultilingualStreamingConfig::parse("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, NemotronMultilingualStreamingConfig{});
  EXPECT_EQ(empty->chunkSamples(), 17920);
  struct Case {
    std::string json;
    std::int64_t chunkMs, totalMelFrames, blankIdx;
    std::set<std::int64_t> tags;
    std::size_t prompts;
  };
  // A chunk of 56 frames gives 560 ms and 56 + 9 = 65 total frames, even when pre_encode_cache
  // says 16. The blank follows vocab_size unless blank_idx is given, and an explicit 0 counts as
  // given. Repeated tag ids collapse, while one non-integer entry discards the whole tag list, the
  // good 5 included.
  const std::vector<Case> cases{
      {R"({"chunk_mel_frames": 56})", 560, 65, 13087, {}, 1},
      {R"({"chunk_mel_frames": 56, "pre_encode_cache": 16})", 560, 65, 13087, {}, 1},
      {R"({"vocab_size": 4000})", 1120, 121, 4000, {}, 1},
      {R"({"vocab_size": 4000, "blank_idx": 0})", 1120, 121, 0, {}, 1},
      {R"({"lang_tag_token_ids": [5, 5, 7], "prompt_dictionary": {"en": 1, "de": "2"}})", 1120, 121, 13087, {5, 7}, 1},
      {R"({"lang_tag_token_ids": [5, "x"], "prompt_dictionary": {"en": 1, "de": 2}})", 1120, 121, 13087, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto config = NemotronMultilingualStreamingConfig::parse(c.json);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->chunkMs, c.chunkMs);
    EXPECT_EQ(config->totalMelFrames, c.totalMelFrames);
    EXPECT_EQ(config->blankIdx, c.blankIdx);
    EXPECT_EQ(config->langTagTokenIds, c.tags);
    EXPECT_EQ(config->promptDictionary.size(), c.prompts);
  }
  auto array = NemotronMultilingualStreamingConfig::parse("[]");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message, "ASR processing failed: Invalid multilingual metadata.json format");
}

// Case and the choice of "_" or "-" do not matter. An exact match comes first, then the bare
// language (en-GB gives en, 6), then "auto", which also serves absent, empty and malformed codes.
TEST(NemotronMultilingualConfigTest, PromptOfALanguage) {
  NemotronMultilingualStreamingConfig c;
  c.promptDictionary = {{"en-US", 5}, {"en", 6}, {"auto", 101}};
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
      {"en_US", 5}, {"EN-us", 5}, {"en-GB", 6}, {"EN", 6}, {"fr", 101}, {"-", 101}, {std::nullopt, 101}, {"", 101}};
  for (const auto& [language, prompt] : cases) EXPECT_EQ(c.promptId(language), prompt) << language.value_or("(none)");
}

TEST(NemotronMultilingualTokenizerTest, TextAndAnnouncedLanguage) {
  auto base = Tokenizer::parse(
      R"({"7": "<en>", "8": "<de>", "1": "\u2581Hello", "2": "\u2581world", "3": "\u2581\u2581a\u2581\u2581", "4": "b", "9": "<fr>"})");
  ASSERT_TRUE(base);
  // Id 10 is listed as a tag but has no piece, and id 9 has a tag-like piece but is not listed, so
  // both mismatches are covered.
  NemotronMultilingualTokenizer t(*base, {7, 8, 10});
  struct Case {
    std::vector<std::int64_t> ids;
    NemotronMultilingualDecoded want;
  };
  // The first tag decides the language, wherever it stands, and tags never reach the text. Word
  // markers become spaces, with runs merged and the ends trimmed, so ids 3 and 4 give "a b".
  const std::vector<Case> cases{
      {{7, 1, 2}, {"Hello world", "en"}},
      {{1, 8, 2, 7}, {"Hello world", "de"}},
      {{1, 2}, {"Hello world", std::nullopt}},
      {{}, {"", std::nullopt}},
      {{3, 4}, {"a b", std::nullopt}},
      {{10, 8, 1}, {"Hello", "de"}},           // a tag without a piece announces nothing
      {{9, 1}, {"<fr> Hello", std::nullopt}},  // not a tag id: a plain piece
  };
  for (const Case& c : cases) EXPECT_EQ(t.decode(c.ids), c.want);
  EXPECT_EQ(t.langTagTokenId("de"), 8);
  EXPECT_FALSE(t.langTagTokenId("xx"));
  EXPECT_FALSE(t.langTagTokenId("EN"));
  EXPECT_EQ(t.rawToken(1), "\xE2\x96\x81Hello");
  // Brackets are stripped only as a pair; anything else comes back unchanged.
  EXPECT_EQ(languageCode("<en>"), "en");
  EXPECT_EQ(languageCode("<>"), "");
  EXPECT_EQ(languageCode("<en"), "<en");
  EXPECT_EQ(languageCode("en"), "en");
}

}  // namespace
}  // namespace sonvexa::streaming
