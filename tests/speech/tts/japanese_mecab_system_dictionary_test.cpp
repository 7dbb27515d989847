// The MeCab dictionary reader and tokenizer on Debian's compiled IPA dictionary, which
// scripts/setup installs: a dictionary nobody here wrote, in the format the MeCab tools write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "speech/tts/kokoro/frontends/japanese/japanese_mecab_dictionary.h"

namespace sonvexa::tts {
namespace {

const std::filesystem::path kIpadic = "/var/lib/mecab/dic/ipadic-utf8";

std::vector<std::string> surfaces(const JapaneseTokenizer& tok, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& w : tok.tokenize(text)) out.push_back(w.surface);
  return out;
}

TEST(JapaneseMecabSystemDictionary, SegmentsLikeMecabOnTheIpaDictionary) {
  ASSERT_TRUE(std::filesystem::exists(kIpadic / "sys.dic")) << "mecab-ipadic-utf8 is missing: run scripts/setup";
  auto dict = JapaneseMecabDictionary::open(kIpadic);
  ASSERT_TRUE(dict) << dict.error().message;
  EXPECT_GT((*dict)->system().tokenCount(), 300'000);
  EXPECT_EQ((*dict)->leftSize(), (*dict)->rightSize());
  JapaneseTokenizer tok(*dict);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"すもももももももものうち", {"すもも", "も", "もも", "も", "もも", "の", "うち"}},
      {"東京に行きます", {"東京", "に", "行き", "ます"}},
      {"私は学生です。", {"私", "は", "学生", "です", "。"}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(surfaces(tok, text), words) << text;
  // Every word of those sentences is in the dictionary: none comes from the unknown-word rules.
  for (const auto& w : tok.tokenize("東京に行きます")) EXPECT_FALSE(w.isUnknown) << w.surface;
}

}  // namespace
}  // namespace sonvexa::tts
