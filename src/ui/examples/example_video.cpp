/*
 * Finds the example film among the program's files and keeps a copy of it in the data folder,
 * comparing sizes to tell whether a new copy is due. The optional path from bundledFilm can go
 * straight into prepare, where none ends the work at once. File-system failures arrive as error
 * codes and leave these functions as none, not as exceptions.
 */
#include "ui/examples/example_video.h"

#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "subtitles/setting_keys.h"

namespace dorvu::ui::ExampleVideo {

namespace fs = std::filesystem;

std::optional<fs::path> bundledFilm(const fs::path& programFolder) {
  // For a program folder "/opt/dorvu/bin" this is
  // "/opt/dorvu/share/dorvu/Examples/example-video.mp4". With a trailing slash parent_path() would
  // drop only the slash.
  const fs::path film = programFolder.parent_path() / "share" / "dorvu" / "Examples" / "example-video.mp4";
  std::error_code ec;
  if (!fs::is_regular_file(film, ec)) return std::nullopt;
  return film;
}

fs::path destination(const fs::path& dataFolder) { return dataFolder / "Examples" / "Dorvu example video.mp4"; }

std::optional<uintmax_t> fileSize(const fs::path& file) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

std::optional<fs::path> prepare(const std::optional<fs::path>& film, const fs::path& dataFolder, UserDefaults& defaults,
                                const LogSink& log) {
  if (!film) return std::nullopt;
  const fs::path target = destination(dataFolder);
  auto fail = [&log](const std::string& why) -> std::optional<fs::path> {
    if (log) log(LogLevel::Warn, "ExampleVideo: could not copy the example film: " + why);
    return std::nullopt;
  };
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec || !fs::is_directory(target.parent_path(), ec)) return fail(ec ? ec.message() : "Examples is not a folder");
  // Both sizes unreadable counts as the same: nothing better can be known.
  if (fileSize(target) != fileSize(*film)) {
    // In the target's own folder, so the rename stays on one file system.
    const fs::path temporary = target.parent_path() / ("." + Uuid::random().uppercased() + ".mp4");
    fs::copy_file(*film, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      // The clean-up's own result would take the place of the copy's reason.
      const std::string why = ec.message();
      fs::remove(temporary, ec);
      return fail(why);
    }
    fs::rename(temporary, target, ec);
    if (ec) {
      const std::string why = ec.message();
      fs::remove(temporary, ec);
      return fail(why);
    }
  }
  // Reached with a fresh copy and with one kept, but not after a failure.
  defaults.put(settings::kExampleVideoTried, true);
  return target;
}

}  // namespace dorvu::ui::ExampleVideo
