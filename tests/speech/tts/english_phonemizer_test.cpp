// The English phonemizer's cascade with a small lexicon and a scripted word model.
#include <gtest/gtest.h>

#include "speech/tts/kokoro/frontends/english/english_phonemizer.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts {
namespace {

using Lex = std::map<std::string, std::vector<std::string>>;

// The word model handed to each phonemizer captures this fixture by pointer and appends to asked,
// so the fixture must outlive what make() returns. The list is shared by phonemizers made from one
// fixture, hence the clear() before each check of it.
struct Fixture {
  std::vector<std::string> asked;
  KokoroEnglishPhonemizer make(std::set<std::string> punctuation = {",", "."},
                               std::map<std::string, std::string> custom = {}) {
    const Lex words = {{"hello", {"h", "ə", "l", "ˈO"}},
                       {"world", {"w", "ˈɜ", "ɹ", "l", "d"}},
                       {"kate", {"k", "ˈA", "t"}},
                       {"mother-in-law", {"mˈʌðəɹɪnlˌɔ"}},
                       {"in", {"ɪn"}},
                       {"the", {"ðə"}},
                       {"box", {"bˈɑks"}},
                       {"empty", {}},
                       {"boss", {"bˈɔs"}}};
    const Lex cased = {{"A", {"ˈA"}}, {"I", {"ˈI"}}, {"U", {"jˈu"}}, {"S", {"ˈɛs"}}, {"N", {"ˈɛn"}}, {"GIF", {"ɡˈɪf"}}};
    // The scripted model answers in three ways: phonemes for "jack", an error for "broken", and
    // success without a value for other words.
    return KokoroEnglishPhonemizer(words, cased, std::move(custom), std::move(punctuation),
                                   [this](const std::string& w) -> Result<std::optional<std::vector<std::string>>> {
                                     asked.push_back(w);
                                     if (w == "jack") return std::optional<std::vector<std::string>>({"ʤ", "ˈæ", "k"});
                                     if (w == "broken") return fail(KokoroErrors::inputProcessingFailed("model down"));
                                     return std::optional<std::vector<std::string>>();
                                   });
  }
};

TEST(EnglishPhonemizer, Tokenizer) {
  using V = std::vector<std::string>;
  EXPECT_EQ(KokoroEnglishPhonemizer::tokenize("don't"), V{"don't"});
  // The curly apostrophe comes back as the straight one, so both spellings give one token.
  EXPECT_EQ(KokoroEnglishPhonemizer::tokenize("don\u2019t"), V{"don't"});
  EXPECT_EQ(KokoroEnglishPhonemizer::tokenize("dogs' bone"), (V{"dogs", "'", "bone"}));
  EXPECT_EQ(KokoroEnglishPhonemizer::tokenize("'twas"), V{"'twas"});
  EXPECT_EQ(KokoroEnglishPhonemizer::tokenize("'hello"), (V{"'", "hello"}));
  EXPECT_EQ(KokoroEnglishPhonemizer::tokenize("Hello, world."), (V{"Hello", ",", "world", "."}));
  // The last phoneme picks the ending: voiceless t takes "s", the sibilant s takes "ᵻz", voiced ɡ
  // takes "z".
  EXPECT_EQ(KokoroEnglishPhonemizer::possessiveEnding("kˈAt"), "s");
  EXPECT_EQ(KokoroEnglishPhonemizer::possessiveEnding("bˈɔs"), "ᵻz");
  EXPECT_EQ(KokoroEnglishPhonemizer::possessiveEnding("dˈɔɡ"), "z");
}

TEST(EnglishPhonemizer, Cascade) {
  Fixture f;
  const auto p = f.make();
  struct Case {
    std::string text, phonemes;
  };
  // "GIF" is found whole among the cased entries, while "NASA" falls back to one entry per letter.
  // "mother-in-law's" loses its ending and matches as a whole; "jack-in-the-box" has no such
  // entry, so its pieces are looked up singly and joined with spaces.
  const std::vector<Case> cases = {
      {"Hello, world.", "həlˈO, wˈɜɹld."},
      {", hello", ", həlˈO"},
      {"AI US", "ˈA ˈI jˈu ˈɛs"},
      {"NASA", "ˈɛn ˈA ˈɛs ˈA"},
      {"Kate's", "kˈAts"},
      {"boss's", "bˈɔsᵻz"},
      {"jack-in-the-box", "ʤˈæk ɪn ðə bˈɑks"},
      {"mother-in-law's", "mˈʌðəɹɪnlˌɔz"},
      {"GIF", "ɡˈɪf"},
  };
  for (const auto& c : cases) {
    auto r = p.phonemize(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.phonemes) << c.text;
  }
  // With an empty punctuation set the marks vanish, but the space between words stays.
  EXPECT_EQ(*f.make({}).phonemize("Hello, world."), "həlˈO wˈɜɹld");
  // A custom entry beats the cased lexicon, which has "ɡˈɪf" for the same word.
  EXPECT_EQ(*f.make({}, {{"GIF", "ʤˈɪf"}}).phonemize("GIF"), "ʤˈɪf");

  // The table above already asked for "jack", so the record starts afresh here.
  f.asked.clear();
  EXPECT_EQ(p.phonemize("ABCDEF").error().message,
            "Kokoro input processing failed: produced no phonemes for input 'ABCDEF'");
  // The model receives the word in lower case, and only once.
  EXPECT_EQ(f.asked, std::vector<std::string>{"abcdef"});
  f.asked.clear();
  EXPECT_FALSE(p.phonemize("--"));
  EXPECT_TRUE(f.asked.empty());
  // One piece the model cannot read sends the whole word to the model by its key.
  f.asked.clear();
  EXPECT_FALSE(p.phonemize("jack-zzz"));
  EXPECT_EQ(f.asked, (std::vector<std::string>{"jack", "zzz", "jackzzz"}));
  EXPECT_EQ(p.phonemize("  ").error().message, "Kokoro input processing failed: (empty input)");
  // A model error fails the whole call, even though "hello" was already resolvable.
  EXPECT_EQ(p.phonemize("hello broken").error().message, "Kokoro input processing failed: model down");
  // A lexicon entry with no phonemes ends the lookup: the word goes to the model.
  f.asked.clear();
  EXPECT_FALSE(p.phonemize("empty"));
  EXPECT_EQ(f.asked, std::vector<std::string>{"empty"});
}

}  // namespace
}  // namespace sonvexa::tts
