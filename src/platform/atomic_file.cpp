#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace dorvu {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

Unexpected writeError(const std::filesystem::path& path, const std::string& step, int err) {
  return fail(FileError::WriteFailed, "Could not save " + path.filename().string() + ".",
              step + " " + path.string() + ": " + errnoText(err));
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string tempSuffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  // The process id keeps a forked child, which inherits the generator's state, off its
  // parent's names.
  std::string s = ".tmp-" + std::to_string(::getpid()) + "-";
  uint64_t v = rng();
  for (int i = 0; i < 12; ++i, v >>= 4) s += digits[v & 15];
  return s;
}

}  // namespace

Result<void> writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                 unsigned mode) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path temp;
  int fd = -1;
  // A temporary name left by a crashed writer is never reused: try another.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = folder / ("." + path.filename().string() + tempSuffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return writeError(path, "create", errno);
  // O_CREAT honours the umask; secrets must end up exactly at `mode`.
  ::fchmod(fd, mode);
  if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return writeError(path, "write", err);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return writeError(path, "close", err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return writeError(path, "rename", err);
  }
  // The rename is durable only once the folder's entry is on disk.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                 unsigned mode) {
  return writeFileAtomically(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
      mode);
}

Result<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& path, uint64_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return fail(FileError::NotFound, "The file does not exist.", path.string());
    return fail(FileError::ReadFailed, "Could not read " + path.filename().string() + ".",
                path.string() + ": " + errnoText(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(FileError::ReadFailed, "Could not read " + path.filename().string() + ".",
                path.string() + ": not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return fail(FileError::TooLarge, "The file " + path.filename().string() + " is too large.",
                path.string() + ": " + std::to_string(st.st_size) + " bytes");
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(FileError::ReadFailed, "Could not read " + path.filename().string() + ".",
                  path.string() + ": " + errnoText(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return fail(FileError::TooLarge, "The file " + path.filename().string() + " is too large.",
                  path.string());
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

}  // namespace dorvu
