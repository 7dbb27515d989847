#pragma once

#include <optional>
#include <string>

#include "platform/interface_text.h"
#include "engines/hardware_scan.h"
#include "ui/main/helpers.h"

// What the notes step shows beside the notes-model card: the Local Mode card's icon and its
// one line for the current choice, and whether the first appearance turns Local Mode on.
namespace dorvu::ui {

struct LocalModeCardContent {
  bool on = false;
  bool enforced = false;  // held by the organisation: the switch shows on and is disabled
  std::string symbol;     // "lock.fill" or "cloud"
  std::string detail;
  friend bool operator==(const LocalModeCardContent&, const LocalModeCardContent&) = default;
};

namespace NotesStepTexts {
inline constexpr LazyText title = i18ncLazy("Welcome guide", "Dorvu runs on your computer.");
inline constexpr LazyText subtitle = i18ncLazy(
    "Welcome guide",
    "Your voice, the text and the notes are made here, and nothing leaves this computer. This is the notes model "
    "that suits yours: get it now, or whenever you like.");
// When no notes model runs well on this computer: the card below says why.
inline constexpr LazyText subtitleNoModel = i18ncLazy(
    "Welcome guide",
    "Your voice and the text are made here, and nothing leaves this computer. No notes model runs well enough on "
    "yours: Cloud AI can write the notes instead.");
inline constexpr LazyText managedNote = kManagedSettingNote;
}  // namespace NotesStepTexts

// `enforced` counts only for a value forced to true. `modelFits`: the scan found a notes model
// for this computer (or has not answered yet); without one the line offers no model.
// `serverFound`: llama-server, which writes the notes with the model, is here; a model without it
// writes nothing, and the line says so.
LocalModeCardContent localModeCard(bool localModeOn, bool modelReady, bool enforced, bool modelFits = true,
                                   bool serverFound = true);
// The step's subtitle for the scan's verdict.
std::string notesStepSubtitle(bool modelFits);
// The first appearance stores true when the user never set Local Mode (and nothing forces it),
// in the first-run guide only: a guide seen again leaves the setup the user has been working with.
bool turnsLocalModeOnAtFirstSight(bool seenBefore, bool stored, bool managed);

// The scan of a machine: the pick over the notes-model catalogue and what the local clean-up
// answers for the dictation language.
engines::HardwareScan scanMachine(const LocalHardware& hardware, ai::LocalCleanupAvailability cleanup);

}  // namespace dorvu::ui
