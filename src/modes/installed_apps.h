#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The programs of this computer as the modes pages know them: by the ids stored in mode
// bindings and statistics (another platform's bundle identifiers for well-known programs, else
// desktop-entry ids), found through the desktop's entries.
namespace dorvu::InstalledApps {

// The desktop ids an app id stands for: the table's for a known identifier, the id itself.
std::vector<std::string> desktopIds(const std::string& app);
// The first desktop id whose entry exists in `folders`; none when the app is not installed.
std::optional<std::string> installedDesktopId(const std::string& app,
                                              const std::vector<std::filesystem::path>& folders);
bool isInstalled(const std::string& app, const std::vector<std::filesystem::path>& folders);
// The name its entry gives, else the name the statistics know it by, else the id.
std::string displayName(const std::string& app, const std::vector<std::filesystem::path>& folders);
// The id a chosen desktop entry file is bound by.
std::string appForDesktopEntry(const std::filesystem::path& entry);
// This program's own id.
inline constexpr const char* kOwnApp = "dorvu";

}  // namespace dorvu::InstalledApps
