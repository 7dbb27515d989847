#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"
#include "speech/models/http_client.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/models/hub_error.h"

namespace sonvexa::models {

// One file of a repository listing.
struct RemoteFile {
  std::string path;                   // from the repository root, "/" between folders
  int64_t size = -1;                  // -1: the listing gave no integral size
  std::optional<std::string> sha256;  // lower-case hex, when the listing gives one
  bool operator==(const RemoteFile&) const = default;
};

enum class FileDownloadOutcome { alreadyPresent, createdEmpty, downloaded };

// Bytes of the file so far (a resume offset included) and the expected total or -1.
using ByteProgress = std::function<void(int64_t bytesSoFar, int64_t expectedTotal)>;
// For a file: whether it goes into the listing; for a folder: whether to descend into it.
using IncludeRule = std::function<bool(const std::string& path, bool isDirectory)>;

namespace RetryPolicy {
// Worth another attempt: transport failures of the network, rate limits, stalls, bad
// artifacts and HTTP 5xx.
bool isTransientNetworkError(const HubError& error);
bool isCancellation(const HubError& error);
bool isTransientNetworkError(const Error& error);
bool isCancellation(const Error& error);
}  // namespace RetryPolicy

namespace ModelHub {

// ---- session and offline switch ----

// The one HTTP client of the process, made on first use with the environment's proxies.
const HttpClient& session();
// While on, every network operation of the model layer fails with NetworkDisabled.
bool offlineMode();
void setOfflineMode(bool on);

// ---- requests, retries and content checks ----

// The first non-empty value of HF_TOKEN, HUGGING_FACE_HUB_TOKEN, HUGGINGFACEHUB_API_TOKEN.
std::optional<std::string> accessToken();
// A GET request with the time-out and, when there is a token and the address is on the
// registry's own scheme, host and port, the bearer header.
HttpRequest hubRequest(std::string url, double timeoutSeconds);
// "scheme://host:port" of an address, lower-cased, with the scheme's default port filled in;
// empty when the address has no scheme.
std::string urlOrigin(std::string_view url);

// Waits between attempts; returns false when `stop` was requested during the wait.
using RetrySleeper = std::function<bool(double seconds, std::stop_token stop)>;
// Tests replace the real sleep; an empty function restores it.
void setRetrySleeper(RetrySleeper sleeper);

namespace detail {
// Decides after a failed attempt: the wait before the next one (logged), or nothing when the
// error must be passed on. Fails with Cancelled when the wait was interrupted.
std::optional<Result<void>> afterFailure(const std::string& description, int attempt, int maxAttempts,
                                         double minBackoff, const Error& error, std::stop_token stop);
// The error as callers of the retry loop see it: without the loop's wait hint.
Error withoutRetryHint(const Error& error);
}  // namespace detail

// Runs `operation(attempt)` up to maxAttempts times with exponential back-off from
// minBackoff seconds, honouring a server's Retry-After up to 30 s. Non-transient errors and
// the last attempt's error are passed on.
template <class T, class Operation>
Result<T> withRetry(const std::string& description, int maxAttempts, double minBackoff, Operation&& operation,
                    std::stop_token stop = {}) {
  for (int attempt = 1;; ++attempt) {
    Result<T> r = operation(attempt);
    if (r) return r;
    auto next = detail::afterFailure(description, attempt, maxAttempts, minBackoff, r.error(), stop);
    if (!next) return fail(detail::withoutRetryHint(r.error()));
    if (!*next) return fail(next->error());
  }
}

// One request whose body must be a file: rate limits, error statuses, markup pages and empty
// bodies become errors.
Result<HttpBody> fetchCheckedData(const HttpRequest& request, const HttpClient& client, const std::string& description,
                                  std::stop_token stop = {});
std::optional<double> retryAfterSeconds(const HttpResponse& response);
bool looksLikeHTML(std::string_view bytes);
// Fails with HtmlErrorResponse when an answer that must be JSON is a markup page.
Result<void> checkNotHTML(std::string_view bytes, const std::string& path);

// ---- listing ----

// What one whole listing (every page of every folder) may cost. A server that pages without
// end, answers without end or trickles its answer fails the listing instead of holding it.
struct ListingLimits {
  int maxPages = 2000;
  int64_t maxBytes = int64_t{64} << 20;
  // The stall watchdog of file bodies (DownloadConfig), applied to each page.
  int64_t minStallBytes = DownloadConfig{}.minStallBytes;
  double stallWindow = DownloadConfig{}.stallWindow;
};

// Lists a folder of a repository page by page, descending into the folders `include` admits.
// Paths that are absolute or climb out with ".." fail the listing with UnsafePath; a 401 or 403
// fails it with Unauthorized.
Result<std::vector<RemoteFile>> listRepositoryFiles(const std::string& repo, const std::string& revision,
                                                    const std::string& path, const HttpClient& client,
                                                    const IncludeRule& include, std::stop_token stop = {},
                                                    const ListingLimits& limits = {});
// One page, at most `maxBytes` long, under the stall watchdog of `limits`.
Result<HttpBody> listTree(const std::string& url, const HttpClient& client, std::stop_token stop = {},
                          const ListingLimits& limits = {}, int64_t maxBytes = int64_t{64} << 20);
std::optional<std::string> nextPageURL(const HttpResponse& response);
bool shouldListEntry(const std::string& path, bool isDirectory, const std::optional<std::string>& subPath,
                     const std::vector<std::string>& names);

// ---- streamed transfer ----

struct StreamOptions {
  int64_t resumeOffset = 0;  // bytes already in the file that the request skips
  // The listed size of the whole file, or -1. A body announced or grown past it is refused
  // at once with InvalidResponse: a server that sends more than it listed is not retried.
  int64_t maxBytes = -1;
  std::string path;  // the file's path in the repository, for messages
  int64_t minStallBytes = 0;
  double stallWindow = 0;
  const HttpClient* client = nullptr;  // null: the shared session
  ByteProgress onProgress;
  std::function<void(const HttpResponse&)> onResponse;
  std::stop_token stop;
};

// Writes the body of a 2xx answer into `to`: appended at the resume offset for 206, from the
// start otherwise. Any HTTP status is returned; for non-2xx nothing is written. Fails with
// Stalled when the watchdog saw too little growth in a window, with a file error when the file
// cannot be written, with InvalidArtifact when a 206 does not start at the resume offset, and
// with InvalidResponse past `maxBytes`.
Result<HttpResponse> streamDownload(const HttpRequest& request, const std::filesystem::path& to,
                                    const StreamOptions& options);

// ---- resumable file download ----

Result<std::filesystem::path> downloadAttempt(int attempt, const std::string& path, const HttpRequest& request,
                                              const std::filesystem::path& partial,
                                              const std::filesystem::path& validator, const RemoteFile& listed,
                                              const DownloadConfig& config, const HttpClient* client,
                                              const ByteProgress& onBytes, std::stop_token stop = {});
// Fetches one listed file to `to` with four attempts, resuming from `to`.partial. A file
// already at `to` counts as present only when it matches the listed size (and hash).
Result<FileDownloadOutcome> downloadFile(const RemoteFile& file, const std::string& repo,
                                         const std::filesystem::path& to, const std::string& revision,
                                         bool replacingBlockingFiles, const DownloadConfig& config,
                                         const HttpClient* client, const ByteProgress& onBytes,
                                         std::stop_token stop = {});
Result<void> validateArtifact(const std::filesystem::path& file, const HttpResponse* response, const std::string& path,
                              int64_t expectedSize);
// Lower-case hex SHA-256 of a file's content, or nothing when it cannot be read.
std::optional<std::string> sha256OfFile(const std::filesystem::path& file);
int64_t fileSize(const std::filesystem::path& file);
void discardPartial(const std::filesystem::path& partial);
std::optional<std::string> resumeValidator(const HttpResponse& response);
// Whether a file on disk is the listed file: its size (when listed) and its hash (when given).
bool matchesListing(const std::filesystem::path& file, const RemoteFile& listed);

// ---- repository download ----

// Fetches the repository's required files (and `additionalModelNames`) one at a time into
// `to`/folderName; progress runs from 0 to 0.5. Fails with ModelNotFound when a required file
// is still missing at the end.
Result<void> download(Repo repo, const std::filesystem::path& to, const std::optional<std::string>& variant,
                      const ModelNames::NameSet& additionalModelNames, const DownloadConfig& config,
                      const ProgressHandler& progress, std::stop_token stop = {});
// Fetches every file below `subdirectory` of the repository to `to`/<path>, several at a time.
Result<void> downloadFolder(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
                            const DownloadConfig& config, const ProgressHandler& progress,
                            const std::function<bool(const std::string&)>& shouldSkip, std::stop_token stop = {});

// ---- cache ----

inline constexpr std::string_view kRevisionMarker = ".sonvexa-revision";

// Names missing or unusable in `folder`, sorted: compiled models need "coremldata.bin" and no
// ".partial" file below them; other names only need to exist.
std::vector<std::string> missingModelFiles(const ModelNames::NameSet& names, const std::filesystem::path& folder);
// Names with nothing at their path, sorted.
std::vector<std::string> missingFiles(const ModelNames::NameSet& names, const std::filesystem::path& folder);
// Fails with a FileSystem error (NoSuchFile or CorruptFile) naming the model.
Result<void> validateModelFolder(const std::filesystem::path& folder, const std::string& name);
// Whether the folder's revision marker belongs to `revision` ("main": no marker).
bool isRevisionCurrent(const std::filesystem::path& folder, const std::string& revision);
// Empties a folder of another revision, creates it and records a pinned revision.
Result<void> prepareCacheDirectory(const std::filesystem::path& folder, const std::string& revision);
// Creates the folder, replacing plain files that stand where one of its folders must be.
Result<void> ensureDirectory(const std::filesystem::path& folder);
void deleteCorruptedCache(const std::filesystem::path& folder);
void clearCache(Repo repo, const std::filesystem::path& directory);
// Removes $XDG_DATA_HOME/Sonvexa/Models and ~/.cache/sonvexa.
void clearAllCaches();

// ---- loading with recovery ----

namespace detail {
Result<void> loadWithRecovery(Repo repo, const std::filesystem::path& directory,
                              const ModelNames::NameSet& requiredFiles, const std::optional<std::string>& variant,
                              const DownloadConfig& config, const ProgressHandler& progress,
                              const std::function<Result<void>()>& load);
Result<void> loadModels(Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
                        ComputeUnits computeUnits, const std::optional<std::string>& variant,
                        const DownloadConfig& config, const ProgressHandler& progress,
                        const std::function<void()>& reset,
                        const std::function<Result<void>(const std::string& name, const std::filesystem::path& folder,
                                                         const ModelConfiguration&)>& loadOne);

// Runs a loader; running out of memory is a failure of the machine, not of the files.
template <class T, class F>
Result<T> guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return fail(HubError::resourceExhausted("out of memory while loading the model"));
  }
}
}  // namespace detail

// Makes sure the repository's `requiredFiles` are cached (downloading when needed), then runs
// `load`. A load failure about the files deletes the folder, downloads again and loads once
// more; offline mode, cancellations, transient network errors and failures that are not about
// the files (ResourceExhausted) keep the folder and are passed on. A second failure runs the
// size diagnosis and is passed on.
template <class T>
Result<T> loadWithRecovery(Repo repo, const std::filesystem::path& directory, const ModelNames::NameSet& requiredFiles,
                           const std::optional<std::string>& variant, const DownloadConfig& config,
                           const ProgressHandler& progress, const std::function<Result<T>()>& load) {
  std::optional<T> value;
  auto r = detail::loadWithRecovery(repo, directory, requiredFiles, variant, config, progress, [&]() -> Result<void> {
    Result<T> v = detail::guarded<T>(load);
    if (!v) return fail(v.error());
    value = std::move(*v);
    return {};
  });
  if (!r) return fail(r.error());
  return std::move(*value);
}

// Downloads what is missing and loads each compiled model of `modelNames` with `loader` (for
// example CompiledModel::load) under one configuration of those compute units, with the same
// recovery as loadWithRecovery; progress 0.5 to 1 covers the loads.
template <class Loaded>
Result<std::map<std::string, Loaded>> loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
    ComputeUnits computeUnits,
    const std::function<Result<Loaded>(const std::filesystem::path&, const ModelConfiguration&)>& loader,
    const std::optional<std::string>& variant = std::nullopt, const DownloadConfig& config = DownloadConfig::defaults(),
    const ProgressHandler& progress = {}) {
  std::map<std::string, Loaded> models;
  auto r = detail::loadModels(
      repo, modelNames, directory, computeUnits, variant, config, progress, [&] { models.clear(); },
      [&](const std::string& name, const std::filesystem::path& folder, const ModelConfiguration& o) -> Result<void> {
        Result<Loaded> m = detail::guarded<Loaded>([&] { return loader(folder, o); });
        if (!m) return fail(m.error());
        models.insert_or_assign(name, std::move(*m));
        return {};
      });
  if (!r) return fail(r.error());
  return models;
}

// One small file through the retry loop, with status and content checks.
Result<std::string> fetchFile(const std::string& url, const std::string& description, int maxAttempts = 4,
                              double minBackoff = 1.0);
// One authorised request, no retry and no status check.
Result<HttpBody> fetchWithAuth(const std::string& url);

// ---- load-failure diagnosis ----

// Compares the published sizes of the required files with the cached ones and logs whether
// the cache is truncated or intact. Never fails.
void diagnoseLoadFailure(Repo repo, const std::filesystem::path& directory, const ModelNames::NameSet& requiredModels);
std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& files, const std::filesystem::path& folder,
                                         const std::optional<std::string>& strippingPrefix);
bool matchesRequiredPath(const std::string& path, bool isDirectory, const std::vector<std::string>& entries);

}  // namespace ModelHub
}  // namespace sonvexa::models
