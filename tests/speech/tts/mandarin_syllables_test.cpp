// Mandarin syllables: pinyin forms, tone sandhi, erhua merging and the bopomofo notation.
#include <gtest/gtest.h>

#include "speech/tts/kokoro/frontends/mandarin/mandarin_syllables.h"

namespace sonvexa::tts {
namespace {

using MandarinPinyinNormalizer::Syllable;

// Builds syllables with the erhua flag off, so a test that expects a merged syllable has to spell
// out the flag itself.
std::vector<Syllable> syl(std::initializer_list<std::pair<const char*, int>> list) {
  std::vector<Syllable> out;
  for (const auto& [b, t] : list) out.push_back({b, t, false});
  return out;
}
// Keeps the tones alone, because the sandhi tests compare nothing else.
std::vector<int> tones(const std::vector<Syllable>& s) {
  std::vector<int> out;
  for (const auto& x : s) out.push_back(x.tone);
  return out;
}

TEST(MandarinPinyin, DigitAndToneMarkForms) {
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("zi4"), (Syllable{"zi", 4, false}));
  // The digit form is lowercased and ü is written as v, so "LÜ3" and a typed v end up in the same
  // spelling.
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("LÜ3"), (Syllable{"lv", 3, false}));
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("nv3"), (Syllable{"nv", 3, false}));
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("ma5"), (Syllable{"ma", 5, false}));
  // Refused are tones outside 1 to 5, a missing digit or missing letters, a trailing blank, an
  // apostrophe and a full-width digit.
  for (const char* bad : {"ma0", "ma6", "ma", "4", "zhong1 ", "xi'an1", "", "ma４"})
    EXPECT_FALSE(MandarinPinyinNormalizer::parseDigitForm(bad)) << bad;

  struct Case {
    std::string text;
    Syllable s;
  };
  // Text without a tone mark gets tone 5, and a digit is not read as a tone: "hao3" keeps its 3 in
  // the base. Case is kept, unlike in the digit form. With two marks the later one wins, so "ǎà"
  // has tone 4, and a combining macron counts like the precomposed letter.
  const std::vector<Case> cases = {
      {"zhōng", {"zhong", 1}}, {"lǘ", {"lv", 2}}, {"nü", {"nv", 5}}, {"de", {"de", 5}}, {"Hǎo", {"Hao", 3}},
      {"hao3", {"hao3", 5}},   {"ń", {"n", 2}},   {"", {"", 5}},     {"ǎà", {"aa", 4}}, {"zho\u0304ng", {"zhong", 1}}};
  for (const auto& c : cases) EXPECT_EQ(MandarinPinyinNormalizer::normalize(c.text), c.s) << c.text;
}

TEST(MandarinToneSandhi, BuYiAndThirdTones) {
  struct Case {
    std::vector<Syllable> in;
    std::vector<int> out;
  };
  // In "yi bu shi" both changed syllables end at 2: yi is judged by the fourth tone bu came with,
  // not by the second tone it receives. In a run of third tones all but the last become 2.
  const std::vector<Case> cases = {
      {syl({{"bu", 4}, {"shi", 4}}), {2, 4}},
      {syl({{"bu", 4}, {"dui", 4}, {"bu", 4}, {"dui", 4}}), {2, 4, 2, 4}},
      {syl({{"bu", 4}, {"hao", 3}}), {4, 3}},
      {syl({{"yi", 1}, {"tian", 1}}), {4, 1}},
      {syl({{"yi", 1}, {"ge", 4}}), {2, 4}},
      {syl({{"yi", 1}, {"de", 5}}), {1, 5}},
      {syl({{"yi", 1}, {"bu", 4}, {"shi", 4}}), {2, 2, 4}},
      {syl({{"ni", 3}, {"hao", 3}}), {2, 3}},
      {syl({{"wo", 3}, {"ye", 3}, {"hen", 3}, {"hao", 3}}), {2, 2, 2, 3}},
      {syl({{"hao", 3}}), {3}},
      {{}, {}},
  };
  // Each case is copied because apply changes the tones in place.
  for (auto c : cases) {
    MandarinToneSandhi::apply(c.in);
    EXPECT_EQ(tones(c.in), c.out);
  }
}

TEST(MandarinToneSandhi, WithWordsAndTags) {
  // Word ranges are half-open pairs of syllable indexes, with one tag per word. Here bu stands as
  // its own word between two equal syllables and keeps tone 4.
  auto a = syl({{"shi", 4}, {"bu", 4}, {"shi", 4}});
  MandarinToneSandhiPOS::apply(a, {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"});
  EXPECT_EQ(tones(a), (std::vector<int>{4, 4, 4}));
  // The same syllables and ranges are used twice, so the tag on yi alone decides: with "m" it
  // keeps tone 1, with "q" it becomes 2 before the fourth tone.
  auto m = syl({{"yi", 1}, {"ge", 4}});
  MandarinToneSandhiPOS::apply(m, {{0, 1}, {1, 2}}, {"m", "q"});
  EXPECT_EQ(tones(m), (std::vector<int>{1, 4}));
  auto q = syl({{"yi", 1}, {"ge", 4}});
  MandarinToneSandhiPOS::apply(q, {{0, 1}, {1, 2}}, {"q", "q"});
  EXPECT_EQ(tones(q), (std::vector<int>{2, 4}));
  auto one = syl({{"ni", 3}, {"hao", 3}});
  MandarinToneSandhiPOS::apply(one, {{0, 2}}, {"l"});
  EXPECT_EQ(tones(one), (std::vector<int>{2, 3}));
  // The run of third tones is cut at the word boundary: 3 | 3 3 gives 3 | 2 3, where one unbroken
  // run would give 2 2 3.
  auto two = syl({{"mai", 3}, {"hao", 3}, {"jiu", 3}});
  MandarinToneSandhiPOS::apply(two, {{0, 1}, {1, 3}}, {"v", "n"});
  EXPECT_EQ(tones(two), (std::vector<int>{3, 2, 3}));
  // Each word is handled for itself, so the third tone ending the first word survives: 2 3 2 3
  // instead of 2 2 2 3.
  auto pairs = syl({{"a", 3}, {"b", 3}, {"c", 3}, {"d", 3}});
  MandarinToneSandhiPOS::apply(pairs, {{0, 2}, {2, 4}}, {"n", "n"});
  EXPECT_EQ(tones(pairs), (std::vector<int>{2, 3, 2, 3}));
  // With no words at all, the syllables still get the plain bu rule.
  auto outside = syl({{"bu", 4}, {"shi", 4}});
  MandarinToneSandhiPOS::apply(outside, {}, {});
  EXPECT_EQ(tones(outside), (std::vector<int>{2, 4}));
}

TEST(MandarinBopomofo, Encode) {
  struct Case {
    std::string base;
    int tone;
    bool erhua;
    std::optional<std::string> out;
  };
  // Some finals are written with a Chinese character as their symbol, as in "zhong" → ㄓ + 中 + 1. A
  // u after j, q or x is read as ü, so "ju" takes ㄩ just like "nv". The erhua ㄦ goes before the
  // tone digit. Tones 0 and 6 leave the digit out but still encode, whereas an unknown or
  // capitalised base gives no value.
  const std::vector<Case> cases = {
      {"zhong", 1, false, "ㄓ中1"},   {"yi", 1, false, "ㄧ1"},        {"you", 3, false, "又3"},
      {"wo", 3, false, "我3"},        {"zi", 4, false, "ㄗㄭ4"},      {"shi", 4, false, "ㄕ十4"},
      {"ri", 4, false, "ㄖ十4"},      {"ji", 1, false, "ㄐㄧ1"},      {"ju", 1, false, "ㄐㄩ1"},
      {"xue", 2, false, "ㄒ月2"},     {"quan", 2, false, "ㄑ元2"},    {"jun", 1, false, "ㄐ云1"},
      {"dui", 4, false, "ㄉ为4"},     {"lun", 2, false, "ㄌ文2"},     {"liu", 2, false, "ㄌ又2"},
      {"nv", 3, false, "ㄋㄩ3"},      {"lve", 4, false, "ㄌ月4"},     {"hua", 1, true, "ㄏ穵ㄦ1"},
      {"er", 2, false, "ㄦ2"},        {"m", 2, false, "ㄇ2"},         {"ma", 0, false, "ㄇㄚ"},
      {"ma", 6, false, "ㄇㄚ"},       {"", 1, false, std::nullopt},   {"ng", 2, false, std::nullopt},
      {"hm", 1, false, std::nullopt}, {"yo", 1, false, std::nullopt}, {"Ma", 1, false, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(MandarinBopomofoMap::encode(c.base, c.tone, c.erhua), c.out) << c.base << c.tone;
  EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
}

TEST(MandarinErhua, Merge) {
  // The merged syllable keeps its own tone, and the tone of the er is lost.
  auto a = syl({{"hua", 1}, {"er", 2}});
  MandarinErhua::merge(a);
  EXPECT_EQ(a, (std::vector<Syllable>{{"hua", 1, true}}));
  // A syllable takes in one er only, so the second stays a syllable of its own with its tone 4.
  auto b = syl({{"a", 1}, {"er", 2}, {"er", 4}});
  MandarinErhua::merge(b);
  EXPECT_EQ(b, (std::vector<Syllable>{{"a", 1, true}, {"er", 4, false}}));  // the first er merged
  auto c = syl({{"yi", 1}, {"er", 4}});
  MandarinErhua::merge(c);
  EXPECT_EQ(c, (std::vector<Syllable>{{"yi", 1, true}}));
  // An er at the start has no syllable before it to join.
  auto d = syl({{"er", 2}, {"hao", 3}});
  MandarinErhua::merge(d);
  EXPECT_EQ(d, syl({{"er", 2}, {"hao", 3}}));
}

}  // namespace
}  // namespace sonvexa::tts
