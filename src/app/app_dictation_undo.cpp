#include "app/app_dictation.h"

#include <algorithm>

#include "app/app_dictation_shared.h"
#include "dictation/paste_again.h"
#include "storage/notes_store.h"

// The undo window of the last dictation or voice action, and pasting a dictation again.
namespace dorvu::app {

// ---- the undo window ----

std::optional<double> AppDictation::undoClock() const {
  return running() ? std::optional<double>(m_running->x11->flow().clockNow()) : std::nullopt;
}

void AppDictation::armOutcomeUndo(dictation::UndoableOutcome kind, const std::string& id,
                                  std::optional<double> requestedAt) {
  if (running()) m_running->x11->flow().armOutcomeUndo(kind, id, requestedAt);
  if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
}

// The flow's clock is the steady one; the delegate keeps the window's end as a time of day.
void AppDictation::undoWindowChanged() {
  if (!m_d.undoableChanged || !running()) return;
  const auto& flow = m_running->x11->flow();
  const auto ends = flow.undoExpiresAt();
  if (!ends) return m_d.undoableChanged(std::nullopt, std::nullopt, std::nullopt);
  const auto left = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(*ends - flow.clockNow()));
  std::optional<dictation::UndoableOutcome> outcome;
  if (flow.undoableNoteID()) outcome = dictation::UndoableOutcome::Note;
  else if (flow.undoableReminderID()) outcome = dictation::UndoableOutcome::Reminder;
  m_d.undoableChanged(flow.undoableBorrowID(), std::chrono::system_clock::now() + left, outcome);
}

void AppDictation::clearUndoableReminder(const std::string& id) {
  if (running()) m_running->x11->flow().clearUndoableReminder(id);
}

void AppDictation::undoLastDictation() {
  if (running()) m_running->x11->flow().undoLastDictation();
}

void AppDictation::playDoneSound() {
  if (running()) m_running->x11->flow().playDoneSound();
}

// ---- paste again ----

// Copy and paste of the last dictation: the tray menu's items ("paste" is the status panel's row,
// pasted after the focus went back), the paste-last shortcut and the palette's recent entries.
std::optional<bool> AppDictation::performPasteAgain(std::string_view action) {
  static const std::string_view kNames[] = {"copyLastDictation",
                                            "copyLastRawDictation",
                                            "pasteLastDictationFromMenu",
                                            "pasteLastRawDictationFromMenu",
                                            "paste",
                                            "pasteLastDictation"};
  const bool named = std::find(std::begin(kNames), std::end(kNames), action) != std::end(kNames);
  const bool recent =
      action.starts_with("copyRecentEntry:") || action.starts_with("pasteHistory:") || action.starts_with("pasteNote:");
  if (!named && !recent) return std::nullopt;
  if (!running()) {
    m_pill->showToast("Dictation is not ready", "The record shortcut could not be installed yet.", 3);
    return true;
  }
  auto& again = m_running->x11->pasteAgain();
  static const std::vector<HistoryEntry> kNone;
  const HistoryStore* store = m_d.history ? m_d.history() : nullptr;
  const auto& entries = store ? store->entries() : kNone;
  if (action == "copyLastDictation") again.copyLastDictation(entries);
  else if (action == "copyLastRawDictation") again.copyLastRawDictation(entries);
  else if (action == "pasteLastDictationFromMenu" || action == "paste") again.pasteLastDictation(entries, true);
  else if (action == "pasteLastRawDictationFromMenu") again.pasteLastRawDictation(entries, true);
  else if (action == "pasteLastDictation") again.pasteLastDictation(entries, false);
  else if (action.starts_with("copyRecentEntry:")) again.pasteAgain(std::string(action.substr(16)), true);
  else pasteFromPalette(action, entries);
  return true;
}

// A recent dictation or an open note chosen in the command palette goes, on the next turn of the
// main loop, into the application that was in front before the palette: the palette is one of
// our windows, so the focus is handed back first.
void AppDictation::pasteFromPalette(std::string_view action, const std::vector<HistoryEntry>& entries) {
  std::optional<std::string> text;
  if (action.starts_with("pasteHistory:")) {
    const auto id = action.substr(13);
    for (const auto& e : entries)
      if (e.id == id) text = e.cleanText;
  } else if (NotesStore* notes = m_d.notes ? m_d.notes() : nullptr) {
    const auto id = Uuid::parse(action.substr(10));
    for (const auto& n : notes->notes())
      if (id && n.id == *id) text = n.text;
  }
  if (!text) return log(LogLevel::Info, "Command palette: " + std::string(action) + " is gone");
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.post([this, alive, text = std::move(*text)] {
    if (alive.lock() && running()) m_running->x11->pasteAgain().pasteAgain(text, true);
  });
}

}  // namespace dorvu::app
