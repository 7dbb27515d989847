/*
 * Finds the bundle folder relative to the running executable and resolves files inside it.
 * resource() goes through bundle(), which searches the candidate folders in order until one search
 * succeeds and then answers from a static shared by all threads. Lookup failures come back as
 * error results.
 */
#include "speech/foundation/package_resources.h"

#include <mutex>
#include <string>

namespace sonvexa {
namespace {

std::filesystem::path executableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

std::vector<std::filesystem::path> PackageResources::candidateFolders() {
  const auto exe = executableFolder();
  if (exe.empty()) return {};
  // For /opt/app/bin/tool, exe is /opt/app/bin, so the order is /opt/app/share/dorvu,
  // /opt/app/share/sonvexa, /opt/app/bin.
  return {exe.parent_path() / "share" / "dorvu", exe.parent_path() / "share" / "sonvexa", exe};
}

std::optional<std::filesystem::path> PackageResources::findBundle(
    const std::vector<std::filesystem::path>& candidates) {
  const std::string folder = std::string(bundleName) + ".bundle";
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing, so the search moves on.
    if (!std::filesystem::is_directory(candidate, ec)) continue;
    const auto bundle = candidate / folder;
    if (std::filesystem::is_directory(bundle, ec)) return bundle;
  }
  return std::nullopt;
}

Result<std::filesystem::path> PackageResources::bundle() {
  // One thread looks while the others wait; a bundle once found is kept.
  static std::mutex mutex;
  static std::optional<std::filesystem::path> found;
  std::lock_guard lock(mutex);
  // A failed search leaves this empty, which is what lets the next call search again.
  if (!found) found = findBundle(candidateFolders());
  if (!found) {
    return fail(PackageResourcesError::BundleNotFound, "unable to find bundle named " + std::string(bundleName),
                "installation fault");
  }
  return *found;
}

Result<std::filesystem::path> PackageResources::resource(std::string_view name, std::string_view extension) {
  auto b = bundle();
  if (!b) return b;
  // The dot is added only with an extension: "vocab" and "json" give "vocab.json", "vocab" and ""
  // give "vocab".
  auto file = *b / (std::string(name) + (extension.empty() ? "" : "." + std::string(extension)));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    return fail(PackageResourcesError::ResourceNotFound,
                "The speech package resource \"" + file.filename().string() + "\" is missing.", file.string());
  }
  return file;
}

}  // namespace sonvexa
