#pragma once

#include <filesystem>
#include <functional>
#include <optional>

class QFileDialog;

namespace dorvu::app {

// Shows a prepared file panel without blocking and deletes it when it closes; `done` is called
// once, with the chosen file or with none when the panel was dismissed.
void openFilePanel(QFileDialog* dialog, std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace dorvu::app
