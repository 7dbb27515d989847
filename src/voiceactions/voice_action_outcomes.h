#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/calendar.h"
#include "platform/log_sink.h"
#include "platform/reminders/reminder_service.h"
#include "text/reminder_time_parser.h"
#include "voiceactions/voice_action_runner.h"

namespace dorvu {

// A toast of a voice action's outcome: under the pill when there is one, else a notification.
struct OutcomeToast {
  struct Action {
    std::string title;
    bool isPrimary = false;
    std::function<void()> run;
  };
  std::string title;
  std::string message;
  std::string symbol;
  bool warning = false;  // the orange tint of failures; else the default green
  double seconds = 2;
  std::vector<Action> actions;
};

// What the user sees and can take back after a voice action ran: the confirmation of an added
// reminder or a saved note with their undo, the undo of a reminder, the failure messages, the
// summary toast, the done sound and the session count. Main thread only; completions that find
// this object gone do nothing.
class VoiceActionOutcomes {
 public:
  struct Deps {
    std::function<void(const OutcomeToast&)> toast;
    // The summary toast of the runner: a plain toast with its own duration.
    std::function<void(const std::string& title, double seconds)> summaryToast;
    std::function<void()> dismissToast;
    // Plays the done sound; the caller decides whether the settings want it.
    std::function<void()> doneSound;
    std::function<void()> refreshSessionCount;
    // The pill at rest and the application idle.
    std::function<void()> goIdle;
    std::function<void(const std::string& text)> putOnClipboard;
    std::function<reminders::ReminderService*()> reminders;
    // The undo window (the dictation's): the moment on its clock, opening it for a reminder
    // (left alone when a newer window opened after `requestedAt`) or a note, closing it when
    // it is open for a reminder, and the application's undo of the last outcome.
    std::function<std::optional<double>()> undoClock;
    std::function<void(const std::string& id, std::optional<double> requestedAt)> armReminderUndo;
    std::function<void(const std::string& id)> armNoteUndo;
    std::function<void(const std::string& id)> clearReminderUndo;
    std::function<void()> performUndo;
    // Deletes a quick note again; false when it was not there.
    std::function<bool(const std::string& id)> removeNote;
    std::function<void(const std::string& id)> showNote;
    std::function<void()> openReminderSettings;
    std::function<double()> now;
    std::function<Calendar()> calendar;
    LogSink log;
  };

  explicit VoiceActionOutcomes(Deps deps);
  ~VoiceActionOutcomes();
  VoiceActionOutcomes(const VoiceActionOutcomes&) = delete;
  VoiceActionOutcomes& operator=(const VoiceActionOutcomes&) = delete;

  // Adds the reminder read from a dictation; `words` go on the clipboard when it fails.
  void addDictatedReminder(const text::ReminderTimeParser::Result& result, const std::string& words);
  // Removes a reminder this program added, from its toast's "Undo" or the undo shortcut.
  void undoReminder(const std::string& identifier);
  // Deletes a note the undo window was open for.
  void undoNote(const std::string& id);
  // The runner made a quick note: confirmed with its own toast, the undo window opened for it.
  void showNoteSaved(const std::string& id, const std::string& text);
  // The runner's closing: the note confirmation when its one target made a note without
  // problems, else the summary toast. `label` names the only target or the action's phrase.
  void runFinished(const VoiceActionRunner::Summary& summary, const std::optional<std::string>& noteID,
                   size_t targetCount, const std::string& label, const std::string& firedLine);
  void showVoiceActionFailure(const VoiceActionRunner::AsyncFailure& failure);
  // A command sent to a player: the pill rests at once, before the player answers; the done
  // sound follows once the player did what was asked.
  void commandSent();
  void commandAnswered(bool acted);

  // The toasts as the user reads them.
  static OutcomeToast reminderFailureToast(reminders::ReminderFailure failure);
  static OutcomeToast spotifyFailureToast(const VoiceActionRunner::SpotifyFailure& failure);
  static OutcomeToast undoOutcomeToast(const std::string& title, const std::string& detail, bool failed);
  static std::string reminderSetTitle(const reminders::CreatedReminder& created, double now, const Calendar& calendar);
  static std::string failureText(const VoiceActionRunner::AsyncFailure& failure);

 private:
  void closing();
  void log(LogLevel level, const std::string& line) const;
  void toast(OutcomeToast toast) const;

  Deps m_d;
  AliveToken m_alive;
};

}  // namespace dorvu
