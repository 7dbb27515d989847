#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/log_sink.h"

namespace dorvu {
class UserDefaults;
}

// The short example film the subtitles page offers for a first try: copied from the program's
// files into the data folder's "Examples" folder, where the subtitle wizard works on the copy.
namespace dorvu::ui::ExampleVideo {

// The language spoken in the film: the wizard starts with it, whatever language it would start
// with otherwise.
inline constexpr const char* kSpokenLanguage = "sv";

// The film among the program's files: "share/dorvu/Examples/example-video.mp4" beside the
// program's folder; none when it is not there.
std::optional<std::filesystem::path> bundledFilm(const std::filesystem::path& programFolder);

// The copy's place: "<data folder>/Examples/Dorvu example video.mp4".
std::filesystem::path destination(const std::filesystem::path& dataFolder);

// The size of a file, none when it cannot be read.
std::optional<uintmax_t> fileSize(const std::filesystem::path& file);

// Copies the film (none: nothing happens, nothing is logged or stored) unless a copy of the same
// size is there already; the destination only ever receives a whole copy (a hidden temporary file
// renamed over it). Records "exampleVideoTried" and returns the copy, or logs the failure and
// returns none.
std::optional<std::filesystem::path> prepare(const std::optional<std::filesystem::path>& film,
                                             const std::filesystem::path& dataFolder, UserDefaults& defaults,
                                             const LogSink& log);

}  // namespace dorvu::ui::ExampleVideo
