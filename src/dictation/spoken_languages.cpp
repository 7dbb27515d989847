/*
 * Turns the user's main and also-spoken languages into picker entries and speech model ids. The
 * comma-separated setting is parsed into offered codes; such codes then order the picker, or go
 * through engines::defaultModelID to give the models to fetch. The functions keep no state besides
 * one constant table. Repeats are dropped by a linear search that keeps the first occurrence, so
 * the order of the input decides the order of the result.
 */
#include "dictation/spoken_languages.h"

#include <algorithm>

#include "engines/model_locations.h"

namespace dorvu::dictation {

namespace {

bool offered(std::string_view code) {
  const auto& list = offeredLanguages();
  return std::any_of(list.begin(), list.end(), [&](const OfferedLanguage& l) { return l.code == code; });
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

const std::vector<OfferedLanguage>& offeredLanguages() {
  static const std::vector<OfferedLanguage> list = {
      {"sv", "Svenska"},  {"no", "Norsk"},      {"da", "Dansk (new)"}, {"en", "English"},   {"de", "Deutsch"},
      {"fr", "Français"}, {"es", "Español"},    {"it", "Italiano"},    {"pt", "Português"}, {"nl", "Nederlands"},
      {"pl", "Polski"},   {"uk", "Українська"}, {"ru", "Русский"}};
  return list;
}

std::vector<std::string> alsoSpokenLanguages(const std::optional<std::string>& setting, std::string_view main) {
  std::vector<std::string> out;
  const std::string_view text = setting ? std::string_view(*setting) : std::string_view();
  size_t from = 0;
  // With `<=`, empty text or a trailing comma gives one last empty piece, which the check below
  // drops.
  while (from <= text.size()) {
    // A missing comma gives npos, cut down to the text's length. For "en,de" the pieces are 0 to 2
    // and 3 to 5; then `from` is 6 and the loop ends.
    const size_t comma = std::min(text.find(',', from), text.size());
    const std::string_view piece = text.substr(from, comma - from);
    if (!piece.empty() && piece != main && offered(piece) && !contains(out, piece)) out.emplace_back(piece);
    from = comma + 1;
  }
  return out;
}

std::vector<OfferedLanguage> languageChoices(std::string_view main, const std::vector<std::string>& also) {
  std::vector<std::string> chosen{std::string(main)};
  for (const auto& code : also)
    if (code != main) chosen.push_back(code);
  std::vector<OfferedLanguage> out;
  // A code that is not on offer matches no entry here, so it adds nothing to the list.
  for (const auto& code : chosen)
    for (const auto& l : offeredLanguages())
      if (l.code == code && std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  for (const auto& l : offeredLanguages())
    if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  return out;
}

std::vector<std::string> speechModelIDs(const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  for (const auto& code : languages) {
    auto id = engines::defaultModelID(code);
    if (!contains(out, id)) out.push_back(std::move(id));
  }
  return out;
}

std::vector<std::string> modelDownloadOrder(std::string_view main, const std::vector<std::string>& also) {
  std::vector<std::string> languages{std::string(main)};
  languages.insert(languages.end(), also.begin(), also.end());
  return speechModelIDs(languages);
}

std::vector<std::string> extraSpeechModelIDs(std::string_view main, const std::vector<std::string>& also,
                                             std::string_view selected) {
  std::vector<std::string> rest;
  for (const auto& code : also)
    if (code != main) rest.push_back(code);
  if (rest.empty()) return {};
  auto ids = speechModelIDs(rest);
  // Removing the selected model can leave the list empty, when one model serves all the extra
  // languages.
  std::erase(ids, std::string(selected));
  return ids;
}

}  // namespace dorvu::dictation
