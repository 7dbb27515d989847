// The README's command that runs the program: it builds the program alone, and says what it does
// from the first moment. Run from a copy of the script beside stand-ins for the setup and cmake.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void writeScript(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(ScriptsTest, RunBuildsTheProgramAloneAndSaysSoFirst) {
  dorvu::test::TempDir dir;
  const fs::path top = dir / "checkout";
  fs::create_directories(top / "scripts");
  fs::copy_file(fs::path(DORVU_SOURCE_DIR) / "scripts" / "run", top / "scripts" / "run");
  writeScript(top / "scripts" / "setup", "#!/bin/sh\nexit 0\n");
  // cmake records every call; its build makes a program that says how it was called.
  writeScript(dir / "bin" / "cmake",
              "#!/bin/sh\n"
              "echo \"cmake $*\" >> \"$CALLS\"\n"
              "echo \"cmake was called\" >&2\n"
              "if [ \"$1\" = --build ]; then mkdir -p \"$2/bin\"; "
              "printf '#!/bin/sh\\necho \"dorvu $*\"\\n' > \"$2/bin/dorvu\"; chmod +x \"$2/bin/dorvu\"; fi\n");
  const fs::path build = dir / "b";
  auto run = dorvu::test::runProgram((top / "scripts" / "run").string(), {"--version", "x y"},
                                     {{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")},
                                      {"CALLS", (dir / "calls").string()},
                                      {"DORVU_RUN_BUILD_DIR", build.string()},
                                      {"DORVU_JOBS", "3"}},
                                     dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "dorvu --version x y\n");
  const auto calls = lines(dir / "calls");
  ASSERT_EQ(calls.size(), 2u);
  // Configured without the tests and benchmarks, then only the program is built.
  EXPECT_EQ(calls[0].rfind("cmake -S " + top.string() + " -B " + build.string() +
                               " -G Ninja -DDORVU_BUILD_TESTS=OFF -DDORVU_BUILD_BENCH=OFF",
                           0),
            0u)
      << calls[0];
  EXPECT_EQ(calls[1], "cmake --build " + build.string() + " -j 3 --target dorvu");
  // The first thing shown says what is coming, before cmake says anything; cmake's own words
  // (the configuration's too) are shown, not held back.
  EXPECT_EQ(run.err.rfind("scripts/run: configuring " + build.string(), 0), 0u) << run.err;
  std::istringstream err(run.err);
  int cmakeLines = 0;
  for (std::string l; std::getline(err, l);) cmakeLines += l == "cmake was called";
  EXPECT_EQ(cmakeLines, 2);
}

}  // namespace
