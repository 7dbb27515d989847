#include "platform/http/http_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/http/curl_support.h"
#include "platform/interface_text.h"

namespace dorvu::http {
namespace {

struct Transfer {
  const Request* request = nullptr;
  std::FILE* file = nullptr;
  std::int64_t bytes = 0;
  const std::function<void(std::int64_t, std::int64_t)>* progress = nullptr;
  bool writeFailed = false;
  int writeErrno = 0;
};

// The file could not take the download: what the disk said, in the user's words too.
Unexpected cannotWrite(const std::filesystem::path& file, int err) {
  const std::string cause = writeFailureCause(err);
  return fail(TransportError::CannotWrite,
              i18n("The download could not be written to disk: %1.", causeInSentence(cause)),
              file.string() + ": " + std::strerror(err), cause);
}

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  errno = 0;
  if (std::fwrite(data, 1, n, t->file) != n) {
    t->writeFailed = true;
    t->writeErrno = errno != 0 ? errno : EIO;
    return 0;
  }
  t->bytes += static_cast<std::int64_t>(n);
  return n;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->progress && *t->progress && now > 0) (*t->progress)(now, total > 0 ? total : -1);
  return t->request->isCancelled && t->request->isCancelled() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

Result<FileResponse> run(const Request& request, std::FILE* file, const std::filesystem::path& to,
                         const std::function<void(std::int64_t, std::int64_t)>* progress, bool headOnly) {
  internal::globalInit();
  if (!internal::schemeAllowed(request.url))
    return fail(TransportError::InvalidURL, describe(TransportError::InvalidURL));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(TransportError::Failed, describe(TransportError::Failed), "curl init");
  CURL* c = curl.get();
  Transfer t{&request, file, 0, progress, false};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (headOnly) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  else curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(std::max(0.001, request.timeoutSeconds) * 1000)));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_slist* raw = nullptr;
  for (const auto& [name, value] : request.headers) raw = curl_slist_append(raw, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (t.writeFailed) return cannotWrite(to, t.writeErrno);
    const TransportError kind = internal::transportError(rc);
    Error e = Error::of(kind, describe(kind), curl_easy_strerror(rc));
    e.cause = int(rc);
    return fail(std::move(e));
  }
  FileResponse r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  r.promised = length >= 0 ? static_cast<std::int64_t>(length) : -1;
  r.bytes = t.bytes;
  return r;
}

}  // namespace

Result<FileResponse> download(const Request& request, const std::filesystem::path& to,
                              const std::function<void(std::int64_t, std::int64_t)>& progress) {
  // Downloads sit among the user's own data, readable by the user alone.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::unique_ptr<std::FILE, FileCloser> file(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
  const int openError = errno;
  if (fd >= 0 && !file) ::close(fd);
  if (!file) return cannotWrite(to, openError);
  auto r = run(request, file.get(), to, &progress, false);
  if (r && std::fflush(file.get()) != 0) return cannotWrite(to, errno);
  return r;
}

Result<FileResponse> head(const Request& request) { return run(request, nullptr, {}, nullptr, true); }

}  // namespace dorvu::http
