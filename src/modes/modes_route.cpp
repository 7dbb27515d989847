/*
 * Turns the text form of a route into a ModesRoute. Only "detail" without a custom mode gives no
 * route; text it does not recognise gives the list.
 */
#include "modes/modes_route.h"

#include <string>

#include "modes/mode_presets.h"

namespace dorvu {

std::optional<ModesRoute> ModesRoute::fromText(std::string_view text, std::optional<Uuid> firstCustomMode) {
  // Split at the first ":" only, dropping empty pieces; the first remaining piece decides.
  std::string_view first, second;
  if (const size_t colon = text.find(':'); colon == std::string_view::npos) {
    first = text;
  } else {
    first = text.substr(0, colon);
    second = text.substr(colon + 1);
  }
  // For ":create" the first piece is empty, so "create" moves up and is read as the route, without
  // a preset.
  if (first.empty()) std::swap(first, second);
  if (first == "create") return create(second.empty() ? std::nullopt : ModePresets::fromRaw(second));
  if (first == "detail") {
    if (!firstCustomMode) return std::nullopt;
    return detail(*firstCustomMode);
  }
  if (first == "builtin") {
    // An unknown mode name falls through to the list.
    if (const auto mode = ai::cleanupModeFromRaw(second)) return builtInMode(*mode);
  }
  return list();
}

}  // namespace dorvu
