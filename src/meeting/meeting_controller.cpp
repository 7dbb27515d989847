/*
 * Runs a meeting from the first question to the last status update, between a shared session and a
 * set of optional hooks for dialogs, prompts, timers and downloads. Control arrives from the user,
 * a repeating look at the microphone's programs, and session callbacks about speech and problems.
 * A start passes through its questions to the session and continues in didStart(), which sets up
 * the end watcher, the ticker and the panel; stop() takes these down again. Closures that come
 * back to the controller check its alive token first, because dialogs, scans, lookups and the
 * session may answer late.
 */
#include "meeting/meeting_controller.h"

#include "engines/model_locations.h"
#include "meeting/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/project_library.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "storage/transcript_exporter.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace dorvu::meeting {

using Kind = MeetingSession::State::Kind;

// The session must not be null, since its callbacks are set right here, replacing earlier ones.
// The defaults are held by reference and must outlive the controller.
MeetingController::MeetingController(std::shared_ptr<MeetingSession> session, UserDefaults& defaults, Hooks hooks)
    : m_session(std::move(session)), m_defaults(defaults), m_hooks(std::move(hooks)) {
  // Filling in a default here lets start() call this hook without testing it. With no preflight
  // function the answer is Unknown, which makes start() give its explanation if it has not been
  // accepted before.
  if (!m_hooks.permission)
    m_hooks.permission = [] {
      auto p = audio::AudioCapturePermission::system();
      return p.preflight ? p.preflight() : audio::AudioCapturePermission::Status::Unknown;
    };
  // The session is shared and may outlive the controller. Each closure holds this weak token
  // beside the raw pointer, and touches the pointer only if the token can still be locked.
  std::weak_ptr<bool> alive = m_alive;
  m_session->onProblem = [this, alive](const audio::MeetingProblem& p) {
    if (alive.lock()) showProblem(p);
  };
  m_session->onRecovered = [this, alive](const std::vector<audio::MeetingProblem>& cleared) {
    if (alive.lock()) problemRecovered(cleared);
  };
  // Speech on either track keeps the silence question away.
  m_session->onSpeech = [this, alive](audio::MeetingTrack, const audio::SpeechWindows::Window&) {
    // The end watcher exists from a successful start until stop(), so speech reported outside that
    // span is dropped.
    if (alive.lock() && m_endWatcher) m_endWatcher->lastSpeech = now();
  };
  if (m_hooks.repeat)
    m_stopWatching = m_hooks.repeat(kWatchSeconds, [this, alive] {
      if (alive.lock()) watchTick();
    });
}

MeetingController::~MeetingController() {
  // The exchange empties the member before the call, so a timer is stopped at most once. An empty
  // function, left when there is no repeat hook, is skipped.
  if (auto stopTicker = std::exchange(m_stopTicker, nullptr)) stopTicker();
  if (auto stopWatching = std::exchange(m_stopWatching, nullptr)) stopWatching();
}

// These seconds suit measuring intervals, not telling the time of day. The detector and the end
// watcher must get their times from here, as values from another clock could not be compared with
// them.
double MeetingController::now() const {
  if (m_hooks.now) return m_hooks.now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MeetingController::watchTick() {
  if (m_looking || !m_hooks.scanMicrophone) return;
  const bool ask = m_defaults.get(settings::kMeetingAskWhenCallStarts);
  // Without call prompts there is nothing to watch outside a recording.
  if (!ask && m_session->state().kind != Kind::Recording) return;
  // Set before the scan begins: a hook that answers at once clears the flag inside the call, and
  // setting it afterwards would leave it on and block later looks.
  m_looking = true;
  std::weak_ptr<bool> alive = m_alive;
  // The closure carries the setting as read when the scan began. A change made during the scan
  // counts from the next tick.
  m_hooks.scanMicrophone([this, alive, ask](MicrophoneApps apps) {
    if (!alive.lock()) return;
    m_looking = false;
    evaluate(apps, ask);
  });
}

void MeetingController::evaluate(const MicrophoneApps& apps, bool ask) {
  const double t = now();
  // Busy also covers a session that is starting or stopping, not just one that records.
  const bool busy = m_session->state().kind != Kind::Idle;
  // Every look goes to the detector, so that it keeps following the programs.
  const auto found = m_detector.observe(t, apps, busy);
  std::weak_ptr<bool> alive = m_alive;
  // A call question does not replace a card that is already up. The program is marked as asked
  // only when its question is really shown, so a call found while the card is taken stays
  // unmarked.
  if (ask && found && m_hooks.prompts && !m_hooks.prompts->showing()) {
    m_detector.asked.insert(found->app);
    // The same fallback as in start(), so the language named in the prompt is the one start()
    // would use without the hook.
    const std::string language = m_hooks.language ? m_hooks.language() : "sv";
    MeetingPrompt prompt;
    prompt.kind = MeetingPrompt::Kind::Call;
    prompt.title = i18nc("Meeting prompts", "Record this meeting?");
    prompt.message = i18nc("Meeting prompts", "%1 has the microphone. Dorvu records in %2.", found->name,
                           languageNameInSentence(language));
    prompt.footnote = i18nc("Meeting prompts", "Tell the others you're recording. It all stays on your computer.");
    const bool download = modelOffer(language).has_value();
    prompt.primary = download ? i18nc("Alert button: download the model and start the meeting", "Download and Record")
                              : i18nc("Meeting prompts: button", "Record");
    prompt.secondary = i18nc("Meeting prompts: button", "Not now");
    prompt.timeout = 15;
    // The value that chose the button's label also serves as the approval. If the button said
    // "Record" and a model turns out to be missing at the press, start() still asks about the
    // download.
    prompt.onPrimary = [this, alive, app = found->app, name = found->name, download] {
      if (alive.lock()) recordFromCallPrompt(app, name, download);
    };
    m_hooks.prompts->show(std::move(prompt));
  }
  // A session can be recording before didStart() has made the watcher, so both are tested.
  if (m_session->state().kind != Kind::Recording || !m_endWatcher) return;
  // The old question goes before the watcher looks for a new reason. In the other order, this
  // dismissal could take away the card just shown.
  if (m_endWatcher->withdrawIfStale(t, apps) && m_hooks.prompts) m_hooks.prompts->dismiss();
  const auto reason = m_endWatcher->observe(t, apps);
  if (!reason || !m_hooks.prompts) return;
  MeetingPrompt prompt;
  prompt.kind = MeetingPrompt::Kind::End;
  prompt.symbol = "stop.circle";
  prompt.title = i18nc("Meeting prompts", "Stop recording?");
  // The number of minutes also selects the wording: 1 gives "for 1 minute", 5 gives "for 5
  // minutes".
  prompt.message =
      reason->kind == MeetingEndWatcher::Reason::Kind::CallEnded
          ? i18nc("Meeting prompts", "%1 let go of the microphone. The meeting is still being recorded.", reason->name)
          : i18ncp("Meeting prompts", "Nobody has said anything for %1 minute. The meeting is still being recorded.",
                   "Nobody has said anything for %1 minutes. The meeting is still being recorded.",
                   static_cast<std::int64_t>(reason->minutes));
  prompt.primary = i18nc("Meeting prompts: button", "Stop");
  prompt.secondary = i18nc("Meeting prompts: button", "Keep Recording");
  prompt.onPrimary = [this, alive] {
    if (alive.lock()) stop();
  };
  prompt.onSecondary = [this, alive] {
    if (alive.lock()) keepRecording();
  };
  m_hooks.prompts->show(std::move(prompt));
}

// Without a usable program title the session gets none and no name is made up here. A title of
// "Phone" becomes "Phone meeting". The live transcript is not opened, as the user is busy in the
// call.
void MeetingController::recordFromCallPrompt(const std::string& app, const std::string& name, bool download) {
  auto title = CallDetector::appTitle(app, name);
  // "Download and Record" was the answer: no second question.
  start(false,
        title ? std::optional<std::string>(i18nc("Title of a meeting recorded from a call", "%1 meeting", *title))
              : std::nullopt,
        download);
}

// Runs when the calendar lookup answers, which may be after the meeting has stopped or its record
// was deleted. No event, or no store, leaves everything as it was.
void MeetingController::applyCalendarEvent(const std::optional<MeetingCalendar::Event>& event, const Uuid& id) {
  auto* store = m_session->store();
  if (!event || !store) return;
  if (auto t = store->transcript(id)) {  // unless deleted meanwhile
    // A name the user gave stays; attach() keeps it.
    t->attach(CalendarEvent{event->title, event->attendees, event->seriesKey, event->domains});
    // Saved before the second read below, which needs the series key just attached in order to
    // find the project.
    store->save(*t);
  }
  if (!m_hooks.projects) return;
  // Done before the series lookup, and even if the transcript has gone, because the domains belong
  // to the event and not to this one record.
  m_hooks.projects->addOwnDomains(event->ownDomains);
  // Read again: the meeting of a series goes into the series' project.
  if (auto t = store->transcript(id))
    if (auto project = m_hooks.projects->seriesProject(*t)) m_hooks.projects->autoFile(id, *project);
}

// Tells the watcher when the user chose to go on. An answer that comes after stop() finds no
// watcher and changes nothing.
void MeetingController::keepRecording() {
  if (m_endWatcher) m_endWatcher->keepRecording(now());
}

void MeetingController::showProblem(const audio::MeetingProblem& problem) {
  using P = audio::MeetingProblem::Kind;
  // Just the latest problem is remembered, including the kinds that show no card here. Reports A,
  // A, B, A are therefore handled as A, B, A. stop() and problemRecovered() clear the memory.
  if (m_problemShown == problem) return;
  m_problemShown = problem;
  std::weak_ptr<bool> alive = m_alive;
  // Borrows the locals by reference, which works because it is called before this method returns.
  // The button closures live longer and so copy the alive token.
  auto prompt = [&](std::string symbol, std::string title, std::string message, bool settings) {
    if (!m_hooks.prompts) return;
    MeetingPrompt p;
    p.kind = MeetingPrompt::Kind::Problem;
    p.symbol = std::move(symbol);
    p.title = std::move(title);
    p.message = std::move(message);
    if (settings) {
      p.primary = i18nc("Meeting prompts: button", "Open Settings");
      p.secondary = i18nc("Meeting prompts: button", "Not now");
      // A copy of the hook, which does not reach back into the controller and so needs no alive
      // check.
      p.onPrimary = m_hooks.openSoundSettings;
    } else {
      p.primary = i18nc("Meeting prompts: button", "Stop");
      p.secondary = i18nc("Meeting prompts: button", "Keep Recording");
      p.onPrimary = [this, alive] {
        if (alive.lock()) stop();
      };
    }
    m_hooks.prompts->show(std::move(p));
  };
  switch (problem.kind) {
    case P::OthersStopped:
    case P::YouStopped:
    case P::WaitingForPermission: return;  // the meeting panel shows these
    case P::CannotWrite:
      // The capture has stopped already: the meeting stops with it before the dialog, which waits
      // for its OK, so that its clock does not run on behind it.
      stop();
      if (m_hooks.alert)
        m_hooks.alert(
            i18nc("Alert title", "The meeting stopped recording"),
            i18nc("Alert text", "Dorvu couldn't save more sound (%1). What was recorded is kept.", problem.text));
      return;
    case P::OthersNeedPermission:
      prompt("speaker.slash", i18nc("Meeting prompts", "Dorvu can't hear the others"),
             i18nc("Meeting prompts",
                   "Only your microphone is being recorded. Allow Dorvu to record the computer's sound, then "
                   "start the meeting again."),
             true);
      return;
    case P::NoAudioFromOthers:
      prompt("speaker.slash", i18nc("Meeting prompts", "Dorvu can't hear the others"),
             i18nc("Meeting prompts",
                   "Only your microphone is being recorded. If the call plays on this computer, check that its "
                   "sound goes to the default output, and start the meeting again."),
             true);
      return;
    case P::AudioSystemBusy:
      prompt("exclamationmark.triangle", i18nc("Meeting prompts", "The sound server isn't answering"),
             i18nc("Meeting prompts",
                   "The recording so far is kept. If nothing comes back, stop the meeting and start it again."),
             false);
      return;
  }
}

void MeetingController::problemRecovered(const std::vector<audio::MeetingProblem>& cleared) {
  // A recovery counts only if it includes the problem remembered last; others leave the card and
  // the memory alone.
  if (!m_problemShown || std::find(cleared.begin(), cleared.end(), *m_problemShown) == cleared.end()) return;
  m_problemShown.reset();
  // The card is shared with the call and end questions, so it is dismissed only while it shows a
  // problem.
  if (m_hooks.prompts && m_hooks.prompts->showing() == MeetingPrompt::Kind::Problem) m_hooks.prompts->dismiss();
}

// An empty answer means that nothing needs to be asked or fetched. start() then goes ahead without
// an awaited model, and changeLanguage() turns to the session for an installed one.
std::optional<MeetingController::ModelOffer> MeetingController::modelOffer(const std::string& language) const {
  if (!m_hooks.downloads.offer) return std::nullopt;
  return m_hooks.downloads.offer(language, m_defaults.get(settings::kWhisperModel));
}

bool MeetingController::coming(const std::string& modelID) const {
  const auto& d = m_hooks.downloads;
  if (d.downloading && d.downloading(modelID)) return true;
  // An empty optional never equals a string, so no dictation download gives false.
  return d.dictationDownload && d.dictationDownload() == modelID;
}

void MeetingController::start(bool showTranscript, const std::optional<std::string>& title, bool downloadApproved) {
  if (m_session->state().kind != Kind::Idle) return;
  // The start or stop key pressed again while its question waits for an answer: the question
  // stays the one answer, and the log says why nothing else happened.
  if (m_asking) {
    DorvuLogger::shared().info("MeetingController: the question before the meeting's start is still open");
    return;
  }
  // Clears the flag on each way out of the question, an exception included. Left set, it would
  // turn away later starts.
  struct Asking {
    bool& flag;
    explicit Asking(bool& f) : flag(f) { flag = true; }
    ~Asking() { flag = false; }
  };
  auto ask = [this](const std::string& message, const std::string& informative, const std::string& accept,
                    const std::string& cancel) {
    // Without a way to ask, a needed question counts as declined and the meeting does not start.
    if (!m_hooks.ask) return false;
    DorvuLogger::shared().info("MeetingController: asking before the meeting starts: " + message);
    Asking asking(m_asking);
    return m_hooks.ask(message, informative, accept, cancel);
  };
  // The explanation is owed only while the system has not decided about the others' sound.
  const auto permission = m_hooks.permission();
  if (permission == audio::AudioCapturePermission::Status::Unknown &&
      !m_defaults.get(settings::kMeetingPermissionExplained)) {
    const bool go = ask(i18nc("Alert title", "Record what the others say"),
                        i18nc("Alert text",
                              "Dorvu records your microphone as \"You\" and your computer's sound as "
                              "\"Others\". Dorvu can't see your screen, and the recording stays on your "
                              "computer.\n\nTell the others you're recording."),
                        i18nc("Alert button", "Continue"), i18nc("Alert button", "Cancel"));
    if (!go) return;
    // Stored only after "Continue", so a user who cancels gets the explanation again next time.
    m_defaults.put(settings::kMeetingPermissionExplained, true);
  }
  const std::string language = m_hooks.language ? m_hooks.language() : "sv";
  // A missing model is fetched while the meeting records; its live text starts when it arrives.
  std::optional<std::string> awaited;
  if (auto offer = modelOffer(language)) {
    const auto& d = m_hooks.downloads;
    // Set even when no question follows, because the session must wait for a model that was
    // approved earlier or is already on its way.
    awaited = offer->modelID;
    if (!downloadApproved && !coming(offer->modelID)) {
      auto [message, informative] =
          d.offerTexts ? d.offerTexts(language, offer->modelID, offer->size) : std::pair<std::string, std::string>{};
      informative += i18nc("Alert: appended when a meeting is about to start",
                           "\n\nDorvu records while it downloads, and writes the text when the model is ready.");
      if (!ask(message, informative,
               i18nc("Alert button: download the model and start the meeting", "Download and Record"),
               i18nc("Alert button", "Cancel")))
        return;
    }
  }
  std::weak_ptr<bool> alive = m_alive;
  m_session->start(language, title, awaited, [this, alive, showTranscript](Result<Uuid> result) {
    if (alive.lock()) didStart(std::move(result), showTranscript);
  });
  menuChanged();
  // The fetch begins after the session has been told which model to await. It is also requested
  // for a model already coming, which the hook is expected to leave running.
  if (awaited && m_hooks.downloads.fetch)
    m_hooks.downloads.fetch(*awaited,
                            i18nc("Model download panel: hint", "Dorvu records the meeting while this finishes."));
}

void MeetingController::changeLanguage(const std::string& language) {
  if (!m_session->meetingID()) return;
  std::string modelID;
  if (auto offer = modelOffer(language)) {
    const auto& d = m_hooks.downloads;
    if (!coming(offer->modelID)) {
      auto [message, informative] =
          d.offerTexts ? d.offerTexts(language, offer->modelID, offer->size) : std::pair<std::string, std::string>{};
      // A missing ask hook counts as "Not Now", and the meeting keeps its language.
      if (!m_hooks.ask || !m_hooks.ask(message, informative, i18nc("Alert button", "Download (%1)", offer->size),
                                       i18nc("Alert button", "Not Now")))
        return;
    }
    if (d.fetch)
      d.fetch(offer->modelID, i18nc("Model download panel: hint", "Dorvu records the meeting while this finishes."));
    modelID = offer->modelID;
  } else if (auto ready = m_session->modelFor(language)) {
    // Reached when there is nothing to download: the session names the model it has for the
    // language.
    modelID = *ready;
  } else {
    return;
  }
  // The language is stored for later meetings only if the session accepted the switch.
  if (m_session->changeLanguage(language, modelID)) m_defaults.put(settings::kTranscribeLanguage, language);
}

void MeetingController::didStart(Result<Uuid> result, bool showTranscript) {
  if (!result) {
    menuChanged();
    // A cancelled start refreshes the menu but brings neither a log line nor an alert.
    if (result.error().is(MeetingError::Cancelled)) return;
    DorvuLogger::shared().warn("MeetingController: the meeting did not start: " + result.error().message);
    if (m_hooks.alert) m_hooks.alert(i18nc("Alert title", "Can't record the meeting"), result.error().message);
    return;
  }
  // Named after the calendar event under way, when the user asked for it and the record is
  // still there to name. Linux asks no permission for calendars: what is readable is looked up.
  auto* store = m_session->store();
  if (m_defaults.get(settings::kMeetingNameFromCalendar) && m_hooks.currentEvent && store &&
      store->transcript(*result)) {
    std::weak_ptr<bool> alive = m_alive;
    // The meeting does not wait for this lookup. The id is copied, so the answer reaches the right
    // record even if another meeting has begun by then.
    m_hooks.currentEvent(Date::now().unixSeconds(),
                         [this, alive, id = *result](std::optional<MeetingCalendar::Event> event) {
                           if (alive.lock()) applyCalendarEvent(event, id);
                         });
  }
  // A new watcher for each meeting, so that nothing observed in the last one can raise the end
  // question in this one.
  m_endWatcher = MeetingEndWatcher(now());
  startTicker();
  if (m_hooks.showPanel) m_hooks.showPanel();
  menuChanged();
  if (showTranscript && m_hooks.showTranscript) m_hooks.showTranscript(*result);
}

// While idle there is nothing to write, so the callback runs at once. In a start or stop under
// way, the request goes on to the session.
void MeetingController::stop(std::function<void()> done) {
  if (m_session->state().kind == Kind::Idle) {
    if (done) done();
    return;
  }
  if (m_hooks.prompts) m_hooks.prompts->dismiss();
  // Dropped before the session stops, so speech or a microphone scan that arrives during the stop
  // cannot bring up the end question.
  m_endWatcher.reset();
  m_problemShown.reset();
  std::weak_ptr<bool> alive = m_alive;
  m_session->stop([this, alive, done = std::move(done)] {
    if (alive.lock()) {
      clearStatus();
      menuChanged();
    }
    // Outside the alive check on purpose: the caller's callback runs even if the controller has
    // gone by then.
    if (done) done();
  });
  // The clock and the tray change at once, without waiting for the session to finish.
  if (m_session->state().kind != Kind::Idle) {
    // On this path the cleanup runs now and again from the closure above. The ticker's member is
    // emptied the first time, so the timer is not stopped twice.
    clearStatus();
    menuChanged();
  }
}

// A second press while the session is starting goes to stop(). While a question before the start
// is open the session is still idle, so the press reaches start(), which ignores it.
void MeetingController::toggle(bool fromWindow) {
  if (m_session->state().kind == Kind::Idle) start(fromWindow, std::nullopt, false);
  else stop();
}

std::string MeetingController::statusText() const {
  const auto& state = m_session->state();
  if (state.kind != Kind::Recording) return {};
  // Uses the wall clock, which can be set back. A start at 100 and a present time of 165 give 65
  // seconds; a present time of 98 gives 0 and not -2.
  const double seconds = std::max(0.0, Date::now().sinceReference - state.since.sinceReference);
  return " \u25CF " + TranscriptExporter::clock(seconds);
}

void MeetingController::startTicker() {
  // An earlier ticker is stopped first, so two timers never update the clock side by side.
  if (auto stopTicker = std::exchange(m_stopTicker, nullptr)) stopTicker();
  std::weak_ptr<bool> alive = m_alive;
  if (m_hooks.repeat)
    m_stopTicker = m_hooks.repeat(1.0, [this, alive] {
      if (alive.lock()) updateStatus();
    });
  // Shows the clock right away and not a second later. It is also the one update when there is no
  // repeat hook.
  updateStatus();
}

void MeetingController::updateStatus() {
  // While starting or stopping the tray keeps what it shows.
  if (m_session->state().kind != Kind::Recording) return;
  if (m_hooks.statusTitle) m_hooks.statusTitle(statusText());
}

void MeetingController::clearStatus() {
  // The ticker stops before the text is cleared, so that no later tick writes the clock back.
  if (auto stopTicker = std::exchange(m_stopTicker, nullptr)) stopTicker();
  if (m_hooks.statusTitle) m_hooks.statusTitle("");
  if (m_hooks.closePanel) m_hooks.closePanel();
}

void MeetingController::menuChanged() {
  if (m_hooks.menuChanged) m_hooks.menuChanged();
}

}  // namespace dorvu::meeting
