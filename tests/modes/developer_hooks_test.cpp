/*
 * Checks when developer hooks are allowed and that a hook's setting can be read only while they
 * are. The environment is passed in as a function, so no real variable is needed.
 */
#include "modes/developer_hooks.h"

#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

TEST(DeveloperHooksTest, OnlyInDebugBuildsOrWithTheSwitch) {
  struct Case {
    bool debug;
    std::optional<std::string> env;
    bool want;
  };
  // Outside a debug build, only the value 1 of those tried opens the hooks; yes, 0 and empty
  // don't.
  const Case cases[] = {
      {true, std::nullopt, true}, {false, std::nullopt, false}, {false, "1", true},
      {false, "0", false},        {false, "yes", false},        {false, "", false},
  };
  for (const auto& c : cases) {
    auto env = [&](const std::string& k) -> std::optional<std::string> {
      return k == "DORVU_DEVELOPER_HOOKS" ? c.env : std::nullopt;
    };
    EXPECT_EQ(DeveloperHooks::allowed(c.debug, env), c.want) << c.debug << c.env.value_or("-");
  }

  test::TempDir dir;
  UserDefaults d(dir / "settings.json", {});
  d.set("debugSeedModes", "{\"modes\":[]}");
  d.set("debugModeCaptureFile", 3);
  EXPECT_EQ(DeveloperHooks::setting(d, "debugSeedModes", false), std::nullopt);
  EXPECT_EQ(DeveloperHooks::setting(d, "debugSeedModes", true), "{\"modes\":[]}");
  // A number under the key reads like a missing one: nullopt.
  EXPECT_EQ(DeveloperHooks::setting(d, "debugModeCaptureFile", true), std::nullopt);
  EXPECT_EQ(DeveloperHooks::setting(d, "debugModeEditorScript", true), std::nullopt);
}

}  // namespace
}  // namespace dorvu
