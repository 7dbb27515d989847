#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/interface_text.h"

// The Help page's content: its seven cards, the two explanatory lines and the about block.
namespace dorvu::ui {

struct HelpCard {
  enum class Action { WelcomeGuide, TranscribeGuide, OwnAI, PhoneApp, Testimonial, Diagnostics, GetStarted };
  std::string symbol;
  std::string title;
  std::string text;
  Action action;
};

namespace HelpContent {

inline constexpr LazyText kTitle = i18ncLazy("Help page: title", "Stuck, or just curious?");
inline constexpr LazyText kSubtitle =
    i18ncLazy("Help page: subtitle", "Replay the welcome guide, tell me what's wrong, or read what Dorvu is built on.");
// Shown as it stands, untranslated.
inline constexpr const char* kRoadmapTooltip = "See what's planned and what just shipped.";
inline constexpr LazyText kPhoneRowTitle = i18ncLazy("Help page: card title", "Dorvu on iPhone");
inline constexpr LazyText kPhoneRowText =
    i18ncLazy("Help page: card text", "Dictate and record on your phone too. Free, and it stays on the phone.");

// In reading order.
std::vector<HelpCard> cards();

// What happens to the clipboard after a dictation ("afterDictating": "leaveDictation" or, for any
// other value, the clipboard put back), how to paste the last dictation again, and where to
// change it. `pasteAgainShortcut` is the readable paste-again shortcut when it is usable.
std::string clipboardLine(const std::optional<std::string>& afterDictating,
                          const std::optional<std::string>& pasteAgainShortcut);
std::string passwordFieldNote();

// "Version <short> (<build>)"; a missing short version reads "1.0", a missing build empty.
std::string versionLine(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);
std::string tagline();
// Shown exactly as they stand, untranslated.
std::string acknowledgements();

}  // namespace HelpContent

}  // namespace dorvu::ui
