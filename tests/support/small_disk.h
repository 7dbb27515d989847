#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace dorvu::test {

// A filesystem of its own, a few hundred KiB of memory mounted on a fresh folder, that a test
// fills to the last byte and frees again: the disk-full case as the program meets it, from the
// kernel (ENOSPC), with no seam in the code under test. Mounting needs the right to mount (root
// in the test containers); without it `mounted()` is false and the test says it skipped.
class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes = 512 * 1024) {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvu-disk-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    m_path = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) m_mounted = true;
    else m_why = std::strerror(errno);
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return m_mounted; }
  // Why it could not be mounted, for the skip message.
  const std::string& why() const { return m_why; }
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  // Takes every free block with a filler file: the next write that needs one fails with ENOSPC.
  void fill() {
    const int fd = ::open((m_path / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> block(4096, 'x');
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    // A short tail that a whole block would not fill.
    while (::write(fd, block.data(), 1) == 1) {
    }
    ::close(fd);
  }
  // Remounts it read-only, or writable again: the disk the kernel turned read-only after an
  // error, which also stops renames (the right to write a folder does not).
  bool readOnly(bool on) {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (on ? MS_RDONLY : 0);
    return m_mounted && ::mount("tmpfs", m_path.c_str(), "tmpfs", flags, nullptr) == 0;
  }
  // Gives back what fill() took.
  void free() {
    std::error_code ec;
    std::filesystem::remove(m_path / ".filler", ec);
  }

 private:
  std::filesystem::path m_path;
  bool m_mounted = false;
  std::string m_why;
};

}  // namespace dorvu::test

// The first line of a test that needs a disk it can fill.
#define DORVU_NEEDS_SMALL_DISK(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << "no filesystem of its own could be mounted: " << (disk).why()
