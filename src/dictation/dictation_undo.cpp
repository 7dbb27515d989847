#include "dictation/dictation_flow.h"

#include "dictation/setting_keys.h"
#include "platform/user_defaults.h"

// The undo window that follows a delivery or a voice action's outcome.
namespace dorvu::dictation {

// ---- undo ----

bool DictationFlow::undoWindowOpen() const {
  return m_session.undoableExpiresAt && m_s.main.now() < *m_session.undoableExpiresAt;
}

void DictationFlow::openUndoWindow() {
  m_session.undoableExpiresAt = m_s.main.now() + kUndoWindow;
  const uint64_t timer = ++m_undoTimer;
  post([timer](DictationFlow& f) {
    if (f.m_undoTimer == timer) f.undoWindowEnded();
  }, kUndoWindow);
}

void DictationFlow::clearUndoable() {
  m_session.undoableBorrowID.reset();
  m_session.undoableHistoryID.reset();
  m_session.undoableReminderID.reset();
  m_session.undoableNoteID.reset();
  m_session.undoableExpiresAt.reset();
  ++m_undoTimer;  // the pending timer finds another number and does nothing
}

void DictationFlow::undoWindowEnded() {
  if (m_session.undoableBorrowID) m_s.keeper.settle(*m_session.undoableBorrowID);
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
  if (requestedAt && m_session.undoableExpiresAt && *m_session.undoableExpiresAt - kUndoWindow > *requestedAt) return false;
  if (m_session.undoableBorrowID) m_s.keeper.settle(*m_session.undoableBorrowID);
  clearUndoable();
  (kind == UndoableOutcome::Reminder ? m_session.undoableReminderID : m_session.undoableNoteID) = id;
  m_session.undoableExpiresAt = m_s.main.now() + kUndoWindow;
  const uint64_t timer = m_undoTimer;
  post([timer](DictationFlow& f) {
    if (f.m_undoTimer == timer) f.clearUndoable();
  }, kUndoWindow);
  return true;
}

void DictationFlow::clearUndoableReminder(const std::string& id) {
  if (m_session.undoableReminderID == id) clearUndoable();
}

void DictationFlow::undoLastDictation() {
  if (!undoWindowOpen()) return;
  if (m_session.undoableReminderID || m_session.undoableNoteID) {
    const auto kind = m_session.undoableReminderID ? UndoableOutcome::Reminder : UndoableOutcome::Note;
    const std::string id = m_session.undoableReminderID ? *m_session.undoableReminderID : *m_session.undoableNoteID;
    clearUndoable();
    if (m_s.undoOutcome) m_s.undoOutcome(kind, id);
    return;
  }
  if (!m_s.keys.post(x11::EditKey::Undo)) {
    log(LogLevel::Warn, "performUndo: failed to synthesize Ctrl+Z keystroke");
    toast("Undo failed", "", 1.5);
    return;
  }
  if (m_session.undoableBorrowID) {
    const Uuid id = *m_session.undoableBorrowID;
    post([id](DictationFlow& f) { f.m_s.keeper.dictationUndone(id); }, 0.12);
  }
  if (m_session.undoableHistoryID) m_s.history.remove(*m_session.undoableHistoryID);
  toast("Undone", "The pasted text was taken back.", 2);
  clearUndoable();
}

}  // namespace dorvu::dictation
