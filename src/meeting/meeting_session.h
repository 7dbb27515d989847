#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/meeting_source.h"
#include "audio/speech_windows.h"
#include "engines/speech_model.h"
#include "meeting/live_meeting_transcriber.h"
#include "platform/result.h"
#include "platform/uuid.h"
#include "storage/record_values.h"
#include "storage/transcript.h"

namespace dorvu {
class Executor;
class TranscriptStore;
}  // namespace dorvu

namespace dorvu::meeting {

enum class MeetingError {
  AlreadyRunning,
  CannotCreateFolder,
  NoSource,
  SourceFailed,
  NoModel,
  Cancelled,
};

// The live speech windows of both tracks; the tracks' queues feed it under `lock`.
struct WindowBank {
  std::mutex lock;
  std::map<audio::MeetingTrack, audio::SpeechWindows> windows;
  std::map<audio::MeetingTrack, double> fed;  // steady-clock seconds of the track's last feed
  // The source whose samples are taken, by its number; 0 when none is. A source let go of may
  // still call from its own queues, so its calls are turned away rather than its callbacks cleared.
  uint64_t feeding = 0;
};

// One recorded meeting from start to stop: its transcript in the store, its audio source and
// the speech windows cut from both tracks for live text. Every public method and every callback
// runs on the main executor, which also owns the transcript store; only receive() runs on the
// source's track queues.
class MeetingSession : public std::enable_shared_from_this<MeetingSession> {
 public:
  struct State {
    enum class Kind { Idle, Starting, Recording, Stopping };
    Kind kind = Kind::Idle;
    Uuid id;
    Date since;  // with Recording
  };

  struct Dependencies {
    TranscriptStore* store = nullptr;
    // The speech model for a language code, or nothing.
    std::function<std::optional<std::string>(const std::string&)> model;
    std::function<std::shared_ptr<audio::MeetingAudioSource>(const audio::MeetingFiles&)> makeSource;
    // Live words: without a recogniser the meeting records with no live text.
    LiveMeetingTranscriber::Recognise recognise;
    // For start(): the live recogniser of a model and language (nothing when no engine serves
    // it), and whether a model's files are present. A model not yet installed starts the
    // meeting without live text.
    std::function<std::optional<LiveMeetingTranscriber::Recognise>(const std::string& modelID,
                                                                   const std::string& language)>
        recogniser;
    std::function<bool(const std::string&)> isInstalled;
    // The model an id names: default the catalogue's; the application's also knows the
    // whisper.cpp files put in place by hand.
    std::function<std::optional<engines::WhisperModel>(const std::string&)> findModel;
    // Whether a model is being downloaded; default: never.
    std::function<bool(const std::string&)> isDownloading;
    std::function<bool()> dictationBusy;
    // Wakes the transcription queue once the meeting is stored for transcription.
    std::function<void()> wakeQueue;
    // Keeps the machine from idle sleep while the meeting starts, records and stops; answers
    // what lets go again (nothing when no lock could be had).
    std::function<std::function<void()>()> keepAwake;
    // The language a meeting spoken in a language is also shown in (the one chosen last for it,
    // when this computer translates the pair); default: none.
    std::function<std::optional<std::string>(const std::string& language)> translateTo;
    // Translates the live paragraphs that have no translation yet, and stops doing so once the
    // meeting has ended (its text is then written anew from the recording).
    std::function<void(const Uuid&)> translate;
    std::function<void(const Uuid&)> stopTranslating;
    // The meeting language, for a meeting rebuilt from its tracks alone; default "sv".
    std::function<std::string()> language;
  };

  // A meeting that a crash or a kill left in the recording state, as recovery found it.
  struct Recovered {
    Uuid id;
    double seconds = 0;
    std::vector<std::string> repaired;  // track files whose header sizes were corrected
    // Made anew from the tracks: the folder had no record, or one whose bytes are damaged (then
    // kept beside the tracks under the set-aside name).
    bool fromTracks = false;
  };
  // A meeting folder whose sound could not be brought back, and why, for the user to hear of.
  struct NotRecovered {
    Uuid id;
    std::string reason;
  };

  static constexpr int64_t kFlushMinimumSamples = 6400;  // 0.4 s

  static std::shared_ptr<MeetingSession> create(Executor& main, Dependencies deps);
  ~MeetingSession();

  // A finished speech window of a track, before it goes to the live text; on the main executor.
  std::function<void(audio::MeetingTrack, const audio::SpeechWindows::Window&)> onSpeech;
  std::function<void(const audio::MeetingProblem&)> onProblem;
  // The problems that a recovery of the source cleared; not called when it cleared none.
  std::function<void(const std::vector<audio::MeetingProblem>&)> onRecovered;

  const State& state() const { return m_state; }
  // `done` runs on the main executor once the session is next idle (soon when it is now).
  void whenIdle(std::function<void()> done);
  TranscriptStore* store() const { return m_deps.store; }
  std::optional<Uuid> meetingID() const;

  // A meeting of the application: the model is `model(language)`, else the offered model when it
  // covers the language (the one the caller is downloading), else NoModel. Then as
  // startForProbe, with the title "Meeting" when none is given. A stop before the source answers
  // completes the start with Cancelled.
  void start(const std::string& language, const std::optional<std::string>& title,
             const std::optional<std::string>& offeredModel, std::function<void(Result<Uuid>)> completion);

  // The model a meeting in `language` would be transcribed with now, when one serves it.
  std::optional<std::string> modelFor(const std::string& language) const;
  // The meeting under way is to be transcribed in `language` with `modelID`: its record changes,
  // the recording and the live text go on as they began. False (nothing changes) while idle or
  // when the catalogue's model does not serve the language.
  bool changeLanguage(const std::string& language, const std::string& modelID);

  // Makes the meeting's folder with "you.wav" and "others.wav", stores the new transcript in the
  // recording state, and starts the source. On any failure the transcript is removed again and
  // the session is idle.
  void startForProbe(const std::string& language, const std::string& title,
                     std::function<void(Result<Uuid>)> completion);
  // Stops the source, flushes the speech windows and leaves the transcript queued for
  // transcription with the recorded length. `done` runs at once when idle.
  void stop(std::function<void()> done);

  // Meetings left in the recording state by an earlier run (not the current one): repairs the
  // headers of their track files, stores the longer track's length and queues them. The store
  // must have loaded. Header repair errors are logged and do not stop the recovery.
  // Then the meeting folders the store could not list: the tracks of one whose record is damaged,
  // not a file (a link to nothing) or was never written become a new queued meeting, "Recovered
  // meeting", in the model modelFor() gives or else the language's own; of a folder holding only
  // empty tracks (or besides them copies of its record set aside) the track files are removed,
  // then the folder if nothing is left in it; the rest are in notRecovered() with their reason.
  // Nothing that holds sound or record bytes is removed, nor anything that is not a track file.
  std::vector<Recovered> recoverInterrupted();
  const std::vector<NotRecovered>& notRecovered() const { return m_notRecovered; }

  // Installed or downloading models changed: a meeting that waits for its model gets live text
  // once it is installed, and gives up waiting when it is neither installed nor coming.
  void modelsChanged();
  // The model the live text waits for, and the one whose download ended without it.
  const std::optional<std::string>& waitingForModel() const { return m_waitingForModel; }
  const std::optional<std::string>& modelFailed() const { return m_modelFailed; }

  // The capture problems of the running meeting, oldest first, each once; a recovery removes
  // the problems it clears, and the next start clears them all.
  const std::vector<audio::MeetingProblem>& problems() const { return m_problems; }
  // The live transcriber's counts ("skipped", "echo", "failures"); empty without one.
  std::map<std::string, int64_t> liveCounts() const;
  // A track's loudness for the meters: 0 when it was last fed more than 0.5 s ago. Any thread.
  float level(audio::MeetingTrack track) const;

  // The sources' sample handler; `at` is the chunk's position in seconds on the track.
  void receive(audio::MeetingTrack track, const std::vector<float>& samples, double at);

 private:
  MeetingSession(Executor& main, Dependencies deps);
  void begin(Transcript t, const LiveMeetingTranscriber::Recognise& recognise,
             std::function<void(Result<Uuid>)> completion);
  void started(const Uuid& id, Date since, std::shared_ptr<audio::MeetingAudioSource> source,
               std::optional<Error> error, std::function<void(Result<Uuid>)> completion);
  void finish(const Uuid& id, double seconds, std::function<void()> done);
  void deliver(audio::MeetingTrack track, std::vector<audio::SpeechWindows::Window> windows);
  void window(audio::MeetingTrack track, const audio::SpeechWindows::Window& w);
  void appendLive(const Uuid& id, audio::MeetingTrack track, std::vector<TimedWord> words);
  void stored(const Uuid& id, double seconds, std::function<void()> done);
  void becameIdle();

  Executor& m_main;
  Dependencies m_deps;
  State m_state;
  std::shared_ptr<audio::MeetingAudioSource> m_source;
  // Each source gets a number of its own; its callbacks carry it and reach the session only while
  // it is the held source's.
  uint64_t m_sources = 0, m_heard = 0;
  void hear(uint64_t source);
  void dropSource();
  void receiveFrom(uint64_t source, audio::MeetingTrack track, const std::vector<float>& samples, double at);
  mutable WindowBank m_bank;
  std::shared_ptr<LiveMeetingTranscriber> m_live;
  std::optional<std::string> m_waitingForModel, m_modelFailed;
  std::string m_liveLanguage;
  std::function<void()> m_letSleep;
  void allowSleep();
  void noteProblem(const audio::MeetingProblem& p);
  std::vector<audio::MeetingProblem> noteRecovery(audio::MeetingRecovery r);
  std::vector<audio::MeetingProblem> m_problems;
  std::vector<NotRecovered> m_notRecovered;
  void recoverUnlisted(const std::optional<Uuid>& current, std::vector<Recovered>& out);
  std::optional<engines::WhisperModel> findModel(const std::string& id) const;
  // Stops asked for while the meeting was already stopping: told, in order, once it has.
  std::vector<std::function<void()>> m_stopWaiters;
  std::vector<std::function<void()>> m_idleWaiters;
};

// The track files of a meeting folder's track: "<name>.wav" and its continuation files
// "<name>-2.wav", "<name>-3.wav", ... as far as they are regular files (not links or folders).
std::vector<std::filesystem::path> trackFiles(const std::filesystem::path& folder, audio::MeetingTrack track);

}  // namespace dorvu::meeting
