#pragma once

#include <string>
#include <vector>

// Language names and translation targets of the subtitles.
namespace dorvu::subtitles {

struct SubtitleTranslation {
  // A language the subtitles can be translated into: its code and English name.
  struct Target {
    std::string code;
    std::string name;
    bool operator==(const Target&) const = default;
  };

  // sv Swedish, no Norwegian, ... ; any other code comes back unchanged.
  static std::string englishLanguageName(const std::string& code);
  // The name shown in the interface: Swedish names under a Swedish interface, else English.
  static std::string languageName(const std::string& code);
  // The targets offered for a film spoken in `code`: none unless it is one of the thirteen film
  // languages; otherwise en, sv, no, da, fi, nl, fr, de, it, pl, pt, es without the code itself.
  static std::vector<Target> targets(const std::string& code);
  // The thirteen languages a film may be spoken in, in menu order.
  static const std::vector<std::string>& filmLanguages();
  static bool isFilmLanguage(const std::string& code);

  // Whether the interface speaks Swedish; set once at start.
  static void setSwedishInterface(bool swedish);
  static bool swedishInterface();
};

}  // namespace dorvu::subtitles
