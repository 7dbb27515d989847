/*
 * Tests how dictionary entries steer the speech decoder. Entries become a normalised list of
 * phrases, the phrases are spelled into token ids, and the ids form a tree of tokens for the
 * decoder to favour. The ids have to be the model's own, so one group of tests holds a tokenizer
 * file against the model's vocabulary, and another, where that file is missing, builds the
 * tokenizer from the vocabulary. phraseBoost() hands out a shared result that is kept between
 * calls, so the tests count builds and log lines as well.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "fake_runtime.h"
#include "speech/asr/vocabulary/phrase_boost.h"

namespace dorvu::engines {
namespace {

// By default an enabled spelling entry with no language, so a call below names only what makes its
// entry different.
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
  // For "sv" several entries give nothing: the plain lower-case kaffe, the one with a blank
  // replacement, the shortcut, the Danish one and the disabled one. Signs become spaces or the
  // word for "and". Duplicates are found after that: tcp, through its replacement, meets TCP/IP as
  // "TCP IP".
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
  // In byte order, so the capitals A to Z come before "e post", and "Ärlig", whose first letter
  // lies above ASCII in UTF-8, comes last.
  const std::vector<std::string> expected{"Göteborg", "H och M", "Node js", "TCP IP", "Zeta", "e post", "Ärlig"};
  EXPECT_EQ(ParakeetEngine::boostPhrases(entries, "sv"), expected);
  // The word for "and" follows the dictation language.
  EXPECT_EQ(ParakeetEngine::boostPhrases({entry("H&M")}, "de"), std::vector<std::string>{"H und M"});
  EXPECT_TRUE(ParakeetEngine::boostPhrases({entry("kaffe"), entry("Dansk", {}, "da")}, "sv").empty());
}

class PhraseBoostTest : public ::testing::Test {
 protected:
  // The model's vocabulary is written from the same pieces as the tokenizer file, so the two match
  // id by id unless a test changes one of them.
  void SetUp() override {
    std::ifstream in(ENGINES_TOKENIZER_FIXTURE);
    const auto j = nlohmann::json::parse(in);
    for (const auto& row : j["pieces"]) pieces.push_back(row[0].get<std::string>());
    writeVocabulary(dir / kModel.id, pieces);
  }
  // Writes the pieces keyed by id, with a plain space in place of the word-boundary mark.
  void writeVocabulary(const std::filesystem::path& folder, std::vector<std::string> list) {
    testing::makeCompleteFolder(folder);
    nlohmann::json v = nlohmann::json::object();
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string p = list[i];
      // The mark U+2581 takes three bytes in UTF-8, hence the 3.
      for (auto at = p.find("\u2581"); at != std::string::npos; at = p.find("\u2581")) p.replace(at, 3, " ");
      v[std::to_string(i)] = p;
    }
    std::ofstream(folder / "parakeet_vocab.json") << v.dump();
  }
  // The folder goes by the model's id, so a test can give two models different vocabularies under
  // one temporary directory.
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
  // The root is a node too, so more than one means that phrases went in.
  EXPECT_GT(first->tree.nodeCount(), 1);
  EXPECT_FLOAT_EQ(first->alpha, 1.0f);
  EXPECT_EQ(engine->phraseBoost(kModel, {"Stina", "the end"}), first);
  EXPECT_EQ(engine->boostBuildCount(), 1);
  ASSERT_EQ(logs.snapshot().size(), 1u);
  EXPECT_TRUE(logs.snapshot()[0].starts_with("ParakeetEngine: phrase boost built from 2 dictionary phrases, "))
      << logs.snapshot()[0];

  // One more phrase in the list calls for a new build. first still holds the old boost, so the new
  // one can't have been given the same address, and comparing pointers is enough.
  auto second = engine->phraseBoost(kModel, {"Stina", "Tor", "the end"});
  EXPECT_NE(second, first);
  EXPECT_EQ(engine->boostBuildCount(), 2);
}

TEST_F(PhraseBoostTest, UnspellablePhrases_AreCountedAndAllUnspellableGivesNoBoost) {
  auto engine = make();
  // A phrase that can't be spelled is left out and counted; the other one still gives a boost.
  ASSERT_NE(engine->phraseBoost(kModel, {"Stina", "東京"}), nullptr);
  EXPECT_NE(logs.snapshot().back().find(", 1 skipped (not spellable by the tokenizer), "), std::string::npos)
      << logs.snapshot().back();

  // With nothing spelled there is still a log line, with 0 phrases and 0 nodes, but the caller
  // gets null and not an empty tree.
  EXPECT_EQ(engine->phraseBoost(kModel, {"東京"}), nullptr);
  EXPECT_TRUE(logs.snapshot().back().starts_with(
      "ParakeetEngine: phrase boost built from 0 dictionary phrases, 1 skipped (not spellable by the tokenizer), 0 "
      "nodes, "))
      << logs.snapshot().back();
}

TEST_F(PhraseBoostTest, DifferentModelVocabulary_WarnsOnceAndNeverBoosts) {
  const WhisperModel other = *WhisperModel::find("parakeet-ultra");
  auto changed = pieces;
  // One differing piece is enough to turn boosting off, since an id from the tokenizer file could
  // then stand for other text in this model.
  changed[5] = "▁zz";
  writeVocabulary(dir / other.id, changed);
  auto engine = make();
  EXPECT_EQ(engine->phraseBoost(other, {"Stina"}), nullptr);
  // Another list than before, so the single log line can't be put down to a repeated request.
  EXPECT_EQ(engine->phraseBoost(other, {"Tor"}), nullptr);
  ASSERT_EQ(logs.snapshot().size(), 1u);
  EXPECT_EQ(logs.snapshot()[0], "ParakeetEngine: parakeet-ultra has a different vocabulary — no phrase boosting");
  EXPECT_NE(engine->phraseBoost(kModel, {"Stina"}), nullptr);  // the matching model still boosts
}

TEST_F(PhraseBoostTest, BrokenTokenizer_LogsOnceAndEmptyListsNeverTouchIt) {
  // Valid JSON, but pieces isn't a list, so the file can be read and still gives no tokenizer.
  std::ofstream(dir / "broken.json") << R"({"type": "BPE", "pieces": "none"})";
  auto engine = make(dir / "broken.json");
  // An empty list returns before the tokenizer is needed, which is why the broken file shows up
  // only in the next call.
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
  // Set before the first build, which then carries this value and not the usual 1.
  engine->setBoostAlphaForMeasuring(0.25f);
  auto boost = engine->phraseBoost(kModel, {"Stina"});
  ASSERT_NE(boost, nullptr);
  EXPECT_FLOAT_EQ(boost->alpha, 0.25f);
}

// Without a tokenizer file, a model's boosting spells with its own vocabulary: the pieces in id
// order, which a SentencePiece BPE model keeps in merge order.
class VocabularyTokenizerTest : public ::testing::Test {
 protected:
  // As the model writes it: the word-boundary mark as a space. Ids 0 to 10 on the first line,
  // 11 to 20 on the second.
  static inline const std::vector<std::string> kVocabulary{
      "<unk>", "<pad>", "in", " S", "ti", "na", " St", "ina", " t", " Stina", " ",
      "S",     "t",     "i",  "n",  "a",  "o",  "r",   " T",  "or", "T",
  };
  // The list has plain spaces already, so it is written as it stands. The folder comes first,
  // since opening an output stream makes the file but not the directory around it.
  void writeVocabulary(const std::filesystem::path& folder, const std::vector<std::string>& list) {
    testing::makeCompleteFolder(folder);
    nlohmann::json v = nlohmann::json::object();
    for (std::size_t i = 0; i < list.size(); ++i) v[std::to_string(i)] = list[i];
    std::ofstream(folder / "parakeet_vocab.json") << v.dump();
  }
  std::shared_ptr<ParakeetEngine> make(ParakeetEngine::LoadModels loader = {}) {
    ParakeetEngine::Options o;
    o.directoryForModel = [this](const WhisperModel& m) { return dir / m.id; };
    // An empty std::function tests as false, and the fake runtime's loader then takes its place.
    o.loadModels = loader ? std::move(loader) : runtime.loader();
    o.tokenizerFile = dir / "parakeet-tokenizer.json";  // not installed
    o.log = logs.sink();
    return ParakeetEngine::create(o);
  }
  // The boost holds exactly the one phrase `ids`.
  static ::testing::AssertionResult spells(const sonvexa::vocabulary::PhraseBoost* boost,
                                           const std::vector<std::int64_t>& ids) {
    // Null becomes a failure with a message, so callers can pass a boost on without checking it
    // first.
    if (!boost) return ::testing::AssertionFailure() << "no boost";
    // One phrase is a single chain: a node for each id, plus the root. {18, 19} needs 3 nodes;
    // more would mean that another phrase is in the tree.
    if (boost->tree.nodeCount() != static_cast<std::int64_t>(ids.size()) + 1)
      return ::testing::AssertionFailure() << boost->tree.nodeCount() << " nodes";
    // Follows the chain from the root; child() is negative where there is no such step. The last
    // node must be marked as an end too, or the ids would only be the start of a longer phrase.
    std::int64_t node = sonvexa::vocabulary::PhraseBoostTree::rootState;
    for (auto id : ids)
      if ((node = boost->tree.child(node, id)) < 0) return ::testing::AssertionFailure() << "no step to " << id;
    return boost->tree.isEnd(node) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no end";
  }

  const WhisperModel kModel = *WhisperModel::find("revovuvavo");
  test::TempDir dir;
  testing::FakeRuntime runtime;
  testing::LogLines logs;
};

TEST_F(VocabularyTokenizerTest, SpellsPhrasesIntoTheModelsOwnIds) {
  writeVocabulary(dir / kModel.id, kVocabulary);
  auto engine = make();
  // A phrase is spelled with a space in front, which is why Tor begins with 18, " T", and not with
  // 20, "T". It then takes 19, "or", as the vocabulary has no piece that joins the two.
  struct Case {
    const char* phrase;
    std::vector<std::int64_t> ids;  // empty: not spellable
  };
  const Case cases[] = {
      {"Stina", {9}},    // "in" (2) merges first, then " S", " St", "ina" and " Stina"
      {"tina", {8, 7}},  // "in" before "ti": the lower id merges first, so "ti" never forms
      {"Tor", {18, 19}},
      {"Stina Tor", {9, 18, 19}},
      {"Stina   Tor", {9, 18, 19}},  // runs of spaces collapse, as SentencePiece's normaliser does
      {"Ｔor", {18, 19}},            // the full-width letter folds to T
      {"Stina!", {}},                // no piece for "!"
      {"<pad>", {}},                 // a reserved piece is no text: its brackets are not in the vocabulary
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    // A list with this phrase alone, so that the tree can be compared with one chain of ids.
    auto boost = engine->phraseBoost(kModel, {c.phrase});
    if (c.ids.empty()) {
      EXPECT_EQ(boost, nullptr);
    } else EXPECT_TRUE(spells(boost.get(), c.ids));
  }
  // A tokenizer that didn't load would give null as well. These lines show that it did load, so
  // the null results above come from the spelling.
  for (const auto& line : logs.snapshot())
    EXPECT_TRUE(line.starts_with("ParakeetEngine: phrase boost built from ")) << line;
}

// A model trained by SentencePiece itself, written out as a model's vocabulary: the rebuilt
// tokenizer spells as SentencePiece did. User-defined pieces are not told apart in a vocabulary,
// so the text with one is left out.
TEST_F(VocabularyTokenizerTest, SpellsAsSentencePieceDoes) {
  const std::filesystem::path fixtures = std::filesystem::path(ENGINES_TOKENIZER_FIXTURE).parent_path();
  const auto exported = nlohmann::json::parse(std::ifstream(fixtures / "spm_bpe_export.json"));
  const auto oracle = nlohmann::json::parse(std::ifstream(fixtures / "spm_bpe_expected.json"));
  std::vector<std::string> vocabulary;
  for (const auto& row : exported["pieces"]) {
    std::string piece = row[0].get<std::string>();
    for (auto at = piece.find("\u2581"); at != std::string::npos; at = piece.find("\u2581")) piece.replace(at, 3, " ");
    vocabulary.push_back(piece);
  }
  writeVocabulary(dir / kModel.id, vocabulary);
  auto engine = make();
  int compared = 0;
  for (const auto& expected : oracle) {
    const auto text = expected["text"].get<std::string>();
    const auto ids = expected["ids"].get<std::vector<std::int64_t>>();
    if (text.find("USERTERM") != std::string::npos) continue;
    SCOPED_TRACE(text);
    auto boost = engine->phraseBoost(kModel, {text});
    // One unknown piece anywhere rules out the whole text; it is not boosted in part.
    if (ids.empty() || std::find(ids.begin(), ids.end(), 0) != ids.end()) {
      EXPECT_EQ(boost, nullptr);  // nothing to spell, or a piece the vocabulary lacks
    } else {
      EXPECT_TRUE(spells(boost.get(), ids));
      ++compared;
    }
  }
  // Without this the test would also pass with a list of expected spellings that was empty or was
  // skipped almost entirely.
  EXPECT_GE(compared, 12);
}

TEST_F(VocabularyTokenizerTest, EachModelSpellsWithItsOwnVocabulary) {
  const WhisperModel other = *WhisperModel::find("parakeet-ultra");
  writeVocabulary(dir / kModel.id, kVocabulary);
  auto moved = kVocabulary;
  std::swap(moved[9], moved[10]);  // " Stina" is 10 there
  writeVocabulary(dir / other.id, moved);
  auto engine = make();
  EXPECT_TRUE(spells(engine->phraseBoost(kModel, {"Stina"}).get(), {9}));
  EXPECT_TRUE(spells(engine->phraseBoost(other, {"Stina"}).get(), {10}));
  EXPECT_TRUE(spells(engine->phraseBoost(kModel, {"Stina"}).get(), {9}));
  // The third call goes back to the first model and builds again, although that list was built
  // before: changing models replaces the boost that is kept. Only repeats for the same model, as
  // below, share one.
  EXPECT_EQ(engine->boostBuildCount(), 3);
  EXPECT_EQ(engine->phraseBoost(kModel, {"Stina"}), engine->phraseBoost(kModel, {"Stina"}));
  EXPECT_EQ(engine->boostBuildCount(), 3);
}

TEST_F(VocabularyTokenizerTest, AVocabularyThatGivesNoTokenizer_LogsOncePerModel) {
  const std::filesystem::path folder = dir / kModel.id;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string why;  // the end of the log line
  };
  // The first case deletes the vocabulary and the others overwrite it; the loop writes a complete
  // one before each.
  const std::vector<Case> cases = {
      {"no vocabulary file", [&] { std::filesystem::remove(folder / "parakeet_vocab.json"); },
       "cannot read " + (folder / "parakeet_vocab.json").string()},
      {"a gap in the ids", [&] { std::ofstream(folder / "parakeet_vocab.json") << R"({"0": "<unk>", "2": "a"})"; },
       (folder / "parakeet_vocab.json").string() + " has no token 1"},
      {"no unknown piece", [&] { std::ofstream(folder / "parakeet_vocab.json") << R"({"0": "a", "1": "b"})"; },
       (folder / "parakeet_vocab.json").string() + " has no <unk> token"},
      {"an array", [&] { std::ofstream(folder / "parakeet_vocab.json") << R"(["<unk>", "a"])"; },
       (folder / "parakeet_vocab.json").string() + " is not a vocabulary of token ids"},
      {"byte fallback",
       [&] { std::ofstream(folder / "parakeet_vocab.json") << R"({"0": "<unk>", "1": "<0x41>", "2": "a"})"; },
       "Unsupported SentencePiece model: byte-fallback pieces"},
      {"larger than any vocabulary",
       [&] {
         // 17 MiB of letters is 17825792 bytes and the JSON around them is 23, which makes the
         // 17825815 in the message.
         std::ofstream out(folder / "parakeet_vocab.json");
         out << R"({"0": "<unk>", "1": ")" << std::string(17u << 20, 'a') << "\"}";
       },
       (folder / "parakeet_vocab.json").string() + " is larger than a vocabulary (17825815 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeVocabulary(folder, kVocabulary);
    c.arrange();
    // A new log and a new engine for each case: an engine logs this failure once for a model, so a
    // shared one would stay quiet after the first case.
    testing::LogLines lines;
    ParakeetEngine::Options o;
    o.directoryForModel = [&](const WhisperModel&) { return folder; };
    o.loadModels = runtime.loader();
    o.tokenizerFile = dir / "parakeet-tokenizer.json";
    o.log = lines.sink();
    auto engine = ParakeetEngine::create(o);
    EXPECT_EQ(engine->phraseBoost(kModel, {"a"}), nullptr);
    // A second list with another phrase, to show that the failure isn't logged again for new
    // phrases.
    EXPECT_EQ(engine->phraseBoost(kModel, {"b"}), nullptr);
    ASSERT_EQ(lines.snapshot().size(), 1u);
    // Compared whole, so the line has to name both the model and the exact reason.
    EXPECT_EQ(lines.snapshot()[0],
              "ParakeetEngine: tokenizer for phrase boosting did not load from revovuvavo's vocabulary — dictionary "
              "will not steer decoding: " +
                  c.why);
  }
}

// A dictionary entry reaches the decoder: for one frame the model prefers token 5 a little over
// 9 (" Stina" in the vocabulary); with the entry, the boosted 9 wins.
TEST_F(VocabularyTokenizerTest, ADictionaryEntrySteersTheDecoder) {
  writeVocabulary(dir / kModel.id, kVocabulary);
  // Token 9 is made a candidate with a logit of 4.8. By itself it loses, as the case with no
  // dictionary shows, but it is close enough for the boost to lift it past token 5.
  sonvexa::asr::testing::TestModelSpec spec;
  spec.topK = 3;
  spec.extraCandidates = {9};
  spec.extraLogits = {4.8f};
  auto engine =
      make([spec](const std::filesystem::path&, const WhisperModel&) -> sonvexa::Result<sonvexa::asr::AsrModels> {
        return sonvexa::asr::testing::makeTestAsrModels(spec);
      });
  // Token 5 has a single frame between two runs of token 0, so the whole result hangs on one
  // choice and is one word long.
  const auto audio = sonvexa::asr::testing::tokenAudio({{0, 5}, {5, 1}, {0, 5}});
  DictionaryEntry stina;
  stina.term = "Stina";
  stina.purpose = DictionaryEntry::Purpose::Spelling;
  struct Case {
    const char* what;
    std::vector<DictionaryEntry> dictionary;
    std::string word;
  };
  // The words w5 and w9 name the token that was decoded, so the text shows which of the two won.
  const Case cases[] = {{"no dictionary", {}, "w5"}, {"the entry Stina", {stina}, "w9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One engine serves both cases: the dictionary comes with the call, so the entry affects only
    // the transcription it is passed to.
    auto words = engine->transcribeTimed(audio, kModel, "sv", c.dictionary);
    ASSERT_TRUE(words) << words.error().message;
    ASSERT_EQ(words->size(), 1u);
    EXPECT_EQ((*words)[0].text, c.word);
  }
}

}  // namespace
}  // namespace dorvu::engines
