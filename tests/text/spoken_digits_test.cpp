/*
 * Runs `SpokenDigits::apply` over a table of dictated sentences and checks both the text it
 * returns and its count of rewritten numbers. Many rows come in near pairs, one rewritten and one
 * left as words, so a changed rule shows up as a single failing row. A second test feeds text with
 * nothing to rewrite, then one very long text. The language code goes in with each call and
 * decides which words are read as digits.
 */
#include "text/spoken_digits.h"

#include <gtest/gtest.h>

namespace dorvu::text {
namespace {

// A row that must stay as it is repeats `spoken` in `written` and has a `count` of 0.
struct Case {
  const char* language;
  const char* spoken;
  const char* written;
  int count;
};

TEST(SpokenDigitsTest, CodesBecomeDigitsOtherNumbersStayWords) {
  // Compare neighbouring rows to see what they guard. `tjugotre fyra fem` gives 2345 because the
  // joined word supplies two digits, while `tjugo tre` as two words leaves the sentence alone.
  // `pin one two three five` is rewritten, but the plain counting of `one two three four` is not.
  // An `is` between `pin` and the digits keeps the words too, and so does a line break inside the
  // number.
  const std::vector<Case> cases = {
      {"sv", "ring noll sju tre ett två tre fyra fem sex", "ring 073123456", 1},
      {"sv", "ordernummer: noll fyra fyra två, tack", "ordernummer: 0442, tack", 1},
      {"sv", "kod tjugotre fyra fem", "kod 2345", 1},
      {"sv", "kod tjugo tre fyra fem", "kod tjugo tre fyra fem", 0},
      {"sv", "pinkod fem fem fem fem", "pinkod 5555", 1},
      {"sv", "lottnummer fyra sju två", "lottnummer fyra sju två", 0},
      {"sv", "klockan tjugo noll fem", "klockan tjugo noll fem", 0},
      {"sv", "vi var fyra fem sex personer", "vi var fyra fem sex personer", 0},
      {"sv", "fakturan noll sju noll trefyra", "fakturan 07034", 1},
      {"en", "pin one two three five", "pin 1235", 1},
      {"en", "pin one two three four", "pin one two three four", 0},
      {"en", "my pin is one two three five", "my pin is one two three five", 0},
      {"en", "extension seven o three five", "extension 7035", 1},
      {"auto", "extension seven o three five", "extension seven o three five", 0},
      {"en", "code twenty-one forty-two", "code twenty-one forty-two", 0},
      {"en", "code twenty-one forty-two seven", "code 21427", 1},
      {"en", "call zero seven zero one two three four five six seven.", "call 0701234567.", 1},
      {"en", "call (zero seven zero one two three four five)", "call (07012345)", 1},
      {"no", "kode ni fire fire", "kode ni fire fire", 0},
      {"nb", "kode fire fire ni", "kode fire fire ni", 0},
      {"no", "telefon null ni to tre fire fem seks", "telefon 0923456", 1},
      {"en", "ring zero seven zero\none two three four", "ring zero seven zero\none two three four", 0},
      {"en", "order five five five five. six", "order five five five five. six", 0},
      {"sv", "order, fem sju sju åtta", "order, 5778", 1},
      {"sv", "ring ett två tre fyra fem sex sju", "ring ett två tre fyra fem sex sju", 0},
      // Decomposed letters are read as the words they spell; the rest of the text stays as written.
      {"sv", "kod tva\u030A tre fem fyra", "kod 2354", 1},
      {"sv", "a\u0308rendet tre fem fyra a\u030Atta", "a\u0308rendet 3548", 1},
      {"sv", "kod a\u030Attatva\u030A fem fem", "kod 8255", 1},
      {"no", "telefon null ni to tre fire fem a\u030Atte", "telefon 0923458", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.spoken);
    const auto result = SpokenDigits::apply(c.spoken, c.language);
    EXPECT_EQ(result.text, c.written);
    EXPECT_EQ(result.written, c.count);
  }
}

// The result is compared with the input itself, so even bytes that are not valid UTF-8 have to
// come back untouched.
TEST(SpokenDigitsTest, OtherLanguagesAndOddTexts_AreUnchanged) {
  std::string big;
  // Each line holds one number, so 5000 lines must count as 5000 rewrites and never run together
  // across the line break.
  for (int i = 0; i < 5000; ++i) big += "ring noll sju noll ett två tre fyra fem 🙂\n";
  for (const auto& [language, text] :
       std::vector<std::pair<const char*, std::string>>{{"de", "ring noll sju tre ett två tre fyra fem sex"},
                                                        {"sv", ""},
                                                        {"sv", " \n "},
                                                        {"sv", "!!! ..."},
                                                        {"en", "🙂 two two"},
                                                        {"sv", "\xff\xfe"}}) {
    SCOPED_TRACE(text);
    const auto result = SpokenDigits::apply(text, language);
    EXPECT_EQ(result.text, text);
    EXPECT_EQ(result.written, 0);
  }
  const auto result = SpokenDigits::apply(big, "sv");
  EXPECT_EQ(result.written, 5000);
}

}  // namespace
}  // namespace dorvu::text
