// The built-in grammars, class by class and language by language, through the whole driver.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "speech/textnorm/fst/driver.h"
#include "speech/textnorm/fst/grammar.h"

namespace tf = sonvexa::textnorm::fst;

namespace {

struct Case {
  const char* in;
  const char* out;
};

// A missing result is turned into "<NULL>", which keeps it apart from an empty string and makes it
// visible in the failure message. EXPECT lets the remaining rows run after a mismatch, and the
// brackets around the input show its outer blanks.
void check(tf::Language lang, std::initializer_list<Case> cases) {
  for (const Case& c : cases)
    EXPECT_EQ(tf::normalize(lang, c.in).value_or("<NULL>"), c.out) << "input: [" << c.in << "]";
}

// Readings have neither "and" nor hyphens, and empty groups are silent: 1005000 is one million,
// then five thousand. Commas between groups do not change the number.
TEST(GrammarEnglish, Cardinals) {
  check(tf::Language::en,
        {{"0", "zero"},
         {"7", "seven"},
         {"42", "forty two"},
         {"105", "one hundred five"},
         {"2024", "two thousand twenty four"},
         {"1,000,000", "one million"},
         {"1005000", "one million five thousand"},
         {"-42", "minus forty two"},
         {"I have 3 cats", "I have three cats"},
         {"123456789", "one hundred twenty three million four hundred fifty six thousand seven hundred eighty nine"}});
}

// Digits after a decimal point are read one by one, but after a dollar amount they are a number of
// cents: 3.14 gives "one four", $2.01 gives "one cent". Units are singular for one. The full stop
// in "$5." ends the sentence and is not taken as a decimal point.
TEST(GrammarEnglish, OrdinalsDecimalsMoney) {
  check(tf::Language::en, {{"the 1st and 22nd", "the first and twenty second"},
                           {"3.14", "three point one four"},
                           {"-0.5", "minus zero point five"},
                           {"$5", "five dollars"},
                           {"$1", "one dollar"},
                           {"$1.50", "one dollar fifty cents"},
                           {"$2.01", "two dollars one cent"},
                           {"£3", "three pounds"},
                           {"It costs $5.", "It costs five dollars."}});
}

// The slash date is month first, so 01/05 is january fifth, while "5 March" keeps its day in
// front. Years in dates are read in pairs ("twenty twenty"), unlike the bare 2024 of the
// cardinals. Minutes below ten get "oh", and full hours get "o'clock".
TEST(GrammarEnglish, DatesTimesMeasures) {
  check(tf::Language::en, {{"Meet at 3:30 PM.", "Meet at three thirty PM."},
                           {"at 15:00", "at fifteen o'clock"},
                           {"7:05am", "seven oh five AM"},
                           {"January 5, 2020", "january fifth twenty twenty"},
                           {"on 01/05/2020", "on january fifth twenty twenty"},
                           {"5 March 1999", "fifth march nineteen ninety nine"},
                           {"5 km", "five kilometers"},
                           {"1 km", "one kilometer"},
                           {"20%", "twenty percent"},
                           {"2.5 kg", "two point five kilograms"}});
}

// The article follows the spoken number: "a 8" becomes "an eight" and "a 5" stays. The capital "A"
// before 11 is expected unchanged. Empty input must give an empty string, not a missing result,
// which check would report as "<NULL>".
TEST(GrammarEnglish, PlainTextAndPunctuation) {
  check(tf::Language::en, {{"Hello, world!", "Hello, world!"},
                           {"a 8 hour day", "an eight hour day"},
                           {"A 11 year old", "A eleven year old"},
                           {"a 5 day week", "a five day week"},
                           {"He said \"hi\" today", "He said \"hi\" today"},
                           {"", ""}});
}

// Dots group digits and the comma is the decimal sign, the reverse of English. The word for one
// depends on what follows: "eins" at the end of a number, "ein" before Euro, "eine" before
// Million. In "15:30 Uhr" the written Uhr is spoken between hours and minutes, not repeated after
// them. The year is a plain number, not pairs.
TEST(GrammarGerman, Classes) {
  check(tf::Language::de, {{"21", "einundzwanzig"},
                           {"101", "einhunderteins"},
                           {"2024", "zweitausendvierundzwanzig"},
                           {"1.000.000", "eine Million"},
                           {"3,5", "drei Komma fünf"},
                           {"5 €", "fünf Euro"},
                           {"1 €", "ein Euro"},
                           {"5,50 €", "fünf Euro fünfzig Cent"},
                           {"am 3. Mai 2020", "am dritter Mai zweitausendzwanzig"},
                           {"15:30 Uhr", "fünfzehn Uhr dreißig"},
                           {"10 km", "zehn Kilometer"},
                           {"50 %", "fünfzig Prozent"}});
}

// Short forms depend on what follows: 21 alone is "veintiuno" but "veintiún" before mil, 100 alone
// is "cien" but "ciento" before quince, and one euro takes "un". A change to the cardinals has to
// keep both forms of each.
TEST(GrammarSpanish, Classes) {
  check(tf::Language::es, {{"21", "veintiuno"},
                           {"100", "cien"},
                           {"115", "ciento quince"},
                           {"21000", "veintiún mil"},
                           {"1000000", "un millón"},
                           {"3,5", "tres coma cinco"},
                           {"5 €", "cinco euros"},
                           {"1 €", "un euro"},
                           {"el 1º", "el primero"},
                           {"5 de mayo de 2020", "cinco de mayo de dos mil veinte"},
                           {"15:30", "quince y treinta"},
                           {"10 km", "diez kilómetros"}});
}

// The plural s stands only where nothing follows in the number: "quatre-vingts" for 80 but
// "quatre-vingt-quinze" for 95, "deux cents" for 200 but "deux cent mille" for 200000. Times use h
// as the separator, as in 15h30.
TEST(GrammarFrench, Classes) {
  check(tf::Language::fr, {{"21", "vingt et un"},
                           {"71", "soixante et onze"},
                           {"80", "quatre-vingts"},
                           {"95", "quatre-vingt-quinze"},
                           {"200", "deux cents"},
                           {"200000", "deux cent mille"},
                           {"3,5", "trois virgule cinq"},
                           {"5 €", "cinq euros"},
                           {"le 1er mai", "le premier mai"},
                           {"2e", "deuxième"},
                           {"15h30", "quinze heures trente"},
                           {"5 mai 2020", "cinq mai deux mille vingt"},
                           {"10 km", "dix kilomètres"}});
}

// Digits are grouped as 1,00,000, which is one lakh, or 100,000. In the last row the blank before
// the danda is dropped although the input has it, unlike the blank before a full stop in the
// driver's own test.
TEST(GrammarHindi, Classes) {
  check(tf::Language::hi, {{"21", "इक्कीस"},
                           {"150", "एक सौ पचास"},
                           {"1,00,000", "एक लाख"},
                           {"2500", "दो हज़ार पाँच सौ"},
                           {"₹5", "पाँच रुपये"},
                           {"3.5", "तीन दशमलव पाँच"},
                           {"5 मई 2020", "पाँच मई दो हज़ार बीस"},
                           {"3:30", "तीन बजकर तीस मिनट"},
                           {"5 km", "पाँच किलोमीटर"},
                           {"यह 5 है ।", "यह पाँच है।"}});
}

// A single thousand is said without a leading one (千) but ten thousand has it (一万). Years are read
// as whole numbers, here 二千二十四. The blank between number and unit disappears, as in "5 km".
TEST(GrammarJapanese, Classes) {
  check(tf::Language::ja, {{"21", "二十一"},
                           {"1000", "千"},
                           {"10000", "一万"},
                           {"2024年5月5日", "二千二十四年五月五日"},
                           {"15:30", "十五時三十分"},
                           {"500円", "五百円"},
                           {"3.14", "三点一四"},
                           {"第1", "第一"},
                           {"5 km", "五キロメートル"}});
}

// Skipped places inside a number are marked by one 零 however many there are: 105 has one and so
// does 10005. Years are read digit by digit (二零二零), unlike the Japanese ones above. The ¥ sign is
// written before the amount but 元 is spoken after it.
TEST(GrammarChinese, Classes) {
  check(tf::Language::zh, {{"21", "二十一"},
                           {"105", "一百零五"},
                           {"10005", "一万零五"},
                           {"110", "一百一十"},
                           {"2020年5月5日", "二零二零年五月五日"},
                           {"15:30", "十五点三十分"},
                           {"¥5", "五元"},
                           {"3.5", "三点五"},
                           {"第1", "第一"},
                           {"5 km", "五公里"}});
}

// Every language's cardinals and ordinals against the reference table: thousands of numbers
// through 999,999,999 (Japanese through 10^12), each read as a whole.
TEST(Grammars, CardinalsAndOrdinalsAgreeWithTheReferenceTable) {
  // Hindi has no entry here. A row with a code missing from this map makes at() throw, which fails
  // the test instead of skipping the row.
  const std::map<std::string, tf::Language> languages{{"en", tf::Language::en}, {"de", tf::Language::de},
                                                      {"es", tf::Language::es}, {"fr", tf::Language::fr},
                                                      {"ja", tf::Language::ja}, {"zh", tf::Language::zh}};
  std::ifstream in(DORVU_NUMBER_READINGS);
  ASSERT_TRUE(in) << DORVU_NUMBER_READINGS;
  std::map<std::string, size_t> checked;
  std::vector<std::string> wrong;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Rows are code, written form and spoken form, separated by tabs. One check covers both tabs:
    // if the first is missing, a is npos, a + 1 wraps to 0, and the second search finds nothing
    // either.
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    // For "en", tab, "42", tab, "forty two", a is 2 and b is 5, so the written form is the b - a -
    // 1 = 2 characters from position 3, and the spoken form is the rest from position 6.
    const std::string code = line.substr(0, a), written = line.substr(a + 1, b - a - 1), spoken = line.substr(b + 1);
    const std::string got = tf::normalize(languages.at(code), written).value_or("<NULL>");
    // Counted before the comparison, so the totals below measure how much was covered, not how
    // much was right.
    ++checked[code];
    if (got != spoken) wrong.push_back(code + " [" + written + "]: [" + got + "], not [" + spoken + "]");
  }
  // Guards against a cut or incomplete table, which would otherwise pass with nothing compared. A
  // language without rows gets a count of 0 from the map and fails its minimum.
  for (const auto& [code, language] : languages) EXPECT_GE(checked[code], code == "zh" ? 50u : 300u) << code;
  std::string first;
  // Lists at most 25 differences so that a broad breakage stays readable; the message still gives
  // the full count.
  for (size_t i = 0; i < wrong.size() && i < 25; ++i) first += "\n  " + wrong[i];
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " readings differ:" << first;
}

// A digit run is read as one number or left as written: never split into a cardinal and a
// shorter ordinal ("11º" was "uno primero"). Numbers past what the grammars say stay as written.
TEST(Grammars, OrdinalsAreReadWholeOrLeftAsWritten) {
  // Covers the gender as well: "3.ª" is read "tercera", and the dot before the sign is accepted.
  // The ten-digit ordinal comes back whole, sign included.
  check(tf::Language::es, {{"el 11º", "el undécimo"},
                           {"21º", "vigésimo primero"},
                           {"101º", "centésimo primero"},
                           {"la 3.ª vez", "la tercera vez"},
                           {"1234567890º", "1234567890º"}});
  // "1re" is the feminine of "1er", and 80 loses its plural s before the ordinal ending.
  check(tf::Language::fr, {{"111e", "cent onzième"},
                           {"le 1er mai", "le premier mai"},
                           {"la 1re", "la première"},
                           {"80e", "quatre-vingtième"},
                           {"1234567890e", "1234567890e"}});
  // 111 keeps the 一 before 十 in the middle of the number, and 101 still needs its 零.
  check(tf::Language::zh, {{"第101", "第一百零一"}, {"第111", "第一百一十一"}, {"第1000", "第一千"}});
  // Large numbers are read in groups of four digits: 123456789012 splits into 1234億, 5678万 and
  // 9012. The empty hundreds place in 9012 is passed over without a word for zero, unlike in
  // Chinese.
  check(tf::Language::ja, {{"第101", "第百一"},
                           {"第1000", "第千"},
                           {"100000000", "一億"},
                           {"123456789012", "千二百三十四億五千六百七十八万九千十二"}});
  // The suffix has to fit the number: "21th" is left alone, digits included, where "22nd" in the
  // earlier test is read.
  check(tf::Language::en, {{"the 1000th time", "the one thousandth time"},
                           {"1,000,000th", "one millionth"},
                           {"1000000000th", "1000000000th"},
                           {"the 21th", "the 21th"}});
  // German ordinals after an article or a joined preposition, before a word; a number ending a
  // sentence stays a number.
  check(tf::Language::de, {{"der 3. Platz", "der dritte Platz"},
                           {"am 21. Tag", "am einundzwanzigsten Tag"},
                           {"Das war 2020. Danach", "Das war zweitausendzwanzig. Danach"},
                           {"Ich habe 3.", "Ich habe drei."}});
}

// Sentences on lines of their own stay apart: the line break is a blank like a space.
TEST(Grammars, LineBreaksAfterAFullStopKeepTheSentencesApart) {
  // Two line breaks shrink to one blank. In the last row the break also keeps "5." and "6" two
  // numbers instead of the decimal 5.6.
  check(tf::Language::en,
        {{"Hi.\nThere", "Hi. There"}, {"a.\n\nb", "a. b"}, {"It is 5.\n6 more", "It is five. six more"}});
}

// The two languages stand for both ways of joining, with blanks and without. The literals are
// split after \x01 because a hex escape takes every hex digit that follows, so "\x01b" would be
// the one character 0x1B.
TEST(Grammars, RejectedTextComesBackUnchanged) {
  // Text no classify path accepts (a control character) is returned as given, blanks included.
  for (auto lang : {tf::Language::de, tf::Language::ja})
    EXPECT_EQ(tf::normalize(lang,
                            "  a\x01"
                            "b  ")
                  .value_or("<NULL>"),
              "  a\x01"
              "b  ");
}

TEST(Grammars, SkippingDeadEndsKeepsEveryLanguagesOutput) {
  // Each language's sentences through the driver twice: with the search that skips dead ends
  // and with the whole composition. Sentences mix the classes, odd sizes and stray bytes.
  const struct {
    tf::Language lang;
    // Has to match the joiner that normalize_with uses for the language, because the reference run
    // gets it from here: a blank, or nothing for Japanese and Chinese. A wrong value would show as
    // a difference even when both searches agree.
    const char* joiner;
    // Each list ends with the empty text. The English one also holds a control character and a
    // lone UTF-8 lead byte, so refused and malformed input is compared too.
    std::vector<const char*> sentences;
  } languages[] = {
      {tf::Language::en,
       " ",
       {"On January 21, 2020 we paid $4,321.50 for 37 km at 3:07 PM.", "The 3rd of 12 runners, 1/4 of them at 9am.",
        "123456789012345678901", "Call 555-0123 now!", "Dr. Smith's 1990s", "  21st ",
        "a\x01"
        "b",
        "\xC3(", ""}},
      {tf::Language::de,
       " ",
       {"Am 21. Mai 2020 kostete es 4321,50 € für 37 km um 15:07 Uhr.", "Der 3. von 12 Läufern", "1.000.000 Menschen",
        "am 1. 2. 2003", "100 %", "Straße 7b", "ÄÖÜ 9", ""}},
      {tf::Language::es,
       " ",
       {"El 21 de mayo de 2020 pagamos 4321 € por 37 km a las 15:07.", "el 1.º y la 3.ª", "1.000.000 de personas",
        "¿Cuánto? 99,5 %", ""}},
      {tf::Language::fr,
       " ",
       {"Le 21 mai 2020 nous avons payé 4321 € pour 37 km à 15h07.", "le 1er et la 2e", "1 000 000 de personnes",
        "71, 80 et 91", "à 0h00", ""}},
      {tf::Language::hi, " ", {"21 मई 2020 को हमने ₹4321 दिए और 37 km गए।", "१२३ और 45", ""}},
      {tf::Language::ja, "", {"2020年5月21日に4321円を払い、37 kmを15:07に走った。", "第3回", ""}},
      {tf::Language::zh, "", {"2020年5月21日我们花了¥4321，在15:07走了37 km。", "第3名 50%", ""}},
  };
  for (const auto& l : languages) {
    const auto g = tf::grammars(l.lang);
    ASSERT_TRUE(g.has_value());
    // A null grammar becomes an empty step, which the driver takes as having nothing to run, as
    // for a language without a postprocess grammar. The returned step keeps only the raw pointer,
    // so the grammar has to outlive it.
    const auto whole = [](const tf::engine::Transducer* t) -> tf::driver::Step {
      if (!t) return {};
      return [t](std::string_view s) { return tf::engine::apply_whole(*t, s); };
    };
    for (const char* sentence : l.sentences) {
      // Compares classify on its own first, so that a difference in the search can be told from
      // one in the driver. Both results are optional, and two refusals count as equal.
      EXPECT_EQ(tf::engine::apply(*g->classify, sentence), tf::engine::apply_whole(*g->classify, sentence)) << sentence;
      // The same three grammars go through the same driver as in normalize_with below, so the
      // search is what differs between the two results.
      const std::string reference =
          tf::driver::run(whole(g->classify), whole(g->verbalize), whole(g->postprocess), sentence, l.joiner);
      EXPECT_EQ(tf::normalize_with(*g, l.lang, sentence).value_or("<NULL>"), reference) << sentence;
    }
  }
}

TEST(Grammars, LoadOnceUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  // Sized before the threads start: each one writes its own element, so no lock is needed, but
  // growing the vector while they run would move the elements under them.
  std::vector<std::string> results(4);
  // The index is captured by value, since the loop changes it while threads are still starting.
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = tf::normalize(tf::Language::fr, "21").value_or(""); });
  // Joining comes before the results are read; it also makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "vingt et un");
  // Compared with itself rather than with a fixed number, because other tests in the same process
  // may have loaded other languages. A second French call must leave it unchanged, which shows the
  // grammars are kept and not loaded again.
  const size_t loaded = tf::members_loaded();
  EXPECT_TRUE(tf::normalize(tf::Language::fr, "22").has_value());
  EXPECT_EQ(tf::members_loaded(), loaded);
}

}  // namespace
