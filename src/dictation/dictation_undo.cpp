#include "dictation/dictation_undo.h"

#include <utility>

// The undo window that follows a delivery or a voice action's outcome.
namespace dorvu::dictation {
using internal::logTo;

DictationUndo::DictationUndo(Services services) : m_s(std::move(services)) {}

bool DictationUndo::isOpen() const { return m_expiresAt && m_s.post.main().now() < *m_expiresAt; }

void DictationUndo::open(const DeliveredPaste& paste) {
  m_borrowID = paste.borrowID;
  m_historyID = paste.historyID;
  m_reminderID.reset();
  m_noteID.reset();
  m_expiresAt = m_s.post.main().now() + kWindowSeconds;
  const uint64_t timer = ++m_timer;
  m_s.post(
      [this, timer] {
        if (m_timer == timer) windowEnded();
      },
      kWindowSeconds);
  if (m_s.changed) m_s.changed();
}

void DictationUndo::clear() {
  const bool wasArmed = m_expiresAt.has_value();
  m_borrowID.reset();
  m_historyID.reset();
  m_reminderID.reset();
  m_noteID.reset();
  m_expiresAt.reset();
  ++m_timer;  // the pending timer finds another number and does nothing
  if (wasArmed && m_s.changed) m_s.changed();
}

void DictationUndo::windowEnded() {
  if (m_borrowID) m_s.keeper.settle(*m_borrowID);
  clear();
}

void DictationUndo::undoShortcut(const std::string& keyText) {
  if (isOpen()) undo();
  else m_s.pill.showToast("Nothing to undo", keyText + " undoes a dictation for 10 seconds after it lands.", 2.5);
}

bool DictationUndo::armOutcome(UndoableOutcome kind, const std::string& id, std::optional<double> requestedAt) {
  // An outcome that took a while (the reminder service answers later) does not push aside a
  // window that a newer dictation or outcome opened meanwhile.
  if (requestedAt && m_expiresAt && *m_expiresAt - kWindowSeconds > *requestedAt) return false;
  if (m_borrowID) m_s.keeper.settle(*m_borrowID);
  clear();
  (kind == UndoableOutcome::Reminder ? m_reminderID : m_noteID) = id;
  m_expiresAt = m_s.post.main().now() + kWindowSeconds;
  const uint64_t timer = m_timer;
  m_s.post(
      [this, timer] {
        if (m_timer == timer) clear();
      },
      kWindowSeconds);
  if (m_s.changed) m_s.changed();
  return true;
}

void DictationUndo::clearReminder(const std::string& id) {
  if (m_reminderID == id) clear();
}

void DictationUndo::undo() {
  if (!isOpen()) return;
  if (m_reminderID || m_noteID) {
    const auto kind = m_reminderID ? UndoableOutcome::Reminder : UndoableOutcome::Note;
    const std::string id = m_reminderID ? *m_reminderID : *m_noteID;
    clear();
    if (m_s.undoOutcome) m_s.undoOutcome(kind, id);
    return;
  }
  const auto front = m_s.frontApp ? m_s.frontApp() : std::nullopt;
  const int pid = front ? front->pid : 0;
  // What the field holds before the Ctrl+Z, looked at first so that the key follows at once.
  lookAt(pid, [this, pid](std::optional<x11::FieldLook> before) {
    // The window may have closed meanwhile, or a second press have taken the text back already.
    if (!isArmed()) return;
    if (!m_s.keys.post(x11::EditKey::Undo)) {
      logTo(m_s.log, LogLevel::Warn, "performUndo: failed to synthesize Ctrl+Z keystroke");
      m_s.pill.showToast("Undo failed", "", 1.5);
      return;
    }
    if (m_borrowID) {
      const Uuid id = *m_borrowID;
      m_s.post([this, id] { m_s.keeper.dictationUndone(id); }, 0.12);
    }
    if (m_historyID) m_s.history.remove(*m_historyID);
    clear();
    lookAt(pid, [this, before, pid](std::optional<x11::FieldLook> after) { tellUndone(before, after, false, pid); });
  });
}

void DictationUndo::lookAt(int pid, std::function<void(std::optional<x11::FieldLook>)> then) {
  if (!m_s.field || pid <= 0) return then(std::nullopt);
  if (!m_s.background) return then(m_s.field->look(pid));
  m_s.background->post([this, pid, post = m_s.post, then = std::move(then)] {
    if (!post.alive()) return;
    auto look = m_s.field->look(pid);
    post([then, look] { then(look); });
  });
}

// The caret moves when the field takes the pasted text back; a field that ignored the Ctrl+Z
// (many terminals, some toolkits) shows it where it was. One that gave no answer is not claimed
// to have changed.
void DictationUndo::tellUndone(std::optional<x11::FieldLook> before, std::optional<x11::FieldLook> after, bool lastLook,
                               int pid) {
  const bool readable = before && after && before->caretOffset && after->caretOffset;
  if (readable && before->caretOffset != after->caretOffset) {
    m_s.pill.showToast("Undone", "The pasted text was taken back.", 2);
    return;
  }
  if (readable && !lastLook) {
    // The field may not have read the key yet: one more look a moment later.
    m_s.post(
        [this, before, pid] {
          lookAt(pid,
                 [this, before, pid](std::optional<x11::FieldLook> again) { tellUndone(before, again, true, pid); });
        },
        kSettleSeconds);
    return;
  }
  if (readable) {
    logTo(m_s.log, LogLevel::Warn, "performUndo: the field did not change after Ctrl+Z");
    m_s.pill.showToast("Couldn't undo", "The field ignored Ctrl+Z. Select the text and delete it by hand.", 4);
    return;
  }
  m_s.pill.showToast("Ctrl+Z sent", "Dorvu can't read this field, so check that the text is gone.", 3);
}

}  // namespace dorvu::dictation
