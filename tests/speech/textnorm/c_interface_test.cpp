// The plain C interface: argument checks, ownership of results and the options.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "speech/textnorm/textnorm.h"

namespace {

// Strings returned by the library must go back through nemo_free_string, not delete or free.
// unique_ptr does not call the deleter for a null pointer.
struct Freed {
  void operator()(char* p) const { nemo_free_string(p); }
};
using Result = std::unique_ptr<char, Freed>;

// Gives null a visible form, so it can be told from an empty result and std::string is never built
// from a null pointer. The text is copied before a temporary Result releases it.
std::string text(const Result& r) { return r ? std::string(r.get()) : std::string("<NULL>"); }

TEST(CInterface, NullAndInvalidUtf8GiveNull) {
  // Three ways to be invalid: 0xFF occurs nowhere in UTF-8, C0 AF is a two-byte spelling of the
  // one-byte "/", and ED A0 80 encodes the surrogate U+D800. A decoder that checks only lead and
  // continuation bytes would let the last two through.
  const char bad[] = {'a', static_cast<char>(0xFF), 0};
  const char overlong[] = {static_cast<char>(0xC0), static_cast<char>(0xAF), 0};
  const char surrogate[] = {static_cast<char>(0xED), static_cast<char>(0xA0), static_cast<char>(0x80), 0};
  for (const char* input : {static_cast<const char*>(nullptr), bad, overlong, surrogate}) {
    EXPECT_EQ(text(Result(nemo_normalize(input))), "<NULL>");
    EXPECT_EQ(text(Result(nemo_normalize_sentence(input))), "<NULL>");
    EXPECT_EQ(text(Result(nemo_normalize_sentence_with_options(input, 0, 0, 0))), "<NULL>");
    EXPECT_EQ(text(Result(nemo_tn_normalize(input))), "<NULL>");
    EXPECT_EQ(text(Result(nemo_tn_normalize_sentence(input))), "<NULL>");
    EXPECT_EQ(text(Result(nemo_tn_fst(input, "en"))), "<NULL>");
    EXPECT_EQ(text(Result(nemo_tn_fst("5", input))), "<NULL>");
  }
  // The rules are shared by the whole process, so the count is zeroed first. nemo_add_rule reports
  // nothing, and a refused rule shows only in the count staying at 0.
  nemo_clear_rules();
  nemo_add_rule(bad, "x");
  nemo_add_rule("x", bad);
  nemo_add_rule(nullptr, "x");
  EXPECT_EQ(nemo_rule_count(), 0u);
  EXPECT_EQ(nemo_remove_rule(bad), 0);
  EXPECT_EQ(nemo_remove_rule(nullptr), 0);
}

// Every call that takes a text refuses one past 64 KiB, at once, rather than work in proportion.
TEST(CInterface, TextsPastTheBoundGiveNull) {
  // The sentence is 42 bytes with its blank, so the loop stops after 1561 copies at 65562 bytes,
  // just 26 past the limit.
  std::string big;
  while (big.size() <= 64 * 1024) big += "On March 5th we paid $45.50 for 23 items. ";
  const char* t = big.c_str();
  const std::pair<const char*, Result> calls[] = {
      {"itn", Result(nemo_normalize(t))},
      {"itn sentence", Result(nemo_normalize_sentence(t))},
      {"itn sentence, options", Result(nemo_normalize_sentence_with_options(t, 0, 16, 0))},
      {"tn", Result(nemo_tn_normalize(t))},
      {"tn sentence", Result(nemo_tn_normalize_sentence(t))},
      {"grammar", Result(nemo_tn_fst(t, "en"))},
  };
  for (const auto& [name, result] : calls) EXPECT_EQ(text(result), "<NULL>") << name;
}

// Where two texts first differ, with a little context: long results stay readable.
std::string firstDifference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // Reaching the end of just one text is still a difference, reported at the length of the shorter
  // one.
  if (at == got.size() && at == want.size()) return "equal";
  // Shows up to 40 bytes before the difference and 80 in all: for at = 100, bytes 60 to 139. Since
  // from never exceeds either length, substr cannot throw.
  const size_t from = at < 40 ? 0 : at - 40;
  return "at " + std::to_string(at) + ": [" + got.substr(from, 80) + "] vs [" + want.substr(from, 80) + "]";
}

// A long text is normalised a piece at a time, cut between sentences: the same as each sentence
// on its own, the blanks between pieces kept.
TEST(CInterface, LongTextsAreNormalisedSentenceBySentence) {
  const std::string sentence = "We paid $45 for 23 items.";
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += (i ? " " : "") + sentence;
  // 200 sentences of 25 bytes and 199 blanks make 5199 bytes. The check keeps the test from
  // passing on a text too short to be cut.
  ASSERT_GT(long_text.size(), 2u * 2048);
  struct Call {
    const char* name;
    std::function<Result(const char*)> run;
  };
  const Call calls[] = {
      {"tn sentence", [](const char* t) { return Result(nemo_tn_normalize_sentence(t)); }},
      {"itn sentence", [](const char* t) { return Result(nemo_normalize_sentence(t)); }},
      {"grammar", [](const char* t) { return Result(nemo_tn_fst(t, "en")); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    // The expected text is built from the same call on a single sentence, so the comparison is
    // about the cutting and does not depend on the wording each direction produces.
    const std::string one = text(c.run(sentence.c_str()));
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += (i ? " " : "") + one;
    EXPECT_EQ(firstDifference(text(c.run(long_text.c_str())), expected), "equal");
  }
  // A span limit past any expression counts as the largest one, instead of spans as long as the
  // text.
  EXPECT_EQ(firstDifference(text(Result(nemo_normalize_sentence_with_options(long_text.c_str(), 0, 4000000000u, 0))),
                            text(Result(nemo_normalize_sentence_with_options(long_text.c_str(), 0, 32, 0)))),
            "equal");
}

TEST(CInterface, LanguageCodesAreExact) {
  // No case folding, trimming, three-letter forms or default for an empty code: whatever is not an
  // exact match gives null instead of falling back to some language.
  for (const char* code : {"EN", "eng", "", "en ", "sv"})
    EXPECT_EQ(text(Result(nemo_tn_fst("5", code))), "<NULL>") << code;
  for (const char* code : {"en", "zh", "ja", "fr", "es", "de", "hi"})
    EXPECT_NE(text(Result(nemo_tn_fst("5", code))), "<NULL>") << code;
}

// Null is kept for refused input. Blank text is valid, and its empty result is still a string that
// the caller has to free.
TEST(CInterface, BlankTextGivesEmptyStringNotNull) {
  for (const char* input : {"", "   \t "}) {
    EXPECT_EQ(text(Result(nemo_normalize_sentence(input))), "");
    EXPECT_EQ(text(Result(nemo_normalize_sentence_with_options(input, 1, 3, 1))), "");
    EXPECT_EQ(text(Result(nemo_tn_normalize_sentence(input))), "");
  }
}

TEST(CInterface, NormalisesInBothDirections) {
  // nemo_normalize goes from spoken to written form, and the nemo_tn_ calls go from written to
  // spoken.
  EXPECT_EQ(text(Result(nemo_normalize("twenty five dollars"))), "$25");
  EXPECT_EQ(text(Result(nemo_tn_normalize("$5"))), "five dollars");
  EXPECT_EQ(text(Result(nemo_tn_normalize_sentence("I paid $5 on 1/5/2020."))),
            "I paid five dollars on january fifth twenty twenty.");
  EXPECT_EQ(text(Result(nemo_normalize_sentence("I have twenty five apples"))), "I have 25 apples");
  EXPECT_EQ(text(Result(nemo_tn_fst("Meet at 3:30 PM.", "en"))), "Meet at three thirty PM.");
}

TEST(CInterface, DefaultOptionsMatchThePlainSentenceCall) {
  for (const char* input : {"wait a second", "call me at five five five one two three four", "one two three four five",
                            "the twenty first of march", "  "}) {
    // A span limit of 0 stands here for the plain call's own limit, not for spans of no words. The
    // inputs include multi-word numbers and dates, which a smaller limit could read differently.
    EXPECT_EQ(text(Result(nemo_normalize_sentence_with_options(input, 0, 0, 0))),
              text(Result(nemo_normalize_sentence(input))))
        << input;
  }
  // With the last option set, a lone "second" stays a word instead of becoming an ordinal.
  EXPECT_EQ(text(Result(nemo_normalize_sentence_with_options("wait a second", 0, 0, 1))), "wait a second");
}

TEST(CInterface, RulesVersionAndFree) {
  nemo_clear_rules();
  nemo_add_rule("Ay Bee Cee", "ABC");
  EXPECT_EQ(nemo_rule_count(), 1u);
  EXPECT_EQ(text(Result(nemo_normalize("ay bee cee"))), "ABC");
  // Removal ignores case as lookup does, and returns 1 when a rule went and 0 when none matched.
  EXPECT_EQ(nemo_remove_rule("ay bee cee"), 1);
  EXPECT_EQ(nemo_remove_rule("ay bee cee"), 0);
  const char* v = nemo_version();
  EXPECT_STREQ(v, "0.3.0");
  // Compares the pointers, not the characters: repeated calls return the same storage, so the
  // version is not wrapped in a Result and must not be freed.
  EXPECT_EQ(v, nemo_version());
  // Freeing null is allowed, so callers need not test a result first.
  nemo_free_string(nullptr);
}

}  // namespace
