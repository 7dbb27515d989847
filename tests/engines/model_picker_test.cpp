/*
 * Checks how the model menu is laid out for a dictation language and the model now selected, and
 * which advice goes with that language. pickerSections() gives the headed sections in order, and
 * the family of each goes into modelsIn() with the same language and selection, so the two
 * functions have to agree. recommendation() needs the language alone.
 */
#include <gtest/gtest.h>

#include "engines/model_picker.h"

namespace dorvu::engines {
namespace {

using Family = WhisperModel::ModelFamily;

std::vector<std::string> ids(const std::vector<WhisperModel>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

TEST(ModelPickerTest, SectionsAndTheirModels) {
  struct Case {
    const char* language;
    const char* selected;
    std::vector<PickerSection> sections;
    std::vector<std::vector<std::string>> models;
  };
  // The selection can add to what the language offers: Danish with kb-medium selected gets the
  // Swedish KB section, but with kb-medium alone in it, where Swedish lists kb-large too. The last
  // case has a section whose model list is empty.
  const std::vector<Case> cases{
      {"sv",
       "kb-medium",
       {{"Swedish: Revovuvavo (fastest)", Family::Revovuvavo}, {"Swedish: KB-Whisper", Family::Kb}},
       {{"revovuvavo"}, {"kb-medium", "kb-large"}}},
      {"da",
       "kb-medium",
       {{"Danish: Revovuvavo", Family::Revovuvavo}, {"Swedish: KB-Whisper", Family::Kb}},
       {{"revovuvavo-da"}, {"kb-medium"}}},
      {"da", "revovuvavo", {{"Danish: Revovuvavo", Family::Revovuvavo}}, {{"revovuvavo", "revovuvavo-da"}}},
      {"nn", "nb-small", {{"Norwegian: NB-Whisper", Family::Nb}}, {{"nb-small", "nb-medium", "nb-large"}}},
      {"en",
       "revovuvavo",
       {{"Multilingual: Parakeet Ultra", Family::Ultra}, {"Swedish: Revovuvavo (fastest)", Family::Revovuvavo}},
       {{"parakeet-ultra"}, {"revovuvavo"}}},
      {"ja", "revovuvavo", {{"Swedish: Revovuvavo (fastest)", Family::Revovuvavo}}, {{"revovuvavo"}}},
      {"ja", "parakeet-ultra", {{"Multilingual: Parakeet Ultra", Family::Ultra}}, {{"parakeet-ultra"}}},
      {"ja", "ggml-base", {{"Swedish: Revovuvavo (fastest)", Family::Revovuvavo}}, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + "/" + c.selected);
    const auto sections = pickerSections(c.language, c.selected);
    EXPECT_EQ(sections, c.sections);
    // EXPECT_EQ doesn't stop the test, so both sizes bound the loop in case the section counts
    // differ.
    for (std::size_t i = 0; i < sections.size() && i < c.models.size(); ++i)
      EXPECT_EQ(ids(modelsIn(sections[i].family, c.language, c.selected)), c.models[i]);
  }
}

TEST(ModelPickerTest, Recommendations) {
  // An upper-case code matches too, and checking the start alone leaves the rest of the wording
  // free.
  EXPECT_TRUE(recommendation("SV").starts_with("For Swedish, use Revovuvavo"));
  EXPECT_TRUE(recommendation("nb").starts_with("For Norwegian, use NB small."));
  EXPECT_TRUE(recommendation("en").starts_with("Use Parakeet Ultra."));
  EXPECT_TRUE(recommendation("ja").starts_with("Dorvu has no model for this language."));
}

}  // namespace
}  // namespace dorvu::engines
