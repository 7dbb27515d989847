#pragma once

#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace dorvu::ui {

// Asks for one folder, modally: folders only, a new one may be made, the confirm button reads
// `confirm` (none: "Use Folder") and `message` says what the folder is for. A path typed into the name field is
// the folder chosen, whether it is written whole, with a closing slash or from the folder shown.
// None when the user cancels.
std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const std::string& message,
                                                  const std::optional<std::filesystem::path>& start,
                                                  const std::string& confirm = {});

}  // namespace dorvu::ui
