/*
 * Runs a meeting recording from the command line, logs it as JSON lines in log.jsonl and creates
 * an empty file named done at the end. The entry point chooses between feeding two sound files, a
 * mode supplied by the caller, and a live capture with scripted disturbances. In the live run the
 * capture's callbacks post to one serial queue, which writes the log, runs the one-second tick and
 * ends the run, while sample levels cross over under a lock. The calling thread waits on a promise
 * that the last queued step fulfils, then lets the queue drain before the state goes away.
 */
#include "audio/meeting_probe.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio/file_feed_source.h"
#include "audio/repeating_timer.h"
#include "audio/signal_player.h"
#include "audio/meeting_capture.h"
#include "audio/mic_input.h"
#include "audio/others_routing.h"
#include "audio/probe_options.h"
#include "audio/track_writer.h"

// POSIX leaves this declaration to the program; the spawned player gets our environment through
// it.
extern char** environ;

namespace dorvu::audio::meeting_probe {

using nlohmann::json;

namespace {

// Sums for one track between two ticks. Keeping squares rather than finished levels lets blocks of
// different lengths be added and weighted by their frames.
struct Acc {
  int64_t frames = 0, zeros = 0;
  double squares = 0;
  float peak = 0;
};

// Writes a two-second 1000 Hz tone and plays it once.
void playBeep(const std::filesystem::path& folder, double seconds, double frequency, double amplitude) {
  auto file = folder / "beep.wav";
  int64_t frames = int64_t(seconds * 16000);
  {
    // The header takes the data size in bytes, two for each frame: 2 s at 16000 Hz is 32000 frames
    // and 64000 bytes. The enclosing scope closes the file, and so flushes it, before the player
    // opens it.
    auto h = TrackWriter::header(uint32_t(frames * 2));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
    for (int64_t i = 0; i < frames; ++i) {
      int16_t v = TrackWriter::toInt16(float(amplitude * std::sin(2 * M_PI * frequency * double(i) / 16000)));
      out.write(reinterpret_cast<const char*>(&v), 2);
    }
  }
  // Marked as our own sound and played straight to the real output, so that the routing of a
  // running meeting keeps it out of the others' track.
  std::vector<std::string> args{"paplay",
                                std::string("--property=") + pulse::kOwnSoundProperty + "=" + pulse::kOwnSoundValue};
  if (auto sink = ownSoundSink()) args.push_back("--device=" + *sink);
  args.push_back(file.string());
  std::vector<char*> argv;
  // These pointers reach into the strings of args, which must not change or go away before the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The detached thread collects the child's exit status, so no zombie stays behind and the tick
  // doesn't wait for the sound to end.
  if (posix_spawnp(&pid, "paplay", nullptr, nullptr, argv.data(), environ) == 0)
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

// One live run. The times are set after construction and before run(), which blocks until the run
// is over; from then on the queue does the work.
class Probe {
 public:
  Probe(std::filesystem::path out, std::optional<std::filesystem::path> signal, double seconds,
        std::shared_ptr<pulse::PulseClient> client)
      : m_out(std::move(out)), m_seconds(seconds), m_client(std::move(client)) {
    if (signal) m_player = std::make_unique<SignalPlayer>(*signal, m_queue);
  }

  // Times in seconds, compared for equality with the tick number, so 12 fires at the twelfth tick
  // and 12.5 matches none.
  std::vector<double> fakeDeadAt, rebuildAt, beepAt, dictationAt;

  int run() {
    std::error_code ec;
    std::filesystem::create_directories(m_out, ec);
    m_log.open(m_out / "log.jsonl", std::ios::trunc);
    MeetingCaptureConfig config;
    config.client = m_client;
    m_capture = MeetingCapture::create({m_out / "you.wav", m_out / "others.wav"}, config);
    m_capture->onSamples = [this](MeetingTrack t, const std::vector<float>& s, double) {
      // The block is summed without the lock, which is then held just for merging four numbers, so
      // the capture's thread is barely delayed.
      Acc a;
      a.frames = int64_t(s.size());
      for (float v : s) {
        if (v == 0.0f) ++a.zeros;
        a.squares += double(v * v);
        a.peak = std::max(a.peak, std::fabs(v));
      }
      std::lock_guard lock(m_accLock);
      auto& r = m_acc[t];
      r.frames += a.frames;
      r.zeros += a.zeros;
      r.squares += a.squares;
      r.peak = std::max(r.peak, a.peak);
    };
    m_capture->onEvent = [this](const std::string& name, const json& details) {
      // The probe writes its own level line at each tick, so this event would only add bulk.
      if (name == "second") return;
      json line = details;
      line["event"] = name;
      // The line is captured by value because details is a reference that may be gone when the
      // queue gets to it.
      m_queue.post([this, line] { writeLine(line); });
    };
    m_capture->onProblem = [this](const MeetingProblem& p) {
      json line{{"event", "problem"}, {"problem", p.describe()}};
      m_queue.post([this, line] { writeLine(line); });
    };
    m_capture->start([this](std::optional<Error> e) {
      m_queue.post([this, e] {
        // A failed start still goes through finish(), so the log gets its closing line and the
        // waiting thread is released. The timer is created on success, so no tick runs before the
        // capture does.
        if (e) {
          writeLine({{"event", "fatal"}, {"error", e->message}});
          finish(1);
          return;
        }
        if (m_player) m_player->start();
        m_timer = std::make_unique<RepeatingTimer>(m_queue, std::chrono::seconds(1), std::chrono::seconds(1),
                                                   [this] { tick(); });
      });
    });
    // The promise is fulfilled from inside a queued task, so this thread can wake while that task
    // is still running. Waiting for the idle queue lets it return before the members it uses are
    // destroyed.
    int status = m_done.get_future().get();
    m_queue.waitIdle();
    m_timer.reset();
    if (m_player) m_player->end();
    return status;
  }

 private:
  void writeLine(const json& line) {
    if (!m_log) return;
    m_log << line.dump() << '\n';
    // Flushed line by line, so the log can be followed during the run and keeps its lines if the
    // process dies.
    m_log.flush();
  }

  static json trackLevels(const char* prefix, const Acc& a) {
    std::string p = prefix;
    // A track without frames reports level 0 and a zero fraction of 1, which avoids dividing by
    // zero and reads as silence. With 16000 frames of which 4000 are exactly zero the fraction is
    // 0.25.
    return json{{p + "_frames", a.frames},
                {p + "_rms", a.frames ? std::sqrt(a.squares / double(a.frames)) : 0.0},
                {p + "_peak", a.frames ? a.peak : 0.0f},
                {p + "_zero_frac", a.frames ? double(a.zeros) / double(a.frames) : 1.0}};
  }

  void tick() {
    // A tick already queued when the run ended must not log or trigger anything more.
    if (m_finishing) return;
    ++m_tick;
    double t = double(m_tick);
    std::map<MeetingTrack, Acc> acc;
    {
      std::lock_guard lock(m_accLock);
      // Swapping empties the shared sums, so each level line covers just the sound since the
      // previous tick, and the lock is free again before any writing.
      acc.swap(m_acc);
    }
    json level{{"t", m_tick}, {"truth", m_player ? m_player->running() : false}};
    // Indexing creates an empty entry for a track that delivered nothing, so both tracks appear in
    // every level line.
    level.update(trackLevels("you", acc[MeetingTrack::You]));
    level.update(trackLevels("others", acc[MeetingTrack::Others]));
    writeLine(level);
    for (double v : fakeDeadAt)
      if (v == t) m_capture->simulateDeadTap();
    for (double v : rebuildAt)
      if (v == t) m_capture->forceRebuild();
    // A beep at 10 pauses the signal at tick 10, plays for two seconds from tick 11 and resumes
    // the signal at tick 14. The gaps on both sides keep the beep apart from the signal.
    for (double b : beepAt)
      if (b == t) {
        if (m_player) {
          m_player->setLoop(false);
          m_player->kill();
        }
        writeLine({{"event", "source-pause"}, {"t", m_tick}});
      }
    for (double b : beepAt)
      if (b + 1 == t) {
        writeLine({{"event", "beep"}, {"t", m_tick}});
        playBeep(m_out, 2, 1000, 0.5);
      }
    for (double b : beepAt)
      if (b + 4 == t) {
        if (m_player) {
          m_player->setLoop(true);
          m_player->start();
        }
        writeLine({{"event", "source-resume"}, {"t", m_tick}});
      }
    for (double d : dictationAt)
      if (d == t) {
        writeLine({{"event", "dictation-start"}, {"t", m_tick}});
        // Kept by value because the answer arrives about ten seconds later, when the tick count
        // has moved on. The answer's own time comes from the capture's clock, so it can be
        // fractional.
        int64_t startedAt = m_tick;
        measureDefaultMicrophone(m_client, 10, m_queueOwner,
                                 [this, startedAt](int64_t frames, std::optional<std::string> error, double rms) {
                                   writeLine({{"event", "dictation-end"},
                                              {"t", m_capture->secondsSinceStart()},
                                              {"started_at", startedAt},
                                              {"frames", frames},
                                              {"rms", rms},
                                              {"error", error ? json(*error) : json(nullptr)}});
                                 });
      }
    // The status arrives on another queue, hence the post back before the log is touched. The tick
    // number travels along so that the line carries the time of asking.
    if (m_tick % 10 == 0)
      m_capture->trackStatus([this, tick = m_tick](json status) {
        m_queue.post([this, tick, status] { writeLine({{"event", "tracks"}, {"t", tick}, {"status", status}}); });
      });
    // The end falls on the first tick at or past the length: 2.5 s ends at tick 3.
    if (t >= m_seconds) finish(0);
  }

  // Ends the run once, with the exit status for run(). It is called on the probe's queue, both
  // from a failed start and from the tick; the flag matters because fulfilling a promise twice
  // throws.
  void finish(int status) {
    if (m_finishing) return;
    m_finishing = true;
    if (m_timer) m_timer->cancel();
    if (m_player) {
      m_player->setLoop(false);
      m_player->kill();
    }
    // The steps are nested so that each follows the one before: the capture stops, the final track
    // status is fetched, and the closing line is written.
    m_capture->stop([this, status](double seconds) {
      m_capture->trackStatus([this, status, seconds](json trackStatus) {
        m_queue.post([this, status, seconds, trackStatus] {
          writeLine({{"event", "finish"}, {"t", seconds}, {"status", trackStatus}});
          m_log.close();
          // Created after the log is closed, so whoever waits for this file finds a complete log.
          std::ofstream(m_out / "done").close();
          m_done.set_value(status);
        });
      });
    });
  }

  std::filesystem::path m_out;
  double m_seconds;
  std::shared_ptr<pulse::PulseClient> m_client;
  std::shared_ptr<MeetingCapture> m_capture;
  std::ofstream m_log;
  std::unique_ptr<SignalPlayer> m_player;
  std::mutex m_accLock;
  // Guarded by m_accLock; filled by the sample callback and emptied by tick().
  std::map<MeetingTrack, Acc> m_acc;
  int64_t m_tick = 0;
  bool m_finishing = false;
  std::promise<int> m_done;
  std::unique_ptr<RepeatingTimer> m_timer;
  // Shared so that a microphone measurement can hold it weakly and drop its answer once the probe
  // is gone. It must stay declared before the reference below, which is bound to it.
  std::shared_ptr<SerialQueue> m_queueOwner = std::make_shared<SerialQueue>("app.dorvu.meeting.probe");
  SerialQueue& m_queue = *m_queueOwner;
};

// Feeds two recorded files through a meeting source at the given speed and logs problems and the
// end. The callbacks refer to this function's locals, so it must not return before the queue has
// drained.
int runFromFiles(const std::filesystem::path& out, const std::filesystem::path& you,
                 const std::filesystem::path& others, double speed) {
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  std::ofstream log(out / "log.jsonl", std::ios::trunc);
  SerialQueue queue("app.dorvu.meeting.probe");
  auto source = FileFeedSource::create({out / "you.wav", out / "others.wav"}, {you, others}, speed);
  std::promise<int> done;
  // Lines from any callback go through the one queue, so they never mix within the log.
  auto write = [&](const json& line) { queue.post([&log, line] { log << line.dump() << '\n'; }); };
  source->onProblem = [&](const MeetingProblem& p) { write({{"event", "problem"}, {"problem", p.describe()}}); };
  // The source owns this callback; a strong pointer to itself in it would keep the source alive
  // for good.
  source->onFinished = [&, weak = std::weak_ptr<FileFeedSource>(source)] {
    if (auto s = weak.lock())
      s->stop([&](double seconds) {
        write({{"event", "finish"}, {"t", seconds}});
        // Posted behind the closing line on the same serial queue, so that line is written before
        // the waiting thread wakes.
        queue.post([&] { done.set_value(0); });
      });
  };
  source->start([&](std::optional<Error> e) {
    // A good start needs no action here: the run then ends through onFinished.
    if (!e) return;
    write({{"event", "fatal"}, {"error", e->message}});
    queue.post([&] { done.set_value(1); });
  });
  int status = done.get_future().get();
  queue.waitIdle();
  log.close();
  std::ofstream(out / "done").close();
  return status;
}

}  // namespace

// Records the default input for the given time and reports its frame count, an error if there was
// one, and its RMS level. The work sleeps on a thread of its own, so the caller returns at once
// and its queue stays free; the completion runs on the target queue.
void measureDefaultMicrophone(std::shared_ptr<pulse::PulseClient> client, double seconds,
                              std::weak_ptr<Executor> target,
                              std::function<void(int64_t, std::optional<std::string>, double)> completion) {
  std::thread([client, seconds, target, completion] {
    // The answer is dropped when its queue has gone (the run ended first).
    struct Answer {
      std::weak_ptr<Executor> target;
      void post(std::function<void()> f) const {
        if (auto q = target.lock()) q->post(std::move(f));
      }
    } queue{target};
    // A null client becomes an ordinary error here, so it ends in the same answer as a server
    // without a default input.
    auto def =
        client ? client->defaultSourceName() : Result<std::string>(fail(pulse::PulseError::NotConnected, "", ""));
    if (!def || def->empty()) {
      queue.post([completion] { completion(0, std::string("no default input"), 0); });
      return;
    }
    struct Sums {
      std::mutex lock;
      int64_t frames = 0;
      double squares = 0;
    };
    // Owned by both the block callback and this thread, since blocks come in on a different
    // thread.
    auto sums = std::make_shared<Sums>();
    // The device is looked up once and not followed, so the whole measurement stays on the input
    // that was the default at its start.
    auto input = std::make_shared<MicInput>(client, *def, MicInput::Mix::FirstChannel, false);
    input->setOnBlock([sums](const CapturedBlock& b) {
      double sq = 0;
      for (float v : b.samples) sq += double(v * v);
      std::lock_guard lock(sums->lock);
      sums->frames += int64_t(b.samples.size());
      sums->squares += sq;
    });
    auto r = input->start();
    if (!r) {
      std::string text = r.error().message;
      queue.post([completion, text] { completion(0, text, 0); });
      return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    input->stop();
    std::lock_guard lock(sums->lock);
    int64_t frames = sums->frames;
    // An input that started but delivered nothing gives 0 frames and level 0 without an error.
    double rms = frames ? std::sqrt(sums->squares / double(frames)) : 0;
    queue.post([completion, frames, rms] { completion(frames, std::nullopt, rms); });
  }).detach();
}

// Parses the options, picks the mode and returns the process's exit status: 2 without an output
// folder, 4 for a session mode that isn't built in, 1 when the capture cannot start. Files come
// first, then recovery, then the session, and a live run if none of these is asked for.
int run(const std::vector<std::string>& args, const SessionModes& modes) {
  probe::keepOutputPrivate();
  auto out = probe::optionValue("--out", args);
  if (!out) {
    std::cerr << "--meeting-probe needs --out DIR\n";
    return 2;
  }
  using K = probe::OptionSpec::Kind;
  // Lengths, speeds and times are read leniently: no length or a negative one ends at the first
  // tick, a speed under the least plays at the least, and what is no number takes its default.
  if (auto wrong =
          probe::checkOptions(args, {{"--meeting-probe", K::Flag},  {"--out", K::Text},     {"--seconds", K::Text},
                                     {"--signal", K::Text},         {"--mic", K::Text},     {"--rebuild-at", K::Text},
                                     {"--fake-dead-at", K::Text},   {"--beep-at", K::Text}, {"--dictation-at", K::Text},
                                     {"--from-files", K::Texts, 2}, {"--speed", K::Text},   {"--session", K::Flag},
                                     {"--recover", K::Flag},        {"--model", K::Text},   {"--language", K::Text},
                                     {"--spell", K::Text},          {"--voices", K::Text},  {"--name-voices", K::Text},
                                     {"--stand-in", K::Flag},       {"--file-as", K::Text}, {"--every-folder", K::Text},
                                     {"--speaker-models", K::Text}})) {
    std::cerr << "dorvu --meeting-probe: " << *wrong << "\nusage: see dorvu --help\n";
    return probe::kUsageError;
  }
  auto from = std::find(args.begin(), args.end(), "--from-files");
  if (from != args.end()) {
    // A handler supplied by the caller replaces the plain file feed entirely and parses the
    // remaining options itself.
    if (modes.fromFiles) return modes.fromFiles(args);
    double speed = 4;
    if (auto v = probe::optionValue("--speed", args))
      if (auto n = probe::parseNumber(*v)) speed = *n;
    // Both positions must exist, so the option check above has to come before this.
    return runFromFiles(*out, *(from + 1), *(from + 2), speed);
  }
  for (auto [flag, mode] : {std::pair{"--recover", &modes.recover}, {"--session", &modes.session}})
    if (probe::hasFlag(flag, args)) {
      if (*mode) return (*mode)(args);
      std::cerr << flag << " needs the meeting session, which this build lacks\n";
      return 4;
    }
  double seconds = 60;
  if (auto v = probe::optionValue("--seconds", args))
    if (auto n = probe::parseNumber(*v)) seconds = *n;
  std::optional<std::filesystem::path> signal;
  if (auto v = probe::optionValue("--signal", args)) signal = *v;
  // Without --mic the override becomes an empty text rather than unset, so the probe uses the
  // system default input and ignores the user's picked microphone.
  setMeetingMicOverride(probe::optionValue("--mic", args).value_or(""));
  auto client = pulse::sharedPulseClient();
  Probe p(*out, signal, seconds, client ? *client : nullptr);
  p.fakeDeadAt = probe::optionNumbers("--fake-dead-at", args);
  p.rebuildAt = probe::optionNumbers("--rebuild-at", args);
  p.beepAt = probe::optionNumbers("--beep-at", args);
  p.dictationAt = probe::optionNumbers("--dictation-at", args);
  if (!client) {
    // Without a sound server the capture cannot start: the fatal line and the usual finish.
    std::error_code ec;
    std::filesystem::create_directories(*out, ec);
    std::ofstream log(std::filesystem::path(*out) / "log.jsonl", std::ios::trunc);
    // The same kinds of line and the same done file as a live run that failed to start, so a
    // reader of the folder needs no special case.
    log << json{{"event", "fatal"}, {"error", client.error().message}}.dump() << '\n';
    log << json{{"event", "finish"}, {"t", 0.0}, {"status", json::object()}}.dump() << '\n';
    log.close();
    std::ofstream(std::filesystem::path(*out) / "done").close();
    return 1;
  }
  return p.run();
}

}  // namespace dorvu::audio::meeting_probe
