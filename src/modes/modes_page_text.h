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

// A fixed text of these pages, looked up in the interface's language each time it is read.
struct PageText {
  std::string (*make)();
  operator std::string() const { return make(); }
  std::string str() const { return make(); }
};

extern const PageText headline;
extern const PageText subheading;
extern const PageText guideHeading;
std::vector<Step> steps();
inline constexpr int kFilmSeconds = 33;
extern const PageText filmButton;
extern const PageText filmButtonSpoken;
extern const PageText emptyTitle;
extern const PageText emptyText;
extern const PageText builtInHeading;
extern const PageText homeCardSubtitle;

extern const PageText autoModeTitle;
extern const PageText siteRowTitle;
extern const PageText siteRowSubtitle;
extern const PageText autoModeOffLine;
extern const PageText localModeNote;

extern const PageText descriptionHint;
extern const PageText descriptionTrimmed;
extern const PageText previewUnphrased;
extern const PageText previewNumberGuard;

extern const PageText privacyWriting;
extern const PageText privacyPreset;
extern const PageText privacyPresetShort;
extern const PageText privacyApps;
extern const PageText privacyConsent;
extern const PageText privacyPaneHeading;
extern const PageText privacyPaneText;
extern const PageText ownKeyHeading;
extern const PageText ownKeyText;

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
