// Spanish front end: the word rules and whole sentences from their reference tables.
#include <gtest/gtest.h>

#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"
#include "speech/tts/kokoro/frontends/spanish/spanish_g2p.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts {
namespace {

using SpanishG2P::Stress;

TEST(SpanishWords, SpellingRules) {
  struct Case {
    std::string word;
    std::string phonemes;
  };
  const std::vector<Case> cases = {
      {"bueno", "bwˈeno"},
      {"ciudad", "θjudˈad"},
      {"hoy", "ˈoɪ"},
      {"rey", "rˈA"},
      {"muy", "mˈuj"},
      {"ahí", "aˈi"},
      {"prohibir", "pɾˌoibˈiɾ"},
      {"tengo", "tˈɛnɡo"},
      {"bien", "bjˈen"},
      {"rápidamente", "rˈapidamˈente"},
      {"demente", "dˈemˈente"},
      {"honra", "ˈonra"},
      {"pero", "pˈeɾo"},
      {"agua", "ˈaɡwa"},
      {"guerra", "ɡˈera"},
      {"pingüino", "pinɡwˈino"},
      {"quiso", "kˈiso"},
      {"examen", "eksˈamen"},
      {"enviar", "enbjˈaɾ"},
      {"atleta", "atlˈeta"},
      {"pst", "pst"},
      {"electricidad", "ˌelektɾˌiθidˈad"},
      {"murciélago", "muɾθjˈelaɡo"},
      {"anticonstitucional", "ˌantikˌonstitˌuθjonˈal"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpanishG2P::phonemizeWord(c.word, Stress::primary), c.phonemes) << c.word;
}

TEST(SpanishWords, StressModes) {
  EXPECT_EQ(SpanishG2P::phonemizeWord("electricidad", Stress::secondary), "elektɾiθidˌad");
  EXPECT_EQ(SpanishG2P::phonemizeWord("electricidad", Stress::none), "elektɾiθidad");
  // The adverb and open-e rules belong to primary mode only.
  EXPECT_EQ(SpanishG2P::phonemizeWord("rápidamente", Stress::none), "rapidamente");
  EXPECT_EQ(SpanishG2P::phonemizeWord("tengo", Stress::secondary), "tˌenɡo");
}

TEST(SpanishWords, Acronyms) {
  for (const char* yes : {"PP", "B", "CD"}) EXPECT_TRUE(SpanishG2P::isAcronym(yes)) << yes;
  for (const char* no : {"ONU", "A", "Y", "BCDFGH", "Pp", "pp"}) EXPECT_FALSE(SpanishG2P::isAcronym(no)) << no;
  EXPECT_EQ(SpanishG2P::spellAcronym("CD"), "θˌedˈe");
}

TEST(SpanishSentences, ReferenceTable) {
  struct Case {
    std::string text;
    std::string phonemes;
  };
  const std::vector<Case> cases = {
      {"Un gato grande.", "ˈuŋ ɡˈato ɣɾˈande."},
      {"El perro de mi amigo.", "el pˈero ðe mi amˈiɣo."},
      {"¿Dónde está la ciudad?", "¿dˈonde estˈa la θjuðˈad?"},
      {"La ONU y el PP.", "la ˈonu i el pˌepˈe."},
      {"Hola, ¿cómo estás?", "ˈola, ¿kˈomo estˈas?"},
      {"", ""},
      {"  12 34 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SpanishG2P::phonemize(c.text, KokoroLexicon::empty()), c.phonemes) << c.text;
}

TEST(SpanishSentences, FunctionWordsPunctuationAndContext) {
  const auto& none = KokoroLexicon::empty();
  // "para" is secondary inside a sentence, primary before "," and at the end.
  EXPECT_EQ(SpanishG2P::phonemize("para ti", none), "pˌaɾa tˈi");
  EXPECT_EQ(SpanishG2P::phonemize("para, ti", none), "pˈaɾa, tˈi");
  EXPECT_EQ(SpanishG2P::phonemize("ti para", none), "tˈi pˈaɾa");
  // A comma resets the context: "b" stays a stop; "¿" does not.
  EXPECT_EQ(SpanishG2P::phonemize("casa, boca", none), "kˈasa, bˈoka");
  EXPECT_EQ(SpanishG2P::phonemize("casa ¿boca", none), "kˈasa ¿βˈoka");
  // Across words: n before b/p becomes m, before g/j becomes ŋ; d before a vowel becomes ð.
  EXPECT_EQ(SpanishG2P::phonemize("un beso", none), "ˈum bˈeso");
  EXPECT_EQ(SpanishG2P::phonemize("un jamón", none), "ˈuŋ xamˈon");
  EXPECT_EQ(SpanishG2P::phonemize("un faro", none), "ˈun fˈaɾo");
  EXPECT_EQ(SpanishG2P::phonemize("verdad absoluta", none), "beɾðˈað ˌaβsolˈuta");
  // Guillemets become curly quotes; an apostrophe splits a word; other scripts leave an empty piece.
  EXPECT_EQ(SpanishG2P::phonemize("«sí»", none), "“sˈi”");
  EXPECT_EQ(SpanishG2P::phonemize("o'clock", none), "o klˈokk");
  EXPECT_EQ(SpanishG2P::phonemize("sí Ωμέγα no", none), "sˈi  nˈo");
  EXPECT_EQ(SpanishG2P::phonemize("pan — vino", none), "pˈan — bˈino");
}

TEST(SpanishSentences, LexiconWordsKeepTheirPhonemes) {
  auto lex =
      KokoroLexicon::parse(R"({"lower": {"bodega": ["b", "o", "d", "ˈ", "e", "g", "a"], "y": ["ʝ"]}})", "es.json");
  ASSERT_TRUE(lex);
  // Only the first sound of a lexicon word takes part in softening.
  EXPECT_EQ(SpanishG2P::phonemize("la bodega", *lex), "la βodˈega");
  EXPECT_EQ(SpanishG2P::phonemize("bodega", *lex), "bodˈega");
  // "y" before "?" is primary and comes from the lexicon; elsewhere it is "i".
  EXPECT_EQ(SpanishG2P::phonemize("¿y?", *lex), "¿ʝ?");
  EXPECT_EQ(SpanishG2P::phonemize("tú y yo", *lex), "tˈu i ʝˈo");
}

TEST(KokoroLexicon, LoadAndLookup) {
  auto lex = KokoroLexicon::parse(
      R"({"lower": {"paris": ["p","a"], "vide": []}, "caseSensitive": {"Paris": ["P"]}, "hAspire": ["haut", "haut"]})",
      "fr.json");
  ASSERT_TRUE(lex);
  EXPECT_EQ(lex->lookup("Paris"), std::optional<std::string>("P"));
  EXPECT_EQ(lex->lookup("PARIS"), std::optional<std::string>("pa"));
  EXPECT_EQ(lex->lookup("vide"), std::optional<std::string>(""));
  EXPECT_FALSE(lex->lookup("nul"));
  EXPECT_EQ(lex->hAspireWords.size(), 1u);
  // Keys differing only by normalisation form are distinct.
  auto nfd = KokoroLexicon::parse("{\"lower\": {\"e\u0301te\u0301\": [\"x\"]}}", "fr.json");
  ASSERT_TRUE(nfd);
  EXPECT_FALSE(nfd->lookup("\u00e9t\u00e9"));

  for (const char* bad :
       {R"({"lower": {"a": "b"}})", R"({"caseSensitive": {}})", "[1]", R"({"lower": {}, "hAspire": "x"})"}) {
    auto r = KokoroLexicon::parse(bad, "es_lexicon_cache.json");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(KokoroError::inputProcessingFailed));
    EXPECT_EQ(r.error().message.rfind(
                  "Kokoro input processing failed: Failed to load lexicon cache es_lexicon_cache.json: ", 0),
              0u)
        << r.error().message;
  }
}

}  // namespace
}  // namespace sonvexa::tts
