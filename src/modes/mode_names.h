#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modes/custom_mode.h"

namespace dorvu {

// How many custom modes there may be; built-in modes do not count.
namespace ModeLimits {
constexpr size_t kCap = 50;
enum class Decision { Allowed, Cap };
Decision decision(const std::vector<CustomMode>& modes);
std::string capMessage();
}  // namespace ModeLimits

// The one rule for a mode's name: one line of at most 40 characters, never a built-in mode's
// name, unique among the custom modes (a number is added when it is not).
struct ModeNameCheck {
  enum class Outcome { Accepted, Refused, Empty };
  Outcome outcome = Outcome::Empty;
  std::string name;     // with Accepted: the name to store
  std::string message;  // with Refused: the reason shown under the name field
  static ModeNameCheck accepted(std::string n) { return {Outcome::Accepted, std::move(n), {}}; }
  static ModeNameCheck refused(std::string m) { return {Outcome::Refused, {}, std::move(m)}; }
  static ModeNameCheck empty() { return {}; }
  bool operator==(const ModeNameCheck&) const = default;
};

// `excluding`: the mode being named, whose own name does not count as taken.
ModeNameCheck checkedModeName(std::string_view proposed, const std::vector<CustomMode>& among,
                              const std::optional<Uuid>& excluding);

namespace ModeNames {
constexpr size_t kMaxCharacters = 40;
// The accepted name of `checkedModeName` over all of `among`; nothing for an empty or refused one.
std::optional<std::string> unique(const std::string& proposed, const std::vector<CustomMode>& among);
}  // namespace ModeNames

// The one-sentence description the cloud writes a mode from, counted in Unicode scalars.
inline constexpr size_t kDescriptionLimit = 500;
inline constexpr size_t kDescriptionMinimum = 12;
// The text to keep, never splitting a character, and whether it was cut.
std::pair<std::string, bool> limitedDescription(std::string_view description);
// More than 11 scalars once white space and line breaks at either end are trimmed.
bool isDescriptionLongEnough(std::string_view description);
size_t scalarCount(std::string_view text);

}  // namespace dorvu
