// The MeCab dictionary reader and the lattice tokenizer over small dictionaries written here
// in the compiled format (version 102), built with a double-array trie of our own.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "speech/tts/kokoro/frontends/japanese/japanese_g2p.h"
#include "speech/tts/kokoro/frontends/japanese/japanese_mecab_dictionary.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"
#include "mecab_fixture.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;
using dorvu::test::TempDir;
using namespace testing::mecab;

// validateAsset judges one file on its own, while open also compares the files with each other, so
// the context mismatch at the end is tested through open.
TEST(JapaneseMecab, FormatChecks) {
  TempDir dir;
  writeDictionary(dir.path());
  ASSERT_TRUE(JapaneseMecabDictionary::open(dir.path()));
  const std::string good = lexiconBytes({{"a", 1, 1, 1, "x"}}, 3);
  // A lexicon header is 72 bytes. The six 32-bit sizes from offset 12 are the entry count, both
  // context counts and the byte lengths of the trie, token and feature sections.
  std::string zeroSizes = good.substr(0, 72);
  std::memset(zeroSizes.data() + 12, 0, 24);
  std::string badTrie = good;
  // The trie's byte length sits at offset 24. 12 bytes is one and a half 8-byte trie units, and
  // such a length gets the same message as a zero one.
  const uint32_t twelve = 12;
  std::memcpy(badTrie.data() + 24, &twelve, 4);
  std::string badVersion = good;
  const uint32_t v101 = 101;
  std::memcpy(badVersion.data() + 4, &v101, 4);
  std::string zeroChars = charBytes();
  std::memset(zeroChars.data(), 0, 4);
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // empty: accepted
  };
  // 71 bytes is one short of a header, and a single extra byte is refused too, because the length
  // must match exactly. A 2×2 matrix takes 4 bytes of dimensions and four 2-byte costs, 12 in all,
  // so two extra letters make 14.
  const std::vector<Case> cases = {
      {"sys.dic", good.substr(0, 71), "MeCab dictionary sys.dic is truncated"},
      {"sys.dic", zeroSizes, "MeCab dictionary sys.dic has an empty section"},
      {"unk.dic", badTrie, "MeCab dictionary unk.dic has an empty section"},
      {"sys.dic", badVersion, "MeCab dictionary sys.dic has version 101, expected 102"},
      {"sys.dic", good + "x",
       "MeCab dictionary sys.dic is " + std::to_string(good.size() + 1) + " bytes, header implies " +
           std::to_string(good.size())},
      {"sys.dic", good, ""},
      {"char.bin", "abc", "MeCab char.bin is truncated"},
      {"char.bin", zeroChars, "MeCab char.bin is " + std::to_string(zeroChars.size()) + " bytes with 0 categories"},
      {"matrix.bin", matrixBytes(1, 1), ""},
      {"matrix.bin", matrixBytes(2, 2) + "zz", "MeCab matrix.bin is 14 bytes for 2\u00d72 contexts"},
      {"ja_words.txt", "", "Japanese G2P asset ja_words.txt is empty"},
      {"ja_words.txt", "anything", ""},
  };
  for (const auto& c : cases) {
    // The check subfolder keeps these files apart from the good dictionary in dir, which the
    // mismatch case below still needs.
    writeFile(dir / "check" / c.name, c.bytes);
    auto r = JapaneseMecabDictionary::validateAsset(c.name, dir / "check" / c.name);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name << " " << c.message;
      EXPECT_TRUE(r.error().is(KokoroError::modelNotLoaded));
      // The detail stands where the model name goes in the modelNotLoaded text, so changing either
      // wording breaks this comparison.
      EXPECT_EQ(r.error().message, "Kokoro model '" + c.message + "' not loaded. Call initialize() first.");
    }
  }
  // Both lexicons disagree with the matrix: the system lexicon is named.
  writeFile(dir / "matrix.bin", matrixBytes(2, 4));
  auto mismatch = JapaneseMecabDictionary::open(dir.path());
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().message.find("MeCab dictionary contexts 3\u00d73 do not match matrix.bin 2\u00d74"),
            std::string::npos);
}

TEST(JapaneseMecab, LookupsFeaturesAndCategories) {
  TempDir dir;
  writeDictionary(dir.path());
  auto dict = JapaneseMecabDictionary::open(dir.path());
  ASSERT_TRUE(dict) << dict.error().message;
  const std::string text = "東京都";
  // Offsets and lengths are in UTF-8 bytes, three for each of these kanji. Offset 6 below is
  // therefore 都, where no entry begins.
  const auto found = (*dict)->system().lookup(text, 0);
  ASSERT_EQ(found.size(), 2u);  // 東, then 東京: shortest first
  EXPECT_EQ(found[0].byteLength, 3);
  EXPECT_EQ(found[0].cost, 800);
  EXPECT_EQ(found[1].byteLength, 6);
  EXPECT_EQ((*dict)->system().features(found[1].featureOffset).f1, "トーキョー");
  EXPECT_TRUE((*dict)->system().lookup(text, 6).empty());
  // KANJ is a mere prefix of a stored key and must not match. SYMBOL has no unknown-word template,
  // which the "東京#" case of the tokenizer test relies on.
  ASSERT_EQ((*dict)->unknown().exactMatch("KANJI").size(), 1u);
  EXPECT_TRUE((*dict)->unknown().exactMatch("KANJ").empty());
  EXPECT_TRUE((*dict)->unknown().exactMatch("SYMBOL").empty());

  // A "*" field and a field missing from the end of the row both read as empty strings, and so do
  // all three fields when the offset lies far beyond the feature data.
  auto lex = JapaneseMecabDictionary::Lexicon::fromBytes(
      lexiconBytes({{"a", 1, 1, 1, "a,*,b"}, {"b", 1, 1, 1, "solo"}}, 1), "x");
  ASSERT_TRUE(lex);
  const auto a = (*lex)->features((*lex)->exactMatch("a")[0].featureOffset);
  EXPECT_EQ(std::vector<std::string>({a.f0, a.f1, a.f2}), std::vector<std::string>({"a", "", "b"}));
  const auto b = (*lex)->features((*lex)->exactMatch("b")[0].featureOffset);
  EXPECT_EQ(std::vector<std::string>({b.f0, b.f1, b.f2}), std::vector<std::string>({"solo", "", ""}));
  const auto past = (*lex)->features(1 << 20);
  EXPECT_TRUE(past.f0.empty() && past.f1.empty() && past.f2.empty());

  EXPECT_EQ((*dict)->charInfo(0x4E00).defaultType, 2);
  EXPECT_EQ((*dict)->charInfo('7').group, true);
  EXPECT_EQ((*dict)->charInfo('7').invoke, true);
  // The character table ends before U+FFFF, so that code point and the emoji above it take the
  // entry of code point 0.
  for (uint32_t cp : {0x1F600u, 0xFFFFu}) EXPECT_EQ((*dict)->charInfo(cp).type, (*dict)->charInfo(0).type);
  EXPECT_EQ((*dict)->connectionCost(1, 1), 200);
  EXPECT_EQ((*dict)->connectionCost(2, 1), 0);
}

TEST(JapaneseTokenizer, MinimumCostSegmentation) {
  TempDir dir;
  writeDictionary(dir.path());
  auto dict = JapaneseMecabDictionary::open(dir.path());
  ASSERT_TRUE(dict);
  JapaneseTokenizer tok(*dict);
  using W = JapaneseTokenizer::Word;
  struct Case {
    std::string text;
    std::vector<W> words;
  };
  // A word is compared by surface, two kana readings, character category and whether it is
  // unknown. When no path spans the text the result is an empty list, not the part that could be
  // read: "東京#" loses 東京 as well.
  const std::vector<Case> cases = {
      {"東京に行く",
       {{"東京", "トーキョー", "トウキョウ", 2, false},
        {"に", "ニ", "ニ", 3, false},
        {"行く", "イク", "イク", 2, false}}},
      // The blank joins its neighbours; it makes no word.
      {"東京 に", {{"東京", "トーキョー", "トウキョウ", 2, false}, {"に", "ニ", "ニ", 3, false}}},
      // A digit run is one unknown word whatever its length; unknown words carry no readings.
      {"20260に", {{"20260", "", "", 4, true}, {"に", "ニ", "ニ", 3, false}}},
      // Known "行" (900) loses to the unknown template only where no known word starts.
      {"行", {{"行", "", "", 2, false}}},
      {"", {}},
      {"  \u3000", {}},
      // "#" has a category without template: no path reaches the end.
      {"東京#", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tok.tokenize(c.text), c.words) << c.text;
}

TEST(JapaneseCutlet, NumbersKanaAndSpacing) {
  // Numbers are read by place value with zero places skipped, so 2024 has no hundreds. A lone 1000
  // is せん, but beside まん it becomes いっせん. Leading zeros drop out, and while nine digits are still
  // read by place, ten are spelled digit by digit.
  const std::vector<std::pair<std::string, std::string>> numbers = {
      {"2024", "にせんにじゅうよん"},
      {"1000", "せん"},
      {"10000000", "いっせんまん"},
      {"11000", "いちまんいっせん"},
      {"100000000", "いちおく"},
      {"0012", "じゅうに"},
      {"0", "ゼロ"},
      {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
      {"300", "さんびゃく"},
      {"8000", "はっせん"}};
  for (const auto& [digits, kana] : numbers) EXPECT_EQ(JapaneseCutlet::numberToKana(digits), kana) << digits;

  // ん takes its sound from what follows: m before ぶ, ŋ before こ, ɲ before に and ɴ at the end. ゝ
  // repeats the kana before it and ゞ repeats it voiced, so さゞ gives saʣa, while 々 gives nothing.
  const std::vector<std::pair<std::string, std::string>> kana = {
      {"ちょっと", "ʨoʔto"},      {"しんぶん", "ɕimbɯɴ"}, {"かんこく", "kaŋkokɯ"}, {"てゃ", "tja"},
      {"らーめん", "ɾaːmeɴ"},     {"さゝ", "sasa"},       {"さゞ", "saʣa"},        {"々", ""},
      {"こんにちは", "koɲɲiʨiha"}};
  for (const auto& [hira, phon] : kana) EXPECT_EQ(JapaneseCutlet::wordPhonemes({hira, hira, 6}), phon) << hira;
  // Without a kana reading the category decides: the symbol (3) and Latin (9) words keep their
  // text, with 「 turned into a curly quote, and the kanji (5) gives no phonemes.
  EXPECT_EQ(JapaneseCutlet::wordPhonemes({"「x", "", 3}), "“x");
  EXPECT_EQ(JapaneseCutlet::wordPhonemes({"abc", "", 9}), "abc");
  EXPECT_EQ(JapaneseCutlet::wordPhonemes({"漢", "", 5}), "");
  EXPECT_EQ(JapaneseCutlet::toHiragana("ラーメンヴ"), "らーめんゔ");

  // A space beside ʔ is removed, unless punctuation or a quote mark stands on its other side.
  // Spaces with no ʔ near them stay, even a leading one.
  const std::vector<std::pair<std::string, std::string>> spacing = {
      {"kaʔ to", "kaʔto"}, {"a ʔka", "aʔka"}, {". ʔa", ". ʔa"}, {"kaʔ «a", "kaʔ «a"}, {" a b", " a b"}};
  for (const auto& [in, out] : spacing) EXPECT_EQ(JapaneseCutlet::fixSpacing(in), out) << in;

  // Half-width ｶ and its voicing mark merge into one ガ while the full-width Ａ is left alone. The
  // tilde before the digit becomes a wave dash, and the one before the letter does not.
  EXPECT_EQ(JapaneseCutlet::preNormalize("ｶﾞＡ～3～a"), "ガＡ〜3～a");
  // A wave dash between numbers is read as から, and each number gets a space in front. A comma ends
  // a number, so 1,000 is read as 1 and then 000, which collapses to ゼロ.
  EXPECT_EQ(JapaneseCutlet::normalize("1〜3"), " いちから さん");
  EXPECT_EQ(JapaneseCutlet::normalize("1,000"), " いち, ゼロ");
  EXPECT_EQ(JapaneseCutlet::normalize("ㇰ～x"), "ク~x");  // NFKC makes the tilde ASCII
}

TEST(JapaneseG2P, SentencesThroughTheDictionary) {
  TempDir dir;
  // The one entry is wrapped in blank lines, padding and a carriage return, all of which must be
  // stripped for 東京に to be found.
  writeFrontEndDictionary(dir.path(), "\n  東京に  \r\n\n");
  auto g2p = JapaneseG2P::open(dir.path());
  ASSERT_TRUE(g2p) << g2p.error().message;
  // The word list joins 東京 and に into one unit; the full stop glues to the word before it.
  auto r = (*g2p)->phonemize("東京に行く。");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "toːkʲoːɲi ikɯ.");
  auto latin = (*g2p)->phonemize("  Tokyo に ");
  ASSERT_TRUE(latin);
  EXPECT_EQ(*latin, "Tokyo ɲi");
  auto empty = (*g2p)->phonemize(" \n\u3000");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Kokoro input processing failed: Japanese G2P received empty text.");
  // An unknown kanji is a word of a category that is not read: nothing is left.
  auto none = (*g2p)->phonemize(" 漢 ");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Kokoro input processing failed: Japanese G2P produced no phonemes for ' 漢 '.");

  // With an empty list the same sentence has a space between toːkʲoː and ɲi, so the join above did
  // come from the list. The file itself is required: open fails once it is removed.
  writeFrontEndDictionary(dir.path(), "");
  auto plain = JapaneseG2P::open(dir.path());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*(*plain)->phonemize("東京に行く。"), "toːkʲoː ɲi ikɯ.");
  std::filesystem::remove(dir.path() / "ja_words.txt");
  EXPECT_FALSE(JapaneseG2P::open(dir.path()));
}

// One undecodable line fails the whole open, although the line before it is valid, and the error
// names the file's path.
TEST(JapaneseG2P, WordListThatIsNotUtf8IsAReadingFailure) {
  TempDir dir;
  writeFrontEndDictionary(dir.path(), "東京\n\xff\xfe\n");
  auto g2p = JapaneseG2P::open(dir.path());
  ASSERT_FALSE(g2p);
  EXPECT_TRUE(g2p.error().is(KokoroFileError::ReadFailed));
  EXPECT_EQ(g2p.error().message,
            "Could not read " + (dir.path() / "ja_words.txt").string() + ": the text is not UTF-8");
}

}  // namespace
}  // namespace sonvexa::tts
