/*
 * Judges, prepares and removes the model folders on disk. A folder is tied to a revision by a
 * marker file: prepareCacheDirectory asks isRevisionCurrent, wipes the folder on a mismatch and
 * writes a new marker, so it has to run before files are placed there. The missing-file functions
 * then report what is still to be fetched. Deletions work on whole folder trees.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "speech/models/internal/log.h"
#include "speech/foundation/private_folder.h"
#include "speech/models/internal/paths.h"
#include "speech/models/internal/text.h"
#include "speech/models/model_hub.h"

namespace sonvexa::models::ModelHub {
namespace fs = std::filesystem;
namespace {

bool endsWith(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

bool present(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present. A failed lookup
  // yields a status that exists() reports as false, without throwing.
  return fs::exists(fs::symlink_status(p, ec));
}

bool holdsPartialFile(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // One leftover anywhere below the folder is enough, for example "weights/weight.bin.partial".
    if (it->path().extension() == ".partial") return true;
  }
  return false;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  return home ? fs::path(home) : fs::path();
}

// The folder that stands in for Application Support.
fs::path dataFolder() {
  // An XDG_DATA_HOME that is set but empty is treated like an unset one.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
  const fs::path home = homeFolder();
  return home.empty() ? fs::path() : home / ".local" / "share";
}

}  // namespace

std::vector<std::string> missingModelFiles(const ModelNames::NameSet& names, const fs::path& folder) {
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    const fs::path p = folder / name;
    if (endsWith(name, ".mlmodelc")) {
      // Validation looks only at the top of the model folder; the search for partial files covers
      // the nested ones.
      if (!validateModelFolder(p, name) || holdsPartialFile(p)) missing.push_back(name);
    } else if (!present(p)) {
      missing.push_back(name);
    }
  }
  return sorted(std::move(missing));
}

std::vector<std::string> missingFiles(const ModelNames::NameSet& names, const fs::path& folder) {
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (!present(folder / name)) missing.push_back(name);
  }
  return sorted(std::move(missing));
}

Result<void> validateModelFolder(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  // Absence is tested first so that it is reported as NoSuchFile; a plain file at the path or a
  // folder without its "coremldata.bin" is CorruptFile.
  if (!fs::exists(folder, ec)) {
    return fail(HubError::fileSystem(FileFailure::NoSuchFile, folder.string(), "Model file not found: " + name));
  }
  if (!fs::is_directory(folder, ec)) {
    return fail(
        HubError::fileSystem(FileFailure::CorruptFile, folder.string(), "Model path is not a directory: " + name));
  }
  if (!present(folder / "coremldata.bin")) {
    internal::downloadLogger().error("Missing coremldata.bin in " + name);
    return fail(HubError::fileSystem(FileFailure::CorruptFile, (folder / "coremldata.bin").string(),
                                     "Missing coremldata.bin in model: " + name));
  }
  return {};
}

bool isRevisionCurrent(const fs::path& folder, const std::string& revision) {
  std::ifstream in(folder / std::string(kRevisionMarker), std::ios::binary);
  // A folder without a marker, or one that does not exist, counts as "main". Asking for a pinned
  // revision there gives false.
  if (!in) return revision == "main";
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return revision == "main";
  if (!internal::isValidUtf8(bytes)) return false;
  // Trimming removes the line break that prepareCacheDirectory writes after the revision.
  return internal::trimmedText(bytes) == revision;
}

Result<void> prepareCacheDirectory(const fs::path& folder, const std::string& revision) {
  std::error_code ec;
  // A current folder keeps its content; the create call covers a "main" folder that does not exist
  // yet.
  if (isRevisionCurrent(folder, revision)) {
    sonvexa::createPrivateDirectories(folder, ec);
    if (ec) return fail(internal::fileError(ec, folder));
    return {};
  }
  if (present(folder)) {
    // Files of two revisions must not mix, so the whole folder goes, old marker included.
    fs::remove_all(folder, ec);
    if (ec) return fail(internal::fileError(ec, folder));
  }
  sonvexa::createPrivateDirectories(folder, ec);
  if (ec) return fail(internal::fileError(ec, folder));
  if (revision != "main") {
    const fs::path marker = folder / std::string(kRevisionMarker);
    // The marker is written under a temporary name and renamed, so a reader never sees half a
    // revision. The inner block closes the stream before the rename.
    const fs::path tmp = marker.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << revision << '\n';
      if (!out.flush()) {
        return fail(HubError::fileSystem(FileFailure::Other, marker.string(),
                                         "Cannot write the revision marker: " + marker.string()));
      }
    }
    fs::rename(tmp, marker, ec);
    if (ec) return fail(internal::fileError(ec, marker));
  }
  return {};
}

Result<void> ensureDirectory(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  const fs::path absolute = fs::absolute(folder, ec);
  if (ec) return fail(internal::fileError(ec, folder));
  // Walks down from the root one component at a time to find the first one that is absent or is
  // not a folder.
  fs::path current = absolute.root_path();
  for (const fs::path& part : absolute.relative_path()) {
    if (part.empty()) continue;
    current /= part;
    auto st = fs::symlink_status(current, ec);
    if (!fs::exists(st)) {
      // Nothing can block below an absent component, so the rest is created in one call.
      sonvexa::createPrivateDirectories(absolute, ec);
      if (ec) return fail(internal::fileError(ec, absolute));
      return {};
    }
    // status follows links: a link to a folder is accepted, while a dangling link is removed like
    // a plain file.
    if (fs::is_directory(fs::status(current, ec))) continue;
    internal::downloadLogger().warning("Removing file blocking directory creation: " + current.string());
    fs::remove(current, ec);
    if (ec) return fail(internal::fileError(ec, current));
    // The folder must stand before the loop goes on to the components below it.
    sonvexa::createPrivateDirectories(current, ec);
    if (ec) return fail(internal::fileError(ec, current));
  }
  return {};
}

void deleteCorruptedCache(const fs::path& folder) {
  std::error_code ec;
  if (!present(folder)) return;
  fs::remove_all(folder, ec);
  if (!ec) {
    internal::downloadLogger().info("Successfully deleted corrupted cache at " + folder.string());
    return;
  }
  // Someone else removing the folder in the meantime gives the same result, so it is not logged as
  // a failure.
  if (ec == std::errc::no_such_file_or_directory) return;
  internal::downloadLogger().warning("Failed to delete cache: " + ec.message());
  internal::downloadLogger().info("Will attempt to overwrite during re-download");
}

void clearCache(Repo repo, const fs::path& directory) {
  std::error_code ec;
  fs::remove_all(directory / folderName(repo), ec);
}

void clearAllCaches() {
  std::error_code ec;
  // Without the empty check the joined path would be relative, and "Sonvexa/Models" under the
  // working directory would be deleted.
  if (const fs::path data = dataFolder(); !data.empty()) fs::remove_all(data / "Sonvexa" / "Models", ec);
  if (const fs::path home = homeFolder(); !home.empty()) fs::remove_all(home / ".cache" / "sonvexa", ec);
  internal::downloadLogger().info("All model caches cleared");
}

}  // namespace sonvexa::models::ModelHub
