#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modes/custom_mode.h"

namespace dorvu {

namespace ModeLimits {
constexpr size_t kCap = 50;
enum class Decision { Allowed, Cap };
Decision decision(const std::vector<CustomMode>& modes);
}  // namespace ModeLimits

namespace ModeNames {
constexpr size_t kMaxCharacters = 40;
// One line, trimmed, at most 40 characters; nothing for an empty name or a built-in mode's
// name. When another mode has the name (ignoring case), " 2", " 3", ... is added.
std::optional<std::string> unique(const std::string& proposed, const std::vector<CustomMode>& among);
}  // namespace ModeNames

}  // namespace dorvu
