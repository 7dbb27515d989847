/*
 * Makes sure a repository's model files are in the cache, loads them, and on a failed load may
 * rebuild the cache and try once more. loadWithRecovery leaves loading to one callback, while
 * loadModels goes through a list of names and reports progress for each. Both ask keepCacheFor
 * whether the failure speaks against the files; only if it may do they delete the folder and
 * repeat. If the second load fails too, diagnoseLoadFailure compares local sizes with the
 * published ones and logs the result, without changing the error returned.
 */
#include <atomic>
#include <chrono>
#include <cstdio>

#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/private_folder.h"
#include "speech/foundation/system_info.h"
#include "speech/models/internal/log.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_registry.h"

namespace sonvexa::models::ModelHub {
namespace fs = std::filesystem;
namespace {

std::string listed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

// The order is the one NameSet iterates in; nothing is sorted here.
std::vector<std::string> allSorted(const ModelNames::NameSet& names) { return {names.begin(), names.end()}; }

// After a first failed load: nothing when the cache must be rebuilt, else the error to pass on
// with the folder kept.
std::optional<Error> keepCacheFor(const Error& e) {
  const auto& log = internal::downloadLogger();
  // Asked first, because a folder deleted while offline could not be fetched again.
  if (offlineMode()) {
    log.warning("Offline mode: load failed and re-download blocked. " + e.message);
    return e;
  }
  if (RetryPolicy::isCancellation(e)) {
    log.info("Load cancelled; preserving model cache. " + e.message);
    return e;
  }
  // An interrupted download may have left partial files that a later call can continue.
  if (RetryPolicy::isTransientNetworkError(e)) {
    log.warning("Load failed with transient network error; preserving model cache for resume. " + e.message);
    return e;
  }
  // Running out of memory says nothing about the files; deleting them would only cost a
  // download.
  if (e.is(HubErrorKind::ResourceExhausted)) {
    log.warning("Load failed for a reason unrelated to the model files; preserving model cache. " + e.message);
    return e;
  }
  // Any other error might come from damaged files, so the caller goes on to delete and download
  // again.
  return std::nullopt;
}

// Succeeds at once if nothing is missing, otherwise returns the result of the download. Offline,
// missing files are an error that names them.
Result<void> cacheStep(Repo repo, const fs::path& directory, const ModelNames::NameSet& requiredFiles,
                       const std::optional<std::string>& variant, const DownloadConfig& config,
                       const ProgressHandler& progress) {
  const fs::path folder = directory / folderName(repo);
  const std::string rev = ModelRegistry::resolvedRevision(remotePath(repo), revision(repo));
  const ModelNames::NameSet known = ModelNames::requiredModels(repo, variant);
  ModelNames::NameSet additional;
  for (const auto& n : requiredFiles) {
    // Names outside the repository's own required set are handed to download separately, so that
    // they are fetched as well.
    if (!known.count(n)) additional.insert(n);
  }
  // If the cached revision is not the wanted one, every required name counts as missing, even when
  // its files are on disk.
  std::vector<std::string> missing =
      isRevisionCurrent(folder, rev) ? missingModelFiles(requiredFiles, folder) : allSorted(requiredFiles);
  const auto& log = internal::downloadLogger();
  if (missing.empty()) {
    log.info("Found " + folderName(repo) + " locally, no download needed");
    return {};
  }
  if (offlineMode()) {
    log.error("Offline mode: required models missing or incomplete at " + folder.string() + ": " + listed(missing));
    return fail(HubError::modelMissing(folderName(repo), missing));
  }
  log.info("Models missing or incomplete in cache at " + folder.string() + ": " + listed(missing));
  return download(repo, directory, variant, additional, config, progress);
}

// Fills the cache if needed, then loads the models in the order of modelNames and stops at the
// first failure. The check covers the repository's required files plus any extra names asked for,
// while only modelNames are loaded.
Result<void> loadStep(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory, ComputeUnits computeUnits,
    const std::optional<std::string>& variant, const DownloadConfig& config, const ProgressHandler& progress,
    const std::function<Result<void>(const std::string&, const fs::path&, const ModelConfiguration&)>& loadOne) {
  std::error_code ec;
  sonvexa::createPrivateDirectories(directory, ec);
  if (ec) return fail(HubError::fileSystem(FileFailure::Other, directory.string(), ec.message()));
  const fs::path folder = directory / folderName(repo);
  const std::string rev = ModelRegistry::resolvedRevision(remotePath(repo), revision(repo));
  const ModelNames::NameSet required = ModelNames::requiredModels(repo, variant);
  ModelNames::NameSet extra;
  for (const auto& n : modelNames) {
    if (!required.count(n)) extra.insert(n);
  }
  ModelNames::NameSet wanted = required;
  wanted.insert(extra.begin(), extra.end());
  // As in cacheStep, a folder of another revision counts as wholly missing.
  std::vector<std::string> missing = isRevisionCurrent(folder, rev) ? missingFiles(wanted, folder) : allSorted(wanted);
  const auto& log = internal::downloadLogger();
  auto report = [&](double f, DownloadPhase phase) {
    // The progress handler may be empty; loadOne may not, once there is a name to load.
    if (progress) progress(DownloadProgress{f, std::move(phase)});
  };
  if (missing.empty()) {
    log.info("Found " + folderName(repo) + " locally, no download needed");
    // Loading takes the second half of the scale, so a cache hit jumps straight to the middle.
    report(0.5, DownloadPhase::downloading(0, 0));
  } else if (offlineMode()) {
    log.error("Offline mode: required models missing at " + folder.string() + ": " + listed(missing));
    return fail(HubError::modelMissing(folderName(repo), missing));
  } else {
    log.info("Models not found in cache at " + folder.string());
    if (auto r = download(repo, directory, variant, extra, config, progress); !r) return r;
  }
  const ModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
  const size_t n = modelNames.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = modelNames[i];
    // Checked before loadOne, so a broken folder gives an error about the files and not one from
    // the loader.
    if (auto v = validateModelFolder(folder / name, name); !v) return v;
    // Reported before each load, so i counts the models already done: four models give 0.5, 0.625,
    // 0.75 and 0.875, and 1.0 follows after the loop. With no names the loop does not run and
    // nothing is divided by zero.
    report(0.5 + static_cast<double>(i) / (2.0 * static_cast<double>(n)), DownloadPhase::compiling(name));
    const auto start = std::chrono::steady_clock::now();
    if (auto r = loadOne(name, folder / name, configuration); !r) return r;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", ms);
    log.info("Compiled model " + name + " in " + text + " ms :: " + SystemInfo::summary());
  }
  report(1.0, DownloadPhase::compiling(""));
  return {};
}

}  // namespace

namespace detail {

// Calls load at most twice. An error from cacheStep is returned as it is and deletes nothing; only
// a failed load can lead to a rebuild.
Result<void> loadWithRecovery(Repo repo, const fs::path& directory, const ModelNames::NameSet& requiredFiles,
                              const std::optional<std::string>& variant, const DownloadConfig& config,
                              const ProgressHandler& progress, const std::function<Result<void>()>& load) {
  SystemInfo::logOnce(internal::downloadLogger());
  if (auto r = cacheStep(repo, directory, requiredFiles, variant, config, progress); !r) return r;
  auto first = load();
  if (first) return first;
  // Returns the first error with the folder untouched when the files are not to blame.
  if (auto keep = keepCacheFor(first.error())) return fail(*keep);
  const auto& log = internal::downloadLogger();
  log.warning("First load failed: " + first.error().message);
  log.info("Deleting cache and re-downloading…");
  deleteCorruptedCache(directory / folderName(repo));
  // Runs the full check again after the deletion, so the second load works on freshly fetched
  // files. If this download fails, its error is returned and not that of the first load.
  if (auto r = cacheStep(repo, directory, requiredFiles, variant, config, progress); !r) return r;
  auto second = load();
  if (second) return second;
  // A cancelled load says nothing about file sizes, so it is not worth another listing.
  if (!RetryPolicy::isCancellation(second.error())) {
    diagnoseLoadFailure(repo, directory, requiredFiles);
  }
  return second;
}

// Differs from loadWithRecovery in that the download happens inside loadStep, so a failed download
// also passes through keepCacheFor and can lead to a rebuild.
Result<void> loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory, ComputeUnits computeUnits,
    const std::optional<std::string>& variant, const DownloadConfig& config, const ProgressHandler& progress,
    const std::function<void()>& reset,
    const std::function<Result<void>(const std::string&, const fs::path&, const ModelConfiguration&)>& loadOne) {
  SystemInfo::logOnce(internal::downloadLogger());
  auto first = loadStep(repo, modelNames, directory, computeUnits, variant, config, progress, loadOne);
  if (first) return first;
  if (auto keep = keepCacheFor(first.error())) return fail(*keep);
  const auto& log = internal::downloadLogger();
  log.warning("First load failed: " + first.error().message);
  log.info("Deleting cache and re-downloading…");
  deleteCorruptedCache(directory / folderName(repo));
  // Lets the caller drop what the first pass already loaded, since the second pass starts again
  // from the first name. It is called without a check, so it must hold a function.
  reset();
  auto second = loadStep(repo, modelNames, directory, computeUnits, variant, config, progress, loadOne);
  if (second) return second;
  if (!RetryPolicy::isCancellation(second.error())) {
    ModelNames::NameSet names = ModelNames::requiredModels(repo, variant);
    // The same set loadStep asked for: the required files plus the names passed in.
    names.insert(modelNames.begin(), modelNames.end());
    diagnoseLoadFailure(repo, directory, names);
  }
  return second;
}

}  // namespace detail

// Tells a truncated cache from a model that fails although its files are full size. It only writes
// to the log, and a failed listing ends it with a warning.
void diagnoseLoadFailure(Repo repo, const fs::path& directory, const ModelNames::NameSet& requiredModels) {
  // The published sizes come from a new listing, which needs the network.
  if (offlineMode()) return;
  const fs::path folder = directory / folderName(repo);
  const std::string remote = remotePath(repo);
  const std::string rev = ModelRegistry::resolvedRevision(remote, revision(repo));
  const auto sub = subPath(repo);
  std::vector<std::string> entries;
  // Listed paths start at the repository root, so the subfolder is put in front: "enc" under
  // "fp16" becomes "fp16/enc".
  for (const auto& n : requiredModels) entries.push_back(sub ? *sub + "/" + n : n);
  const auto& log = internal::downloadLogger();
  auto files = listRepositoryFiles(remote, rev, sub.value_or(""), session(), [&](const std::string& p, bool dir) {
    return matchesRequiredPath(p, dir, entries);
  });
  if (!files) {
    log.warning("Load-failure size diagnosis unavailable: " + files.error().message);
    return;
  }
  auto small = undersizedFiles(*files, folder, sub);
  if (!small.empty()) {
    std::string joined;
    for (size_t i = 0; i < small.size(); ++i) joined += (i ? ", " : "") + small[i];
    log.error("Load still failing and " + std::to_string(small.size()) + " " + folderName(repo) +
              " file(s) are smaller than their published HuggingFace size — the cache is "
              "truncated; clear it (ModelHub.clearCache) and re-download: " +
              joined);
    return;
  }
  log.error("Load still failing but all " + std::to_string(files->size()) + " required " + folderName(repo) +
            " files match their published HuggingFace sizes — the download is intact and "
            "re-downloading cannot fix this. The model likely cannot run on this hardware/OS "
            "(see issue #828); try a different precision or variant.");
}

// Describes each file that is shorter on disk than listed. A missing file counts as 0 bytes and is
// included; a longer one is not reported.
std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& files, const fs::path& folder,
                                         const std::optional<std::string>& strippingPrefix) {
  std::vector<std::string> out;
  for (const auto& f : files) {
    // Skips unknown sizes, given as -1, and files that are meant to be empty.
    if (f.size <= 0) continue;
    std::string relative = f.path;
    // The cache folder does not repeat the subfolder: with prefix "fp16", "fp16/enc.bin" is looked
    // up as "enc.bin" and may be reported as "enc.bin (512/2048 bytes)".
    if (strippingPrefix && relative.rfind(*strippingPrefix + "/", 0) == 0) {
      relative = relative.substr(strippingPrefix->size() + 1);
    }
    const int64_t local = fileSize(folder / relative);
    if (local < f.size) {
      out.push_back(relative + " (" + std::to_string(local) + "/" + std::to_string(f.size) + " bytes)");
    }
  }
  // Sorted so that the message does not depend on the order of the listing.
  std::sort(out.begin(), out.end());
  return out;
}

// Include rule for the diagnosis: takes an entry itself and everything below it, and lets
// directories above an entry through. An empty list matches nothing.
bool matchesRequiredPath(const std::string& path, bool isDirectory, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    // The slash makes this a match on whole path parts: entry "a/m" takes "a/m/x" but not "a/m2".
    if (path == e || path.rfind(e + "/", 0) == 0) return true;
    // Lets the listing descend towards an entry: for "a/m", directory "a" passes while a file
    // named "a" does not.
    if (isDirectory && e.rfind(path + "/", 0) == 0) return true;
  }
  return false;
}

}  // namespace sonvexa::models::ModelHub
