/*
 * Checks the script test on UTF-8 strings, then the whole filter, which swaps a token in the wrong
 * script for a candidate in the right one. The filter cases share one small vocabulary and one
 * candidate list with its logits.
 */
#include "speech/asr/token_filters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvexa::asr {
namespace {

TEST(TokenLanguageFilterTest, ScriptTestsPerScalar) {
  struct Case {
    const char* text;
    Script script;
    bool in;
  };
  for (const Case& c : {Case{"hello", Script::Latin, true},
                        {"hello", Script::Cyrillic, false},
                        {"2024.", Script::Cyrillic, true},
                        {"2024.", Script::Greek, true},
                        {"\xD0\xBF\xD1\x80\xD0\xB8", Script::Cyrillic, true},
                        {"\xD0\xBF\xD1\x80\xD0\xB8", Script::Latin, false},
                        {"caf\xC3\xA9", Script::Latin, true},
                        {"\xCE\xB1\xCE\xB2", Script::Greek, true}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TokenLanguageFilter::isInScript(c.text, c.script), c.in);
  }
}

TEST(TokenLanguageFilterTest, ApplyReplacesOnlyOutOfScriptTokens) {
  // The text of id 4 is split because a hex escape takes in every hex digit after it, so `\x81`
  // would swallow `1999`.
  const Vocabulary vocab{{1, "\xE2\x96\x81hello"},
                         {2, "\xE2\x96\x81\xD0\xB4\xD0\xB0"},
                         {3, "\xE2\x96\x81"},
                         {4,
                          "\xE2\x96\x81"
                          "1999"},
                         {5, "\xE2\x96\x81world"}};
  const std::vector<int> ids{1, 5, 2};
  const std::vector<float> logits{3, 2, 1};
  struct Case {
    int token;
    std::optional<Language> language;
    int want;
  };
  // Token 1 under Russian becomes 2, the only Cyrillic candidate, despite its lowest logit. Tokens
  // without letters (3, 4) or absent from the vocabulary (99) keep their id.
  for (const Case& c : {Case{1, Language::Russian, 2},
                        {1, Language::English, 1},
                        {3, Language::Russian, 3},
                        {4, Language::Greek, 4},
                        {1, std::nullopt, 1},
                        {99, Language::Russian, 99},
                        {8192, Language::Russian, 8192}}) {
    SCOPED_TRACE(c.token);
    auto r = TokenLanguageFilter::apply(c.token, 0.8f, &ids, &logits, 8192, c.language, &vocab);
    EXPECT_EQ(r.tokenId, c.want);
  }
  auto r = TokenLanguageFilter::apply(1, 0.8f, &ids, &logits, 8192, Language::Russian, &vocab);
  EXPECT_NEAR(r.probability, softmaxShare(logits, 3, 2), 1e-6);
  // With no Cyrillic candidate, both the id and the 0.8 passed in come back unchanged.
  const std::vector<int> latinOnly{1, 5};
  const std::vector<float> two{3, 2};
  auto stays = TokenLanguageFilter::apply(1, 0.8f, &latinOnly, &two, 8192, Language::Russian, &vocab);
  EXPECT_EQ(stays.tokenId, 1);
  EXPECT_FLOAT_EQ(stays.probability, 0.8f);
}

}  // namespace
}  // namespace sonvexa::asr
