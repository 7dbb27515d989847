#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace dorvu {
struct Transcript;
}

// Language names and translation targets of the subtitles, and everything of a subtitle
// translation that crosses to the cloud function: the request values, the numbered text the
// lines travel in, the task bodies and the readers of a reply. Pure functions; any thread.
namespace dorvu::subtitles {

struct SubtitleTranslation {
  // A language the subtitles can be translated into: its code and English name.
  struct Target {
    std::string code;
    std::string name;
    bool operator==(const Target&) const = default;
  };

  // What is translated from where to where: the film's language, the target and the user's own
  // words about the film (may be empty).
  struct Direction {
    std::string source;
    Target target;
    std::string about;
    bool operator==(const Direction&) const = default;
  };

  // One line a fix request asks to have done again: its number in the part (from 1), the words
  // that stayed in the film's language and the names the translated line lost.
  struct Redo {
    int line = 0;
    std::vector<std::string> words;
    std::vector<std::string> names;
    bool operator==(const Redo&) const = default;
  };

  // One request: translate the numbered lines (Lines), the same knowing the text around them and
  // their names (Context), or correct listed lines of an earlier translation (Fix).
  struct Request {
    enum class Kind { Lines, Context, Fix };
    Kind kind = Kind::Lines;
    std::string numbered;
    std::string before, after;       // Context
    std::vector<std::string> names;  // Context, Fix
    std::string translation;         // Fix
    std::vector<Redo> redo;          // Fix
    bool operator==(const Request&) const = default;
    static Request lines(std::string numbered) { return {Kind::Lines, std::move(numbered), {}, {}, {}, {}, {}}; }
  };

  // "1: text\n2: text": one line per subtitle, its line breaks turned into spaces.
  static std::string numbered(const std::vector<std::string>& texts);
  // The number and text of a numbered line ("- " or "* " may come first; ":", "." or ")" after
  // the number); nothing for any other line.
  static std::optional<std::pair<int64_t, std::string>> numberedLine(std::string_view line);
  // Exactly one line per original, or nothing when the reply cannot be read so: prose first,
  // a number out of range or twice, no last line, or more than one line in ten missing.
  static std::optional<std::vector<std::string>> readLines(std::string_view reply,
                                                           const std::vector<std::string>& originals);
  // The new texts of the asked lines; other numbers and empty texts are left out.
  static std::map<int, std::string> readFixReply(std::string_view reply, const std::vector<int>& lines);
  static bool hasNumberedLine(std::string_view reply);
  // The reply's lines, cut at every line break and trimmed of horizontal white space.
  static std::vector<std::string> replyLines(std::string_view reply);

  // The text shown before anything is sent, with the target's display name.
  static std::string consentText(const std::string& language);
  // Where the translated subtitle file is proposed: beside the video under its name when the
  // video is still there, else no folder and "<title> – yyyy-MM-dd.<code>.srt".
  static std::pair<std::optional<std::filesystem::path>, std::string> subtitleFileLocation(const Transcript& t,
                                                                                           const std::string& code);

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

// The body of the cloud task: "subtitles", "subtitles_context" or "subtitles_fix", the lines
// tag-escaped, the names capped, the film's description cut to 300 characters.
nlohmann::json makeSubtitleTaskBody(const SubtitleTranslation::Request& request,
                                    const SubtitleTranslation::Direction& direction);

}  // namespace dorvu::subtitles
