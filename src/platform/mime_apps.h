#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Which installed programs open a MIME type (or a URL scheme, "x-scheme-handler/mailto"), as the
// desktop's associations say: the mimeapps.list files and the desktop entries' MimeType lists.
namespace dorvu::desktop {

struct Handler {
  std::string id;               // the desktop id, "thunderbird.desktop"
  std::filesystem::path entry;  // its desktop entry file
  std::string name;             // the entry's Name, else the id without ".desktop"
  bool operator==(const Handler&) const = default;
};

// Where the associations are read, most important first.
struct MimeSources {
  std::vector<std::filesystem::path> listFiles;   // mimeapps.list files, existing or not
  std::vector<std::filesystem::path> appFolders;  // folders of desktop entries

  // The desktop's own: the desktop-specific and the plain mimeapps.list of $XDG_CONFIG_HOME,
  // $XDG_CONFIG_DIRS and the applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, and
  // those applications folders.
  static MimeSources current();
};

// The programs that open `type`: the default first, then the added associations, then the
// entries that list the type, each once. Associations the files remove are left out, and so is
// an id without a usable entry (missing, hidden, not an application, or without a command).
std::vector<Handler> handlersOf(const std::string& type, const MimeSources& sources);
// The first default of the most important file that names a usable entry.
std::optional<Handler> defaultHandlerOf(const std::string& type, const MimeSources& sources);

// The entry's command with `url` in place of its field codes, split into arguments as the
// desktop entry rules say; nothing when the command cannot be read.
std::optional<std::vector<std::string>> commandFor(const std::filesystem::path& entry, const std::string& url);
std::optional<std::vector<std::string>> splitExec(const std::string& exec, const std::string& url);

// Starts the program without a shell (so no text of ours is ever read as a command line) and
// reaps it on a thread of its own; false when it could not be started.
bool launchDetached(const std::vector<std::string>& argv);

}  // namespace dorvu::desktop
