/*
 * Checks how custom vocabulary files become terms, from JSON or a plain line format, and how terms
 * are cleaned, written back and given CTC token ids. The first character that is not whitespace
 * decides the format, and both lead to the same kind of context. Odd term text is cleaned or
 * warned about, while a malformed file is an error and yields no context. Warnings are compared in
 * order, so a log capture must exist before the load.
 */
#include "speech/asr/vocabulary/custom_vocabulary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "speech/asr/vocabulary/tokenizers/ctc_tokenizer.h"
#include "vocabulary_fixtures.h"

namespace sonvexa::vocabulary {
namespace {

using testing::LogCapture;
using testing::TempDir;
using Level = AppLogger::Level;

std::vector<std::string> texts(const CustomVocabularyContext& c) {
  std::vector<std::string> out;
  for (const auto& t : c.terms) out.push_back(t.text());
  return out;
}

TEST(CustomVocabularyTermTest, Init_ClampsSimilarityAndLowerCases) {
  struct Case {
    float in;
    float out;
  };
  // Values outside 0 to 1 move to the nearer bound. NaN needs care because its comparisons are
  // false and a plain clamp would let it through; here it becomes 0.
  for (const Case& c : {Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.4f, 0.4f}, Case{NAN, 0.0f}}) {
    CustomVocabularyTerm t("ÄBC Def", std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.in);
    EXPECT_EQ(t.minSimilarity(), c.out);
  }
  // Lower-casing covers "Ä" too, so it is not limited to ASCII letters.
  EXPECT_EQ(CustomVocabularyTerm("ÄBC Def").textLowercased(), "äbc def");
  // A similarity that was not given stays absent instead of becoming a number, so it can be told
  // apart from an explicit 0.
  EXPECT_EQ(CustomVocabularyTerm("x").minSimilarity(), std::nullopt);
}

// Tabs and newlines are removed without a space in their place, so "New\tYork" becomes "NewYork".
// The zero-width space U+200B draws two warnings but stays in the text. Plain spaces are kept,
// even when the term has nothing else.
TEST(CustomVocabularyTest, Sanitize_WarnsInOrderAndRemovesOnlyWhitespaceControls) {
  struct Case {
    std::string in;
    std::string out;
    std::vector<std::string> warnings;
  };
  for (const Case& c : {
           Case{"Café", "Café", {"contains diacritics - consider adding ASCII alias"}},
           Case{"R2-D2", "R2-D2", {"contains numbers", "contains unusual characters"}},
           Case{"New\tYork", "NewYork", {"contains control characters"}},
           Case{"\t\n", "", {"contains control characters"}},
           Case{"it's fine", "it's fine", {}},
           Case{"  ", "  ", {}},
           Case{"a\u200Bb c", "a\u200Bb c", {"contains control characters", "contains unusual characters"}},
       }) {
    SCOPED_TRACE(c.in);
    const auto s = CustomVocabularyContext::sanitizeTerm(c.in);
    EXPECT_EQ(s.text, c.out);
    EXPECT_EQ(s.warnings, c.warnings);
  }
}

TEST(CustomVocabularyTest, JsonFile_LoadsDefaultsSanitisesAndLogs) {
  TempDir dir;
  // The raw string passes "\t" and "\n" on as JSON escapes, which the parser turns into control
  // characters. The unknown key at the end must not make the load fail.
  const auto file = dir.write("v.json", R"({"terms": [
      {"text": "Café", "aliases": ["cafe", "\t"]},
      {"text": "R2-D2", "weight": 2.5, "tokenIds": [1, 2], "ctcTokenIds": [3], "minSimilarity": 1.7},
      {"text": "\t\n"},
      {"text": " padded ", "aliases": [], "minSimilarity": -0.2},
      {"text": "Café"}
    ], "unknownKey": true})");
  LogCapture log("CustomVocabulary");
  auto ctx = CustomVocabularyContext::load(file);
  ASSERT_TRUE(ctx) << ctx.error().message;
  EXPECT_EQ(ctx->alpha, 0.5f);
  EXPECT_EQ(ctx->minCtcScore, -12.0f);
  EXPECT_EQ(ctx->minSimilarity, 0.52f);
  EXPECT_EQ(ctx->minCombinedConfidence, 0.54f);
  EXPECT_EQ(ctx->minTermLength, 3);
  // The term that is empty after cleaning is skipped. Spaces around " padded " stay, and the
  // repeated "Café" is kept twice, so loading does not remove duplicates.
  EXPECT_EQ(texts(*ctx), (std::vector<std::string>{"Café", "R2-D2", " padded ", "Café"}));
  // The alias "\t" is empty after cleaning and is dropped. No warning below mentions it.
  EXPECT_EQ(ctx->terms[0].aliases(), (std::vector<std::string>{"cafe"}));
  EXPECT_EQ(ctx->terms[1].weight(), 2.5f);
  EXPECT_EQ(ctx->terms[1].tokenIds(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(ctx->terms[1].ctcTokenIds(), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(ctx->terms[1].minSimilarity(), 1.0f);
  EXPECT_EQ(ctx->terms[2].minSimilarity(), 0.0f);
  // An empty alias list reads as no aliases at all.
  EXPECT_EQ(ctx->terms[2].aliases(), std::nullopt);
  EXPECT_EQ(log.messages(Level::Warning),
            (std::vector<std::string>{"Term 'Café': contains diacritics - consider adding ASCII alias",
                                      "Term 'R2-D2': contains numbers, contains unusual characters",
                                      "Term '\t\n': contains control characters",
                                      "Term '\t\n' is empty after sanitization, skipping",
                                      "Term 'Café': contains diacritics - consider adding ASCII alias"}));
}

TEST(CustomVocabularyTest, JsonFile_ContextValuesComeFromTheFile) {
  TempDir dir;
  // The whole number -3 is accepted for a float setting, and an empty terms list is valid.
  const auto file = dir.write("v.json", R"({"alpha": 0.9, "terms": [], "minCtcScore": -3, "minSimilarity": 0.7,
      "minCombinedConfidence": 0.6, "minTermLength": 5})");
  auto ctx = CustomVocabularyContext::load(file);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->alpha, 0.9f);
  EXPECT_EQ(ctx->minCtcScore, -3.0f);
  EXPECT_EQ(ctx->minSimilarity, 0.7f);
  EXPECT_EQ(ctx->minCombinedConfidence, 0.6f);
  EXPECT_EQ(ctx->minTermLength, 5);
}

TEST(CustomVocabularyTest, MalformedJson_FailsWithoutAPartialContext) {
  TempDir dir;
  // Each body breaks one rule: terms and text are required, text must be a string, terms and
  // aliases must be arrays, minTermLength must be whole, and the JSON must parse. One bad term
  // fails the whole file.
  for (const std::string& body : {std::string(R"({"alpha": 1})"), std::string(R"({"terms": [{"weight": 1}]})"),
                                  std::string(R"({"terms": [{"text": 3}]})"), std::string(R"({"terms": "x"})"),
                                  std::string(R"({"terms": [{"text": "a", "aliases": "b"}]})"),
                                  std::string(R"({"terms": [], "minTermLength": 2.5})"), std::string("{broken")}) {
    SCOPED_TRACE(body);
    auto ctx = CustomVocabularyContext::load(dir.write("bad.json", body));
    ASSERT_FALSE(ctx);
    EXPECT_TRUE(ctx.error().is(CustomVocabularyError::DecodingFailed));
  }
  // A file that cannot be read gives ReadFailed, apart from the DecodingFailed of bad content.
  auto missing = CustomVocabularyContext::load(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CustomVocabularyError::ReadFailed));
}

TEST(CustomVocabularyTest, LineFormat_ParsesTermsAliasesAndComments) {
  TempDir dir;
  // Covers comments with and without indentation, a CRLF ending, a line with no term before the
  // colon, an empty alias between commas and a blank line. U+2028 ends a line as well, so "Last"
  // and "Sep" become two terms.
  const auto file = dir.write("v.txt",
                              "# comment\n  # indented note\nAnthracite\r\nSunflower: sun flower, sunflour\n"
                              ":orphan\nTerm: a, , b\nA:B:C\n   \n\vLast\u2028Sep\n");
  LogCapture log("CustomVocabulary");
  auto ctx = CustomVocabularyContext::loadFromSimpleFormat(file);
  ASSERT_TRUE(ctx) << ctx.error().message;
  EXPECT_EQ(texts(*ctx), (std::vector<std::string>{"Anthracite", "Sunflower", "Term", "A", "Last", "Sep"}));
  EXPECT_EQ(ctx->terms[1].aliases(), (std::vector<std::string>{"sun flower", "sunflour"}));
  EXPECT_EQ(ctx->terms[2].aliases(), (std::vector<std::string>{"a", "b"}));
  // The line is split at the first colon alone, so the rest, "B:C", is one alias.
  EXPECT_EQ(ctx->terms[3].aliases(), (std::vector<std::string>{"B:C"}));
  EXPECT_EQ(ctx->terms[0].aliases(), std::nullopt);
  // The line format has no field for a weight, so each term gets 10.
  for (const auto& t : ctx->terms) EXPECT_EQ(t.weight(), 10.0f);
  EXPECT_EQ(ctx->minSimilarity, 0.52f);
  EXPECT_TRUE(log.lines.empty());
}

TEST(CustomVocabularyTest, LineFormat_RefusesInvalidUtf8) {
  TempDir dir;
  // The bytes 0xFF and 0xFE cannot occur in UTF-8. The valid first line does not help: the whole
  // file is refused.
  auto ctx = CustomVocabularyContext::loadFromSimpleFormat(dir.write("v.txt", "ok\n\xff\xfe bad\n"));
  ASSERT_FALSE(ctx);
  EXPECT_TRUE(ctx.error().is(CustomVocabularyError::InvalidEncoding));
}

// Whitespace before the brace is skipped. A byte order mark is not whitespace, so that file is
// read as lines and its term runs up to the first colon. An empty file is valid and has no terms.
TEST(CustomVocabularyTest, Detection_ReadsJsonOnlyWhenABraceComesFirst) {
  TempDir dir;
  struct Case {
    std::string body;
    std::vector<std::string> terms;
  };
  for (const Case& c :
       {Case{" \n\r\t{\"terms\": [{\"text\": \"Json\"}]}", {"Json"}}, Case{"[not json]", {"[not json]"}},
        Case{"\xEF\xBB\xBF{\"terms\": []}", {"\xEF\xBB\xBF{\"terms\""}}, Case{"", {}}, Case{"plain", {"plain"}}}) {
    SCOPED_TRACE(c.body);
    auto ctx = CustomVocabularyContext::loadVocabularyFile(dir.write("v", c.body));
    ASSERT_TRUE(ctx) << ctx.error().message;
    EXPECT_EQ(texts(*ctx), c.terms);
  }
}

TEST(CustomVocabularyTest, JsonRoundTrip_WritesOnlyPresentKeys) {
  CustomVocabularyConfig c;
  c.terms.emplace_back("Zentrova", 1.5f, std::vector<std::string>{"ZTV"});
  c.minTermLength = 4;
  const auto j = nlohmann::json::parse(c.toJson());
  EXPECT_FALSE(j.contains("alpha"));
  EXPECT_EQ(j["minTermLength"], 4);
  // Comparing the whole object also proves that token ids and similarity, which were not set, are
  // left out. The weight 1.5 is exact in binary, so no rounding disturbs the comparison.
  EXPECT_EQ(j["terms"][0], nlohmann::json::parse(R"({"text": "Zentrova", "weight": 1.5, "aliases": ["ZTV"]})"));
  auto back = CustomVocabularyConfig::fromJson(c.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->terms[0].aliases(), c.terms[0].aliases());
  EXPECT_EQ(back->minTermLength, 4);
}

TEST(CustomVocabularyTest, WithCtcTokenIds_FillsMissingIdsAndDropsUnencodable) {
  TempDir dir;
  dir.write("tokenizer.json", testing::charTokenizerJson());
  auto tok = CtcTokenizer::load(dir.path());
  ASSERT_TRUE(tok);
  CustomVocabularyContext ctx;
  ctx.minTermLength = 4;
  // "kept" already has CTC ids, "ab" has an empty list and "zz" has none. The empty list counts as
  // missing, so two terms are tokenized.
  ctx.terms = {CustomVocabularyTerm("kept", std::nullopt, std::nullopt, std::vector<std::int64_t>{9},
                                    std::vector<std::int64_t>{1, 2}),
               CustomVocabularyTerm("ab", 3.0f, std::vector<std::string>{"x"}, std::vector<std::int64_t>{5},
                                    std::vector<std::int64_t>{}),
               CustomVocabularyTerm("zz")};
  const auto r = ctx.withCtcTokenIds(*tok);
  EXPECT_EQ(r.newlyTokenized, 2);
  EXPECT_TRUE(r.droppedTexts.empty());
  EXPECT_EQ(r.context.minTermLength, 4);
  ASSERT_EQ(r.context.terms.size(), 3u);
  EXPECT_EQ(r.context.terms[0].ctcTokenIds(), (std::vector<std::int64_t>{1, 2}));
  // Id 0 is the word mark in front, then come a and b. The other fields of the term survive the
  // change.
  EXPECT_EQ(r.context.terms[1].ctcTokenIds(), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(r.context.terms[1].tokenIds(), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(r.context.terms[1].weight(), 3.0f);

  // A second pass finds ids on each term and changes nothing, so the call can be repeated.
  const auto again = r.context.withCtcTokenIds(*tok);
  EXPECT_EQ(again.newlyTokenized, 0);
  EXPECT_EQ(again.context.terms.size(), 3u);
}

}  // namespace
}  // namespace sonvexa::vocabulary
