// The translator before reading: which texts are translated, what Local Mode stops, which mode
// the service gets and how its answer becomes the text to read.
#include <gtest/gtest.h>

#include <map>

#include "ai/cleanup_error.h"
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
    if (!current.empty()) out.push_back(current);
    return out;
  }
  std::optional<std::string> dominantLanguage(std::string_view text, const std::set<std::string>&) const override {
    const size_t start = text.find_first_not_of(' ');
    const std::string first(text.substr(start, text.find(' ', start) - start));
    static const std::map<std::string, std::string> table{{"Jag", "sv"}, {"I", "en"}, {"Jeg", "no"}};
    auto it = table.find(first);
    return it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

struct Call {
  std::string text, target;
  std::optional<ai::CleanupMode> mode;
};

class TranslatorTest : public ::testing::Test {
 protected:
  FirstWords recognizer;
  ReadAloudPlan plan{recognizer};
  std::vector<Call> calls;
  Result<std::string> answer = std::string("translated");
  ReadAloudTranslator::Translate translate = [this](const std::string& text, const std::string& target,
                                                    std::optional<ai::CleanupMode> mode,
                                                    std::function<void(Result<std::string>)> done) {
    calls.push_back({text, target, mode});
    done(answer);
  };
  std::vector<Outcome> prepare(std::optional<std::string> target, bool local, const std::string& text) {
    std::vector<Outcome> out;
    ReadAloudTranslator(std::move(target), local, translate, plan).prepare(text, [&](const Outcome& o) {
      out.push_back(o);
    });
    return out;
  }
};

const std::string kSwedish = "Jag läser en lång svensk mening här nu. Jag läser en till mening här. I read English.";

TEST_F(TranslatorTest, SavedTarget_OnlyListedCodes) {
  test::TempDir dir;
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  EXPECT_EQ(ReadAloudTranslator::savedTargetLanguage(defaults), std::nullopt);
  for (const char* unlisted : {"", "de"}) {
    defaults.put(settings::kReadAloudTranslateTo, std::string(unlisted));
    EXPECT_EQ(ReadAloudTranslator::savedTargetLanguage(defaults), std::nullopt);
  }
  ReadAloudTranslator::saveTargetLanguage(defaults, "no");
  EXPECT_EQ(ReadAloudTranslator::savedTargetLanguage(defaults), "no");
  ReadAloudTranslator::saveTargetLanguage(defaults, "fr");
  EXPECT_EQ(defaults.get(settings::kReadAloudTranslateTo), "");
  EXPECT_EQ(ReadAloudTranslator::languageName("de"), "de");
  EXPECT_EQ(ReadAloudTranslator::languageName("no"), "Norwegian");
}

TEST_F(TranslatorTest, NeedsTranslation_GoesByTheLanguageWithMostCharacters) {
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

TEST_F(TranslatorTest, Prepare_TranslatesWithTheTargetsMode) {
  const std::pair<std::string, std::optional<ai::CleanupMode>> targets[] = {{"sv", ai::CleanupMode::TranslateToSv},
                                                                            {"en", ai::CleanupMode::TranslateToEn},
                                                                            {"da", std::nullopt},
                                                                            {"no", std::nullopt}};
  for (const auto& [target, mode] : targets) {
    SCOPED_TRACE(target);
    calls.clear();
    const std::string text = target == "sv" ? "I read this aloud for you now." : kSwedish;
    EXPECT_EQ(prepare(target, false, text), (std::vector<Outcome>{Outcome::read("translated", target)}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target, target);
    EXPECT_EQ(calls[0].mode, mode);
    EXPECT_EQ(calls[0].text, text);
  }
}

TEST_F(TranslatorTest, Prepare_OutcomesWithoutATranslation) {
  // Already in the target: read at once, and nothing tells of Local Mode.
  EXPECT_EQ(prepare("sv", true, kSwedish), (std::vector<Outcome>{Outcome::read(kSwedish)}));
  // Local Mode keeps the text on the computer.
  EXPECT_EQ(prepare("en", true, kSwedish), (std::vector<Outcome>{Outcome::asWritten(kSwedish, Why::localMode)}));
  EXPECT_TRUE(calls.empty());
  // A failed service reads the text as written; blanks read it in its own language.
  answer = fail(ai::CleanupErrorKind::Network, "timed out");
  EXPECT_EQ(prepare("en", false, kSwedish), (std::vector<Outcome>{Outcome::asWritten(kSwedish, Why::failed)}));
  answer = std::string(" \n\t ");
  EXPECT_EQ(prepare("en", false, kSwedish), (std::vector<Outcome>{Outcome::read(kSwedish)}));
  answer = std::string("\n  Translated text. \n");
  EXPECT_EQ(prepare("en", false, kSwedish), (std::vector<Outcome>{Outcome::read("Translated text.", "en")}));
}

}  // namespace
}  // namespace dorvu::readaloud
