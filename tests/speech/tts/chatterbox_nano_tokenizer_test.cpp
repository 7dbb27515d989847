// The Chatterbox Nano byte-level BPE tokenizer: file reading, id check, text clean-up, added
// tokens, byte symbols and merges.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/chatterbox/chatterbox_nano_tokenizer.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the line ends as written. The stream closes on return, so the content is on
// disk before a load reads it.
void write(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// "Ġ" is the byte character of the blank.
const char* kVocab = R"({"H":0,"e":1,"l":2,"o":3,"\u0120":4,"w":5,"r":6,"d":7,"He":8,"ll":9,"Hell":10,
  "Hello":11,"\u0120w":12,"or":13,"\u0120wor":14,"\u0120world":15,"ld":16,".":17})";
// Ranks count only the merge pairs: neither the version line nor the empty line takes one. "H e"
// is 0, "l l" 1, "He ll" 2, and the last pair is 8.
const char* kMerges = "#version: 0.2\nH e\nl l\n\nHe ll\nHell o\n\u0120 w\no r\n\u0120w or\nl d\n\u0120wor ld\n";
// These ids lie above the vocabulary's highest, 17, so an added token can't be mistaken for a
// vocabulary entry in the results.
const char* kAdded = R"({"<x>":20,"<long>":21})";

class ChatterboxNanoTokenizerTest : public ::testing::Test {
 protected:
  dorvu::test::TempDir dir;
  fs::path vocab() const { return dir.path() / "vocab.json"; }
  fs::path merges() const { return dir.path() / "merges.txt"; }
  fs::path added() const { return dir.path() / "added_tokens.json"; }

  // Rewrites all three files on every call, so a test can replace one and keep valid defaults for
  // the rest, and nothing remains from an earlier load.
  Result<std::shared_ptr<const ChatterboxNanoTokenizer>> load(const std::string& v = kVocab,
                                                              const std::string& m = kMerges,
                                                              const std::string& a = kAdded) {
    write(vocab(), v);
    write(merges(), m);
    write(added(), a);
    return ChatterboxNanoTokenizer::load(vocab(), merges(), added());
  }
};

}  // namespace

TEST_F(ChatterboxNanoTokenizerTest, EncodesWordsThroughRankedMerges) {
  auto t = load();
  ASSERT_TRUE(t) << t.error().message;
  // "Hello" and " world" are separate pieces; the second starts with the blank's symbol.
  EXPECT_EQ((*t)->encode("Hello world"), (std::vector<int64_t>{11, 15}));
  EXPECT_EQ((*t)->encode("Hello world."), (std::vector<int64_t>{11, 15, 17}));
  // The version line is skipped, so "H e" is the first merge.
  EXPECT_EQ((*t)->mergeRank("H e"), 0);
  // Rank 8 holds only if the empty line in the middle was skipped; counting it would give 9.
  EXPECT_EQ((*t)->mergeRank("\u0120wor ld"), 8);
  EXPECT_EQ((*t)->mergeRank("#version: 0.2"), -1);
  // Lowest rank first, leftmost among equals.
  EXPECT_EQ((*t)->bpe({"l", "l", "l"}), (std::vector<std::string>{"ll", "l"}));
  // The merges run by rank: He l l o, then He ll o, Hell o and Hello.
  EXPECT_EQ((*t)->bpe({"H", "e", "l", "l", "o"}), (std::vector<std::string>{"Hello"}));
}

TEST_F(ChatterboxNanoTokenizerTest, SymbolsWithoutIdsAreDropped) {
  auto t = load();
  ASSERT_TRUE(t);
  // " Zz" leaves the blank's own id; "Z" and "z" have none.
  EXPECT_EQ((*t)->encode("Hello Zz"), (std::vector<int64_t>{11, 4}));
  // Text without any known symbol gives an empty list, not an error or a placeholder id.
  EXPECT_TRUE((*t)->encode("Zz").empty());
  EXPECT_TRUE((*t)->encode("").empty());
}

TEST_F(ChatterboxNanoTokenizerTest, AddedTokensWinAnywhere) {
  auto t = load();
  ASSERT_TRUE(t);
  using S = ChatterboxNanoTokenizer::Segment;
  // A plain segment carries its text and id 0; an added token carries its id and no text.
  EXPECT_EQ((*t)->splitAddedTokens("Hel<x>lo<long>"),
            (std::vector<S>{{false, 0, "Hel"}, {true, 20, ""}, {false, 0, "lo"}, {true, 21, ""}}));
  // Inside a word the token cuts the regex pieces around it.
  EXPECT_EQ((*t)->encode("He<x>llo"), (std::vector<int64_t>{8, 20, 9, 3}));
  EXPECT_EQ((*t)->encode("<x><x>"), (std::vector<int64_t>{20, 20}));
  ASSERT_EQ((*t)->addedTokens().size(), 2u);
  EXPECT_EQ((*t)->addedTokens().front().content, "<long>");
}

TEST_F(ChatterboxNanoTokenizerTest, ByteCharactersFollowTheGpt2Table) {
  const auto table = ChatterboxNanoTokenizer::makeByteChars();
  EXPECT_EQ(table['A'], "A");
  // Bytes without a printable character of their own are numbered from U+0100 in byte order. Bytes
  // 0 to 32 take the first 33 places, so 127 follows at U+0121, 160 lands at U+0142 and 173 at
  // U+0143. Byte 174 is printable and stands for itself.
  EXPECT_EQ(table[0], "\u0100");
  EXPECT_EQ(table[32], "\u0120");
  EXPECT_EQ(table[127], "\u0121");
  EXPECT_EQ(table[160], "\u0142");
  EXPECT_EQ(table[173], "\u0143");
  EXPECT_EQ(table[174], "\u00AE");
  EXPECT_EQ(table[255], "\u00FF");
  auto t = load();
  ASSERT_TRUE(t);
  // A two-byte letter becomes two symbols.
  EXPECT_EQ((*t)->byteSymbols("\u00E9"), (std::vector<std::string>{"\u00C3", "\u00A9"}));
}

TEST_F(ChatterboxNanoTokenizerTest, FileProblems) {
  struct Case {
    std::string vocab, added, message;
  } cases[] = {
      {"[1,2]", kAdded, "vocab.json: not an object"},
      {R"({"a":2.5})", kAdded, "vocab.json: non-integer id for 'a'"},
      {R"({"a":"1"})", kAdded, "vocab.json: non-integer id for 'a'"},
      {kVocab, R"("x")", "added_tokens.json: not an object"},
      {kVocab, R"({"<y>":true})", "added_tokens.json: non-integer id for '<y>'"},
  };
  for (const auto& c : cases) {
    auto t = load(c.vocab, kMerges, c.added);
    ASSERT_FALSE(t) << c.message;
    EXPECT_TRUE(t.error().is(ChatterboxError::MalformedAsset)) << c.message;
    EXPECT_EQ(t.error().message, "Chatterbox asset is malformed: " + c.message);
  }
  // Text that isn't valid JSON is a parse failure, a different error kind from valid JSON of the
  // wrong shape above.
  auto broken = load("{\"a\":", kMerges, kAdded);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(ChatterboxNanoFileError::ParseFailed));
  // Puts valid files back first, so the missing merges file is the only fault left.
  ASSERT_TRUE(load());
  fs::remove(merges());
  // Calls the tokenizer's own load, because the fixture's helper would write merges.txt again.
  auto missing = ChatterboxNanoTokenizer::load(vocab(), merges(), added());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ChatterboxNanoFileError::ReadFailed));
}

TEST_F(ChatterboxNanoTokenizerTest, IdsMustBeTableRows) {
  auto t = load();
  ASSERT_TRUE(t);
  // The argument is a row count, so the highest id, 21, needs 22 rows and fails with 21.
  EXPECT_TRUE((*t)->checkIds(22));
  auto added = (*t)->checkIds(21);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "Chatterbox asset is malformed: added-token id 21 for '<long>' outside 0..<21");
  // Several vocabulary ids are 15 or more, so the checks don't depend on which one is reported.
  // The added tokens are out of range too, but the vocabulary error is the one returned.
  auto vocabTooHigh = (*t)->checkIds(15);
  ASSERT_FALSE(vocabTooHigh);
  EXPECT_NE(vocabTooHigh.error().detail.find("vocab id "), std::string::npos);
  EXPECT_NE(vocabTooHigh.error().detail.find(" outside 0..<15"), std::string::npos);

  // Loading accepts a negative id; only checkIds rejects it. An empty object is a valid file
  // without added tokens.
  auto negative = load(R"({"a":-1})", kMerges, "{}");
  ASSERT_TRUE(negative);
  auto r = (*negative)->checkIds(50276);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "vocab id -1 for 'a' outside 0..<50276");
}

TEST(ChatterboxNanoNormalize, CleansUpText) {
  // Empty input is replaced by a fixed sentence, but input of blanks only collapses to nothing and
  // gets no full stop. A full stop is added unless the text already ends in one of . ! ? - or a
  // comma, so a closing semicolon or quote still gets one.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "You need to add some text for me to talk."},
      {"   ", ""},
      {"hello", "Hello."},
      {"wait...", "Wait..."},
      {"a;b;", "A;b;."},
      {"x\u3001", "X\u3001."},
      // Capitalising comes before the blanks are collapsed, so a leading blank keeps it lower-case.
      {"  hello   big\tworld\n", "hello big world."},
      {"hello\u00A0 big", "Hello big."},
      {"ok\u2026", "Ok,"},
      {"time: now", "Time, now."},
      {"a \u2014 b \u2013 c", "A - b - c."},
      {"x , y", "X, y."},
      {"\u201Chi\u201D", "\"hi\"."},
      {"it\u2019s \u2018so\u2019", "It's 'so'."},
      {"\u00E9lan", "\u00C9lan."},
      {"Done!", "Done!"},
      {"why?", "Why?"},
      {"and-", "And-"},
      {"9 lives", "9 lives."},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatterboxNanoTokenizer::normalize(c.in), c.out) << c.in;
}
