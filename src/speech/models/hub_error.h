#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::models {

// Why a transfer failed below HTTP: the client's transport failures, sorted the way the retry
// policy needs to tell them apart.
enum class TransportFailure {
  TimedOut,
  CannotConnectToHost,
  CannotFindHost,
  NetworkConnectionLost,
  NotConnectedToInternet,
  DnsLookupFailed,
  SecureConnectionFailed,
  ResourceUnavailable,
  Other,
};

enum class FileFailure {
  NoSuchFile,   // nothing at the path
  CorruptFile,  // something there, but not what a model needs
  Other,        // any other file-system failure (permissions, disk full, ...)
};

// Every failure of the model layer. The first nine kinds are the download errors every
// caller matches on; the rest carry the registry's, the transport's, the file system's and the
// caller's own failures through the same channel.
enum class HubErrorKind {
  RateLimited,        // statusCode, message
  DownloadFailed,     // path, statusCode of the HTTP failure (or a transport/file cause)
  ModelNotFound,      // path
  HtmlErrorResponse,  // path, message = snippet
  InvalidArtifact,    // path, message = reason
  Stalled,            // path, windowSeconds
  NetworkDisabled,    // path = operation
  ModelMissing,       // path = repository folder, missing
  InvalidResponse,
  InvalidURL,         // message = the assembled address
  Transport,          // transport, message = the client's text
  Cancelled,          // the caller cancelled (before or during a transfer)
  FileSystem,         // file, path, message
  JsonParse,          // message = the parser's text
  AssetResponse,      // path = asset description, statusCode (-1: not HTTP)
  ModelLoadFailed,    // the model files could not be loaded (caller's loader)
  ResourceExhausted,  // the load ran out of memory or another resource; not about the files
  UnsafePath,         // path: a hub path that would land outside the cache folder
  Foreign,            // another component's error (message), passed on unchanged
  Unauthorized,       // path, statusCode: the hub refused our credentials (401/403)
};

struct HubError {
  HubErrorKind kind = HubErrorKind::InvalidResponse;
  std::string path;
  std::string message;
  int64_t statusCode = 0;
  double windowSeconds = 0;
  std::vector<std::string> missing;
  TransportFailure transport = TransportFailure::Other;
  FileFailure file = FileFailure::Other;
  // Set by an attempt that wants the retry loop to wait at least this long (a server's
  // Retry-After); the loop removes it before passing the error on.
  std::optional<double> retryAfterHint;

  // The user-facing text of the failure.
  std::string description() const;

  // The package's error value: domain HubErrorKind, the kind as code, the description as
  // message and every field in the detail, so that from() can read them back.
  Error toError() const;
  // The fields of one of our errors; another component's error gives kind Foreign.
  static HubError from(const Error& error);

  static HubError rateLimited(int64_t status, std::string message);
  static HubError downloadFailedHttp(std::string path, int64_t status);
  static HubError modelNotFound(std::string path);
  static HubError htmlErrorResponse(std::string path, std::string snippet);
  static HubError invalidArtifact(std::string path, std::string reason);
  static HubError stalled(std::string path, double windowSeconds);
  static HubError networkDisabled(std::string operation);
  static HubError modelMissing(std::string repo, std::vector<std::string> missing);
  static HubError invalidResponse();
  static HubError invalidURL(std::string address);
  static HubError transportFailure(TransportFailure failure, std::string message);
  static HubError cancelled();
  static HubError fileSystem(FileFailure failure, std::string path, std::string message);
  static HubError jsonParse(std::string message);
  static HubError assetResponse(std::string description, int64_t status);
  static HubError modelLoadFailed(std::string message);
  static HubError resourceExhausted(std::string message);
  static HubError unsafePath(std::string path);
  static HubError unauthorized(std::string path, int64_t status);
};

using sonvexa::fail;
inline Unexpected fail(const HubError& e) { return Unexpected{e.toError()}; }

}  // namespace sonvexa::models
