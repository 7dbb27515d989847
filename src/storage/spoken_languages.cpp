/*
 * Chooses phrase tables from language codes: a dictation code must match exactly, an interface
 * code by its first two letters, and the lists put the dictation side first without repeating a
 * table.
 */
#include "storage/spoken_languages.h"

#include <algorithm>

namespace dorvu {

std::string_view phraseTableOf(std::string_view dictationLanguage) {
  // Returns the literal, not the argument, so the view outlives the caller's string.
  for (std::string_view table : {"sv", "no", "en"})
    if (dictationLanguage == table) return table;
  return {};
}

std::string_view interfaceTableOf(std::string_view interfaceLanguage) {
  // "sv", "sv-SE", "sv_SE.UTF-8": the interface has Swedish and English only.
  return interfaceLanguage.substr(0, 2) == "sv" ? "sv" : "en";
}

std::vector<std::string> spokenTables(std::string_view dictationLanguage, std::string_view interfaceLanguage) {
  const std::string_view own = phraseTableOf(dictationLanguage);
  std::vector<std::string> tables;
  if (own.empty()) tables = {"sv", "no", "en"};
  else tables = {std::string(own)};
  if (interfaceLanguage.empty()) return tables;
  const std::string shown(interfaceTableOf(interfaceLanguage));
  // Dictation "en" with interface "sv" gives en, sv.
  if (std::find(tables.begin(), tables.end(), shown) == tables.end()) tables.push_back(shown);
  return tables;
}

std::vector<std::string> exampleTables(std::string_view dictationLanguage, std::string_view interfaceLanguage) {
  std::vector<std::string> tables;
  if (const auto own = phraseTableOf(dictationLanguage); !own.empty()) tables.emplace_back(own);
  // Unlike in spokenTables, an empty interface language still adds "en".
  const std::string shown(interfaceTableOf(interfaceLanguage));
  if (std::find(tables.begin(), tables.end(), shown) == tables.end()) tables.push_back(shown);
  return tables;
}

}  // namespace dorvu
