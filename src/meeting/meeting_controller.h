#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/meeting_source.h"
#include "meeting/call_detector.h"
#include "meeting/meeting_calendar.h"
#include "meeting/meeting_prompts.h"
#include "meeting/meeting_session.h"
#include "meeting/setting_keys.h"
#include "platform/alive_token.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu {
class ProjectLibrary;
}

namespace dorvu::meeting {

// The one way the application starts and stops meetings: the tray, the menu, the shortcut and
// quitting all come here. It explains once how the others' sound is recorded, starts the
// session, shows why a start failed, keeps the tray's meeting clock and stops the meeting.
// Everything runs on the main executor; every closure it hands out holds it weakly.
class MeetingController {
 public:
  // A speech model to download for a meeting's language, with its download size as shown.
  struct ModelOffer {
    std::string modelID;
    std::string size;
  };
  // The narrow port to the application's model downloads, through which a meeting offers the
  // model its language lacks and records while it arrives.
  struct ModelDownloads {
    // The model to download for `language`, given the selected model; nothing when an installed
    // model serves the language or none can be offered.
    std::function<std::optional<ModelOffer>(const std::string& language, const std::string& selectedModel)> offer;
    // Whether `id` is being fetched already, by the model settings or by dictation.
    std::function<bool(const std::string& id)> downloading;
    // The model that dictation's own downloader is fetching, when it is fetching one.
    std::function<std::optional<std::string>()> dictationDownload;
    // The question's message and informative text for `language`, `id` and `size`; the meeting's
    // own sentence is added here.
    std::function<std::pair<std::string, std::string>(const std::string& language, const std::string& id,
                                                      const std::string& size)>
        offerTexts;
    // Starts fetching `id` unless it is there or already coming; `hint` is kept with the download.
    std::function<void(const std::string& id, const std::string& hint)> fetch;
  };

  struct Hooks {
    std::function<std::string()> language;  // the language of a new meeting
    std::function<void()> menuChanged;      // the meeting state changed: refresh the tray
    std::function<void(const Uuid&)> showTranscript;
    // A modal alert with its default button only.
    std::function<void(const std::string& message, const std::string& informative)> alert;
    // A modal question; true when the first button was chosen.
    std::function<bool(const std::string& message, const std::string& informative, const std::string& accept,
                       const std::string& cancel)>
        ask;
    // The meeting clock beside the tray icon; an empty text clears it.
    std::function<void(const std::string&)> statusTitle;
    // A repeating timer on the main executor; answers what stops it.
    std::function<std::function<void()>(double seconds, std::function<void()> tick)> repeat;
    // The floating panel of the running meeting: shown once it records, closed at the stop.
    std::function<void()> showPanel;
    std::function<void()> closePanel;
    // Whether this system lets us record the others' sound; default: the capture's own answer.
    std::function<audio::AudioCapturePermission::Status()> permission;
    // The programs recording from the microphone, gathered off the main executor; `done` runs
    // on the main executor. Without it no call is noticed.
    std::function<void(std::function<void(MicrophoneApps)> done)> scanMicrophone;
    // The card that asks about calls, problems and the end of a meeting.
    MeetingPromptPanel* prompts = nullptr;
    std::function<void()> openSoundSettings;
    // The calendar event under way at a time (seconds since 1970), read off the main executor;
    // `done` runs on the main executor.
    std::function<void(double now, std::function<void(std::optional<MeetingCalendar::Event>)> done)> currentEvent;
    // Seconds on a steady clock; default: the steady clock.
    std::function<double()> now;
    // The projects a meeting is filed in: a meeting of a calendar series goes into the project
    // that holds the series.
    ProjectLibrary* projects = nullptr;
    // The application's speech-model downloads. Without them nothing is offered, and the session
    // refuses a language that no installed model serves.
    ModelDownloads downloads;
  };

  static constexpr const char* kPermissionExplainedKey = settings::kMeetingPermissionExplained.name.data();
  static constexpr const char* kAskWhenCallStartsKey = settings::kMeetingAskWhenCallStarts.name.data();
  static constexpr const char* kNameFromCalendarKey = settings::kMeetingNameFromCalendar.name.data();
  static constexpr double kWatchSeconds = 3;

  MeetingController(std::shared_ptr<MeetingSession> session, UserDefaults& defaults, Hooks hooks);
  ~MeetingController();
  MeetingController(const MeetingController&) = delete;
  MeetingController& operator=(const MeetingController&) = delete;

  // Ignored unless the session is idle. When the language's model must be downloaded the user
  // is asked first, unless `downloadApproved` says they already agreed (in the call prompt) or
  // the model is on its way already; the meeting then records while it arrives. With
  // `showTranscript` the live transcript opens once the meeting records.
  void start(bool showTranscript = false, const std::optional<std::string>& title = std::nullopt,
             bool downloadApproved = false);
  // The clock stops at once; `done` runs when the session has written what was recorded.
  void stop(std::function<void()> done = {});
  // Switches the meeting under way to `language` for its transcription. A model that must be
  // downloaded first is asked about (unless it is coming already) and fetched while the meeting
  // records; the language becomes the one of later meetings. Nothing happens while idle, for a
  // language no model serves, or when the user declines the download.
  void changeLanguage(const std::string& language);
  // Start when idle, otherwise stop. The main window's start opens the live transcript once the
  // meeting records (`fromWindow`); every start may offer the language's missing model.
  void toggle(bool fromWindow = false);

  const std::shared_ptr<MeetingSession>& session() const { return m_session; }

  // Every 3 s: who uses the microphone, for the call and end prompts. At most one scan at a time.
  void watchTick();
  // One look at the programs on the microphone: offers to record a call, asks whether a
  // meeting is over, and withdraws that question when its cause has gone.
  void evaluate(const MicrophoneApps& apps, bool ask);
  // A capture problem of the running meeting, handled once until it clears or the meeting stops.
  void showProblem(const audio::MeetingProblem& problem);
  // " ● " and the elapsed time while recording; empty otherwise.
  std::string statusText() const;

 private:
  void didStart(Result<Uuid> result, bool showTranscript);
  void startTicker();
  void updateStatus();
  void clearStatus();
  void menuChanged();
  void recordFromCallPrompt(const std::string& app, const std::string& name, bool download);
  std::optional<ModelOffer> modelOffer(const std::string& language) const;
  void keepRecording();
  void applyCalendarEvent(const std::optional<MeetingCalendar::Event>& event, const Uuid& id);
  void problemRecovered(const std::vector<audio::MeetingProblem>& cleared);
  // Whether a model is on its way already: fetched by the model settings or by dictation.
  bool coming(const std::string& modelID) const;
  double now() const;

  std::shared_ptr<MeetingSession> m_session;
  UserDefaults& m_defaults;
  Hooks m_hooks;
  std::function<void()> m_stopTicker;
  std::function<void()> m_stopWatching;
  CallDetector m_detector;
  std::optional<MeetingEndWatcher> m_endWatcher;
  bool m_looking = false;
  // A question before the start is open (its dialog runs the loop that hears the next press).
  bool m_asking = false;
  std::optional<audio::MeetingProblem> m_problemShown;
  AliveToken m_alive;
};

}  // namespace dorvu::meeting
