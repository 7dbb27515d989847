#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modes/custom_mode.h"
#include "modes/mode_ref.h"

namespace dorvu {

struct AccentColor {
  double red = 0, green = 0, blue = 0;  // sRGB, 0 to 1, opaque
  bool operator==(const AccentColor&) const = default;
};
AccentColor accentColor(ModeAccent a);
// The accent as a menu's mode dot draws it: blended in steps of 5 % towards black on a light menu
// (white on a dark one) until it stands out from the menu's grey with a contrast of 3:1.
AccentColor legibleDotColor(const AccentColor& accent, bool onDark);
// The built-in modes share the six accents in case order.
ModeAccent builtInAccent(ai::CleanupMode m);

// What menus, the recording pill, cards and statistics show for a mode; computed when needed.
struct ModeDisplay {
  std::string name;
  std::string pillLabel;
  std::string subtitle;
  std::string menuDescription;
  AccentColor accent;
  std::optional<std::string> symbol;  // custom modes that exist only
  bool operator==(const ModeDisplay&) const = default;

  // A custom reference that is not among `modes` shows as "Custom mode" in slate.
  static ModeDisplay of(const ModeRef& ref, const std::vector<CustomMode>& modes);
  // A recorded name that reads gives its display name and colour; any other text comes back as
  // it is, without colour.
  static std::pair<std::string, std::optional<AccentColor>> forRecordedName(const std::string& recorded,
                                                                            const std::vector<CustomMode>& modes);
};

// The built-in mode's texts of the interface.
std::string menuTitle(ai::CleanupMode m);
std::string blurb(ai::CleanupMode m);

}  // namespace dorvu
