/*
 * Fetches model files from the hub into a local folder, either the models a repository needs or
 * one subdirectory of it. Both entry points refuse to run in offline mode, list the remote files
 * at one resolved revision, prepare the cache directory and then fetch. The first handles its
 * files one after another, moves each finished partial file into place and at the end checks the
 * disk for the required models. The second lets several threads draw files from a shared counter,
 * with a shared stop source, first error and progress sum.
 */
#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "speech/models/internal/log.h"
#include "speech/models/internal/paths.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_registry.h"

namespace sonvexa::models::ModelHub {
namespace fs = std::filesystem;
namespace {

// A listing keeps to the same stall watchdog as the files it lists.
ListingLimits listingLimits(const DownloadConfig& config) {
  ListingLimits limits;
  limits.minStallBytes = config.minStallBytes;
  limits.stallWindow = config.stallWindow;
  return limits;
}

bool endsWith(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

// A path without a slash is returned whole, so "a/b.json" and "b.json" both give "b.json".
std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Scales the download's own fraction into the share of the overall progress it fills.
struct ProgressReporter {
  // May be empty; reports are then dropped.
  ProgressHandler handler;
  // download() uses 0.5, so its files fill the first half of the progress; downloadFolder() uses
  // 1.0.
  double downloadPhaseWeight = 0.5;

  void report(double fraction, DownloadPhase phase) const {
    if (handler) handler(DownloadProgress{fraction, std::move(phase)});
  }

  // The argument before holds the bytes of files already finished, and bytes the running total of
  // the current one. With a weight of 0.5, before 300, bytes 100 and totalBytes 800, f is 0.5 and
  // 0.25 is reported.
  void reportBytes(int64_t bytes, int64_t before, int64_t totalBytes, int fileIndex, int totalFiles) const {
    if (!handler || totalBytes <= 0) return;
    double f =
        totalFiles < 1 ? 1.0 : std::min(1.0, static_cast<double>(before + bytes) / static_cast<double>(totalBytes));
    report(downloadPhaseWeight * f, DownloadPhase::downloading(fileIndex, totalFiles));
  }
};

// Sums the bytes of files in flight in a folder download; reported fractions never decrease.
class ConcurrentProgress {
 public:
  ConcurrentProgress(ProgressReporter reporter, int64_t totalBytes, int totalFiles)
      : m_reporter(std::move(reporter)), m_totalBytes(totalBytes), m_totalFiles(totalFiles) {}

  void updateFile(int index, int64_t bytesWritten) {
    // Without known sizes a byte count gives no fraction; progress then moves only when a file
    // completes.
    if (m_totalBytes < 1) return;
    std::lock_guard lock(m_mutex);
    // bytesWritten is a running total, so it replaces the former value; adding it would count the
    // same bytes again at each callback.
    m_inFlight[index] = bytesWritten;
    emit(m_completedFiles);
  }

  // Returns the count taken under the lock, so that two workers finishing together still get
  // different numbers.
  int completeFile(int index, int64_t bytes) {
    std::lock_guard lock(m_mutex);
    // The in-flight entry goes before the full size is added, or the file would be counted twice
    // in the sum.
    m_inFlight.erase(index);
    m_completedBytes += std::max<int64_t>(bytes, 0);
    m_completedFiles += 1;
    emit(m_completedFiles);
    return m_completedFiles;
  }

 private:
  // Expects m_mutex to be held. The handler therefore runs under the lock, which keeps reports
  // from different workers in order, but a slow handler holds up the other workers' progress
  // calls.
  void emit(int completedFiles) {
    int64_t done = m_completedBytes;
    for (const auto& [i, b] : m_inFlight) done += b;
    double f = m_totalFiles < 1   ? 1.0
               : m_totalBytes < 1 ? static_cast<double>(completedFiles) / m_totalFiles
                                  : static_cast<double>(done) / static_cast<double>(m_totalBytes);
    f = std::min(f, 1.0);
    // A transfer that starts over lowers its in-flight count. If the sum falls from 400 to 100 of
    // 1000 bytes, f drops to 0.1 but 0.4 is reported again at weight 1.0.
    m_maxFraction = std::max(m_maxFraction, m_reporter.downloadPhaseWeight * f);
    m_reporter.report(m_maxFraction, DownloadPhase::downloading(completedFiles, m_totalFiles));
  }

  std::mutex m_mutex;
  ProgressReporter m_reporter;
  int64_t m_totalBytes;
  int m_totalFiles;
  std::map<int, int64_t> m_inFlight;
  int64_t m_completedBytes = 0;
  int m_completedFiles = 0;
  double m_maxFraction = 0;
};

// Negative sizes count as zero, so they cannot shrink the total that fractions are divided by.
int64_t totalOf(const std::vector<RemoteFile>& files) {
  int64_t t = 0;
  for (const auto& f : files) t += std::max<int64_t>(f.size, 0);
  return t;
}

}  // namespace

// Fetches files in sequence and returns at the first failure, leaving the files already moved into
// place. A later call finds those, compares them with the listing and skips the ones that match.
Result<void> download(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
                      const ModelNames::NameSet& additionalModelNames, const DownloadConfig& config,
                      const ProgressHandler& progress, std::stop_token stop) {
  const std::string folder = folderName(repo);
  if (offlineMode()) return fail(HubError::networkDisabled("download(" + folder + ")"));
  const auto& log = internal::downloadLogger();
  log.info("Downloading " + folder + " from HuggingFace...");
  const HttpClient& client = session();
  const fs::path repoFolder = to / folder;
  const std::string remote = remotePath(repo);
  // Resolved once and then used for the listings, the cache directory and the file addresses, so
  // that they all refer to the same revision.
  const std::string rev = ModelRegistry::resolvedRevision(remote, revision(repo));
  const std::optional<std::string> sub = subPath(repo);

  ModelNames::NameSet required = ModelNames::requiredModels(repo, variant);
  required.insert(additionalModelNames.begin(), additionalModelNames.end());
  std::vector<std::string> prefixes;
  // The closing slash makes a prefix match whole path components: "A/" does not match "AB/x". With
  // sub "v2" and the name "M.mlmodelc" the prefix is "v2/M.mlmodelc/".
  for (const auto& n : required) prefixes.push_back((sub ? *sub + "/" : "") + n + "/");

  const ProgressReporter reporter{progress, 0.5};
  reporter.report(0, DownloadPhase::listing());

  auto listed = listRepositoryFiles(
      remote, rev, sub.value_or(""), client,
      [&](const std::string& p, bool dir) { return shouldListEntry(p, dir, sub, prefixes); }, stop,
      listingLimits(config));
  if (!listed) return fail(listed.error());
  std::vector<RemoteFile> files = std::move(*listed);

  // Required plain files may lie outside the subpath. Those whose name did not turn up in the
  // first listing are looked for in a second listing that starts at the repository root.
  if (sub) {
    std::set<std::string> seen;
    for (const auto& f : files) seen.insert(lastComponent(f.path));
    std::set<std::string> loose;
    for (const auto& n : required) {
      // These bundles are directories, so their own names would not appear as the last component
      // of a listed file and they would wrongly count as absent.
      if (endsWith(n, ".mlmodelc") || endsWith(n, ".mlpackage")) continue;
      if (!seen.count(lastComponent(n))) loose.insert(n);
    }
    if (!loose.empty()) {
      auto root = listRepositoryFiles(
          remote, rev, "", client,
          [&](const std::string& p, bool dir) { return !dir && loose.count(lastComponent(p)) > 0; }, stop,
          listingLimits(config));
      if (!root) return fail(root.error());
      // Must come before n and totalBytes are computed, or the extra files would be neither
      // fetched nor counted.
      files.insert(files.end(), root->begin(), root->end());
    }
  }

  // Runs after the listings, so a failed listing returns before the cache directory is touched.
  if (auto r = prepareCacheDirectory(repoFolder, rev); !r) return r;
  const int n = static_cast<int>(files.size());
  log.info("Found " + std::to_string(n) + " files to download");
  const int64_t totalBytes = totalOf(files);
  int64_t done = 0;

  for (int i = 0; i < n; ++i) {
    const RemoteFile& file = files[i];
    std::string relative = file.path;
    // Files under the subpath are stored without it: with sub "v2", "v2/M/a.bin" becomes
    // "M/a.bin". Files from the root listing keep their path.
    if (sub && relative.rfind(*sub + "/", 0) == 0) relative = relative.substr(sub->size() + 1);
    auto dest = internal::destinationInside(repoFolder, relative);
    if (!dest) return fail(dest.error());
    const fs::path& destination = *dest;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as existing and is
    // dealt with here.
    if (fs::exists(fs::symlink_status(destination, ec))) {
      if (matchesListing(destination, file)) {
        // Bytes already on disk count as done, so a resumed download continues from the right
        // fraction.
        done += std::max<int64_t>(file.size, 0);
        continue;
      }
      // A truncated or altered file is fetched again rather than kept.
      log.warning("Replacing " + file.path + ": the cached file does not match the listing");
      fs::remove_all(destination, ec);
    }
    if (auto r = ensureDirectory(destination.parent_path()); !r) return r;
    // An empty file needs no request; opening it with trunc creates it.
    if (file.size == 0) {
      std::ofstream(destination, std::ios::binary | std::ios::trunc);
      continue;
    }
    const std::string address = ModelRegistry::baseURL() + "/" + ModelRegistry::resolvedRepoPath(remote) + "/resolve/" +
                                rev + "/" + ModelRegistry::percentEncodePath(file.path);
    if (!ModelRegistry::isValidURL(address)) return fail(HubError::invalidURL(address));
    const HttpRequest request = hubRequest(address, config.timeout);
    // Kept beside the destination, so that the later rename stays within one directory and the
    // final name appears only once the fetch has succeeded.
    const fs::path partial = destination.string() + ".partial";
    const fs::path validator = partial.string() + ".etag";
    ByteProgress onBytes;
    if (progress) {
      // done is captured by reference but changes only after withRetry returns, so during a
      // transfer it holds the bytes of the earlier files.
      onBytes = [&, i](int64_t r, int64_t) { reporter.reportBytes(r, done, totalBytes, i, n); };
    }
    auto fetched = withRetry<fs::path>(
        file.path, 4, 1.0,
        [&](int attempt) {
          return downloadAttempt(attempt, file.path, request, partial, validator, file, config, nullptr, onBytes, stop);
        },
        stop);
    if (!fetched) return fail(fetched.error());
    // A directory left under this name would make the rename of a file fail.
    fs::remove_all(destination, ec);
    fs::rename(*fetched, destination, ec);
    if (ec) return fail(internal::fileError(ec, destination));
    done += std::max<int64_t>(file.size, 0);
    if ((i + 1) % 10 == 0 || i == n - 1) {
      log.info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(n) + " files");
    }
    // With 300 of 1200 bytes done, f is 0.25 and 0.125 is reported. Without known sizes the file
    // count stands in: the third of four files gives 0.75 and 0.375.
    double f = n == 0            ? 1.0
               : totalBytes >= 1 ? static_cast<double>(done) / static_cast<double>(totalBytes)
                                 : static_cast<double>(i + 1) / n;
    reporter.report(0.5 * std::min(f, 1.0), DownloadPhase::downloading(i + 1, n));
  }

  // Checks the disk rather than the listing, so a required model that the hub did not list is
  // reported as an error; the first missing name is the one returned.
  auto missing = missingFiles(required, repoFolder);
  if (!missing.empty()) return fail(HubError::modelNotFound(missing.front()));
  log.info("Downloaded all required models for " + folder);
  return {};
}

Result<void> downloadFolder(Repo repo, const std::string& subdirectory, const fs::path& to,
                            const DownloadConfig& config, const ProgressHandler& progress,
                            const std::function<bool(const std::string&)>& shouldSkip, std::stop_token stop) {
  const std::string folder = folderName(repo);
  if (offlineMode()) {
    return fail(HubError::networkDisabled("download(" + folder + "/" + subdirectory + ")"));
  }
  const auto& log = internal::downloadLogger();
  const ProgressReporter reporter{progress, 1.0};
  reporter.report(0, DownloadPhase::listing());
  const std::string remote = remotePath(repo);
  const std::string rev = ModelRegistry::resolvedRevision(remote, revision(repo));
  // An empty shouldSkip lets every entry through. The filter is called for directories as well as
  // files.
  auto listed = listRepositoryFiles(
      remote, rev, subdirectory, session(), [&](const std::string& p, bool) { return !(shouldSkip && shouldSkip(p)); },
      stop, listingLimits(config));
  if (!listed) return fail(listed.error());
  const std::vector<RemoteFile> files = std::move(*listed);
  // The check comes before the name is joined to the target path and anything is created there.
  if (!internal::isSafeRelativePath(subdirectory)) return fail(HubError::unsafePath(subdirectory));
  const fs::path target = to / subdirectory;
  if (auto r = prepareCacheDirectory(target, rev); !r) return r;
  const int n = static_cast<int>(files.size());
  log.info("Found " + std::to_string(n) + " files in " + subdirectory);
  // An empty folder reports completion here, since no worker will run to do so.
  reporter.report(n == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, n));
  ConcurrentProgress aggregate(reporter, totalOf(files), n);

  // A failure of one file stops the others; the caller's stop does too.
  std::stop_source group;
  // Runs at once if the stop was requested earlier. Declared after group, so it is unregistered
  // before the source it refers to is destroyed.
  std::stop_callback forward(stop, [&] { group.request_stop(); });
  // Guards firstError. Once one file fails, the others may fail merely because group was stopped,
  // so the first error is the one kept.
  std::mutex errorMutex;
  std::optional<Error> firstError;
  std::atomic<int> next{0};

  auto worker = [&] {
    for (;;) {
      if (group.stop_requested()) return;
      // The atomic increment hands each index to exactly one worker.
      const int i = next.fetch_add(1);
      if (i >= n) return;
      const RemoteFile& file = files[i];
      Result<FileDownloadOutcome> outcome = [&]() -> Result<FileDownloadOutcome> {
        // The listed path is joined to the base folder, not to target, because it already begins
        // with the subdirectory.
        auto dest = internal::destinationInside(to, file.path);
        if (!dest) return fail(dest.error());
        ByteProgress onBytes;
        if (file.size > 0 && progress) {
          onBytes = [&, i](int64_t bytes, int64_t) { aggregate.updateFile(i, bytes); };
        }
        return downloadFile(file, remote, *dest, rev, false, config, nullptr, onBytes, group.get_token());
      }();
      if (!outcome) {
        std::lock_guard lock(errorMutex);
        if (!firstError) firstError = outcome.error();
        group.request_stop();
        return;
      }
      const int k = aggregate.completeFile(i, file.size);
      if (*outcome != FileDownloadOutcome::alreadyPresent && (k % 5 == 0 || k == n)) {
        log.info("Downloaded " + std::to_string(k) + "/" + std::to_string(n) + " " + subdirectory + " files");
      }
    }
  };
  // At least one lane, but no more than there are files: a setting of 0 gives 1, a setting of 8
  // with 3 files gives 3, and an empty folder gives 0.
  const int lanes = std::min(std::max(config.maxConcurrentFiles, 1), n);
  {
    // Leaving this block joins the threads, so firstError can be read below without the mutex.
    std::vector<std::jthread> threads;
    for (int t = 0; t < lanes; ++t) threads.emplace_back(worker);
  }
  if (firstError) return fail(*firstError);
  // Workers that see the stop between two files return without an error; without this check a
  // cancelled download would look complete.
  if (stop.stop_requested()) return fail(HubError::cancelled());
  log.info("Downloaded " + subdirectory + " from " + folder);
  return {};
}

}  // namespace sonvexa::models::ModelHub
