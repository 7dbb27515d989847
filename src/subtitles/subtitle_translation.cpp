#include "subtitles/subtitle_translation.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace dorvu::subtitles {

namespace {

std::atomic<bool> g_swedish{false};

const std::map<std::string, std::string>& englishNames() {
  static const std::map<std::string, std::string> names{
      {"sv", "Swedish"},    {"no", "Norwegian"}, {"da", "Danish"},    {"fi", "Finnish"}, {"en", "English"},
      {"nl", "Dutch"},      {"fr", "French"},    {"de", "German"},    {"it", "Italian"}, {"pl", "Polish"},
      {"pt", "Portuguese"}, {"es", "Spanish"},   {"uk", "Ukrainian"}, {"ru", "Russian"}};
  return names;
}

// The names a Swedish interface shows, in the lower case Swedish writes languages in. Norwegian
// is named as the written language that is meant, bokmål.
const std::map<std::string, std::string>& swedishNames() {
  static const std::map<std::string, std::string> names{
      {"sv", "svenska"},      {"no", "norskt bokmål"}, {"da", "danska"},    {"fi", "finska"},     {"en", "engelska"},
      {"nl", "nederländska"}, {"fr", "franska"},       {"de", "tyska"},     {"it", "italienska"}, {"pl", "polska"},
      {"pt", "portugisiska"}, {"es", "spanska"},       {"uk", "ukrainska"}, {"ru", "ryska"}};
  return names;
}

}  // namespace

std::string SubtitleTranslation::englishLanguageName(const std::string& code) {
  const auto it = englishNames().find(code);
  return it == englishNames().end() ? code : it->second;
}

std::string SubtitleTranslation::languageName(const std::string& code) {
  if (g_swedish) {
    const auto it = swedishNames().find(code);
    if (it != swedishNames().end()) return it->second;
  }
  return englishLanguageName(code);
}

const std::vector<std::string>& SubtitleTranslation::filmLanguages() {
  static const std::vector<std::string> codes{"sv", "no", "da", "en", "de", "fr", "es",
                                              "it", "pt", "nl", "pl", "uk", "ru"};
  return codes;
}

bool SubtitleTranslation::isFilmLanguage(const std::string& code) {
  const auto& codes = filmLanguages();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::vector<SubtitleTranslation::Target> SubtitleTranslation::targets(const std::string& code) {
  std::vector<Target> out;
  if (!isFilmLanguage(code)) return out;
  for (const char* c : {"en", "sv", "no", "da", "fi", "nl", "fr", "de", "it", "pl", "pt", "es"})
    if (code != c) out.push_back({c, englishLanguageName(c)});
  return out;
}

void SubtitleTranslation::setSwedishInterface(bool swedish) { g_swedish = swedish; }
bool SubtitleTranslation::swedishInterface() { return g_swedish; }

}  // namespace dorvu::subtitles
