#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "meeting/meeting_voices.h"
#include "platform/alive_token.h"
#include "platform/uuid.h"
#include "storage/transcript.h"
#include "transcripts/piece_planning.h"
#include "engines/engine_registry.h"
#include "engines/speech_model.h"

namespace dorvu {
class Executor;
class TranscriptStore;
}  // namespace dorvu
namespace dorvu::platform {
class LanguageRecognizer;
class SpellChecker;
}  // namespace dorvu::platform

namespace dorvu::transcripts {

enum class KeepAudio { Always, Month, Never };
// "month" and "never"; anything else, unset included, is Always.
KeepAudio keepAudioFromText(std::string_view text);

enum class QueueError { ModelMissing, NoEngine, SourceMissing, Failed, CannotSave };

// The short code support reads beside a failed transcript ("DV-MODEL", "DV-ENGINE", ...). A file
// that could not be imported names the importer's case ("DV-PERMISSION", "DV-READ" with the code
// the error carries, as "DV-READ-FFMPEG-1094995529"); another plain failure names its cause's
// error code chain ("DV-" + the chain), else "DV-FAILED".
std::string problemCode(QueueError e, const std::optional<Error>& cause = std::nullopt);
std::string problemCode(const Error& error);

// The one owner of transcription work outside dictation. The stored transcripts are the queue:
// one whose status is queued, extracting or transcribing waits for or is in work, so whatever
// the queue knows survives a quit, a crash or a kill. A single worker takes the waiting
// transcripts one at a time, oldest first, and resumes a meeting at its first piece not done.
// Where the engine takes pieces side by side, a job's next pieces are recognised while the one
// before is finished, each on a share of the processors; the record still changes piece by piece
// in the plan's order.
//
// The public methods, the callbacks and every store access run on the main executor; the
// worker's long work (decoding, engines, speakers) runs on its own thread.
class TranscriptionQueue {
 public:
  struct Stage {
    enum class Kind { Extracting, Transcribing, Idle, FindingSpeakers, Finishing };
    Kind kind = Kind::Idle;
    double progress = 0;  // Extracting
    int64_t done = 0;     // Transcribing
    int64_t of = 0;
    bool operator==(const Stage&) const = default;
  };

  struct Dependencies {
    std::shared_ptr<engines::TranscriptionEngineRegistry> registry;
    std::function<std::vector<DictionaryEntry>()> dictionary;
    std::function<bool()> dictationBusy;  // asked before every piece
    std::function<bool(const std::string&)> isInstalled;
    // Whether a model is on its way: a job waiting for it is passed over until it arrives (or
    // its download ends without it), instead of failing at once.
    std::function<bool(const std::string&)> isDownloading;
    // The user's chosen speech model, preferred for a language it serves; default none.
    std::function<std::string()> selectedModel;
    std::function<KeepAudio()> keepAudio;
    std::function<void(const Transcript&)> finished;
    // A job that failed, with its stored failure text, on the main executor: the user is told.
    std::function<void(const Transcript&)> failed;
    // The others' voices are told apart only with a diariser and while the setting allows it.
    std::shared_ptr<meeting::OfflineDiarizer> diarizer;
    std::function<bool()> findSpeakers;
    std::function<meeting::VoiceProfiles*()> voiceProfiles;
    // Keeps the machine from idle sleep while a job runs; answers what lets go again (nothing
    // when no lock could be had).
    std::function<std::function<void()>()> keepAwake;
    // Tells real words from misheard names when the words are respelled after the names typed
    // for a file; without it every difference counts as misheard.
    platform::SpellChecker* spellChecker = nullptr;
    // Reads which languages a finished file's text is in; without it no language is suggested.
    const platform::LanguageRecognizer* languages = nullptr;
  };

  static constexpr double kDictationPoll = 0.5;
  static constexpr int kPollsBeforeWaitingShows = 4;
  static constexpr double kPauseSeconds = 60;
  // While a job waits for room on the disk, how often the room is looked at.
  static constexpr double kDiskPoll = 2;
  static constexpr double kRetryPause = 1.5;
  static constexpr int kRetries = 2;
  static constexpr const char* kCannotSaveText =
      "Dorvu can't open its key in the keyring, so transcription is waiting. It carries on when the key can be "
      "read. If you said no to Dorvu's keyring request, restart Dorvu and allow it.";

  TranscriptionQueue(Executor& main, TranscriptStore& store);
  // Stops the worker at its next step; the job stays stored and resumes at the next start.
  ~TranscriptionQueue();
  TranscriptionQueue(const TranscriptionQueue&) = delete;
  TranscriptionQueue& operator=(const TranscriptionQueue&) = delete;

  void setDependencies(Dependencies deps);
  void startWorkerIfNeeded();
  // New transcripts for sound or video files, queued in the order given; `names` are people or
  // terms the user typed for them. Answers their ids.
  std::vector<Uuid> enqueue(const std::vector<std::filesystem::path>& files, const std::string& language,
                            const std::string& modelID, const std::vector<std::string>& names);
  // Stops the running job, or withdraws a waiting one; finished and failed ones stay as they are.
  void cancel(const Uuid& id);
  void requeue(const Uuid& id);
  // A new run of a settled transcript in `language` with `modelID`. Nothing happens (and nothing
  // is answered) for the current job. Without sound left to transcribe the refusal's text is
  // answered and nothing changes. Otherwise the shown text's settings go to `previous` (once),
  // the pieces start again, the language hint and the live language go, and the transcript is
  // queued with its work files removed.
  std::optional<std::string> transcribeAgain(const Uuid& id, const std::string& language, const std::string& modelID);
  // For the store's first load: clears week-old leftovers, then starts the worker.
  void resumeAfterLaunch();
  // The model for a language: the selected one (a whisper.cpp file put in place by hand among
  // them) when it is installed and serves the language, else the language's recommended one,
  // else the first installed one of the catalogue that serves it.
  std::optional<std::string> modelID(const std::string& language, const std::string& selected) const;

  std::optional<Uuid> current() const { return m_current; }
  Stage stage() const { return m_stage; }
  bool waitingForRecording() const { return m_waiting; }
  // Why no job runs now (the store cannot seal what it would save, the disk has no room for a
  // meeting's work copies); the queue tries again after pauseSeconds, and every pauseSeconds
  // while the reason lasts, and for want of room also as soon as the room is there.
  const std::optional<std::string>& pausedReason() const { return m_pausedReason; }
  bool isWorking() const { return m_working; }
  // The models that waiting jobs are passed over for until their download ends.
  std::set<std::string> awaitedModels() const;

  // On the main executor after the published fields changed, and when the worker has ended.
  std::function<void()> onChange;
  // Further listeners of the same changes (views that follow the progress); a token for
  // removeObserver.
  int addObserver(std::function<void()> changed);
  void removeObserver(int token);
  // Locks while the queue exists: for holders that may outlive it at quit.
  std::weak_ptr<bool> lifetime() const { return m_lifetime.weak(); }
  std::function<void()> onIdle;

  // The dictation wait's poll interval, the pause while the key cannot be read and the wait
  // before a piece is asked again after a lost connection; tests shorten them.
  double dictationPoll = kDictationPoll;
  double pauseSeconds = kPauseSeconds;
  double diskPoll = kDiskPoll;
  double retryPause = kRetryPause;

  struct Shared;  // what the worker thread shares with the queue

 private:
  AliveToken m_lifetime;
  class Job;

  std::optional<Transcript> nextJob();
  // A job whose model is not here and still on its way waits for it.
  bool waitsForModel(const Transcript& t) const;
  void workerLoop();
  void pause(const std::string& reason);
  void setStage(Stage s);
  void changed();
  bool eligible(const Transcript& t) const;

  Executor& m_main;
  TranscriptStore& m_store;
  std::optional<Dependencies> m_deps;
  std::shared_ptr<Shared> m_shared;
  std::optional<Uuid> m_current;
  Stage m_stage;
  bool m_waiting = false;
  bool m_working = false;
  std::optional<std::string> m_pausedReason;
  std::map<int, std::function<void()>> m_observers;
  int m_nextObserver = 0;
  std::thread m_thread;
};

// The engine's dictionary for a job: the user's entries, then the transcript's vocabulary words
// that no entry spells yet.
std::vector<DictionaryEntry> engineDictionary(const std::vector<DictionaryEntry>& entries,
                                              const std::vector<std::string>& vocabulary);

// The language a finished text reads as instead of `current`, when at least 50 of its words
// were judged, `current` holds at most a fifth of them and another language of `allowed` at
// least 70 %; nothing otherwise.
std::optional<std::string> suggestedLanguage(const std::string& text, const std::string& current,
                                             const std::set<std::string>& allowed,
                                             const platform::LanguageRecognizer& recognizer);

// The piece plan of one decoded track for a model family, as [start, end] ranges.
std::vector<TimeRange> planMeetingPieces(const std::vector<float>& frames, engines::WhisperModel::ModelFamily family);
// A file's plan: quiet-point pieces of the family's lengths, the silent ones dropped.
std::vector<TimeRange> planFilePieces(const std::vector<float>& frames, engines::WhisperModel::ModelFamily family);

}  // namespace dorvu::transcripts
