/*
 * Holds the list of languages on offer, built on the first call and shared by reference
 * afterwards, and looks up labels in it by code.
 */
#include "ui/kit/offered_languages.h"

namespace dorvu::ui {

const std::vector<LanguageOption>& offeredLanguages() {
  static const std::vector<LanguageOption> all = {
      {"sv", "Svenska"},  {"no", "Norsk"},      {"da", "Dansk (new)"}, {"en", "English"},   {"de", "Deutsch"},
      {"fr", "Français"}, {"es", "Español"},    {"it", "Italiano"},    {"pt", "Português"}, {"nl", "Nederlands"},
      {"pl", "Polski"},   {"uk", "Українська"}, {"ru", "Русский"}};
  return all;
}

std::string languageLabel(std::string_view code) {
  for (const auto& l : offeredLanguages())
    if (l.code == code) return l.label;
  // An unlisted code serves as its own label.
  return std::string(code);
}

}  // namespace dorvu::ui
