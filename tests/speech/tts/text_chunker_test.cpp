// Cutting synthesis input at natural pauses.
#include <gtest/gtest.h>

#include "speech/tts/frontend/text_chunker.h"

using sonvexa::tts::TtsTextChunker;

namespace {

std::vector<std::string> chunk(std::string_view text, size_t max) {
  return TtsTextChunker::chunk(text, max, TtsTextChunker::breakCharacters());
}

TEST(TextChunker, CutsAfterSpacesAndMarks) {
  EXPECT_EQ(chunk("Hello, world. Bye now.", 10), (std::vector<std::string>{"Hello,", "world.", "Bye now."}));
  EXPECT_EQ(chunk("  short text  ", 20), (std::vector<std::string>{"short text"}));
  EXPECT_EQ(chunk("exactly10!", 10), (std::vector<std::string>{"exactly10!"}));
  EXPECT_TRUE(chunk("      ", 3).empty());
  EXPECT_TRUE(chunk("", 3).empty());
  EXPECT_EQ(chunk("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  // Leading blanks do not count against the first piece.
  EXPECT_EQ(chunk("          abc def", 4), (std::vector<std::string>{"abc", "def"}));
  // A mark at the very start of a window is never the cut.
  EXPECT_EQ(chunk(",abcdef", 3), (std::vector<std::string>{",ab", "cde", "f"}));
  EXPECT_EQ(chunk("one\u2014two\u2014three", 5), (std::vector<std::string>{"one\u2014", "two\u2014", "three"}));
}

TEST(TextChunker, CountsUserPerceivedCharacters) {
  // "é" written as e + combining accent is one character; emoji families are one character.
  const std::string e = "e\u0301";
  const auto pieces = chunk(e + e + e + e + " " + e + e, 5);
  EXPECT_EQ(pieces, (std::vector<std::string>{e + e + e + e, e + e}));
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(chunk(family + family + family, 2), (std::vector<std::string>{family + family, family}));
}

TEST(TextChunker, KeepsEveryNonBlankCharacterInOrder) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "word" + std::to_string(i) + (i % 7 == 0 ? ", " : " ");
  std::string joined;
  for (const auto& p : chunk(text, 17)) {
    EXPECT_LE(p.size(), 17u);
    EXPECT_FALSE(p.empty());
    joined += p;
  }
  std::string expected;
  for (char c : text)
    if (c != ' ') expected += c;
  std::string got;
  for (char c : joined)
    if (c != ' ') got += c;
  EXPECT_EQ(got, expected);
}

TEST(TextChunker, RefusesAZeroLimitInsteadOfLooping) { EXPECT_THROW(chunk("some text", 0), std::invalid_argument); }

}  // namespace
