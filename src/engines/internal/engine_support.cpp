/*
 * Links the engines to the application log and finds files relative to the running executable.
 */
#include "engines/internal/engine_support.h"

#include <system_error>

#include "storage/dorvu_logger.h"

namespace dorvu::engines::internal {

void applicationLog(LogLevel level, const std::string& message) {
  // The level is converted by its number, so both enumerations must keep the same order.
  DorvuLogger::shared().log(static_cast<DorvuLogger::Level>(level), message);
}

std::filesystem::path executableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : exe.parent_path();
}

std::filesystem::path resourceFile(const std::string& name) {
  std::vector<std::filesystem::path> candidates;
  // An unknown folder is skipped, as it would make the paths relative to the working directory.
  if (auto folder = executableFolder(); !folder.empty()) {
    candidates.push_back(folder / "resources" / name);
    candidates.push_back(folder.parent_path() / "share" / "dorvu" / name);
  }
  // Added unconditionally, so front() below has an element.
  candidates.push_back(std::filesystem::path("/usr/share/dorvu") / name);
  std::error_code ec;
  for (const auto& c : candidates)
    if (std::filesystem::exists(c, ec)) return c;
  return candidates.front();
}

}  // namespace dorvu::engines::internal
