/*
 * Covers the steps beneath the fact comparison: splitting text into tokens, reading numbers from
 * them, and recognising calendar words, names, corrections and negations. The tokens come first,
 * since the other readers take them, or words from them, as input. Numbers become digit strings in
 * one common form, which alignNumbers adjusts to the other side's way of writing and checkNumbers
 * compares between dictation and answer. Word tables depend on the language, so the same word may
 * be a number in one row and not in another.
 */
#include <gtest/gtest.h>

#include "text/fact_guard.h"
#include "text/internal/unicode.h"

namespace dorvu::text {
namespace {

using FactGuard::Kind;

// Takes the text through tokens and numbers and keeps the digit strings in text order, dropping
// everything else a number carries.
std::vector<std::string> digitsOf(const std::string& text, const std::string& language) {
  std::vector<std::string> out;
  for (const auto& n : FactGuard::numbers(FactGuard::tokens(std::string_view(text)), language)) out.push_back(n.digits);
  return out;
}

// What stands between two words is kept on the first of them, and the ". " there is what makes
// "Nu" start a sentence.
TEST(FactGuardTokensTest, WordsSeparatorsAndSentenceStarts) {
  const auto ts = FactGuard::tokens(std::u32string_view(U"Ring mig. Nu!"));
  ASSERT_EQ(ts.size(), 3u);
  EXPECT_EQ(ts[0].text, U"Ring");
  EXPECT_TRUE(ts[0].sentenceInitial);
  EXPECT_FALSE(ts[1].sentenceInitial);
  EXPECT_EQ(ts[1].separatorAfter, U". ");
  EXPECT_TRUE(ts[2].sentenceInitial);
  // Punctuation after the last word is not recorded: the text ends in "!", but the separator is
  // empty.
  EXPECT_EQ(ts[2].separatorAfter, U"");
  EXPECT_EQ(ts[2].lower, U"nu");
}

// An address stays one token and keeps its case in text, while lower holds the form for
// comparison. The brackets around it end up in the neighbouring separators.
TEST(FactGuardTokensTest, AddressesAndSplitWords) {
  const auto mail = FactGuard::tokens(std::u32string_view(U"skriv (Anna@Example.com) nu"));
  ASSERT_EQ(mail.size(), 3u);
  EXPECT_EQ(mail[1].kind, Kind::Email);
  EXPECT_EQ(mail[1].text, U"Anna@Example.com");
  EXPECT_EQ(mail[1].lower, U"anna@example.com");
  EXPECT_EQ(mail[0].separatorAfter, U" (");
  EXPECT_EQ(mail[1].separatorAfter, U") ");

  struct Case {
    std::u32string text;
    std::vector<std::u32string> words;
    std::vector<Kind> kinds;
  };
  // A dot joins words into a link when the ending is a known one: "räksmörgås.se" is whole,
  // "räksmörgås.xq" splits. "3.5" splits as well, so whoever reads numbers has to put it together
  // again from the tokens and the separator.
  const std::vector<Case> cases = {
      {U"hej.du", {U"hej.du"}, {Kind::Link}},
      {U"e.g.", {U"e", U"g"}, {Kind::Word, Kind::Word}},
      {U"3.5", {U"3", U"5"}, {Kind::Word, Kind::Word}},
      {U"don't", {U"don", U"t"}, {Kind::Word, Kind::Word}},
      {U"https://www.dorvu.se/hjälp?x=1", {U"https://www.dorvu.se/hjälp?x=1"}, {Kind::Link}},
      {U"räksmörgås.se", {U"räksmörgås.se"}, {Kind::Link}},
      {U"räksmörgås.xq", {U"räksmörgås", U"xq"}, {Kind::Word, Kind::Word}},
      {U"", {}, {}},
      {U" \n\t ", {}, {}},
      {U"🙂 ... !", {}, {}},
      // A decomposed umlaut is one character with its letter and stays inside the word.
      {U"Jo\u0308rgen sa", {U"Jo\u0308rgen", U"sa"}, {Kind::Word, Kind::Word}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(unicode::toUtf8(c.text));
    const auto ts = FactGuard::tokens(std::u32string_view(c.text));
    std::vector<std::u32string> words;
    std::vector<Kind> kinds;
    for (const auto& t : ts) {
      words.push_back(t.text);
      kinds.push_back(t.kind);
    }
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(kinds, c.kinds);
  }
  const auto dont = FactGuard::tokens(std::u32string_view(U"don't"));
  EXPECT_EQ(dont[0].separatorAfter, U"'");
}

// Thousands marks vanish and a comma stands for any decimal mark, so "14:30" and "14.30" both give
// "14,30". Three digits after a single dot read as thousands, hence "3.141" gives 3141. A fraction
// of zeros is cut, as are leading zeros, signs and percent marks.
TEST(FactGuardNumbersTest, WrittenAndSpokenNumbers) {
  struct Case {
    const char* language;
    const char* text;
    std::vector<std::string> digits;
  };
  // Spoken parts combine by size: "nittonhundra åttiofyra" is 1900 + 84 = 1984, and "två tusen
  // tjugofem" is 2 × 1000 + 25 = 2025. "och" joins after a hundred but not after a ten, so "tjugo
  // och fem" stays 20 and 5. "en" and "ett" alone are articles and give nothing, yet "en miljon"
  // is a million. Danish, French and "nb" read digits but not the number words tried here.
  const std::vector<Case> cases = {
      {"sv", "1 000 000", {"1000000"}},
      {"sv", "1,000,000", {"1000000"}},
      {"sv", "1.000.000", {"1000000"}},
      {"sv", "3.141", {"3141"}},
      {"sv", "3,5", {"3,5"}},
      {"sv", "14:30", {"14,30"}},
      {"sv", "kl 14.30", {"14,30"}},
      {"sv", "5,00", {"5"}},
      {"sv", "007", {"7"}},
      {"sv", "-5 och 50%", {"5", "50"}},
      {"sv", "2,5 miljoner", {"2500000"}},
      {"sv", "5 tusen", {"5000"}},
      {"sv", "3 komma 5", {"3,5"}},
      {"sv", "tjugotre", {"23"}},
      {"sv", "tjugo tre", {"23"}},
      {"sv", "tjugo-tre", {"23"}},
      {"en", "twenty-one", {"21"}},
      {"sv", "tjugoförsta", {"21"}},
      {"sv", "tjugonde", {"20"}},
      {"sv", "tvåhundratjugo", {"220"}},
      {"sv", "ettusen", {"1000"}},
      {"sv", "tretusenfemhundra", {"3500"}},
      {"sv", "nittonhundra åttiofyra", {"1984"}},
      {"sv", "två tusen tjugofem", {"2025"}},
      {"sv", "hundra och fem", {"105"}},
      {"en", "two hundred and five", {"205"}},
      {"sv", "tjugo och fem", {"20", "5"}},
      {"en", "hundred twenty three", {"120", "3"}},
      {"sv", "fem sex", {"5", "6"}},
      {"sv", "tjugo tjugo", {"20", "20"}},
      {"sv", "en", {}},
      {"sv", "ett", {}},
      {"sv", "en miljon", {"1000000"}},
      {"sv", "noll", {"0"}},
      {"sv", "fyra två komma fem", {"4", "2,5"}},
      {"sv", "v2 och 3D", {"2", "3"}},
      {"nb", "fem og 7", {"7"}},
      {"da", "fem 7", {"7"}},
      {"fr", "cinq 8", {"8"}},
      {"no", "tjueen", {"21"}},
      {"en", "seven point five million", {"7500000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.text);
    EXPECT_EQ(digitsOf(c.text, c.language), c.digits);
  }
}

// A word has a value when all of it can be read: "tjugoflera" starts with twenty, but the rest is
// no number, so the result is empty rather than 20.
TEST(FactGuardNumbersTest, WordValues) {
  EXPECT_EQ(FactGuard::wordValue(U"femhundratusen", "sv"), "500000");
  EXPECT_EQ(FactGuard::wordValue(U"fem", "nb"), std::nullopt);
  EXPECT_EQ(FactGuard::wordValue(U"tjugoflera", "sv"), std::nullopt);
  EXPECT_EQ(FactGuard::wordValue(std::u32string(60, U'a'), "sv"), std::nullopt);

  // Words typed with combining marks: counted as the letters a reader sees and found in the
  // tables like the same words typed precomposed.
  struct Case {
    std::u32string word;
    std::optional<std::string> value;
  };
  // The escape keeps the letter and its ring as two code points; typed as a single character,
  // these rows would no longer test combining marks.
  const std::u32string ring = U"a\u030A";  // "å" as a letter and its ring
  const std::u32string eight = ring + U"tta";
  const std::u32string eightyEight = ring + U"ttio" + eight;
  // Eight hundred plus eighty plus eight gives 888. Joined with "tusen" and itself below, it
  // becomes 888 × 1000 + 888 = 888888.
  const std::u32string long888 = eight + U"hundra" + eightyEight;  // 19 letters, 22 code points
  for (const Case& c : {Case{U"tv" + ring, "2"}, Case{eight, "8"}, Case{eightyEight, "88"},
                        Case{long888 + U"tusen" + long888, "888888"}}) {  // 43 letters, 49 code points
    SCOPED_TRACE(unicode::toUtf8(c.word));
    EXPECT_EQ(FactGuard::wordValue(c.word, "sv"), c.value);
  }
  EXPECT_EQ(digitsOf("Vi var tva\u030A och a\u030Atta", "sv"), (std::vector<std::string>{"2", "8"}));
  // lower is composed into single characters, which is how decomposed input finds its table entry;
  // text keeps the marks as typed.
  EXPECT_EQ(FactGuard::tokens(std::string_view("Tva\u030A"))[0].lower, U"tv\u00E5");
  EXPECT_EQ(FactGuard::multiplier(U"miljarder", "sv"), 1000000000u);
  EXPECT_EQ(FactGuard::multiplier(U"tusen", "da"), std::nullopt);
  // One zero has to remain, or the number zero would become an empty string.
  EXPECT_EQ(FactGuard::withoutLeadingZeros("000"), "0");
  EXPECT_EQ(FactGuard::withoutLeadingZeros("0070"), "70");
}

// The first argument is reshaped to suit the last. 4 and 5 become "4,5" when the other side has
// that decimal, and "4,5" is cut into 4 and 5 when the other side has a separate 4 but no 5. If it
// has both, the decimal stays whole, because that side can itself be joined as in the first case;
// changing both would leave them crossed. Both halves keep index 0, the place of the number they
// were cut from.
TEST(FactGuardNumbersTest, AlignCutsDecimalsTheWayTheOtherSideWritesThem) {
  // The token list is a temporary that is gone once the lambda returns, so the numbers must not
  // refer back to it.
  auto numbersOf = [](const char* text) { return FactGuard::numbers(FactGuard::tokens(std::string_view(text)), "sv"); };
  const auto tsA = FactGuard::tokens(std::string_view("fyra och fem"));
  const auto joined = FactGuard::alignNumbers(FactGuard::numbers(tsA, "sv"), tsA, numbersOf("4,5"));
  EXPECT_EQ(joined, (std::vector<FactGuard::AlignedNumber>{{"4,5", 0}}));
  const auto tsB = FactGuard::tokens(std::string_view("4,5"));
  const auto split = FactGuard::alignNumbers(FactGuard::numbers(tsB, "sv"), tsB, numbersOf("4 och 6"));
  EXPECT_EQ(split, (std::vector<FactGuard::AlignedNumber>{{"4", 0}, {"5", 0}}));
  const auto kept = FactGuard::alignNumbers(FactGuard::numbers(tsB, "sv"), tsB, numbersOf("4 och 5"));
  EXPECT_EQ(kept, (std::vector<FactGuard::AlignedNumber>{{"4,5", 0}}));
}

// Short words change meaning between languages: "sex" is six in Swedish but not in English, and
// "to" is two in Norwegian.
TEST(FactGuardWordListsTest, NumberWordsCalendarAndNames) {
  for (const auto* w :
       {U"tjugo", U"tjugoen", U"tjugonde", U"trettiotusen", U"tvåhundra", U"etthundra", U"femhundratusen"}) {
    EXPECT_TRUE(FactGuard::isNumberWord(w, "sv")) << unicode::toUtf8(w);
  }
  EXPECT_FALSE(FactGuard::isNumberWord(U"tjugoflera", "sv"));
  EXPECT_TRUE(FactGuard::isNumberWord(U"sex", "sv"));
  EXPECT_FALSE(FactGuard::isNumberWord(U"sex", "en"));
  EXPECT_TRUE(FactGuard::isNumberWord(U"to", "no"));
  EXPECT_FALSE(FactGuard::isNumberWord(U"to", "en"));
  EXPECT_TRUE(FactGuard::isNumberWord(U"elf", "de"));
  EXPECT_TRUE(FactGuard::isNumberWord(U"elf", "nl"));
  EXPECT_FALSE(FactGuard::isNumberWord(U"elf", "sv"));

  // The result is the base word, which lets "måndagen" and "måndag" compare as the same day.
  // Endings and compounds are accepted, but "marsch" must not be taken for "mars" with an ending,
  // and "augustus" is a word of its own rather than a form of "augusti".
  EXPECT_EQ(FactGuard::calendarWord(U"augusti"), U"augusti");
  EXPECT_EQ(FactGuard::calendarWord(U"augustis"), U"augusti");
  EXPECT_EQ(FactGuard::calendarWord(U"augustus"), U"augustus");
  EXPECT_EQ(FactGuard::calendarWord(U"marsch"), std::nullopt);
  EXPECT_EQ(FactGuard::calendarWord(U"fredagskväll"), U"fredag");
  EXPECT_EQ(FactGuard::calendarWord(U"måndagen"), U"måndag");

  // "Anna" and "Lisa" open sentences, where a capital proves nothing, so "Per" is the sole name.
  // "I" and "3D" have capitals in mid-sentence and still do not count.
  const auto ts = FactGuard::tokens(std::string_view("Anna ringde Per och I sa 3D. Lisa"));
  std::vector<bool> names;
  for (const auto& t : ts) names.push_back(FactGuard::isNameLike(t));
  EXPECT_EQ(names, (std::vector<bool>{false, false, true, false, false, false, false, false}));
}

TEST(FactGuardWordListsTest, CorrectionsNeedAPhraseCloseEnough) {
  EXPECT_FALSE(FactGuard::hasCorrection(FactGuard::tokens(std::string_view("no I think so"))));
  EXPECT_TRUE(FactGuard::hasCorrection(FactGuard::tokens(std::string_view("kl 5 nej 6"))));
  struct Case {
    const char* text;
    bool corrected;
  };
  const std::vector<Case> cases = {
      {"måndag, nej, jag menar tisdag", true},      {"on Monday sorry um on Tuesday", true},
      {"on Monday sorry I said on Tuesday", false}, {"on Monday a b c d e f g h sorry Tuesday", false},
      {"on Monday sorry that's Tuesday", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ts = FactGuard::tokens(std::string_view(c.text));
    // Finds the first calendar word, the one that may have been replaced. The new day also
    // matches, so the search must stop at the first hit.
    int index = -1;
    for (size_t i = 0; i < ts.size(); ++i) {
      if (FactGuard::calendarWord(ts[i].lower)) {
        index = static_cast<int>(i);
        break;
      }
    }
    ASSERT_GE(index, 0);
    EXPECT_EQ(FactGuard::isCorrected(index, FactGuard::FactKind::Calendar, ts, "en"), c.corrected);
  }
}

// Repeating oneself counts once, even across a filler or a restarted phrase, while "inte gå och
// inte springa" negates two things. "no" or "non" between two weekdays corrects the day and adds
// nothing. French "ne" and "pas" form one negation, not two.
TEST(FactGuardNegationTest, CountsDistinctNegations) {
  struct Case {
    const char* language;
    const char* text;
    // Decides whether French "ne ... plus" is counted: "je n'ai plus faim" gives 1 with it and 0
    // without.
    bool counting;
    int count;
  };
  const std::vector<Case> cases = {
      {"sv", "inte inte", true, 1},
      {"sv", "inte, eh, inte", true, 1},
      {"sv", "jag vill inte jag vill inte gå", true, 1},
      {"sv", "inte gå och inte springa", true, 2},
      {"en", "I don't know", true, 1},
      {"en", "I don\u2019t know", true, 1},
      {"en", "it's fine", true, 0},
      {"es", "el lunes no, el martes", true, 0},
      {"es", "No voy", true, 1},
      {"es", "yo no voy", true, 1},
      {"en", "el lunes no, el martes", true, 0},
      {"it", "lunedì non martedì", true, 0},
      {"pt", "Não sei", true, 1},
      {"fr", "je ne sais pas", true, 1},
      {"fr", "je n'ai plus faim", true, 1},
      {"fr", "je n'ai plus faim", false, 0},
      {"sv", "", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.text);
    EXPECT_EQ(FactGuard::negationCount(FactGuard::tokens(std::string_view(c.text)), c.language, c.counting), c.count);
  }
  // "plus" is picked up here although "ne" is left out, as often in speech, but not in the
  // comparison "le plus grand".
  EXPECT_EQ(FactGuard::frenchNegationReach(FactGuard::tokens(std::string_view("j'en veux plus"))), 1);
  EXPECT_EQ(FactGuard::frenchNePlusCount(FactGuard::tokens(std::string_view("je n'en veux plus"))), 1);
  EXPECT_EQ(FactGuard::frenchNegationReach(FactGuard::tokens(std::string_view("le plus grand"))), 0);
}

// A 5 repeated in a restarted phrase may be written once, but a second 5 in a new sentence is a
// separate number. Time words carry values: "en halvtimme" allows 30 but not 45. If "en kvart" is
// still in the answer, the 15 beside it is extra and counts as invented. "trois" may become 3
// although French number words are not read as values.
TEST(FactGuardNumberComparisonTest, DroppedAddedAndMovedNumbers) {
  using R = FactGuard::Rejection::Reason;
  struct Case {
    const char* language;
    const char* dictation;
    const char* answer;
    // No value means that the numbers agree; otherwise reason and payload must both match.
    std::optional<FactGuard::Rejection> expected;
  };
  const std::vector<Case> cases = {
      {"sv", "kl 5 och 7", "kl 7 och 5", FactGuard::Rejection{R::MovedNumber, ""}},
      {"sv", "kl 5 och 7", "kl 5", FactGuard::Rejection{R::DroppedNumber, "7"}},
      {"sv", "kl 5 och 7", "kl 5, 7 och 9", FactGuard::Rejection{R::InventedNumber, "9"}},
      {"sv", "kl 5, nej, 6", "kl 6", std::nullopt},
      {"sv", "vi behöver 5, vi behöver 5 lådor", "vi behöver 5 lådor", std::nullopt},
      {"sv", "vi behöver 5. Sen tar vi 5 till.", "vi behöver 5", FactGuard::Rejection{R::DroppedNumber, "5"}},
      {"sv", "en halvtimme", "30 minuter", std::nullopt},
      {"sv", "en halvtimme", "45 minuter", FactGuard::Rejection{R::InventedNumber, "45"}},
      {"sv", "en och en halv timme", "1,5 timmar", std::nullopt},
      {"sv", "en kvart", "en kvart eller 15 minuter", FactGuard::Rejection{R::InventedNumber, "15"}},
      {"fr", "trois pommes", "3 pommes", std::nullopt},
      {"en", "a dozen eggs", "12 eggs", std::nullopt},
      {"sv", "tjugotre", "23", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dictation) + " -> " + c.answer);
    EXPECT_EQ(FactGuard::checkNumbers(FactGuard::tokens(std::string_view(c.dictation)),
                                      FactGuard::tokens(std::string_view(c.answer)), c.language),
              c.expected);
  }
}

}  // namespace
}  // namespace dorvu::text
