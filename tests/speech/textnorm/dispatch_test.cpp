// Sentence tokenizer, the two dispatchers and the user's custom rules.
#include <gtest/gtest.h>

#include <thread>

#include "speech/textnorm/custom_rules.h"
#include "speech/textnorm/dispatch.h"

namespace tn = sonvexa::textnorm;

namespace {

// Rebuilds a text from its tokens through append_pretoken, which has spacing rules of its own, so
// the result need not equal the input.
std::string joined(const std::vector<tn::Pretoken>& tokens) {
  std::string out;
  for (const auto& t : tokens) tn::append_pretoken(out, t.separator, t.text);
  return out;
}

TEST(Pretokenize, SplitsEdgeAndInnerMarks) {
  const auto hello = tn::pretokenize("Hello, (world)!");
  ASSERT_EQ(hello.size(), 6u);
  const char* texts[] = {"Hello", ",", "(", "world", ")", "!"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(hello[i].text, texts[i]);
    // A separator is the blank that stood before its token. Just "(" follows one here; marks split
    // off a word carry an empty separator.
    EXPECT_EQ(hello[i].separator, i == 2 ? " " : "") << i;
  }
  const auto ab = tn::pretokenize("a)b");
  ASSERT_EQ(ab.size(), 3u);
  for (const auto& t : ab) EXPECT_EQ(t.separator, "");
  // All three separators are empty, yet a blank appears after the bracket: append_pretoken adds
  // it. The apostrophe in "don't" below gets none, so contractions survive the round trip.
  EXPECT_EQ(joined(ab), "a) b");
  const auto dont = tn::pretokenize("don't");
  ASSERT_EQ(dont.size(), 3u);
  EXPECT_EQ(dont[1].text, "'");
  EXPECT_EQ(joined(dont), "don't");
  EXPECT_EQ(tn::pretokenize("...").size(), 3u);
  EXPECT_TRUE(tn::pretokenize(" \t\n ").empty());
  // Non-ASCII marks are whole scalars, not bytes.
  const auto section = tn::pretokenize("a§b–c");
  // The five tokens are a, §, b, – and c. Splitting by bytes would give eight, as § takes two
  // bytes in UTF-8 and – takes three.
  ASSERT_EQ(section.size(), 5u);
  EXPECT_EQ(section[1].text, "§");
  EXPECT_EQ(section[3].text, "–");
}

TEST(TnDispatch, SingleExpressionFallsBackToTrimmedText) {
  EXPECT_EQ(tn::tn_normalize("  $5  "), "five dollars");
  EXPECT_EQ(tn::tn_normalize("Chapter IV"), "Chapter four");
  EXPECT_EQ(tn::tn_normalize("  hello there "), "hello there");
  // The address class is only tried by the sentence scanner.
  EXPECT_EQ(tn::tn_normalize("10 Downing St"), "10 Downing St");
  EXPECT_FALSE(tn::tn_normalize_scored("").has_value());
  // Unlike tn_normalize above, the scored variant does read the address. It has no fallback: text
  // that no class accepts, such as the empty one, gives no value.
  const auto scored = tn::tn_normalize_scored("10 Downing St");
  ASSERT_TRUE(scored.has_value());
  EXPECT_EQ(scored->score, 89);
  EXPECT_EQ(tn::tn_normalize_scored("AT&T")->score, 60);
  EXPECT_EQ(tn::tn_normalize_scored("B2B")->score, 65);
}

TEST(TnDispatch, SentenceScannerRewritesLongestSpans) {
  // span limits how many tokens one rewrite may cover. The sentence is rebuilt from its tokens,
  // which is why the tab and line break in the cases below come out as single blanks.
  struct Case {
    const char* in;
    uint32_t span;
    const char* out;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Meet me at 5:30 on January 5, 2020 sharp.", 16,
            "Meet me at five thirty on january fifth, twenty twenty sharp."},
           // The date class takes the full stop after a year, so the longest span swallows it.
           {"Born on January 5, 2020.", 16, "Born on january fifth, twenty twenty"},
           {"It costs $5 and weighs 2 kg!", 16, "It costs five dollars and weighs two kilograms!"},
           {"word\tand\nword", 16, "word and word"},
           {"say ``hi'' now", 16, "say \"hi'' now"},
           {"   ", 16, ""},
           {"Dr. Smith lives at 10 Downing St today", 16, "doctor Smith lives at ten Downing Street today"},
           // A limit of 0 behaves as 1: the two-token date is not seen whole.
           {"January 5", 0, "January five"},
           {"January 5", 16, "january fifth"}})
    EXPECT_EQ(tn::tn_normalize_sentence_with_max_span(c.in, c.span), c.out) << c.in;
}

TEST(ItnDispatch, SecondGuardAndAviation) {
  // The arguments after the text are the span limit, the aviation reading and the guard that keeps
  // a lone "second" as a word.
  EXPECT_EQ(tn::itn_normalize_sentence("wait a second please", 16, false, true), "wait a second please");
  EXPECT_EQ(tn::itn_normalize_sentence("wait a second please", 16, false, false), "wait a 2nd please");
  // The guard spares the word only when it stands alone; as part of a longer ordinal it is still
  // rewritten.
  EXPECT_EQ(tn::itn_normalize_sentence("the twenty second", 16, false, true), "the 22nd");
  // Plain reading: five words or more are never offered to the cardinal class.
  EXPECT_EQ(tn::itn_normalize_sentence("heading one two three four five", 16, false, false), "heading 1234 5");
  EXPECT_EQ(tn::itn_normalize_sentence("heading one two three four five", 16, true, false), "heading 12345");
  // Without aviation the time class reads it before the cardinal class is reached.
  EXPECT_EQ(tn::itn_normalize_sentence("heading three fifty", 16, false, false), "heading 03:50");
  EXPECT_EQ(tn::itn_normalize_sentence("heading three fifty", 16, true, false), "heading 350");
  EXPECT_EQ(tn::itn_normalize_sentence("", 16, false, false), "");
  // The whole text is taken as one expression, with outer blanks ignored; if no class accepts it,
  // the text comes back as it is.
  EXPECT_EQ(tn::itn_normalize(" twenty five ", false), "25");
  EXPECT_EQ(tn::itn_normalize("second", true), "second");
  EXPECT_EQ(tn::itn_normalize("second", false), "2nd");
  EXPECT_EQ(tn::itn_normalize("hello world", false), "hello world");
}

// The rule list is global to the process. Clearing it before and after each test keeps rules left
// by other tests out, and keeps these rules from changing later results.
class CustomRules : public ::testing::Test {
 protected:
  void SetUp() override { tn::custom_rules::clear_rules(); }
  void TearDown() override { tn::custom_rules::clear_rules(); }
};

TEST_F(CustomRules, LookupIsCaseInsensitiveAndTrimmed) {
  tn::custom_rules::add_rule("Ay Bee Cee", "ABC");
  for (const char* q : {"ay bee cee", "AY BEE CEE", "  ay bee cee \t"})
    EXPECT_EQ(tn::custom_rules::parse(q).value_or("<nothing>"), "ABC") << q;
  // The spoken form is the key regardless of case, so this replaces the rule above and the count
  // stays at 1. The written form is kept exactly, double blank included.
  tn::custom_rules::add_rule("ay bee cee", "A b  C");
  EXPECT_EQ(tn::custom_rules::rule_count(), 1u);
  EXPECT_EQ(tn::custom_rules::parse("ay bee cee").value(), "A b  C");
  EXPECT_FALSE(tn::custom_rules::remove_rule("nope"));
  EXPECT_EQ(tn::custom_rules::rule_count(), 1u);
  EXPECT_TRUE(tn::custom_rules::remove_rule("AY BEE CEE"));
  EXPECT_EQ(tn::custom_rules::rule_count(), 0u);
  // Full Unicode lower-casing, not only ASCII.
  tn::custom_rules::add_rule("ÄPPLE", "äpple!");
  EXPECT_EQ(tn::custom_rules::parse("äpple").value_or(""), "äpple!");
}

TEST_F(CustomRules, BlanksAroundSpokenFormAreKeptAndNeverFound) {
  tn::custom_rules::add_rule(" padded ", "P");
  // Queries are trimmed but stored forms are not, so the query "padded" is compared with " padded
  // " and can never match.
  EXPECT_FALSE(tn::custom_rules::parse("padded").has_value());
  tn::custom_rules::add_rule("", "EMPTY");
  // A query of blanks trims to the empty string, which equals the empty spoken form just added.
  // Once the rules are cleared, the empty query finds nothing.
  EXPECT_EQ(tn::custom_rules::parse("   ").value_or(""), "EMPTY");
  tn::custom_rules::clear_rules();
  EXPECT_FALSE(tn::custom_rules::parse("").has_value());
}

TEST_F(CustomRules, WinWithinASpanButLoseToLongerSpans) {
  tn::custom_rules::add_rule("twenty five", "XXV");
  // For one and the same span a custom rule comes before the built-in number reading, which would
  // give "25".
  EXPECT_EQ(tn::itn_normalize("twenty five", false), "XXV");
  EXPECT_EQ(tn::itn_normalize_sentence("we have twenty five", 16, false, false), "we have XXV");
  // The money class rewrites the three-word span, which beats the two-word custom rule.
  EXPECT_EQ(tn::itn_normalize_sentence("twenty five dollars", 16, false, false), "$25");
}

// A rewrite that only adds blanks around the span leaves the span to shorter rewrites.
TEST_F(CustomRules, RewriteThatOnlyPadsTheSpanIsNotTaken) {
  tn::custom_rules::add_rule("zork blat", " zork blat\t");
  // The first rule's result equals its span once the outer blanks are dropped, so it counts as no
  // change. The scanner goes on to the shorter span "zork" and leaves "blat" alone.
  tn::custom_rules::add_rule("zork", "Z");
  EXPECT_EQ(tn::itn_normalize_sentence("the zork blat ran", 16, false, false), "the Z blat ran");
  // A real rewrite keeps its blanks as the class returned it.
  tn::custom_rules::add_rule("zork blat", " ZB ");
  // The blank between words and the blank inside the rewrite are both kept, hence two on either
  // side of ZB.
  EXPECT_EQ(tn::itn_normalize_sentence("the zork blat ran", 16, false, false), "the  ZB  ran");
}

TEST_F(CustomRules, ConcurrentReadersAndWritersSeeConsistentList) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // The thread number makes the spoken forms distinct across threads, so no rule replaces
        // another and a rule just added must be found at once, whatever the other threads do.
        const std::string spoken = "w" + std::to_string(t) + " " + std::to_string(i);
        tn::custom_rules::add_rule(spoken, "x");
        EXPECT_EQ(tn::custom_rules::parse(spoken).value_or(""), "x");
      }
    });
  }
  // The count is read after all writers have ended: 4 threads with 200 rules each leave 800, and a
  // lost insertion would show as fewer.
  for (auto& th : threads) th.join();
  EXPECT_EQ(tn::custom_rules::rule_count(), 800u);
}

}  // namespace
