/*
 * Implements the HTTP client on libcurl, with one easy handle per request, and the header list it
 * fills. Both public calls set up a transfer record and pass it to a common routine, which
 * configures curl and blocks until the transfer ends. During that time curl calls back with header
 * lines, body bytes and progress ticks, all working on the same record. The body is either
 * collected in memory up to a limit or passed to a sink, which can end the transfer.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include <curl/curl.h>

#include "speech/foundation/ascii_text.h"
#include "speech/models/http_client.h"

namespace sonvexa::models {
namespace {

// The casts to unsigned char matter: std::tolower is undefined for negative values, which a plain
// char can hold.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string trimmed(std::string_view s) { return std::string(trimBytes(s, " \t\r\n")); }

TransportFailure failureOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransportFailure::TimedOut;
    case CURLE_COULDNT_CONNECT: return TransportFailure::CannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportFailure::CannotFindHost;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return TransportFailure::NetworkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR: return TransportFailure::SecureConnectionFailed;
    default: return TransportFailure::Other;
  }
}

// The state of one request, kept on the stack of fetch or stream and handed to the callbacks as
// their user pointer. It must stay in place until curl_easy_perform returns.
struct Transfer {
  StreamSink* sink = nullptr;  // null: collect the body
  std::stop_token stop;
  std::string body;
  // Kept apart from final because a redirect or an informational answer brings a head of its own
  // first.
  HttpResponse pending;  // the head being read
  HttpResponse final;
  bool haveFinal = false;
  bool refused = false;  // the sink or a stop request ended the transfer
  bool tooLarge = false;
  int64_t maxBody = 0;
  CURL* easy = nullptr;
};

int statusOfLine(std::string_view line) {
  // "HTTP/1.1 206 Partial Content" or "HTTP/2 200"
  size_t sp = line.find(' ');
  // A line without a space or without digits after it gives 0.
  if (sp == std::string_view::npos) return 0;
  int status = 0;
  for (size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
    status = status * 10 + (line[i] - '0');
  return status;
}

// Called by curl for one header line at a time; returning anything other than the line's length
// aborts the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line starts a new head, so the fields of a redirect do not leak into the answer
    // that follows.
    t->pending = HttpResponse{};
    t->pending.status = statusOfLine(line);
    return n;
  }
  std::string text = trimmed(line);
  if (!text.empty()) {
    // Split at the first colon only, so "Date: 10:20:30" keeps the value "10:20:30".
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
      t->pending.headers.fields.emplace_back(trimmed(text.substr(0, colon)), trimmed(text.substr(colon + 1)));
    }
    return n;
  }
  // End of one head: informational answers and redirects that curl follows are not final.
  const int status = t->pending.status;
  if (status >= 100 && status < 200) return n;
  // A 3xx answer without a Location cannot be followed, so it counts as final, as with a 304.
  if (status >= 300 && status < 400 && t->pending.headers.get("Location")) return n;
  HttpResponse head = std::move(t->pending);
  char* url = nullptr;
  // The address after redirects, which may differ from the one requested.
  if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
  if (auto len = head.headers.get("Content-Length")) {
    char* end = nullptr;
    long long v = std::strtoll(len->c_str(), &end, 10);
    // The whole value must be a number. Repeated headers are joined by get, so "12, 12" fails here
    // and the length stays unset.
    if (end && *end == '\0' && v >= 0) head.expectedContentLength = v;
  }
  t->final = head;
  t->haveFinal = true;
  if (t->sink && !t->sink->onResponse(t->final)) {
    // Records that the abort was deliberate; curl itself would just report a write error.
    t->refused = true;
    return 0;
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->haveFinal) return n;  // the body of a redirect
  if (t->sink) {
    if (!t->sink->onData(data, n)) {
      t->refused = true;
      return 0;
    }
  } else {
    // Checked before appending, so the body does not exceed maxBody: with a limit of 100 and 90
    // bytes held, a block of 20 ends the transfer.
    if (static_cast<int64_t>(t->body.size() + n) > t->maxBody) {
      t->tooLarge = true;
      return 0;
    }
    t->body.append(data, n);
  }
  return n;
}

// curl also calls this while no data arrives, so a stop request or a stall is noticed on a silent
// connection. A nonzero return aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested() || (t->sink && !t->sink->onTick())) {
    t->refused = true;
    return 1;
  }
  return 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::optional<ProxySettings> proxies) : m_proxies(std::move(proxies)) {
    // Global set-up must run once before handles are used, and clients may be made on several
    // threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpBody> fetch(const HttpRequest& request, std::stop_token stop) const override {
    Transfer t;
    t.stop = stop;
    // Set for fetch alone; with a sink, onBody does not look at maxBody.
    t.maxBody = request.maxBodyBytes;
    auto r = perform(request, t);
    if (!r) return fail(r.error());
    return HttpBody{std::move(t.final), std::move(t.body)};
  }

  Result<HttpResponse> stream(const HttpRequest& request, StreamSink& sink, std::stop_token stop) const override {
    Transfer t;
    t.sink = &sink;
    t.stop = stop;
    auto r = perform(request, t);
    if (!r) return fail(r.error());
    return std::move(t.final);
  }

 private:
  Result<void> perform(const HttpRequest& request, Transfer& t) const {
    if (t.stop.stop_requested()) return fail(HubError::cancelled());
    CURL* easy = curl_easy_init();
    if (!easy) return fail(HubError::transportFailure(TransportFailure::Other, "curl_easy_init failed"));
    // onHeader needs the handle to ask for the effective address.
    t.easy = easy;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers.fields) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // Whole seconds, rounded up: 2.5 becomes 3. The lower bound matters because curl takes 0 to
    // mean no low-speed limit, and the upper bound keeps the cast within the range of long.
    const long idleSeconds = std::max(1L, static_cast<long>(std::ceil(std::min(request.timeoutSeconds, 1e7))));
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // A hub answer must never send us to a local file or another protocol.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for time-outs, which would be unsafe with transfers running on
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // The request's time-out counts time without data, as long downloads must not be cut.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above, aborts once the average speed stays below one byte per second
    // for this long.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this line onProgress would not run and neither
    // stops nor stalls would be noticed.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    applyProxy(easy, request.url);

    // curl writes into this buffer during the transfer, so it must live until the handle is
    // cleaned up.
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode code = curl_easy_perform(easy);
    // curl does not copy the header list, so it can be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    t.easy = nullptr;

    // These flags come before curl's own code, since aborts from the callbacks would otherwise
    // appear as transport failures.
    if (t.refused) return fail(HubError::cancelled());
    if (t.tooLarge) {
      return fail(HubError::transportFailure(TransportFailure::Other,
                                             "answer longer than " + std::to_string(t.maxBody) + " bytes"));
    }
    if (code != CURLE_OK) {
      std::string text = errorText[0] ? errorText : curl_easy_strerror(code);
      return fail(HubError::transportFailure(failureOf(code), text));
    }
    // curl can succeed without a head that counted as final, and then there is no response to
    // return.
    if (!t.haveFinal) return fail(HubError::invalidResponse());
    return {};
  }

  void applyProxy(CURL* easy, const std::string& url) const {
    std::optional<ProxyEntry> entry;
    // Chosen by the scheme of the requested address before the transfer starts; a redirect does
    // not bring a new choice.
    if (m_proxies) entry = url.rfind("https:", 0) == 0 ? m_proxies->https : m_proxies->http;
    if (entry) {
      curl_easy_setopt(easy, CURLOPT_PROXY, entry->host.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(entry->port));
      curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    } else {
      // The session's proxies were fixed when it was made; curl must not read the
      // environment again on its own.
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
  }

  std::optional<ProxySettings> m_proxies;
};

}  // namespace

// Joins repeated fields in order, so "a" and "b" under one name give "a, b"; nothing is returned
// if the name does not occur.
std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  std::optional<std::string> out;
  for (const auto& [n, v] : fields) {
    if (!sameName(n, name)) continue;
    if (out) {
      *out += ", ";
      *out += v;
    } else {
      out = v;
    }
  }
  return out;
}

void HttpHeaders::set(std::string name, std::string value) {
  // Drops earlier entries whatever their letter case, so get returns the new value alone. It must
  // precede the move, which would leave name unusable for the comparison.
  remove(name);
  fields.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  fields.erase(std::remove_if(fields.begin(), fields.end(), [&](const auto& f) { return sameName(f.first, name); }),
               fields.end());
}

std::unique_ptr<HttpClient> makeCurlHttpClient(std::optional<ProxySettings> proxies) {
  return std::make_unique<CurlHttpClient>(std::move(proxies));
}

}  // namespace sonvexa::models
