/*
 * Answers questions about language codes: what a language is called, whether a film may be spoken
 * in it, and which languages its subtitles can be turned into. Two maps hold the names, one in
 * plain English and one of catalogue texts that are resolved at lookup. targets first asks
 * isFilmLanguage and then takes its names from the English map, so a new target code needs an
 * entry there or the bare code becomes its name. The flag for a Swedish interface is kept apart
 * and does not influence the lookups.
 */
#include "subtitles/subtitle_translation.h"

#include "platform/interface_text.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace dorvu::subtitles {

namespace {

// Atomic, so that one thread can read it while another sets it; false until setSwedishInterface is
// called.
std::atomic<bool> g_swedish{false};

// Built at the first call and kept for the whole run, so the returned reference stays valid. fi is
// here as a target only, uk and ru as film languages only.
const std::map<std::string, std::string>& englishNames() {
  static const std::map<std::string, std::string> names{
      {"sv", "Swedish"},    {"no", "Norwegian"}, {"da", "Danish"},    {"fi", "Finnish"}, {"en", "English"},
      {"nl", "Dutch"},      {"fr", "French"},    {"de", "German"},    {"it", "Italian"}, {"pl", "Polish"},
      {"pt", "Portuguese"}, {"es", "Spanish"},   {"uk", "Ukrainian"}, {"ru", "Russian"}};
  return names;
}

// The names the interface shows, from its catalogue. Swedish writes them in lower case, and
// names Norwegian as the written language that is meant, bokmål.
const std::map<std::string, LazyText>& shownNames() {
  // The map is built once, so it stores LazyText and not finished strings; languageName runs i18n
  // at each call.
  static const std::map<std::string, LazyText> names{{"sv", i18ncLazy("Subtitle language name", "Swedish")},
                                                     {"no", i18ncLazy("Subtitle language name", "Norwegian")},
                                                     {"da", i18ncLazy("Subtitle language name", "Danish")},
                                                     {"fi", i18ncLazy("Subtitle language name", "Finnish")},
                                                     {"en", i18ncLazy("Subtitle language name", "English")},
                                                     {"nl", i18ncLazy("Subtitle language name", "Dutch")},
                                                     {"fr", i18ncLazy("Subtitle language name", "French")},
                                                     {"de", i18ncLazy("Subtitle language name", "German")},
                                                     {"it", i18ncLazy("Subtitle language name", "Italian")},
                                                     {"pl", i18ncLazy("Subtitle language name", "Polish")},
                                                     {"pt", i18ncLazy("Subtitle language name", "Portuguese")},
                                                     {"es", i18ncLazy("Subtitle language name", "Spanish")},
                                                     {"uk", i18ncLazy("Subtitle language name", "Ukrainian")},
                                                     {"ru", i18ncLazy("Subtitle language name", "Russian")}};
  return names;
}

}  // namespace

std::string SubtitleTranslation::englishLanguageName(const std::string& code) {
  const auto it = englishNames().find(code);
  return it == englishNames().end() ? code : it->second;
}

std::string SubtitleTranslation::languageName(const std::string& code) {
  const auto it = shownNames().find(code);
  return it == shownNames().end() ? code : i18n(it->second);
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
  // A code outside the film languages ends here with an empty list: fi gives none, although it is
  // a target itself.
  if (!isFilmLanguage(code)) return out;
  // These twelve codes set the order of the result. A film in en gets eleven targets, as its own
  // code is skipped; one in uk gets all twelve.
  for (const char* c : {"en", "sv", "no", "da", "fi", "nl", "fr", "de", "it", "pl", "pt", "es"})
    if (code != c) out.push_back({c, englishLanguageName(c)});
  return out;
}

void SubtitleTranslation::setSwedishInterface(bool swedish) { g_swedish = swedish; }
bool SubtitleTranslation::swedishInterface() { return g_swedish; }

}  // namespace dorvu::subtitles
