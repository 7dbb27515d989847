/*
 * Builds the short texts that say where a mode runs and in which apps, and groups apps by the mode
 * that a given resolver picks for them.
 */
#include "modes/mode_where.h"

#include "platform/interface_text.h"

namespace dorvu {

std::string ModeWhere::label(Runs runs) {
  switch (runs) {
    case Runs::ThisComputer: return i18nc("Modes: where a mode runs", "This computer");
    case Runs::Claude: return i18nc("Modes: where a mode runs", "Cloud AI");
    case Runs::OffInLocalMode: return i18nc("Modes: where a mode runs", "Off in Local Mode");
  }
  return {};
}

std::string ModeWhere::spokenLabel(Runs runs) {
  // Worded apart, since "runs on" before this label would make no sentence.
  if (runs == Runs::OffInLocalMode) return i18nc("VoiceOver", "off in Local Mode");
  return i18nc("VoiceOver", "runs on %1", label(runs));
}

std::string ModeWhere::placesText(const std::vector<std::string>& apps, bool isManual, size_t limit) {
  if (apps.empty())
    return isManual ? i18nc("Modes: where a mode runs", "Everywhere else")
                    : i18nc("Modes: where a mode runs", "By hand");
  std::string text;
  // For apps A, B and C with limit 2 the text is "A, B +1", and a manual mode adds the "everywhere
  // else" part.
  for (size_t i = 0; i < apps.size() && i < limit; ++i) text += (i ? ", " : "") + apps[i];
  if (apps.size() > limit) text += " +" + std::to_string(apps.size() - limit);
  if (isManual) text += " \u00b7 " + i18nc("Modes: where a mode runs", "everywhere else");
  return text;
}

std::unordered_map<ModeRef, std::vector<std::string>> ModePlaces::appsByMode(
    const std::vector<std::string>& apps,
    const std::function<std::optional<ModeResolution>(const std::string&)>& resolve) {
  std::unordered_map<ModeRef, std::vector<std::string>> byMode;
  for (const auto& app : apps) {
    // Without a resolver no app gets a mode and the map stays empty.
    const auto r = resolve ? resolve(app) : std::nullopt;
    // Override and Manual results are left out because they do not come from a choice tied to the
    // app.
    if (!r || (r->source != ModeResolution::Source::Binding && r->source != ModeResolution::Source::Auto)) continue;
    byMode[r->ref].push_back(app);
  }
  return byMode;
}

}  // namespace dorvu
