/*
 * Checks the word-level helpers of the text code: sound-alike keys, edit distances, spell
 * checking, trimming of leading silence, spelling candidates and the languages of a text. Rules
 * are tested against fake recognizers and spell checkers whose answers are set in the test, while
 * two tests use the real Hunspell and CLD2 engines. Letters written with combining marks recur
 * throughout, since the helpers have to treat them like precomposed ones. The sound-alike cache is
 * reached through static calls and is shared by the tests in the process.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/language/fake_language_recognizer.h"
#include "platform/spelling/fake_spell_checker.h"
#include "text/sentence_languages.h"
#include "text/silence_trim.h"
#include "text/spelling_candidates.h"
#include "text/word_similarity.h"

namespace dorvu::text {
namespace {

TEST(WordSimilarityTest, SoundAlikeKeysAndLanguages) {
  struct Case {
    const char* in;
    const char* key;
  };
  // The key folds spellings that sound the same: `ck` becomes one `k`, `th` becomes `t`, and
  // accents go. Repeated letters are not merged in general, so `docx` gives `dokks` (`c` to `k`,
  // `x` to `ks`) and `Www` gives `vvv`.
  for (const auto& c : std::vector<Case>{{"understräck", "understrek"},
                                         {"Thanks", "tanks"},
                                         {"docx", "dokks"},
                                         {"første", "forste"},
                                         {"Www", "vvv"},
                                         {"café", "kafe"},
                                         // Decomposed letters meet their rule like precomposed ones.
                                         {"understra\u0308ck", "understrek"},
                                         {"Fo\u0308rste", "forste"},
                                         {"a\u030Aa\u030Ar", "aar"},
                                         {"", ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(soundAlikeKey(c.in), c.key);
    // The cached lookup must agree with the direct computation for the same word.
    EXPECT_EQ(SoundAlikeKeys::key(c.in), c.key);
  }
  EXPECT_EQ(spellCheckerLanguage("nn"), "nb");
  EXPECT_EQ(spellCheckerLanguage("pt"), "pt_PT");
  // A code that already names a region passes through unchanged.
  EXPECT_EQ(spellCheckerLanguage("sv_SE"), "sv_SE");
  EXPECT_EQ(andWord("sv"), "och");
  EXPECT_EQ(andWord("da"), "og");
  EXPECT_EQ(andWord("de"), "und");
  // A language without its own word falls back to the English one.
  EXPECT_EQ(andWord("fr"), "and");
}

// The cap is tested after the fact: the cache may reach 20001 entries, and the next new word
// empties it before being stored, which leaves a count of 1. Asking for that word again is a hit
// and adds nothing.
TEST(WordSimilarityTest, KeyCache_IsEmptiedPastItsCap) {
  // The loop runs on the count, not on a fixed number of words, because earlier tests may already
  // have filled part of the shared cache.
  for (int i = 0; SoundAlikeKeys::cachedCount() <= 20000; ++i) SoundAlikeKeys::key("ord" + std::to_string(i));
  EXPECT_EQ(SoundAlikeKeys::cachedCount(), 20001u);
  EXPECT_EQ(SoundAlikeKeys::key("Quick"), "kik");
  EXPECT_EQ(SoundAlikeKeys::cachedCount(), 1u);
  EXPECT_EQ(SoundAlikeKeys::key("Quick"), "kik");
  EXPECT_EQ(SoundAlikeKeys::cachedCount(), 1u);
}

// The bound is inclusive: a distance equal to it is returned, and one above it gives `nullopt`
// instead of a number. From an empty string to `mejl` is 4, so a bound of 4 answers and a bound of
// 3 does not.
TEST(WordSimilarityTest, EditDistances) {
  EXPECT_EQ(boundedEditDistance(U"adress", U"address", 1), 1u);
  EXPECT_EQ(boundedEditDistance(U"adress", U"address", 0), std::nullopt);
  EXPECT_EQ(boundedEditDistance(U"", U"mejl", 4), 4u);
  EXPECT_EQ(boundedEditDistance(U"", U"mejl", 3), std::nullopt);
  EXPECT_EQ(boundedEditDistance(U"kitten", U"sitting", 3), 3u);
  EXPECT_EQ(boundedEditDistance(U"kitten", U"sitting", 2), std::nullopt);
  EXPECT_EQ(editDistance("", "mejl"), 4u);
  EXPECT_EQ(editDistance("mejl", ""), 4u);
  EXPECT_EQ(editDistance("mejla", "maila"), 2u);
  // A letter with its combining mark is one character, the same as the precomposed letter.
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  // Counting code points would give other numbers here. Decomposed `Tåget` against `Taget` is one
  // changed letter, and two decomposed letters against four precomposed ones are two insertions.
  for (const Case& c :
       {Case{"e\u0301t\u00e9", "\u00e9t\u00e9", 0}, Case{"o\u0308l", "\u00f6l", 0}, Case{"a\u0308", "", 1},
        Case{"Ta\u030Aget", "Taget", 1}, Case{"a\u0308a\u0308", "\u00e4\u00e4\u00e4\u00e4", 2}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(editDistance(c.a, c.b), c.distance);
  }
}

// Three answers have to stay apart: known, unknown, and `nullopt` when the checker has no
// dictionary for the language. `nn` is looked up in the `nb` list, so `hei` is found there while
// the Swedish `hej` is not.
TEST(WordSimilarityTest, KnownWords_AskTheCheckerInItsLanguage) {
  platform::FakeSpellChecker checker({{"nb", {"hei"}}, {"sv", {"hej"}}});
  EXPECT_EQ(isKnownWord("hei", "nn", checker), true);
  EXPECT_EQ(isKnownWord("hej", "nn", checker), false);
  EXPECT_EQ(isKnownWord("hej", "sv", checker), true);
  EXPECT_EQ(isKnownWord("hello", "en", checker), std::nullopt);
}

TEST(HunspellSpellCheckerTest, DebianDictionaries_AnswerPerLanguage) {
  platform::HunspellSpellChecker checker;
  const auto languages = checker.availableLanguages();
  // The test depends on dictionaries installed on the machine, so a missing one skips it rather
  // than failing it.
  for (const char* language : {"sv", "nb", "da", "en"}) {
    if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
      GTEST_SKIP() << "dictionary missing: " << language;
    }
  }
  EXPECT_EQ(checker.isCorrect("räksmörgås", "sv"), true);
  EXPECT_EQ(checker.isCorrect("blåbærsyltetøy", "nb"), true);
  EXPECT_EQ(checker.isCorrect("rødgrød", "da"), true);
  EXPECT_EQ(checker.isCorrect("house", "en"), true);
  EXPECT_EQ(checker.isCorrect("hosue", "en"), false);
  EXPECT_EQ(checker.isCorrect("дом", "nb"), false);
  // An empty word is wrong, not unanswerable; `nullopt` is kept for a language without a
  // dictionary.
  EXPECT_EQ(checker.isCorrect("", "sv"), false);
  EXPECT_EQ(checker.isCorrect("house", "xx"), std::nullopt);
  platform::HunspellSpellChecker empty("/nonexistent-folder");
  EXPECT_TRUE(empty.availableLanguages().empty());
  EXPECT_EQ(empty.isCorrect("house", "en"), std::nullopt);
}

// Builds `silent` zero samples followed by `loud` samples of a sine wave, so the onset sits at a
// known index.
std::vector<float> tone(size_t silent, size_t loud, float amplitude) {
  std::vector<float> s(silent, 0.0f);
  for (size_t i = 0; i < loud; ++i) s.push_back(amplitude * std::sin(static_cast<float>(i) * 0.3f));
  return s;
}

TEST(SilenceTrimTest, QuietLeadIn_IsCutToThreeTenthsBeforeOnset) {
  // At 16000 samples a second the sound starts at 2.0 s. Keeping 0.3 s before it (4800 samples)
  // means 32000 - 4800 = 27200 samples go, which is 1.7 s.
  const auto trimmed = trimLeadingSilence(tone(32000, 48000, 0.1f), 16000);
  EXPECT_EQ(trimmed.samples.size(), 80000u - 27200u);
  EXPECT_DOUBLE_EQ(trimmed.removedSeconds, 1.7);

  // A lead-in of 0.7 s is left whole, although 0.4 s of it lies more than 0.3 s before the onset.
  const auto shortLead = trimLeadingSilence(tone(11200, 48000, 0.1f), 16000);
  EXPECT_EQ(shortLead.samples.size(), 59200u);
  EXPECT_EQ(shortLead.removedSeconds, 0.0);

  EXPECT_EQ(trimLeadingSilence(std::vector<float>(1000, 0.5f), 16000).samples.size(), 1000u);
  // With no onset to cut before, a fully silent recording is returned as it came.
  EXPECT_EQ(trimLeadingSilence(std::vector<float>(32000, 0.0f), 16000).removedSeconds, 0.0);
  EXPECT_EQ(trimLeadingSilence({}, 16000).samples.size(), 0u);
  // A sample rate as low as 10 must lead to no trimming at all.
  EXPECT_EQ(trimLeadingSilence(tone(32000, 48000, 0.1f), 10).removedSeconds, 0.0);

  // The odd 100 samples at the end must survive the cut: 80100 - 27200 = 52900.
  const auto ragged = trimLeadingSilence(tone(32000, 48000 + 100, 0.1f), 16000);
  EXPECT_EQ(ragged.samples.size(), 80100u - 27200u);
}

TEST(SpellingCandidatesTest, OccurrencesAndIndex) {
  // `I` and `3D` are left out of the result, being a single letter and a word with a digit.
  // `sedan` counts as a sentence start because of the full stop before it, though it is in lower
  // case. After `I` is dropped, `don't` does not take over its place as the start.
  const auto occ = SpellingCandidates::occurrences("Vi tog Tåget. sedan hem. I 3D don't e-post");
  std::vector<std::string> forms;
  std::vector<bool> starts;
  for (const auto& o : occ) {
    forms.push_back(o.form);
    starts.push_back(o.startsSentence);
  }
  EXPECT_EQ(forms, (std::vector<std::string>{"Vi", "tog", "Tåget", "sedan", "hem", "don't", "e-post"}));
  EXPECT_EQ(starts, (std::vector<bool>{true, false, false, true, false, false, false}));
  // Combining marks stay with the letter they sit on: the decomposed form is one word.
  std::vector<std::string> decomposed;
  for (const auto& o : SpellingCandidates::occurrences("Vi tog Ta\u030Aget a\u0301")) decomposed.push_back(o.form);
  EXPECT_EQ(decomposed, (std::vector<std::string>{"Vi", "tog", "Ta\u030Aget"}));

  // `Ost` is counted twice, but it enters `midSentenceCapital` through the second text, where it
  // follows `Mer`. `Jag` and `Mer` are capitalised at sentence starts and so prove nothing about
  // their spelling. `firstSeenIn` holds the zero-based index of the text.
  const auto index = SpellingCandidates::Index::build({"Ost är gott. Jag gillar ost.", "Mer Ost nu"});
  EXPECT_EQ(index.counts.at("Ost"), 2);
  EXPECT_EQ(index.counts.at("ost"), 1);
  EXPECT_EQ(index.midSentenceCapital, (std::set<std::string>{"Ost"}));
  EXPECT_EQ(index.firstSeenIn.at("Mer"), 1);
}

TEST(SpellingCandidatesTest, SkeletonDistanceAndExample) {
  // The skeleton is coarser than the sound-alike key: `J` and `y` both become `i`, and repeats
  // then merge, so `Jy` leaves a single `i`. In `Hallå` the `h` disappears and `ll` shrinks to
  // `l`.
  EXPECT_EQ(SpellingCandidates::skeleton("Jyväskylä"), "ivaskila");
  EXPECT_EQ(SpellingCandidates::skeleton("Thailand"), "tailand");
  EXPECT_EQ(SpellingCandidates::skeleton("Hallå"), "ala");
  EXPECT_EQ(SpellingCandidates::editDistance("abc", "abcdef"), 3);
  EXPECT_EQ(SpellingCandidates::editDistance("kitten", "sitting"), 3);
  EXPECT_EQ(SpellingCandidates::editDistance("", "abc"), 3);
  EXPECT_EQ(SpellingCandidates::editDistance("ab", ""), 2);
  // Case counts as a difference here.
  EXPECT_EQ(SpellingCandidates::editDistance("Ost", "ost"), 1);

  // A letter with its combining mark is one character, equal to the precomposed letter.
  struct Skeleton {
    const char* word;
    const char* key;
  };
  for (const auto& c : std::vector<Skeleton>{{"Jyva\u0308skyla\u0308", "ivaskila"},
                                             {"Kafe\u0301", "kafe"},
                                             {"Sa\u0308a\u0308l", "sal"},
                                             {"Go\u0301\u00F3d", "god"}}) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(SpellingCandidates::skeleton(c.word), c.key);
  }
  struct Distance {
    const char* a;
    const char* b;
    int distance;
  };
  for (const auto& c : std::vector<Distance>{{"o\u0308l", "\u00F6l", 0},
                                             {"a\u0308", "", 1},
                                             {"Ta\u030Aget", "Taget", 1},
                                             {"a\u0308a\u0308", "\u00E4\u00E4\u00E4\u00E4", 2}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SpellingCandidates::editDistance(c.a, c.b), c.distance);
  }

  const std::string longText(200, 'x');
  // Without a match the example is the start of the text, cut at the limit and marked with an
  // ellipsis.
  EXPECT_EQ(SpellingCandidates::example("zzz", longText, 120), std::string(120, 'x') + "\u2026");
  const std::string passage = std::string(30, 'a') + " Anna " + std::string(150, 'b');
  // Half the limit, 60 characters, is allowed after the match: one space and 59 of the `b`s. The
  // 31 characters before it fit within their half, so nothing is cut there. The search ignores
  // case.
  EXPECT_EQ(SpellingCandidates::example("anna", passage, 120),
            std::string(30, 'a') + " Anna " + std::string(59, 'b') + "\u2026");
  // The example stays inside the sentence that holds the match and drops its closing mark.
  EXPECT_EQ(SpellingCandidates::example("Lisa", "Hej. Ring Lisa nu! Hej då.", 120), "Ring Lisa nu");
}

TEST(SpellingCandidatesTest, Candidates_RankAndSkipEverydayWords) {
  const auto index = SpellingCandidates::Index::build(
      {"Vi möttes i Jyväskylä igår.", "Resan till Jyvaskyla var lång. Jyvaskyla är fin.", "jyväskylä ost"});
  platform::FakeSpellChecker checker({{"sv", {"ost", "till"}}});
  // The checker's `nullopt` counts as not everyday, so a missing dictionary does not hide a
  // candidate.
  const SpellingCandidates::EverydayWordTest everyday = [&checker](const std::string& word,
                                                                   const std::vector<std::string>& languages) {
    for (const auto& language : languages)
      if (checker.isCorrect(word, language).value_or(false)) return true;
    return false;
  };
  // `Jyvaskyla` is one edit away and seen twice, `Jyväskylä` is one edit away and seen once, and
  // `jyväskylä` is two edits away and seen once. The order has to follow from that.
  const auto found = SpellingCandidates::candidates("Jyväskyla", index, {}, 8, {"sv"}, everyday);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].form, "Jyvaskyla");
  EXPECT_EQ(found[0].count, 2);
  EXPECT_EQ(found[0].example, "Resan till Jyvaskyla var lång");
  EXPECT_EQ(found[1].form, "Jyväskylä");
  EXPECT_EQ(found[2].form, "jyväskylä");
  // The excluded word removes `Jyvaskyla` despite its lower case, but it leaves the accented forms
  // in.
  EXPECT_EQ(SpellingCandidates::candidates("Jyväskyla", index, {"jyvaskyla"}, 8, {"sv"}, everyday).size(), 2u);
  EXPECT_EQ(SpellingCandidates::candidates("Jyväskyla", index, {}, 0, {"sv"}, everyday).size(), 0u);
  EXPECT_TRUE(SpellingCandidates::candidates("xy", index, {}, 8, {"sv"}, everyday).empty());
  EXPECT_TRUE(SpellingCandidates::candidates("hhh", index, {}, 8, {"sv"}, everyday).empty());
  // `ost` is one edit from `osst`, yet it is dropped because the Swedish checker knows it.
  EXPECT_TRUE(SpellingCandidates::candidates("osst", index, {}, 8, {"sv"}, everyday).empty());

  // Two characters, however many code points, are too short to look for; a decomposed form of
  // the target is the target itself.
  const auto drinks = SpellingCandidates::Index::build({"Vi drack o\u0308let igår. Sedan \u00F6let."});
  EXPECT_TRUE(SpellingCandidates::candidates("o\u0308l", drinks, {}, 8, {"sv"}, everyday).empty());
  const auto beers = SpellingCandidates::candidates("\u00F6let", drinks, {}, 8, {"sv"}, everyday);
  // GoogleTest evaluates the streamed message only on failure, so `front()` is not called on an
  // empty list when the test passes.
  EXPECT_TRUE(beers.empty()) << beers.front().form;
}

TEST(SentenceLanguagesTest, SharesAreWeightedByWords) {
  // The fake decides by the words listed here. `xx` stands among the answers so that one sentence
  // is recognised as a language that is not offered.
  platform::FakeLanguageRecognizer recognizer({{"Jag", "sv"}, {"I", "en"}, {"Jeg", "nb"}, {"Ich", "xx"}});
  const auto result = detectSentenceLanguages(
      "Jag heter Anna och bor här. I live in a small town now. Jeg bor i Oslo nå. Kort mening. Ich bin hier heute.",
      recognizer);
  // `Kort mening` is too short to be sent to the recognizer, which is why five sentences give four
  // recognitions. `Ich bin hier heute` is recognised as `xx`, but its words stay out of the total,
  // so the shares are parts of 18 and add up to 1.
  EXPECT_EQ(result.words, 6 + 7 + 5);
  EXPECT_DOUBLE_EQ(result.shares.at("sv"), 6.0 / 18);
  EXPECT_DOUBLE_EQ(result.shares.at("en"), 7.0 / 18);
  // The recognizer said `nb`; shares are kept under the offered code `no`.
  EXPECT_DOUBLE_EQ(result.shares.at("no"), 5.0 / 18);
  EXPECT_EQ(recognizer.recognitions, 4);
  EXPECT_TRUE(detectSentenceLanguages("", recognizer).shares.empty());
  EXPECT_EQ(detectSentenceLanguages("Ett två tre. Fyra fem.", recognizer).words, 0);
  EXPECT_EQ(offeredLanguageCode("nn"), "no");
  EXPECT_EQ(offeredLanguageCode("fi"), std::nullopt);
}

TEST(SentenceLanguagesTest, CountingStopsAfterThreeThousandWords) {
  platform::FakeLanguageRecognizer recognizer(std::map<std::string, std::string>{{"Jag", "sv"}});
  std::string text;
  for (int i = 0; i < 500; ++i) text += "Jag skriver en mening med sju ord. ";
  const auto result = detectSentenceLanguages(text, recognizer);
  // The limit is looked at between sentences, so the last one is counted whole. With 7 words each,
  // 428 sentences give 2996 and the 429th brings the sum to 3003; the other 71 are not recognised.
  EXPECT_EQ(result.words, 3003);
  EXPECT_EQ(recognizer.recognitions, 429);
}

TEST(Cld2LanguageRecognizerTest, RecognisesNordicAndEnglishSentences) {
  platform::Cld2LanguageRecognizer recognizer;
  const auto result = detectSentenceLanguages(
      "Jag heter Anna och jag bor i en liten stad i norra Sverige. "
      "The weather has been unusually warm for this time of the year. "
      "Vi har været i sommerhuset hele ugen og det har regnet hver eneste dag.",
      recognizer);
  // The sentences have 13, 12 and 14 words. Two of them reach 27 at most, so passing 30 takes all
  // three.
  EXPECT_GT(result.words, 30);
  EXPECT_TRUE(result.shares.count("sv"));
  EXPECT_TRUE(result.shares.count("en"));
  EXPECT_EQ(recognizer.sentences("Hej. Hur mår du? Bra!").size(), 3u);
  // The list limits which answers are allowed: Swedish text yields no answer rather than being
  // forced into English.
  EXPECT_EQ(recognizer.dominantLanguage("Jag heter Anna och jag bor i Sverige.", {"en"}), std::nullopt);
}

}  // namespace
}  // namespace dorvu::text
