#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Showing files to the user in the desktop's file manager.
namespace dorvu::ui {

// Asks the file manager to show the files selected, in one window (the desktop's
// org.freedesktop.FileManager1.ShowItems); without one, opens the folder of the first. Returns at
// once: the file manager is asked on a thread of its own, and the folder opens on the interface
// thread when none answered within two seconds.
void revealInFileManager(const std::vector<std::filesystem::path>& files);
void revealInFileManager(const std::string& file);
// Opens a folder in the file manager (its contents, nothing selected).
void openFolder(const std::filesystem::path& folder);
// The desktop's alert sound, for an action that found nothing to do.
void beep();

}  // namespace dorvu::ui
