#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dorvu {

class UserDefaults;

// The developer settings ("debugModeCaptureFile", "debugModeEditorScript", "debugSeedModes",
// "debugAutoModeWritingApp") can make the program paste, bind modes or call the cloud. A
// settings file is no proof that a developer is at work, so they count only in a debug build or
// when DORVU_DEVELOPER_HOOKS=1 is set in the environment.
namespace DeveloperHooks {
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

bool allowed(bool debugBuild, const EnvLookup& env);
bool allowed();  // this build and this process's environment

// The hook's string setting, or nothing when hooks are not allowed or the key is absent.
std::optional<std::string> setting(const UserDefaults& defaults, const std::string& key, bool hooksAllowed);
}  // namespace DeveloperHooks

}  // namespace dorvu
