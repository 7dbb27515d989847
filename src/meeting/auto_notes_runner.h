#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "meeting/auto_notes.h"
#include "meeting/notes_runner.h"
#include "platform/alive_token.h"
#include "platform/worker_threads.h"
#include "platform/log_sink.h"

namespace dorvu {
class Executor;
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::meeting {

class NotesTemplates;

// Writes the notes of finished meetings on this computer by themselves, newest first, one at a
// time, while the computer can spare the work: it gives way within a second when a dictation, a
// meeting recording or a transcription starts, keeps the machine from idle sleep while it
// writes, tries a failed meeting once more and has the finished ones announced together. The
// state of each meeting lives in its transcript, so nothing is lost over a restart.
// Interface thread.
class AutoNotesRunner {
 public:
  struct Services {
    Executor& main;
    UserDefaults& defaults;
    NotesRunner& notes;
    NotesTemplates& templates;
    // Whether notes are written on this computer at all (a model is installed, the setting).
    std::function<bool()> writesOnThisComputer;
    // The languages the model writes in.
    std::function<bool(const std::string& code)> writesLanguage;
    std::function<power::PowerState()> power;
    // Runs work on the interface thread after a number of seconds.
    std::function<void(double seconds, std::function<void()>)> later;
    // Keeps the machine from idle sleep while the returned value lives.
    std::function<std::shared_ptr<void>()> keepAwake;
    // A title for a meeting too short for notes: blocking, off the interface thread; the title,
    // or nothing. The runner puts it on the stored meeting.
    std::function<std::optional<std::string>(const Transcript&, const ai::CancelFlag&)> suggestTitle;
    LogSink log;
  };

  static constexpr double kRetrySeconds = 60;
  static constexpr double kWatchSeconds = 1;
  static constexpr double kPowerLookSeconds = 10;
  static constexpr double kLeastSeconds = 180;
  static constexpr int64_t kLeastWords = 150;
  static constexpr int64_t kLeastTitleWords = 30;

  explicit AutoNotesRunner(Services services);
  ~AutoNotesRunner();
  AutoNotesRunner(const AutoNotesRunner&) = delete;
  AutoNotesRunner& operator=(const AutoNotesRunner&) = delete;

  // Once at launch: the store, whether the computer is busy, and how finished notes are
  // announced (the transcripts, in the order they finished). Then a review.
  void start(TranscriptStore& store, std::function<bool()> busy, std::function<void(std::vector<Transcript>)> notify);

  // Decides for every candidate meeting whether to write, wait, give up or mark it done, and
  // starts at most one write. Returns at once while a write runs.
  void review();
  // The transcription of a meeting finished: it becomes pending (when it has no state), then a
  // review.
  void transcribed(const Uuid& id);
  void writeNow(const Uuid& id);
  void retry(const Uuid& id);
  // Leaves the meeting without notes; a write under way for it stops.
  void decline(const Uuid& id);
  // Stops the write under way (its meeting keeps its place and is written later) and starts
  // none until release(): the model the notes are written with is about to go.
  void hold();
  void release();
  bool held() const { return m_held; }

  const std::map<Uuid, AutoNotes::Wait>& waiting() const { return m_waiting; }
  std::optional<Uuid> writing() const { return m_writing; }
  AutoNotes::Conditions conditions();
  // Told after `waiting` or `writing` changed.
  std::function<void()> onChange;

  // The template of a write: the one the last notes of the same calendar series were written
  // with, else the selected one.
  NotesTemplate templateFor(const Transcript& t) const;

 private:
  enum class Outcome { Saved, Cancelled, Failed };
  bool startWrite(const Transcript& t);
  void startTitle(const Transcript& t);
  void begin(std::shared_ptr<NotesRunner::Job> job, const Uuid& id);
  void watch(int generation);
  void finish(const Uuid& id, Outcome outcome, std::optional<ai::LocalNotesFailure> failure, bool titleOnly);
  void mark(const Uuid& id, AutoNotesState state);
  void armRetry();
  void armPowerLook();
  void publish(std::map<Uuid, AutoNotes::Wait> waiting);
  void log(LogLevel level, const std::string& line);

  Services m_services;
  TranscriptStore* m_store = nullptr;
  std::function<bool()> m_busy = [] { return false; };
  std::function<void(std::vector<Transcript>)> m_notify;
  std::map<Uuid, AutoNotes::Wait> m_waiting;
  std::optional<Uuid> m_writing;
  std::vector<Uuid> m_ready;
  std::shared_ptr<NotesRunner::Job> m_task;
  std::shared_ptr<void> m_awake;
  std::set<Uuid> m_writeNow;
  int m_taskGeneration = 0;
  int m_retryGeneration = 0;
  bool m_powerLookArmed = false;
  bool m_held = false;
  power::PowerState m_lastPower;
  AliveToken m_alive;
  WorkerThreads m_workers;  // last: waited for first
};

}  // namespace dorvu::meeting
