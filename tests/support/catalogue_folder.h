#pragma once

#include <filesystem>

// Every test program is compiled with this header first (tests/CMakeLists.txt), so a test that
// shows the interface in Swedish can read the build's catalogue:
//   interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
// The folder is found above the test program rather than named at compile time: a name there
// would differ from one checkout to the next, and so would every test's compile for the cache.
namespace dorvu::test {

inline std::filesystem::path catalogueFolder() {
  std::error_code ec;
  for (auto p = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path(); p.has_relative_path();
       p = p.parent_path())
    if (std::filesystem::exists(p / "share/dorvu/locale", ec)) return p / "share/dorvu/locale";
  return {};
}

}  // namespace dorvu::test

#define DORVU_CATALOGUE_FOLDER (::dorvu::test::catalogueFolder())
