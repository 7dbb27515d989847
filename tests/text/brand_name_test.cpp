/*
 * Pins down when BrandName turns a misheard or inflected form into Dorvu and when it leaves the
 * word as spoken. The table tests go through expectCases, which runs BrandName::apply on UTF-8
 * text and checks both the text and the number of replacements. Later tests call single steps
 * directly, such as word splitting, form matching, address checks, protected ranges and dictionary
 * filtering. Most of those work on UTF-32 text, so positions there count code points and not
 * bytes.
 */
#include "text/brand_name.h"

#include <gtest/gtest.h>

namespace dorvu::text {
namespace {

struct Case {
  const char* language;
  const char* spoken;
  const char* written;
  int count;
};

// The count is checked apart from the text, so a row that expects no change also proves that no
// replacement was counted. EXPECT lets the remaining rows run after a mismatch, and the trace
// tells which row failed.
void expectCases(const std::vector<Case>& cases, const std::vector<DictionaryTerm>& entries = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.spoken);
    const auto result = BrandName::apply(c.spoken, c.language, entries);
    EXPECT_EQ(result.text, c.written);
    EXPECT_EQ(result.count, c.count);
  }
}

// The words around the form decide: "använder dörva varje dag" is replaced, while "vill dörva
// något" stays a verb. A capital alone settles nothing either, since "Dörva är snabb" changes and
// "Dörva till honom" does not.
TEST(BrandNameTest, SwedishContext_DecidesVerbOrProduct) {
  expectCases({
      {"sv", "Jag använder dörva varje dag", "Jag använder Dorvu varje dag", 1},
      {"sv", "Jag vill dörva något", "Jag vill dörva något", 0},
      {"sv", "Han ska dörva nej", "Han ska dörva nej", 0},
      {"sv", "Jag testar dörva.", "Jag testar Dorvu.", 1},
      {"sv", "Dörva är snabb", "Dorvu är snabb", 1},
      {"sv", "Dörva till honom", "Dörva till honom", 0},
      {"sv", "Dörva Pro är här", "Dorvu Pro är här", 1},
      {"sv", "Deirja Lindqvist ringde", "Deirja Lindqvist ringde", 0},
      {"sv", "Jag ringde Anna Dörva", "Jag ringde Anna Dörva", 0},
      {"sv", "Anna Dörva ringde", "Anna Dorvu ringde", 1},
      {"sv", "dörvaappen", "Dorvuappen", 1},
      {"sv", "Jag gillar dörvas app", "Jag gillar Dorvus app", 1},
      {"sv", "dörvas app är bra", "dörvas app är bra", 0},
      {"sv", "Dörva-nej sa han", "Dörva-nej sa han", 0},
      {"sv", "Dörva-appen är bra", "Dorvu-appen är bra", 1},
      {"sv", "Jag använder dörva i stället", "Jag använder dörva i stället", 0},
      {"sv", "Vi installerar dörva och derja", "Vi installerar Dorvu och Dorvu", 2},
      {"sv", "Dörva kommer att transkribera allt", "Dorvu kommer att transkribera allt", 1},
      {"sv", "Dörva har varit snabb", "Dorvu har varit snabb", 1},
  });
}

// The word before the form is not enough, because what follows can overrule it. After "jämför" the
// form is replaced before "med Anna" but kept before "med svenska", and "skriver i dörva" changes
// before "varje dag" but not before "att det regnar".
TEST(BrandNameTest, GoverningWordAndFollowingWords_DecideLowercaseVerbForm) {
  expectCases({
      {"sv", "Jag använder dörva det", "Jag använder dörva det", 0},
      {"sv", "Jag jämför dörva med Anna", "Jag jämför Dorvu med Anna", 1},
      {"sv", "Jag jämför dörva med svenska", "Jag jämför dörva med svenska", 0},
      {"sv", "Jag tycker dörva är snabb", "Jag tycker Dorvu är snabb", 1},
      {"sv", "Jag tycker om att dörva", "Jag tycker om att dörva", 0},
      {"sv", "Vad heter dörva?", "Vad heter dörva?", 0},
      {"sv", "Appen heter dörva.", "Appen heter Dorvu.", 1},
      {"sv", "Ordet heter dörva.", "Ordet heter dörva.", 0},
      {"sv", "Jag laddade ner dörva igår", "Jag laddade ner Dorvu igår", 1},
      {"sv", "Jag skriver i dörva varje dag", "Jag skriver i Dorvu varje dag", 1},
      {"sv", "Jag skriver i dörva att det regnar", "Jag skriver i dörva att det regnar", 0},
      {"sv", "Jag har provat dörva, den är bra", "Jag har provat Dorvu, den är bra", 1},
  });
}

// A form may be all lower case or have one leading capital, as in "Darjaappen". All capitals, a
// capital inside the word, or a capitalised suffix after the hyphen leave it as it is.
TEST(BrandNameTest, MisheardForms_AreReplacedInEveryRuleLanguage) {
  expectCases({
      {"sv", "derja", "Dorvu", 1},
      {"no", "derja", "Dorvu", 1},
      {"nb", "Jeg liker derya.", "Jeg liker Dorvu.", 1},
      {"nn", "Darjaappen er fin", "Dorvuappen er fin", 1},
      {"no", "DERJA", "DERJA", 0},
      {"no", "DerJa", "DerJa", 0},
      {"no", "derja-App", "derja-App", 0},
  });
}

// Lower-case "dörva" stays even after "bruker", although Swedish "använder" in the same sentence
// allows the replacement. The capitalised form still depends on its context.
TEST(BrandNameTest, NorwegianLowercaseVerbForm_AlwaysStays) {
  expectCases({
      {"no", "Jeg bruker dörva hver dag", "Jeg bruker dörva hver dag", 0},
      {"no", "Dörva er rask", "Dorvu er rask", 1},
      {"no", "Ring Dörva Hansen", "Ring Dörva Hansen", 0},
  });
}

// Language codes are compared exactly: "SV" and an empty code get no replacements, and neither
// does "da".
TEST(BrandNameTest, OtherLanguages_AreUnchanged) {
  expectCases({
      {"en", "I use derja every day", "I use derja every day", 0},
      {"da", "derja", "derja", 0},
      {"SV", "derja", "derja", 0},
      {"", "derja", "derja", 0},
  });
}

// A dot marks an address only when text follows it directly: "dörva.se" is kept, while the full
// stop in "dörva." does not stop the replacement.
TEST(BrandNameTest, AddressesAndProtectedTerms_AreKept) {
  expectCases({
      {"sv", "Gå till dörva.se nu", "Gå till dörva.se nu", 0},
      {"sv", "Mejla derja@exempel.se", "Mejla derja@exempel.se", 0},
      {"sv", "Se x/derja här", "Se x/derja här", 0},
      {"sv", "Jag testar dörva.", "Jag testar Dorvu.", 1},
  });
  const DictionaryTerm cup{"Dörva Cup", {}, std::string("Dörva Cup"), false, std::nullopt, true, std::nullopt};
  // The single replacement in each row comes from "derja", so an entry shields its own words and
  // not the rest of the sentence.
  expectCases({{"sv", "Vi spelar DÖRVA CUP med derja", "Vi spelar DÖRVA CUP med Dorvu", 1},
               {"sv", "Vinnare i Dörva Cup blev derja", "Vinnare i Dörva Cup blev Dorvu", 1}},
              {cup});
}

TEST(BrandNameTest, ProtectedRanges_FollowEntryState) {
  const std::u32string text = U"Dörva Cup och dörva cup, men inte Dörva Cupen";
  DictionaryTerm cup{"Dörva Cup", {}, std::string("Cupen"), false, std::nullopt, true, std::nullopt};
  // Ranges are half-open code point positions. "Dörva Cup" fills 0 to 9, " och " takes five more,
  // and the second match runs from 14 to 23. "Dörva Cupen" gives no range because the term must
  // end where a word ends.
  EXPECT_EQ(BrandName::protectedRanges(text, {cup}, "sv"), (std::vector<BrandName::Range>{{0, 9}, {14, 23}}));
  cup.matchCase = true;
  EXPECT_EQ(BrandName::protectedRanges(text, {cup}, "sv"), (std::vector<BrandName::Range>{{0, 9}}));
  cup.matchCase = false;
  // A replacement of "Dorvu" lifts the protection, whereas "Cupen" above did not.
  cup.replacement = "Dorvu";
  EXPECT_TRUE(BrandName::protectedRanges(text, {cup}, "sv").empty());
  cup.replacement = std::nullopt;
  cup.enabled = false;
  EXPECT_TRUE(BrandName::protectedRanges(text, {cup}, "sv").empty());
  // Must be switched on again, or the next empty result could come from the disabled entry and not
  // from its language.
  cup.enabled = true;
  cup.language = "no";
  EXPECT_TRUE(BrandName::protectedRanges(text, {cup}, "sv").empty());
  // Asks in the entry's own language, so the empty text is what leaves nothing to protect.
  EXPECT_TRUE(BrandName::protectedRanges(U"", {cup}, "no").empty());
}

// A match holds the stem as spoken, its form, and the suffix with any hyphen. "dörvaappens" counts
// as a compound with the suffix "appens", not as a genitive, and a decomposed stem comes back
// composed.
TEST(BrandNameTest, Match_FindsFormsAndSuffixes) {
  using BrandName::Form;
  struct MatchCase {
    std::u32string word;
    std::optional<BrandName::Match> expected;
  };
  const std::vector<MatchCase> cases = {
      {U"dörva-appen", BrandName::Match{U"dörva", Form::Compound, U"-appen"}},
      {U"Dörva-Appen", std::nullopt},
      {U"dörvas", BrandName::Match{U"dörva", Form::Genitive, U"s"}},
      {U"Dörva", BrandName::Match{U"Dörva", Form::Bare, U""}},
      {U"DÖRVA", std::nullopt},
      {U"DörVa", std::nullopt},
      {U"dörvaapparna", BrandName::Match{U"dörva", Form::Compound, U"apparna"}},
      {U"derjaapp", BrandName::Match{U"derja", Form::Compound, U"app"}},
      {U"dörvaappens", BrandName::Match{U"dörva", Form::Compound, U"appens"}},
      {U"app", std::nullopt},
      {U"do\u0308rva", BrandName::Match{U"dörva", Form::Bare, U""}},
      {U"hemma", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word.begin(), c.word.end()));
    EXPECT_EQ(BrandName::match(c.word), c.expected);
  }
}

// A hyphen joins two parts only if a letter follows at once, so "dörva-" loses its hyphen and
// "dörva - appen" gives two words. An apostrophe splits.
TEST(BrandNameTest, Words_JoinHyphensOnlyBeforeLetters) {
  const auto ws = BrandName::words(U"dörva-appen, dörva- och dörva - appen don't");
  std::vector<std::u32string> texts;
  for (const auto& w : ws) texts.push_back(w.text);
  EXPECT_EQ(texts, (std::vector<std::u32string>{U"dörva-appen", U"dörva", U"och", U"dörva", U"appen", U"don", U"t"}));
  EXPECT_TRUE(BrandName::words(U"").empty());
  EXPECT_TRUE(BrandName::words(U"... -- !!").empty());
}

// A letter followed by combining marks is one character, so a decomposed umlaut stays inside its word.
TEST(BrandNameTest, Words_KeepCombiningMarksWithTheirLetter) {
  // The last mark follows a blank and has no letter to belong to, so it is left out and the word
  // is just "z".
  const auto ws = BrandName::words(U"do\u0308rva-appen x\u0301y \u0301z");
  std::vector<std::u32string> texts;
  for (const auto& w : ws) texts.push_back(w.text);
  EXPECT_EQ(texts, (std::vector<std::u32string>{U"do\u0308rva-appen", U"x\u0301y", U"z"}));
  expectCases({
      {"sv", "Jag använder do\u0308rva varje dag", "Jag använder Dorvu varje dag", 1},
      {"sv", "Do\u0308rva är snabb", "Dorvu är snabb", 1},
      {"sv", "Jag vill do\u0308rva något", "Jag vill do\u0308rva något", 0},
  });
}

// The ending is not enough: "snabbknappen" also ends in "appen" but is refused. A word in the list
// passed as second argument is accepted, which is what turns "klapp" from false to true.
TEST(BrandNameTest, AppWordsAndCaseTests) {
  const std::vector<std::u32string> none;
  for (const auto* w : {U"mobilappen", U"spelapp", U"favoritappen", U"mejlappen"})
    EXPECT_TRUE(BrandName::isAppWord(w, none));
  for (const auto* w : {U"snabbknappen", U"matlappen", U"klapp", U"app", U"program"})
    EXPECT_FALSE(BrandName::isAppWord(w, none));
  EXPECT_TRUE(BrandName::isAppWord(U"klapp", {U"klapp"}));
  EXPECT_TRUE(BrandName::isTitleCase(U"Anna"));
  EXPECT_FALSE(BrandName::isTitleCase(U"A"));
  EXPECT_FALSE(BrandName::isTitleCase(U"AnNa"));
  EXPECT_TRUE(BrandName::isCapitalized(U"McDonald"));
  EXPECT_FALSE(BrandName::isCapitalized(U"AB-bolaget"));
}

TEST(BrandNameTest, AddressAndClauseTests) {
  const std::u32string text = U"dörva@x dörva.se x/dörva dörva. Slut";
  // The words are dörva, x, dörva, se, x, dörva, dörva, Slut, so indexes 0, 2, 5 and 6 pick the
  // four forms of dörva. A change to the text shifts them.
  const auto ws = BrandName::words(text);
  EXPECT_TRUE(BrandName::isInsideAddress(ws[0].start, ws[0].end, text));
  EXPECT_TRUE(BrandName::isInsideAddress(ws[2].start, ws[2].end, text));
  EXPECT_TRUE(BrandName::isInsideAddress(ws[5].start, ws[5].end, text));
  EXPECT_FALSE(BrandName::isInsideAddress(ws[6].start, ws[6].end, text));
  const std::u32string clauses = U"Ett, två. tre (fyra — fem\nsex";
  const auto cw = BrandName::words(clauses);
  std::vector<bool> starts;
  for (size_t k = 0; k < cw.size(); ++k) starts.push_back(BrandName::startsClause(k, cw, clauses));
  // Only "två" is false: a comma does not start a clause, but a full stop, an opening bracket, a
  // dash and a line break do.
  EXPECT_EQ(starts, (std::vector<bool>{true, false, true, true, true, true}));
}

// Aliases are compared without regard to case, so "DIRVA" goes too, while "Dorvoo" stays. An entry
// with no seedID keeps "Dörva" even in Swedish, and so does a seeded entry whose replacement was
// edited.
TEST(BrandNameTest, SeedEntry_LosesHomophoneAliasesOnlyInRuleLanguages) {
  const DictionaryTerm seed{"Dorvu", {"Dörva", "Derya", "Dorvoo", "DIRVA"}, std::string("Dorvu"), true, std::nullopt,
                            true,    std::string("brand-name-v1")};
  const DictionaryTerm other{"Derya", {"Dörva"}, std::string("Derya"), false, std::nullopt, true, std::nullopt};
  const auto sv = BrandName::dictionaryEntries({seed, other}, "sv");
  ASSERT_EQ(sv.size(), 2u);
  EXPECT_EQ(sv[0].aliases, (std::vector<std::string>{"Dorvoo"}));
  EXPECT_EQ(sv[0].term, "Dorvu");
  EXPECT_EQ(sv[1].aliases, other.aliases);
  const auto en = BrandName::dictionaryEntries({seed}, "en");
  EXPECT_EQ(en[0].aliases, seed.aliases);
  DictionaryTerm changed = seed;
  changed.replacement = "Dorvu!";
  EXPECT_EQ(BrandName::withoutHomophoneAliases(changed).aliases, seed.aliases);
  DictionaryTerm unseeded = seed;
  unseeded.seedID = std::nullopt;
  EXPECT_EQ(BrandName::withoutHomophoneAliases(unseeded).aliases, seed.aliases);
}

TEST(BrandNameTest, AnyText_PassesWithoutChange) {
  std::string big;
  for (int i = 0; i < 10000; ++i) big += "Dörva är snabb. 🙂 ";
  for (const std::string& text : std::vector<std::string>{"", "....", "🙂🙂", "\xff\xfe", "Привет дörva", big}) {
    const auto result = BrandName::apply(text, "sv", {});
    // With no replacement the bytes must come back exactly, even for input such as "\xff\xfe" that
    // is not valid UTF-8.
    if (result.count == 0) {
      EXPECT_EQ(result.text, text);
    }
  }
  // Each of the 10000 sentences holds one form at its start, so none may be missed or counted
  // twice.
  EXPECT_EQ(BrandName::apply(big, "sv", {}).count, 10000);
}

}  // namespace
}  // namespace dorvu::text
