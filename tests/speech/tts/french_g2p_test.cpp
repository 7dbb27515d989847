// French front end: the phoneme rules and the sentence pipeline with a small lexicon.
#include <gtest/gtest.h>

#include "speech/tts/kokoro/frontends/french/french_g2p.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts {
namespace {

using namespace FrenchPhonology;

// "héros" stands in both lists: it has phonemes, and its hAspire entry blocks liaison before it.
// "vide" has an empty phoneme list, to show that such a word adds nothing to the sentence.
KokoroLexicon lexicon() {
  auto lex = KokoroLexicon::parse(R"({"lower": {"homme": ["ɔm"], "amis": ["ami"], "les": ["le"], "héros": ["eʁo"],
      "il": ["il"], "à": ["a"], "moi": ["mwa"], "dis": ["di"], "a": ["a"], "vide": [], "monde": ["mɔ̃d"]},
      "hAspire": ["héros"]})",
                                  "fr_lexicon_cache.json");
  EXPECT_TRUE(lex);
  return *lex;
}

TEST(FrenchRules, StressAdaptationAcronymsAndLiaison) {
  // The mark goes directly before the last vowel that is not a schwa: "paʁskə" is stressed on its
  // a. A schwa takes it only when it is the sole vowel, and "pst", without a vowel, is returned
  // unchanged.
  EXPECT_EQ(insertStress("tulmɔ̃d", StressMode::primary), "tulmˈɔ̃d");
  EXPECT_EQ(insertStress("tulmɔ̃d", StressMode::none), "tulmɔ̃d");
  EXPECT_EQ(insertStress("paʁskə", StressMode::primary), "pˈaʁskə");
  EXPECT_EQ(insertStress("ə", StressMode::primary), "ˈə");
  EXPECT_EQ(insertStress("pst", StressMode::secondary), "pst");
  EXPECT_EQ(adaptPhonemes("pɥisk", ""), "pyisk");
  EXPECT_EQ(adaptPhonemes("ʼaʃ", ""), "aʃ");
  EXPECT_EQ(adaptPhonemes("gaɲe", "gagner"), "ɡanje");  // ɲ before more sounds becomes nj
  EXPECT_EQ(adaptPhonemes("absɑ̃", "absent"), "absɑ̃");

  EXPECT_TRUE(isAcronym("SNCF"));
  // Letter names are joined without spaces; the last one takes primary stress, those before it
  // secondary.
  EXPECT_EQ(spellAcronym("sncf"), "ˌɛsˌɛnsˌeˈɛf");
  for (const char* no : {"ONU", "ABCDEF", "Paris", "A", "Y"}) EXPECT_FALSE(isAcronym(no)) << no;
  EXPECT_TRUE(isAcronym("B"));

  struct Case {
    std::string word, phonemes, linked;
  };
  // Liaison either changes the final consonant (s to z in "six", f to v in "neuf") or adds one (z,
  // t, n, p). In "l'un" the part after the apostrophe decides. "amis" and "port" gain nothing
  // despite their written endings.
  const std::vector<Case> cases = {{"six", "sˈis", "sˈiz"}, {"neuf", "nˈœf", "nˈœv"}, {"plus", "plˈy", "plˈyz"},
                                   {"les", "le", "lez"},    {"amis", "ami", "ami"},   {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},
                                   {"on", "ɔ̃", "ɔ̃n"},       {"l'un", "lœ̃", "lœ̃n"},    {"trop", "tʁo", "tʁop"},
                                   {"", "a", "a"},          {"port", "pɔʁ", "pɔʁ"}};
  for (const auto& c : cases) EXPECT_EQ(liaisonForm(c.word, c.phonemes), c.linked) << c.word;
}

TEST(FrenchSentences, Pipeline) {
  const auto lex = lexicon();
  const Lookup lookup = [&](const std::string& w) { return lookupWord(w, lex); };
  struct Case {
    std::string text, phonemes;
  };
  // Liaison needs an adjoining word that permits it: "six amis" gives z, "les héros" does not, and
  // the comma in "les, amis" both blocks it and lets "les" carry stress. Words without phonemes,
  // such as "12" or "xyz", drop out without leaving a double space.
  const std::vector<Case> cases = {
      {"", ""},
      {"etc.", "ɛtseteʁˈa."},
      {"ETC", "ɛtseteʁˈa"},
      {"Est-ce que", "ɛs kə"},
      {"est-ce", "ɛs"},
      {"l'homme", "lˈɔm"},
      {"puisqu'il homme", "pyiskil ˈɔm"},  // unstressed "il"; last in the text it would be stressed
      {"puisqu'il", "pyiskˈil"},
      {"jusqu' à", "ʒysk ˈa"},
      {"a-t-il", "atil"},
      {"dis-moi", "dˈimwˌa"},
      {"six amis", "sˈiz amˈi"},
      {"six", "sˈis"},
      {"les héros", "le eʁˈo"},
      {"les amis", "lez amˈi"},
      {"les, amis", "lˈe, amˈi"},
      {"homme 12 homme", "ˈɔm ˈɔm"},
      {"homme xyz homme", "ˈɔm ˈɔm"},
      {"vide homme", "ˈɔm"},
      {"tout le monde", "tulmˈɔ̃d"},
      {"« homme »", "“ ˈɔm ”"},
  };
  for (const auto& c : cases) EXPECT_EQ(FrenchPhonology::phonemize(c.text, lex, lookup), c.phonemes) << c.text;
}

TEST(FrenchG2P, FallbackIsAskedOncePerWord) {
  int calls = 0;
  std::vector<std::string> asked;
  // The fallback knows one word; for others it succeeds with no value, which is an answer and not
  // an error.
  FrenchG2P g2p(lexicon(), [&](const std::string& w) -> Result<std::optional<std::string>> {
    ++calls;
    asked.push_back(w);
    if (w == "zorglub") return std::optional<std::string>("zɔʁglyb");
    return std::optional<std::string>();
  });
  EXPECT_EQ(*g2p.phonemize(""), "");
  EXPECT_EQ(calls, 0);
  auto r = g2p.phonemize("homme zorglub qu'zorglub");
  ASSERT_TRUE(r);
  // The fallback's phonemes pass through the same rules as lexicon ones: plain g becomes ɡ and
  // stress is added. For "qu'zorglub" the elided part gives k and the rest reuses the earlier
  // answer.
  EXPECT_EQ(*r, "ˈɔm zɔʁɡlˈyb kzɔʁɡlˈyb");
  EXPECT_EQ(asked, std::vector<std::string>{"zorglub"});  // the apostrophe word never goes whole
  ASSERT_TRUE(g2p.phonemize("zorglub blorp"));
  ASSERT_TRUE(g2p.phonemize("zorglub blorp"));
  EXPECT_EQ(calls, 2);  // "blorp" once, its empty answer remembered

  // Unlike an empty answer, an error from the fallback ends the call and reaches the caller
  // unchanged.
  FrenchG2P failing(lexicon(), [](const std::string&) -> Result<std::optional<std::string>> {
    return fail(KokoroErrors::inputProcessingFailed("model down"));
  });
  auto err = failing.phonemize("inconnu");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "Kokoro input processing failed: model down");
}

}  // namespace
}  // namespace sonvexa::tts
