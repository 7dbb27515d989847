#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dorvu::paths {

// Where the program keeps its files. Each folder follows the XDG base directories; when
// DORVU_ROOT is set (tests, portable runs) everything lives below it instead, a relative value
// taken from the working folder:
//   data     $XDG_DATA_HOME/Dorvu        or $DORVU_ROOT/data
//   settings $XDG_CONFIG_HOME/Dorvu      or $DORVU_ROOT/config
//   logs     $XDG_STATE_HOME/Dorvu/Logs  or $DORVU_ROOT/state/Logs
// The folders are not created here; callers that write make them on demand.
std::filesystem::path dataFolder();
std::filesystem::path settingsFolder();
std::filesystem::path logsFolder();

// Pins a relative DORVU_ROOT to the working folder for the rest of the run and for the programs
// it starts (a later start from elsewhere then finds the same copy). The reason when it cannot
// be resolved: the program must not start then, for the user's own folders are not its to use.
std::optional<std::string> pinRoot();

// The file with the organisation's enforced settings; DORVU_MANAGED_SETTINGS overrides it.
std::filesystem::path managedSettingsFile();

}  // namespace dorvu::paths
