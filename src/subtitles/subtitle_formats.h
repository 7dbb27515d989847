#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "subtitles/subtitle_builder.h"

// Cue lists written as SRT and WebVTT text, and SRT files read back with the checks of a file
// the user brings for a film.
namespace dorvu::subtitles {

struct SubtitleText {
  // "hh:mm:ss" + separator + "mmm", whole milliseconds rounded half away from zero; negative
  // times count as 0; hours grow wider past 99.
  static std::string timeText(double seconds, std::string_view separator);
  static std::string srtBlock(size_t index, const SubtitleBuilder::Cue& cue);
  static std::string srt(const std::vector<SubtitleBuilder::Cue>& cues);
  static std::string vtt(const std::vector<SubtitleBuilder::Cue>& cues);
};

// Why an .srt file is refused; `message()` is what the user reads.
struct SRTProblem {
  enum class Kind { Unreadable, EndsBeforeItStarts, AfterFilm, Empty, NotUTF8, TooLarge };
  Kind kind = Kind::Empty;
  int64_t line = 0;    // Unreadable: counted from 1
  int64_t number = 0;  // EndsBeforeItStarts, AfterFilm: the cue's number
  double at = 0;       // AfterFilm: the cue's start
  double film = 0;     // AfterFilm: the film's length

  std::string message() const;
  Error error() const;
  // The problem an error of this reader carries; nothing for an error of another kind.
  static std::optional<SRTProblem> of(const Error& error);
  bool operator==(const SRTProblem&) const = default;
};

struct SRTFile {
  static constexpr uint64_t kMaxBytes = 5 * 1024 * 1024;

  // Cues sorted by start (speaker and label absent), with the number each had in the file.
  struct Read {
    std::vector<SubtitleBuilder::Cue> cues;
    std::vector<int64_t> numbers;
  };

  // Fails with an SRTProblem (see SRTProblem::of) or, when the file cannot be read, with the
  // file system's error.
  static Result<Read> read(const std::filesystem::path& path);
  // The text as decoded bytes of a file: UTF-16 with its mark, else UTF-8, else Windows-1252,
  // else Latin-1. Fails with NotUTF8 for a zero byte in text without a UTF-16 mark.
  static Result<std::string> decode(std::string_view bytes);
  static Result<Read> parse(std::string_view text);
  static std::optional<std::pair<double, double>> times(std::string_view line);
  static std::optional<double> seconds(std::string_view text);
  // Fails with EndsBeforeItStarts, or AfterFilm for a cue ending over 0.5 s past a known film.
  static Result<void> check(const std::vector<SubtitleBuilder::Cue>& cues, const std::vector<int64_t>& numbers,
                            std::optional<double> film);
};

}  // namespace dorvu::subtitles
