#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/cleanup_error.h"

namespace dorvu {

class UserDefaults;

// The words of the modes pages, the modes home card, the mode editor's description field,
// preview and privacy notes, and the shortcut labels of modes.
namespace ModesPageText {

struct Step {
  int number = 0;
  std::string symbol;
  std::string title;
  std::string detail;
  bool operator==(const Step&) const = default;
};

extern const std::string headline;
extern const std::string subheading;
extern const std::string guideHeading;
const std::vector<Step>& steps();
inline constexpr int kFilmSeconds = 33;
extern const std::string filmButton;
extern const std::string filmButtonSpoken;
extern const std::string emptyTitle;
extern const std::string emptyText;
extern const std::string builtInHeading;
extern const std::string homeCardSubtitle;

extern const std::string autoModeTitle;
extern const std::string siteRowTitle;
extern const std::string siteRowSubtitle;
extern const std::string autoModeOffLine;
extern const std::string localModeNote;

extern const std::string descriptionHint;
extern const std::string descriptionTrimmed;
extern const std::string previewUnphrased;
extern const std::string previewNumberGuard;

extern const std::string privacyWriting;
extern const std::string privacyPreset;
extern const std::string privacyPresetShort;
extern const std::string privacyApps;
extern const std::string privacyConsent;
extern const std::string privacyPaneHeading;
extern const std::string privacyPaneText;
extern const std::string ownKeyHeading;
extern const std::string ownKeyText;

// The film among the program's files, the dark one when asked for and there, else the light one.
std::optional<std::filesystem::path> introFilm(const std::filesystem::path& folder, bool dark);
std::string descriptionError(const ai::CleanupError& error);
// Under 400 scalars: none.
std::optional<std::string> characterCounter(std::string_view description);
std::string deletedAppsText(const std::vector<std::string>& apps, bool autoModeOn);
std::string deleteQuestion(const std::string& name, const std::vector<std::string>& apps, bool autoModeOn);
std::string appsPrivacyText(const std::vector<std::string>& apps);
std::string homeCardTitle(const std::optional<std::string>& app);
std::string foldState(bool expanded);
std::string autoModeInfo(bool cloudNotChosen, bool localMode);
// "In Slack, Mail", else "No app · you switch to it by hand"; " · off in Local Mode" follows when
// Local Mode turns the mode off.
std::string cardSubtitle(const std::vector<std::string>& apps, bool offInLocalMode);
// "Team replies, custom mode, used in Slack, shortcut Control 7."
std::string cardSpokenLabel(const std::string& name, const std::vector<std::string>& apps, int customIndex,
                            bool shortcutsOn);
// "shortcut Control 7" for the first three custom modes while shortcuts are on, else none.
std::optional<std::string> cardSpokenShortcut(int customIndex, bool enabled);
std::optional<std::string> shortcutGlyph(bool builtIn, int index, bool enabled);
std::string builtInShortcutLabel(int index);
std::optional<std::string> customShortcutLabel(int index, bool enabled);
std::string switchHint(bool shortcutsOn, bool paletteOn);
std::string switchHint(const UserDefaults& defaults);

}  // namespace ModesPageText

}  // namespace dorvu
