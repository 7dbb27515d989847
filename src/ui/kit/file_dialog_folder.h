#pragma once

#include <filesystem>
#include <optional>

namespace dorvu::ui {

// Where a file dialog opens: the folder the user last chose a file in, while it still exists,
// else the home folder. Never the program's working folder, which means nothing to the user.
std::filesystem::path fileDialogFolder(const std::optional<std::filesystem::path>& last,
                                       const std::filesystem::path& home);
// The same for this run: the folder remembered from the last dialog, else $HOME.
std::filesystem::path fileDialogFolder();
// Remembers the folder of a chosen file (or a chosen folder itself) for the next dialog.
void rememberFileDialogChoice(const std::filesystem::path& chosen);

}  // namespace dorvu::ui
