/*
 * Works out the texts and states that the AI page, the notes model block and the speech model
 * meters show, from plain values, so a view only has to draw them. For clean-up the path is
 * cleanupEngineInputs, which reads the defaults, then cleanupEngine, which decides what is in
 * force, then cleanupEngineRowContent, which turns that into the row. chooseCleanupEngine is the
 * one function here that writes, and its choice shows once the inputs are read again. Texts are
 * looked up at each call and none is kept.
 */
#include "ui/settings/ai_settings_model.h"

#include "modes/auto_mode_install.h"
#include "modes/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "ui/engines/notes_offer_model.h"

namespace dorvu::ui {

using A = ai::LocalCleanupAvailability;

std::span<const AiTab> allAiTabs() {
  // Static storage, because the returned span only points at this array and outlives the call.
  static constexpr AiTab tabs[] = {AiTab::Cleanup, AiTab::Notes, AiTab::Cloud};
  return tabs;
}

std::string aiTabTitle(AiTab tab) {
  switch (tab) {
    case AiTab::Cleanup: return i18nc("Settings: AI page tab", "Cleanup");
    case AiTab::Notes: return i18nc("Settings: AI page tab", "Notes");
    case AiTab::Cloud: return i18nc("Settings: AI page tab", "Cloud AI");
  }
  // Reached only by a value outside the enum. With no default case, a compiler can warn about a
  // tab that was added without a title.
  return "";
}

AiTabHeader aiTabHeader(AiTab tab) {
  switch (tab) {
    case AiTab::Cleanup:
      return {i18nc("Settings", "Where your words are cleaned up."),
              i18nc("Settings",
                    "Cleanup runs on your computer or with Cloud AI. Your modes and the built-in ones live in Modes.")};
    case AiTab::Notes:
      return {i18nc("Notes model settings", "Notes written on this computer."),
              i18nc("Notes model settings",
                    "Dorvu checks this computer and picks the notes model that runs best on it. Full meeting notes, "
                    "and nothing leaves your computer.")};
    case AiTab::Cloud:
      return {i18nc("Settings", "Cloud AI, with your own key if you like."),
              i18nc("Settings",
                    "AI texts go through Dorvu's server to Claude. With your own Anthropic key they are billed to "
                    "you.")};
  }
  return {};
}

std::string localModeNotice(AiTab tab, A availability) {
  // Only Cleanup has the modes under its notice.
  if (tab == AiTab::Notes)
    return i18nc("Settings",
                 "Local Mode is on, so meeting notes stay on this computer: the notes model writes them here, or "
                 "Write Notes gives a headline and key points. Turn it off in Privacy to have Cloud AI write them.");
  if (tab == AiTab::Cloud)
    return i18nc("Settings", "Local Mode is on, so nothing is sent to Cloud AI. Turn it off in Privacy to use it.");
  // Available is the one state that promises local clean-up; every other state gets the text about
  // raw delivery.
  if (availability == A::Available)
    return i18nc("Settings",
                 "Local Mode is on, so nothing leaves your computer: Cleanup runs on this computer and the other "
                 "modes paste your words as dictated. Turn it off in Privacy to use them.");
  return i18nc("Settings",
               "Local Mode is on, so AI cleanup is disabled and every dictation is delivered raw. Turn it off in "
               "Privacy to use the modes below.");
}

bool cleanupCannotRunHere(A availability) {
  // These two states are taken as lasting. With any other one the row keeps offering the local
  // engine.
  return availability == A::UnsupportedOS || availability == A::DeviceNotEligible;
}

std::string cleanupEngine(const CleanupEngineInputs& in) {
  // A stored engine wins over all the tests below, even where it cannot run now. Any other stored
  // text counts as no choice.
  if (in.storedEngine == "local") return "local";
  if (in.storedEngine == "claude") return "claude";
  // An unset autoInstall compares unequal to "new", so that install is not fresh and ends at
  // "claude" below even where local clean-up is available.
  const bool fresh = in.autoInstall == "new";
  if (in.availability == A::Available && fresh && !in.claudeChosen) return "local";
  // A fresh install with DeviceNotEligible and no cloud choice fails both tests and gets the empty
  // answer; with claudeChosen set it gets "claude".
  if (!fresh || in.claudeChosen) return "claude";
  // A fresh install that has not chosen, where clean-up cannot run here yet.
  return "";
}

std::string cleanupEngineTitle(std::string_view option) {
  return option == "claude" ? i18nc("Settings: where cleanup runs", "Cloud AI")
                            : i18nc("Settings: where cleanup runs", "On this computer (beta)");
}

CleanupEngineRowContent cleanupEngineRowContent(const CleanupEngineInputs& in) {
  CleanupEngineRowContent c;
  const std::string engine = cleanupEngine(in);
  const bool cannot = cleanupCannotRunHere(in.availability);
  // The single button appears only when no engine is in force and local clean-up is ruled out. An
  // empty engine in a state that may still change gives the segments with none selected.
  c.segmented = !engine.empty() || !cannot;
  // The indexes follow the order of kCleanupEngineOptions, so the two have to change together.
  if (engine == "claude") c.selected = 0;
  if (engine == "local") c.selected = 1;
  // Locked only while on Cloud AI. If "local" is stored where it cannot run, the segments stay
  // enabled as the way back to the cloud.
  c.segmentedEnabled = !(cannot && engine == "claude");
  c.notChosenLine = engine.empty();
  c.statusAvailable = in.availability == A::Available;
  c.status = ai::statusText(in.availability, in.languageName, in.osMajorVersion);
  if (engine == "local") {
    std::string note = i18nc("Settings",
                             "Only Cleanup runs here, and nothing leaves your computer. Email, AI Prompt and the "
                             "translating modes use Cloud AI.");
    if (in.availability != A::Available)
      note += " " + i18nc("Settings", "Until then, dictations are pasted as dictated.");
    c.footnote = note;
  }
  return c;
}

bool chooseCleanupEngine(UserDefaults& defaults, std::string_view engine, std::chrono::system_clock::time_point now) {
  bool widened = false;
  // Runs before the engine is stored, so the policy meets the defaults without this choice in
  // them. Choosing "local" does not undo a recorded cloud choice.
  if (engine == "claude") widened = AutoModePolicy::markCloudChosen(defaults, now);
  defaults.put(settings::kCleanupEngine, std::string(engine));
  return widened;
}

CleanupEngineInputs cleanupEngineInputs(const UserDefaults& defaults, A availability, int osMajorVersion) {
  CleanupEngineInputs in;
  // The optional is filled only when the key is stored, so a default value is not mistaken for the
  // user's choice. languageName stays empty here; a caller that wants it in the status sets it
  // afterwards.
  if (defaults.contains(settings::kCleanupEngine)) in.storedEngine = defaults.get(settings::kCleanupEngine);
  if (defaults.contains(settings::kAutoModeInstall)) in.autoInstall = defaults.get(settings::kAutoModeInstall);
  in.claudeChosen = defaults.get(settings::kClaudeCleanupChosen);
  in.availability = availability;
  in.osMajorVersion = osMajorVersion;
  return in;
}

std::string notesOnThisComputerSubtitle(bool notesOnThisComputer, bool localMode) {
  // Local Mode matters only while the switch is off, so the switch is tested first.
  if (notesOnThisComputer) return i18nc("Settings", "Write Notes writes full notes here, in Local Mode too.");
  if (localMode)
    return i18nc("Settings", "Off, and Local Mode is on: Write Notes gives a headline and key points instead.");
  return i18nc("Settings", "Off: Write Notes asks Cloud AI for the notes instead.");
}

std::string notesRemovalNote(double sizeGB) {
  // TRANSLATORS: %1 is the model's size ("4.2 GB").
  return i18nc("Settings", "Frees %1. Notes then come from Cloud AI, or in Local Mode a headline and key points.",
               gigabytesText(sizeGB));
}

std::string notesRemoveTitle(const std::string& modelName) {
  // TRANSLATORS: %1 is the notes model's name.
  return i18nc("Settings", "Remove %1 from this computer?", modelName);
}

std::string notesRemoveRowTitle(const std::string& modelName) {
  // TRANSLATORS: %1 is the notes model's name.
  return i18nc("Settings", "Remove %1", modelName);
}

NotesModelRows notesModelRows(bool notesOnThisComputer, bool autoNotes) {
  // The second row needs both switches: (true, false) gives {true, false}, while (false, true)
  // gives {false, false}.
  return {notesOnThisComputer, notesOnThisComputer && autoNotes};
}

int speedLevel(const engines::WhisperModel& model) {
  using F = engines::WhisperModel::ModelFamily;
  if (model.family == F::Revovuvavo || model.family == F::Ultra) return 3;
  return model.size == "large" ? 1 : 2;
}

std::string meterDots(int level) {
  std::string dots;
  // Always three dots: level 2 fills i = 0 and 1 and leaves the last hollow. A level below 0 looks
  // like 0, one above 3 like 3.
  for (int i = 0; i < 3; ++i) dots += i < level ? "\u25CF" : "\u25CB";
  return dots;
}

// The test is whether a measurement exists, not its value: an accuracy of 0 shows three hollow
// dots, none at all shows the "not measured" text.
std::string meterLine(std::optional<int> accuracy, int speed) {
  // TRANSLATORS: %1 is a meter of three dots ("●●○").
  return (accuracy ? i18nc("Settings", "Accuracy %1", meterDots(*accuracy))
                   : i18nc("Settings", "Accuracy not measured by us")) +
         "   " + i18nc("Settings", "Speed %1", meterDots(speed));
}

std::string modelMeterLine(const engines::WhisperModel& model, std::string_view language) {
  // The language code is lowered first, so "SV" and "sv" give the same accuracy.
  return meterLine(model.accuracyLevel(engines::lowerAscii(language)), speedLevel(model));
}

std::optional<CurrentModelCard> currentModelCard(std::string_view modelId) {
  const auto model = engines::WhisperModel::find(modelId);
  if (!model) return std::nullopt;
  // TRANSLATORS: %1 is the speech model's name ("KB-Whisper Large").
  return CurrentModelCard{i18nc("Settings", "Using %1", model->label), model->detailText()};
}

bool pagesMovedTipShown(bool homeGuidedFromStart, bool dismissed, bool onboarded) {
  return onboarded && !homeGuidedFromStart && !dismissed;
}

}  // namespace dorvu::ui
