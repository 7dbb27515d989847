#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modes/app_mode_bindings.h"
#include "modes/mode_resolution.h"
#include "modes/mode_where.h"
#include "modes/modes_bridge.h"

// What the Modes list page and the page of a built-in mode show, as plain values made from the
// stores, the statistics, the settings and the bridge's answers. The widgets draw these.
namespace dorvu::ui::modes {

struct ModesListInputs {
  std::vector<CustomMode> modes;
  BuiltInBindings builtInBindings;
  std::map<std::string, int64_t> appCounts;
  std::string ownApp;
  std::function<std::optional<ModeResolution>(const std::string&)> resolve;
  ModeRef manual = ModeRef::builtIn(ai::CleanupMode::Cleanup);
  std::function<BuiltInRoute(ai::CleanupMode)> routeOf;
  std::function<std::string(const std::string&)> appName;
  bool localMode = false;
  bool autoMode = false;
  bool readsTabs = false;
  bool shortcutsOff = false;
  int sitesAnswered = 0;
  std::string autoInstall;  // "new", "existing" or empty
  bool claudeChosen = false;
  bool unreadableFile = false;
  std::optional<bool> guideCollapsed;  // the stored answer, if any
  std::optional<bool> builtInCollapsed;
  std::optional<Uuid> highlighted;
  bool hasFilm = false;
};

struct ModeCardRow {
  Uuid id;
  std::string name;
  std::string symbol;
  ModeAccent accent = ModeAccent::Slate;
  std::string caption;
  ModeWhere::Runs runs = ModeWhere::Runs::Claude;
  std::optional<std::string> badge;       // "⌃7"
  std::optional<std::string> badgeWords;  // "Control + 7"
  std::string spoken;
  bool highlighted = false;
  bool operator==(const ModeCardRow&) const = default;
};

struct BuiltInRow {
  ai::CleanupMode mode = ai::CleanupMode::Cleanup;
  std::string name;
  std::string monogram;
  std::string caption;
  std::string blurb;
  ModeWhere::Runs runs = ModeWhere::Runs::ThisComputer;
  std::optional<std::string> badge;
  std::optional<std::string> badgeWords;
  std::string spoken;
  bool operator==(const BuiltInRow&) const = default;
};

struct ModesListModel {
  std::vector<std::string> candidateApps;
  ModePlaces places;
  // The header column.
  bool newModeEnabled = true;
  std::string newModeHelp;
  bool showLocalCaption = false;
  bool showFilmButton = false;
  // The regions, top to bottom.
  bool showGuide = false;
  bool guideExpanded = false;
  bool showUnreadableNotice = false;
  bool showLocalNotice = false;
  std::string autoTitle;
  std::optional<std::string> autoInfo;
  std::optional<std::string> autoLocalLine;
  bool showSiteRow = false;
  std::optional<std::string> answeredLine;
  bool showEmptyState = false;
  bool presetsEnabled = true;
  bool showPresetPrivacy = false;
  std::vector<ModeCardRow> cards;
  bool builtInExpanded = true;
  std::vector<BuiltInRow> builtIns;

  static ModesListModel make(const ModesListInputs& in);
};

ModeWhere::Runs runsOf(BuiltInRoute route);
// "EN" and "SV" for the translation modes, else the display name.
std::string monogramText(ai::CleanupMode mode);
// A built-in mode's name in the interface's language; its stored form is ai::rawValue.
std::string builtInName(ai::CleanupMode mode);
// The fold answer a click stores: the opposite of the stored Boolean, else of what shows now.
bool toggledFold(std::optional<bool> stored, bool defaultCollapsed);

// ---- the page of a built-in mode ----

struct BuiltInAppChoice {
  enum class Click { BindHere, Unbind, BindRaw, Nothing };
  bool checked = false;
  std::string subtitle;
  Click click = Click::BindHere;
  bool operator==(const BuiltInAppChoice&) const = default;
};

struct BuiltInPageInputs {
  ai::CleanupMode mode = ai::CleanupMode::Cleanup;
  std::vector<CustomMode> modes;
  BuiltInBindings builtInBindings;
  std::map<std::string, int64_t> appCounts;
  std::string ownApp;
  std::function<bool(const std::string&)> isInstalled;
  bool autoModeEnabled = false;
  std::function<std::optional<ai::CleanupMode>(const std::string&)> autoModeGuess;
  std::function<bool(const std::string&)> autoAsksFirst;
  bool cleanupRunsHere = false;  // clean-up can run on this computer for the dictation language
};

namespace BuiltInPage {
bool usesCloud(ai::CleanupMode mode, bool cleanupRunsHere);
std::vector<std::string> pageApps(const BuiltInPageInputs& in);
BuiltInAppChoice choice(const BuiltInPageInputs& in, const std::string& app);
std::string countText(const std::map<std::string, int64_t>& counts, const std::string& app);
}  // namespace BuiltInPage

}  // namespace dorvu::ui::modes
