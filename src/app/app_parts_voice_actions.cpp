#include "app/app_parts.h"

#include <chrono>

#include "app/app_dictation.h"
#include "app/app_voice_actions.h"
#include "app/notes_services.h"
#include "app/qt_shell.h"
#include "platform/calendar.h"
#include "platform/reminders/reminder_service.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/notes_store.h"
#include "storage/setting_keys.h"

namespace dorvu::app {

namespace {

reminders::ReminderService* meetingReminders(MeetingParts& meetings) {
  return meetings.services && meetings.services->notes() ? &meetings.services->notes()->reminders() : nullptr;
}

}  // namespace

VoiceActionParts::VoiceActionParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate,
                                   InterfaceParts& ui, DictationParts& dictation, MeetingParts& meetings)
    : m_dictation(dictation) {
  AppDictation* d = dictation.app.get();
  QtInterfaceShell* shell = ui.shell.get();
  AppVoiceActions::Deps voice{
      defaults,
      [&log](LogLevel level, const std::string& line) { log.log(static_cast<DorvuLogger::Level>(level), line); },
      [&delegate] { return delegate.voiceActions(); },
      [&meetings] { return meetingReminders(meetings); },
      [&delegate](const std::string& title, const std::optional<std::string>& detail, double seconds) {
        delegate.showToast(title, detail, seconds);
      },
      [shell](const std::string& page) { shell->openMainWindow(page); }};
  voice.main = &loop;
  voice.notes = [&delegate] { return delegate.notes(); };
  voice.putOnClipboard = [d](const std::string& text) { d->putOnClipboard(text); };
  wireOutcomes(voice.outcomes, delegate, ui, dictation, meetings);
  voice.outcomes.log = voice.log;
  app = std::make_unique<AppVoiceActions>(std::move(voice));
  AppVoiceActions* v = app.get();
  d->undoOutcome = [v](dictation::UndoableOutcome kind, const std::string& id) {
    if (kind == dictation::UndoableOutcome::Reminder) v->outcomes().undoReminder(id);
    else v->outcomes().undoNote(id);
  };
  d->tryVoiceAction = [v](const std::string& text) { return v->tryVoiceAction(text); };
  auto words = std::make_shared<ActionWords<>>();
  words->onPrefix("voiceAction:", [v, d](std::string_view id) {
    v->runFromPalette(std::string(id), d->state() == dictation::AppState::Idle);
    return true;
  });
  InterfaceRoutes::Answers answers;
  answers.perform = [words](std::string_view action) { return words->perform(action); };
  answers.answers = [words](std::string_view action) { return words->answers(action); };
  route = ui.routes.add(std::move(answers));
}

VoiceActionParts::~VoiceActionParts() {
  route.reset();
  m_dictation.app->undoOutcome = nullptr;
  m_dictation.app->tryVoiceAction = nullptr;
}

// What a voice action's outcome shows and takes back, on the pill, the dictation's undo window
// and the notes store.
void VoiceActionParts::wireOutcomes(VoiceActionOutcomes::Deps& o, AppDelegate& delegate, InterfaceParts& ui,
                                    DictationParts& dictation, MeetingParts& meetings) {
  AppDictation* d = dictation.app.get();
  QtInterfaceShell* shell = ui.shell.get();
  o.toast = [&delegate](const OutcomeToast& t) {
    Toast toast{t.title, t.message, t.seconds, t.symbol, t.warning, {}};
    for (const auto& a : t.actions) toast.buttons.push_back({a.title, a.isPrimary, a.run});
    delegate.showToast(toast);
  };
  o.summaryToast = [&delegate](const std::string& title, double seconds) {
    delegate.showToast(title, std::nullopt, seconds);
  };
  o.dismissToast = [&delegate] { delegate.dismissToast(); };
  o.doneSound = [d] { d->playDoneSound(); };
  o.refreshSessionCount = [d] { d->refreshSessionCount(); };
  o.goIdle = [d] { d->pillToRest(); };
  o.putOnClipboard = [d](const std::string& text) { d->putOnClipboard(text); };
  o.reminders = [&meetings] { return meetingReminders(meetings); };
  o.undoClock = [d] { return d->undoClock(); };
  o.armReminderUndo = [d](const std::string& id, std::optional<double> requestedAt) {
    d->armOutcomeUndo(dictation::UndoableOutcome::Reminder, id, requestedAt);
  };
  o.armNoteUndo = [d](const std::string& id) { d->armOutcomeUndo(dictation::UndoableOutcome::Note, id, std::nullopt); };
  o.clearReminderUndo = [d](const std::string& id) { d->clearUndoableReminder(id); };
  o.performUndo = [d] { d->undoLastDictation(); };
  o.removeNote = [&delegate](const std::string& id) {
    NotesStore* notes = delegate.notes();
    const auto uuid = Uuid::parse(id);
    return notes && uuid && !notes->remove({*uuid}).empty();
  };
  o.showNote = [shell](const std::string& id) { shell->showNote(id); };
  o.openReminderSettings = [&meetings] {
    if (reminders::ReminderService* r = meetingReminders(meetings)) r->openRemindersApp();
  };
  o.now = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
  o.calendar = [] { return Calendar::current(); };
}

}  // namespace dorvu::app
