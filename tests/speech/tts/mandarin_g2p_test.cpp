// The Mandarin pipeline over a small dictionary, and the user's custom lexicon.
#include <gtest/gtest.h>

#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2p.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts {
namespace {

// Text goes through the whole Mandarin pipeline over a handful of words: digits and punctuation
// are normalised, words looked up, tones adjusted, and syllables written as bopomofo symbols with
// a tone digit. The later tests put a custom lexicon in front of the dictionary, add jieba
// segmentation, and check the lexicon's own parsing, merging and matching. Expected strings depend
// on the readings listed here, where a character's first reading is its default.
MandarinPinyinDict dictionary() {
  std::map<uint32_t, std::vector<std::string>> singles = {
      {U'你', {"nǐ"}},  {U'好', {"hǎo", "hào"}}, {U'中', {"zhōng", "zhòng"}},
      {U'国', {"guó"}}, {U'花', {"huā"}},        {U'儿', {"ér"}},
      {U'三', {"sān"}}, {U'个', {"gè"}},         {U'㐀', {"xyz"}},
      {U'不', {"bù"}},  {U'是', {"shì"}}};
  std::map<std::string, std::vector<std::string>> phrases = {{"中国", {"zhōng", "guó"}}, {"你好", {"nǐ", "hǎo"}}};
  return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

TEST(MandarinG2P, Sentences) {
  MandarinG2P g2p(dictionary(), std::nullopt);
  struct Case {
    std::string text, phonemes;
  };
  // Two third tones in a row turn the first into a second, so 你好 gives 2 and 3; the line break in
  // "你\n好" ends the run, and both keep 3. 不 takes the second tone before the fourth tone of 是, 儿
  // merges into 花 ahead of its tone digit, and 3 is read as 三.
  const std::vector<Case> cases = {
      {"你好", "ㄋㄧ2ㄏㄠ3"},    {"你好，中国。", "ㄋㄧ2ㄏㄠ3,ㄓ中1ㄍ我2."},
      {"hello", "hello"},        {"花儿", "ㄏ穵ㄦ1"},
      {"你\n好", "ㄋㄧ3 ㄏㄠ3"}, {"《你》", "《ㄋㄧ3》"},
      {"3个", "ㄙㄢ1ㄍㄜ4"},     {"不是", "ㄅㄨ2ㄕ十4"},
      {"好好", "ㄏㄠ2ㄏㄠ3"},  // single readings, one run: third-tone sandhi
  };
  for (const auto& c : cases) {
    auto r = g2p.phonemize(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.phonemes) << c.text;
  }
  // Text of nothing but white space is an error, not an empty success.
  auto empty = g2p.phonemize(" \n ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Kokoro input processing failed: (empty input)");
  // 㐀 is in the dictionary, but its reading "xyz" has no bopomofo form. The syllable drops out,
  // and a result left empty is reported as a failure.
  auto dropped = g2p.phonemize("㐀");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message,
            "Kokoro input processing failed: Mandarin G2P produced no phonemes for input '㐀'");
  EXPECT_FALSE(MandarinG2P::looksLikeHanzi(""));
  // One Han character among Latin letters is enough, and U+3007, the ideographic zero, counts
  // although it lies outside the main ideograph blocks.
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("abc\u3007"));
}

TEST(MandarinG2P, CustomLexiconAndJieba) {
  // A line is a word and its tokens: pinyin with a tone digit, or bopomofo symbols after "@".
  auto lex = MandarinCustomLexicon::parse("# mine\n你 ni4\n中国 @ㄓ中1 guo2\n");
  ASSERT_TRUE(lex) << lex.error().message;
  MandarinG2P g2p(dictionary(), std::nullopt, *lex);
  // The custom word wins over the longer phrase 你好 at the same character.
  EXPECT_EQ(*g2p.phonemize("你好"), "ㄋㄧ4ㄏㄠ3");
  EXPECT_EQ(*g2p.phonemize("中国"), "ㄓ中1ㄍ我2");

  MandarinJiebaHmmTables t;
  t.start = {-0.5, -1e10, -1e10, -1.0};
  t.trans = {
      {{-1e10, -2.0, -0.2, -1e10}, {-1e10, -1.0, -0.5, -1e10}, {-0.6, -1e10, -1e10, -0.8}, {-0.7, -1e10, -1e10, -0.7}}};
  // These tables have no emission scores, so jieba knows neither character, and 花儿 must still come
  // out merged as it does without jieba.
  MandarinG2P withJieba(dictionary(), MandarinJiebaHmm(t));
  EXPECT_TRUE(withJieba.hasJieba());
  EXPECT_EQ(*withJieba.phonemize("花儿"), "ㄏ穵ㄦ1");
}

TEST(MandarinCustomLexicon, ParseErrors) {
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {"# c\n\n词\n", "MandarinCustomLexicon: line 3 has no tokens: '词'"},
      {"词 ci2\n词 ci4\n", "MandarinCustomLexicon: duplicate word '词' on line 2"},
      {"词 @\n", "MandarinCustomLexicon: '词' has a bare '@' token"},
      {"词 @a\n", "MandarinCustomLexicon: '词' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
      {"词 ci\n", "MandarinCustomLexicon: '词' has invalid pinyin token 'ci' (expected base+tone-digit, e.g. 'zi4')"},
      {"词 xyz2\n", "MandarinCustomLexicon: '词' token 'xyz2' parsed but MandarinBopomofoMap can't encode it"},
  };
  for (const auto& c : cases) {
    auto r = MandarinCustomLexicon::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, "Kokoro input processing failed: " + c.message);
  }
  auto blank = MandarinCustomLexicon::parse("\n  # only comments\n");
  ASSERT_TRUE(blank);
  // With no words the longest key is 0, unlike the pinyin dictionary, whose minimum is 1.
  EXPECT_EQ(blank->maxKeyCharCount(), 0);
  EXPECT_TRUE(MandarinCustomLexicon::parse("词 @ㄘ,2"));  // punctuation of the allowed set is a symbol

  auto a = *MandarinCustomLexicon::parse("中国 zhong1 guo2\n中 zhong4\n");
  auto b = *MandarinCustomLexicon::parse("中 zhong1\n中国人 zhong1 guo2 ren2\n");
  // 中 is in both, so two and two words make three; the argument's entry replaces a's, which is why
  // its tone is 1 below.
  const auto m = a.merged(b);
  EXPECT_EQ(m.count(), 3u);
  EXPECT_EQ(m.maxKeyCharCount(), 3);
  const std::vector<std::string> chars = {"中", "国", "人"};
  ASSERT_TRUE(a.longestMatch(chars, 0));
  // Both 中 and 中国 match at 0. The longer wins, and first is the number of characters it covers.
  EXPECT_EQ(a.longestMatch(chars, 0)->first, 2u);
  EXPECT_FALSE(a.longestMatch(chars, 2));
  EXPECT_EQ(std::get<MandarinPinyinNormalizer::Syllable>(m.longestMatch({"中"}, 0)->second[0]).tone, 1);
  // Equality ignores the order of the lines.
  EXPECT_EQ(a, *MandarinCustomLexicon::parse("中 zhong4\n中国 zhong1 guo2\n"));
}

}  // namespace
}  // namespace sonvexa::tts
