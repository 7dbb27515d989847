/*
 * Turns the model layer's failures into user-facing text and into the package's general `Error`,
 * and back again. Each factory sets a kind and the fields that kind uses, leaving the others at
 * their defaults. `toError` stores the fields as JSON in the error's detail next to the finished
 * text, and `from` reads them back, so code that receives a plain `Error` can still decide by
 * kind, status or retry hint. A field added to `HubError` has to be added to both functions or it
 * is lost on the way.
 */
#include "speech/models/hub_error.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace sonvexa::models {
namespace {

// Cuts off the fraction, so 120.0 prints as "120" and 90.7 as "90". The bound lies just under the
// int64_t maximum of about 9.22e18, beyond which the cast would be undefined.
std::string wholeSeconds(double seconds) {
  // Non-finite or out-of-range windows never come from the watchdog; print them plainly.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e18) return std::to_string(seconds);
  return std::to_string(static_cast<int64_t>(seconds));
}

// The separator goes only between items: one item gives no separator, and an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

// Several kinds reuse `path` for something other than a file path, such as an operation or an
// asset's description, so the wording here has to match what the factory stored.
std::string HubError::description() const {
  switch (kind) {
    case HubErrorKind::RateLimited: return "Hugging Face rate limit encountered: " + message;
    // A message, where there is one, takes the place of the status: with an empty message and
    // status 404 the text ends in "HTTP error 404".
    case HubErrorKind::DownloadFailed:
      return "Failed to download " + path + ": " +
             (message.empty() ? "HTTP error " + std::to_string(statusCode) : message);
    case HubErrorKind::ModelNotFound: return "Model file not found: " + path;
    case HubErrorKind::HtmlErrorResponse:
      return "HuggingFace returned HTML instead of JSON for " + path + " (rate limit or server issue): " + message;
    case HubErrorKind::InvalidArtifact:
      return "Downloaded artifact for " + path + " is invalid (" + message + "); refusing to cache it.";
    case HubErrorKind::Stalled:
      return "Download of " + path + " stalled (no meaningful progress for " + wholeSeconds(windowSeconds) +
             "s); cancelled for retry.";
    case HubErrorKind::NetworkDisabled: return "Sonvexa offline mode: " + path + " blocked";
    case HubErrorKind::ModelMissing:
      return "Sonvexa offline mode: required models missing for " + path + ": " + joined(missing, ", ");
    // The bracketed part appears only with a message, and the path only inside it; a path without
    // a message is not shown.
    case HubErrorKind::InvalidResponse:
      return "Received an invalid response from Hugging Face." +
             (message.empty() ? std::string() : " (" + (path.empty() ? "" : path + ": ") + message + ")");
    case HubErrorKind::InvalidURL: return "Invalid URL construction: " + message;
    case HubErrorKind::Transport: return message;
    case HubErrorKind::Cancelled: return "cancelled";
    case HubErrorKind::FileSystem: return message;
    case HubErrorKind::JsonParse: return "The listing is not valid JSON: " + message;
    case HubErrorKind::AssetResponse:
      return "Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + path;
    case HubErrorKind::ModelLoadFailed:
    case HubErrorKind::ResourceExhausted: return message;
    case HubErrorKind::Foreign: return message;
    case HubErrorKind::Unauthorized:
      return "The model hub refused access to " + path + " (HTTP " + std::to_string(statusCode) +
             "): the access token is missing, wrong or not allowed to read this repository.";
    case HubErrorKind::UnsafePath:
      return "Refusing the model hub path " + path + ": it would be written outside the cache folder";
  }
  // Reached when `kind` holds a value outside the enumeration, which is possible because `from`
  // casts the error's code without checking it.
  return message;
}

// The retry hint is written only when set, so that `from` can tell "no hint" from a hint of 0
// seconds.
Error HubError::toError() const {
  nlohmann::json j{{"path", path},
                   {"message", message},
                   {"status", statusCode},
                   {"window", windowSeconds},
                   {"missing", missing},
                   {"transport", static_cast<int>(transport)},
                   {"file", static_cast<int>(file)}};
  if (retryAfterHint) j["retryAfter"] = *retryAfterHint;
  // The replace handler swaps invalid UTF-8, which a server's text or a file name may contain, for
  // the replacement character; the default handler would throw while an error is being reported.
  return Error::of(kind, description(), j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Starts out as Foreign with the original message and changes that only once the domain matches
// and the detail has parsed. An error of ours with a damaged detail therefore also comes back as
// Foreign, its text intact.
HubError HubError::from(const Error& error) {
  HubError e;
  e.kind = HubErrorKind::Foreign;
  e.message = error.message;
  if (error.domain != typeid(HubErrorKind).name()) return e;
  // With exceptions turned off, malformed text gives a discarded value, which the object check
  // below turns away.
  nlohmann::json j = nlohmann::json::parse(error.detail, nullptr, false);
  if (!j.is_object()) return e;
  e.kind = static_cast<HubErrorKind>(error.code);
  // A key that is absent falls back to the given default instead of throwing.
  e.path = j.value("path", "");
  e.message = j.value("message", "");
  e.statusCode = j.value("status", int64_t{0});
  e.windowSeconds = j.value("window", 0.0);
  e.missing = j.value("missing", std::vector<std::string>{});
  e.transport = static_cast<TransportFailure>(j.value("transport", static_cast<int>(TransportFailure::Other)));
  e.file = static_cast<FileFailure>(j.value("file", static_cast<int>(FileFailure::Other)));
  if (j.contains("retryAfter") && j["retryAfter"].is_number()) e.retryAfterHint = j["retryAfter"].get<double>();
  return e;
}

// Leaves the retry hint unset; `fetchCheckedData` adds it from the response's headers.
HubError HubError::rateLimited(int64_t status, std::string message) {
  HubError e{HubErrorKind::RateLimited};
  e.statusCode = status;
  e.message = std::move(message);
  return e;
}

// The message stays empty so that the description falls back to the status, which also decides
// whether a retry is worthwhile.
HubError HubError::downloadFailedHttp(std::string path, int64_t status) {
  HubError e{HubErrorKind::DownloadFailed};
  e.path = std::move(path);
  e.statusCode = status;
  return e;
}

HubError HubError::modelNotFound(std::string path) {
  HubError e{HubErrorKind::ModelNotFound};
  e.path = std::move(path);
  return e;
}

HubError HubError::htmlErrorResponse(std::string path, std::string snippet) {
  HubError e{HubErrorKind::HtmlErrorResponse};
  e.path = std::move(path);
  e.message = std::move(snippet);
  return e;
}

HubError HubError::invalidArtifact(std::string path, std::string reason) {
  HubError e{HubErrorKind::InvalidArtifact};
  e.path = std::move(path);
  e.message = std::move(reason);
  return e;
}

HubError HubError::stalled(std::string path, double windowSeconds) {
  HubError e{HubErrorKind::Stalled};
  e.path = std::move(path);
  e.windowSeconds = windowSeconds;
  return e;
}

// The blocked operation travels in `path`, for example "fetchFile(config)".
HubError HubError::networkDisabled(std::string operation) {
  HubError e{HubErrorKind::NetworkDisabled};
  e.path = std::move(operation);
  return e;
}

HubError HubError::modelMissing(std::string repo, std::vector<std::string> missing) {
  HubError e{HubErrorKind::ModelMissing};
  e.path = std::move(repo);
  e.missing = std::move(missing);
  return e;
}

HubError HubError::invalidResponse() { return HubError{HubErrorKind::InvalidResponse}; }

HubError HubError::invalidURL(std::string address) {
  HubError e{HubErrorKind::InvalidURL};
  e.message = std::move(address);
  return e;
}

// The failure sort decides about retrying: all but `Other` count as transient.
HubError HubError::transportFailure(TransportFailure failure, std::string message) {
  HubError e{HubErrorKind::Transport};
  e.transport = failure;
  e.message = std::move(message);
  return e;
}

HubError HubError::cancelled() { return HubError{HubErrorKind::Cancelled}; }

// The description prints only the message, so the message itself must name the file; `path`
// travels in the detail alone.
HubError HubError::fileSystem(FileFailure failure, std::string path, std::string message) {
  HubError e{HubErrorKind::FileSystem};
  e.file = failure;
  e.path = std::move(path);
  e.message = std::move(message);
  return e;
}

HubError HubError::jsonParse(std::string message) {
  HubError e{HubErrorKind::JsonParse};
  e.message = std::move(message);
  return e;
}

// The asset's description is kept in `path`, where the text for this kind expects it.
HubError HubError::assetResponse(std::string description, int64_t status) {
  HubError e{HubErrorKind::AssetResponse};
  e.path = std::move(description);
  e.statusCode = status;
  return e;
}

HubError HubError::modelLoadFailed(std::string message) {
  HubError e{HubErrorKind::ModelLoadFailed};
  e.message = std::move(message);
  return e;
}

HubError HubError::resourceExhausted(std::string message) {
  HubError e{HubErrorKind::ResourceExhausted};
  e.message = std::move(message);
  return e;
}

HubError HubError::unsafePath(std::string path) {
  HubError e{HubErrorKind::UnsafePath};
  e.path = std::move(path);
  return e;
}

HubError HubError::unauthorized(std::string path, int64_t status) {
  HubError e{HubErrorKind::Unauthorized};
  e.path = std::move(path);
  e.statusCode = status;
  return e;
}

}  // namespace sonvexa::models
