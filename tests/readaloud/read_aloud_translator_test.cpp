// The translator before reading: which texts are translated, what Local Mode stops, which mode
// the service gets and how its answer becomes the text to read.
#include <gtest/gtest.h>

#include <map>

#include "ai/cleanup_error.h"
#include "platform/interface_text.h"
#include "platform/language/language_recognizer.h"
#include "platform/user_defaults.h"
#include "readaloud/read_aloud_plan.h"
#include "readaloud/read_aloud_translator.h"
#include "readaloud/setting_keys.h"
#include "support/temp_dir.h"

namespace dorvu::readaloud {
namespace {

using Outcome = ReadAloudTranslator::Outcome;
using Why = ReadAloudTranslator::Why;

// Sentences end at "."; a piece's language is that of its first word, with certainty.
class FirstWords final : public platform::LanguageRecognizer {
 public:
  // Keeps the full stop with its sentence and the blank after it with the next one: "A. B." gives
  // "A." and " B.".
  std::vector<std::string> sentences(std::string_view text) const override {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
      current.push_back(c);
      if (c == '.') {
        out.push_back(current);
        current.clear();
      }
    }
    // Text after the last full stop is a sentence of its own, and empty text gives no sentences.
    if (!current.empty()) out.push_back(current);
    return out;
  }
  std::optional<std::string> dominantLanguage(std::string_view text, const std::set<std::string>&) const override {
    // Skips the blank that sentences() leaves at the front of every sentence but the first.
    const size_t start = text.find_first_not_of(' ');
    // When no blank follows, the count runs past the end and substr takes the rest, so a single
    // word is found too.
    const std::string first(text.substr(start, text.find(' ', start) - start));
    // The match is exact, with case and punctuation, so a test text has to begin its sentences
    // with one of these words to be recognised.
    static const std::map<std::string, std::string> table{{"Jag", "sv"}, {"I", "en"}, {"Jeg", "no"}};
    auto it = table.find(first);
    return it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

class TranslatorTest : public ::testing::Test {
 protected:
  FirstWords recognizer;
  ReadAloudPlan plan{recognizer};
};

// Two Swedish sentences outweigh one English one in characters, so the text as a whole counts as
// Swedish though it ends in English.
const std::string kSwedish = "Jag läser en lång svensk mening här nu. Jag läser en till mening här. I read English.";

TEST_F(TranslatorTest, SavedTarget_OnlyListedCodes) {
  test::TempDir dir;
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  // Nothing has been saved yet, which must read as no target.
  EXPECT_EQ(ReadAloudTranslator::savedTargetLanguage(defaults), std::nullopt);
  for (const char* unlisted : {"", "de"}) {
    // Put straight into the settings, past saveTargetLanguage, to show that reading checks the
    // code as well and does not trust what is stored.
    defaults.put(settings::kReadAloudTranslateTo, std::string(unlisted));
    EXPECT_EQ(ReadAloudTranslator::savedTargetLanguage(defaults), std::nullopt);
  }
  ReadAloudTranslator::saveTargetLanguage(defaults, "no");
  EXPECT_EQ(ReadAloudTranslator::savedTargetLanguage(defaults), "no");
  // Saving a code that is not offered clears the setting: the "no" saved just before is replaced
  // by an empty string, not kept.
  ReadAloudTranslator::saveTargetLanguage(defaults, "fr");
  EXPECT_EQ(defaults.get(settings::kReadAloudTranslateTo), "");
  // A code outside the list is its own name, and the same goes for menuTitle below.
  EXPECT_EQ(ReadAloudTranslator::languageName("de"), "de");
  EXPECT_EQ(ReadAloudTranslator::languageName("no"), "Norwegian");
  // The pill's menu names each in itself.
  std::vector<std::string> titles;
  // Collected in list order, so the comparison pins the order of the menu as well as its titles.
  for (const auto& t : ReadAloudTranslator::targetLanguages()) titles.push_back(ReadAloudTranslator::menuTitle(t.code));
  EXPECT_EQ(titles, (std::vector<std::string>{"Svenska", "Dansk", "English", "Norsk"}));
  EXPECT_EQ(ReadAloudTranslator::menuTitle("de"), "de");
}

TEST_F(TranslatorTest, TheListedNamesFollowTheInterfaceButTheMenuTitlesDoNot) {
  // Switches the interface for the whole process, not just for this test.
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  std::vector<std::string> names, titles;
  for (const auto& t : ReadAloudTranslator::targetLanguages()) {
    names.push_back(ReadAloudTranslator::languageName(t.code));
    titles.push_back(ReadAloudTranslator::menuTitle(t.code));
  }
  // Set back before the checks, so that other tests, such as the one expecting "Norwegian", find
  // the English interface whatever happens below.
  interface_text::use("en", {});
  EXPECT_EQ(names, (std::vector<std::string>{"Svenska", "Danska", "Engelska", "Norska"}));
  EXPECT_EQ(titles, (std::vector<std::string>{"Svenska", "Dansk", "English", "Norsk"}));
}

TEST_F(TranslatorTest, NeedsTranslation_GoesByTheLanguageWithMostCharacters) {
  // A missing target means that no translation is chosen. The expected answer is true only when
  // the target is an offered one and the text's main language is known and differs from it.
  struct Case {
    std::string text;
    std::optional<std::string> target;
    bool needed;
  };
  const Case cases[] = {
      {kSwedish, "en", true},  // mostly Swedish, one English sentence
      {kSwedish, "sv", false},
      {"Jeg leser dette høyt for deg nå.", "da", true},  // Norwegian for a Danish listener
      {"Okänt ord. Ett till. Igen.", "en", false},       // nothing recognised
      {kSwedish, std::nullopt, false},
      {kSwedish, "de", false},  // not an offered target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " → " + c.target.value_or("none"));
    EXPECT_EQ(ReadAloudTranslator::needsTranslation(plan, c.text, c.target), c.needed);
  }
}

TEST(ReadAloudTranslatorTest, ModeFor_BuiltInModesForSwedishAndEnglishOnly) {
  // Danish and Norwegian are offered as targets too, but have no mode of their own, and modeFor
  // says so with nullopt instead of falling back to another language's mode.
  const std::pair<std::string, std::optional<ai::CleanupMode>> targets[] = {{"sv", ai::CleanupMode::TranslateToSv},
                                                                            {"en", ai::CleanupMode::TranslateToEn},
                                                                            {"da", std::nullopt},
                                                                            {"no", std::nullopt}};
  for (const auto& [target, mode] : targets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(ReadAloudTranslator::modeFor(target), mode);
  }
}

TEST(ReadAloudTranslatorTest, Finish_TurnsTheCloudsReplyIntoWhatIsRead) {
  struct Case {
    const char* name;
    // Holds either the service's text or its error, so failures and answers go through the same
    // table.
    Result<std::string> reply;
    Outcome outcome;
  };
  const Case cases[] = {
      // A failed service reads the text as written; blanks read it in its own language.
      {"failed", fail(ai::CleanupErrorKind::Network, "timed out"), Outcome::asWritten(kSwedish, Why::failed)},
      {"blank", std::string(" \n\t "), Outcome::read(kSwedish)},
      {"answered", std::string("\n  Translated text. \n"), Outcome::read("Translated text.", "en")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The original text is passed along because two of the three outcomes read it. Only a real
    // answer is trimmed and carries the target language; the blank reply carries none, and the
    // failed one carries its reason.
    EXPECT_EQ(ReadAloudTranslator::finish(c.reply, kSwedish, "en"), c.outcome);
  }
}

}  // namespace
}  // namespace dorvu::readaloud
