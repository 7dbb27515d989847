/*
 * Checks three pure functions behind the setting for further spoken languages: the stored
 * comma-separated string becomes a list of codes, the codes order the language picker, and they
 * decide which speech models are still needed beside the selected one. The main language is passed
 * in separately in each step and must not turn up a second time among the others.
 */
#include <gtest/gtest.h>

#include "dictation/spoken_languages.h"
#include "engines/model_locations.h"

namespace dorvu::dictation::test {
namespace {

using Codes = std::vector<std::string>;

TEST(AlsoSpokenLanguages, TheSettingIsReadIntoOfferedCodesEachOnceWithoutTheMainOne) {
  struct Case {
    std::optional<std::string> setting;
    std::string main;
    Codes want;
  };
  // The first row loses three of its five codes: the second "en" is a repeat, "xx" is not offered
  // and "sv" is the main language. What remains keeps the order of the setting.
  const std::vector<Case> cases = {
      {"en,de,en,xx,sv", "sv", {"en", "de"}},
      {"en, de", "sv", {"en"}},  // exact match: a blank makes a code unknown
      {std::nullopt, "sv", {}},
      {",,,", "sv", {}},
      {"", "sv", {}},
      {"EN,de", "sv", {"de"}},  // no case folding
      {"sv,no,", "en", {"sv", "no"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<none>"));
    EXPECT_EQ(alsoSpokenLanguages(c.setting, c.main), c.want);
  }
}

TEST(AlsoSpokenLanguages, PickersListTheUsersLanguagesFirstThenTheRestInTableOrder) {
  auto names = [](const std::vector<OfferedLanguage>& list) {
    Codes out;
    for (const auto& l : list) out.push_back(l.name);
    return out;
  };
  const auto choices = languageChoices("sv", {"en", "de"});
  ASSERT_EQ(choices.size(), offeredLanguages().size());
  EXPECT_EQ(names(choices), (Codes{"Svenska", "English", "Deutsch", "Norsk", "Dansk (new)", "Français", "Español",
                                   "Italiano", "Português", "Nederlands", "Polski", "Українська", "Русский"}));
  // A main language that is not offered is skipped; an also-spoken code equal to main counts once.
  const auto odd = languageChoices("xx", {"ru", "xx", "ru"});
  // The full size shows that neither the unknown main language nor the repeated "ru" adds or costs
  // an entry.
  ASSERT_EQ(odd.size(), offeredLanguages().size());
  EXPECT_EQ(odd.front().code, "ru");
  EXPECT_EQ(odd[1].code, "sv");
}

TEST(AlsoSpokenLanguages, ExtraModelsAreThoseTheOtherLanguagesNeedBeyondTheSelectedOne) {
  const std::string english = engines::defaultModelID("en");
  // Four codes give three models, in the order they are first needed, as the second "sv" asks for
  // nothing new.
  EXPECT_EQ(speechModelIDs({"sv", "no", "sv", "da"}), (Codes{"revovuvavo", "nb-small", "revovuvavo-da"}));
  EXPECT_EQ(extraSpeechModelIDs("sv", {"no", "sv"}, "revovuvavo"), (Codes{"nb-small"}));
  // Every also-spoken language served by the selected model: nothing to offer.
  EXPECT_EQ(extraSpeechModelIDs("sv", {"en", "de"}, engines::defaultModelID("de")),
            english == engines::defaultModelID("de") ? Codes{} : Codes{english});
  EXPECT_TRUE(extraSpeechModelIDs("sv", {}, "revovuvavo").empty());
  // The selected model here is not the one listed for "sv" above, yet "sv" asks for no other: it
  // is the main language.
  EXPECT_TRUE(extraSpeechModelIDs("sv", {"sv"}, "kb-medium").empty());
}

}  // namespace
}  // namespace dorvu::dictation::test
