/*
 * Downloads one asset to a path on disk, or one body into memory, with a single request and no
 * retry. `ensure` either fetches the whole body and hands it to a writer, or streams it into a
 * temporary file that a mover then puts in place. In both cases the status is checked before the
 * destination is touched. Failures come back as `HubError` values packed into the result.
 */
#include "speech/models/asset_downloader.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "speech/foundation/private_folder.h"
#include "speech/models/internal/paths.h"

namespace sonvexa::models::AssetDownloader {
namespace fs = std::filesystem;
namespace {

// A sink that writes the body of a 2xx answer into an open file.
class TempFileSink final : public StreamSink {
 public:
  // The descriptor is borrowed: `ensure` opens it and closes it once the transfer is over.
  explicit TempFileSink(int fd) : m_fd(fd) {}
  // Goes on even for an error status, because returning false would turn the answer into a
  // cancellation and `checkStatus` could no longer report the status.
  bool onResponse(const HttpResponse& head) override {
    m_ok = head.status >= 200 && head.status <= 299;
    return true;
  }
  bool onData(const char* bytes, size_t count) override {
    if (!m_ok) return true;  // an error page is not kept
    while (count > 0) {
      // A write may take fewer bytes than asked, so the loop moves on by what was taken; an
      // interrupted one is simply repeated.
      ssize_t n = ::write(m_fd, bytes, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        m_writeFailed = true;
        return false;
      }
      bytes += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }
  bool onTick() override { return true; }
  bool writeFailed() const { return m_writeFailed; }

 private:
  int m_fd;
  bool m_ok = false;
  bool m_writeFailed = false;
};

Result<void> checkStatus(const HttpResponse& response, const std::string& description) {
  if (response.status < 200 || response.status > 299) {
    return fail(HubError::assetResponse(description, response.status));
  }
  return {};
}

}  // namespace

Result<void> defaultDataWriter(const std::string& bytes, const fs::path& destination) {
  std::string pattern = destination.string() + ".XXXXXX";
  // `mkstemp` fills in the X's in place, so from here on `pattern` is the temporary file's real
  // name. It lies beside the destination because a rename cannot cross file systems.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    return fail(internal::fileError(std::error_code(errno, std::generic_category()), destination));
  }
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since `close` and `unlink` may overwrite errno.
      auto ec = std::error_code(errno, std::generic_category());
      ::close(fd);
      ::unlink(pattern.c_str());
      return fail(internal::fileError(ec, destination));
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  std::error_code ec;
  fs::rename(pattern, destination, ec);
  if (ec) {
    ::unlink(pattern.c_str());
    return fail(internal::fileError(ec, destination));
  }
  return {};
}

Result<void> defaultFileMover(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // `symlink_status` does not follow links, so a dangling link at the destination is also found
  // and removed.
  if (fs::exists(fs::symlink_status(destination, ec))) {
    fs::remove(destination, ec);
    if (ec) return fail(internal::fileError(ec, destination));
  }
  fs::rename(source, destination, ec);
  if (ec) return fail(internal::fileError(ec, destination));
  return {};
}

Result<fs::path> ensure(const Descriptor& d, const HttpClient& client, const AppLogger& logger) {
  std::error_code ec;
  // Anything at the path counts as present, even an empty file or a dangling link; its content is
  // not looked at.
  if (d.skipIfExists && fs::exists(fs::symlink_status(d.destinationURL, ec))) return d.destinationURL;
  sonvexa::createPrivateDirectories(d.destinationURL.parent_path(), ec);
  if (ec) return fail(internal::fileError(ec, d.destinationURL.parent_path()));
  logger.info("Downloading " + d.description + "…");
  HttpRequest request;
  request.url = d.remoteURL;
  // `DataMode` holds the whole body in memory, bounded by the request's `maxBodyBytes`; `FileMode`
  // writes it to disk as it arrives.
  if (const auto* mode = std::get_if<DataMode>(&d.transferMode)) {
    auto answer = client.fetch(request);
    if (!answer) return fail(answer.error());
    if (auto s = checkStatus(answer->response, d.description); !s) return fail(s.error());
    if (auto w = mode->writer(answer->body, d.destinationURL); !w) return fail(w.error());
  } else {
    const auto& mover = std::get<FileMode>(d.transferMode).mover;
    std::string pattern = d.destinationURL.string() + ".download-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      return fail(internal::fileError(std::error_code(errno, std::generic_category()), d.destinationURL));
    }
    TempFileSink sink(fd);
    auto response = client.stream(request, sink);
    ::close(fd);
    auto cleanup = [&] { ::unlink(pattern.c_str()); };
    if (!response) {
      cleanup();
      // Asked before the transfer's own error: a failed write ends the transfer through the sink,
      // which the client reports only as a cancellation.
      if (sink.writeFailed()) {
        return fail(HubError::fileSystem(FileFailure::Other, pattern, "cannot write " + pattern));
      }
      return fail(response.error());
    }
    if (auto s = checkStatus(*response, d.description); !s) {
      cleanup();
      return fail(s.error());
    }
    // On success the temporary file is the mover's to take away; it is deleted here only on
    // failure.
    if (auto m = mover(pattern, d.destinationURL); !m) {
      cleanup();
      return fail(m.error());
    }
  }
  logger.info("Cached " + d.description + " at " + d.destinationURL.string());
  return d.destinationURL;
}

Result<std::string> fetchData(const std::string& url, const std::string& description, const HttpClient& client,
                              const AppLogger& logger) {
  logger.debug("Fetching " + description + " from " + url);
  HttpRequest request;
  request.url = url;
  auto answer = client.fetch(request);
  if (!answer) return fail(answer.error());
  if (auto s = checkStatus(answer->response, description); !s) return fail(s.error());
  return std::move(answer->body);
}

}  // namespace sonvexa::models::AssetDownloader
