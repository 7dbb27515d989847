#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace dorvu::test {

// Every folder below `root` (and `root` itself) that is not 0700 and every file that is not 0600,
// as "path mode" lines; empty when all of them are the user's alone.
inline std::vector<std::string> notPrivate(const std::filesystem::path& root) {
  std::vector<std::string> out;
  auto check = [&](const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    const unsigned mode = st.st_mode & 07777;
    const unsigned wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if (mode == wanted) return;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    out.push_back(p.string() + " " + octal);
  };
  check(root);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    check(it->path());
  return out;
}

// The process's umask set to the common 022 for a scope, so that modes come from the code.
class CommonUmask {
 public:
  CommonUmask() : m_old(::umask(022)) {}
  ~CommonUmask() { ::umask(m_old); }
  CommonUmask(const CommonUmask&) = delete;
  CommonUmask& operator=(const CommonUmask&) = delete;

 private:
  mode_t m_old;
};

}  // namespace dorvu::test
