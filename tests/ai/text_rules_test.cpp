#include <gtest/gtest.h>

#include "ai/local_cleanup_text.h"
#include "ai/meta_reply.h"

namespace dorvu::ai {
namespace {

using local_cleanup_text::Chunk;
using local_cleanup_text::chunks;

std::string sentence(std::size_t n, char c = 'a') {
  // n characters ending in a full stop.
  return std::string(n - 1, c) + ".";
}

std::string joined(const std::vector<Chunk>& cs) {
  std::string out;
  for (const auto& c : cs) out += c.text + c.separator;
  return out;
}

TEST(LocalCleanupTextTest, ShortParagraphs_PackIntoOneChunk) {
  auto cs = chunks("First para.\n\nSecond para.");
  ASSERT_TRUE(cs);
  EXPECT_EQ(*cs, (std::vector<Chunk>{{"First para.\n\nSecond para.", ""}}));
}

TEST(LocalCleanupTextTest, ParagraphAtTheLimitStaysWholeOneMoreIsCutIntoSentences) {
  const std::string exact = sentence(1500) + " " + sentence(1499);
  ASSERT_EQ(exact.size(), 3000u);
  auto whole = chunks(exact);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, (std::vector<Chunk>{{exact, ""}}));

  const std::string over = sentence(1500) + " " + sentence(1500);
  auto cut = chunks(over);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, (std::vector<Chunk>{{sentence(1500), " "}, {sentence(1500), ""}}));
}

TEST(LocalCleanupTextTest, FiveLongSentences_PackThreeAndTwo) {
  std::string text;
  for (int i = 0; i < 5; ++i) text += (i ? " " : "") + sentence(999, static_cast<char>('a' + i));
  auto cs = chunks(text);
  ASSERT_TRUE(cs);
  ASSERT_EQ(cs->size(), 2u);
  EXPECT_EQ((*cs)[0].text.size(), 2999u);
  EXPECT_EQ((*cs)[0].separator, " ");
  EXPECT_EQ((*cs)[1].text.size(), 1999u);
  EXPECT_EQ((*cs)[1].separator, "");
  EXPECT_EQ(joined(*cs), text);
}

TEST(LocalCleanupTextTest, SentenceLongerThanAChunk_FailsTheCut) {
  EXPECT_FALSE(chunks(std::string(3001, 'x')));
  // Characters, not bytes: 3000 two-byte letters are one chunk.
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "ä";
  auto cs = chunks(wide);
  ASSERT_TRUE(cs);
  EXPECT_EQ(cs->size(), 1u);
}

TEST(LocalCleanupTextTest, BreaksWithBlanksAndLeadingOrBlankText) {
  struct Case {
    std::string in;
    std::vector<Chunk> out;
  };
  const std::string big = sentence(2000);
  const Case cases[] = {
      {"\n\nHello.", {{"Hello.", ""}}}, {"   \n  ", {}}, {"", {}}, {big + "\n  \n" + big, {{big, "\n  \n"}, {big, ""}}},
      {"A. B. C.", {{"A. B. C.", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 20));
    auto cs = chunks(c.in);
    ASSERT_TRUE(cs);
    EXPECT_EQ(*cs, c.out);
  }
}

TEST(LocalCleanupTextTest, Split_BadPatternGivesTheWholeText) {
  EXPECT_EQ(local_cleanup_text::split("a b", "("), (std::vector<Chunk>{{"a b", ""}}));
  EXPECT_EQ(local_cleanup_text::split("a,b,", ","), (std::vector<Chunk>{{"a", ","}, {"b", ","}}));
}

TEST(MetaReplyTest, LengthGate_AndTopicGroups) {
  struct Case {
    std::string source, answer, context;
    bool overlap, translating, meta;
  };
  const Case cases[] = {
      // Five words are never meta.
      {"hi", "this dictation is about hi", "", false, false, false},
      // 4 x 1.5 = 6: long enough.
      {"one two three four", "here is the dictation you sent", "", false, false, true},
      {"one two three four five", "here is the dictation you sent", "", false, false, false},
      // The user spoke of the transcript: group 1 is off, but the dictionary still counts.
      {"fix the transcript", "I updated the transcript as you asked okay", "", false, false, false},
      {"fix the transcript", "I added it to your dictionary as you asked", "", false, false, true},
      // Context words turn a group off, whatever their case.
      {"add it", "the ordlista now has the word you asked for", "Ordlista entries", false, false, false},
      {"add it", "the ordlista now has the word you asked for", "", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(meta_reply::isMetaReply(c.source, c.answer, c.context, c.overlap, c.translating), c.meta);
  }
}

TEST(MetaReplyTest, OverlapTest_CountsOnlyWordsOutsideQuotes) {
  const std::string source = "meeting tomorrow about budget review";
  const std::string answer = "This dictation mentions meetings and budgets, plus \"tomorrow\" and 'about review' here";
  EXPECT_TRUE(meta_reply::isMetaReply(source, answer, "", true, false));  // 2 of 5 found
  const std::string kept = "This dictation mentions meetings and budgets tomorrow, and reviews it all here now";
  EXPECT_FALSE(meta_reply::isMetaReply(source, kept, "", true, false));
  // Short words only: a triggered answer is meta.
  EXPECT_TRUE(meta_reply::isMetaReply("ok yes no", "the dictation says ok yes no here", "", true, false));
  // An apostrophe inside a word does not end a single-quoted span.
  const std::string apostrophe = "This dictation says 'meeting tomorrow isn't about budget review' to me here";
  EXPECT_TRUE(meta_reply::isMetaReply(source, apostrophe, "", true, false));
}

TEST(MetaReplyTest, Translating_DependsOnHowManyLongWordsWereSaid) {
  EXPECT_TRUE(meta_reply::isMetaReply("hello world", "the dictation says hello world to you", "", true, true));
  EXPECT_FALSE(
      meta_reply::isMetaReply("hello world again", "the dictation says hello world again to you all", "", true, true));
}

TEST(MetaReplyTest, Words_AreLowerCasedLetterRuns) {
  auto w = meta_reply::words("Åsa's  DIKTERING, 42-tal!");
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0], U"åsa");
  EXPECT_EQ(w[1], U"s");
  EXPECT_EQ(w[2], U"diktering");
  EXPECT_EQ(w[3], U"tal");
  EXPECT_TRUE(meta_reply::isScandinavian("nb"));
  EXPECT_FALSE(meta_reply::isScandinavian("fi"));
}

}  // namespace
}  // namespace dorvu::ai
