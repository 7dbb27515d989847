#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/local_cleanup_engine.h"
#include "engines/speech_model.h"

namespace dorvu {
class UserDefaults;
}

// What the speech-model, AI and tip settings show, worked out without Qt: the AI page's tabs
// and Local Mode notice, which clean-up engine is in force and what its row says, the notes
// model block's texts, the speech model's meters, and when the pages-moved tip may appear.
namespace dorvu::ui {

// ---- AI page ----

enum class AiTab { Cleanup, Notes, Cloud };
std::span<const AiTab> allAiTabs();
std::string aiTabTitle(AiTab tab);
struct AiTabHeader {
  std::string title;
  std::string subtitle;
};
AiTabHeader aiTabHeader(AiTab tab);
// Shown on every tab while Local Mode is on, saying what it holds back of that tab's work; on
// Cleanup it depends on whether clean-up can run here.
std::string localModeNotice(AiTab tab, ai::LocalCleanupAvailability availability);

// The clean-up engine row. `storedEngine` is "cleanupEngine" as stored (none when unset).
struct CleanupEngineInputs {
  std::optional<std::string> storedEngine;
  std::optional<std::string> autoInstall;  // "autoModeInstall"
  bool claudeChosen = false;               // "claudeCleanupChosen"
  ai::LocalCleanupAvailability availability = ai::LocalCleanupAvailability::UnsupportedOS;
  std::string languageName;
  int osMajorVersion = 0;
};
// "claude", "local", or "" while a fresh install has not chosen and cannot run here yet.
std::string cleanupEngine(const CleanupEngineInputs& in);
bool cleanupCannotRunHere(ai::LocalCleanupAvailability availability);

struct CleanupEngineRowContent {
  bool segmented = true;         // else the one "Use Cloud AI for Cleanup" button
  std::optional<int> selected;   // 0 Cloud AI, 1 On this computer
  bool segmentedEnabled = true;  // held on Cloud AI where local clean-up can never run
  bool notChosenLine = false;
  bool statusAvailable = false;  // the green check, else the info mark
  std::string status;
  std::optional<std::string> footnote;  // only while local clean-up is in force
  bool operator==(const CleanupEngineRowContent&) const = default;
};
CleanupEngineRowContent cleanupEngineRowContent(const CleanupEngineInputs& in);
inline constexpr std::string_view kCleanupEngineOptions[] = {"claude", "local"};
std::string cleanupEngineTitle(std::string_view option);

// Stores the engine. A first cloud choice is recorded (with its moment on a fresh install);
// the answer is true when that widened auto-mode, which the modes then announce.
bool chooseCleanupEngine(UserDefaults& defaults, std::string_view engine, std::chrono::system_clock::time_point now);
CleanupEngineInputs cleanupEngineInputs(const UserDefaults& defaults, ai::LocalCleanupAvailability availability,
                                        int osMajorVersion);

// ---- notes model block ----

std::string notesOnThisComputerSubtitle(bool notesOnThisComputer, bool localMode);
std::string notesRemovalNote(double sizeGB);
std::string notesRemoveTitle(const std::string& modelName);
// "Remove <model>": the title of the removal row.
std::string notesRemoveRowTitle(const std::string& modelName);
struct NotesModelRows {
  bool autoNotes = false;
  bool onlyPluggedIn = false;
  bool operator==(const NotesModelRows&) const = default;
};
// The automatic rows follow the switch above them; their settings keep their values meanwhile.
NotesModelRows notesModelRows(bool notesOnThisComputer, bool autoNotes);

// ---- speech models ----

// 3 for the Parakeet families; for whisper models 1 when large, else 2.
int speedLevel(const engines::WhisperModel& model);
// "●●○" for 2 of 3.
std::string meterDots(int level);
// "Accuracy ●●○   Speed ●●●", or "Accuracy not measured by us" in place of the first meter.
std::string meterLine(std::optional<int> accuracy, int speed);
std::string modelMeterLine(const engines::WhisperModel& model, std::string_view language);
struct CurrentModelCard {
  std::string title;        // "Using <label>"
  std::string description;  // empty: no second line
  bool operator==(const CurrentModelCard&) const = default;
};
// The chosen model, whether or not its download is done (its row tells that); none for an id
// outside the catalogue.
std::optional<CurrentModelCard> currentModelCard(std::string_view modelId);

// ---- home page tip ----

// Someone the guide walked through the new pages never needs the tip.
// `onboarded`: the user finished the welcome guide (in an earlier version, when not guided from
// the start); a brand-new user has no old places of the pages to be told about.
bool pagesMovedTipShown(bool homeGuidedFromStart, bool dismissed, bool onboarded = true);

}  // namespace dorvu::ui
