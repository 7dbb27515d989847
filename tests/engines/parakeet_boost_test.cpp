#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "fake_runtime.h"
#include "speech/asr/vocabulary/phrase_boost.h"

namespace dorvu::engines {
namespace {

DictionaryEntry entry(std::string term, std::optional<std::string> replacement = std::nullopt,
                      std::optional<std::string> language = std::nullopt, bool enabled = true) {
  DictionaryEntry e;
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  e.language = std::move(language);
  e.enabled = enabled;
  e.purpose = DictionaryEntry::Purpose::Spelling;
  return e;
}

TEST(BoostPhrasesTest, PicksNormalisesDeduplicatesAndSorts) {
  DictionaryEntry shortcut = entry("brb", std::string("be right back"));
  shortcut.purpose = DictionaryEntry::Purpose::Shortcut;
  const std::vector<DictionaryEntry> entries{
      entry("H&M"),
      entry("Node.js"),
      entry("TCP/IP"),
      entry("e-post"),
      entry("kaffe"),
      entry("x", "   "),
      shortcut,
      entry("Dansk", {}, "da"),
      entry("Off", {}, {}, false),
      entry("Ärlig"),
      entry("Zeta"),
      entry("  Zeta "),
      entry("tcp", "TCP IP"),
      entry("Göteborg", {}, "sv"),
  };
  const std::vector<std::string> expected{"Göteborg", "H och M", "Node js", "TCP IP", "Zeta", "e post", "Ärlig"};
  EXPECT_EQ(ParakeetEngine::boostPhrases(entries, "sv"), expected);
  // The word for "and" follows the dictation language.
  EXPECT_EQ(ParakeetEngine::boostPhrases({entry("H&M")}, "de"), std::vector<std::string>{"H und M"});
  EXPECT_TRUE(ParakeetEngine::boostPhrases({entry("kaffe"), entry("Dansk", {}, "da")}, "sv").empty());
}

class PhraseBoostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(ENGINES_TOKENIZER_FIXTURE);
    const auto j = nlohmann::json::parse(in);
    for (const auto& row : j["pieces"]) pieces.push_back(row[0].get<std::string>());
    writeVocabulary(dir / kModel.id, pieces);
  }
  void writeVocabulary(const std::filesystem::path& folder, std::vector<std::string> list) {
    testing::makeCompleteFolder(folder);
    nlohmann::json v = nlohmann::json::object();
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string p = list[i];
      for (auto at = p.find("\u2581"); at != std::string::npos; at = p.find("\u2581")) p.replace(at, 3, " ");
      v[std::to_string(i)] = p;
    }
    std::ofstream(folder / "parakeet_vocab.json") << v.dump();
  }
  std::shared_ptr<ParakeetEngine> make(std::filesystem::path tokenizer = ENGINES_TOKENIZER_FIXTURE) {
    ParakeetEngine::Options o;
    o.directoryForModel = [this](const WhisperModel& m) { return dir / m.id; };
    o.loadModels = runtime.loader();
    o.tokenizerFile = std::move(tokenizer);
    o.log = logs.sink();
    return ParakeetEngine::create(o);
  }

  const WhisperModel kModel = *WhisperModel::find("revovuvavo");
  test::TempDir dir;
  std::vector<std::string> pieces;
  testing::FakeRuntime runtime;
  testing::LogLines logs;
};

TEST_F(PhraseBoostTest, SamePhraseList_ReusesTheBuiltBoost) {
  auto engine = make();
  auto first = engine->phraseBoost(kModel, {"Stina", "the end"});
  ASSERT_NE(first, nullptr);
  EXPECT_GT(first->tree.nodeCount(), 1);
  EXPECT_FLOAT_EQ(first->alpha, 1.0f);
  EXPECT_EQ(engine->phraseBoost(kModel, {"Stina", "the end"}), first);
  EXPECT_EQ(engine->boostBuildCount(), 1);
  ASSERT_EQ(logs.snapshot().size(), 1u);
  EXPECT_TRUE(logs.snapshot()[0].starts_with("ParakeetEngine: phrase boost built from 2 dictionary phrases, "))
      << logs.snapshot()[0];

  auto second = engine->phraseBoost(kModel, {"Stina", "Tor", "the end"});
  EXPECT_NE(second, first);
  EXPECT_EQ(engine->boostBuildCount(), 2);
}

TEST_F(PhraseBoostTest, UnspellablePhrases_AreCountedAndAllUnspellableGivesNoBoost) {
  auto engine = make();
  ASSERT_NE(engine->phraseBoost(kModel, {"Stina", "東京"}), nullptr);
  EXPECT_NE(logs.snapshot().back().find(", 1 skipped (not spellable by the tokenizer), "), std::string::npos)
      << logs.snapshot().back();

  EXPECT_EQ(engine->phraseBoost(kModel, {"東京"}), nullptr);
  EXPECT_TRUE(logs.snapshot().back().starts_with(
      "ParakeetEngine: phrase boost built from 0 dictionary phrases, 1 skipped (not spellable by the tokenizer), 0 "
      "nodes, "))
      << logs.snapshot().back();
}

TEST_F(PhraseBoostTest, DifferentModelVocabulary_WarnsOnceAndNeverBoosts) {
  const WhisperModel other = *WhisperModel::find("parakeet-ultra");
  auto changed = pieces;
  changed[5] = "▁zz";
  writeVocabulary(dir / other.id, changed);
  auto engine = make();
  EXPECT_EQ(engine->phraseBoost(other, {"Stina"}), nullptr);
  EXPECT_EQ(engine->phraseBoost(other, {"Tor"}), nullptr);
  ASSERT_EQ(logs.snapshot().size(), 1u);
  EXPECT_EQ(logs.snapshot()[0], "ParakeetEngine: parakeet-ultra has a different vocabulary — no phrase boosting");
  EXPECT_NE(engine->phraseBoost(kModel, {"Stina"}), nullptr);  // the matching model still boosts
}

TEST_F(PhraseBoostTest, MissingTokenizer_LogsOnceAndEmptyListsNeverTouchIt) {
  auto engine = make(dir / "missing.json");
  EXPECT_EQ(engine->phraseBoost(kModel, {}), nullptr);
  EXPECT_TRUE(logs.snapshot().empty());
  EXPECT_EQ(engine->phraseBoost(kModel, {"Stina"}), nullptr);
  EXPECT_EQ(engine->phraseBoost(kModel, {"Tor"}), nullptr);
  ASSERT_EQ(logs.snapshot().size(), 1u);
  EXPECT_TRUE(logs.snapshot()[0].starts_with(
      "ParakeetEngine: tokenizer for phrase boosting did not load — dictionary will not steer decoding: "));
}

TEST_F(PhraseBoostTest, AlphaForMeasuring_AppliesToLaterBuilds) {
  auto engine = make();
  engine->setBoostAlphaForMeasuring(0.25f);
  auto boost = engine->phraseBoost(kModel, {"Stina"});
  ASSERT_NE(boost, nullptr);
  EXPECT_FLOAT_EQ(boost->alpha, 0.25f);
}

}  // namespace
}  // namespace dorvu::engines
