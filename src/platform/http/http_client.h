#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace dorvu::http {

enum class TransportError {
  InvalidURL,  // the address cannot be parsed or uses a scheme other than http or https
  TimedOut,
  CannotConnect,  // refused, unreachable, name not resolved
  Cancelled,      // the caller's cancel check answered true
  TooLarge,       // the answer body passed the request's limit
  Failed,         // TLS, a connection closed half-way, anything else
  CannotWrite,    // the answer could not be written to its file; the short form says why
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given. Never logged: they carry keys.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double timeoutSeconds = 60;
  // Answers larger than this fail with TooLarge rather than filling memory.
  std::size_t maxResponseBytes = 8 * 1024 * 1024;
  // Asked while the exchange runs; true ends it with Cancelled.
  std::function<bool()> isCancelled;
};

struct Response {
  long status = 0;
  std::string body;
  // The answer's Content-Type header as sent ("application/json; charset=utf-8"); empty without one.
  std::string contentType;
};

// One blocking HTTP exchange through libcurl. Any HTTP status is a Response; only transport
// failures are errors (code TransportError, message the description shown after "Network
// error: "). Redirects are not followed, so a key header never travels to another host.
// Safe to call from several threads at once.
Result<Response> perform(const Request& request);

// Text of a transport failure as the user reads it.
std::string describe(TransportError error);

}  // namespace dorvu::http
