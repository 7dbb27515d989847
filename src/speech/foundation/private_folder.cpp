/*
 * Walks up from the requested folder collecting missing levels, then creates them from the
 * outermost inwards, since mkdir makes one level at a time.
 */
#include "speech/foundation/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace sonvexa {

bool createPrivateDirectories(const std::filesystem::path& folder, std::error_code& ec) {
  ec.clear();
  if (folder.empty()) return true;
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    std::error_code probe;
    if (std::filesystem::exists(p, probe)) break;
    missing.push_back(p);
    // A root path is its own parent, so without this stop the walk would not end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      // Something else may have created it since the probe; its mode is left alone.
      if (errno == EEXIST) continue;
      ec = std::error_code(errno, std::generic_category());
      return false;
    }
    ::chmod(it->c_str(), 0700);  // mkdir honours the umask
  }
  // Also catches an existing non-directory at this path.
  if (!std::filesystem::is_directory(folder, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  return true;
}

}  // namespace sonvexa
