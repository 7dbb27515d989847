/*
 * Checks, with GoogleTest, how an edit of transcript text becomes a pair of heard and written
 * words, and what is done with that pair. A before and an after text go through from(), which
 * yields a correction or nothing. The correction then finds its places in other text, rewrites
 * paragraphs together with their word times, and decides whether it is worth offering as a
 * dictionary entry. The last test covers the process-wide cache of compiled patterns, which keeps
 * its contents between calls.
 */
#include "storage/transcript_correction.h"

#include <gtest/gtest.h>

namespace dorvu {
namespace {

TEST(TranscriptCorrectionTest, DerivingTable) {
  struct Case {
    const char* before;
    const char* after;
    std::optional<TranscriptCorrection> expected;
  };
  // Words are compared with their punctuation set aside, so "bob." against "Bo." yields "bob" and
  // "Bo" without the full stop. A change of case alone still counts as a correction, but a change
  // of punctuation, with or without a change of case, does not.
  for (const Case& c : {
           Case{"we use kuber netties daily", "we use Kubernetes daily",
                TranscriptCorrection{"kuber netties", "Kubernetes"}},
           Case{"call anna now", "call Anna now", TranscriptCorrection{"anna", "Anna"}},
           Case{"send it to bob.", "send it to Bo.", TranscriptCorrection{"bob", "Bo"}},
           Case{"a b c d e f", "a x y z w f", std::nullopt},  // four words changed
           Case{"same text", "same text", std::nullopt},
           Case{"hello world", "hello, world", std::nullopt},  // punctuation only
           Case{"hello world", "hello world!", std::nullopt},
           Case{"it is fine", "it is", std::nullopt},         // nothing written in its place
           Case{"e-mail me", "email me", std::nullopt},       // the hyphen is punctuation
           Case{"the ok one", "the O.K. one", std::nullopt},  // case and punctuation together
           Case{"say (hi) now", "say (Hi) now", TranscriptCorrection{"hi", "Hi"}},
       }) {
    SCOPED_TRACE(std::string(c.before) + " → " + c.after);
    EXPECT_EQ(TranscriptCorrection::from(c.before, c.after), c.expected);
  }
}

TEST(TranscriptCorrectionTest, MatchesAreWholeWordsNotAlreadyWritten) {
  TranscriptCorrection c{"dorvo", "Dorvu"};
  // A letter, digit, underscore or hyphen touching the word rules a place out, which drops
  // "dorvos", "2dorvo", "my_dorvo" and "dorvo-app". A comma, full stop or exclamation mark beside
  // it does not. The offsets are byte positions, since substr takes them as they are.
  const std::string text = "Dorvo works. dorvo, DORVO! dorvos dorvo-app my_dorvo Dorvu 2dorvo dorvo";
  std::vector<std::string> found;
  for (const auto& r : c.matches(text)) found.push_back(text.substr(r.start, r.end - r.start));
  EXPECT_EQ(found, (std::vector<std::string>{"Dorvo", "dorvo", "DORVO", "dorvo"}));

  // A change of case alone never counts the places that already read as written.
  TranscriptCorrection caseOnly{"anna", "Anna"};
  // Matching ignores case, but "Anna" is already as written, so "anna" and "ANNA" are the two
  // counted.
  EXPECT_EQ(caseOnly.matches("Anna met anna and ANNA").size(), 2u);
  // Metacharacters in the heard words are taken literally.
  TranscriptCorrection meta{"c++ (beta)", "C++ beta"};
  EXPECT_EQ(meta.matches("use c++ (beta) or cxx (beta)").size(), 1u);
}

TEST(TranscriptCorrectionTest, CountAndApplyKeepTimesOfUntouchedWords) {
  TranscriptCorrection c{"kuber netties", "Kubernetes"};
  TranscriptParagraph timed;
  timed.text = "we run kuber netties, and Kuber Netties again";
  timed.words =
      std::vector<TimedWord>{{"we", 0, 1, 0.9f}, {"run", 1, 2, {}},   {"kuber", 2, 3, {}},   {"netties,", 3, 4, {}},
                             {"and", 4, 5, {}},  {"Kuber", 5, 6, {}}, {"Netties", 6, 7, {}}, {"again", 7, 8, {}}};
  TranscriptParagraph plain;
  plain.text = "nothing here";
  TranscriptParagraph untimed;
  untimed.text = "kuber netties";
  const std::vector<TranscriptParagraph> all{timed, plain, untimed};
  // Two places in the timed paragraph, none in the plain one and one in the untimed one make
  // three.
  EXPECT_EQ(c.count(all), 3u);
  auto out = c.applied(all);
  EXPECT_EQ(out[0].text, "we run Kubernetes, and Kubernetes again");
  ASSERT_TRUE(out[0].words);
  const auto& w = *out[0].words;
  // Each pair of heard words becomes one timed word, so eight words shrink to six. The size is
  // asserted because w[5] is read below.
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[0], (TimedWord{"we", 0, 1, 0.9f}));
  // The merged word spans both originals, 2 to 3 and 3 to 4, hence 2 to 4, and keeps the comma
  // that followed "netties".
  EXPECT_EQ(w[2].text, "Kubernetes,");
  EXPECT_EQ(w[2].start, 2);
  EXPECT_EQ(w[2].end, 4);
  EXPECT_EQ(w[5], (TimedWord{"again", 7, 8, {}}));
  EXPECT_EQ(out[0].id, timed.id);
  EXPECT_EQ(out[1], plain);
  EXPECT_EQ(out[2].text, "Kubernetes");
  // A paragraph without word times gets its text replaced but no times made up for it.
  EXPECT_FALSE(out[2].words);
}

TEST(TranscriptCorrectionTest, DictionaryOfferTable) {
  struct Case {
    const char* name;
    TranscriptCorrection c;
    std::vector<DictionaryTermsView> entries;
    bool worth;
    bool inDictionary;
  };
  // The two answers are independent: a pair that an enabled entry already makes is both worth
  // adding and in the dictionary. An enabled entry that maps the heard word to something else,
  // here by its second term and in another case, turns the offer down.
  for (const Case& c : {
           Case{"new word", {"dorvo", "Dorvu"}, {}, true, false},
           Case{"three characters", {"bob", "Bo"}, {}, false, false},
           Case{"case only", {"anna", "Anna"}, {}, false, false},
           Case{"written contains heard", {"kuber", "Kubernetes"}, {}, false, false},
           Case{"already made by an entry", {"dorvo", "Dorvu"}, {{{"Dorvo"}, "Dorvu", true}}, true, true},
           Case{"an entry knows the heard word otherwise",
                {"dorvo", "Dorvu"},
                {{{"x", "DORVO"}, "Other", true}},
                false,
                false},
           Case{"disabled entries are ignored",
                {"dorvo", "Dorvu"},
                {{{"dorvo"}, "Other", false}, {{"dorvo"}, "Dorvu", false}},
                true,
                false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.c.isWorthAdding(c.entries), c.worth);
    EXPECT_EQ(c.c.isInDictionary(c.entries), c.inDictionary);
  }
}

TEST(TranscriptCorrectionTest, DraftEntryAndPunctuationStripping) {
  auto d = TranscriptCorrection{"dorvo", "Dorvu"}.dictionaryEntry(std::string("sv"));
  EXPECT_EQ(d.term, "dorvo");
  EXPECT_EQ(d.replacement, "Dorvu");
  EXPECT_EQ(d.language, "sv");
  const TranscriptCorrection again{"dorvo", "Dorvu"};
  // Two drafts of the same pair get different ids, so each is an entry of its own.
  EXPECT_NE(d.id, again.dictionaryEntry(std::nullopt).id);
  const TranscriptCorrection emptyWritten{"x", ""};
  // An empty written text becomes an absent replacement, not an empty string.
  EXPECT_FALSE(emptyWritten.dictionaryEntry(std::nullopt).replacement);
  // Punctuation is removed without leaving a space, so "e-post" becomes "epost", while symbols
  // such as + and = stay.
  EXPECT_EQ(strippingPunctuation("¡Hej, «du»! e-post… 3+4=7"), "Hej du epost 3+4=7");
}

TEST(TranscriptCorrectionTest, RegularExpressionCache) {
  EXPECT_FALSE(cachedRegularExpression("(unclosed", 0));
  // The options are part of the cache key: the same pattern with the same options gives an equal
  // result, with other options a different one.
  auto a = cachedRegularExpression("abc", RegularExpression::CaseInsensitive);
  auto b = cachedRegularExpression("abc", RegularExpression::CaseInsensitive);
  auto c = cachedRegularExpression("abc", RegularExpression::None);
  ASSERT_TRUE(a && c);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // 600 distinct patterns exceed the 501 allowed below, so the cache has to let old ones go while
  // still returning a valid expression each time.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(cachedRegularExpression("x" + std::to_string(i), 0));
  EXPECT_LE(cachedRegularExpressionCount(), 501u);
}

}  // namespace
}  // namespace dorvu
