#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Installed programs as the desktop knows them: their desktop entries, found by desktop id.
namespace dorvu::desktop {

// "$XDG_DATA_HOME" then "$XDG_DATA_DIRS" (with their usual defaults), each with "applications".
std::vector<std::filesystem::path> applicationFolders();

// The entry file of an id, searched in `folders` in order; "org.kde.kmail2.desktop" may also
// live as "org/kde/kmail2.desktop". None for an id that is no plain file name.
std::optional<std::filesystem::path> desktopEntryPath(const std::string& id,
                                                      const std::vector<std::filesystem::path>& folders);

// An unlocalised key of the entry's "[Desktop Entry]" group.
std::optional<std::string> desktopEntryValue(const std::filesystem::path& entry, const std::string& key);

}  // namespace dorvu::desktop
