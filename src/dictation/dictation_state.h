#pragma once

#include <optional>
#include <string>

// Where one dictation stands, as the flow and its stages share it.
namespace dorvu::dictation {

enum class AppState { Idle, Recording, Transcribing, Cleaning };
const char* stateName(AppState s);

enum class ModelReadiness { Ready, Loading, NotDownloaded, Downloading };
// What the pill says about a model that is not ready; nothing when it is. `percent` counts for
// Downloading only.
std::optional<std::string> readinessMessage(ModelReadiness readiness, int percent = 0);

}  // namespace dorvu::dictation
