#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "ui/settings/settings_model.h"

// What the settings and the welcome guide ask of the sound server, asked so that a server that
// stopped answering never holds the interface: off its thread, or for a bounded moment.
namespace dorvu::app {

// The microphones of the process-wide connection, listed on a thread of its own; `done` runs on
// the interface thread with the list (answered false when the server did not answer in time).
void listMicrophones(std::function<void(ui::MicrophoneList)> done);

// Whether the default microphone opens, waited for at most `bound`: none when the server did not
// answer by then. While an earlier question is still unanswered, none at once.
std::optional<bool> microphoneOpens(std::chrono::milliseconds bound);

// Calls `changed` (on any thread) when a microphone is plugged in or out, until the answered
// function is called. Waits for nothing: the connection follows the server as it comes and goes.
std::function<void()> watchMicrophones(std::function<void()> changed);

}  // namespace dorvu::app
