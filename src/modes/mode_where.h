#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "modes/mode_ref.h"
#include "modes/mode_resolution.h"

namespace dorvu {

// Where a mode's text is processed and where it runs by itself, as the modes pages say it.
namespace ModeWhere {

enum class Runs { ThisComputer, Claude, OffInLocalMode };
// "This computer", "Cloud AI", "Off in Local Mode".
std::string label(Runs runs);
std::string spokenLabel(Runs runs);

// The first `limit` names joined by ", ", " +n" for the rest, " · everywhere else" for the manual
// mode; without names "Everywhere else" or "By hand".
std::string placesText(const std::vector<std::string>& apps, bool isManual, size_t limit);

}  // namespace ModeWhere

// Which applications run which mode because of a binding or auto-mode, and the manual mode.
struct ModePlaces {
  std::unordered_map<ModeRef, std::vector<std::string>> apps;
  ModeRef manual = ModeRef::builtIn(ai::CleanupMode::Cleanup);

  // Resolves each application once, in order; overrides, the manual mode and applications the
  // resolver does not answer are left out.
  static std::unordered_map<ModeRef, std::vector<std::string>> appsByMode(
      const std::vector<std::string>& apps,
      const std::function<std::optional<ModeResolution>(const std::string&)>& resolve);
};

}  // namespace dorvu
