/*
 * Checks the search for numbers and names that a generated text holds but its source never said. A
 * table runs whole texts through FactGuard::namesNotSaid and compares the reported list, order
 * included. The later tests take the helpers on their own: line cleanup, ordinals, implied
 * numbers, weekday matching across languages, spoken number words and the brand name's seed entry.
 */
#include <gtest/gtest.h>

#include "text/brand_name.h"
#include "text/fact_guard.h"
#include "text/number_words.h"

namespace dorvu::text {
namespace {

struct Case {
  const char* generated;
  const char* source;
  const char* sourceLanguage;
  // Set to "en", it lets "Monday" count as said by "måndag"; left empty, the same word is
  // reported.
  std::optional<std::string_view> generatedLanguage;
  std::vector<std::string> unsaid;
};

TEST(NamesNotSaidTest, ReportsNumbersThenNamesNeverSaid) {
  // Numbers come first in the result and a repeated name is listed once: 20, then Lisa. A number
  // may be covered by a word for it, so 50 matches "femtio" and 15 matches "kvart". The German row
  // reports 14 but not Anna Schmidt, as German capitalises ordinary nouns too. A name inside a
  // heading is not reported.
  const std::vector<Case> cases = {
      {"Vi pratade med Anna.", "vi pratade med Annas chef", "sv", std::nullopt, {}},
      {"Resan går till Stockholm i maj.", "resan går i maj", "sv", std::nullopt, {"Stockholm"}},
      {"Anna ringer.\n- Per svarar\nMöte – Lisa leder", "anna per lisa", "sv", std::nullopt, {}},
      {"We meet on Monday.", "vi ses på måndag", "sv", std::string_view("en"), {}},
      {"Vi ses på Monday.", "vi ses på måndag", "sv", std::nullopt, {"Monday"}},
      {"Treffen mit Anna Schmidt um 14 Uhr.", "treffen um 15 uhr", "de", std::nullopt, {"14"}},
      {"Det kostar 50 SEK.", "det kostar femtio kronor", "sv", std::nullopt, {}},
      {"Pausen är 15 minuter.", "vi tar en kvart", "sv", std::nullopt, {}},
      {"Det blir 20 minuter och sedan Lisa och Lisa.", "vi tar en kvart", "sv", std::nullopt, {"20", "Lisa"}},
      {"# Rubrik Stockholm\nInget annat.", "inget annat", "sv", std::nullopt, {}},
      {"See you on the twenty-first.", "vi ses den tjugoförsta", "sv", std::string_view("en"), {}},
      {"See you on the twenty-second.", "vi ses den tjugoförsta", "sv", std::string_view("en"), {"twenty-second"}},
      {"See you on the 22.", "vi ses den tjugoförsta", "sv", std::string_view("en"), {"22"}},
      {"Ett femminutersmöte, tack 5.", "ett femminutersmöte", "sv", std::nullopt, {}},
      {"", "", "sv", std::nullopt, {}},
      {"and I said so", "", "en", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generated);
    EXPECT_EQ(FactGuard::namesNotSaid(c.generated, c.source, c.sourceLanguage, c.generatedLanguage), c.unsaid);
  }
}

TEST(NamesNotSaidTest, Helpers) {
  EXPECT_TRUE(FactGuard::sameWord("nb", "nn"));
  EXPECT_FALSE(FactGuard::sameWord("sv", "da"));
  // The heading loses its text but keeps its line break, and a spaced dash starts a new line.
  EXPECT_EQ(FactGuard::plainLines("# Rubrik\n- * punkt\nEtikett - text"), "\npunkt\nEtikett\ntext");
  EXPECT_EQ(FactGuard::ordinalValue(U"tjugoförsta"), 21);
  EXPECT_EQ(FactGuard::ordinalValue(U"twenty-first"), 21);
  // Only the plain hyphen joins the tens to the rest; another dash leaves no ordinal.
  EXPECT_EQ(FactGuard::ordinalValue(U"twenty\u2010first"), std::nullopt);
  EXPECT_EQ(FactGuard::ordinalValue(U"(tredje)"), 3);
  // Tens join a unit, as in 20 + 1 = 21; twenty and tenth do not make 30.
  EXPECT_EQ(FactGuard::ordinalValue(U"tjugotionde"), std::nullopt);
  EXPECT_EQ(FactGuard::impliedNumbers(FactGuard::tokens(std::string_view("tvårummare halvtimme")), "sv"),
            (std::set<std::string>{"2", "30"}));
  EXPECT_TRUE(FactGuard::crossLanguageMatch(U"monday", {U"måndagen"}));
  EXPECT_FALSE(FactGuard::crossLanguageMatch(U"monday", {U"tisdag"}));
  // Equal spelling alone does not make a cross-language match.
  EXPECT_FALSE(FactGuard::crossLanguageMatch(U"stockholm", {U"stockholm"}));
}

TEST(NumberWordsTest, SpokenNumberWordsAndScales) {
  EXPECT_TRUE(isSpokenNumberWord(U"tjugotre", "sv"));
  EXPECT_TRUE(isSpokenNumberWord(U"ettusen", "sv"));
  EXPECT_FALSE(isSpokenNumberWord(U"hus", "sv"));
  EXPECT_EQ(scaleWordValue(U"thousand", "en"), 1000u);
  EXPECT_EQ(scaleWordValue(U"thousand", "de"), std::nullopt);
  EXPECT_EQ(BrandName::soundalikeWords().size(), 3u);
  EXPECT_TRUE(BrandName::soundalikeWords().count(U"dörva"));
  const DictionaryTerm seed{"Dorvu", {"Dörva", "Dorvoo"},         std::string("Dorvu"), true, std::nullopt,
                            true,    std::string("brand-name-v1")};
  // In Norwegian the alias "Dörva" is dropped from the seed entry and "Dorvoo" stays.
  EXPECT_EQ(BrandName::trimSeedEntry({seed}, "nb")[0].aliases, std::vector<std::string>{"Dorvoo"});
}

}  // namespace
}  // namespace dorvu::text
