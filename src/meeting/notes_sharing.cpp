/*
 * Hands the user's own commitments to the reminder service and turns notes into clipboard text. A
 * batch goes from remindMine through the access check into addNext, which is called again from
 * each answer until the list is used up and then ends in finish. The state of a batch lives in a
 * shared SharingRun held by the callbacks, while m_adding marks the transcripts with a batch under
 * way. Keys of added tasks are stored in the settings, and the pending list is filtered by them.
 * addToReminders is a separate path for a single commitment and touches none of this state.
 */
#include "meeting/notes_sharing.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "meeting/due_time.h"
#include "meeting/notes_display.h"
#include "meeting/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/log_sink.h"
#include "platform/reminders/reminder_service.h"
#include "platform/user_defaults.h"

namespace dorvu::meeting {

using reminders::ReminderAccess;

namespace {
// For a refusal given just now, in answer to the access request. The long text below is for access
// that was already denied, where no request is made and the user has to change the setting.
constexpr LazyText kNotAllowed =
    i18ncLazy("Commitments: Reminders access refused", "Dorvu isn't allowed to use Reminders.");
// Access is given where the task lists are kept, the calendar program of the desktop.
constexpr LazyText kNotAllowedLong =
    i18ncLazy("Commitments: Reminders access refused",
              "Dorvu isn't allowed to use Reminders. Allow Dorvu to use your task lists in the calendar program's "
              "settings.");

// `now` is the meeting's date at both callers, not the current time, so the due date does not
// depend on how late the task is added. Missing or empty text gives no due date.
std::optional<DueTime::Due> dueOf(const std::optional<std::string>& when, const std::string& language, double now) {
  if (!when || when->empty()) return std::nullopt;
  return DueTime::read(*when, DueTime::rulesFor(language), now);
}
}  // namespace

// One batch for one transcript. `next` is moved on before a task is handed over, so while an
// answer is awaited it stands one past that task. At the end made + failed equals the number of
// tasks. Shared ownership keeps it alive for answers that come after remindMine has returned.
struct SharingRun {
  Uuid id;
  std::vector<Commitments::Commitment> tasks;
  size_t next = 0;
  int made = 0;
  int failed = 0;
  std::string language;
  double meetingDate = 0;
  std::function<void(std::string)> onMessage;
};

NotesSharing::NotesSharing(UserDefaults& defaults, reminders::ReminderService& reminders)
    : m_defaults(defaults), m_reminders(reminders) {}

// A missing value or one that is not an array gives an empty set, and elements that are not text
// are skipped. remember therefore looks at the stored value itself before it writes.
std::set<std::string> NotesSharing::remindedKeys() const {
  std::set<std::string> out;
  auto v = m_defaults.value(settings::kRemindedCommitmentKeys);
  if (!v || !v->is_array()) return out;
  for (const auto& k : *v)
    if (k.is_string()) out.insert(k.get<std::string>());
  return out;
}

void NotesSharing::remember(const std::string& key) {
  std::set<std::string> keys = remindedKeys();
  // A stored list this version cannot read whole (another type, or an element that is not text)
  // is kept as it was before it is replaced: the tasks it names were already given to Reminders.
  if (const auto stored = m_defaults.value(settings::kRemindedCommitmentKeys)) {
    const bool whole =
        stored->is_array() && std::all_of(stored->begin(), stored->end(), [](const auto& k) { return k.is_string(); });
    if (!whole) {
      // With its default handler dump throws on text that is not valid UTF-8; `replace` writes a
      // substitute character instead, so the copy is made in any case.
      const std::string text = stored->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      const std::string aside = m_defaults.setAsideData(settings::kRemindedCommitmentKeys.key(),
                                                        std::vector<uint8_t>(text.begin(), text.end()));
      platformLog(LogLevel::Warn,
                  "NotesSharing: the reminded commitments could not be read whole; kept under " + aside);
    }
  }
  keys.insert(key);
  // Stored after each added task and not once per batch, so the tasks already added stay known if
  // a batch does not reach its end.
  m_defaults.put(settings::kRemindedCommitmentKeys, nlohmann::json(std::vector<std::string>(keys.begin(), keys.end())));
}

std::vector<Commitments::Commitment> NotesSharing::pendingTasks(const std::string& notes, const Transcript& t,
                                                                const std::optional<std::string>& firstName,
                                                                const std::set<std::string>& reminded) {
  std::vector<Commitments::Commitment> out;
  for (auto& c : Commitments::commitments(notes, t.id, Commitments::ownNames(firstName)))
    if (!reminded.count(c.key)) out.push_back(std::move(c));
  return out;
}

bool NotesSharing::hasPendingTasks(const TranscriptSummary& notes, const Transcript& t) const {
  return !pendingTasks(notes.text, t, Commitments::userFirstName(m_defaults), remindedKeys()).empty();
}

// With 2 added and 1 failed the mixed text is chosen, with 0 and 1 the failure text. 0 and 0 means
// that nothing was pending, so the tasks are reported as already there.
std::string NotesSharing::resultMessage(int added, int failed) {
  if (added > 0 && failed > 0)
    return i18ncp("Commitments: result after adding tasks to Reminders", "Added %1 of %2 task to Reminders.",
                  "Added %1 of %2 tasks to Reminders.", added + failed, added, added + failed);
  if (added > 0)
    return i18ncp("Commitments: result after adding tasks to Reminders", "Added %1 task to Reminders.",
                  "Added %1 tasks to Reminders.", added);
  if (failed > 0)
    return i18nc("Commitments: result after adding tasks to Reminders", "Couldn't add your tasks to Reminders.");
  return i18nc("Commitments: result after adding tasks to Reminders", "Your tasks are already in Reminders.");
}

void NotesSharing::finish(const Uuid& id, const std::function<void(std::string)>& onMessage, std::string message) {
  // The mark goes before anyone is told, so a listener sees the transcript as free and `onMessage`
  // may start a new batch for it.
  if (m_adding.erase(id) && onChange) onChange();
  if (onMessage) onMessage(std::move(message));
}

void NotesSharing::remindMine(const TranscriptSummary& notes, const Transcript& t,
                              std::function<void(std::string)> onMessage) {
  // A second request for the same transcript is answered at once and starts nothing. Keys are
  // remembered only as answers arrive, so two batches side by side could add the same task twice.
  if (!m_adding.insert(t.id).second) {
    if (onMessage) onMessage(i18nc("Commitments: result after adding tasks to Reminders", "Adding your tasks…"));
    return;
  }
  if (onChange) onChange();
  auto run = std::make_shared<SharingRun>();
  run->id = t.id;
  run->tasks = pendingTasks(notes.text, t, Commitments::userFirstName(m_defaults), remindedKeys());
  // The language of the notes comes first, since the when-column is part of their text; the
  // transcript's is the fallback.
  run->language = notes.language.value_or(t.language);
  run->meetingDate = t.createdAt.unixSeconds();
  run->onMessage = std::move(onMessage);
  // Checked before access, so the user is not asked for permission when there is nothing to add.
  if (run->tasks.empty()) return finish(t.id, run->onMessage, resultMessage(0, 0));
  switch (m_reminders.access()) {
    case ReminderAccess::Full: return addNext(run);
    case ReminderAccess::NotDetermined:
      m_reminders.requestAccess([this, run](bool granted) {
        if (granted) addNext(run);
        else finish(run->id, run->onMessage, i18n(kNotAllowed));
      });
      return;
    case ReminderAccess::Denied: return finish(t.id, run->onMessage, i18n(kNotAllowedLong));
  }
}

// The next task starts only when the service has answered for the one before.
void NotesSharing::addNext(std::shared_ptr<SharingRun> run) {
  // With three tasks of which the second fails, `next` goes 1, 2, 3 and the fourth call finds it
  // equal to the size, finishing with made 2 and failed 1.
  if (run->next == run->tasks.size()) return finish(run->id, run->onMessage, resultMessage(run->made, run->failed));
  const auto& task = run->tasks[run->next++];
  const auto due = dueOf(task.when, run->language, run->meetingDate);
  const std::string key = task.key;
  m_reminders.add(task.what, due ? std::optional<double>(due->at) : std::nullopt, due && due->hasTime,
                  [this, run, key](reminders::AddResult result) {
                    if (std::holds_alternative<reminders::ReminderFailure>(result)) {
                      ++run->failed;  // not remembered, so it is tried again the next time
                    } else {
                      ++run->made;
                      remember(key);
                    }
                    addNext(run);
                  });
}

ClipboardForms NotesSharing::clipboardForms(const std::string& notes, const std::optional<std::string>& firstName) {
  // The names are put in once, and all three forms are made from that same text.
  const std::string named = Commitments::nameOwnActions(notes, firstName);
  return {NotesDisplay::html(named), NotesDisplay::rtf(named), NotesDisplay::plainText(named)};
}

void addToReminders(const Commitments::Commitment& c, double meetingDate, const std::string& language,
                    reminders::ReminderService& service, std::function<void(std::string)> report,
                    std::function<std::string(const DueTime::Due&)> describeDue) {
  const auto due = dueOf(c.when, language, meetingDate);
  // Holds copies of the commitment, the due date and both functions, because the answer to an
  // access request may come after this function has returned. The service is held by reference and
  // has to outlive that answer.
  auto hand = [&service, c, due, report, describeDue]() mutable {
    service.add(
        c.what, due ? std::optional<double>(due->at) : std::nullopt, due && due->hasTime,
        [due, report, describeDue](reminders::AddResult result) {
          if (std::holds_alternative<reminders::ReminderFailure>(result))
            return report(i18nc("Commitments: result after adding a reminder", "Couldn't add it to Reminders."));
          if (due)
            return report(i18nc("Commitments: result after adding a reminder", "Added to Reminders for %1.",
                                describeDue ? describeDue(*due) : DueTime::describe(*due)));
          report(i18nc("Commitments: result after adding a reminder", "Added to Reminders, without a date."));
        });
  };
  switch (service.access()) {
    case ReminderAccess::Full: return hand();
    case ReminderAccess::NotDetermined:
      service.requestAccess([hand, report](bool granted) mutable {
        if (granted) hand();
        else report(i18n(kNotAllowed));
      });
      return;
    case ReminderAccess::Denied: return report(i18n(kNotAllowedLong));
  }
}

}  // namespace dorvu::meeting
