/*
 * Keeps one remembered folder for the whole process behind a mutex and checks that it still exists
 * each time a dialog asks, falling back to home and then to the root.
 */
#include "ui/kit/file_dialog_folder.h"

#include <cstdlib>
#include <mutex>

namespace dorvu::ui {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

std::optional<std::filesystem::path>& remembered() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

}  // namespace

std::filesystem::path fileDialogFolder(const std::optional<std::filesystem::path>& last,
                                       const std::filesystem::path& home) {
  std::error_code ec;
  // With the error_code overload a path that cannot be examined counts as no directory instead of
  // throwing.
  if (last && !last->empty() && std::filesystem::is_directory(*last, ec)) return *last;
  if (!home.empty() && std::filesystem::is_directory(home, ec)) return home;
  return std::filesystem::path("/");
}

std::filesystem::path fileDialogFolder() {
  const char* home = std::getenv("HOME");
  std::lock_guard g(lock());
  return fileDialogFolder(remembered(), home ? std::filesystem::path(home) : std::filesystem::path());
}

void rememberFileDialogChoice(const std::filesystem::path& chosen) {
  std::error_code ec;
  // A path that is no existing directory is taken for a file: "/a/b.txt" gives "/a", while a bare
  // "b.txt" has an empty parent and leaves the earlier folder remembered.
  const auto folder = std::filesystem::is_directory(chosen, ec) ? chosen : chosen.parent_path();
  if (folder.empty()) return;
  std::lock_guard g(lock());
  remembered() = folder;
}

}  // namespace dorvu::ui
