/*
 * Decides in words what the guide's summary shows, as plain functions that keep no state. The
 * caller gathers everything known into one struct of inputs, with the notes route already derived
 * from the hardware scan, and gets back one struct of content to display. The key for dictation
 * and the line about the notes model are worked out by their own functions and placed in the
 * feature cards. Whether dictation is ready decides the title, the subtitle and whether a list of
 * missing things is made.
 */
#include "ui/welcome/summary_model.h"

#include "platform/interface_text.h"

namespace dorvu::ui {

std::optional<std::string> dictateKeyText(const std::optional<ActivationStyleChoice>& style,
                                          const std::string& recordKey, const std::string& standInKey) {
  // With no style chosen there is no key to name, and the card then carries none.
  if (!style) return std::nullopt;
  if (*style == ActivationStyleChoice::Toggle) return recordKey;
  return standInKey;
}

NotesModelRoute notesModelRoute(const engines::HardwareScan& scan) {
  // The recommendation is optional, so it must be tested before its model is read.
  if (!scan.pick.recommended) return NotesModelRoute::NoneFits;
  return scan.pick.recommended->model.downloadable() ? NotesModelRoute::Download : NotesModelRoute::ByHand;
}

// The store's state comes first: once a model is ready or on its way, the route to it no longer
// matters. The route and the scan behind it only speak for the remaining states.
std::string notesLine(const engines::LocalModelStore::State& state, std::optional<NotesModelRoute> route,
                      bool serverFound) {
  using S = engines::LocalModelStore;
  // The model writes nothing without the program that runs it.
  if (std::holds_alternative<S::Ready>(state))
    return serverFound ? i18nc("Welcome guide", "Ready: meeting notes are written on this computer.")
                       : i18nc("Welcome guide",
                               "The notes model is here, but it needs llama-server on this computer to write notes.");
  // Checking the finished file is told as part of the download, so the line does not change
  // between the two.
  if (std::holds_alternative<S::Downloading>(state) || std::holds_alternative<S::Verifying>(state))
    return i18nc("Welcome guide", "Downloading. You can record meetings meanwhile.");
  // The same story the notes step told: never a model to get where it found none.
  switch (route.value_or(NotesModelRoute::Download)) {
    // Leaves the switch for the last return, which therefore also serves an unknown route.
    case NotesModelRoute::Download: break;
    case NotesModelRoute::ByHand:
      return i18nc("Welcome guide",
                   "Add the notes model by hand whenever you like: the AI page in Settings says where its file goes.");
    case NotesModelRoute::NoneFits:
      return i18nc("Welcome guide",
                   "No notes model runs well on this computer. With Local Mode off, Cloud AI writes the notes.");
  }
  return i18nc("Welcome guide", "Get the notes model whenever you like, on the AI page in Settings.");
}

SummaryContent summaryContent(const SummaryInputs& in) {
  SummaryContent c;
  // Four conditions decide, and each has its own line in the missing list below, so a summary that
  // is not ready has at least one line there. The language is not among them: unchosen, it is
  // listed only beside something else that is missing.
  c.ready = in.micGranted && in.keysGranted && in.modelReady && in.style.has_value();
  c.title = c.ready ? i18nc("Welcome guide", "This is what you have now.") : i18nc("Welcome guide", "Almost ready.");
  if (c.ready)
    c.subtitle = i18nc("Welcome guide",
                       "Dictation works in any app where you type. The rest is in Dorvu's window and the tray.");
  // The page shows the cards in this order. Only Dictate and Rewrite can carry keys, and either
  // may still have none.
  c.features = {
      {i18nc("Welcome guide: feature card", "Dictate"), "mic.fill",
       i18nc("Welcome guide", "Speak, and the text lands where you type."),
       dictateKeyText(in.style, in.recordKey, in.standInKey)},
      {i18nc("Welcome guide: feature card", "Meetings"), "person.2.wave.2.fill",
       i18nc("Welcome guide", "Record Meeting in the tray, or say yes when a call begins."), std::nullopt},
      {i18nc("Welcome guide: feature card", "Subtitles"), "captions.bubble.fill",
       i18nc("Welcome guide", "Open Subtitles in the sidebar and add a video. Dorvu writes its subtitles."),
       std::nullopt},
      {i18nc("Welcome guide: feature card", "Rewrite"), "wand.and.stars",
       i18nc("Welcome guide", "Select text and say how to change it."), in.rewriteKey},
      {i18nc("Welcome guide: feature card", "To-Do"), "checklist",
       i18nc("Welcome guide", "Things to remember, and what you promised in meetings."), std::nullopt},
      {i18nc("Welcome guide: feature card", "Notes on your computer"), "lock.shield",
       notesLine(in.notesModel, in.notesRoute, in.notesServerFound), std::nullopt},
  };
  // Skipped when ready, so the list is then empty. Only the microphone and the keyboard entries
  // name a fix, which the page can turn into a button; the others carry None.
  if (!c.ready) {
    using F = SummaryMissing::Fix;
    if (!in.language) c.missing.push_back({i18nc("Welcome guide", "Dictation language not chosen"), F::None});
    if (!in.modelReady)
      c.missing.push_back({in.downloadLine.value_or(i18nc("Welcome guide", "Speech model on its way")), F::None});
    if (!in.micGranted) c.missing.push_back({i18nc("Welcome guide", "Microphone"), F::Microphone});
    if (!in.keysGranted)
      c.missing.push_back(
          {i18nc("Welcome guide", "Keyboard access, so the record key works and Dorvu can paste where you type"),
           F::Keys});
    if (!in.style) c.missing.push_back({i18nc("Welcome guide", "Record shortcut not chosen"), F::None});
  }
  // Set whether or not dictation is ready.
  if (in.localMode)
    c.localModeNote =
        i18nc("Welcome guide",
              "Local Mode is on: nothing leaves this computer. Turn it off on the Privacy page in Settings.");
  return c;
}

}  // namespace dorvu::ui
