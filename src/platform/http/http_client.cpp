#include "platform/http/http_client.h"

#include <cmath>
#include <memory>

#include "platform/http/curl_support.h"
#include "platform/interface_text.h"

namespace dorvu::http {
namespace {

using internal::globalInit;
using internal::schemeAllowed;

struct Exchange {
  const Request* request = nullptr;
  std::string body;
  bool tooLarge = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (ex->body.size() + n > ex->request->maxResponseBytes) {
    ex->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  ex->body.append(data, n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->request->isCancelled && ex->request->isCancelled() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string describe(TransportError error) {
  switch (error) {
    case TransportError::InvalidURL: return i18n("The address is not valid.");
    case TransportError::TimedOut: return i18n("The request timed out.");
    case TransportError::CannotConnect: return i18n("Could not connect to the server.");
    case TransportError::Cancelled: return i18n("The request was cancelled.");
    case TransportError::TooLarge: return i18n("The answer was too large.");
    case TransportError::Failed: return i18n("The network connection was lost.");
    case TransportError::CannotWrite: return i18n("The download could not be written to disk.");
  }
  return i18n("The network connection was lost.");
}

Result<Response> perform(const Request& request) {
  globalInit();
  if (!schemeAllowed(request.url)) return fail(TransportError::InvalidURL, describe(TransportError::InvalidURL));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(TransportError::Failed, describe(TransportError::Failed), "curl init");

  Exchange ex;
  ex.request = &request;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  const double t = std::max(0.001, request.timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(t * 1000)));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  curl_slist* raw = nullptr;
  // Without this curl adds "Expect: 100-continue" to larger bodies and waits a second for it.
  raw = curl_slist_append(raw, "Expect:");
  for (const auto& [name, value] : request.headers) raw = curl_slist_append(raw, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    const TransportError kind = ex.tooLarge ? TransportError::TooLarge : internal::transportError(rc);
    Error e = Error::of(kind, describe(kind), curl_easy_strerror(rc));
    e.cause = int(rc);
    return fail(std::move(e));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const char* type = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
  return Response{status, std::move(ex.body), type ? std::string(type) : std::string()};
}

}  // namespace dorvu::http
