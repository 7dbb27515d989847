/*
 * Fetches one repository file into the cache and gives it its final name only after its bytes have
 * been checked. downloadFile settles what already sits at the target, then runs downloadAttempt
 * through withRetry. The attempts share a ".partial" file and the ".partial.etag" file beside it,
 * so a later one can continue where an earlier one stopped. The two belong together: partial bytes
 * without a stored validator are thrown away. A finished partial goes through checkComplete and is
 * then renamed to the target.
 */
#include <fstream>

#include <openssl/evp.h>

#include "speech/models/internal/log.h"
#include "speech/foundation/private_folder.h"
#include "speech/models/internal/paths.h"
#include "speech/models/internal/text.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_registry.h"

namespace sonvexa::models::ModelHub {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes to a sibling file and renames it, so a reader finds the old text or the new, not half of
// it. Failures are not reported to the caller.
void writeTextAtomically(const fs::path& file, const std::string& text) {
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    if (!out.flush()) return;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

// Gives 0 for a missing or unreadable file as well as an empty one; downloadAttempt takes 0 as
// nothing to resume.
int64_t fileSize(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// The ".etag" suffix must match the validator path that downloadFile builds, or a tag would
// outlive the bytes it describes.
void discardPartial(const fs::path& partial) {
  removeQuietly(partial);
  removeQuietly(partial.string() + ".etag");
}

// Picks the value later sent as If-Range. A strong ETag wins, a weak one falls through to
// Last-Modified, and nullopt means the body cannot be resumed.
std::optional<std::string> resumeValidator(const HttpResponse& response) {
  // A weak tag cannot guard a range request.
  if (auto etag = response.headers.get("ETag"); etag && etag->rfind("W/", 0) != 0) return etag;
  return response.headers.get("Last-Modified");
}

// Hashes in 1 MiB pieces so that a large file is not held in memory. The result is lower-case hex,
// the form sha256Of also produces, so the two compare as plain strings.
std::optional<std::string> sha256OfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return std::nullopt;
  }
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes still count, so
    // gcount decides and not the stream state.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Leaving the loop without eof means a read error, and the digest of a half-read file must not
  // be returned.
  const bool ok = in.eof() && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// A negative listed size means unknown and is skipped, so with no size and no hash any regular
// file matches. An unreadable file hashes to nullopt, which differs from a listed hash and counts
// as a mismatch.
bool matchesListing(const fs::path& file, const RemoteFile& listed) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  if (listed.size >= 0 && fileSize(file) != listed.size) return false;
  if (listed.sha256 && sha256OfFile(file) != listed.sha256) return false;
  return true;
}

// The response is null when bytes from an earlier run are checked without a new request. The
// markup tests catch a web page served in place of the file. An expectedSize below 1 skips the
// size comparison, but an empty file is refused either way.
Result<void> validateArtifact(const fs::path& file, const HttpResponse* response, const std::string& path,
                              int64_t expectedSize) {
  if (response) {
    if (auto type = response->headers.get("Content-Type")) {
      std::string lowered = internal::lowerAscii(*type);
      if (lowered.find("text/html") != std::string::npos)
        return fail(HubError::invalidArtifact(path, "server returned Content-Type: " + lowered));
    }
  }
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size == 0) return fail(HubError::invalidArtifact(path, "empty file"));
  if (std::ifstream in{file, std::ios::binary}) {
    char head[512];
    in.read(head, sizeof head);
    if (looksLikeHTML(std::string_view(head, static_cast<size_t>(in.gcount()))))
      return fail(HubError::invalidArtifact(path, "response body begins with HTML markup"));
  }
  if (expectedSize >= 1 && static_cast<int64_t>(size) != expectedSize) {
    return fail(HubError::invalidArtifact(
        path, "size mismatch (expected " + std::to_string(expectedSize) + " bytes, got " + std::to_string(size) + ")"));
  }
  return {};
}

namespace {

// The size check and, when the listing gave one, the hash check.
Result<void> checkComplete(const fs::path& partial, const HttpResponse* response, const std::string& path,
                           const RemoteFile& listed) {
  // Runs before the hash, so a wrong length is reported as such and costs no full read.
  if (auto r = validateArtifact(partial, response, path, listed.size); !r) return r;
  if (listed.sha256) {
    auto actual = sha256OfFile(partial);
    if (actual != listed.sha256) {
      return fail(HubError::invalidArtifact(path, "checksum mismatch (expected sha256 " + *listed.sha256 + ", got " +
                                                      actual.value_or("unreadable") + ")"));
    }
  }
  return {};
}

}  // namespace

// Makes one try and returns the partial path; the final rename is left to downloadFile. Rate
// limits and most HTTP errors keep the partial for a later attempt, while a 416, an invalid
// response or a failed check drops it.
Result<fs::path> downloadAttempt(int attempt, const std::string& path, const HttpRequest& request,
                                 const fs::path& partial, const fs::path& validator, const RemoteFile& listed,
                                 const DownloadConfig& config, const HttpClient* client, const ByteProgress& onBytes,
                                 std::stop_token stop) {
  if (offlineMode()) return fail(HubError::networkDisabled("download(" + path + ")"));
  HttpRequest req = request;
  const int64_t have = fileSize(partial);
  const int64_t expected = listed.size;
  int64_t offset = 0;
  if (auto text = readText(validator)) {
    const std::string tag = internal::trimmedText(*text);
    if (have >= 1) {
      if (tag.empty()) {
        discardPartial(partial);
      } else if (expected < 1 || have < expected) {
        // With 400 of 1000 bytes on disk this asks for "bytes=400-".
        req.headers.set("Range", "bytes=" + std::to_string(have) + "-");
        // If the remote file has changed, If-Range makes the server send it whole with a 200
        // instead of a tail that does not fit the bytes held.
        req.headers.set("If-Range", tag);
        internal::downloadLogger().info("Resuming " + path + " from byte " + std::to_string(have) + " (attempt " +
                                        std::to_string(attempt) + ")");
        offset = have;
      } else if (checkComplete(partial, nullptr, path, listed)) {
        // The bytes on disk were already complete and passed the checks, so no request is sent.
        removeQuietly(validator);
        return partial;
      } else {
        // The offset stays 0, so this same attempt goes on to fetch the file from its first byte.
        discardPartial(partial);
      }
    }
  } else if (have >= 1) {
    discardPartial(partial);  // without its validator a partial file cannot be resumed safely
  }

  StreamOptions options;
  options.resumeOffset = offset;
  options.maxBytes = expected >= 1 ? expected : -1;
  options.path = path;
  options.minStallBytes = config.minStallBytes;
  options.stallWindow = config.stallWindow;
  options.client = client;
  options.onProgress = onBytes;
  options.stop = stop;
  options.onResponse = [&](const HttpResponse& head) {
    // A 206 continues the bytes already held and an error carries no file, so both leave the
    // stored validator alone.
    if (head.status == 206 || head.status < 200 || head.status > 299) return;
    if (auto v = resumeValidator(head)) {
      writeTextAtomically(validator, *v);
    } else {
      // The new body offers nothing to resume with, and an old tag left here would be paired with
      // the wrong bytes.
      removeQuietly(validator);
    }
  };
  auto transfer = streamDownload(req, partial, options);
  if (!transfer) {
    // A range that does not continue the file means the partial bytes are of no use.
    // Neither are the bytes of a body that ran past its listed size.
    if (transfer.error().is(HubErrorKind::InvalidArtifact) || transfer.error().is(HubErrorKind::InvalidResponse))
      discardPartial(partial);
    return fail(transfer.error());
  }
  const HttpResponse& response = *transfer;
  const int status = response.status;
  if (status == 429 || status == 503) {
    HubError e = HubError::rateLimited(
        status, "Rate limited while downloading " + path + " (HTTP " + std::to_string(status) + ")");
    e.retryAfterHint = retryAfterSeconds(response);
    return fail(std::move(e));
  }
  if (status == 416) {
    discardPartial(partial);
    return fail(HubError::invalidArtifact(path, "server rejected resume range (416)"));
  }
  if (status < 200 || status > 299) return fail(HubError::downloadFailedHttp(path, status));
  // Covers the whole file and not just the part received now, so a listed hash also catches a bad
  // join of old and new bytes.
  if (auto ok = checkComplete(partial, &response, path, listed); !ok) {
    // Otherwise the next attempt would build on bytes already known to be wrong.
    discardPartial(partial);
    return fail(ok.error());
  }
  removeQuietly(validator);
  return partial;
}

Result<FileDownloadOutcome> downloadFile(const RemoteFile& file, const std::string& repo, const fs::path& to,
                                         const std::string& revision, bool replacingBlockingFiles,
                                         const DownloadConfig& config, const HttpClient* client,
                                         const ByteProgress& onBytes, std::stop_token stop) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to nowhere counts as present and gets
  // cleared.
  if (fs::exists(fs::symlink_status(to, ec))) {
    // A truncated or altered file is fetched again rather than trusted.
    if (matchesListing(to, file)) return FileDownloadOutcome::alreadyPresent;
    internal::downloadLogger().warning("Replacing " + file.path + ": the cached file does not match the listing");
    fs::remove_all(to, ec);
  }
  if (replacingBlockingFiles) {
    if (auto r = ensureDirectory(to.parent_path()); !r) return fail(r.error());
  } else {
    sonvexa::createPrivateDirectories(to.parent_path(), ec);
    if (ec) return fail(internal::fileError(ec, to.parent_path()));
  }
  // An empty file has to be made here, because validateArtifact refuses an empty download.
  if (file.size == 0) {
    std::ofstream(to, std::ios::binary | std::ios::trunc);
    return FileDownloadOutcome::createdEmpty;
  }
  const std::string address = ModelRegistry::baseURL() + "/" + ModelRegistry::resolvedRepoPath(repo) + "/resolve/" +
                              revision + "/" + ModelRegistry::percentEncodePath(file.path);
  if (!ModelRegistry::isValidURL(address)) return fail(HubError::invalidURL(address));
  const HttpRequest request = hubRequest(address, config.timeout);
  const fs::path partial = to.string() + ".partial";
  const fs::path validator = partial.string() + ".etag";
  auto done = withRetry<fs::path>(
      file.path, 4, 1.0,
      [&](int attempt) {
        // Every attempt gets the same two paths and works out its resume point from what is on
        // disk.
        return downloadAttempt(attempt, file.path, request, partial, validator, file, config, client, onBytes, stop);
      },
      stop);
  if (!done) return fail(done.error());
  // A file cannot be renamed over a directory, so whatever holds the name goes first.
  fs::remove_all(to, ec);
  fs::rename(*done, to, ec);
  if (ec) return fail(internal::fileError(ec, to));
  return FileDownloadOutcome::downloaded;
}

}  // namespace sonvexa::models::ModelHub
