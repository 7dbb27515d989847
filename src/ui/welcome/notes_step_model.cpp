/*
 * Works out what the notes step says and chooses, without touching a widget: the Local Mode card,
 * the subtitle, the first-run default and the scan result. No state is kept between calls, so a
 * caller asks again whenever an input changes. The card and the subtitle take the same `modelFits`
 * verdict; given different ones, their texts would contradict each other.
 */
#include "ui/welcome/notes_step_model.h"

namespace dorvu::ui {

// The first matching branch wins, so their order matters: enforcement hides the user's own choice,
// off hides the model's state, and `modelFits` counts only while no model is ready.
LocalModeCardContent localModeCard(bool localModeOn, bool modelReady, bool enforced, bool modelFits, bool serverFound) {
  LocalModeCardContent c;
  c.enforced = enforced;
  // With `localModeOn` false and `enforced` true the card still shows on, with the lock.
  c.on = localModeOn || enforced;
  c.symbol = c.on ? "lock.fill" : "cloud";
  // The prefix stands as it is in every language; the note after it is the interface's.
  if (enforced) c.detail = std::string("Everything stays on this computer. ") + NotesStepTexts::managedNote.str();
  else if (!localModeOn)
    c.detail = i18nc("Welcome guide",
                     "Off: Cloud AI may write fuller notes and run Email, AI Prompt and Rewrite. Only text is sent, "
                     "never your voice.");
  else if (modelReady && !serverFound)
    c.detail = i18nc("Welcome guide",
                     "On: nothing leaves this computer. The notes model is here, but it needs llama-server to write "
                     "notes: install it, or turn Local Mode off to let Cloud AI write them.");
  else if (modelReady)
    c.detail = i18nc("Welcome guide",
                     "On: everything stays on this computer, and your notes are written here. Turn it off for Email, "
                     "AI Prompt and Rewrite.");
  else if (modelFits)
    c.detail = i18nc("Welcome guide",
                     "On: nothing leaves this computer. Get the model above to write notes here, or turn Local Mode "
                     "off to let Cloud AI write them.");
  else
    c.detail = i18nc("Welcome guide",
                     "On: nothing leaves this computer. No notes model runs well here, so turn Local Mode off to let "
                     "Cloud AI write the notes.");
  return c;
}

std::string notesStepSubtitle(bool modelFits) {
  return modelFits ? NotesStepTexts::subtitle.str() : NotesStepTexts::subtitleNoModel.str();
}

// Only one of the eight combinations gives true: all three false. Storing the value is left to the
// caller.
bool turnsLocalModeOnAtFirstSight(bool seenBefore, bool stored, bool managed) {
  return !seenBefore && !stored && !managed;
}

engines::HardwareScan scanMachine(const LocalHardware& hardware, ai::LocalCleanupAvailability cleanup) {
  engines::HardwareScan scan;
  scan.hardware = hardware;
  // The pick depends on the hardware and the catalogue; the clean-up answer is only carried along.
  scan.pick = engines::LocalModelPick::pick(hardware, engines::LocalModel::catalogue());
  scan.localCleanup = cleanup;
  return scan;
}

}  // namespace dorvu::ui
