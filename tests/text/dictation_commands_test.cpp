/*
 * Runs dictated sentences through DictationCommands and compares the exact text that comes back.
 * Most tests call apply, which yields the rewritten text and the commands found in it.
 * applyBrackets, dropLastSentence and the phrase tables are also called directly, so a failure in
 * apply can be traced to the step behind it. Expected strings are compared character by character,
 * so spaces, capitals and punctuation around a phrase matter as much as the phrase.
 */
#include "text/dictation_commands.h"

#include <gtest/gtest.h>

namespace dorvu::text {
namespace {

using DictationCommands::Command;

// The commands are compared as an ordered list. In the row with two of them they stand in spoken
// order, BulletList before NextBullet.
struct Case {
  const char* language;
  const char* spoken;
  const char* written;
  std::vector<Command> commands;
};

// A phrase acts when punctuation or the ends of the text set it apart, whatever its case or
// quotation marks. A comma before it goes, a full stop before a line break stays, and the next
// word gets a capital: "thanks" becomes "Thanks". Text inside a bullet loses its full stop, but
// "Milk." keeps it when it stands before the first bullet. Deleting removes the sentence before
// the phrase, so "That was wrong." goes and "We meet at ten." stays. Danish accepts the Swedish
// and English phrases too.
TEST(DictationCommandsTest, SpokenCommands_BecomeFormatting) {
  const std::vector<Case> cases = {
      {"en", "Dear Anna, new line, thanks for yesterday.", "Dear Anna\nThanks for yesterday.", {Command::NewLine}},
      {"en", "Hello. New paragraph. World.", "Hello.\n\nWorld.", {Command::NewParagraph}},
      {"en",
       "Shopping list: bullet list. Milk. Next bullet. Bread.",
       "Shopping list:\n- Milk\n- Bread",
       {Command::BulletList, Command::NextBullet}},
      {"en", "Milk. Next bullet. Bread.", "Milk.\n- Bread", {Command::NextBullet}},
      {"en", "Bullet list. Milk.", "- Milk", {Command::BulletList}},
      {"en",
       "We meet at ten. That was wrong. Delete last sentence. We meet at eleven.",
       "We meet at ten. We meet at eleven.",
       {Command::DeleteSentence}},
      {"en", "Scratch that.", "", {Command::DeleteSentence}},
      {"sv", "NY RAD.", "\n", {Command::NewLine}},
      {"sv", "Hej. \u201cNy rad\u201d. D\u00e5", "Hej.\nD\u00e5", {Command::NewLine}},
      {"en", "New line: \u201cDear Anna\u201d", "\nDear Anna", {Command::NewLine}},
      {"sv", "Hej Anna. Nytt stycke. Tack f\u00f6r sist.", "Hej Anna.\n\nTack f\u00f6r sist.", {Command::NewParagraph}},
      {"no", "Hei. Ny linje. Takk.", "Hei.\nTakk.", {Command::NewLine}},
      {"no",
       "Vi ses klokka ti. Slett siste setning. Vi ses klokka elleve.",
       "Vi ses klokka elleve.",
       {Command::DeleteSentence}},
      {"da", "Hej. Ny rad. Tak.", "Hej.\nTak.", {Command::NewLine}},
      {"da", "Hello. New line. Thanks.", "Hello.\nThanks.", {Command::NewLine}},
      {"en", "Item one; new line; item two", "Item one\nItem two", {Command::NewLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken);
    // The text goes first and the language second, the reverse of the field order in Case. Both
    // are plain strings, so swapping them would still compile.
    const auto result = DictationCommands::apply(c.spoken, c.language);
    EXPECT_EQ(result.text, c.written);
    EXPECT_EQ(result.commands, c.commands);
  }
}

// In "New line world" the phrase opens the sentence, but another word follows before any
// punctuation, so it is ordinary speech. Blank input must come back as it was, with its spaces
// untrimmed.
TEST(DictationCommandsTest, PhraseNotAClauseOfItsOwn_LeavesTextUnchanged) {
  for (const char* text : {"He said new line to me.", "New line world", "", "   ", "...!?", "Nothing here at all."}) {
    SCOPED_TRACE(text);
    const auto result = DictationCommands::apply(text, "en");
    EXPECT_EQ(result.text, text);
    EXPECT_TRUE(result.commands.empty());
  }
}

// English sees no Swedish phrases, whereas the "da" row above turns the same "Ny rad" into a line
// break.
TEST(DictationCommandsTest, CommandsOfAnotherLanguage_AreNotRecognised) {
  const auto result = DictationCommands::apply("Hej. Ny rad. Tack.", "en");
  EXPECT_EQ(result.text, "Hej. Ny rad. Tack.");
  EXPECT_TRUE(result.commands.empty());
}

// An opening phrase needs words after it, so "The year is in brackets." stays literal. Without a
// closing phrase the bracket ends before the full stop, and a comma before the opening is dropped.
// The Swedish idiom "i parentes sagt" has words after it and is still left alone.
TEST(DictationCommandsTest, Brackets_AreMadeOrKeptLiteral) {
  struct BracketCase {
    const char* language;
    const char* spoken;
    const char* written;
    bool made;
  };
  const std::vector<BracketCase> cases = {
      {"en", "Call Anna, in brackets not before ten. Then lunch.", "Call Anna (not before ten). Then lunch.", true},
      {"en", "Bring the list in brackets the old one close bracket and a pen.",
       "Bring the list (the old one) and a pen.", true},
      {"en", "The year is in brackets.", "The year is in brackets.", false},
      {"en", "Put it in brackets.", "Put it in brackets.", false},
      {"en", "Write it down in brackets", "Write it down in brackets", false},
      {"sv", "Ring Anna inom parentes efter tio. Sen lunch.", "Ring Anna (efter tio). Sen lunch.", true},
      {"sv", "Det står i parentes.", "Det står i parentes.", false},
      {"sv", "Som i parentes sagt är det bra.", "Som i parentes sagt är det bra.", false},
      {"no", "Ring Per i parentes etter lunsj. Takk.", "Ring Per (etter lunsj). Takk.", true},
      {"da", "Ring Per i parentes efter frokost. Tak.", "Ring Per (efter frokost). Tak.", true},
      {"da", "Call Per in brackets after lunch.", "Call Per in brackets after lunch.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spoken);
    const auto [text, made] = DictationCommands::applyBrackets(c.spoken, c.language);
    EXPECT_EQ(text, c.written);
    EXPECT_EQ(made, c.made);
  }
}

// Two pairs give one Parenthesis entry: it records that brackets were made, not how many.
TEST(DictationCommandsTest, TwoBrackets_ListParenthesisOnceAndFirst) {
  const auto result = DictationCommands::apply(
      "Buy milk in brackets two litres close bracket and bread in brackets brown close bracket. New line. Done.", "en");
  EXPECT_EQ(result.text, "Buy milk (two litres) and bread (brown).\nDone.");
  EXPECT_EQ(result.commands, (std::vector<Command>{Command::Parenthesis, Command::NewLine}));
}

// No line or list phrase occurs here, so returning the input when none is found would lose the
// brackets.
TEST(DictationCommandsTest, BracketsWithoutCommands_ReturnBracketedText) {
  const auto result = DictationCommands::apply("Call Anna, in brackets not before ten. Then lunch.", "en");
  EXPECT_EQ(result.text, "Call Anna (not before ten). Then lunch.");
  EXPECT_EQ(result.commands, std::vector<Command>{Command::Parenthesis});
}

// The cut falls after the previous sentence end and takes the space with it, while a line break
// counts as an end and is kept. With no earlier end, as in "x", everything goes.
TEST(DictationCommandsTest, DropLastSentence_KeepsEarlierSentences) {
  struct DropCase {
    const char* in;
    const char* out;
  };
  for (const auto& c : std::vector<DropCase>{{"We meet at ten. That was wrong.", "We meet at ten."},
                                             {"That was wrong.", ""},
                                             {"", ""},
                                             {"x", ""},
                                             {"First line\nsecond line  ", "First line\n"},
                                             {"Really? Yes!", "Really?"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DictationCommands::dropLastSentence(c.in), c.out);
  }
}

// Entries are read by position, so a new or reordered entry shifts what indexes 0 and 4 find. "da"
// and the empty code give 15 entries, three times the Swedish five.
TEST(DictationCommandsTest, PhraseTables_FollowLanguageCode) {
  EXPECT_EQ(DictationCommands::phrases("sv").size(), 5u);
  EXPECT_EQ(DictationCommands::phrases("sv")[0].phrases.front(), "ny rad");
  EXPECT_EQ(DictationCommands::phrases("en")[4].phrases.back(), "scratch that");
  EXPECT_EQ(DictationCommands::phrases("da").size(), 15u);
  EXPECT_EQ(DictationCommands::phrases("").size(), 15u);
  EXPECT_EQ(DictationCommands::bracketPhrases("nb").open.front(), "i parentes");
  EXPECT_EQ(DictationCommands::bracketPhrases("fr").open.size(), 8u);
  EXPECT_EQ(DictationCommands::bracketPhrases("fr").close.size(), 13u);
}

}  // namespace
}  // namespace dorvu::text
