// The g2pW tokenizer, the choice among a character's readings, and its use by the pipeline.
#include <gtest/gtest.h>

#include "speech/foundation/ml/model.h"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2p.h"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2pw.h"
#include "speech/tts/kokoro/kokoro_vocab.h"
#include "support/temp_dir.h"
#include <fstream>

namespace sonvexa::tts {
namespace {

// A fake classifier with predictable logits lets the g2pW path run without a real network:
// characters become token ids, the model scores the labels for one target position, and the best
// label is checked against that character's readings. A token's id is its line in the vocabulary
// counted from 0, so the special tokens here are 0 to 3 and 重 is 4. The tokenizer, catalog and
// model are tested alone first, then inside the pipeline, which falls back on the dictionary when
// the model fails.
MandarinBertTokenizer tokenizer() {
  auto t = MandarinBertTokenizer::parse("[PAD]\n[UNK]\n[CLS]\n[SEP]\n重\n要\n\n行\r\n", "vocab.txt");
  EXPECT_TRUE(t) << t.error().message;
  return *t;
}

FeatureDescription int32Input(const std::string& name, Shape shape) {
  FeatureDescription d;
  d.name = name;
  d.dataType = DataType::Int32;
  d.shape = std::move(shape);
  return d;
}

// A stand-in classifier: the logits favour label (target position + offset) mod labels.
std::shared_ptr<const Model> classifier(int64_t labels, int64_t length, int offset, bool broken = false) {
  ModelDescription desc;
  FunctionDescription f;
  f.name = "main";
  f.inputs = {int32Input("input_ids", {1, length}), int32Input("attention_mask", {1, length}),
              int32Input("token_type_ids", {1, length}), int32Input("target_position", {1})};
  FeatureDescription out;
  out.name = "logits";
  out.shape = {1, labels};
  f.outputs = {out};
  desc.functions = {f};
  auto m = std::make_shared<InProcessModel>(desc);
  // The captures are copies because the model keeps this function and calls it after classifier()
  // has returned.
  m->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    if (broken) return fail(ModelError::PredictionFailed, "broken model");
    // The position counts tokens, and [CLS] takes place 0, so character i arrives as i + 1.
    const int64_t pos = static_cast<int64_t>(in.featureValue("target_position")->multiArray()->value(0));
    auto logits = MultiArray::make({1, labels}, DataType::Float32);
    if (!logits) return fail(logits.error());
    // The remainder keeps the label in range: position 3 with offset 2 and four labels gives 1.
    logits->setValue((pos + offset) % labels, 5.0);
    return DictionaryFeatureProvider({{"logits", *logits}});
  });
  return m;
}

TEST(MandarinG2pw, TokenizerVocabAndEncoding) {
  const auto t = tokenizer();
  // [CLS], three characters and [SEP] fill five places, and the sixth is padding with a mask of 0.
  // x is not in the vocabulary and becomes [UNK], yet it keeps its own position.
  const auto e = t.encode({"重", "x", "行"}, 6);
  EXPECT_EQ(e.inputIds, (std::vector<int32_t>{2, 4, 1, 7, 3, 0}));  // the empty line 6 is a token; 行 is line 7
  EXPECT_EQ(e.attentionMask, (std::vector<int32_t>{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(e.tokenTypeIds, std::vector<int32_t>(6, 0));
  EXPECT_EQ(e.tokenPositionForChar, (std::vector<int64_t>{1, 2, 3}));
  // Length 4 leaves room for two characters, since [CLS] and [SEP] must stay. 行 is cut and has no
  // entry in tokenPositionForChar, so an index must be checked against its size before use.
  const auto cut = t.encode({"重", "要", "行"}, 4);
  EXPECT_EQ(cut.inputIds, (std::vector<int32_t>{2, 4, 5, 3}));
  EXPECT_EQ(cut.tokenPositionForChar.size(), 2u);
  EXPECT_EQ(MandarinBertTokenizer::parse("[CLS]\n[SEP]\n[UNK]\n", "v.txt").error().message,
            "BERT vocab is missing required special token '[PAD]'");
  EXPECT_EQ(MandarinBertTokenizer::parse("", "/x/v.txt").error().message, "BERT vocab at /x/v.txt is empty");
}

TEST(MandarinG2pw, AssetFilesThatAreNotUtf8AreReadingFailures) {
  dorvu::test::TempDir dir;
  const auto write = [&](const char* name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // load() reads them.
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    return dir.path() / name;
  };
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
  const std::string bad = "\xc3\x28";
  // The four special tokens are present, so the bad line is the one reason left for load() to
  // fail.
  const auto vocab = write("vocab.txt", "[CLS]\n[SEP]\n[PAD]\n[UNK]\n" + bad + "\n");
  const auto catalog = write("POLYPHONIC_CHARS.txt", "重\tㄓㄨㄥˋ\n" + bad + "\tㄔㄨㄥˊ\n");
  const std::vector<std::pair<std::filesystem::path, Error>> cases = {
      {vocab, MandarinBertTokenizer::load(vocab).error()}, {catalog, MandarinPolyphoneCatalog::load(catalog).error()}};
  for (const auto& [file, error] : cases) {
    EXPECT_TRUE(error.is(KokoroFileError::ReadFailed)) << file;
    EXPECT_EQ(error.message, "Could not read " + file.string() + ": the text is not UTF-8");
  }
}

TEST(MandarinG2pw, InputThatDoesNotFillItsShapeIsAShapeMismatch) {
  // The shape asks for 1 × 512 values and gets 3; the count is checked instead of padding the
  // rest.
  auto wrong = MandarinG2pwModel::inputArray({1, 512}, {1, 2, 3});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(MandarinG2pwError::ShapeMismatch));
  EXPECT_EQ(wrong.error().message, "g2pW shape mismatch: expected 512 elements for shape [1, 512], got 3");
  auto right = MandarinG2pwModel::inputArray({1, 3}, {1, 2, 3});
  ASSERT_TRUE(right) << right.error().message;
  EXPECT_EQ(right->value(2), 3);
}

TEST(MandarinG2pw, ChoosesAmongTheCharactersReadings) {
  // Labels follow the sorted readings, not the order of these lines. The order of the lines still
  // matters: a character's first line is its fallback when the best label is not one of its
  // readings.
  auto cat = MandarinPolyphoneCatalog::parse("重\tㄓㄨㄥˋ\n重\tㄔㄨㄥˊ\n行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n");
  ASSERT_TRUE(cat);
  // Labels: ㄏㄤˊ 0, ㄒㄧㄥˊ 1, ㄓㄨㄥˋ 2, ㄔㄨㄥˊ 3. 重 (token 1) scores label 3, 行 (token 3) label 1;
  // 要 is no polyphone and 9 and -1 lie outside the text.
  MandarinG2pwModel model(classifier(4, 8, 2), tokenizer(), *cat, 8);
  // Targets may come in any order, and the result is keyed by character index. An index outside
  // the text, or one whose character has no catalog entry, is left out without an error.
  auto r = model.disambiguate({"重", "要", "行", "x"}, {0, 2, 1, 9, -1});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (std::map<int64_t, std::string>{{0, "ㄔㄨㄥˊ"}, {2, "ㄒㄧㄥˊ"}}));
  // The best labels (1 for 重, 3 for 行) are no candidates of theirs: each first candidate stands.
  MandarinG2pwModel other(classifier(4, 8, 0), tokenizer(), *cat, 8);
  EXPECT_EQ(*other.disambiguate({"重", "x", "行"}, {0, 2}),
            (std::map<int64_t, std::string>{{0, "ㄓㄨㄥˋ"}, {2, "ㄒㄧㄥˊ"}}));
  // Having nothing to disambiguate is a success with an empty map.
  EXPECT_TRUE(other.disambiguate({"重"}, {})->empty());
}

TEST(MandarinG2pw, PipelineTakesTheModelsChoice) {
  auto cat = *MandarinPolyphoneCatalog::parse("重\tㄓㄨㄥˋ\n重\tㄔㄨㄥˊ\n");
  // The dictionary puts zhòng first, so an answer of chóng can come from the model alone.
  MandarinPinyinDict dict({}, {{U'重', {"zhòng", "chóng"}}, {U'要', {"yào"}}, {U'你', {"nǐ"}}});
  MandarinG2P g2p(dict, std::nullopt, {},
                  std::make_shared<MandarinG2pwModel>(classifier(2, 16, 1), tokenizer(), cat, 16));
  EXPECT_TRUE(g2p.hasG2pw());
  // 重 (token 2) → label 1 (ㄔㄨㄥˊ) copied in its digit form; the runs around it are encoded apart.
  EXPECT_EQ(*g2p.phonemize("你重要"), "ㄋㄧ3ㄔㄨㄥ2要4");
  MandarinG2P broken(dict, std::nullopt, {},
                     std::make_shared<MandarinG2pwModel>(classifier(2, 16, 0, true), tokenizer(), cat, 16));
  // A failed prediction must not fail the sentence: phonemize() still succeeds.
  EXPECT_EQ(*broken.phonemize("你重要"), "ㄋㄧ3ㄓ中4要4");  // dictionary's first reading
}

}  // namespace
}  // namespace sonvexa::tts
