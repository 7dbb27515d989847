/*
 * Replaces files by way of a temporary file beside the target, cleans up after saves cut short,
 * makes private folders and reads files whole up to a limit. A temporary's name carries the
 * writer's process id, and the cleanup parses it back, so tempSuffix and temporaryWriter must
 * change together. Failures in saving and in making folders go through writeError, which turns an
 * errno into an error with the path and a cause. The one state kept between calls is a random
 * generator per thread.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cctype>
#include <cerrno>
#include <limits>
#include <optional>
#include <cstring>
#include <random>
#include <string>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

Unexpected writeError(const std::filesystem::path& path, const std::string& step, int err) {
  const bool full = err == ENOSPC || err == EDQUOT;
  const std::string cause = writeFailureCause(err);
  return fail(full ? FileError::DiskFull : FileError::WriteFailed, i18n("Could not save %1.", path.filename().string()),
              step + " " + path.string() + ": " + errnoText(err), cause);
}

// write may take fewer bytes than offered, so the loop moves on by what was taken: of 10 bytes
// with 4 accepted, the next round offers the last 6. On false, errno still holds the reason.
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

constexpr std::string_view kTempMarker = ".tmp-";

// The writing process of a temporary named "." + <file> + ".tmp-<pid>-<12 hex digits>".
std::optional<pid_t> temporaryWriter(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  // The last marker counts, as the target's own name may contain one. In
  // ".notes.json.tmp-4321-0123456789ab" it stands at 11; the rest has its dash at 4 and twelve
  // digits after it, which gives 4321.
  const size_t marker = name.rfind(kTempMarker);
  if (marker == std::string::npos || marker < 2) return std::nullopt;
  const std::string rest = name.substr(marker + kTempMarker.size());
  const size_t dash = rest.find('-');
  // At most ten digits, so the sum below can't overflow long long.
  if (dash == std::string::npos || dash == 0 || dash > 10 || rest.size() - dash - 1 != 12) return std::nullopt;
  long long pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    pid = pid * 10 + (rest[i] - '0');
  }
  for (size_t i = dash + 1; i < rest.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(rest[i])) || std::isupper(static_cast<unsigned char>(rest[i])))
      return std::nullopt;
  // Zero must not pass: kill takes it for the caller's whole process group.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing and just looks the process up; EPERM means it exists under another
// user. An id since taken over by an unrelated program counts as alive too, which keeps the file.
bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string tempSuffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  // The process id keeps a forked child, which inherits the generator's state, off its
  // parent's names.
  std::string s = std::string(kTempMarker) + std::to_string(::getpid()) + "-";
  uint64_t v = rng();
  // Takes the lowest four bits each round: a value ending in 0x1a starts with "a1", and 48 of the
  // 64 bits are used.
  for (int i = 0; i < 12; ++i, v >>= 4) s += digits[v & 15];
  return s;
}

}  // namespace

std::string writeFailureCause(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return i18n("The disk is full");
    case EROFS: return i18n("The disk is read-only");
    case EACCES:
    case EPERM: return i18n("Dorvu isn't allowed to write there");
    case ENOENT:
    case ENOTDIR: return i18n("The folder is gone");
    case EIO: return i18n("The disk reported an error");
    default: {
      std::string text = errnoText(err);
      return text.empty() ? i18n("The file couldn't be written") : text;
    }
  }
}

std::string causeInSentence(std::string cause) {
  // A cause that begins with the program's name keeps its capital; in every language the others
  // begin with a common word.
  if (cause.empty() || cause.starts_with("Dorvu")) return cause;
  // The first character may take several bytes, and its lower-case form a different number, so the
  // rest is cut by the length before the change.
  const std::string first = unicode::prefixCharacters(cause, 1);
  return unicode::lowercased(first) + cause.substr(first.size());
}

Result<void> writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes, unsigned mode) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path temp;
  int fd = -1;
  // A temporary name left by a crashed writer is never reused: try another.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // The temporary must be on the target's file system, as rename can't cross to another.
    temp = folder / ("." + path.filename().string() + tempSuffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // A new name helps only against a clash; a missing folder would fail again. After eight
    // clashes EEXIST is what gets reported.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return writeError(path, "create", errno);
  // O_CREAT honours the umask; secrets must end up exactly at `mode`.
  ::fchmod(fd, mode);
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    // Saved first, since close and unlink may overwrite errno.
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

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text, unsigned mode) {
  return writeFileAtomically(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                             mode);
}

int removeStaleTemporaries(const std::filesystem::path& folder) {
  int removed = 0;
  std::error_code ec;
  // A folder that can't be opened gives 0, and an error on the way ends the loop with the count so
  // far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = temporaryWriter(it->path().filename().string());
    // This process counts as alive too, so a save running in another of its threads keeps its
    // file.
    if (!pid || processAlive(*pid)) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<void> createPrivateFolder(const std::filesystem::path& folder) {
  std::filesystem::path built;
  // Builds the path up one part at a time: "/a/b" tries "/", "/a" and "/a/b".
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0) {
      ::chmod(built.c_str(), 0700);  // mkdir honours the umask
      continue;
    }
    // EEXIST also comes for a plain file. Further up the path the next mkdir then fails with
    // ENOTDIR; as the last part it is caught by the check after the loop.
    if (errno == EEXIST) continue;
    return writeError(folder, "create folder", errno);
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return writeError(folder, "create folder", ENOTDIR);
  return {};
}

namespace {

template <class Bytes>
Result<Bytes> readInto(const std::filesystem::path& path, uint64_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO put in the file's place would wait for a writer forever;
  // only regular files are read, and for them the flag changes nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return fail(FileError::NotFound, i18n("The file does not exist."), path.string());
    return fail(FileError::ReadFailed, i18n("Could not read %1.", path.filename().string()),
                path.string() + ": " + errnoText(err));
  }
  struct stat st {};
  // Asks about the open descriptor, so the check and the reads concern the same file even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(FileError::ReadFailed, i18n("Could not read %1.", path.filename().string()),
                path.string() + ": not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return fail(FileError::TooLarge, i18n("The file %1 is too large.", path.filename().string()),
                path.string() + ": " + std::to_string(st.st_size) + " bytes");
  }
  Bytes out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(FileError::ReadFailed, i18n("Could not read %1.", path.filename().string()),
                  path.string() + ": " + errnoText(err));
    }
    if (n == 0) break;
    // The file may have grown since fstat, so the limit is checked again before each block is
    // added. Exactly maxBytes is still accepted.
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return fail(FileError::TooLarge, i18n("The file %1 is too large.", path.filename().string()), path.string());
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& path, uint64_t maxBytes) {
  return readInto<std::vector<uint8_t>>(path, maxBytes);
}

Result<std::string> readWholeText(const std::filesystem::path& path, uint64_t maxBytes) {
  return readInto<std::string>(path, maxBytes);
}

}  // namespace dorvu
