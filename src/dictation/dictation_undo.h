#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dictation/clipboard_keeper.h"
#include "dictation/dictation_services.h"
#include "dictation/dictation_takes.h"
#include "dictation/internal/flow_post.h"
#include "platform/log_sink.h"
#include "platform/uuid.h"
#include "platform/x11/field_probe.h"
#include "platform/x11/key_sender.h"

namespace dorvu::dictation {

// What else than a pasted dictation the undo window can take back: a voice action's reminder or
// quick note.
enum class UndoableOutcome { Reminder, Note };

// The undo window after a pasted dictation or a voice action's outcome: for a few seconds the
// undo key takes it back. When the window closes unused, the dictation's clipboard loan is
// settled. Runs on the scheduler's thread.
class DictationUndo {
 public:
  struct Services {
    ClipboardKeeper& keeper;
    x11::KeySender& keys;
    History& history;
    Pill& pill;
    LogSink log;
    // Takes back a voice action's outcome; the window is already closed when it is called.
    std::function<void(UndoableOutcome kind, const std::string& id)> undoOutcome;
    internal::FlowPost post;
    // Told whenever the window opens or closes, so that what shows it (the status panel) follows.
    std::function<void()> changed;
    // The field in front, looked at before and after the Ctrl+Z: "Undone" only when the pasted
    // text left it. Without them nothing can be looked at, and the notice says so.
    x11::FieldProbe* field = nullptr;
    std::function<std::optional<FrontApp>()> frontApp;
    Executor* background = nullptr;  // where the blocking looks run; nothing: at once
  };

  // How long a field is given to take the Ctrl+Z back before it is looked at again.
  static constexpr double kSettleSeconds = 0.25;
  // A look that found no field may have met a busy moment of the application: the field is
  // looked at again, this far apart, until this long after the first look.
  static constexpr double kLookAgainEvery = 0.1;
  static constexpr double kLookAgainWithin = 1.5;
  // The user's clipboard comes back this long after the Ctrl+Z of a dictation that left.
  static constexpr double kGiveBackDelay = 0.12;

  static constexpr double kWindowSeconds = 10;

  explicit DictationUndo(Services services);

  // Opens the window for a dictation just pasted.
  void open(const DeliveredPaste& paste);
  // Closes the window without settling the loan; a timer still pending does nothing.
  void clear();
  bool isOpen() const;
  // A window was opened and not cleared since (it may have run out of time).
  bool isArmed() const { return m_expiresAt.has_value(); }
  // Ctrl+Z into the field (or the outcome taken back) while the window is open.
  void undo();
  // Undo when the window is open, else "Nothing to undo" with the key that undoes.
  void undoShortcut(const std::string& keyText = "Ctrl + Alt + Z");
  // The user typed into the field after the dictation: a Ctrl+Z would now take back the typing,
  // so the window of a pasted dictation closes (its loan settled).
  void userTyped();
  bool armOutcome(UndoableOutcome kind, const std::string& id, std::optional<double> requestedAt);
  void clearReminder(const std::string& id);

  // When the open window closes, on the scheduler's clock; nothing when none was opened.
  std::optional<double> expiresAt() const { return m_expiresAt; }
  const std::optional<Uuid>& borrowID() const { return m_borrowID; }
  const std::optional<std::string>& historyID() const { return m_historyID; }
  const std::optional<std::string>& reminderID() const { return m_reminderID; }
  const std::optional<std::string>& noteID() const { return m_noteID; }

 private:
  // What a Ctrl+Z was sent for: the window's record, kept until the field shows what it did.
  struct Sent {
    std::optional<Uuid> borrowID;
    std::optional<std::string> historyID;
    std::string pasted;
    double at = 0;  // the keystroke, on the scheduler's clock
  };
  void windowEnded();
  void undoFailed(const std::string& title, const std::string& detail);
  // Looks at the field of `pid` (with its text) on the background queue and hands what it saw to
  // `then` on the scheduler's thread.
  void lookAt(int pid, std::function<void(std::optional<x11::FieldLook>)> then);
  // As lookAt, but a look that found no field is made again until `until` (scheduler's clock).
  void lookUntilFound(int pid, double until, std::function<void(std::optional<x11::FieldLook>)> then);
  void judge(std::optional<x11::FieldLook> before, std::optional<x11::FieldLook> after, const Sent& sent, bool lastLook,
             int pid);

  Services m_s;
  std::optional<Uuid> m_borrowID;
  std::optional<std::string> m_historyID;
  std::optional<std::string> m_reminderID;
  std::optional<std::string> m_noteID;
  std::optional<double> m_expiresAt;
  std::string m_pasted;
  // Until then a press of the undo key says that the user's typing closed the window.
  std::optional<double> m_typedOverUntil;
  // Numbers the window's timers: a timer of an earlier window finds another number.
  uint64_t m_timer = 0;
};

}  // namespace dorvu::dictation
