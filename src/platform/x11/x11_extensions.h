#pragma once

#include <optional>
#include <string>

// Whether the X server offers what the dictation's keys need: XInput 2.1 to hear the record key
// in every application, XTest to type the paste keys. Opens a connection of its own for the
// question and closes it; safe from any thread.
namespace dorvu::x11 {

struct InputExtensions {
  bool display = false;
  bool xinput2 = false;
  bool xtest = false;
};

InputExtensions probeInputExtensions(const std::optional<std::string>& display = std::nullopt);

}  // namespace dorvu::x11
