/*
 * Records a meeting as two tracks, the microphone for "you" and a system audio tap for the others,
 * and keeps going when the tap is lost. Captured blocks are charged against a limit per track and
 * posted to that track's own queue, where the writer appends them and the resulting chunks go to
 * onSamples. Starting, stopping, retries and rebuilds run on the control queue, which also ticks
 * once a second. A guard queue watches the heartbeat of those ticks, so a stalled control queue
 * can still be reported. State shared between queues sits behind m_statsLock or the lock of each
 * track's counters.
 */
#include "audio/meeting_capture.h"

#include <cmath>
#include <limits>
#include <thread>

#include "audio/host_clock.h"
#include "audio/internal/queue_retire.h"
#include "audio/repeating_timer.h"
#include "platform/interface_text.h"
#include "storage/dorvu_logger.h"

namespace dorvu::audio {

using nlohmann::json;

std::shared_ptr<MeetingCapture> MeetingCapture::create(MeetingFiles files, MeetingCaptureConfig config) {
  return std::shared_ptr<MeetingCapture>(new MeetingCapture(std::move(files), std::move(config)));
}

MeetingCapture::MeetingCapture(MeetingFiles files, MeetingCaptureConfig config)
    : m_files(std::move(files)),
      m_config(std::move(config)),
      m_lastRetry(-std::numeric_limits<double>::infinity()),
      m_guard(std::make_unique<SerialQueue>("app.dorvu.meeting.guard")),
      m_you(std::make_unique<SerialQueue>("app.dorvu.meeting.you")),
      m_others(std::make_unique<SerialQueue>("app.dorvu.meeting.others")),
      m_control(std::make_unique<SerialQueue>("app.dorvu.meeting.control")) {
  // Must come before the heartbeat below, since now() calls the clock and an empty function would
  // throw.
  if (!m_config.clock) m_config.clock = hostNow;
  m_queued[MeetingTrack::You];  // both made here: the capture threads only look them up
  m_queued[MeetingTrack::Others];
  m_heartbeat = now();
}

MeetingCapture::~MeetingCapture() {
  // The timers run on the queues, so they end before the queues do. Work still waiting there holds
  // a weak reference and finds this object gone.
  m_ticker.reset();
  m_guardTimer.reset();
  m_pendingChange.reset();
  if (m_mic) m_mic->stop();
  if (m_tap) {
    m_tap->removeListeners();
    m_tap->stop();
  }
  // The last owner may let go inside a completion running on one of our queues; a queue cannot
  // join its own thread, so the queues are then retired from a thread of their own.
  retireQueuesIfCurrent(m_control, m_you, m_others, m_guard);
}

uint64_t MeetingCapture::now() const { return m_config.clock(); }

double MeetingCapture::secondsSinceOrigin() const {
  const uint64_t origin = m_origin.load();
  // An origin of 0 means that doStart() has not run yet.
  if (origin == 0) return 0;
  return secondsBetween(origin, now());
}

void MeetingCapture::emit(const std::string& name, json details) {
  // Rounded to whole milliseconds: 12.34567 is reported as 12.346.
  double t = m_origin == 0 ? 0 : std::round(secondsSinceOrigin() * 1000) / 1000;
  details["t"] = t;
  if (onEvent) onEvent(name, details);
  // The regular "second" event goes to onEvent only, which keeps it out of the log.
  if (name != "second") DorvuLogger::shared().info("MeetingCapture: " + name + " " + details.dump());
}

void MeetingCapture::problem(MeetingProblem p) {
  if (onProblem) onProblem(p);
}

void MeetingCapture::recovered(MeetingRecovery r) {
  if (onRecovered) onRecovered(r);
}

void MeetingCapture::start(std::function<void(std::optional<Error>)> completion) {
  auto self = shared_from_this();
  m_control->post([self, completion] { self->doStart(completion); });
}

void MeetingCapture::doStart(std::function<void(std::optional<Error>)> completion) {
  // The origin is set before the writers are made, because both tracks and the event times count
  // from this one value.
  m_origin = now();
  auto you = TrackWriter::create(m_files.you, m_origin, m_config.trackWriter);
  if (!you) return completion(you.error());
  m_youWriter = std::move(*you);
  auto others = TrackWriter::create(m_files.others, m_origin, m_config.trackWriter);
  if (!others) return completion(others.error());
  m_othersWriter = std::move(*others);
  m_running = true;
  std::weak_ptr<MeetingCapture> weak = weak_from_this();
  {
    std::lock_guard lock(m_statsLock);
    // Renewed before the guard timer starts; otherwise the time between construction and start
    // would count as a stall.
    m_heartbeat = now();
  }
  if (m_config.runTimers) {
    m_ticker = std::make_unique<RepeatingTimer>(*m_control, std::chrono::seconds(1), std::chrono::seconds(1), [weak] {
      if (auto s = weak.lock()) s->tick();
    });
    // This timer has a queue of its own because a check on the control queue would be stuck
    // together with what it checks.
    m_guardTimer = std::make_unique<RepeatingTimer>(*m_guard, std::chrono::seconds(5), std::chrono::seconds(5), [weak] {
      if (auto s = weak.lock()) s->checkControlQueue();
    });
  }
  auto mic = MeetingMic::create(m_config.client, *m_control, m_config.openMicInput, m_config.pickedMicUID);
  // The callback holds a weak reference, as m_mic is owned by this object and a strong one would
  // close a cycle.
  mic->onBlock = [weak](const CapturedBlock& b) {
    auto s = weak.lock();
    if (!s) return;
    s->queueBlock(b, MeetingTrack::You);
  };
  mic->onRestart = [weak](const std::optional<Error>& e) {
    if (auto s = weak.lock()) s->micRestarted(e);
  };
  auto r = mic->start();
  // Without a microphone the whole start fails, unlike a failed tap, which leaves the meeting
  // running with one track. All that was set up is undone, and both tracks are finished at the
  // same end time.
  if (!r) {
    m_running = false;
    m_ticker.reset();
    m_guardTimer.reset();
    mic->stop();
    uint64_t end = now();
    m_youWriter->finish(end, true);
    m_othersWriter->finish(end, true);
    return completion(r.error());
  }
  m_mic = mic;
  auto status =
      m_config.permission.preflight ? m_config.permission.preflight() : AudioCapturePermission::Status::Unknown;
  emit("started", {{"permission", AudioCapturePermission::name(status)}});
  // The caller hears of success before the others' track is tried, so trouble with the tap arrives
  // through onProblem and not as a start error.
  completion(std::nullopt);
  startOthers();
}

// Denied permission leaves the meeting with your track alone, and an unknown status with a request
// function waits for the answer. In every other case, also without a preflight function, the tap
// is tried at once.
void MeetingCapture::startOthers() {
  using S = AudioCapturePermission::Status;
  if (m_config.permission.preflight) {
    S status = m_config.permission.preflight();
    if (status == S::Denied) {
      emit("permission-denied");
      problem({MeetingProblem::Kind::OthersNeedPermission, {}});
      return;
    }
    if (status == S::Unknown && m_config.permission.request) {
      emit("permission-asked");
      problem({MeetingProblem::Kind::WaitingForPermission, {}});
      std::weak_ptr<MeetingCapture> weak = weak_from_this();
      m_config.permission.request([weak](bool granted) {
        auto s = weak.lock();
        if (!s) return;
        // The answer is moved to the control queue, where the tap is handled. The reference is
        // weak again, so a waiting answer does not keep a finished meeting alive.
        s->m_control->post([weak, granted] {
          if (auto s2 = weak.lock()) s2->permissionAnswered(granted);
        });
      });
      return;
    }
  }
  startTap();
}

void MeetingCapture::permissionAnswered(bool granted) {
  // The meeting may have been stopped while the question was open.
  if (!m_running) return;
  emit("permission-answered", {{"granted", granted}});
  if (granted) startTap();
  else problem({MeetingProblem::Kind::OthersNeedPermission, {}});
}

std::unique_ptr<SystemAudioTap> MeetingCapture::makeTap() {
  auto tap = std::make_unique<SystemAudioTap>(m_config.client, m_config.excludeOwnSounds);
  std::weak_ptr<MeetingCapture> weak = weak_from_this();
  tap->onBlock = [weak](const CapturedBlock& b) {
    auto s = weak.lock();
    if (!s) return;
    s->countTapBlock(b);
    s->queueBlock(b, MeetingTrack::Others);
  };
  tap->onSystemChange = [weak](const std::string& reason) {
    auto s = weak.lock();
    if (!s) return;
    s->m_control->post([weak, reason] {
      if (auto s2 = weak.lock()) s2->systemChanged(reason);
    });
  };
  return tap;
}

void MeetingCapture::startTap() {
  // Set before the attempt, so that retryLostInputs() tries again after a failed first start.
  m_othersWanted = true;
  auto tap = makeTap();
  auto r = tap->start();
  if (!r) {
    emit("tap-failed", {{"error", r.error().message}});
    problem({MeetingProblem::Kind::OthersStopped, r.error().message});
    return;
  }
  // Kept only after a successful start: an empty m_tap is how the other methods know that the tap
  // is missing.
  m_tap = std::move(tap);
  emit("tap-started", {{"output", m_tap->outputDeviceUID()},
                       {"rate", m_tap->sampleRate()},
                       {"tap_rate", m_tap->tapFormatRate()},
                       {"drift_compensation", m_tap->driftCompensation()},
                       {"own_sounds_excluded", m_tap->excludesOwnSounds()}});
  recovered(MeetingRecovery::Others);
}

// Runs in the capture's callback, so it only counts the block and posts it; the writing happens
// later on the track's queue, where a slow disk does not hold up the capture.
void MeetingCapture::queueBlock(const CapturedBlock& block, MeetingTrack track) {
  const double seconds = block.sampleRate > 0 ? double(block.samples.size()) / block.sampleRate : 0;
  // Whole microseconds are added and later subtracted exactly, so an empty queue returns to 0
  // without rounding drift. A block of 480 samples at 48000 Hz counts 10,000.
  const auto micros = int64_t(std::llround(seconds * 1e6));
  {
    auto& q = m_queued.at(track);
    std::lock_guard lock(q.lock);
    // A first block is taken whatever its length, so one long block cannot stop the track.
    if (q.micros > 0 && q.micros + micros > int64_t(kMaxQueuedSeconds * 1e6)) {
      ++q.dropped;
      ++q.droppedTotal;
      q.droppedSeconds += seconds;
      return;
    }
    q.micros += micros;
  }
  std::weak_ptr<MeetingCapture> weak = weak_from_this();
  (track == MeetingTrack::You ? m_you : m_others)->post([weak, block, track, micros] {
    auto s = weak.lock();
    if (!s) return;
    {
      auto& q = s->m_queued.at(track);
      std::lock_guard lock(q.lock);
      // Given back before the write, so the block being written no longer counts as waiting. The
      // value is the one captured when the block was charged.
      q.micros -= micros;
    }
    s->sayDropped(track);
    s->writeBlock(block, track);
  });
}

void MeetingCapture::sayDropped(MeetingTrack track) {
  int64_t dropped = 0;
  double seconds = 0;
  {
    auto& q = m_queued.at(track);
    std::lock_guard lock(q.lock);
    // Taking and clearing both counters under one lock means each dropped block is reported once.
    dropped = std::exchange(q.dropped, 0);
    seconds = std::exchange(q.droppedSeconds, 0.0);
  }
  // Said once the queue has room again, not for each block. The writer pads the hole by the next
  // block's time, so the track keeps its time line.
  if (dropped > 0)
    DorvuLogger::shared().warn(std::string("MeetingCapture: ") + meetingTrackRaw(track) + " writing fell behind, " +
                               std::to_string(dropped) + " blocks (" + std::to_string(std::llround(seconds)) +
                               " s) dropped");
}

void MeetingCapture::writeBlock(const CapturedBlock& block, MeetingTrack track) {
  auto& writer = track == MeetingTrack::You ? m_youWriter : m_othersWriter;
  if (!writer) return;
  {
    std::lock_guard lock(m_statsLock);
    // doStop() closes a track after finishing its writer, and a block arriving on the queue after
    // that must not be appended.
    if (m_closed.count(track)) return;
  }
  auto chunks = writer->append(block.samples, block.hostTime, block.sampleRate);
  if (!chunks) {
    std::weak_ptr<MeetingCapture> weak = weak_from_this();
    Error e = chunks.error();
    // Handled on the control queue because a failure ends in doStop(), which waits for this very
    // track queue.
    m_control->post([weak, e, track] {
      if (auto s = weak.lock()) s->writeFailed(e, track);
    });
    return;
  }
  if (!onSamples) return;
  for (const auto& c : *chunks)
    if (!c.samples.empty()) onSamples(track, c.samples, double(c.start) / 16000.0);
}

void MeetingCapture::countTapBlock(const CapturedBlock& block) {
  // Only exact zeros count, and they are counted before the lock is taken to keep it short. The
  // watchdog gets them together with the number of samples.
  int64_t zeros = 0;
  for (float s : block.samples)
    if (s == 0.0f) ++zeros;
  std::lock_guard lock(m_statsLock);
  m_stats.frames += int64_t(block.samples.size());
  m_stats.zeroFrames += zeros;
  m_stats.callbacks += 1;
  m_stats.sampleRate = block.sampleRate;
}

void MeetingCapture::stop(std::function<void(double)> completion) {
  auto self = shared_from_this();
  m_control->post([self, completion] { self->doStop(completion); });
}

void MeetingCapture::doStop(std::function<void(double)> completion) {
  // A second stop, or one after a failed start, changes nothing and just reports the length of
  // your track.
  if (!m_running) {
    if (completion) completion(m_youWriter ? double(m_youWriter->count()) / 16000.0 : 0.0);
    return;
  }
  m_running = false;
  m_ticker.reset();
  m_guardTimer.reset();
  m_pendingChange.reset();
  // Both sources stop before the queues are emptied below, so the final blocks are already queued
  // by then.
  if (m_mic) m_mic->stop();
  m_mic.reset();
  if (m_tap) {
    m_tap->removeListeners();
    m_tap->stop();
  }
  m_tap.reset();
  {
    std::lock_guard lock(m_statsLock);
    // checkControlQueue() reads this from the guard queue, and after it is set no stall is
    // reported.
    m_stopped = true;
  }
  // One end time serves both tracks, taken after the sources have stopped.
  uint64_t end = now();
  // Finishing on each track's own queue writes every block queued before it first.
  for (auto track : {MeetingTrack::You, MeetingTrack::Others}) {
    auto& queue = track == MeetingTrack::You ? *m_you : *m_others;
    auto& writer = track == MeetingTrack::You ? m_youWriter : m_othersWriter;
    // This waits for the track's queue, so doStop() must not run on either track queue.
    queue.sync([&] {
      sayDropped(track);
      if (writer) writer->finish(end, false);
      std::lock_guard lock(m_statsLock);
      m_closed.insert(track);
    });
  }
  int64_t you = m_youWriter ? m_youWriter->count() : 0;
  int64_t others = m_othersWriter ? m_othersWriter->count() : 0;
  // The longer track gives the length: 160000 and 152000 samples make 10.0 seconds.
  double seconds = double(std::max(you, others)) / 16000.0;
  emit("stopped", {{"seconds", seconds},
                   {"you_gaps", m_youWriter ? m_youWriter->gaps() : 0},
                   {"others_gaps", m_othersWriter ? m_othersWriter->gaps() : 0}});
  if (completion) completion(seconds);
}

void MeetingCapture::trackStatus(std::function<void(json)> completion) {
  auto self = shared_from_this();
  auto part = [](const std::unique_ptr<TrackWriter>& w) {
    if (!w) return json{{"seconds", 0.0}, {"pos_err", 0.0}, {"gaps", 0}, {"max_gap", 0.0}};
    return json{{"seconds", double(w->count()) / 16000.0},
                {"pos_err", w->positionError().value_or(0.0)},
                {"gaps", w->gaps()},
                {"max_gap", w->maxGap()}};
  };
  // Each writer is read on its own queue, first yours and then the others', so no count is taken
  // in the middle of an append and no thread waits. The completion runs on the others' queue.
  m_you->post([self, part, completion] {
    json you = part(self->m_youWriter);
    self->m_others->post([self, part, completion, you] {
      json status{{"you", you}, {"others", part(self->m_othersWriter)}};
      completion(status);
    });
  });
}

void MeetingCapture::tick() {
  if (!m_running) return;
  ++m_tickCount;
  bool wasBusy;
  {
    std::lock_guard lock(m_statsLock);
    // That this line runs at all shows the control queue is working again, so a reported stall is
    // withdrawn just below.
    m_heartbeat = now();
    wasBusy = std::exchange(m_reportedBusy, false);
  }
  if (wasBusy) {
    emit("audio-system-answers");
    recovered(MeetingRecovery::AudioSystem);
  }
  retryLostInputs();
  TapWatchdog::Second second;
  {
    std::lock_guard lock(m_statsLock);
    // The counters are copied and cleared in one step, so each captured block falls into exactly
    // one second. This also happens without a tap, which keeps old counts from reaching the
    // watchdog later. The sample rate stays.
    second = m_stats;
    m_stats.frames = m_stats.zeroFrames = m_stats.callbacks = 0;
    m_stats.othersPlaying = false;
  }
  if (!m_tap) return;
  // Asked outside the lock, so that the tap's callback does not wait for the answer.
  second.othersPlaying = otherProcessPlaysAudio(*m_config.client);
  if (second.sampleRate == 0) second.sampleRate = m_tap->sampleRate();
  auto action = m_watchdog.check(second, secondsSinceOrigin());
  // Logged each 60th tick and, besides, whenever the watchdog wants something done.
  if (m_tickCount % 60 == 0 || action)
    emit("second", {{"frames", second.frames},
                    {"zero_frames", second.zeroFrames},
                    {"callbacks", second.callbacks},
                    {"others_playing", second.othersPlaying},
                    {"zero_run", m_watchdog.zeroRun}});
  if (!action) return;
  if (action->kind == TapWatchdog::Action::Kind::Rebuild) {
    rebuildTap(action->reason);
  } else {
    emit("no-audio-from-others");
    problem({MeetingProblem::Kind::NoAudioFromOthers, {}});
  }
}

void MeetingCapture::checkControlQueue() {
  bool report = false;
  {
    std::lock_guard lock(m_statsLock);
    if (m_stopped) return;
    // Ticks come every second, so more than 15 s without one means the queue is held up. The flag
    // limits this to one report until a tick clears it.
    if (secondsBetween(m_heartbeat, now()) > 15 && !m_reportedBusy) {
      m_reportedBusy = true;
      report = true;
    }
  }
  if (!report) return;
  DorvuLogger::shared().error("MeetingCapture: control queue stalled; a sound server call is not returning");
  // This call comes from the guard queue, so an onProblem handler must be ready for calls from
  // more than one queue.
  problem({MeetingProblem::Kind::AudioSystemBusy, {}});
}

void MeetingCapture::retryLostInputs() {
  bool tapMissing = m_othersWanted && !m_tap;
  if (!tapMissing && !m_micDown) return;
  double t = secondsSinceOrigin();
  // At least 5 s lie between attempts, for both inputs together. The first passes at once because
  // the last retry starts at minus infinity.
  if (t - m_lastRetry < 5) return;
  m_lastRetry = t;
  // The limiter is the one rebuildTap() asks, so retries and rebuilds are held to one common
  // limit.
  if (tapMissing && m_limiter.allow(t)) {
    emit("tap-retry");
    startTap();
  }
  if (m_micDown && m_mic) {
    // The same microphone object is started again; if that fails, m_micDown stays set and the next
    // attempt follows.
    auto r = m_mic->start();
    if (!r) {
      emit("mic-retry-failed", {{"error", r.error().message}});
    } else {
      m_micDown = false;
      emit("mic-recovered");
      recovered(MeetingRecovery::You);
    }
  }
}

void MeetingCapture::micRestarted(const std::optional<Error>& error) {
  if (!error) {
    emit("mic-restart");
    return;
  }
  m_micDown = true;
  emit("mic-restart-failed", {{"error", error->message}});
  problem({MeetingProblem::Kind::YouStopped, error->message});
}

void MeetingCapture::systemChanged(const std::string& reason) {
  if (!m_running) return;
  m_changeReasons.push_back(reason);
  // Replacing the timer drops the earlier one, and the number also turns away a call from it that
  // was already on its way. Changes at 0, 0.3 and 0.6 s therefore give one rebuild at about 1.0 s.
  uint64_t generation = ++m_changeGeneration;
  std::weak_ptr<MeetingCapture> weak = weak_from_this();
  // A burst of changes closer than 0.4 s gives one rebuild.
  m_pendingChange = std::make_unique<RepeatingTimer>(*m_control, std::chrono::milliseconds(400),
                                                     std::chrono::nanoseconds(0), [weak, generation] {
                                                       if (auto s = weak.lock()) s->applyPendingChange(generation);
                                                     });
}

void MeetingCapture::applyPendingChange(uint64_t generation) {
  if (!m_running || generation != m_changeGeneration) return;
  // The set removes repeats and sorts: "b", "a", "b" becomes the reason "a+b".
  std::set<std::string> distinct(m_changeReasons.begin(), m_changeReasons.end());
  m_changeReasons.clear();
  std::string reason;
  for (const auto& r : distinct) reason += (reason.empty() ? "" : "+") + r;
  rebuildTap(reason);
}

void MeetingCapture::rebuildTap(const std::string& reason) {
  if (!m_running) return;
  // Over the limit the tap is given up, not rebuilt. As m_tap is then empty, retryLostInputs() may
  // bring it back once the limiter allows.
  if (!m_limiter.allow(secondsSinceOrigin())) {
    emit("rebuild-storm", {{"reason", reason}});
    if (m_tap) {
      m_tap->removeListeners();
      m_tap->stop();
      m_tap.reset();
    }
    problem({MeetingProblem::Kind::OthersStopped, i18n("The audio device kept changing.")});
    return;
  }
  if (!m_tap) m_tap = makeTap();
  // Uses the real clock and not the configured one, as this measures how long the rebuild takes.
  uint64_t began = hostNow();
  // The listeners go before the stop, the same order as wherever else the tap is taken down.
  m_tap->removeListeners();
  m_tap->stop();
  // Ends the silence that simulateDeadTap() switched on, so a rebuild brings real sound back.
  m_tap->setInjectSilence(false);
  auto r = m_tap->start();
  if (!r) {
    // Left empty so that the ticks try a fresh tap later.
    m_tap.reset();
    emit("rebuild-failed", {{"reason", reason}, {"error", r.error().message}});
    problem({MeetingProblem::Kind::OthersStopped, r.error().message});
    return;
  }
  m_watchdog.noteRebuilt();
  emit("rebuild", {{"reason", reason},
                   {"took", secondsFromTicks(hostNow() - began)},
                   {"rate", m_tap->sampleRate()},
                   {"output", m_tap->outputDeviceUID()},
                   {"drift_compensation", m_tap->driftCompensation()}});
}

void MeetingCapture::writeFailed(const Error& error, MeetingTrack track) {
  if (!m_running) return;
  emit("write-failed", {{"track", meetingTrackRaw(track)}, {"error", error.message}});
  // The reason the user reads in "Dorvu couldn't save more sound (…)": what the disk said.
  problem({MeetingProblem::Kind::CannotWrite, error.shortForm.empty() ? error.message : error.shortForm});
  auto self = shared_from_this();
  // The stop is queued behind the work already waiting and ends both tracks, even if only one
  // could not be written. No completion is passed, which doStop() allows for.
  m_control->post([self] { self->doStop(nullptr); });
}

void MeetingCapture::simulateDeadTap() {
  auto run = [weak = weak_from_this()] {
    auto s = weak.lock();
    if (!s) return;
    if (s->m_tap) s->m_tap->setInjectSilence(true);
    s->emit("fake-dead");
  };
  // On the control queue the work is done before this returns; from elsewhere it is posted, since
  // m_tap is handled there.
  if (m_control->isCurrent()) run();
  else m_control->post(run);
}

// Goes through rebuildTap() like any other cause, so it is refused when the meeting is not running
// or the limit is reached.
void MeetingCapture::forceRebuild() {
  auto run = [weak = weak_from_this()] {
    if (auto s = weak.lock()) s->rebuildTap("forced");
  };
  if (m_control->isCurrent()) run();
  else m_control->post(run);
}

}  // namespace dorvu::audio
