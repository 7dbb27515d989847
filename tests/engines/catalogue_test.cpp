/*
 * Compares the speech model catalogue with expected values written out by hand: order, sizes,
 * languages, ratings and labels. Models are reached by position in catalogue() or by id through
 * find, and most of the values compared come from methods on the model. Because labels depend on
 * the interface language, one test switches it and checks that a list obtained earlier keeps its
 * label.
 */
#include <gtest/gtest.h>

#include "engines/speech_model.h"

#include "support/swedish_interface.h"

namespace dorvu::engines {
namespace {

TEST(SpeechModelCatalogueTest, DerivedValues_MatchTheTable) {
  struct Case {
    const char* id;
    const char* sizeText;
    std::int64_t bytes;
    const char* shortName;
    std::set<std::string> languages;
  };
  // The last three size texts are the byte counts in millions, rounded: 590,586,999 gives 591 MB.
  // The kb and nb texts do not follow that rule, as 539,212,484 stands beside 515 MB, so one
  // column cannot be worked out from the other and both have to be entered.
  const Case cases[] = {
      {"kb-medium", "515 MB", 539'212'484, "KB medium", {"sv"}},
      {"kb-large", "1.0 GB", 1'081'140'203, "KB large", {"sv"}},
      {"nb-small", "165 MB", 175'209'680, "NB small", {"no", "nb", "nn"}},
      {"nb-medium", "515 MB", 539'212'484, "NB medium", {"no", "nb", "nn"}},
      {"nb-large", "1.0 GB", 1'081'140'203, "NB large", {"no", "nb", "nn"}},
      {"revovuvavo", "619 MB", 619'280'995, "Revovuvavo", {"sv"}},
      {"revovuvavo-da", "591 MB", 590'586'999, "Danish", {"da"}},
      {"parakeet-ultra",
       "555 MB",
       555'024'097,
       "Parakeet",
       {"en", "de", "fr", "es", "it", "pt", "nl", "pl", "uk", "ru"}},
  };
  // Stops the test when the sizes differ, as the loop would otherwise index past the end of a
  // shorter catalogue; a new model needs a row here.
  ASSERT_EQ(WhisperModel::catalogue().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.id);
    const WhisperModel& m = WhisperModel::catalogue()[i];
    EXPECT_EQ(m.id, c.id);  // catalogue order is the display order
    EXPECT_EQ(m.sizeText(), c.sizeText);
    EXPECT_EQ(m.downloadBytes(), c.bytes);
    EXPECT_EQ(m.shortName(), c.shortName);
    EXPECT_EQ(m.languages(), c.languages);
    EXPECT_FALSE(m.detailText().empty());
  }
}

// What the models say reaches the user on this computer: no other platform's hardware or names.
TEST(SpeechModelCatalogueTest, TextsNameNoOtherPlatform) {
  for (const auto& m : WhisperModel::catalogue()) {
    SCOPED_TRACE(m.id);
    // The search is for substrings with exact case, so a text containing "Machine" would fail on
    // "Mac".
    for (const std::string& text : {m.label, m.detailText()})
      for (const char* term : {"Apple", "Mac", "Neural Engine", "macOS", "Silicon"})
        EXPECT_EQ(text.find(term), std::string::npos) << text;
  }
}

TEST(SpeechModelCatalogueTest, Find_IsExactAndCaseSensitive) {
  EXPECT_FALSE(WhisperModel::find("KB-MEDIUM"));
  EXPECT_FALSE(WhisperModel::find(""));
  EXPECT_FALSE(WhisperModel::find("ggml-large-v3"));
  auto da = WhisperModel::find("revovuvavo-da");
  ASSERT_TRUE(da);
  EXPECT_EQ(da->forcedLanguage, "da");
  EXPECT_EQ(da->provider(), WhisperModel::Provider::Sonvexa);
  EXPECT_EQ(WhisperModel::find("nb-large")->provider(), WhisperModel::Provider::WhisperLocal);
}

TEST(SpeechModelCatalogueTest, UnknownKbSize_GivesEmptyDerivedValues) {
  WhisperModel odd{"kb-small", "x", WhisperModel::ModelFamily::Kb, "small", "sv"};
  EXPECT_EQ(odd.sizeText(), "");
  EXPECT_EQ(odd.downloadBytes(), 0);
  EXPECT_EQ(odd.detailText(), "");
  WhisperModel relabelled = odd;
  relabelled.label = "y";
  // The label takes part in equality, so the same model taken under two interface languages can
  // compare unequal.
  EXPECT_FALSE(odd == relabelled);
}

TEST(SpeechModelCatalogueTest, AccuracyLevel_RatesByTable) {
  struct Case {
    const char* id;
    const char* language;
    std::optional<int> level;
  };
  // The language is matched without regard to case, and no rating is different from a low one:
  // nb-small has none, even for its own "no".
  for (const Case& c :
       {Case{"kb-medium", "SV", 3}, Case{"kb-medium", "no", std::nullopt}, Case{"kb-large", "sv", 3},
        Case{"revovuvavo", "sv", 2}, Case{"revovuvavo", "da", std::nullopt}, Case{"revovuvavo-da", "da", 2},
        Case{"parakeet-ultra", "sv", 2}, Case{"parakeet-ultra", "IT", 3}, Case{"parakeet-ultra", "ja", std::nullopt},
        Case{"nb-small", "no", std::nullopt}}) {
    SCOPED_TRACE(std::string(c.id) + "/" + c.language);
    EXPECT_EQ(WhisperModel::find(c.id)->accuracyLevel(c.language), c.level);
  }
}

TEST(SpeechModelCatalogueTest, RawValues) {
  using F = WhisperModel::ModelFamily;
  // Raw values are fixed texts apart from the enumerator names: Sonvexa gives "coreML".
  EXPECT_EQ(rawValue(F::Revovuvavo), "Swedish (Devud)");
  EXPECT_EQ(rawValue(WhisperModel::Provider::Sonvexa), "coreML");
}

// The labels are shown in the interface's language, and a list handed out before a change of
// language keeps its own.
TEST(SpeechModelCatalogueTest, LabelsFollowTheInterfacesLanguage) {
  // Held across the switch: a catalogue relabelled in place would change the entries this
  // reference shows.
  const auto& english = WhisperModel::catalogue();
  test::inBothLanguages([&](bool swedish) {
    EXPECT_EQ(WhisperModel::find("revovuvavo")->label,
              swedish ? "Revovuvavo: svenska direkt" : "Revovuvavo: instant Swedish");
    EXPECT_EQ(WhisperModel::find("parakeet-ultra")->label,
              swedish ? "Parakeet Ultra: engelska och 23 till" : "Parakeet Ultra: English and 23 more");
    EXPECT_EQ(WhisperModel::catalogue().size(), english.size());
  });
  EXPECT_EQ(english.front().label, "KB medium: more accurate on dialects");
}

}  // namespace
}  // namespace dorvu::engines
