#include "dictation/dictation_flow.h"

#include "dictation/setting_keys.h"
#include "platform/user_defaults.h"

// The undo window that follows a delivery or a voice action's outcome.
namespace dorvu::dictation {

// ---- undo ----

bool DictationFlow::undoWindowOpen() const {
  return m_undoableExpiresAt && m_s.main.now() < *m_undoableExpiresAt;
}

void DictationFlow::openUndoWindow() {
  m_undoableExpiresAt = m_s.main.now() + kUndoWindow;
  const uint64_t timer = ++m_undoTimer;
  post([timer](DictationFlow& f) {
    if (f.m_undoTimer == timer) f.undoWindowEnded();
  }, kUndoWindow);
}

void DictationFlow::clearUndoable() {
  m_undoableBorrowID.reset();
  m_undoableHistoryID.reset();
  m_undoableReminderID.reset();
  m_undoableNoteID.reset();
  m_undoableExpiresAt.reset();
  ++m_undoTimer;  // the pending timer finds another number and does nothing
}

void DictationFlow::undoWindowEnded() {
  if (m_undoableBorrowID) m_s.keeper.settle(*m_undoableBorrowID);
  clearUndoable();
}

void DictationFlow::undoShortcut() {
  if (undoWindowOpen())
    undoLastDictation();
  else
    toast("Nothing to undo", "Ctrl + Alt + Z undoes a dictation for 10 seconds after it lands.", 2.5);
}

double DictationFlow::clockNow() const { return m_s.main.now(); }

void DictationFlow::playDoneSound() {
  if (m_s.tones && m_s.defaults.get(settings::kSoundsEnabled) && m_s.defaults.get(settings::kDoneSoundEnabled))
    m_s.tones->play(Tone::Done);
}

bool DictationFlow::armOutcomeUndo(UndoableOutcome kind, const std::string& id, std::optional<double> requestedAt) {
  // An outcome that took a while (the reminder service answers later) does not push aside a
  // window that a newer dictation or outcome opened meanwhile.
  if (requestedAt && m_undoableExpiresAt && *m_undoableExpiresAt - kUndoWindow > *requestedAt) return false;
  if (m_undoableBorrowID) m_s.keeper.settle(*m_undoableBorrowID);
  clearUndoable();
  (kind == UndoableOutcome::Reminder ? m_undoableReminderID : m_undoableNoteID) = id;
  m_undoableExpiresAt = m_s.main.now() + kUndoWindow;
  const uint64_t timer = m_undoTimer;
  post([timer](DictationFlow& f) {
    if (f.m_undoTimer == timer) f.clearUndoable();
  }, kUndoWindow);
  return true;
}

void DictationFlow::clearUndoableReminder(const std::string& id) {
  if (m_undoableReminderID == id) clearUndoable();
}

void DictationFlow::undoLastDictation() {
  if (!undoWindowOpen()) return;
  if (m_undoableReminderID || m_undoableNoteID) {
    const auto kind = m_undoableReminderID ? UndoableOutcome::Reminder : UndoableOutcome::Note;
    const std::string id = m_undoableReminderID ? *m_undoableReminderID : *m_undoableNoteID;
    clearUndoable();
    if (m_s.undoOutcome) m_s.undoOutcome(kind, id);
    return;
  }
  if (!m_s.keys.post(x11::EditKey::Undo)) {
    log(LogLevel::Warn, "performUndo: failed to synthesize Ctrl+Z keystroke");
    toast("Undo failed", "", 1.5);
    return;
  }
  if (m_undoableBorrowID) {
    const Uuid id = *m_undoableBorrowID;
    post([id](DictationFlow& f) { f.m_s.keeper.dictationUndone(id); }, 0.12);
  }
  if (m_undoableHistoryID) m_s.history.remove(*m_undoableHistoryID);
  toast("Undone", "The pasted text was taken back.", 2);
  clearUndoable();
}

}  // namespace dorvu::dictation
