#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/mode_author.h"
#include "modes/custom_mode.h"

namespace dorvu {

// The six ready-made mode descriptions, in Swedish, Norwegian and English, as far as the modes
// area needs them: their keys, accents and texts, and telling a description that is still a
// preset's text.
namespace ModePresets {
using ai::ModePreset;

const std::vector<ModePreset>& all();
std::string rawValue(ModePreset p);  // "slack_replies", ...
std::optional<ModePreset> fromRaw(std::string_view raw);  // exact, case-sensitive
ModeAccent accent(ModePreset p);
// "sv", "nb" or "en" for a dictation language code.
std::string presetLanguage(std::string_view code);
std::string description(ModePreset p, std::string_view languageCode);
// The preset whose text in any of the three languages equals the trimmed description.
std::optional<ModePreset> matching(std::string_view description);
}  // namespace ModePresets

}  // namespace dorvu
