#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorvu {
namespace {

namespace fs = std::filesystem;

// Sets the variables for one case and gives back what was there before.
class Environment {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (!m_saved.count(name)) {
      const char* was = std::getenv(name);
      m_saved[name] = was ? std::optional<std::string>(was) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~Environment() {
    for (const auto& [name, value] : m_saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

// A relative DORVU_ROOT is a folder below the working folder, never a reason to use the user's
// own folders; the XDG variables keep their rule that a relative value does not count.
TEST(PathsTest, DorvuRootIsResolvedAgainstTheWorkingFolder) {
  const fs::path cwd = fs::current_path();
  struct Case {
    std::string root;
    fs::path expected;  // the root the folders lie below
  };
  const std::vector<Case> cases = {
      {"scratch", cwd / "scratch"},
      {"./scratch", cwd / "scratch"},
      {"a/../scratch", cwd / "scratch"},
      {"scratch/", cwd / "scratch/"},
      {"/tmp/dorvu-elsewhere", "/tmp/dorvu-elsewhere"},
  };
  for (const auto& c : cases) {
    Environment env;
    env.set("DORVU_ROOT", c.root);
    env.set("XDG_DATA_HOME", "/home/someone/.local/share");
    env.set("XDG_CONFIG_HOME", "/home/someone/.config");
    env.set("XDG_STATE_HOME", "/home/someone/.local/state");
    EXPECT_EQ(paths::dataFolder(), c.expected / "data") << c.root;
    EXPECT_EQ(paths::settingsFolder(), c.expected / "config") << c.root;
    EXPECT_EQ(paths::logsFolder(), c.expected / "state" / "Logs") << c.root;
  }
  {
    Environment env;
    env.set("DORVU_ROOT", std::nullopt);
    env.set("HOME", "/home/someone");
    env.set("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(paths::dataFolder(), fs::path("/home/someone/.local/share/Dorvu"));
  }
}

TEST(PathsTest, PinningARelativeRootMakesItAFullPathForTheRun) {
  const fs::path cwd = fs::current_path();
  struct Case {
    std::optional<std::string> root;
    std::optional<std::string> after;
  };
  const std::vector<Case> cases = {
      {"scratch", (cwd / "scratch").string()},
      {"x/./y/..", (cwd / "x/").string()},
      {"/already/full", "/already/full"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Environment env;
    env.set("DORVU_ROOT", c.root);
    EXPECT_EQ(paths::pinRoot(), std::nullopt) << c.root.value_or("(unset)");
    const char* now = std::getenv("DORVU_ROOT");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.after) << c.root.value_or("(unset)");
  }
}

}  // namespace
}  // namespace dorvu
