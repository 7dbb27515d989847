/*
 * Streams one HTTP answer into a file, either from the start or continuing a partial one. The
 * client drives a sink through three callbacks: the response head opens and positions the file,
 * data is appended, and ticks check for a stall. A callback that returns false ends the transfer
 * and the sink remembers why. Once the client returns, finish() closes the file and turns that
 * record or the client's own result into the outcome.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "speech/models/internal/log.h"
#include "speech/models/internal/stall_watchdog.h"
#include "speech/models/model_hub.h"

namespace sonvexa::models::ModelHub {
namespace {

HubError writeFailure(const std::filesystem::path& file, int err) {
  return HubError::fileSystem(FileFailure::Other, file.string(),
                              std::string(std::strerror(err)) + ": " + file.string());
}

// Parses "bytes START-END/TOTAL"; START must be a number.
std::optional<int64_t> rangeStart(const std::string& contentRange) {
  size_t sp = contentRange.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const char* s = contentRange.c_str() + sp + 1;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || *end != '-') return std::nullopt;
  return v;
}

// "bytes 500-999/1000" gives 1000; an unknown total, written as "*", gives nothing.
std::optional<int64_t> rangeTotal(const std::string& contentRange) {
  size_t slash = contentRange.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string text = contentRange.substr(slash + 1);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return v;
}

class FileSink final : public StreamSink {
 public:
  FileSink(const std::filesystem::path& to, const StreamOptions& o)
      : m_to(to), m_o(o), m_watchdog(o.minStallBytes, o.stallWindow, internal::StallWatchdog::Clock::now()) {}
  ~FileSink() override { closeFile(); }

  bool onResponse(const HttpResponse& head) override {
    if (m_o.onResponse) m_o.onResponse(head);
    if (head.status < 200 || head.status > 299) return true;  // body arrives but is not kept
    // Opened without O_TRUNC, because the bytes of a partial file must survive until the status
    // shows whether the server continues it.
    m_fd = ::open(m_to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) return failWith(writeFailure(m_to, errno));
    int64_t written = 0;
    const auto contentRange = head.headers.get("Content-Range");
    if (head.status == 206) {
      // The appended bytes must continue the partial file exactly where it ends.
      auto start = contentRange ? rangeStart(*contentRange) : std::nullopt;
      if (!start || *start != m_o.resumeOffset) {
        m_error = HubError::invalidArtifact(m_o.path,
                                            "server answered a range that does not "
                                            "start at byte " +
                                                std::to_string(m_o.resumeOffset));
        return false;
      }
      // Drops any bytes past the resume point before the position is set there.
      if (::ftruncate(m_fd, m_o.resumeOffset) != 0 || ::lseek(m_fd, m_o.resumeOffset, SEEK_SET) < 0)
        return failWith(writeFailure(m_to, errno));
      written = m_o.resumeOffset;
    } else if (::ftruncate(m_fd, 0) != 0) {
      // Any other success status carries the whole file, so the old content is discarded and
      // counting starts at zero.
      return failWith(writeFailure(m_to, errno));
    }
    auto total = contentRange ? rangeTotal(*contentRange) : std::nullopt;
    // The total in the range wins. Otherwise the content length covers just the remaining part:
    // resuming at 500 with a length of 500 gives 1000. With neither, the value is -1 for unknown,
    // which passes the size check below.
    m_expected = total ? *total : (head.expectedContentLength >= 0 ? written + head.expectedContentLength : -1);
    m_written = written;
    if (m_o.maxBytes >= 0 && m_expected > m_o.maxBytes) return oversized(m_expected);
    return true;
  }

  bool onData(const char* bytes, size_t count) override {
    // No file was opened for an error status, so its body is read and dropped.
    if (m_fd < 0) return true;
    // Checked before writing, so that the file does not grow past the limit even if the head gave
    // no length.
    if (m_o.maxBytes >= 0 && m_written + static_cast<int64_t>(count) > m_o.maxBytes)
      return oversized(m_written + static_cast<int64_t>(count));
    while (count > 0) {
      // write may take fewer bytes than asked, so the loop moves on by what was written and
      // repeats after an interrupting signal.
      ssize_t n = ::write(m_fd, bytes, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failWith(writeFailure(m_to, errno));
      }
      bytes += n;
      count -= static_cast<size_t>(n);
      m_written += n;
    }
    // Both numbers refer to the whole file, including the bytes from before a resume.
    if (m_o.onProgress) m_o.onProgress(m_written, m_expected);
    return true;
  }

  bool onTick() override {
    if (m_stalled) return false;
    // Judged on ticks rather than on data, as a dead connection would deliver no data to trigger
    // the check.
    if (m_watchdog.stalled(m_written, internal::StallWatchdog::Clock::now())) {
      m_stalled = true;
      internal::downloadLogger().warning("Download of " + m_o.path + " stalled (<" + std::to_string(m_o.minStallBytes) +
                                         " bytes in " + std::to_string(static_cast<int64_t>(m_o.stallWindow)) +
                                         "s); cancelling for retry.");
      return false;
    }
    return true;
  }

  // Decides the outcome in the order: stall, file error, transfer failure, response.
  Result<HttpResponse> finish(Result<HttpResponse> transfer) {
    closeFile();
    // CurlHttpClient returns a transfer that the sink ended as merely cancelled, so the sink's own
    // reasons must be looked at before that result.
    if (m_stalled) return fail(HubError::stalled(m_o.path, m_o.stallWindow));
    if (m_error) return fail(*m_error);
    return transfer;
  }

 private:
  bool oversized(int64_t bytes) {
    HubError e = HubError::invalidResponse();
    e.path = m_o.path;
    e.message = "the server sends at least " + std::to_string(bytes) + " bytes of a file listed at " +
                std::to_string(m_o.maxBytes);
    return failWith(std::move(e));
  }

  // Returns false so that a callback can record the error and end the transfer in one statement.
  bool failWith(HubError e) {
    m_error = std::move(e);
    return false;
  }

  void closeFile() {
    if (m_fd >= 0) ::close(m_fd);
    // Makes a second call harmless: the destructor closes again after finish().
    m_fd = -1;
  }

  // References to the caller's objects, which must outlive the sink; streamDownload keeps it on
  // its own stack.
  const std::filesystem::path& m_to;
  const StreamOptions& m_o;
  internal::StallWatchdog m_watchdog;
  int m_fd = -1;
  int64_t m_written = 0;
  int64_t m_expected = -1;
  bool m_stalled = false;
  std::optional<HubError> m_error;
};

}  // namespace

Result<HttpResponse> streamDownload(const HttpRequest& request, const std::filesystem::path& to,
                                    const StreamOptions& options) {
  FileSink sink(to, options);
  const HttpClient& client = options.client ? *options.client : session();
  return sink.finish(client.stream(request, sink, options.stop));
}

}  // namespace sonvexa::models::ModelHub
