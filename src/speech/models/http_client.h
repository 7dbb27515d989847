#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "speech/models/model_registry.h"
#include "speech/models/hub_error.h"

namespace sonvexa::models {

// Header fields in arrival order; names compare without regard to letter case.
struct HttpHeaders {
  std::vector<std::pair<std::string, std::string>> fields;

  // All values of the name joined with ", ", or nothing when the name is absent.
  std::optional<std::string> get(std::string_view name) const;
  void set(std::string name, std::string value);  // replaces every field of that name
  void remove(std::string_view name);
};

struct HttpRequest {
  std::string url;
  HttpHeaders headers;
  double timeoutSeconds = 1800;  // the longest time without any data before the request fails
  // A whole-body answer longer than this fails instead of filling memory.
  int64_t maxBodyBytes = int64_t{512} << 20;
};

struct HttpResponse {
  int status = 0;
  std::string url;  // after redirects
  HttpHeaders headers;
  int64_t expectedContentLength = -1;  // from Content-Length; -1 when unknown
};

struct HttpBody {
  HttpResponse response;
  std::string body;
};

// Receives a streamed transfer. Every callback runs on the transfer's thread; returning false
// ends the transfer, which then reports a cancellation.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // The final response head (after redirects).
  virtual bool onResponse(const HttpResponse& head) = 0;
  virtual bool onData(const char* bytes, size_t count) = 0;
  // Called often while data flows and about once a second while none does.
  virtual bool onTick() = 0;
};

// The HTTP client under every request of the model layer: redirects are followed (to HTTP
// and HTTPS only), and failures below HTTP come back as Transport errors, a stop request or a
// sink's refusal as Cancelled. Any HTTP status is a response, not an error.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpBody> fetch(const HttpRequest& request, std::stop_token stop = {}) const = 0;
  virtual Result<HttpResponse> stream(const HttpRequest& request, StreamSink& sink,
                                      std::stop_token stop = {}) const = 0;
};

// A libcurl client; `proxies` replaces the environment's proxies (none: talk directly).
std::unique_ptr<HttpClient> makeCurlHttpClient(std::optional<ProxySettings> proxies);

}  // namespace sonvexa::models
