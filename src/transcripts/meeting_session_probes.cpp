/*
 * Runs a meeting from its start to its final transcript, or recovers one that was cut off, and
 * turns the outcome into an exit status. Both entry points build a store, a transcription queue
 * and a session on one serial queue, `main`, while the calling thread blocks on a promise. Control
 * then passes through callbacks: the session starts, SessionDriver fires its timed faults and the
 * stop, and a shared FinalWait follows the transcript until the promise is fulfilled. Teardown
 * goes session, queue, store, because the session holds raw pointers to the other two.
 */
#include "transcripts/meeting_session_probes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "audio/meeting_capture.h"
#include "audio/meeting_probe.h"
#include "audio/probe_options.h"
#include "audio/repeating_timer.h"
#include "audio/signal_player.h"
#include "meeting/meeting_session.h"
#include "meeting/session_probe.h"
#include "meeting/voice_profiles.h"
#include "platform/alive_token.h"
#include "platform/atomic_file.h"
#include "platform/pulse/pulse_client.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "transcripts/live_recogniser.h"
#include "transcripts/probe_harness.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = probe::Clock;

namespace {

// Lines of "trace.txt": seconds since the run's start, one decimal, then the text.
class Trace {
 public:
  Trace(fs::path file, Clock::time_point start) : m_start(start) { m_out.open(file, std::ios::trunc); }
  void line(const std::string& text) {
    double t = std::chrono::duration<double>(Clock::now() - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.1f ", t);
    // Lines come from the driver and from the capture's event handler; the lock keeps a stamp, its
    // text and the line end together whichever thread writes.
    std::lock_guard lock(m_lock);
    m_out << stamp << text << '\n';
    // Flushed line by line, so that a run that is killed still leaves the lines written up to
    // then.
    m_out.flush();
  }

 private:
  Clock::time_point m_start;
  std::mutex m_lock;
  std::ofstream m_out;
};

struct SessionOptions {
  fs::path out;
  double seconds = 60;
  std::optional<fs::path> signal;
  std::string model = "revovuvavo";
  std::string language = "sv";
  // Seconds after the recording began. Each value gets a timer of its own, so the lists need no
  // order.
  std::vector<double> dictationAt, rebuildAt, fakeDeadAt;
  bool standIn = false;
  std::optional<fs::path> speakerModels;
};

SessionOptions readSessionOptions(const std::vector<std::string>& args) {
  namespace options = audio::probe;
  SessionOptions o;
  o.out = options::optionValue("--out", args).value_or("");
  // A value that does not parse as a number leaves the default of 60 seconds, just as a missing
  // option does.
  if (auto v = options::optionValue("--seconds", args))
    if (auto n = options::parseNumber(*v)) o.seconds = *n;
  if (auto v = options::optionValue("--signal", args)) o.signal = *v;
  if (auto v = options::optionValue("--model", args)) o.model = *v;
  if (auto v = options::optionValue("--language", args)) o.language = *v;
  o.dictationAt = options::optionNumbers("--dictation-at", args);
  o.rebuildAt = options::optionNumbers("--rebuild-at", args);
  o.fakeDeadAt = options::optionNumbers("--fake-dead-at", args);
  o.standIn = options::hasFlag("--stand-in", args);
  if (auto v = options::optionValue("--speaker-models", args)) o.speakerModels = fs::path(*v);
  return o;
}

// Runs the schedule of a started session: each fault at its own moment after the start (any
// fraction of a second), the stop after the length. Everything runs on `main`; `stopped` runs
// once the session has stopped.
class SessionDriver {
 public:
  // Keeps `main`, the trace and the busy flag by reference, so all three must outlive the driver;
  // the session, the capture box and the client are shared. Nothing is scheduled until begin().
  SessionDriver(SessionOptions options, SerialQueue& main, Trace& trace,
                std::shared_ptr<meeting::MeetingSession> session,
                std::shared_ptr<std::shared_ptr<audio::MeetingCapture>> capture,
                std::shared_ptr<pulse::PulseClient> client, std::atomic<bool>& dictationBusy,
                std::function<void(std::map<std::string, int64_t>)> stopped)
      : m_options(std::move(options)),
        m_main(main),
        m_trace(trace),
        m_session(std::move(session)),
        m_capture(std::move(capture)),
        m_client(std::move(client)),
        m_dictationBusy(dictationBusy),
        m_stopped(std::move(stopped)) {}

  // Called from the session's start callback, so the scheduled moments count from a start that
  // succeeded, not from the launch of the program. A failed start leaves no timers and no player.
  void begin() {
    m_trace.line("recording");
    if (m_options.signal) {
      m_player = std::make_unique<audio::SignalPlayer>(*m_options.signal, m_main);
      m_player->start();
    }
    // Moments after the stop still happen: a late fault is handed to the capture all the same.
    // The capture's own events trace what they did.
    for (double v : m_options.rebuildAt)
      at(v, [this] {
        // The box is read when the timer fires, not when it is set: the driver is built before the
        // session has made its capture, and an empty box simply skips the fault.
        if (auto capture = *m_capture) capture->forceRebuild();
      });
    for (double v : m_options.fakeDeadAt)
      at(v, [this] {
        if (auto capture = *m_capture) capture->simulateDeadTap();
      });
    for (double v : m_options.dictationAt) at(v, [this] { dictation(); });
    at(m_options.seconds, [this] { stop(); });
  }

  // Ends the token before dropping the timers, so that a firing already waiting on `main` finds
  // the driver gone. Must run on `main`, where the timers fire, or a piece of work could be
  // halfway through.
  ~SessionDriver() {
    m_alive.end();
    m_timers.clear();
    if (m_player) m_player->end();
  }

 private:
  // Runs `work` on the main queue `seconds` from now, while the driver lives.
  void at(double seconds, std::function<void()> work) {
    // Fractions survive the conversion: 2.5 becomes 2,500,000,000 ns. A negative moment is raised
    // to 0 and so comes as soon as the timer can fire.
    const auto delay =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::max(0.0, seconds)));
    // The timer's closure holds only a weak token, since `work` captures the driver's bare `this`
    // and must not run once the driver is destroyed.
    std::weak_ptr<bool> alive = m_alive.weak();
    m_timers.push_back(std::make_unique<audio::RepeatingTimer>(m_main, delay, std::chrono::nanoseconds(0),
                                                               [alive, work = std::move(work)] {
                                                                 if (isAlive(alive)) work();
                                                               }));
  }

  // Plays the part of a dictation by measuring the default microphone with the busy flag raised,
  // which both the live words and the queue consult. The flag is atomic because it is raised on
  // `main` and lowered in the measurement's answer, which is given another queue to run on.
  void dictation() {
    m_dictationBusy = true;
    audio::meeting_probe::measureDefaultMicrophone(
        m_client, 10, m_mainOwner, [this](int64_t, std::optional<std::string>, double) { m_dictationBusy = false; });
  }

  void stop() {
    // The first call wins; a second would ask the session to stop again and report the end twice.
    if (std::exchange(m_stopping, true)) return;
    if (m_player) {
      m_player->setLoop(false);
      m_player->kill();
    }
    // Read before the stop is asked for and copied into the callback, so the trace and "live.json"
    // show the same counts.
    const auto counts = m_session->liveCounts();
    m_trace.line("stop " + json(counts).dump());
    m_session->stop([this, counts] {
      m_trace.line("stopped");
      m_stopped(counts);
    });
  }

  SessionOptions m_options;
  SerialQueue& m_main;
  Trace& m_trace;
  std::shared_ptr<meeting::MeetingSession> m_session;
  std::shared_ptr<std::shared_ptr<audio::MeetingCapture>> m_capture;
  std::shared_ptr<pulse::PulseClient> m_client;
  std::atomic<bool>& m_dictationBusy;
  // Measurements answer through a weak handle; they outlive the run only as dropped answers.
  std::shared_ptr<Executor> m_mainOwner = std::make_shared<SerialQueue>("app.dorvu.meeting.probe");
  std::unique_ptr<audio::SignalPlayer> m_player;
  std::vector<std::unique_ptr<audio::RepeatingTimer>> m_timers;
  bool m_stopping = false;
  AliveToken m_alive;
  std::function<void(std::map<std::string, int64_t>)> m_stopped;
};

// The status as the probe's messages list it.
std::string statuses(const TranscriptStore& store) {
  // Joined in the store's order, so two transcripts read as "[first, second]" and an empty store
  // as "[]".
  std::string out;
  for (const auto& t : store.transcripts()) out += (out.empty() ? "" : ", ") + probe::statusText(t.status);
  return "[" + out + "]";
}

}  // namespace

int runSessionProbe(const std::vector<std::string>& args) {
  audio::probe::keepOutputPrivate();
  DorvuLogger::isQuiet = true;
  SessionOptions options = readSessionOptions(args);
  const fs::path out = options.out;
  std::atomic<bool> dictationBusy{false};
  // Zero for the trace's stamps, taken before the setup; the times in "live.json" count from the
  // later `since` instead.
  auto start = Clock::now();
  std::error_code ec;
  // Emptied before the checks below, so that a "done" or "fatal.txt" left by an earlier run is not
  // taken for this one's.
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  auto keys = meeting::readProbeKeys();
  if (!keys) return meeting::probeFatal(out, "keys: " + keys.error().message);
  auto model = engines::WhisperModel::find(options.model);
  if (!model) return meeting::probeFatal(out, "--model: " + options.model + " is not a model Dorvu knows about");
  // An unreachable sound server is the session's failed start: the trace is there, empty, as
  // for any start that fails.
  Trace trace(out / "trace.txt", start);
  auto client = pulse::sharedPulseClient();
  if (!client) return meeting::probeFatal(out, "start: " + client.error().message);

  // Declared ahead of the store, the session and the driver, which are built on it, and therefore
  // destroyed after them.
  SerialQueue main("app.dorvu.main");
  std::unique_ptr<TranscriptStore> store;
  probe::Transcription transcription;
  std::shared_ptr<meeting::MeetingSession> session;
  // The voices and the store lie at the same paths under DIR in both probes, with keys from the
  // same source, which is how a recovery run can open what a session run left.
  auto voices =
      std::make_shared<meeting::VoiceProfiles>(out / "voices.json", [k = keys->voices] { return std::optional(k); });
  auto captureBox = std::make_shared<std::shared_ptr<audio::MeetingCapture>>();
  std::unique_ptr<SessionDriver> driver;
  std::promise<int> result;
  // A promise may be fulfilled only once and throws on a second attempt. Several paths can end the
  // run, so the first status counts and later ones are dropped.
  auto resultSet = std::make_shared<std::atomic<bool>>(false);
  auto finish = [&result, resultSet](int status) {
    if (!resultSet->exchange(true)) result.set_value(status);
  };
  std::string fatal;
  std::optional<Uuid> meetingID;

  main.sync([&] {
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, out / "store", [k = keys->store] { return std::optional(k); },
                              DorvuLogger::shared()},
        true);
    // The simulated dictation holds back the queue's pieces as it holds back the live words.
    auto busy = [&dictationBusy] { return dictationBusy.load(); };
    transcription = probe::makeTranscription(main, *store, {options.standIn, {}, busy, voices, options.speakerModels});
    meeting::MeetingSession::Dependencies deps;
    // A raw pointer, as is the queue's in `wakeQueue` below: the session has to be gone before
    // either is destroyed.
    deps.store = store.get();
    deps.model = [id = options.model](const std::string&) { return std::optional(id); };
    deps.isInstalled = transcription.isInstalled;
    // The session hands over a model id, so the model is looked up again; an unknown id gives no
    // recogniser. The registry is the one makeTranscription returned for the queue.
    deps.recogniser = [registry = transcription.registry](
                          const std::string& modelID,
                          const std::string& language) -> std::optional<meeting::LiveMeetingTranscriber::Recognise> {
      auto m = engines::WhisperModel::find(modelID);
      if (!m) return std::nullopt;
      return liveRecogniser(*registry, *m, language, {}, &probe::systemSpelling());
    };
    deps.dictationBusy = busy;
    deps.wakeQueue = [q = transcription.queue.get()] { q->startWorkerIfNeeded(); };
    // Called when the session needs its sound. Besides handing the capture to the session, it
    // leaves a share in the box, through which the driver reaches it for the faults.
    deps.makeSource = [&trace, captureBox, client = *client](const audio::MeetingFiles& files) {
      audio::MeetingCaptureConfig config;
      config.client = client;
      auto capture = audio::MeetingCapture::create(files, config);
      capture->onEvent = [&trace](const std::string& name, const json& details) {
        if (name != "second") trace.line("capture " + name + " " + details.dump());
      };
      *captureBox = capture;
      return std::static_pointer_cast<audio::MeetingAudioSource>(capture);
    };
    session = meeting::MeetingSession::create(main, std::move(deps));
    // The run's times count from just before the session is asked to start.
    const auto since = Clock::now();
    auto wait = std::make_shared<probe::FinalWait>(probe::FinalWait{main, *store, out, since, {}, {}, finish, {}});
    // The message is stored before finish() releases the waiting thread, which reads it next. The
    // handler does not capture `wait`, as that would make the object own itself.
    wait->fatal = [&fatal, finish](const std::string& message) {
      fatal = message;
      finish(1);
    };
    // `wait` and `since` are copied because they belong to this block, which returns long before
    // the stop. The other captures are locals of the function, which stays blocked until the
    // result is in.
    driver = std::make_unique<SessionDriver>(
        options, main, trace, session, captureBox, *client, dictationBusy,
        [&, wait, since](std::map<std::string, int64_t> counts) {
          if (!meetingID) return wait->fatal("transcript gone");
          // Written before awaitFinal, so the record shows the transcript as the stop left it and
          // not as the queue finishes it.
          probe::writeRecord(store->transcript(*meetingID), out / "live.json",
                             {{"seconds_to_stop", probe::secondsSince(since)}, {"live_windows", counts}});
          probe::awaitFinal(wait, *meetingID);
        });
    // The id is stored before begin(), because the driver's stop callback needs it to find the
    // transcript.
    session->start(options.language, "Probe", std::nullopt, [&](Result<Uuid> id) {
      if (!id) {
        fatal = "start: " + id.error().message;
        finish(1);
        return;
      }
      meetingID = *id;
      driver->begin();
    });
  });
  // Waits outside `main`, as everything that leads to the result runs there and would never get
  // its turn otherwise.
  int status = result.get_future().get();
  // The driver goes first, since it holds a share of the session that would keep it alive past the
  // reset below.
  main.sync([&] { driver.reset(); });
  // Every transcript write queued so far reaches the disk before the process ends.
  std::future<void> drained;
  main.sync([&] {
    session.reset();
    transcription.queue.reset();
    drained = store->drained();
  });
  // Waited for off `main`, which stays free meanwhile; the store is released only afterwards.
  drained.get();
  main.sync([&] { store.reset(); });
  if (!fatal.empty()) return meeting::probeFatal(out, fatal);
  return status;
}

int runRecoveryProbe(const std::vector<std::string>& args) {
  audio::probe::keepOutputPrivate();
  DorvuLogger::isQuiet = true;
  const fs::path out = audio::probe::optionValue("--out", args).value_or("");
  const std::string modelID = audio::probe::optionValue("--model", args).value_or("revovuvavo");
  const bool standIn = audio::probe::hasFlag("--stand-in", args);
  auto keys = meeting::readProbeKeys();
  if (!keys) return meeting::probeFatal(out, "keys: " + keys.error().message);
  const fs::path root = out / "store";
  std::error_code ec;
  // Unlike the session run, this one must not empty DIR: the store in it is the input.
  if (!fs::is_directory(root, ec)) return meeting::probeFatal(out, "recover: no probe store in " + out.string());

  SerialQueue main("app.dorvu.main");
  std::unique_ptr<TranscriptStore> store;
  probe::Transcription transcription;
  std::shared_ptr<meeting::MeetingSession> session;
  auto voices =
      std::make_shared<meeting::VoiceProfiles>(out / "voices.json", [k = keys->voices] { return std::optional(k); });
  std::promise<int> result;
  auto resultSet = std::make_shared<std::atomic<bool>>(false);
  auto finish = [&result, resultSet](int status) {
    if (!resultSet->exchange(true)) result.set_value(status);
  };
  std::string fatal;
  const auto since = Clock::now();
  main.sync([&] {
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, root, [k = keys->store] { return std::optional(k); }, DorvuLogger::shared()},
        false);
    // The queue resumes when the store has loaded, before the recovery below.
    transcription = probe::makeTranscription(main, *store, {standIn, {}, {}, voices, {}});
    // No recogniser, capture source or busy check is set: this session only recovers and never
    // records.
    meeting::MeetingSession::Dependencies deps;
    deps.store = store.get();
    deps.model = [modelID](const std::string&) { return std::optional(modelID); };
    deps.isInstalled = transcription.isInstalled;
    deps.wakeQueue = [q = transcription.queue.get()] { q->startWorkerIfNeeded(); };
    session = meeting::MeetingSession::create(main, std::move(deps));
    auto wait = std::make_shared<probe::FinalWait>(probe::FinalWait{main, *store, out, since, {}, {}, finish, {}});
    wait->fatal = [&fatal, finish](const std::string& message) {
      fatal = message;
      finish(1);
    };
    store->whenLoaded([&, wait] {
      // The meeting cut off while it recorded, else one the queue had not finished.
      using K = TranscriptStatus::Kind;
      const Transcript* picked = nullptr;
      // A recording meeting wins wherever it stands: with one queued first and one recording
      // second, the second is picked. The loop below runs only when none was recording.
      for (const auto& t : store->transcripts())
        if (t.status.kind == K::Recording) {
          picked = &t;
          break;
        }
      if (!picked)
        for (const auto& t : store->transcripts())
          if (t.status.kind == K::Queued || t.status.kind == K::Extracting || t.status.kind == K::Transcribing) {
            picked = &t;
            break;
          }
      // The id, the state line and the list of statuses are all taken before recoverInterrupted(),
      // which changes the state they describe. With three pieces done the line ends in " pieces
      // 3".
      std::optional<Uuid> id = picked ? std::optional(picked->id) : std::nullopt;
      const std::string startLine =
          picked ? probe::statusText(picked->status) + " pieces " + std::to_string(picked->piecesDone) + "\n" : "";
      const std::string before = statuses(*store);
      const auto found = session->recoverInterrupted();
      const auto& lost = session->notRecovered();
      // A meeting made anew from the tracks of a folder without its record was not listed before.
      if (!id && !found.empty()) id = found.front().id;
      // Reached without an id only when no listed meeting was unfinished and the recovery returned
      // none either.
      if (!id) {
        // Found but not brought back is a failed recovery, told as such and not as nothing found.
        if (!lost.empty()) {
          std::string which;
          for (const auto& n : lost) which += (which.empty() ? "" : "; ") + n.id.str() + " (" + n.reason + ")";
          return wait->fatal("recover: " + std::to_string(lost.size()) + " interrupted meeting(s) in " + root.string() +
                             " could not be recovered: " + which);
        }
        return wait->fatal("no interrupted meeting in " + before);
      }
      // A meeting made anew had no earlier state, so its line is empty and no file is written.
      if (!startLine.empty()) (void)writeFileAtomically(out / "recover-start.txt", startLine);
      probe::awaitFinal(wait, *id);
    });
  });
  int status = result.get_future().get();
  std::future<void> drained;
  main.sync([&] {
    // The same order as in the session run, for the same raw pointers: session, queue, drained
    // writes, store.
    session.reset();
    transcription.queue.reset();
    drained = store->drained();
  });
  drained.get();
  main.sync([&] { store.reset(); });
  if (!fatal.empty()) return meeting::probeFatal(out, fatal);
  return status;
}

}  // namespace dorvu::transcripts
