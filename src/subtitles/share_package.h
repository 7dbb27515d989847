#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "subtitles/subtitle_builder.h"

namespace dorvu::film {
struct TextSample;
}

// The share package of a subtitled film: one folder with a subtitle file per language, a film
// per language with the text burned into the picture, one film with every language as a
// subtitle track, and a read-me that says which file goes where.
namespace dorvu::subtitles {

// Why a film of the package was not made. Errors of the file system pass through unchanged.
enum class SharePackageError { ExportFailed, NoPicture };

Error exportFailed(const std::string& reason);  // "The film couldn't be made: " + reason
Error noPicture();                              // "The file has no picture to put the text on."

struct SharePackage {
  // The subtitles of one language.
  struct Language {
    std::string code;
    std::vector<SubtitleBuilder::Cue> cues;
    bool operator==(const Language&) const = default;
  };

  // One file of the package folder.
  struct Item {
    struct Kind {
      enum class Case { Srt, Film, AllLanguages, ReadMe };
      Case which = Case::ReadMe;
      std::string code;  // Srt and Film
      static Kind srt(std::string code) { return {Case::Srt, std::move(code)}; }
      static Kind film(std::string code) { return {Case::Film, std::move(code)}; }
      static Kind allLanguages() { return {Case::AllLanguages, {}}; }
      static Kind readMe() { return {Case::ReadMe, {}}; }
      bool operator==(const Kind&) const = default;
    };
    std::string name;  // inside the package folder, extension included
    Kind kind;
    bool operator==(const Item&) const = default;
  };

  struct Options {
    bool films = true;            // false: the subtitle files and the read-me only
    std::string language = "en";  // of the folder's name and the read-me: "sv" or English
    bool translated = false;      // the text also came from translation
    int threads = 0;              // of the film encoder; 0 lets it choose
    // After each item with the share done (0 to 1]; answering true stops the making (the caller
    // is gone), which then fails and leaves no folder.
    std::function<bool(double)> progress;
    // Asked before each frame of a film; true stops the making as above.
    std::function<bool()> cancelled;
  };

  static std::string baseName(std::string_view name);
  static std::string folderName(std::string_view name, const std::string& language);
  static std::vector<Item> items(std::string_view name, const std::vector<std::string>& codes, bool films,
                                 const std::string& language);
  static std::string swedishLanguageName(const std::string& code);
  static std::string readMeText(std::string_view name, const std::vector<Item>& items, const std::string& language,
                                bool translated);

  // Makes the package folder inside `parent` and answers its path. On any failure the folder
  // is removed with everything in it and the first error is passed on. Runs on the caller's
  // thread for as long as the films take.
  static Result<std::filesystem::path> make(const std::filesystem::path& film, std::string_view name,
                                            const std::vector<Language>& languages, const std::filesystem::path& parent,
                                            const Options& options);

  // The film with the cues burned into its picture, upright, its shorter side 1080 pixels.
  // `cancelled` is asked before each frame. Fails with NoPicture for a film without a picture.
  static Result<void> makeBurnedFilm(const std::filesystem::path& film, const std::vector<SubtitleBuilder::Cue>& cues,
                                     const std::filesystem::path& to, int threads = 0,
                                     const std::function<bool()>& cancelled = {});
  // A copy of the film, picture and sound untouched, with every language as a subtitle track.
  static Result<void> makeAllLanguagesFilm(const std::filesystem::path& film, const std::vector<Language>& languages,
                                           const std::filesystem::path& to);

  // A subtitle track's samples: a gapless run from 0 to `duration`, empty between cues; a cue
  // that starts before the previous one ends starts at that end, one that lies under an earlier
  // one or begins at or after the end is left out, one that runs past the end is cut there.
  struct TextSegment {
    double start = 0;
    double end = 0;
    std::string text;
    bool operator==(const TextSegment&) const = default;
  };
  static std::vector<TextSegment> textSamples(const std::vector<SubtitleBuilder::Cue>& cues, double duration);
  // The longest prefix of whole characters that fits in `maxBytes` of UTF-8.
  static std::string utf8Prefix(std::string_view text, size_t maxBytes);

  // The burned film's picture: the shorter side of the upright picture 1080, both sides even;
  // 1920 by 1080 when the size is unknown.
  struct Size {
    int width = 1920;
    int height = 1080;
    bool operator==(const Size&) const = default;
  };
  static Size renderSize(int naturalWidth, int naturalHeight, int rotation);
  // The nominal rate rounded, at most 60; 30 below 10 or when unknown.
  static int framesPerSecond(double nominal);
};

}  // namespace dorvu::subtitles
