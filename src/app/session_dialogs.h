#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "app/dictation_sessions.h"

namespace dorvu::app {

// The session's questions and its save panel as Qt dialogs.
int runSessionAlert(const SessionAlert& alert);
void beginSessionSavePanel(const SessionSavePanel& panel,
                           std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace dorvu::app
