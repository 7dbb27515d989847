// The grapheme-to-phoneme models over small compiled bundles written with the runtime's writer,
// with the exact file, input and output names of the real networks. The test networks copy:
// the English decoder answers, at each step, the encoder's next input id (read through the
// position ids and only while the causal mask is right); the multilingual decoder answers the
// encoder's input bytes in turn and then the end id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>

#include "kokoro_test_bundles.h"
#include "speech/foundation/app_logger.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/tts/frontend/english_normalizer.h"
#include "speech/tts/frontend/g2p_models.h"
#include "speech/tts/frontend/lexicon_cache.h"
#include "speech/tts/frontend/ssml.h"
#include "speech/tts/frontend/text_chunker.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::literal;

using testing::flexible;
using testing::program;

// Each call replaces the earlier vocabulary. The stream is a temporary, so the file is flushed and
// closed by the end of the statement, before a model can read it.
void writeVocabulary(const std::filesystem::path& folder, const std::string& json) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "g2p_vocab.json") << json;
}

// The odd entries test the reader: the phoneme key "+6" counts as id 6, so "a" gives æ, while the
// key "x" is no number and is skipped. Id 9 belongs only to the two-letter key "ab", so its
// phoneme never appears.
const char* kVocabulary = R"({
  "grapheme_to_id": {"c": 5, "a": 6, "t": 7, "A": 8, "ab": 9, "x": 10},
  "id_to_phoneme": {"5": "k", "+6": "\u00e6", "7": "t", "8": "EY", "x": "ignored", "9": "never"},
  "unk_token_id": 3
})";

// Each test gets its own empty directory. Models receive the root and find Models/kokoro beneath
// it themselves, so files must be written to folder(), not to the root.
class EnglishG2P : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return root.path() / "Models" / "kokoro"; }
  dorvu::test::TempDir root;
};

TEST_F(EnglishG2P, CopiesTheWordThroughBothNetworks) {
  writeVocabulary(folder(), kVocabulary);
  testing::writeWordModelBundles(folder());
  G2PModel model(root.path());
  const auto cat = model.phonemize("cat");
  ASSERT_TRUE(cat.has_value()) << cat.error().message << " " << cat.error().detail;
  // "cat" is encoded as 1, 5, 6, 7, 2. The copying decoder hands back 5, 6, 7, and the vocabulary
  // turns these into the three phonemes.
  EXPECT_EQ(cat.value(), (std::vector<std::string>{"k", "\xC3\xA6", "t"}));
  // "A" and "a" are distinct; "x" has an id but no phoneme; "?" is unknown and maps to nothing.
  EXPECT_EQ(model.phonemize("Ax?a").value(), (std::vector<std::string>{"EY", "\xC3\xA6"}));
  EXPECT_EQ(model.inputIds("Ax?"), (std::vector<int32_t>{1, 8, 10, 3, 2}));
  EXPECT_EQ(model.inputIds(""), (std::vector<int32_t>{1, 2}));
  // The key "ab" is not one character and is ignored: "b" stays unknown.
  EXPECT_EQ(model.inputIds("ab"), (std::vector<int32_t>{1, 6, 3, 2}));
  // Only unknown characters, or nothing: decoded, but no phoneme comes of it.
  EXPECT_FALSE(model.phonemize("??").value().has_value());
  EXPECT_FALSE(model.phonemize("").value().has_value());
}

TEST_F(EnglishG2P, DecodingStopsAfterSixtyFourSteps) {
  writeVocabulary(folder(), kVocabulary);
  // Both networks are written first, then the decoder alone is replaced, so the encoder remains
  // the usual one.
  testing::writeWordModelBundles(folder());
  // A decoder that answers 5 ("k") for ever.
  BundleWriter decoder;
  // Multiplying the input by 0 and adding 5 gives a row of fives as long as the decoder input,
  // whatever that length is at a given step. The one-hot then peaks at class 5 in each position,
  // so the end id 2 is never chosen. The other three inputs stay declared to match the names of
  // the usual decoder.
  decoder.write(
      folder() / "G2PDecoder.mlmodelc",
      program(
          "tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?]> encoder_hidden_states, "
          "tensor<int32, [1, ?]> position_ids, tensor<fp32, [1, ?, ?]> causal_mask",
          flexible({{"decoder_input_ids", 2}, {"encoder_hidden_states", 2}, {"position_ids", 2}, {"causal_mask", 3}}),
          "    tensor<int32, [1]> zero = const()[val = " + literal(DType::Int32, {1}, {0}) +
              "];\n"
              "    tensor<int32, [1]> five = const()[val = " +
              literal(DType::Int32, {1}, {5}) +
              "];\n"
              "    tensor<int32, [1, ?]> z = mul(x = decoder_input_ids, y = zero);\n"
              "    tensor<int32, [1, ?]> ids = add(x = z, y = five);\n"
              "    tensor<fp32, [1, ?, 16]> logits = one_hot(indices = ids, one_hot_vector_size = int32(16), axis = int32(-1), "
              "on_value = fp32(1.0), off_value = fp32(0.0));\n",
          "logits"));
  G2PModel model(root.path());
  const auto r = model.phonemize("cat");
  ASSERT_TRUE(r.has_value()) << r.error().message << " " << r.error().detail;
  // The word has three letters but the answer has 64 phonemes: the limit counts decoding steps and
  // does not depend on the length of the word.
  EXPECT_EQ(r.value(), std::vector<std::string>(64, "k"));
}

// Sets or removes the CI variable for one scope (null: removed), then puts back what was there.
class CiVariable {
 public:
  explicit CiVariable(const char* value) {
    // The old value is copied into a string at once, because the pointer from getenv may no longer
    // be valid after setenv or unsetenv.
    if (const char* old = std::getenv("CI")) m_old = old;
    if (value) {
      ::setenv("CI", value, 1);
    } else {
      ::unsetenv("CI");
    }
  }
  // A variable that was absent is removed again instead of being set to an empty value, since code
  // may test only for its presence.
  ~CiVariable() {
    if (m_old) {
      ::setenv("CI", m_old->c_str(), 1);
    } else {
      ::unsetenv("CI");
    }
  }
  // A copy would restore the variable a second time, at the end of some other scope.
  CiVariable(const CiVariable&) = delete;
  CiVariable& operator=(const CiVariable&) = delete;

 private:
  // Empty optional means the variable was not set, which differs from being set to an empty
  // string.
  std::optional<std::string> m_old;
};

// The warnings logged while it lives.
class Warnings {
 public:
  Warnings() {
    // The sink holds a pointer to this object, so the object must stay where it is and remove the
    // sink before it dies. The message is copied into an own string, so the lines do not depend on
    // the record's lifetime.
    AppLogger::installSink([this](const AppLogger::Record& r) {
      if (r.level != AppLogger::Level::Warning) return;
      std::lock_guard lock(m_mutex);
      m_lines.emplace_back(r.message);
    });
  }
  // The body runs before the members are destroyed, so the sink is replaced while the mutex and
  // the list still exist. It installs an empty sink and does not bring back an earlier one, so two
  // of these must not overlap.
  ~Warnings() { AppLogger::installSink({}); }
  std::vector<std::string> lines() const {
    // The list is copied while the lock is held, so a later warning cannot change what the caller
    // compares.
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  // Mutable so that the const lines() can lock it.
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

TEST_F(EnglishG2P, MissingFilesGiveNoResultUnderCiAndErrorsElsewhere) {
  {
    // The block limits both the variable and the sink to the first half; the second half needs CI
    // absent.
    CiVariable ci("");
    Warnings warnings;
    G2PModel model(root.path());
    auto r = model.phonemize("cat");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // Under CI the missing files count as success without a value, and the sole trace is the
    // warning checked below.
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(warnings.lines(), std::vector<std::string>{"G2P unavailable in CI, returning nil for word: cat"});
  }
  // Removes CI even when the test itself runs on a CI machine, where the missing files would
  // otherwise be excused.
  CiVariable noCi(nullptr);
  G2PModel model(root.path());
  auto r = model.phonemize("cat");
  ASSERT_FALSE(r.has_value());
  // Nothing is on disk yet, but the error names the vocabulary: it is read before the bundles are
  // looked for.
  EXPECT_EQ(r.error().message,
            "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + (folder() / "g2p_vocab.json").string());
  writeVocabulary(folder(), kVocabulary);
  testing::writeWordModelBundles(folder());
  // Only the decoder is taken away, so the vocabulary and the encoder pass and the error must name
  // the decoder.
  std::filesystem::remove_all(folder() / "G2PDecoder.mlmodelc");
  // The second round shows that a failed load leaves no half-loaded state behind: the same model
  // object reports the same error again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    r = model.phonemize("cat");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(G2PModelError::modelLoadFailed));
    EXPECT_EQ(r.error().message, "Failed to load G2P model: G2PDecoder.mlmodelc not found at " +
                                     (folder() / "G2PDecoder.mlmodelc").string());
  }
  // The vocabulary is read again on the next attempt: a repaired folder loads.
  testing::writeWordModelBundles(folder());
  // This is still the object that failed twice above, so a failure is not remembered for good.
  EXPECT_TRUE(model.phonemize("cat").has_value());
}

TEST_F(EnglishG2P, VocabularyThatIsNotJsonFailsWithTheParsersError) {
  writeVocabulary(folder(), "not json");
  G2PModel model(root.path());
  const auto r = model.ensureModelsAvailable();
  ASSERT_FALSE(r.has_value());
  // Text that is no JSON keeps the parser's error; vocabLoadFailed is for valid JSON of the wrong
  // shape, as the next test shows.
  EXPECT_FALSE(r.error().is(G2PModelError::vocabLoadFailed));
  EXPECT_EQ(r.error().message, "The data couldn't be read because it isn't in the correct format.");
}

TEST_F(EnglishG2P, DamagedVocabularyOrModelIsRefused) {
  // In order: the top level is an array, id_to_phoneme is absent, an id is a string, a phoneme is
  // a number, and an id is 2^32, which a 32-bit integer would wrap to 0 if it were merely cut
  // down.
  const char* bad[] = {
      "[1]",
      R"({"grapheme_to_id": {"a": 1}})",
      R"({"grapheme_to_id": {"a": "1"}, "id_to_phoneme": {}})",
      R"({"grapheme_to_id": {"a": 1}, "id_to_phoneme": {"1": 2}})",
      R"({"grapheme_to_id": {"a": 4294967296}, "id_to_phoneme": {}})",
  };
  for (const char* json : bad) {
    writeVocabulary(folder(), json);
    // A new model for each case, so that nothing read from the previous vocabulary can carry over.
    G2PModel model(root.path());
    const auto r = model.ensureModelsAvailable();
    ASSERT_FALSE(r.has_value()) << json;
    EXPECT_TRUE(r.error().is(G2PModelError::vocabLoadFailed)) << json;
  }
  writeVocabulary(folder(), kVocabulary);
  // The vocabulary is good again and the bundle folders exist but are empty, so a check for
  // presence alone would pass; the failure has to come from loading them.
  std::filesystem::create_directories(folder() / "G2PEncoder.mlmodelc");
  std::filesystem::create_directories(folder() / "G2PDecoder.mlmodelc");
  G2PModel model(root.path());
  EXPECT_FALSE(model.ensureModelsAvailable().has_value());
}

TEST_F(EnglishG2P, LogitsOfTheWrongShapeAreADecoderFailure) {
  writeVocabulary(folder(), kVocabulary);
  testing::writeWordModelBundles(folder());
  BundleWriter decoder;
  // This decoder loads and runs, but its logits have two dimensions, [1, ?], without the last one
  // that holds a score per class. The error is therefore a prediction failure and not a load
  // failure.
  decoder.write(
      folder() / "G2PDecoder.mlmodelc",
      program(
          "tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?]> encoder_hidden_states, "
          "tensor<int32, [1, ?]> position_ids, tensor<fp32, [1, ?, ?]> causal_mask",
          flexible({{"decoder_input_ids", 2}, {"encoder_hidden_states", 2}, {"position_ids", 2}, {"causal_mask", 3}}),
          "    tensor<fp32, [1, ?]> logits = identity(x = encoder_hidden_states);\n", "logits"));
  G2PModel model(root.path());
  const auto r = model.phonemize("cat");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(G2PModelError::decoderPredictionFailed));
}

// One-hot size of the test decoder; it must exceed the highest id. Ids are byte values plus 3 ('<'
// is 60 and becomes 63), so the largest is 255 + 3 = 258.
constexpr int kByteVocabulary = 300;

void writeMultilingualBundles(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  BundleWriter encoder;
  // The "hidden state" is just the input ids as floats, zeroed where the attention mask is 0, with
  // a 1 appended. That 1 is the end id the decoder reaches after the last byte, since the input
  // ids themselves carry no end mark.
  encoder.write(
      folder / "MultilingualG2PEncoder.mlmodelc",
      program(
          "tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask",
          flexible({{"input_ids", 2}, {"attention_mask", 2}}),
          "    tensor<int32, [1, ?]> masked = mul(x = input_ids, y = attention_mask);\n"
          "    tensor<fp32, [1, ?]> ids = cast(x = masked, dtype = string(\"fp32\"));\n"
          "    tensor<fp32, [1, 1]> end = const()[val = " +
              literal(DType::Fp32, {1, 1}, {1.0}) +
              "];\n"
              "    tensor<fp32, [1, ?]> last_hidden_state = concat(values = (ids, end), axis = int32(1), interleave = bool(false));\n",
          "last_hidden_state"));
  BundleWriter decoder;
  // Turns the decoder input into positions: times 0 plus 1 gives ones, and their exclusive running
  // sum gives 0, 1, 2 and so on. Those positions pick from the encoder's ids, so with three
  // decoder tokens the last logits peak at the third id. The token values play no part, only their
  // number, and the attention mask is declared but not read.
  decoder.write(
      folder / "MultilingualG2PDecoder.mlmodelc",
      program(
          "tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?]> encoder_hidden_states, "
          "tensor<int32, [1, ?]> encoder_attention_mask",
          flexible({{"decoder_input_ids", 2}, {"encoder_hidden_states", 2}, {"encoder_attention_mask", 2}}),
          "    tensor<fp32, [1, ?]> d = cast(x = decoder_input_ids, dtype = string(\"fp32\"));\n"
          "    tensor<fp32, [1]> zero = const()[val = " +
              literal(DType::Fp32, {1}, {0.0}) +
              "];\n"
              "    tensor<fp32, [1]> onef = const()[val = " +
              literal(DType::Fp32, {1}, {1.0}) +
              "];\n"
              "    tensor<fp32, [1, ?]> z = mul(x = d, y = zero);\n"
              "    tensor<fp32, [1, ?]> ones = add(x = z, y = onef);\n"
              "    tensor<fp32, [1, ?]> steps = cumsum(x = ones, axis = int32(1), exclusive = bool(true));\n"
              "    tensor<int32, [1, ?]> at = cast(x = steps, dtype = string(\"int32\"));\n"
              "    tensor<fp32, [1, ?]> picked = gather_along_axis(x = encoder_hidden_states, indices = at, axis = int32(1));\n"
              "    tensor<int32, [1, ?]> ids = cast(x = picked, dtype = string(\"int32\"));\n"
              "    tensor<fp32, [1, ?, " +
              std::to_string(kByteVocabulary) + "]> logits = one_hot(indices = ids, one_hot_vector_size = int32(" +
              std::to_string(kByteVocabulary) + "), axis = int32(-1), on_value = fp32(1.0), off_value = fp32(0.0));\n",
          "logits"));
}

TEST(MultilingualG2P, FeedsPrefixedBytesAndSplitsTheAnswerIntoCharacters) {
  dorvu::test::TempDir root;
  writeMultilingualBundles(root.path() / "Models" / "kokoro");
  MultilingualG2PModel model(root.path());
  const auto ids = MultilingualG2PModel::inputIds("chat", MultilingualG2PLanguage::french);
  // One id per byte of the prefixed word, 11 here, with no start or end id added.
  ASSERT_EQ(ids.size(), std::string("<fra>: chat").size());
  EXPECT_EQ(ids.front(), 63);
  // The accented letter is two bytes, C3 and A9, sent as ids 198 and 172. The model has to join
  // them again before it splits the answer, or the list would hold broken UTF-8.
  const auto r = model.phonemize("ch\xC3\xA9 t", MultilingualG2PLanguage::french);
  ASSERT_TRUE(r.has_value()) << r.error().message << " " << r.error().detail;
  // The copy gives the prefix back too; blanks are dropped, the accented letter stays whole.
  EXPECT_EQ(r.value(), (std::vector<std::string>{"<", "f", "r", "a", ">", ":", "c", "h", "\xC3\xA9", "t"}));
}

TEST(MultilingualG2P, MissingModelGivesNoResultUnderCiAndAnErrorElsewhere) {
  dorvu::test::TempDir root;
  {
    // Same rule as for the English model: CI turns a missing bundle into an empty answer and one
    // warning.
    CiVariable ci("1");
    Warnings warnings;
    MultilingualG2PModel model(root.path());
    const auto r = model.phonemize("chat", MultilingualG2PLanguage::french);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(warnings.lines(),
              std::vector<std::string>{"Multilingual G2P unavailable in CI, returning nil for word: chat"});
  }
  CiVariable noCi(nullptr);
  MultilingualG2PModel model(root.path());
  const auto r = model.phonemize("chat", MultilingualG2PLanguage::french);
  ASSERT_FALSE(r.has_value());
  // Both bundles are missing; the encoder is the one reported.
  EXPECT_EQ(r.error().message, "Failed to load multilingual G2P model: MultilingualG2PEncoder.mlmodelc not found at " +
                                   (root.path() / "Models" / "kokoro" / "MultilingualG2PEncoder.mlmodelc").string());
}

TEST(MultilingualG2P, LanguagesByCodeAndVoice) {
  namespace langs = MultilingualG2PLanguages;
  EXPECT_EQ(langs::fromRawValue("por-bz"), MultilingualG2PLanguage::brazilianPortuguese);
  // Only the project's own raw values are accepted, so a common code like "pt-br" gives nothing.
  EXPECT_EQ(langs::fromRawValue("pt-br"), std::nullopt);
  EXPECT_EQ(langs::fromKokoroVoice("ff_siwis"), MultilingualG2PLanguage::french);
  EXPECT_EQ(langs::fromKokoroVoice("am_x"), MultilingualG2PLanguage::americanEnglish);
  EXPECT_EQ(langs::fromKokoroVoice("z"), std::nullopt);
  // The voice's first letter is matched in lower case only: "am_x" is known, "AF_x" is not.
  EXPECT_EQ(langs::fromKokoroVoice("AF_x"), std::nullopt);
  // The space after the colon belongs to the prefix; the word follows it directly.
  EXPECT_EQ(langs::prefix(MultilingualG2PLanguage::french), "<fra>: ");
  // Raw values must convert back to their own language, so a new language has to be added to both
  // directions.
  for (auto l : langs::allCases) EXPECT_EQ(langs::fromRawValue(langs::rawValue(l)), l);
}

}  // namespace
}  // namespace sonvexa::tts

// ---- The whole front end for a test engine: SSML with say-as, the English normaliser, the
// chunker, then phonemes from the SSML overrides, the lexicon and the neural model. ----

namespace sonvexa::tts {
namespace {

// The outer lists run in parallel: phonemes[i] belongs to chunks[i], with one string per word in
// reading order.
struct TestEngineInput {
  std::vector<std::string> chunks;
  std::vector<std::vector<std::string>> phonemes;  // one list of words' phonemes per chunk
};

// What an engine's English front end does with a request, in the order it does it.
TestEngineInput prepare(std::string_view ssml, LexiconAssetCache& lexicon, G2PModel& g2p) {
  // Gives plain text plus overrides that refer to words by index. Normalising comes next and
  // chunking last, so that the length limit applies to the spelled-out words and not to the
  // shorter digits.
  const auto processed = SSMLProcessor::process(ssml);
  const std::string text = EnglishTextNormalizer::normalize(processed.text);
  TestEngineInput out;
  out.chunks = TtsTextChunker::chunk(text, 24, TtsTextChunker::breakCharacters());
  const auto words = lexicon.lexicons();
  // Runs on across chunks and is never reset, because an override's index counts words from the
  // start of the whole text.
  int wordIndex = 0;
  for (const std::string& chunk : out.chunks) {
    std::vector<std::string> phonemes;
    std::string word;
    // Ends the current word and finds its phonemes: an override for its index wins, then the
    // lexicon, then the model. An empty word returns early, so several separators in a row, such
    // as a comma and a space, do not advance the index.
    auto flush = [&] {
      if (word.empty()) return;
      std::string ph;
      const auto o = std::find_if(processed.phoneticOverrides.begin(), processed.phoneticOverrides.end(),
                                  [&](const TtsPhoneticOverride& p) { return p.wordIndex == wordIndex; });
      std::string lower = word;
      // The cast to unsigned char is required: tolower is undefined for negative values, which
      // bytes of UTF-8 letters can be.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (o != processed.phoneticOverrides.end()) {
        for (const auto& t : o->tokens) ph += t;
      } else if (auto it = words.word.find(lower); it != words.word.end()) {
        for (const auto& t : it->second) ph += t;
      } else {
        auto predicted = g2p.phonemize(lower);
        EXPECT_TRUE(predicted.has_value());
        // Without a prediction ph stays empty but is still stored and counted below, so later
        // words keep their places and their overrides.
        if (predicted && predicted.value())
          for (const auto& t : *predicted.value()) ph += t;
      }
      phonemes.push_back(ph);
      word.clear();
      ++wordIndex;
    };
    for (char c : chunk) {
      // The apostrophe is kept so that a contraction stays one word with one index.
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
        word += c;
      } else {
        flush();
      }
    }
    // A chunk may end in a letter, as "Say tomato on fifth" does; without this call its last word
    // would be lost or run into the next chunk.
    flush();
    out.phonemes.push_back(std::move(phonemes));
  }
  return out;
}

TEST(FrontEnd, SsmlWithSayAsBecomesChunkedPhonemeInput) {
  dorvu::test::TempDir root;
  const auto folder = root.path() / "Models" / "kokoro";
  // Letters a..z are ids 4..29; each id's phoneme is its capital letter.
  nlohmann::json vocab;
  // Ids begin at 4 because 1, 2 and 3 serve as start, end and unknown. Capital phonemes make it
  // visible in the results which words came from the model.
  for (char c = 'a'; c <= 'z'; ++c) {
    vocab["grapheme_to_id"][std::string(1, c)] = c - 'a' + 4;
    vocab["id_to_phoneme"][std::to_string(c - 'a' + 4)] = std::string(1, static_cast<char>(c - 'a' + 'A'));
  }
  writeVocabulary(folder, vocab.dump());
  // 32 lies above the highest letter id, 29.
  testing::writeWordModelBundles(folder, 32);
  G2PModel g2p(root.path());

  dorvu::test::TempDir engine;
  std::ofstream(engine / LexiconAssetCache::kFileName)
      << R"({"lower": {"say": ["s", "ˈ", "e", "ɪ"], "on": ["ɑ", "n"]}, "caseSensitive": {"I": ["a", "ɪ"]}})";
  LexiconAssetCache lexicon;
  // The set lists the allowed phonemes. The stress mark in "say" is not among them and is filtered
  // out, which is why the expected result is "seɪ".
  ASSERT_TRUE(lexicon.ensureLoaded(engine.path(), {"s", "e", "ɪ", "ɑ", "n", "a"}).has_value());

  const auto input = prepare(
      "Say <phoneme ph='t ə m ɑ t oʊ'>tomato</phoneme> on <say-as interpret-as='date' format='dmy'>5.3.1990</say-as>, "
      "<sub alias='okay'>OK</sub>?",
      lexicon, g2p);
  // The limit of 24 explains the breaks: "Say tomato on fifth" has 19 characters and " March"
  // would make 25; "March nineteen ninety," has 22 and " okay?" would make 28.
  ASSERT_EQ(input.chunks, (std::vector<std::string>{"Say tomato on fifth", "March nineteen ninety,", "okay?"}));
  ASSERT_EQ(input.phonemes.size(), 3u);
  // One word from each source: "Say" and "on" from the lexicon after lowering, "tomato" from the
  // override at index 1 with its tokens joined without spaces, and "fifth" from the model.
  EXPECT_EQ(input.phonemes[0], (std::vector<std::string>{"seɪ", "təmɑtoʊ", "ɑn", "FIFTH"}));
  EXPECT_EQ(input.phonemes[1], (std::vector<std::string>{"MARCH", "NINETEEN", "NINETY"}));
  EXPECT_EQ(input.phonemes[2], (std::vector<std::string>{"OKAY"}));
}

}  // namespace
}  // namespace sonvexa::tts
