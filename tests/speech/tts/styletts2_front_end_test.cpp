// The StyleTTS2 English front end: constants, error texts, the symbol table and the phonemizer
// with a small lexicon and a scripted word model.
#include <gtest/gtest.h>

#include "speech/tts/styletts2/styletts2_constants.h"
#include "speech/tts/styletts2/styletts2_phonemizer.h"
#include "styletts2_fixtures.h"

namespace sonvexa::tts {
namespace {

using styletts2_test::Logs;
using Lex = StyleTTS2Phonemizer::Lexicon;

// Each row pairs an error with its kind and full text. The texts are compared in full because they
// carry the values a user needs, such as the token count and the largest bucket.
TEST(StyleTTS2Errors, DescriptionsAndConstants) {
  struct Case {
    Error error;
    StyleTTS2Error kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {StyleTTS2Errors::modelFileNotFound("bert_fp16.mlmodelc"), StyleTTS2Error::modelFileNotFound,
       "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
      {StyleTTS2Errors::corruptedModel("A", "B"), StyleTTS2Error::corruptedModel,
       "StyleTTS2 model appears corrupted: A (B)"},
      {StyleTTS2Errors::downloadFailed("x"), StyleTTS2Error::downloadFailed, "StyleTTS2 download failed: x"},
      {StyleTTS2Errors::unsupportedReferenceAudio("y"), StyleTTS2Error::unsupportedReferenceAudio,
       "StyleTTS2 reference audio could not be loaded: y"},
      {StyleTTS2Errors::textTooLong(300, 256), StyleTTS2Error::textTooLong,
       "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
      {StyleTTS2Errors::noBucketAvailable(300), StyleTTS2Error::noBucketAvailable,
       "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
      {StyleTTS2Errors::phonemizationFailed("z"), StyleTTS2Error::phonemizationFailed,
       "StyleTTS2 phonemization failed: z"},
      {StyleTTS2Errors::inferenceFailed("decoder_pre", "no output value"), StyleTTS2Error::inferenceFailed,
       "StyleTTS2 decoder_pre inference failed: no output value"},
      {StyleTTS2Errors::invalidTensorShape("bert.d_en", "[1, C, 64]", "[1, 512, 60]"),
       StyleTTS2Error::invalidTensorShape,
       "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 60]"},
      {StyleTTS2Errors::notInitialized(), StyleTTS2Error::notInitialized,
       "StyleTTS2 manager has not been initialized. Call initialize() first."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message, c.text);
    EXPECT_TRUE(c.error.is(c.kind)) << c.text;
  }
  // At one id per character, and with the leading 0 that encode can add, 255 characters come to
  // 256 ids, which just fills the largest bucket.
  EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars, 255);
}

TEST(StyleTTS2TextCleaner, SymbolTable) {
  EXPECT_EQ(StyleTTS2TextCleaner::symbols().size(), 177u);
  // As many entries as symbols: a repeated symbol would leave the dictionary smaller than the
  // list.
  EXPECT_EQ(StyleTTS2TextCleaner::dictionary().size(), 177u);
  EXPECT_EQ(StyleTTS2TextCleaner::vocabularySize, 177);
  // Ids are positions counted from zero, so the last of the 177 symbols has 176. An apostrophe
  // with the combining mark is a symbol of its own, 174, apart from the plain one at 175.
  const std::vector<std::pair<std::string, int32_t>> ids = {
      {"$", 0},   {";", 1},         {" ", 16},  {"A", 17},       {"a", 43},     {"z", 68},      {"ɑ", 69},
      {"ə", 83},  {"ɪ", 102},       {"ɹ", 123}, {"ʃ", 131},      {"ʊ", 135},    {"ˈ", 156},     {"ˌ", 157},
      {"ː", 158}, {"'\u0329", 174}, {"'", 175}, {"\u1D7B", 176}, {"\u2014", 9}, {"\u2026", 10}, {"\u201D", 15}};
  for (const auto& [symbol, id] : ids) {
    const auto it = StyleTTS2TextCleaner::dictionary().find(symbol);
    // Ends the test if the symbol is missing, because the next line dereferences the iterator.
    ASSERT_NE(it, StyleTTS2TextCleaner::dictionary().end()) << symbol;
    EXPECT_EQ(it->second, id) << symbol;
  }
}

TEST(StyleTTS2TextCleaner, Encode) {
  using V = std::vector<int32_t>;
  // The flag puts a 0, the id of "$", in front; without it only the text's own ids come out.
  EXPECT_EQ(StyleTTS2TextCleaner::encode("ab", true), (V{0, 43, 44}));
  EXPECT_EQ(StyleTTS2TextCleaner::encode("ab", false), (V{43, 44}));
  EXPECT_EQ(StyleTTS2TextCleaner::encode(" ˈ", false), (V{16, 156}));
  // A cluster the table lacks is dropped whole, not as its base letter.
  EXPECT_EQ(StyleTTS2TextCleaner::encode("a\u026A\u0303b", false), (V{43, 44}));
  EXPECT_EQ(StyleTTS2TextCleaner::encode("'\u0329'", false), (V{174, 175}));
  // Empty text with the flag still gives the one leading id, so a caller cannot take an empty list
  // as the sign of empty text.
  EXPECT_EQ(StyleTTS2TextCleaner::encode("", true), (V{0}));
  // Unknown symbols vanish without an error, so the ids can be fewer than the characters.
  EXPECT_EQ(StyleTTS2TextCleaner::encode("#%", false), V{});
}

TEST(StyleTTS2Phonemizer, Tokenizer) {
  using V = std::vector<std::string>;
  // Apostrophe and hyphen inside a word hold it together, while every other mark is a token of its
  // own.
  EXPECT_EQ(StyleTTS2Phonemizer::tokenize("o'clock! e-mail (3%), \u2014 x"),
            (V{"o'clock", "!", "e-mail", "(", "3", "%", ")", ",", "\u2014", "x"}));
  // Three dots stay three tokens; the single ellipsis character is one.
  EXPECT_EQ(StyleTTS2Phonemizer::tokenize("a...b\u2026"), (V{"a", ".", ".", ".", "b", "\u2026"}));
  EXPECT_EQ(StyleTTS2Phonemizer::tokenize(" \n\t "), V{});
  // The lexicon key is lower case and drops the hyphen and the exclamation mark, but keeps the
  // apostrophe and the digit.
  EXPECT_EQ(StyleTTS2Phonemizer::lexiconKey("Don't-Stop3!"), "don'tstop3");
  // Five capitals are shorthand for diphthongs: A, O, I, Y and W each become two symbols. Other
  // letters pass through.
  EXPECT_EQ(StyleTTS2Phonemizer::expandDiphthongs("AOIYWx"), "eɪoʊaɪɔɪaʊx");
}

// Builds phonemizers whose word model is a script and notes each word it is asked for. The
// callback holds a pointer to the fixture, so the fixture must stay in place and outlive the
// phonemizer.
struct Fixture {
  std::vector<std::string> asked;
  StyleTTS2Phonemizer make(Lex words, Lex cased) {
    return StyleTTS2Phonemizer(std::move(words), std::move(cased), [this](const std::string& w) -> Result<PhonemeList> {
      // Noted before the answer is chosen, so words that fail or find nothing are in the list too.
      asked.push_back(w);
      if (w == "go" || w == "ABCDEF") return PhonemeList(std::vector<std::string>{"ɡ", "ˈO"});
      // The script has three outcomes: phonemes for two known words, an error for "broken", and
      // for all others a success with an empty list. The phonemizer must treat the last two
      // differently in its log.
      if (w == "broken") return fail(StyleTTS2Errors::downloadFailed("model down"));
      return PhonemeList();
    });
  }
  // The cased entry for "US" ends in an "x" that no expected output contains. It would show up if
  // that entry were used in place of the letter names.
  StyleTTS2Phonemizer standard() {
    return make({{"hello", {"h", "ə", "l", "ˈO"}},
                 {"world", {"w", "ˈɜ", "ɹ", "l", "d"}},
                 {"hi", {"h", "ˈI"}},
                 {"us", {"ˈʌ", "s"}},
                 {"o'clock", {"ə", "k", "l", "ˈɑ", "k"}},
                 {"empty", {}}},
                {{"U", {"j", "ˈu"}},
                 {"S", {"ˈɛ", "s"}},
                 {"A", {"ˈA"}},
                 {"I", {"ˈI"}},
                 {"X", {"ˈɛks"}},
                 {"Q", {"kjˈu"}},
                 {"Z", {"zˈi"}},
                 {"US", {"jˌu", "ˈɛs", "x"}}});
  }
};

TEST(StyleTTS2Phonemizer, LexiconLetterNamesAndPunctuation) {
  struct Case {
    std::string input, expected;
  };
  // Short words in capitals are spelled from the single-letter entries, with a space between the
  // letters: "US" gives two groups, while "us" is an ordinary word. Punctuation is set apart by
  // spaces as well.
  const std::vector<Case> cases = {
      {"Hello, world.", "həlˈoʊ , wˈɜɹld ."},
      {"!!!", "! ! !"},
      {"hi", "hˈaɪ"},
      {"US us", "jˈu ˈɛs ˈʌs"},
      {"AI", "ˈeɪ ˈaɪ"},
      {"XQZ", "ˈɛks kjˈu zˈi"},
      {"o'clock!", "əklˈɑk !"},
      {"hi... hi\u2026", "hˈaɪ . . . hˈaɪ \u2026"},
      {"go", "ɡˈoʊ"},
      {"  hi\n", "hˈaɪ"},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, so that the words asked in one do not show up in another.
    Fixture f;
    auto out = f.standard().phonemize(c.input);
    ASSERT_TRUE(out) << c.input << ": " << out.error().message;
    EXPECT_EQ(*out, c.expected) << c.input;
  }
  Fixture f;
  // Goes to the word model whole and in its original capitals.
  auto out = f.standard().phonemize("ABCDEF");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "ɡˈoʊ");
  EXPECT_EQ(f.asked, (std::vector<std::string>{"ABCDEF"}));  // six capitals are not an acronym
}

// Blank text is a success with an empty result, unlike a word that nobody can resolve, which is an
// error when it stands alone.
TEST(StyleTTS2Phonemizer, BlankInputAsksNothing) {
  for (const std::string input : {"", "  \n\t "}) {
    Fixture f;
    auto out = f.standard().phonemize(input);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "");
    EXPECT_TRUE(f.asked.empty());
  }
}

TEST(StyleTTS2Phonemizer, UnresolvedWords) {
  Fixture f;
  auto p = f.standard();
  Logs logs;
  // Nothing in the input could be resolved, so the call fails, although the letters themselves
  // were available to pass on.
  auto alone = p.phonemize("xyzzy");
  ASSERT_FALSE(alone);
  EXPECT_TRUE(alone.error().is(StyleTTS2Error::phonemizationFailed));
  EXPECT_EQ(alone.error().message,
            "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='xyzzy')");
  EXPECT_EQ(logs.find("StyleTTS2Phonemizer", "G2P returned nothing for 'xyzzy'; passing graphemes").size(), 1u);

  // The same word with a full stop succeeds: the punctuation counts as output, and the unresolved
  // word goes through as its letters.
  auto withStop = p.phonemize("xyzzy.");
  ASSERT_TRUE(withStop);
  EXPECT_EQ(*withStop, "xyzzy .");

  // A failing word model is logged and the word passed on; it never fails the call by itself.
  auto broken = p.phonemize("broken hi");
  ASSERT_TRUE(broken);
  EXPECT_EQ(*broken, "broken hˈaɪ");
  const auto warned = logs.find("StyleTTS2Phonemizer", "G2P failed for 'broken': ");
  ASSERT_EQ(warned.size(), 1u);
  // An error from the word model is logged as a warning, naming the word.
  EXPECT_EQ(warned[0].level, AppLogger::Level::Warning);

  // An empty lexicon entry is no entry: the word model is asked.
  f.asked.clear();
  EXPECT_FALSE(p.phonemize("empty"));
  EXPECT_EQ(f.asked, (std::vector<std::string>{"empty"}));

  const std::string longInput = "qqqqqqqqqq wwwwwwwwww eeeeeeeeee rrrrrrrrrr tttttttttt";
  auto cut = p.phonemize("  " + longInput);
  ASSERT_FALSE(cut);
  // The message quotes the first 40 characters of the input as given: the two leading spaces and
  // 38 of the text.
  EXPECT_EQ(cut.error().message, "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='  " +
                                     longInput.substr(0, 38) + "')");
}

TEST(StyleTTS2Phonemizer, LookupOrderAndStatistics) {
  Fixture f;
  Logs logs;
  // "Hello" is found through its lower-case key; a case-sensitive entry wins over the lower map.
  auto p = f.make({{"hello", {"h", "ə"}}, {"apple", {"ˈæpəl"}}}, {{"Apple", {"ˈApəl"}}, {"Q", {"k"}}});
  auto out = p.phonemize("Hello Apple apple go");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "hə ˈeɪpəl ˈæpəl ɡˈoʊ");
  const auto stats = logs.find("StyleTTS2Phonemizer", "Phonemized ");
  ASSERT_EQ(stats.size(), 1u);
  // Three words came from the lexicon and "go" from the word model. Both kinds add up to the token
  // count.
  EXPECT_EQ(stats[0].message, "Phonemized 4 tokens \u2014 lexicon hits: 3, G2P fallback: 1");
  EXPECT_EQ(stats[0].level, AppLogger::Level::Debug);

  // "US" without a per-letter entry for "U" says so and takes the lexicon's entry.
  auto noU = f.make({{"us", {"ˈʌs"}}}, {{"S", {"ˈɛs"}}});
  Logs more;
  auto us = noU.phonemize("US");
  ASSERT_TRUE(us);
  EXPECT_EQ(*us, "ˈʌs");
  const auto notice = more.find("StyleTTS2Phonemizer", "Letter-name override 'US' unspellable");
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].level, AppLogger::Level::Notice);
}

// The scripted model knows only "go", so the two words in capitals come out as plain letters. One
// resolved word is enough for the call to succeed.
TEST(StyleTTS2Phonemizer, EmptyLexiconSendsEveryWordToTheModel) {
  Fixture f;
  Logs logs;
  auto p = f.make({}, {});
  auto out = p.phonemize("AI go US");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "AI ɡˈoʊ US");
  EXPECT_EQ(f.asked, (std::vector<std::string>{"AI", "go", "US"}));
  // One notice for each word in capitals, "AI" and "US"; "go" is never a candidate for spelling.
  EXPECT_EQ(logs.find("StyleTTS2Phonemizer", "Letter-name override '").size(), 2u);
  // With no lexicon there is no hit rate to report, so the statistics line is left out.
  EXPECT_TRUE(logs.find("StyleTTS2Phonemizer", "Phonemized ").empty());

  // Encoding is phonemizing followed by the symbol table, with the leading 0 included.
  auto ids = p.encode("go");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, StyleTTS2TextCleaner::encode("ɡˈoʊ", true));
}

}  // namespace
}  // namespace sonvexa::tts
