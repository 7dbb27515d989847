#include "dictation/dictation_undo.h"

#include <algorithm>
#include <utility>

#include "dictation/target_paste.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"

// The undo window that follows a delivery or a voice action's outcome.
namespace dorvu::dictation {
using internal::logTo;

namespace {
constexpr const char* kNothingSymbol = "arrow.uturn.backward.circle";
constexpr const char* kUndoneSymbol = "arrow.uturn.backward.circle.fill";
}  // namespace

DictationUndo::DictationUndo(Services services) : m_s(std::move(services)) {}

// An undo that left the dictation in the field says so in a failure's orange.
void DictationUndo::undoFailed(const std::string& title, const std::string& detail) {
  m_s.pill.showMarkedToast(title, detail, 4, "exclamationmark.triangle.fill", kFailureTint);
}

bool DictationUndo::isOpen() const { return m_expiresAt && m_s.post.main().now() < *m_expiresAt; }

void DictationUndo::open(const DeliveredPaste& paste) {
  m_borrowID = paste.borrowID;
  m_historyID = paste.historyID;
  m_pasted = paste.text;
  m_reminderID.reset();
  m_noteID.reset();
  m_typedOverUntil.reset();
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
  m_pasted.clear();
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
  if (isOpen()) return undo();
  if (m_typedOverUntil && m_s.post.main().now() < *m_typedOverUntil)
    return m_s.pill.showMarkedToast(
        i18nc("Pill toast title", "Nothing to undo"),
        i18nc("Pill toast detail", "You typed after the dictation, so %1 no longer takes it back.", keyText), 3,
        kNothingSymbol, kHintTint);
  m_s.pill.showMarkedToast(i18nc("Pill toast title", "Nothing to undo"),
                           i18nc("Pill toast detail", "%1 undoes a dictation for 10 seconds after it lands.", keyText),
                           2.5, kNothingSymbol, kHintTint);
}

void DictationUndo::userTyped() {
  if (!isOpen() || !m_borrowID) return;
  const auto until = m_expiresAt;
  logTo(m_s.log, LogLevel::Info, "Undo window closed: the user typed after the dictation");
  windowEnded();
  m_typedOverUntil = until;
}

bool DictationUndo::armOutcome(UndoableOutcome kind, const std::string& id, std::optional<double> requestedAt) {
  // An outcome that took a while (the reminder service answers later) does not push aside a
  // window that a newer dictation or outcome opened meanwhile.
  if (requestedAt && m_expiresAt && *m_expiresAt - kWindowSeconds > *requestedAt) return false;
  if (m_borrowID) m_s.keeper.settle(*m_borrowID);
  clear();
  (kind == UndoableOutcome::Reminder ? m_reminderID : m_noteID) = id;
  m_typedOverUntil.reset();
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
  // A terminal takes Ctrl+Z as the signal that stops the program it runs: nothing is sent, and
  // the dictation, its entry and the window stay as they are.
  if (front && pasteWay(front) != PasteWay::ControlV) {
    logTo(m_s.log, LogLevel::Info, "performUndo: no Ctrl+Z into a terminal (" + logName(front) + ")");
    undoFailed(i18nc("Pill toast title", "Couldn't undo"),
               i18nc("Pill toast detail", "Ctrl+Z in a terminal stops the running program. Delete the text by hand."));
    return;
  }
  const int pid = front ? front->pid : 0;
  // What the field holds before the Ctrl+Z, looked at first so that the key follows at once.
  lookUntilFound(pid, m_s.post.main().now() + kLookAgainWithin, [this, pid](std::optional<x11::FieldLook> before) {
    // The window may have closed meanwhile, or a second press have taken the text back already.
    if (!isArmed()) return;
    if (!m_s.keys.post(x11::EditKey::Undo)) {
      logTo(m_s.log, LogLevel::Warn, "performUndo: failed to synthesize Ctrl+Z keystroke");
      m_s.pill.showToast(i18nc("Pill message", "Undo failed"), "", 1.5);
      return;
    }
    // The entry and the loan wait for what the field shows: a Ctrl+Z may take back something
    // else than the dictation.
    const Sent sent{m_borrowID, m_historyID, m_pasted, m_s.post.main().now()};
    clear();
    lookAt(pid,
           [this, before, sent, pid](std::optional<x11::FieldLook> after) { judge(before, after, sent, false, pid); });
  });
}

void DictationUndo::lookAt(int pid, std::function<void(std::optional<x11::FieldLook>)> then) {
  if (!m_s.field || pid <= 0) return then(std::nullopt);
  if (!m_s.background) return then(m_s.field->look(pid, true));
  m_s.background->post([this, pid, post = m_s.post, then = std::move(then)] {
    if (!post.alive()) return;
    auto look = m_s.field->look(pid, true);
    post([then, look] { then(look); });
  });
}

namespace {

// No field came back: the application was not found on the accessibility bus, or its focused
// element was not found in time. Either may be a moment's business of the application.
bool missed(const std::optional<x11::FieldLook>& look) { return !look || look->element.empty(); }

}  // namespace

void DictationUndo::lookUntilFound(int pid, double until, std::function<void(std::optional<x11::FieldLook>)> then) {
  if (!m_s.field || pid <= 0) return then(std::nullopt);
  lookAt(pid, [this, pid, until, then = std::move(then)](std::optional<x11::FieldLook> look) {
    if (!missed(look) || m_s.post.main().now() + kLookAgainEvery > until) return then(look);
    m_s.post([this, pid, until, then] { lookUntilFound(pid, until, then); }, kLookAgainEvery);
  });
}

namespace {

enum class Change { None, PasteGone, SomethingElse, Unreadable };

std::u32string withoutWhiteSpace(std::u32string_view s) {
  std::u32string out;
  for (char32_t c : s)
    if (!unicode::isWhiteSpace(c)) out.push_back(c);
  return out;
}

// What a Ctrl+Z changed in the field: the span where the texts before and after differ must
// have held the pasted text (white space aside: a single-line field drops line breaks) and no
// longer hold it. A field whose text is not read whole (a password field, a long text) is judged
// by its length.
Change changeOf(const std::optional<x11::FieldLook>& before, const std::optional<x11::FieldLook>& after,
                const std::string& pasted) {
  if (!before || !after) return Change::Unreadable;
  const std::u32string wanted = withoutWhiteSpace(unicode::toUtf32(pasted));
  if (before->value && after->value) {
    const std::u32string b = unicode::toUtf32(*before->value), a = unicode::toUtf32(*after->value);
    if (a == b) return Change::None;
    if (wanted.empty()) return Change::PasteGone;
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    const std::u32string removed = withoutWhiteSpace(std::u32string_view(b).substr(head, b.size() - head - tail));
    const std::u32string added = withoutWhiteSpace(std::u32string_view(a).substr(head, a.size() - head - tail));
    return removed.find(wanted) != std::u32string::npos && added.find(wanted) == std::u32string::npos
               ? Change::PasteGone
               : Change::SomethingElse;
  }
  if (!before->length || !after->length) return Change::Unreadable;
  if (*before->length == *after->length) return Change::None;
  return *before->length - *after->length >= int(wanted.size()) ? Change::PasteGone : Change::SomethingElse;
}

}  // namespace

void DictationUndo::judge(std::optional<x11::FieldLook> before, std::optional<x11::FieldLook> after, const Sent& sent,
                          bool lastLook, int pid) {
  const Change change = changeOf(before, after, sent.pasted);
  // A look after the key that found no field says nothing of the field: it is looked at again,
  // as long as what it held before the key is known.
  if (change == Change::Unreadable && !missed(before) && missed(after) &&
      m_s.post.main().now() + kLookAgainEvery <= sent.at + kLookAgainWithin) {
    m_s.post(
        [this, before, sent, lastLook, pid] {
          lookAt(pid, [this, before, sent, lastLook, pid](std::optional<x11::FieldLook> again) {
            judge(before, again, sent, lastLook, pid);
          });
        },
        kLookAgainEvery);
    return;
  }
  if (change == Change::None && !lastLook) {
    // The field may not have read the key yet: one more look a moment later.
    m_s.post(
        [this, before, sent, pid] {
          lookAt(pid, [this, before, sent, pid](std::optional<x11::FieldLook> again) {
            judge(before, again, sent, true, pid);
          });
        },
        kSettleSeconds);
    return;
  }
  // The clipboard comes back a moment after the keystroke, once the field has read it.
  auto giveBack = [this, &sent] {
    if (!sent.borrowID) return;
    const Uuid id = *sent.borrowID;
    m_s.post([this, id] { m_s.keeper.dictationUndone(id); },
             std::max(0.0, sent.at + kGiveBackDelay - m_s.post.main().now()));
  };
  // The dictation is still in the field: its loan ends as at the window's end.
  auto stays = [this, &sent] {
    if (sent.borrowID) m_s.keeper.settle(*sent.borrowID);
  };
  switch (change) {
    case Change::PasteGone:
      if (sent.historyID) m_s.history.remove(*sent.historyID);
      giveBack();
      m_s.pill.showMarkedToast(i18nc("Pill toast title", "Undone"),
                               i18nc("Pill toast detail", "The pasted text was taken back."), 2, kUndoneSymbol,
                               std::nullopt);
      return;
    case Change::None:
      stays();
      logTo(m_s.log, LogLevel::Warn, "performUndo: the field did not change after Ctrl+Z");
      undoFailed(i18nc("Pill toast title", "Couldn't undo"),
                 i18nc("Pill toast detail", "The field ignored Ctrl+Z. Select the text and delete it by hand."));
      return;
    case Change::SomethingElse:
      stays();
      logTo(m_s.log, LogLevel::Info, "performUndo: Ctrl+Z took back a later change; the dictation stays");
      undoFailed(i18nc("Pill toast title", "Not undone"),
                 i18nc("Pill toast detail", "Ctrl+Z took back a later change. The dictation is still in the field."));
      return;
    case Change::Unreadable:
      // Kept in the history: nothing shows that the text left.
      giveBack();
      m_s.pill.showToast(i18nc("Pill toast title", "Ctrl+Z sent"),
                         i18nc("Pill toast detail", "Dorvu can't read this field, so check that the text is gone."), 3);
      return;
  }
}

}  // namespace dorvu::dictation
