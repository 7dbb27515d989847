// The normaliser bridge over the library's C functions, its shielding of symbol words, and the
// grammar normaliser by language.
#include <gtest/gtest.h>

#include "speech/tts/frontend/text_normalizer.h"
// Only the result type is used: its members are all inline.
#include "speech/asr/asr_types.h"

using sonvexa::asr::AsrResult;
using sonvexa::tts::TextNormalizer;
namespace nemo = sonvexa::tts::NemoTextNormalizer;

namespace {

const std::string kE000 = "\xEE\x80\x80";

TEST(TextNormalizerBridge, ExpressionAndSentenceCalls) {
  auto& n = TextNormalizer::shared();
  EXPECT_EQ(n.normalize("twenty five dollars"), "$25");
  EXPECT_EQ(n.tnNormalize("$5"), "five dollars");
  EXPECT_EQ(n.tnNormalizeSentence("It is 5:30 now"), "It is five thirty now");
  EXPECT_EQ(n.normalizeSentence("I have twenty five apples"), "I have 25 apples");
  EXPECT_EQ(n.normalizeSentence(""), "");
  // Invalid UTF-8 makes the library answer NULL: the caller's text comes back.
  const std::string bad = "a\xff b";
  EXPECT_EQ(n.normalizeSentence(bad), bad);
  EXPECT_EQ(n.tnNormalize(bad), bad);
  EXPECT_EQ(n.version().value_or(""), "0.3.0");
  EXPECT_TRUE(n.isNativeAvailable());
}

TEST(TextNormalizerBridge, ShieldsSymbolWordsUsedAsOrdinaryWords) {
  const auto shielded = TextNormalizer::protectLexicalWords("the period ended");
  EXPECT_EQ(shielded.text, "the " + kE000 + " ended");
  ASSERT_EQ(shielded.placeholders.size(), 1u);
  EXPECT_EQ(shielded.placeholders.at(kE000), "period");
  // A lone symbol word is never shielded; nor is a word the tagger does not call a word class.
  EXPECT_TRUE(TextNormalizer::protectLexicalWords("period").placeholders.empty());
  const auto spaced = TextNormalizer::protectLexicalWords("write  x  dash  y");
  EXPECT_EQ(spaced.text, "write x dash y");
  EXPECT_TRUE(spaced.placeholders.empty());
  EXPECT_EQ(TextNormalizer::protectLexicalWords("  no symbol words here ").text, "  no symbol words here ");
  const auto caps = TextNormalizer::protectLexicalWords("The Period Dash");
  EXPECT_EQ(TextNormalizer::restore(caps.text, caps.placeholders), "The Period Dash");
  // Shielded, "period" reaches the library hidden and is not turned into a full stop.
  EXPECT_EQ(TextNormalizer::shared().normalizeSentence("the period ended"), "the period ended");
  EXPECT_EQ(TextNormalizer::shared().normalizeSentence("end of sentence period"), "end of sentence .");
}

TEST(TextNormalizerBridge, RecognitionResults) {
  AsrResult r;
  r.text = "hello world";
  r.confidence = 0.9f;
  r.performanceMetrics = sonvexa::asr::PerformanceMetrics{};
  EXPECT_EQ(TextNormalizer::shared().normalize(r), r);
  r.text = "it costs twenty five dollars";
  r.tokenTimings = std::vector<sonvexa::asr::TokenTiming>{{"it", 1, 0, 0.1, 0.9f}};
  r.ctcAppliedTerms = std::vector<std::string>{"x"};
  const AsrResult out = TextNormalizer::shared().normalize(r);
  EXPECT_EQ(out.text, "it costs $25");
  EXPECT_EQ(out.confidence, r.confidence);
  EXPECT_EQ(out.tokenTimings, r.tokenTimings);
  EXPECT_EQ(out.ctcAppliedTerms, r.ctcAppliedTerms);
  EXPECT_FALSE(out.performanceMetrics.has_value());
}

TEST(TextNormalizerBridge, CustomRulesAreProcessWide) {
  TextNormalizer a, b;
  a.clearRules();
  a.addRule("Ay Bee Cee", "ABC");
  EXPECT_EQ(b.ruleCount(), 1);
  EXPECT_EQ(b.normalize("ay bee cee"), "ABC");
  EXPECT_TRUE(b.removeRule("AY BEE CEE"));
  EXPECT_FALSE(a.removeRule("ay bee cee"));
}

TEST(NemoTextNormalizer, LanguagesAndCalls) {
  EXPECT_EQ(nemo::languageFromRaw("zh"), nemo::Language::mandarin);
  EXPECT_FALSE(nemo::languageFromRaw("EN").has_value());
  EXPECT_FALSE(nemo::languageFromRaw("en-US").has_value());
  EXPECT_EQ(nemo::normalize("21", nemo::Language::french), "vingt et un");
  EXPECT_EQ(nemo::normalize("Meet at 3:30 PM.", nemo::Language::english), "Meet at three thirty PM.");
  EXPECT_EQ(nemo::normalize("no numbers", nemo::Language::german), "no numbers");
  const std::string bad = "\xff";
  EXPECT_EQ(nemo::normalize(bad, nemo::Language::german), bad);
}

}  // namespace
