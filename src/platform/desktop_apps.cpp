/*
 * Builds the list of folders that hold desktop entries from the XDG environment, finds an id's
 * entry file in them and reads single keys from it. The caller carries data between the steps: the
 * folders go into the search, and the path it returns goes into the reader. Nothing is cached, so
 * each call looks at the environment or the disk again.
 */
#include "platform/desktop_apps.h"

#include <cstdlib>
#include <fstream>

namespace dorvu::desktop {

namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxEntryLine = 64 * 1024;

fs::path envPath(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? fs::path(v) : fallback;
}
}  // namespace

std::vector<fs::path> applicationFolders() {
  const char* home = std::getenv("HOME");
  std::vector<fs::path> folders{envPath("XDG_DATA_HOME", fs::path(home ? home : "/") / ".local/share") /
                                "applications"};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(':', start);
    const std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Relative entries are skipped, as the base-directory rules say.
    if (!dir.empty() && dir.front() == '/') folders.push_back(fs::path(dir) / "applications");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return folders;
}

std::optional<fs::path> desktopEntryPath(const std::string& id, const std::vector<fs::path>& folders) {
  if (id.empty() || id.front() == '.' || id.find('/') != std::string::npos || !id.ends_with(".desktop"))
    return std::nullopt;
  std::string nested = id;
  // Every dash turns into a slash at once: kde4-kate.desktop is also tried as kde4/kate.desktop.
  // The 8 characters of the suffix stay out of the loop.
  for (size_t i = 0; i + 8 < nested.size(); ++i)
    if (nested[i] == '-') nested[i] = '/';
  for (const auto& folder : folders) {
    for (const auto& name : {id, nested}) {
      // With an error code, a folder that is missing or unreadable counts as no match instead of
      // throwing.
      std::error_code ec;
      if (fs::is_regular_file(folder / name, ec)) return folder / name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> desktopEntryValue(const fs::path& entry, const std::string& key) {
  std::ifstream in(entry);
  std::string line;
  bool mainGroup = false;
  // The equals sign keeps Name from matching a line that starts with Name[de]=.
  const std::string prefix = key + "=";
  while (std::getline(in, line)) {
    if (line.size() > kMaxEntryLine) continue;
    if (!line.empty() && line.front() == '[') mainGroup = line == "[Desktop Entry]";
    else if (mainGroup && line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace dorvu::desktop
