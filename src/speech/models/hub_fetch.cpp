/*
 * Fetches files from the model hub over one shared HTTP client, with offline mode, access token
 * and retries handled on the way. `fetchFile` builds a request, lets `withRetry` run
 * `fetchCheckedData` for each attempt, and returns the body; the checks turn rate limits, bad
 * statuses and HTML pages into `HubError` kinds. `RetryPolicy` reads those kinds to decide what is
 * worth another attempt, and `afterFailure` does the waiting in between. The offline flag and the
 * replaceable sleeper are process-wide and may be used from several threads.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <typeinfo>

#include "speech/models/internal/log.h"
#include "speech/models/internal/text.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_registry.h"

namespace sonvexa::models {

namespace RetryPolicy {

// A 5xx status is worth retrying, while a 404 is not. `InvalidArtifact` counts as transient, so an
// HTML page or empty body served in place of a file is asked for again. Kinds not named here,
// among them Cancelled and NetworkDisabled, end the attempts at once.
bool isTransientNetworkError(const HubError& e) {
  switch (e.kind) {
    case HubErrorKind::Transport: return e.transport != TransportFailure::Other;
    case HubErrorKind::RateLimited:
    case HubErrorKind::Stalled:
    case HubErrorKind::InvalidArtifact: return true;
    case HubErrorKind::DownloadFailed: return e.statusCode >= 500 && e.statusCode <= 599;
    default: return false;
  }
}

bool isCancellation(const HubError& e) { return e.kind == HubErrorKind::Cancelled; }

bool isTransientNetworkError(const Error& e) { return isTransientNetworkError(HubError::from(e)); }
bool isCancellation(const Error& e) { return e.is(HubErrorKind::Cancelled); }

}  // namespace RetryPolicy

namespace ModelHub {
namespace {

std::atomic<bool> g_offline{false};

// Function-local statics are built on first use, so a sleeper can be set even during the start-up
// of other static objects.
std::mutex& sleeperMutex() {
  static std::mutex m;
  return m;
}

RetrySleeper& sleeperSlot() {
  static RetrySleeper s;
  return s;
}

// Nothing notifies the condition and the predicate stays false, so only the timeout or a stop
// request ends the wait. False means that a stop was requested.
bool realSleep(double seconds, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  const auto wait = std::chrono::duration<double>(seconds);
  cv.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(wait), [] { return false; });
  return !stop.stop_requested();
}

std::string formatSeconds(double s) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

}  // namespace

// Proxy settings are read once, when the first call builds the client; later changes to them have
// no effect on it.
const HttpClient& session() {
  static const std::unique_ptr<HttpClient> client = makeCurlHttpClient(ModelRegistry::proxyConfiguration());
  return *client;
}

// Relaxed order is enough because the flag guards no other data.
bool offlineMode() { return g_offline.load(std::memory_order_relaxed); }
void setOfflineMode(bool on) { g_offline.store(on, std::memory_order_relaxed); }

std::optional<std::string> accessToken() {
  // The first variable that is set wins, even when empty: setting it is how a user turns a
  // later one off.
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    if (const char* v = std::getenv(name)) return std::string(v);
  }
  return std::nullopt;
}

// Gives scheme, host and port in lower case for comparison, or an empty string without "://". With
// https, a host written HOST and no port gives an authority of "host:443", the same as when the
// port is spelled out.
std::string urlOrigin(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::string schemeName = internal::lowerAscii(url.substr(0, scheme));
  std::string_view rest = url.substr(scheme + 3);
  // The path is cut off before the search for '@'; otherwise an '@' in the path would be taken for
  // the end of the user name and the wrong text for the host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string authority = internal::lowerAscii(rest);
  // The default port is the same origin written without it.
  const size_t colon = authority.rfind(':');
  // An IPv6 host in brackets has colons of its own; only a colon after the closing bracket starts
  // a port.
  const bool bracketed = authority.find(']') != std::string::npos;
  if (colon == std::string::npos || (bracketed && colon < authority.rfind(']')))
    authority += schemeName == "https" ? ":443" : schemeName == "http" ? ":80" : "";
  return schemeName + "://" + authority;
}

HttpRequest hubRequest(std::string url, double timeoutSeconds) {
  HttpRequest request;
  request.timeoutSeconds = timeoutSeconds;
  // The token is the registry's: a link that leads elsewhere, or to the registry over another
  // scheme or port, never sees it.
  const std::string origin = urlOrigin(url);
  // The test for an empty origin matters: if neither the link nor the base address had a scheme,
  // two empty strings would compare equal and the token would be attached.
  if (auto token = accessToken(); token && !origin.empty() && origin == urlOrigin(ModelRegistry::baseURL()))
    request.headers.set("Authorization", "Bearer " + *token);
  request.url = std::move(url);
  return request;
}

// An empty function brings back the real wait.
void setRetrySleeper(RetrySleeper sleeper) {
  std::lock_guard lock(sleeperMutex());
  sleeperSlot() = std::move(sleeper);
}

namespace detail {

// Other components' errors and errors without a hint are returned as they came, without being
// decoded and packed again.
Error withoutRetryHint(const Error& error) {
  if (error.domain != typeid(HubErrorKind).name()) return error;
  HubError e = HubError::from(error);
  if (!e.retryAfterHint) return error;
  e.retryAfterHint.reset();
  return e.toError();
}

// Has three outcomes: nothing means no further attempt is due, a success means the wait is over
// and the next attempt may start, and a Cancelled failure means a stop request came during the
// wait.
std::optional<Result<void>> afterFailure(const std::string& description, int attempt, int maxAttempts,
                                         double minBackoff, const Error& failure, std::stop_token stop) {
  const HubError error = HubError::from(failure);
  // A server may ask for at most 30 seconds: a Retry-After of 120 counts as 30. The backoff itself
  // has no such cap.
  const double hint = error.retryAfterHint ? std::min(*error.retryAfterHint, 30.0) : 0.0;
  if (attempt >= maxAttempts || !RetryPolicy::isTransientNetworkError(error)) return std::nullopt;
  // Attempts count from 1 and the wait doubles each time: with a `minBackoff` of 1 the third
  // failure waits 4 seconds, or longer if the hint asks for more.
  const double backoff = minBackoff * std::pow(2.0, attempt - 1);
  const double wait = std::max(backoff, hint);
  internal::downloadLogger().warning("Download attempt " + std::to_string(attempt) + " for " + description +
                                     " failed: " + failure.message + ". Retrying in " + formatSeconds(wait) + "s" +
                                     (backoff < hint ? " (server Retry-After)" : "") + ".");
  // The sleeper is copied under the lock but called outside it, so a long wait does not block
  // `setRetrySleeper` or other downloads.
  RetrySleeper sleeper;
  {
    std::lock_guard lock(sleeperMutex());
    sleeper = sleeperSlot();
  }
  const bool completed = sleeper ? sleeper(wait, stop) : realSleep(wait, stop);
  if (!completed) return Result<void>(fail(HubError::cancelled()));
  return Result<void>();
}

}  // namespace detail

// Accepts both forms of the header, a number of seconds or an HTTP date. Negative numbers and past
// dates give 0, and text that is neither gives nothing.
std::optional<double> retryAfterSeconds(const HttpResponse& response) {
  auto value = response.headers.get("Retry-After");
  if (!value) return std::nullopt;
  const std::string& v = *value;
  // `strtod` would skip leading white space by itself, so it is ruled out first; the end check
  // then refuses trailing text such as "12abc".
  if (!v.empty() && !std::isspace(static_cast<unsigned char>(v[0]))) {
    char* end = nullptr;
    double seconds = std::strtod(v.c_str(), &end);
    if (end == v.c_str() + v.size()) {
      if (std::isnan(seconds) || seconds < 0) return 0.0;
      return seconds;
    }
  }
  std::tm tm{};
  const char* rest = ::strptime(v.c_str(), "%a, %d %b %Y %H:%M:%S ", &tm);
  if (!rest || std::string_view(rest) != "GMT") return std::nullopt;
  // `timegm` reads the fields as UTC; `mktime` would shift the result by the machine's time zone.
  const std::time_t when = ::timegm(&tm);
  const double delta = std::difftime(when, std::time(nullptr));
  return delta > 0 ? delta : 0.0;
}

// Looks at the first 512 bytes only. The cut may split a character, hence the lossy decoding.
bool looksLikeHTML(std::string_view bytes) {
  std::string text = internal::lowerAscii(
      internal::trimmedText(internal::decodeUtf8Lossy(bytes.substr(0, std::min<size_t>(bytes.size(), 512)))));
  return text.rfind("<!doctype html", 0) == 0 || text.rfind("<html", 0) == 0 || text.rfind("<?xml", 0) == 0;
}

// Stricter than `looksLikeHTML` for text: whatever starts with '<' after trimming fails, with up
// to 100 characters as the snippet. A head that is not valid UTF-8 gets only the markup test and
// an empty snippet.
Result<void> checkNotHTML(std::string_view bytes, const std::string& path) {
  std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 512));
  if (internal::isValidUtf8(head)) {
    std::string text = internal::trimmedText(std::string(head));
    if ((!text.empty() && text[0] == '<') || looksLikeHTML(bytes)) {
      return fail(HubError::htmlErrorResponse(path, internal::firstCharacters(text, 100)));
    }
    return {};
  }
  if (looksLikeHTML(bytes)) return fail(HubError::htmlErrorResponse(path, ""));
  return {};
}

Result<HttpBody> fetchCheckedData(const HttpRequest& request, const HttpClient& client, const std::string& description,
                                  std::stop_token stop) {
  if (offlineMode()) return fail(HubError::networkDisabled("fetchFile(" + description + ")"));
  auto answer = client.fetch(request, stop);
  if (!answer) return answer;
  const HttpResponse& response = answer->response;
  const int status = response.status;
  // Comes before the general status check, which would report 503 as a plain download failure and
  // lose the server's Retry-After.
  if (status == 429 || status == 503) {
    HubError e = HubError::rateLimited(
        status, "Rate limited while fetching " + description + " (HTTP " + std::to_string(status) + ")");
    e.retryAfterHint = retryAfterSeconds(response);
    return fail(std::move(e));
  }
  if (status < 200 || status > 299) return fail(HubError::downloadFailedHttp(description, status));
  if (auto type = response.headers.get("Content-Type")) {
    std::string lowered = internal::lowerAscii(*type);
    // A substring search, since the type is often followed by a charset.
    if (lowered.find("text/html") != std::string::npos) {
      return fail(HubError::invalidArtifact(description, "server returned Content-Type: " + lowered));
    }
  }
  if (answer->body.empty()) return fail(HubError::invalidArtifact(description, "empty file"));
  if (looksLikeHTML(answer->body)) {
    return fail(HubError::invalidArtifact(description, "response body begins with HTML markup"));
  }
  return answer;
}

Result<std::string> fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                              double minBackoff) {
  if (offlineMode()) return fail(HubError::networkDisabled("fetchFile(" + description + ")"));
  const HttpRequest request = hubRequest(url, 1800);
  // The request, token included, is built once for all attempts. The offline flag is read again in
  // each one, so switching offline between attempts ends the download with a NetworkDisabled
  // error.
  auto body = withRetry<HttpBody>(description, maxAttempts, minBackoff,
                                  [&](int) { return fetchCheckedData(request, session(), description); });
  if (!body) return fail(body.error());
  return std::move(body->body);
}

// Makes one attempt and checks neither status nor content: a 404 arrives as a normal answer for
// the caller to judge.
Result<HttpBody> fetchWithAuth(const std::string& url) {
  if (offlineMode()) return fail(HubError::networkDisabled("fetchWithAuth(" + url + ")"));
  return session().fetch(hubRequest(url, 1800));
}

}  // namespace ModelHub
}  // namespace sonvexa::models
