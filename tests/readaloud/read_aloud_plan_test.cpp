// The reading plan: where a text is cut, which language each chunk gets and that each chunk
// arrives in its own language's spoken form.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "platform/language/language_recognizer.h"
#include "platform/spelling/spell_checker.h"
#include "platform/unicode_text.h"
#include "readaloud/read_aloud_plan.h"

namespace dorvu::readaloud {
namespace {

// Sentences end at ".", "!" and "?"; a piece's language and its probability come from its
// first word.
class FirstWordRecognizer final : public platform::LanguageRecognizer {
 public:
  explicit FirstWordRecognizer(std::map<std::string, platform::LanguageGuess> table) : m_table(std::move(table)) {}
  std::vector<std::string> sentences(std::string_view text) const override {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
      current.push_back(c);
      if (c == '.' || c == '!' || c == '?') {
        out.push_back(current);
        current.clear();
      }
    }
    if (!current.empty()) out.push_back(current);
    return out;
  }
  std::optional<std::string> dominantLanguage(std::string_view, const std::set<std::string>&) const override {
    return std::nullopt;
  }
  std::vector<platform::LanguageGuess> guesses(std::string_view text,
                                               const std::set<std::string>& allowed) const override {
    ++asked;
    const size_t start = text.find_first_not_of(' ');
    const size_t end = text.find_first_of(" .!?", start);
    auto it = m_table.find(std::string(text.substr(start, end - start)));
    if (it == m_table.end() || !allowed.count(it->second.code == "nb" ? "no" : it->second.code)) return {};
    return {it->second};
  }
  mutable int asked = 0;

 private:
  std::map<std::string, platform::LanguageGuess> m_table;
};

std::string words(const std::string& word, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += (i ? " " : "") + word;
  return s;
}

TEST(ReadAloudPlanTest, BaseLanguage_ReducesCodesAndFallsToThePreferredLanguage) {
  FirstWordRecognizer r({});
  std::vector<std::string> preferred{"de-DE", "sv-SE"};
  ReadAloudPlan plan(r, [&] { return preferred; });
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"SV", "sv"}, {"nb-NO", "no"}, {"nn", "no"}, {"da_DK", "da"}, {"en-GB", "en"}, {"de-DE", "en"}, {"fr", "en"}};
  for (const auto& [value, base] : cases) {
    SCOPED_TRACE(std::string(value));
    EXPECT_EQ(plan.baseLanguage(value), base);
  }
  preferred = {"nb_NO"};
  EXPECT_EQ(plan.baseLanguage("fi"), "no");
  preferred = {};
  EXPECT_EQ(plan.baseLanguage("fi"), "en");
}

TEST(ReadAloudPlanTest, NothingToRead_GivesNoChunks) {
  FirstWordRecognizer r({});
  ReadAloudPlan plan(r);
  EXPECT_TRUE(plan.chunks("", "en").empty());
  EXPECT_TRUE(plan.chunks(" \n\t\n  \n", "en").empty());
}

TEST(ReadAloudPlanTest, LineBreaks_EndSentencesWithoutPunctuation) {
  FirstWordRecognizer r({});
  ReadAloudPlan plan(r);
  EXPECT_EQ(plan.sentences("  first line\n\tsecond. third\r\n\n fourth  "),
            (std::vector<std::string>{"first line", "second.", "third", "fourth"}));
}

TEST(ReadAloudPlanTest, Split_CutsAtBlanksAndKeepsLongWordsWhole) {
  struct Case {
    std::string sentence;
    size_t limit;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"one two three", 13, {"one two three"}},
      {"one two three", 8, {"one two", "three"}},
      {"one   two three", 7, {"one two", "three"}},
      {"tiny enormousword end", 5, {"tiny", "enormousword", "end"}},
      {"åäö åäö", 4, {"åäö", "åäö"}},  // characters, not bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(ReadAloudPlan::split(c.sentence, c.limit), c.pieces);
  }
}

TEST(ReadAloudPlanTest, LongFirstSentence_StartsWithAShortChunkAndGroupsTheRest) {
  FirstWordRecognizer r({});
  ReadAloudPlan plan(r);
  // 140 words of four letters: 699 characters with the blanks, then the stop.
  const std::string first = words("word", 140) + ".";
  const std::string text = first + " " + words("Short sentence here", 1) + ". " + words("Another one", 1) + ".";
  const auto pieces = plan.pieces(text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], words("word", 60));  // 60 × 5 − 1 = 299 characters, the most under 300
  EXPECT_EQ(pieces[1], words("word", 79) + " word. Short sentence here. Another one.");
  EXPECT_LE(ReadAloudPlan::characters(pieces[1]), ReadAloudPlan::kRestLimit);
}

TEST(ReadAloudPlanTest, LaterPieces_AreGroupedUpToTheLimit) {
  FirstWordRecognizer r({});
  ReadAloudPlan plan(r);
  std::string text = "Hi.";
  for (int i = 0; i < 40; ++i) text += " " + words("abcd", 10) + ".";  // 40 sentences of 50 characters
  const auto pieces = plan.pieces(text);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "Hi.");
  // 29 sentences of 50 characters and 28 blanks make 1478; a 30th would pass 1500.
  EXPECT_EQ(ReadAloudPlan::characters(pieces[1]), 29u * 50 + 28);
  EXPECT_EQ(ReadAloudPlan::characters(pieces[2]), 11u * 50 + 10);
}

TEST(ReadAloudPlanTest, Language_FallsBackForShortOrUnclearPieces) {
  FirstWordRecognizer r({{"Det", {"sv", 0.9}}, {"Maybe", {"en", 0.59}}, {"Sure", {"en", 0.6}}, {"Jeg", {"nb", 0.8}}});
  ReadAloudPlan plan(r);
  EXPECT_EQ(plan.language("Det är", "en"), "en");  // two words
  EXPECT_EQ(r.asked, 0);                           // and the recognizer is not even asked
  EXPECT_EQ(plan.language("Det är bra", "en"), "sv");
  EXPECT_EQ(plan.language("Maybe it is", "sv"), "sv");
  EXPECT_EQ(plan.language("Sure it is", "sv"), "en");
  EXPECT_EQ(plan.language("Jeg er her", "sv"), "no");
  EXPECT_EQ(plan.language("Unknown words here", "da"), "da");
}

// Japanese and Mandarin have no blanks between words: their script tells them, so that their
// Kokoro voices are asked for.
TEST(ReadAloudPlanTest, Language_TellsJapaneseAndMandarinByTheirScript) {
  FirstWordRecognizer r({{"Det", {"sv", 0.9}}});
  ReadAloudPlan plan(r);
  struct Case {
    const char* piece;
    std::string language;
  };
  for (const Case& c : {
           Case{"今日はとても良い天気ですね。", "ja"},
           {"カタカナだけ", "ja"},
           {"東京に行きます", "ja"},
           {"今天天气很好。", "zh"},
           {"我们明天见", "zh"},
           {"Det är bra", "sv"},
           // A Chinese name in a Swedish sentence stays Swedish.
           {"Det är 北京 idag och imorgon", "sv"},
           {"Det", "en"},
       }) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(plan.language(c.piece, "en"), c.language);
  }
}

TEST(ReadAloudPlanTest, Chunks_CarryTheLanguageAndUseEachLanguagesSpokenForm) {
  FirstWordRecognizer r({{"The", {"en", 0.95}}, {"Mötet", {"sv", 0.95}}});
  ReadAloudPlan plan(r);
  // The two-word first piece takes the base language; the later sentences are grouped into one
  // piece, which is read as the English its recognised start says it is.
  const auto chunks = plan.chunks("Kl 9. The meeting starts at 9:05 today. Mötet börjar 14:30 idag.", "sv");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (ReadAloudChunk{"Klockan nio.", "sv"}));
  EXPECT_EQ(chunks[1].language, "en");
  EXPECT_EQ(chunks[1].text, "The meeting starts at nine oh five today. Mötet börjar fourteen thirty idag.");

  const auto split = plan.chunks("The meeting starts at 9:05 today.\nMötet börjar 14:30 idag.", "en");
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0], (ReadAloudChunk{"The meeting starts at nine oh five today.", "en"}));
  EXPECT_EQ(split[1], (ReadAloudChunk{"Mötet börjar fjorton trettio idag.", "sv"}));
}

// The system's dictionaries on a clock that stands still: how busy the machine is never cuts
// the lookups short.
platform::Cld2LanguageRecognizer realRecognizer() {
  return platform::Cld2LanguageRecognizer([] { return platform::Cld2LanguageRecognizer::Clock::time_point{}; });
}

TEST(ReadAloudPlanTest, RealRecognizer_TagsAnEnglishAndASwedishParagraph) {
  const auto r = realRecognizer();
  ReadAloudPlan plan(r);
  const std::string text =
      "The quarterly report shows that our revenue grew in every region, and the team will present the details "
      "at the board meeting next week.\n"
      "Rapporten visar att intäkterna ökade i alla regioner, och gruppen kommer att presentera detaljerna på "
      "styrelsemötet nästa vecka.";
  const auto chunks = plan.chunks(text, "en");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].language, "en");
  EXPECT_EQ(chunks[1].language, "sv");
}

// Short sentences, where CLD2 is often unsure of a Nordic language or names none: each is read
// in its own language whatever the language before it was.
TEST(ReadAloudPlanTest, RealRecognizer_ReadsShortSentencesInTheirOwnLanguage) {
  const auto r = realRecognizer();
  ReadAloudPlan plan(r);
  struct Case {
    const char* sentence;
    const char* language;
  };
  const Case cases[] = {
      {"Hamnen är stilla på morgonen och båtarna kommer in med fisken.", "sv"},
      {"Vad ska vi äta i kväll, och när kommer du hem?", "sv"},
      {"Kan du hämta barnen från skolan i morgon?", "sv"},
      {"Jag har inte tid i dag, men kanske i morgon.", "sv"},
      {"Havnen er stille om morgenen og båtene kommer inn med fisken.", "no"},
      {"Hva skal vi spise i kveld, og når kommer du hjem?", "no"},
      {"Kan du hente barna fra skolen i morgen?", "no"},
      {"Jeg har ikke tid i dag, men kanskje i morgen.", "no"},
      {"Havnen er stille om morgenen, og bådene kommer ind med fisken.", "da"},
      {"Hvad skal vi spise i aften, og hvornår kommer du hjem?", "da"},
      {"Kan du hente børnene fra skolen i morgen?", "da"},
      {"Jeg har ikke tid i dag, men måske i morgen.", "da"},
      {"The harbour is quiet in the morning and the boats come in with the fish.", "en"},
      {"What shall we eat tonight, and when are you coming home?", "en"},
      {"Can you pick up the children from school tomorrow?", "en"},
      {"I have no time today, but maybe tomorrow.", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    for (const char* before : {"sv", "no", "da", "en"}) {
      if (std::string_view(before) == c.language) continue;
      EXPECT_EQ(plan.language(c.sentence, before), c.language) << "after " << before;
    }
  }
  const auto chunks = plan.chunks("Hamnen är stilla på morgonen och båtarna kommer in med fisken.", "en");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].language, "sv");
}

// Dictionaries that hold every word in Norwegian alone, noting what they are asked; each lookup
// moves the test's clock on by `cost`.
class NorwegianDictionaries final : public platform::SpellChecker {
 public:
  explicit NorwegianDictionaries(std::chrono::microseconds cost) : cost(cost) {}
  std::vector<std::string> availableLanguages() const override { return {"sv", "nb", "da", "en"}; }
  std::optional<bool> isCorrect(std::string_view word, std::string_view language) override {
    ++asked;
    longest = std::max(longest, unicode::graphemeCount(word));
    now += cost;
    return language == "nb";
  }
  const std::chrono::microseconds cost;
  platform::Cld2LanguageRecognizer::Clock::time_point now{};
  size_t asked = 0;
  size_t longest = 0;
};

// However long the piece, however long its words, however often they come and however long the
// dictionaries take over them, the dictionaries are asked about a few of its words of ordinary
// length, each once, and those still decide.
TEST(ReadAloudPlanTest, RealRecognizer_LooksUpABoundedNumberOfWords) {
  using platform::Cld2LanguageRecognizer;
  using std::chrono::microseconds;
  std::string manyWords;
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b) manyWords += std::string("kor") + a + b + (b == 'z' ? ". " : " ");
  std::string longWords;
  for (int i = 0; i < 60; ++i)
    longWords += "Kommunestyremøtereferatsammendragsutkastet " + std::string(i % 5 ? "og " : "");
  const std::string sentence = "Vi gikk ned til vannet tidlig om morgenen mens tåken fortsatt lå over fjorden. ";
  std::string prose;
  while (prose.size() < 6000) prose += sentence;
  const auto sentenceWords = size_t(std::count(sentence.begin(), sentence.end(), ' '));
  const microseconds cheap(1), dear = std::chrono::milliseconds(1);
  const size_t inTime = size_t(Cld2LanguageRecognizer::kLookupTime / dear);
  const struct {
    const char* name;
    std::string text;
    microseconds cost;  // of a lookup
    size_t mostAsked;
  } cases[] = {
      {"many words", manyWords, cheap, Cld2LanguageRecognizer::kMostWordsLooked * 4},
      {"long words", longWords + sentence, cheap, Cld2LanguageRecognizer::kMostWordsLooked * 4},
      {"one sentence again and again", prose, cheap, sentenceWords * 4},
      {"dear words", manyWords, dear, inTime},
  };
  // The texts' words, their longest word and the dear lookups are more than the bounds allow,
  // so that the bounds show.
  EXPECT_GT(std::count(manyWords.begin(), manyWords.end(), ' '), 4 * Cld2LanguageRecognizer::kMostWordsLooked);
  EXPECT_GT(unicode::graphemeCount("Kommunestyremøtereferatsammendragsutkastet"),
            Cld2LanguageRecognizer::kLongestWordLooked);
  EXPECT_LT(sentenceWords, Cld2LanguageRecognizer::kMostWordsLooked);
  EXPECT_LT(inTime, Cld2LanguageRecognizer::kMostWordsLooked);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorwegianDictionaries dictionaries(c.cost);
    const Cld2LanguageRecognizer r(dictionaries, [&] { return dictionaries.now; });
    const auto guesses = r.guesses(c.text, {"sv", "no", "da", "en"});
    ASSERT_FALSE(guesses.empty());
    EXPECT_EQ(guesses.front().code, "no");
    EXPECT_GT(dictionaries.asked, 0u);
    EXPECT_LE(dictionaries.asked, c.mostAsked);
    EXPECT_LE(dictionaries.longest, Cld2LanguageRecognizer::kLongestWordLooked);
  }
}

}  // namespace
}  // namespace dorvu::readaloud
