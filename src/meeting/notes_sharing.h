#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "meeting/commitments.h"
#include "meeting/due_time.h"
#include "storage/transcript.h"

namespace dorvu {
class UserDefaults;
}
namespace dorvu::reminders {
class ReminderService;
}

namespace dorvu::meeting {

// The three forms notes go to the clipboard in.
struct ClipboardForms {
  std::string html;
  std::string rtf;
  std::string plain;
  bool operator==(const ClipboardForms&) const = default;
};

// Stored notes out of the program: the user's own action items to the reminders, each once
// (remembered under "remindedCommitmentKeys" for good), and the notes to the clipboard.
// Interface thread.
class NotesSharing {
 public:
  NotesSharing(UserDefaults& defaults, reminders::ReminderService& reminders);

  const std::set<Uuid>& adding() const { return m_adding; }
  std::set<std::string> remindedKeys() const;

  // The user's commitments in the notes whose keys are not among `reminded`, in text order.
  static std::vector<Commitments::Commitment> pendingTasks(const std::string& notes, const Transcript& t,
                                                           const std::optional<std::string>& firstName,
                                                           const std::set<std::string>& reminded);
  // Whether "Add My Tasks to Reminders" has anything to do for these notes.
  bool hasPendingTasks(const TranscriptSummary& notes, const Transcript& t) const;
  // Adds the pending tasks one after the other, due dates read from their when-column as of the
  // meeting's day; `onMessage` is called exactly once with the result.
  void remindMine(const TranscriptSummary& notes, const Transcript& t, std::function<void(std::string)> onMessage);
  static std::string resultMessage(int added, int failed);

  // The notes with the user's own actions named after them, as HTML, rich text and plain text.
  static ClipboardForms clipboardForms(const std::string& notes, const std::optional<std::string>& firstName);

  std::function<void()> onChange;  // after `adding` changed

 private:
  void addNext(std::shared_ptr<struct SharingRun> run);
  void finish(const Uuid& id, const std::function<void(std::string)>& onMessage, std::string message);
  void remember(const std::string& key);

  UserDefaults& m_defaults;
  reminders::ReminderService& m_reminders;
  std::set<Uuid> m_adding;
};

// One commitment of the to-do list to the reminders, due as its when-column reads from the day
// of the meeting. `report` is called exactly once. `describeDue` writes the due date in the
// interface's locale; without it the date reads as `DueTime::describe` writes it.
void addToReminders(const Commitments::Commitment& c, double meetingDate, const std::string& language,
                    reminders::ReminderService& reminders, std::function<void(std::string)> report,
                    std::function<std::string(const DueTime::Due&)> describeDue = {});

}  // namespace dorvu::meeting
