/*
 * Builds the speech model list for a dictation language from the catalogue: first the sections,
 * then the models in each. pickerSections() chooses the families and modelsIn() fills one of them;
 * both take the selected id so that the model in use stays visible after a change to a language it
 * does not serve. Languages are compared in lower case against the catalogue, but section titles
 * and the default model get the code as it was passed in.
 */
#include "engines/model_picker.h"

#include "engines/model_locations.h"
#include "platform/interface_text.h"

namespace dorvu::engines {

using Family = WhisperModel::ModelFamily;

namespace {

// Expects `lang` in lower case already, as pickerSections() passes it; the lookup itself does not
// fold case.
bool familyServes(Family family, const std::string& lang) {
  for (const auto& m : WhisperModel::catalogue())
    if (m.family == family && m.languages().count(lang)) return true;
  return false;
}

}  // namespace

std::string sectionTitle(Family family, std::string_view language) {
  switch (family) {
    case Family::Kb: return i18nc("Section title in the speech model picker", "Swedish: KB-Whisper");
    case Family::Nb: return i18nc("Section title in the speech model picker", "Norwegian: NB-Whisper");
    case Family::Ultra: return i18nc("Section title in the speech model picker", "Multilingual: Parakeet Ultra");
    // This family has models for two languages, so its title depends on the language; the other
    // titles ignore it.
    case Family::Revovuvavo:
      return language == "da" ? i18nc("Section title in the speech model picker", "Danish: Revovuvavo")
                              : i18nc("Section title in the speech model picker", "Swedish: Revovuvavo (fastest)");
    case Family::WhisperCpp: return i18nc("Section title in the speech model picker", "Added by hand: whisper.cpp");
  }
  return "";
}

std::string recommendation(std::string_view language) {
  const std::string fallback = defaultModelID(language);
  const std::string lang = lowerAscii(language);
  if (lang == "sv")
    return i18nc("Speech Models page: recommendation",
                 "For Swedish, use Revovuvavo: the text is there the instant you stop talking. Choose KB medium "
                 "instead if you speak a strong dialect and can wait a moment longer.");
  if (lang == "da")
    return i18nc(
        "Speech Models page: recommendation",
        "For Danish, use Revovuvavo for Danish, made by Devud: the text is there the instant you stop talking.");
  if (lang == "no" || lang == "nb" || lang == "nn")
    return i18nc("Speech Models page: recommendation",
                 "For Norwegian, use NB small. The larger NB models are worth it for noisy audio or a strong dialect.");
  // Asks the default model rather than a list of codes, so the advice follows the languages the
  // catalogue gives Ultra.
  if (auto m = WhisperModel::find(fallback); m && m->family == Family::Ultra)
    return i18nc("Speech Models page: recommendation",
                 "Use Parakeet Ultra. It is the model Dorvu has for this language, and it runs on this computer, so "
                 "the text arrives about as fast as you stop talking.");
  return i18nc(
      "Speech Models page: recommendation",
      "Dorvu has no model for this language. Pick Swedish, Norwegian, or one of the ten Parakeet Ultra covers.");
}

std::vector<PickerSection> pickerSections(std::string_view language, std::string_view selectedID) {
  const std::string lang = lowerAscii(language);
  std::vector<PickerSection> sections;
  // Keeps the selected model's family from getting a second section when it already serves the
  // language.
  auto has = [&](Family f) {
    for (const auto& s : sections)
      if (s.family == f) return true;
    return false;
  };
  for (Family f : {Family::Revovuvavo, Family::Kb, Family::Nb, Family::Ultra})
    if (familyServes(f, lang)) sections.push_back({sectionTitle(f, language), f});
  // The title follows the model's forced language, not the page's: a selected model that forces
  // "da" is headed "Danish: Revovuvavo" even while the page shows German.
  if (auto selected = WhisperModel::find(selectedID); selected && !has(selected->family))
    sections.push_back(
        {sectionTitle(selected->family, selected->forcedLanguage.value_or(std::string(language))), selected->family});
  if (sections.empty()) {
    // Reached only when no family serves the language and the selected id is unknown to
    // WhisperModel::find. The result is dereferenced directly, so each id defaultModelID() can
    // return has to be in the catalogue.
    const auto fallback = *WhisperModel::find(defaultModelID(language));
    sections.push_back({sectionTitle(fallback.family, language), fallback.family});
  }
  return sections;
}

std::vector<WhisperModel> modelsIn(Family family, std::string_view language, std::string_view selectedID) {
  const std::string lang = lowerAscii(language);
  std::vector<WhisperModel> out;
  // The selected model is listed even when it does not serve the language, but only under its own
  // family. The order is the catalogue's.
  for (const auto& m : WhisperModel::catalogue())
    if (m.family == family && (m.languages().count(lang) || m.id == selectedID)) out.push_back(m);
  return out;
}

}  // namespace dorvu::engines
