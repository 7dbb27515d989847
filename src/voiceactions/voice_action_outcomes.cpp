/*
 * Turns the result of a voice action into what follows it: a toast, a sound, an undo window, words
 * on the clipboard and a log line. A dictated reminder goes to the reminder service, whose answer
 * comes back to a callback that either confirms it with an "Undo" button or hands the failure to
 * showVoiceActionFailure. The pill is put to rest before the service is asked, so a slow answer
 * holds nothing up. Callbacks that may outlive this object carry a weak token and test it before
 * they touch a member. Each dependency is optional and is tested before it is called.
 */
#include "voiceactions/voice_action_outcomes.h"

#include "platform/interface_text.h"

#include <variant>

namespace dorvu {

namespace {

constexpr const char* kWarningSymbol = "exclamationmark.triangle.fill";

}  // namespace

VoiceActionOutcomes::VoiceActionOutcomes(Deps deps) : m_d(std::move(deps)) {}

VoiceActionOutcomes::~VoiceActionOutcomes() = default;

void VoiceActionOutcomes::log(LogLevel level, const std::string& line) const {
  if (m_d.log) m_d.log(level, line);
}

void VoiceActionOutcomes::toast(OutcomeToast t) const {
  if (m_d.toast) m_d.toast(t);
}

// Every outcome leaves the pill at rest with the session's count up to date, before any
// answer of a service arrives.
void VoiceActionOutcomes::closing() {
  if (m_d.refreshSessionCount) m_d.refreshSessionCount();
  if (m_d.goIdle) m_d.goIdle();
}

std::string VoiceActionOutcomes::reminderSetTitle(const reminders::CreatedReminder& created, double now,
                                                  const Calendar& calendar) {
  // Without a due moment there is nothing for dueDescription to put into words, so this case has
  // its own title and the call below is reached with a value.
  if (!created.due) return i18nc("Pill toast title", "Reminder set, no time");
  return i18nc("Pill toast title", "Reminder set \u00B7 %1",
               text::ReminderTimeParser::dueDescription(created.due, created.hasTime, now, calendar));
}

// Missing default list and failed save share the second toast. The toast for Denied gets its
// button in showVoiceActionFailure, because a static method has no object whose settings callback
// it could run. Both texts say the words are on the clipboard; addDictatedReminder puts them there
// before it shows either.
OutcomeToast VoiceActionOutcomes::reminderFailureToast(reminders::ReminderFailure failure) {
  if (failure == reminders::ReminderFailure::Denied)
    return {i18nc("Pill toast title", "Dorvu can't add reminders"),
            i18nc("Pill toast detail",
                  "Allow Dorvu to use your task lists in the calendar program's settings. Your words are on the "
                  "clipboard."),
            kWarningSymbol,
            true,
            8,
            {}};
  return {i18nc("Pill toast title", "Couldn't add the reminder"),
          i18nc("Pill toast detail", "Your words are on the clipboard."),
          kWarningSymbol,
          true,
          6,
          {}};
}

// The reason is a string, compared with three known values. Two of them have a toast of their own;
// the rest share the last one, where a reason "x" reads "Try again in a moment. (x)" and an empty
// one adds no brackets.
OutcomeToast VoiceActionOutcomes::spotifyFailureToast(const VoiceActionRunner::SpotifyFailure& failure) {
  using F = VoiceActionRunner::SpotifyFailure;
  if (failure.reason == F::kNotRunning)
    return {i18nc("Pill toast title", "Spotify isn't running"),
            i18nc("Pill toast detail", "Nothing is playing right now."),
            kWarningSymbol,
            true,
            4,
            {}};
  if (failure.reason == F::kNotInstalled)
    return {i18nc("Pill toast title", "Spotify isn't installed"),
            i18nc("Pill toast detail", "Dorvu controls the Spotify app on this computer."),
            kWarningSymbol,
            true,
            4,
            {}};
  // The plain silence of the player needs no second saying; any other reason is worth showing.
  const std::string message = !failure.reason.empty() && failure.reason != F::kNoAnswer
                                  ? i18nc("Pill toast detail", "Try again in a moment. (%1)", failure.reason)
                                  : i18nc("Pill toast detail", "Try again in a moment.");
  return {i18nc("Pill toast title", "Spotify didn't respond"), message, kWarningSymbol, true, 4, {}};
}

// A failed undo stays 4 seconds and carries the warning tint, a successful one 2 seconds, since it
// asks nothing more of the user.
OutcomeToast VoiceActionOutcomes::undoOutcomeToast(const std::string& title, const std::string& detail, bool failed) {
  if (failed) return {title, detail, kWarningSymbol, true, 4, {}};
  return {title, detail, "arrow.uturn.backward.circle.fill", false, 2, {}};
}

// For the log, so the names stay untranslated. Each reminder failure returns from inside the
// switch. A new enumerator needs its own case: without one, control would fall through to
// std::get, which throws when the variant holds a reminder failure.
std::string VoiceActionOutcomes::failureText(const VoiceActionRunner::AsyncFailure& failure) {
  if (const auto* r = std::get_if<reminders::ReminderFailure>(&failure)) {
    switch (*r) {
      case reminders::ReminderFailure::Denied: return "reminder(denied)";
      case reminders::ReminderFailure::NoDefaultList: return "reminder(noDefaultList)";
      case reminders::ReminderFailure::SaveFailed: return "reminder(saveFailed)";
    }
  }
  return "spotify(" + std::get<VoiceActionRunner::SpotifyFailure>(failure).reason + ")";
}

void VoiceActionOutcomes::showVoiceActionFailure(const VoiceActionRunner::AsyncFailure& failure) {
  if (const auto* spotify = std::get_if<VoiceActionRunner::SpotifyFailure>(&failure)) {
    toast(spotifyFailureToast(*spotify));
  } else {
    const auto reminder = std::get<reminders::ReminderFailure>(failure);
    OutcomeToast t = reminderFailureToast(reminder);
    if (reminder == reminders::ReminderFailure::Denied) {
      // The button can be pressed long after this call, when the object may be gone. The token is
      // locked first, and m_d is read after that.
      std::weak_ptr<bool> alive = m_alive;
      t.actions.push_back({i18nc("Pill toast button", "Open Settings"), true, [this, alive] {
                             if (alive.lock() && m_d.openReminderSettings) m_d.openReminderSettings();
                           }});
    }
    toast(std::move(t));
  }
  log(LogLevel::Warn, "Voice action target failed: " + failureText(failure));
}

void VoiceActionOutcomes::commandSent() { closing(); }

// When the player did not act, nothing happens here: neither a sound nor a toast.
void VoiceActionOutcomes::commandAnswered(bool acted) {
  if (acted && m_d.doneSound) m_d.doneSound();
}

void VoiceActionOutcomes::addDictatedReminder(const text::ReminderTimeParser::Result& result,
                                              const std::string& words) {
  closing();
  // Read before the request goes out. armReminderUndo later gets this moment, not that of the
  // answer, and can so tell whether a newer undo window opened while the service was working.
  const std::optional<double> requestedAt = m_d.undoClock ? m_d.undoClock() : std::nullopt;
  auto* service = m_d.reminders ? m_d.reminders() : nullptr;
  if (!service) {
    // No task list can be reached at all: the same as a failed save, and the words are kept.
    if (m_d.putOnClipboard) m_d.putOnClipboard(words);
    showVoiceActionFailure(reminders::ReminderFailure::SaveFailed);
    return;
  }
  std::weak_ptr<bool> alive = m_alive;
  // The words are captured by value because the callback may run after the caller's string is
  // gone, and a failure still has to put them on the clipboard.
  service->add(result.title, result.due, result.hasTime, [this, alive, requestedAt, words](reminders::AddResult r) {
    // A late answer for a destroyed object is dropped whole, with no clipboard, undo window or
    // toast. The reminder itself, if it was saved, stays in the task list.
    if (!alive.lock()) return;
    if (const auto* failure = std::get_if<reminders::ReminderFailure>(&r)) {
      if (m_d.putOnClipboard) m_d.putOnClipboard(words);
      showVoiceActionFailure(*failure);
      return;
    }
    const auto created = std::get<reminders::CreatedReminder>(r);
    // The undo window opens before the toast appears, so the undo shortcut already works when the
    // user reads the confirmation.
    if (m_d.armReminderUndo) m_d.armReminderUndo(created.identifier, requestedAt);
    if (m_d.doneSound) m_d.doneSound();
    const double now = m_d.now ? m_d.now() : 0;
    OutcomeToast t{reminderSetTitle(created, now, m_d.calendar ? m_d.calendar() : Calendar::current()),
                   created.title,
                   "bell.fill",
                   false,
                   5,
                   {}};
    const std::string id = created.identifier;
    // This button names its reminder by identifier instead of asking for the last outcome to be
    // undone, so it removes the right one even if another undo window has opened since.
    t.actions.push_back({i18nc("Pill toast button", "Undo"), false, [this, alive, id] {
                           if (alive.lock()) undoReminder(id);
                         }});
    t.actions.push_back({i18nc("Pill toast button", "Show"), true, [this, alive] {
                           // The condition groups as (token alive and reminders set) ? service :
                           // nullptr, so m_d is not read once the object is gone. The service is
                           // fetched anew at the press, not kept from the time of adding.
                           auto* s = alive.lock() && m_d.reminders ? m_d.reminders() : nullptr;
                           if (s) s->openRemindersApp();
                         }});
    toast(std::move(t));
  });
}

void VoiceActionOutcomes::undoReminder(const std::string& identifier) {
  if (m_d.dismissToast) m_d.dismissToast();
  // The window closes before the removal is tried, so a second undo cannot ask again.
  if (m_d.clearReminderUndo) m_d.clearReminderUndo(identifier);
  auto* service = m_d.reminders ? m_d.reminders() : nullptr;
  // The log sink is copied into the callback, so the outcome of the removal is still logged when
  // this object is gone by then. What follows the token test needs the object, as toast goes
  // through m_d.
  auto answered = [this, alive = m_alive.weak(), log = m_d.log](bool removed) {
    if (log) log(LogLevel::Info, removed ? "Undo: reminder removed" : "Undo: reminder could not be removed");
    if (!alive.lock()) return;
    toast(removed
              ? undoOutcomeToast(i18nc("Pill toast title", "Reminder removed"),
                                 i18nc("Pill toast detail", "Taken back out of your task list."), false)
              : undoOutcomeToast(i18nc("Pill toast title", "Couldn't remove the reminder"),
                                 i18nc("Pill toast detail", "It may already be gone. Check your task list."), true));
  };
  // No service counts as a failed removal. The same callback is run directly, so the log line and
  // the toast match those of a refusal by the service.
  if (!service) {
    answered(false);
    return;
  }
  service->remove(identifier, answered);
}

void VoiceActionOutcomes::undoNote(const std::string& id) {
  // A missing removeNote counts as not removed. The note's confirmation is dismissed next, before
  // the new toast, since dismissing afterwards would take away the answer.
  const bool removed = m_d.removeNote && m_d.removeNote(id);
  if (m_d.dismissToast) m_d.dismissToast();
  if (removed)
    toast(undoOutcomeToast(i18nc("Pill toast title", "Note removed"),
                           i18nc("Pill toast detail", "Deleted from your notes."), false));
  else
    toast(undoOutcomeToast(i18nc("Pill toast title", "Couldn't remove the note"),
                           i18nc("Pill toast detail", "It may already be gone."), true));
}

void VoiceActionOutcomes::showNoteSaved(const std::string& id, const std::string& text) {
  // Must come before the toast: its "Undo" runs performUndo, which takes no identifier and relies
  // on the window opened here to know which note is meant.
  if (m_d.armNoteUndo) m_d.armNoteUndo(id);
  std::weak_ptr<bool> alive = m_alive;
  OutcomeToast t{i18nc("Pill toast title", "Noted"), text, "checkmark.circle.fill", false, 5, {}};
  t.actions.push_back({i18nc("Pill toast button", "Undo"), false, [this, alive] {
                         if (alive.lock() && m_d.performUndo) m_d.performUndo();
                       }});
  t.actions.push_back({i18nc("Pill toast button", "Show"), true, [this, alive, id] {
                         if (alive.lock() && m_d.showNote) m_d.showNote(id);
                       }});
  toast(std::move(t));
}

void VoiceActionOutcomes::runFinished(const VoiceActionRunner::Summary& summary,
                                      const std::optional<std::string>& noteID, size_t targetCount,
                                      const std::string& label, const std::string& firedLine) {
  // The note toast speaks for the whole run, so it needs a run of exactly one target without
  // problems, and an identifier for "Undo" and "Show". A note made beside an opened folder, with
  // two targets, gets the summary toast instead.
  if (summary.createdNote && noteID && summary.problems.empty() && targetCount == 1) {
    if (m_d.goIdle) m_d.goIdle();  // the pill at rest first, so the toast is not a recording's
    showNoteSaved(*noteID, *summary.createdNote);
    if (m_d.doneSound) m_d.doneSound();
    closing();
    log(LogLevel::Info, firedLine + "saved a note");
    return;
  }
  // A summary with problems stays 2.5 seconds instead of 1.2, as it has a problem message to read,
  // and it plays no done sound.
  if (m_d.summaryToast) m_d.summaryToast(summary.pillText(label), summary.problems.empty() ? 1.2 : 2.5);
  if (summary.problems.empty() && m_d.doneSound) m_d.doneSound();
  closing();
  // Targets that ran against all that were tried: 2 opened and 1 problem are logged as "opened
  // 2/3".
  log(LogLevel::Info, firedLine + "opened " + std::to_string(summary.opened) + "/" +
                          std::to_string(summary.opened + int(summary.problems.size())));
}

}  // namespace dorvu
