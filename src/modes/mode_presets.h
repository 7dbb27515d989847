#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/mode_author.h"
#include "modes/custom_mode.h"

namespace dorvu {

// The six ready-made mode descriptions, in Swedish, Norwegian and English: their keys, chip
// looks and texts, telling a description that is still a preset's text, and the apps such a
// mode is typically used in.
namespace ModePresets {
using ai::ModePreset;

const std::vector<ModePreset>& all();
std::string rawValue(ModePreset p);                       // "slack_replies", ...
std::optional<ModePreset> fromRaw(std::string_view raw);  // exact, case-sensitive
ModeAccent accent(ModePreset p);
// "sv", "nb" or "en" for a dictation language code.
std::string presetLanguage(std::string_view code);
std::string description(ModePreset p, std::string_view languageCode);
// The preset whose text in any of the three languages equals the trimmed description.
std::optional<ModePreset> matching(std::string_view description);

// The chip: its title, the hint under it (Chat replies only) and its symbol.
std::string title(ModePreset p);
std::optional<std::string> hint(ModePreset p);
std::string symbol(ModePreset p);

// The apps a preset's mode is used in, in order of preference.
const std::vector<std::string>& apps(ModePreset p);
// Words of a description that name an app, in table order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& appKeywords();

// The apps to offer for a new mode: with a preset (given only while the description is still its
// text) its installed apps that no other mode holds, all of them for Chat replies and the first
// for the others; without one, the first installed, free app named by a word of the description.
std::vector<std::string> suggestedApps(std::optional<ModePreset> preset, std::string_view description,
                                       const std::function<bool(const std::string&)>& isTaken,
                                       const std::function<bool(const std::string&)>& isInstalled);
}  // namespace ModePresets

}  // namespace dorvu
