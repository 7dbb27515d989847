/*
 * Gives each built-in mode its three names: the stored one, the translated one for display and the
 * one sent to the cloud function. The stored names sit in one table read in both directions, so
 * writing and reading back can't drift apart.
 */
#include "ai/cleanup_mode.h"

#include "platform/interface_text.h"

#include <array>

namespace dorvu::ai {
namespace {
// Changing a string here makes cleanupModeFromRaw return nothing for values saved under the old
// one. The array size must equal the number of rows, as a spare row would hold a null name.
constexpr std::array<std::pair<CleanupMode, const char*>, 6> kRaw{{
    {CleanupMode::Cleanup, "Cleanup"},
    {CleanupMode::Raw, "Raw"},
    {CleanupMode::Email, "Email"},
    {CleanupMode::AiPrompt, "AI Prompt"},
    {CleanupMode::TranslateToEn, "Translate → EN"},
    {CleanupMode::TranslateToSv, "Translate → SV"},
}};
}  // namespace

std::string rawValue(CleanupMode mode) {
  for (const auto& [m, raw] : kRaw)
    if (m == mode) return raw;
  return "Raw";
}

std::string displayName(CleanupMode mode) {
  switch (mode) {
    case CleanupMode::Cleanup: return i18nc("Built-in mode name", "Cleanup");
    case CleanupMode::Raw: return i18nc("Built-in mode name", "Raw");
    case CleanupMode::Email: return i18nc("Built-in mode name", "Email");
    case CleanupMode::AiPrompt: return i18nc("Built-in mode name", "AI Prompt");
    case CleanupMode::TranslateToEn: return i18nc("Built-in mode name", "Translate → EN");
    case CleanupMode::TranslateToSv: return i18nc("Built-in mode name", "Translate → SV");
  }
  return rawValue(mode);
}

// The match is exact, including case: "Cleanup" is found, while the wire name "cleanup" gives
// nothing.
std::optional<CleanupMode> cleanupModeFromRaw(std::string_view raw) {
  for (const auto& [m, r] : kRaw)
    if (raw == r) return m;
  return std::nullopt;
}

std::optional<std::string> wireName(CleanupMode mode) {
  switch (mode) {
    case CleanupMode::Cleanup: return "cleanup";
    case CleanupMode::Raw: return std::nullopt;
    case CleanupMode::Email: return "email";
    case CleanupMode::AiPrompt: return "aiPrompt";
    case CleanupMode::TranslateToEn: return "translateToEn";
    case CleanupMode::TranslateToSv: return "translateToSv";
  }
  return std::nullopt;
}

}  // namespace dorvu::ai
