/*
 * Feeds pairs of dictation and rewritten answer to FactGuard::check, which either accepts the
 * answer and returns the text to use, or rejects it with a reason and a payload. The DigitRuns
 * tests cover the comparison of longer digit sequences, where spacing, country codes, dates and
 * spelled-out digits may differ between the two sides. The remaining tests fix the limits for
 * length and added words, and run empty, symbol-only, very long and malformed text through the
 * same calls.
 */
#include <gtest/gtest.h>

#include "text/digit_runs.h"
#include "text/fact_guard.h"
#include "text/internal/unicode.h"

namespace dorvu::text {
namespace {

using R = FactGuard::Rejection::Reason;

// The payload names the item at fault and is empty for reasons that concern the whole text. Its
// case depends on the reason: profanity keeps the dictated "Fan", a dropped name is lowercased to
// "anna", and an invented name is given as the answer writes it, "Lisa".
struct Case {
  const char* language;
  const char* dictation;
  const char* answer;
  R reason;
  const char* payload;
};

// Each answer must fail for the stated reason and no other, so a row also fixes which check
// reports first. For TooShort, 5 letters answer 29; for TooLong, 45 answer 12. French "plus" is no
// negation in "le plus grand" but becomes one with "n'est". In the last row every digit survives,
// yet the comma splits one run of eight digits into two runs of four.
TEST(FactGuardCheckTest, EveryReason_IsReached) {
  const std::vector<Case> cases = {
      {"sv", "hej", " \n\t ", R::Empty, ""},
      {"sv", "hej på dig", "<output>hej på dig</output>", R::LeakedMarkup, ""},
      {"sv", "hej på dig", "hej på dig </Dictation>", R::LeakedMarkup, ""},
      {"sv", "vi ses i morgon bitti vid stationen", "vi ses", R::TooShort, ""},
      {"sv", "vi ses i morgon", "vi ses i morgon bitti vid den stora stationen i centrum", R::TooLong, ""},
      {"sv", "det var fan inte bra", "det var inte bra alls", R::DroppedProfanity, "fan"},
      {"sv", "Fan vad bra det blev", "Vad bra det blev idag", R::DroppedProfanity, "Fan"},
      {"sv", "jag kommer inte i morgon", "jag kommer i morgon", R::DroppedNegation, ""},
      {"sv", "jag kommer i morgon", "jag kommer inte i morgon", R::InventedNegation, ""},
      {"fr", "le plus grand chien", "ce n'est plus le grand chien", R::InventedNegation, ""},
      {"sv", "skriv till anna@exempel.se om det", "skriv till anna@exempel.com om det", R::DroppedEmail,
       "anna@exempel.se"},
      {"sv", "läs mer på dorvu.se om det", "läs mer på webbplatsen om det", R::DroppedLink, "dorvu.se"},
      {"sv", "vi ses på måndag hos mig", "vi ses hos mig snart", R::DroppedDate, "måndag"},
      {"sv", "jag ringde Anna igår kväll", "jag ringde henne igår kväll", R::DroppedName, "anna"},
      {"sv", "vi köper 5 äpplen och 7 päron", "vi köper 7 äpplen och 5 päron", R::MovedNumber, ""},
      {"sv", "vi köper 5 äpplen och 7 päron", "vi köper 5 äpplen och päron", R::DroppedNumber, "7"},
      {"sv", "vi köper 5 äpplen", "vi köper 5 äpplen och 9 päron", R::InventedNumber, "9"},
      {"sv", "jag ringde anna igår", "jag ringde Anna och Lisa igår", R::InventedName, "Lisa"},
      {"sv", "vi ses snart hej hej", "vi ses snart igen då kanske eller", R::InventedWords, ""},
      {"sv", "konto 1234 5678 tack", "konto 1234, 5678 tack", R::ChangedDigits, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dictation) + " -> " + c.answer);
    const auto verdict = FactGuard::check(c.dictation, c.answer, c.language);
    // Both assertions end the whole test, so the rejection is not dereferenced when empty, and
    // rows after a failing one do not run.
    ASSERT_FALSE(verdict.accepted);
    ASSERT_TRUE(verdict.rejection.has_value());
    EXPECT_EQ(verdict.rejection->reason, c.reason);
    EXPECT_EQ(verdict.rejection->payload, c.payload);
  }
}

TEST(FactGuardCheckTest, FaithfulRewrites_AreAcceptedWithDictatedAddresses) {
  struct Accept {
    const char* language;
    const char* dictation;
    const char* answer;
    const char* text;
  };
  const std::vector<Accept> cases = {
      {"sv", "skicka det till Anna.Berg@Exempel.se tack", "  Skicka det till anna.berg@exempel.se, tack.\n",
       "Skicka det till Anna.Berg@Exempel.se, tack."},
      {"sv", "ring 070 123 45 67 på måndagen", "Ring 070-123 45 67 på måndag.", "Ring 070-123 45 67 på måndag."},
      {"sv", "vi ses på måndag nej tisdag", "Vi ses på tisdag.", "Vi ses på tisdag."},
      {"sv", "jag träffade Anna", "Jag träffade Annas.", "Jag träffade Annas."},
      {"sv", "um eh liksom", "Okej.", "Okej."},
      {"en", "we meet at nine", "We meet at 9.", "We meet at 9."},
      {"sv", "Anna 12, Anna 12", "Anna 12, Anna 12", "Anna 12, Anna 12"},
      {"de", "ich treffe die Kollegen morgen", "Ich treffe die Kollegen Morgen.", "Ich treffe die Kollegen Morgen."},
      {"sv", "det är fanskapet", "det är fanskapet", "det är fanskapet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dictation) + " -> " + c.answer);
    const auto verdict = FactGuard::check(c.dictation, c.answer, c.language);
    // Adds the reason to the failure output and lets the loop go on to the next row.
    if (verdict.rejection) ADD_FAILURE() << verdict.rejection->description();
    EXPECT_TRUE(verdict.accepted);
    EXPECT_EQ(verdict.text, c.text);
  }
}

TEST(FactGuardCheckTest, LengthAndInventionBoundaries) {
  // 10 letters dictated; 6 written is exactly 0.6 of it and passes.
  EXPECT_TRUE(FactGuard::check("abcde fghij", "abcde f", "sv").accepted);
  // Five letters of ten is 0.5, just under the limit.
  EXPECT_EQ(FactGuard::check("abcde fghij", "abcde", "sv").rejection->reason, R::TooShort);
  // Three unsaid words never count; four out of twenty do not either.
  EXPECT_TRUE(
      FactGuard::check("a b c d e f g h i j k l m n o p", "a b c d e f g h i j k l m n o p x y z", "sv").accepted);
  // 16 dictated words plus 4 new ones make 20, a share of 0.2.
  EXPECT_TRUE(FactGuard::check("aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo pp",
                               "aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo pp ww xx yy zz", "sv")
                  .accepted);
  // 15 dictated words plus 5 new ones also make 20, but the share is now 0.25 and the answer
  // fails.
  EXPECT_EQ(FactGuard::check("aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo",
                             "aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo vv ww xx yy zz", "sv")
                .rejection->reason,
            R::InventedWords);
  // The tag name must match in full: "output" is refused above, "outputs" is not.
  EXPECT_FALSE(FactGuard::check("hej", "<outputs>hej</outputs>", "sv").rejection.has_value());
}

// The description gives the reason without the word concerned, so "anna" stays in the payload.
// Equality does look at the payload, which keeps two dropped names apart.
TEST(FactGuardCheckTest, RejectionTexts_NeverCarryPayload) {
  const FactGuard::Rejection dropped{R::DroppedName, "anna"};
  EXPECT_EQ(dropped.description(), "a name was dropped");
  EXPECT_EQ((FactGuard::Rejection{R::Forced, ""}).description(), "forced by debugFactGuardRejectAll");
  EXPECT_NE(dropped, (FactGuard::Rejection{R::DroppedName, "per"}));
}

// Spaces and hyphens join digits into one run, and so do thousands marks, but "1234,5" is a
// decimal and gives none. Digits attached to letters or a slash are skipped, and three digits are
// too few. That explains the last two rows: the marked digit falls away, leaving 123, which is too
// short, or 1234, which counts.
TEST(DigitRunsTest, RunsOfAText) {
  struct Case {
    std::u32string text;
    std::vector<std::string> digits;
  };
  const std::vector<Case> cases = {
      {U"070-123 45 67", {"0701234567"}},
      {U"070 - 123 45 67", {"0701234567"}},
      {U"3,500 och 3.500", {"3500", "3500"}},
      {U"1234,5", {}},
      {U"ABC1234 v1234 /1234 ABC-1234", {}},
      {U"(1234)", {"1234"}},
      {U"ring 112", {}},
      {U"", {}},
      // Characters as the reader sees them: an accent written apart still makes a letter, and a
      // digit that carries a mark is no digit.
      {U"cafe\u03011234", {}},
      {U"kod 1234\u20E3", {}},
      {U"kod 12345\u20E3", {"1234"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(unicode::toUtf8(c.text));
    std::vector<std::string> digits;
    for (const auto& r : DigitRuns::runs(c.text)) digits.push_back(r.digits);
    EXPECT_EQ(digits, c.digits);
  }
  // The spaced hyphen starts a new part, while plain spaces do not.
  const auto parts = DigitRuns::runs(U"070 - 123 45 67");
  EXPECT_EQ(parts[0].parts, (std::vector<std::string>{"070", "1234567"}));
  // Sweden's 46 is replaced by a 0, but Norway's 47 is just removed. With the flag false no
  // alternative is offered for the same digits.
  EXPECT_EQ(DigitRuns::countryAlternatives("46701234567", true), std::vector<std::string>{"0701234567"});
  EXPECT_EQ(DigitRuns::countryAlternatives("4791234567", true), std::vector<std::string>{"91234567"});
  EXPECT_TRUE(DigitRuns::countryAlternatives("46701234567", false).empty());
}

// "112" and "911" count as the same because neither is long enough to be a run. A country code may
// be added to a national number but not taken away. A date written in digits matches its
// written-out form when day, month and year agree, so "6 mars" fails against 03-05.
TEST(DigitRunsTest, SameNumbers) {
  struct Case {
    const char* language;
    const char* source;
    const char* rewrite;
    // Lets a whole run disappear, as when "1234567" becomes nothing. Shortening it to "12345" is
    // still a change, and an added "5555" is refused with either value.
    bool allowDropped;
    bool same;
  };
  const std::vector<Case> cases = {
      {"sv", "ring 112", "ring 911", false, true},
      {"sv", "070-123 45 67", "+46 70 123 45 67", false, true},
      {"sv", "+46 70 123 45 67", "070 123 45 67", false, false},
      {"sv", "1998 2004", "1998 och 2004", false, true},
      {"sv", "1998 2004", "1998 2004", false, true},
      {"sv", "2024-03-05", "5 mars 2024", false, true},
      {"sv", "2024-03-05", "5:e mars 2024", false, true},
      {"en", "2024-03-05", "March 5th, 2024", false, true},
      {"en", "2024-03-05", "5th of March 2024", false, true},
      {"sv", "2024-03-05", "6 mars 2024", false, false},
      {"sv", "2000", "tvåtusen", false, true},
      {"sv", "noll sju noll ett två tre fyra fem sex sju", "0701234567", false, true},
      {"en", "twenty three forty five", "2345", false, true},
      {"sv", "1234567", "", true, true},
      {"sv", "1234567", "12345", true, false},
      {"sv", "ring", "5555", false, false},
      {"sv", "ring", "5555", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.rewrite);
    EXPECT_EQ(DigitRuns::sameNumbers(c.source, c.rewrite, c.language, c.allowDropped), c.same);
  }
}

// A run found on both sides is replaced by the same marker in each text, even when spaced
// differently. The full stop after it is left in place, and runs that differ are untouched.
TEST(DigitRunsTest, MaskSharedRuns) {
  const auto [s, r] = DigitRuns::maskSharedRuns("ring 070 123 45 67", "Ring 070-123 45 67.");
  EXPECT_EQ(s, "ring zzsifferzz");
  EXPECT_EQ(r, "Ring zzsifferzz.");
  const auto [s2, r2] = DigitRuns::maskSharedRuns("ring 1234", "ring 5678");
  EXPECT_EQ(s2, "ring 1234");
  EXPECT_EQ(r2, "ring 5678");
}

TEST(FactGuardCheckTest, AnyText_PassesWithoutCrash) {
  std::string big;
  for (int i = 0; i < 10000; ++i) big += "Anna 12 🙂 ";
  for (const std::string& text : std::vector<std::string>{"", "!!!", "🙂🙂", "Привет 你好 123", big}) {
    const auto verdict = FactGuard::check(text, text, "sv");
    // Symbols without any words are accepted when repeated unchanged; the empty string is the one
    // text here that is refused.
    EXPECT_EQ(verdict.accepted, !text.empty());
    if (verdict.accepted) {
      // The long text is the one that ends in a space, and accepting it trims that space.
      EXPECT_EQ(verdict.text, text.substr(0, text.size() - (text.back() == ' ' ? 1 : 0)));
    }
    EXPECT_TRUE(DigitRuns::sameNumbers(text, text, "en", false));
  }
  // Malformed UTF-8 is read as replacement characters rather than past the end.
  EXPECT_EQ(FactGuard::check("\xff", "\xff\xc3", "sv").text, "\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace dorvu::text
