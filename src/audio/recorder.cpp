/*
 * Records a microphone into a WAV file, keeps the recording going when the input device changes,
 * and can instead play given samples into such a file. start() opens an input on its own queue and
 * hands it to the main executor, which installs it as the running recording; blocks then pass from
 * the input into the RecordingSink, while input events go to the recovery queue. Each start,
 * playback, stop or cancel takes a new session number, and work that comes back under an older one
 * discards itself. Samples the disk refuses wait in memory until finishRecording() has the
 * recording made whole.
 */
#include "audio/recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <random>
#include <thread>

#include "platform/atomic_file.h"
#include "audio/host_clock.h"
#include "audio/float_wav_writer.h"
#include "audio/internal/queue_retire.h"
#include "audio/repeating_timer.h"
#include "platform/paths.h"
#include "storage/dorvu_logger.h"

namespace dorvu::audio {

namespace {
// Guards the override, which the opening queue reads through newRecordingPath() while another
// thread may set it.
std::mutex g_overrideLock;
std::optional<std::filesystem::path> g_recordingsOverride;

double uptime() { return secondsFromTicks(hostNow()); }

// A random (version 4) UUID. The first mask puts 4 in the top digit of the third group, the second
// sets the top two bits of the fourth group to 10, so that group starts with 8, 9, A or B. Each
// thread has its own generator, so no lock is needed. The text takes 36 characters and its end
// mark, which fits the buffer.
std::string newUuid() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t a = rng(), b = rng();
  a = (a & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                unsigned(a & 0xFFFF), unsigned(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return buf;
}

// A missing file is no error here, so callers may pass a path where nothing was ever made.
void removeQuietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

std::chrono::nanoseconds seconds(double s) { return std::chrono::nanoseconds(int64_t(s * 1e9)); }
}  // namespace

const char* inputLossName(InputLoss l) { return l == InputLoss::Stopped ? "stopped" : "usingDefaultMic"; }

// What one recording shares between the main executor, the recovery queue and the input's event
// handler. `lock` guards `input` alone: session and sink stay as first set, and boundUID and
// restarts are touched only on the recovery queue once the handler is installed.
struct Recorder::Recovery {
  uint64_t session = 0;
  std::shared_ptr<RecordingSink> sink;
  std::optional<std::string> boundUID;
  std::vector<double> restarts;
  std::mutex lock;
  std::shared_ptr<MicCapture> input;

  std::shared_ptr<MicCapture> currentInput() {
    std::lock_guard l(lock);
    return input;
  }
};

// `lock` covers `file`, which a tick writes and stopPlayback() closes; a null file tells a late
// tick that playback is over.
struct Recorder::Playback {
  std::mutex lock;
  std::unique_ptr<FloatWavWriter> file;
  std::unique_ptr<RepeatingTimer> timer;
};

// ---- RecordingSink ----

RecordingSink::RecordingSink(std::unique_ptr<FloatWavWriter> file, LevelSink metering,
                             std::function<void(const std::vector<float>&)> samples, std::optional<Error> whyNoFile)
    : m_file(std::move(file)),
      m_refusal(std::move(whyNoFile)),
      m_metering(std::move(metering)),
      m_samples(std::move(samples)) {}

RecordingSink::~RecordingSink() = default;

// The lock orders blocks against finish(), after which a block is dropped. Both callbacks run
// while it is held, so neither may call back into this sink.
void RecordingSink::consume(const std::vector<float>& block, double rate) {
  std::lock_guard lock(m_lock);
  if (m_finished || block.empty()) return;
  // Metered before conversion, so the level still moves when the resampler has nothing to give
  // yet. The duration uses the input's own rate: 480 samples at 48000 Hz are 0.01 s.
  if (m_metering && rate > 0) m_metering(Recorder::meterLevel(block), double(block.size()) / rate);
  auto converted = m_resampler.process(block, rate);
  if (converted.empty()) return;
  if (m_refusal) {
    // Written after a gap the file would put the words out of order: the rest waits here.
    m_unwritten.insert(m_unwritten.end(), converted.begin(), converted.end());
  } else if (m_file) {
    // A failing write may still take part of the block, and the frame count tells how much. With
    // 1000 frames before and 1060 after a block of 160, the first 60 are in the file and the other
    // 100 start m_unwritten.
    const int64_t before = m_file->frames();
    if (auto r = m_file->write(converted); !r) {
      DorvuLogger::shared().error("Recorder: audio write failed: " + r.error().detail +
                                  "; the rest of the recording is kept in memory");
      m_refusal = r.error();
      m_unwritten.assign(converted.begin() + long(m_file->frames() - before), converted.end());
    }
  }
  // The listener gets the block whether the file took it or not, so a full disk does not cut it
  // off.
  if (m_samples) m_samples(converted);
}

// Ends the recording once; a second call returns nothing. The result is empty when the file holds
// everything, else it carries the samples that belong directly after the file's last frame.
std::optional<UnwrittenSamples> RecordingSink::finish() {
  std::lock_guard lock(m_lock);
  if (m_finished) return std::nullopt;
  m_finished = true;
  m_resampler.reset();
  // One last try, since room may have appeared meanwhile. Whatever the file takes now is erased
  // from m_unwritten, so that file and memory together still make the recording without a gap or a
  // repeat. A sink that never had a file skips this and hands over all its samples.
  if (m_refusal && m_file) {
    const int64_t before = m_file->frames();
    auto r = m_file->write(m_unwritten);
    m_unwritten.erase(m_unwritten.begin(), m_unwritten.begin() + long(m_file->frames() - before));
    if (r) {
      DorvuLogger::shared().info("Recorder: the disk took the rest of the recording at its end");
      m_refusal.reset();
    } else {
      m_refusal = r.error();
    }
  }
  // Closed before the caller goes on, because keepWhole() reads this file back.
  if (m_file) m_file->close();
  m_file.reset();
  if (!m_refusal) return std::nullopt;
  const std::string cause = m_refusal->shortForm.empty() ? m_refusal->message : m_refusal->shortForm;
  return UnwrittenSamples{std::exchange(m_unwritten, {}), cause, m_refusal->detail};
}

// ---- Recorder ----

Recorder::Recorder(OpenInput openInput, Executor& main)
    : m_openInput(std::move(openInput)),
      m_main(main),
      m_watch(std::make_unique<SerialQueue>("app.dorvu.recorder.watch")),
      m_playbackQueue(std::make_unique<SerialQueue>("app.dorvu.recorder.playback")),
      m_opening(std::make_unique<SerialQueue>("app.dorvu.recorder.opening")),
      m_recoveryQueue(std::make_unique<SerialQueue>("app.dorvu.recorder.recovery")) {
  m_activeSession = newSession();
}

// The recorder has to be owned by a shared_ptr: the posted work reaches it through
// weak_from_this(), which would be empty otherwise, and the work would silently do nothing.
std::shared_ptr<Recorder> Recorder::create(OpenInput openInput, Executor& main) {
  return std::shared_ptr<Recorder>(new Recorder(std::move(openInput), main));
}

// By now no weak pointer to this recorder can be locked, so tasks still waiting in the queues find
// it gone and return.
Recorder::~Recorder() {
  {
    std::lock_guard lock(m_timersLock);
    m_timers.clear();
  }
  stopPlayback();
  if (m_recording) {
    auto input = m_recording->currentInput();
    if (input) {
      // Cleared before stop(), so that stopping raises no event for a recorder that is going away.
      input->setOnEvent(nullptr);
      input->stop();
    }
    m_recording->sink->finish();
  }
  // A task that locked its weak pointer may drop the last reference, so this destructor can run on
  // one of these very queues.
  retireQueuesIfCurrent(m_watch, m_playbackQueue, m_opening, m_recoveryQueue);
}

uint64_t Recorder::newSession() { return ++m_sessionCounter; }

// The returned function looks the device up anew at each call, so a recovery gets the default
// input of that moment. A null result means there is no such input, and openFirst() goes on to its
// next target.
Recorder::OpenInput Recorder::openMicInput(std::shared_ptr<pulse::PulseClient> client) {
  return [client](const MicTarget& target) -> std::shared_ptr<MicCapture> {
    if (target.picked) {
      auto device = deviceID(*client, *target.picked);
      if (!device) return nullptr;
      return std::make_shared<MicInput>(client, *device, MicInput::Mix::FirstChannel, false);
    }
    auto def = client->defaultSourceName();
    if (!def || def->empty()) return nullptr;
    // With the last microphone gone the sound server makes a sink's monitor the default: that
    // is the computer's own sound, not the user's voice.
    if (auto sources = client->sources())
      for (const auto& s : *sources)
        if (s.name == *def && !s.monitorOf.empty()) return nullptr;
    return std::make_shared<MicInput>(client, *def, MicInput::Mix::FirstChannel, true);
  };
}

bool Recorder::inputStillOpening() {
  std::lock_guard lock(m_openingLock);
  return m_inputStillOpening;
}

// The reason the last finished opening failed; an opening that got an input clears it.
std::optional<std::string> Recorder::lastStartFailure() {
  std::lock_guard lock(m_openingLock);
  return m_startFailure;
}

// The flag is cleared before the answer is posted, so that a caller reading it after a refused
// start sees the opening as finished, and the reason with it.
void Recorder::finishOpening(std::optional<std::string> failure) {
  std::lock_guard lock(m_openingLock);
  m_inputStillOpening = false;
  m_startFailure = std::move(failure);
}

// Returns at once; the answer comes through `started` on the main executor. The session number is
// taken before a refusal is decided, so an opening still under way from an earlier start finds
// itself outdated and closes its input.
void Recorder::start(std::optional<std::string> micUID, LevelSink level,
                     std::function<void(const std::vector<float>&)> samples, std::function<void(bool)> started) {
  uint64_t session = newSession();
  m_activeSession = session;
  bool refuse = false;
  {
    // m_openingLock is taken before m_liveLock; code that needs both must keep this order.
    std::lock_guard lock(m_openingLock);
    if (m_inputStillOpening) {
      refuse = true;
    } else {
      std::lock_guard live(m_liveLock);
      // open() waits for the recovery queue to fall idle, so behind a recovery that hangs in the
      // sound server it would hang as well. A younger recovery is no reason to refuse: the opening
      // waits for it.
      if (m_recovering && uptime() - m_recovering->second >= kStuckCheckSeconds) refuse = true;
    }
    // Set under the same lock as the check, so two starts cannot both get through.
    if (!refuse) m_inputStillOpening = true;
  }
  if (refuse) {
    DorvuLogger::shared().warn(
        "Recorder: the input from an earlier start is still opening in the sound server; not opening another");
    m_main.post([started] { started(false); });
    return;
  }
  std::weak_ptr<Recorder> weak = weak_from_this();
  m_opening->post([weak, session, micUID, level, samples, started] {
    if (auto self = weak.lock()) self->open(session, micUID, level, samples, started);
  });
}

// Runs on the opening queue, because the sound server may take long to answer. Nothing of the
// recorder's main state changes here; that waits for the task posted at the end.
void Recorder::open(uint64_t session, std::optional<std::string> micUID, LevelSink level,
                    std::function<void(const std::vector<float>&)> samples, std::function<void(bool)> started) {
  m_recoveryQueue->waitIdle();  // a stop or recovery queued there finishes first
  auto url = newRecordingPath();
  auto file = FloatWavWriter::create(url);
  std::unique_ptr<FloatWavWriter> writer;
  std::optional<Error> whyNoFile;
  if (file) {
    writer = std::move(*file);
  } else {
    // The disk may have no room for even the file's header: the recording is kept in memory
    // and made into a file where there is room at its end.
    DorvuLogger::shared().warn("Recorder: the recording file could not be made (" + file.error().detail +
                               "); recording into memory");
    // With this error the sink starts out refusing, so its samples go to memory from the first
    // block on. A half-made file has to go, as keepWhole() takes any file at this path for the
    // recording's first part.
    whyNoFile = file.error();
    removeQuietly(url);
  }
  auto sink = std::make_shared<RecordingSink>(std::move(writer), level, samples, std::move(whyNoFile));
  // The picked microphone comes first; the empty target after it stands for the default input.
  std::vector<MicTarget> targets;
  if (micUID) targets.push_back(MicTarget{micUID});
  targets.push_back(MicTarget{});
  std::string why;
  // No recovery exists yet, so the input runs without an event handler until the main executor
  // installs one.
  auto opened = openFirst(targets, sink, nullptr, &why);
  if (!opened) {
    sink->finish();
    removeQuietly(url);
    finishOpening("no input opened: " + why);
    m_main.post([started] { started(false); });
    return;
  }
  if (micUID && !opened->boundUID)
    DorvuLogger::shared().warn("Recorder: couldn't use mic UID " + *micUID + "; using system default");
  finishOpening(std::nullopt);
  std::weak_ptr<Recorder> weak = weak_from_this();
  m_main.post([weak, session, opened = *opened, sink, url, started] {
    auto self = weak.lock();
    if (!self) return;
    // A stop, cancel or newer start may have come while the input was opening. This input is then
    // closed, its file removed and the start answered with false.
    if (self->m_activeSession == session) {
      auto recovery = std::make_shared<Recovery>();
      recovery->session = session;
      recovery->sink = sink;
      recovery->boundUID = opened.boundUID;
      recovery->input = opened.input;
      self->m_recording = recovery;
      self->m_outputURL = url;
      {
        // Must be set before the event handler is installed: beginRecovering() ignores events of a
        // session that is not live.
        std::lock_guard live(self->m_liveLock);
        self->m_liveSession = session;
      }
      self->installEventHandler(opened.input, recovery);
      // Comes after the handler, so that whatever the recheck raises is heard; changes since the
      // input started had no listener.
      opened.input->recheckSoon();
      started(true);
    } else {
      opened.input->setOnEvent(nullptr);
      opened.input->stop();
      sink->finish();
      removeQuietly(url);
      started(false);
    }
  });
}

// Returns the first target whose input starts, with boundUID empty when that was the default. The
// reasons of the failed ones collect in `why`, joined by "; ".
std::optional<Recorder::Opened> Recorder::openFirst(const std::vector<MicTarget>& targets,
                                                    const std::shared_ptr<RecordingSink>& sink,
                                                    const std::shared_ptr<Recovery>& recovery, std::string* why) {
  auto note = [why](const std::string& reason) {
    if (why) *why += (why->empty() ? "" : "; ") + reason;
  };
  for (const auto& target : targets) {
    auto input = m_openInput(target);
    if (!input) {
      note(target.picked ? "the picked input " + *target.picked + " is not there" : "no default input");
      continue;
    }
    // The input holds the sink weakly, so a late block neither revives nor prolongs a finished
    // recording.
    std::weak_ptr<RecordingSink> weakSink = sink;
    input->setOnBlock([weakSink](const CapturedBlock& b) {
      if (auto s = weakSink.lock()) s->consume(b.samples, b.sampleRate);
    });
    // Installed before start(), so a change during the opening is not missed. This call then runs
    // on the recovery queue itself, so the event waits there until the new input has become the
    // current one.
    if (recovery) installEventHandler(input, recovery);
    auto r = input->start();
    if (!r) {
      input->setOnEvent(nullptr);
      DorvuLogger::shared().warn("Recorder: the input didn't start: " + r.error().message);
      note(r.error().message);
      continue;
    }
    return Opened{input, target.picked};
  }
  return std::nullopt;
}

// The input stores this handler, so a strong pointer to the input in it would keep the input alive
// for good. The posted task does hold input and recovery strongly, until recover() is done with
// them. Posting handles the events one at a time and keeps recover(), which stops the input, out
// of that input's own callback.
void Recorder::installEventHandler(const std::shared_ptr<MicCapture>& input,
                                   const std::shared_ptr<Recovery>& recovery) {
  std::weak_ptr<Recorder> weakSelf = weak_from_this();
  std::weak_ptr<MicCapture> weakInput = input;
  std::weak_ptr<Recovery> weakRecovery = recovery;
  input->setOnEvent([weakSelf, weakInput, weakRecovery](MicEvent e) {
    auto self = weakSelf.lock();
    auto in = weakInput.lock();
    auto rec = weakRecovery.lock();
    if (!self || !in || !rec) return;
    self->m_recoveryQueue->post([weakSelf, in, rec, e] {
      if (auto s = weakSelf.lock()) s->recover(e, in, rec);
    });
  });
}

bool Recorder::isLive(uint64_t session) {
  std::lock_guard lock(m_liveLock);
  return m_liveSession && *m_liveSession == session;
}

// The check and the mark share one lock with finishRecording(). Either the stop sees this recovery
// running and leaves the input to the recovery queue, or the recovery sees no live session and
// touches nothing.
bool Recorder::beginRecovering(uint64_t session, double since) {
  std::lock_guard lock(m_liveLock);
  if (!m_liveSession || *m_liveSession != session) return false;
  m_recovering = std::make_pair(session, since);
  return true;
}

// The first loss of a session is the one told; further ones in the same recording are swallowed.
bool Recorder::shouldTell(uint64_t session) {
  std::lock_guard lock(m_liveLock);
  if (!m_liveSession || *m_liveSession != session) return false;
  if (m_toldSession && *m_toldSession == session) return false;
  m_toldSession = session;
  return true;
}

void Recorder::reportLoss(InputLoss loss, uint64_t session) {
  if (!shouldTell(session)) return;
  std::weak_ptr<Recorder> weak = weak_from_this();
  // Asked again on the main executor, because the recording may have ended while this task waited.
  m_main.post([weak, loss, session] {
    auto self = weak.lock();
    if (!self || !self->isLive(session)) return;
    if (self->m_onInputLost) self->m_onInputLost(loss);
  });
}

// Replaces the input of a running recording, on the recovery queue: drop events that no longer
// matter, check the restart limit, set a watchdog, stop the old input, then open the default one.
// The sink stays the same, so the new input's samples follow the old ones in the same recording.
void Recorder::recover(MicEvent e, const std::shared_ptr<MicCapture>& from, const std::shared_ptr<Recovery>& recovery) {
  double now = uptime();
  if (!beginRecovering(recovery->session, now)) return;
  auto& log = DorvuLogger::shared();
  // Each return after beginRecovering() has to go through this. A mark left behind would make
  // start() refuse as if the server hung, and finishRecording() take a recovery to be running.
  auto finishRecovering = [this] {
    std::lock_guard lock(m_liveLock);
    m_recovering.reset();
  };
  // One device change can raise several events; those still queued from an input already replaced
  // end here.
  if (recovery->currentInput() != from) return finishRecovering();
  // Only restarts inside the window count, so changes spread over a long recording do not add up
  // to the limit.
  std::erase_if(recovery->restarts, [&](double t) { return now - t >= kRestartWindowSeconds; });
  // A recording on a picked microphone does not follow the default input.
  if (e == MicEvent::DefaultInputChanged && recovery->boundUID) return finishRecovering();
  // Tested before this restart is added: kRestartLimit restarts go through, and the next event
  // inside the window gives up.
  if (recovery->restarts.size() >= kRestartLimit) {
    log.warn("Recorder: the input kept changing; gave up after " + std::to_string(recovery->restarts.size()) +
             " restarts in " + std::to_string(int(kRestartWindowSeconds)) + " s");
    reportLoss(InputLoss::Stopped, recovery->session);
    return finishRecovering();
  }
  recovery->restarts.push_back(now);
  {
    std::weak_ptr<Recorder> weak = weak_from_this();
    uint64_t session = recovery->session;
    std::lock_guard lock(m_timersLock);
    // The watchdog sits on another queue because this one may be blocked in the sound server.
    // `now` serves as the name of this recovery, so a check that fires after it has ended does
    // nothing.
    m_timers.push_back(std::make_unique<RepeatingTimer>(*m_watch, seconds(kStuckCheckSeconds),
                                                        std::chrono::nanoseconds(0), [weak, session, now] {
                                                          if (auto s = weak.lock()) s->checkStuckRecovery(session, now);
                                                        }));
  }
  // Without the handler, stopping the old input cannot queue another recovery.
  from->setOnEvent(nullptr);
  from->stop();
  // stop() does not wait for this queue, so liveness is asked again around each slow step below.
  if (isLive(recovery->session)) {
    auto opened = openFirst({MicTarget{}}, recovery->sink, recovery);
    if (!opened && isLive(recovery->session)) {
      // One second try after a pause, for a default input that is not there yet.
      std::this_thread::sleep_for(seconds(kRetryPauseSeconds));
      if (isLive(recovery->session)) opened = openFirst({MicTarget{}}, recovery->sink, recovery);
    }
    if (!opened) {
      if (isLive(recovery->session)) {
        log.warn(std::string("Recorder: no input after a device change (") + micEventName(e) +
                 "); the rest of this recording is silent");
        reportLoss(InputLoss::Stopped, recovery->session);
      }
    } else if (isLive(recovery->session)) {
      {
        // finishRecording() reads this pointer from outside the recovery queue, hence the lock.
        std::lock_guard l(recovery->lock);
        recovery->input = opened->input;
      }
      std::string outcome = recovery->boundUID ? "picked mic unavailable, default input" : "default input reopened";
      log.info(std::string("Recorder: ") + micEventName(e) + " mid-recording; " + outcome + ", " +
               std::to_string(int64_t(opened->input->sampleRate())) + " Hz (" +
               std::to_string(recovery->restarts.size()) + ")");
      // From here on the recording counts as one on the default input, so later changes of the
      // default do restart it.
      if (recovery->boundUID) {
        recovery->boundUID.reset();
        reportLoss(InputLoss::UsingDefaultMic, recovery->session);
      }
    } else {
      // The recording ended while this input was opening. It never became the current input, so
      // the stop task queued by finishRecording() would not find it; it has to be stopped here.
      opened->input->setOnEvent(nullptr);
      opened->input->stop();
    }
  }
  finishRecovering();
}

void Recorder::checkStuckRecovery(uint64_t session, double since) {
  bool stuck = false;
  {
    std::lock_guard lock(m_liveLock);
    // The start times are compared as an identity: both are copies of the same value, so exact
    // equality holds for the same recovery.
    stuck = m_recovering && m_recovering->first == session && m_recovering->second == since;
  }
  if (!stuck) return;
  DorvuLogger::shared().warn("Recorder: reopening the input after a device change is stuck in the sound server");
  // This only tells the user. The recovery goes on and may still bring in an input if the server
  // answers.
  reportLoss(InputLoss::Stopped, session);
}

std::optional<std::filesystem::path> Recorder::stop() { return finishRecording(true); }

// The samples kept in memory are dropped along with the file.
void Recorder::cancel() {
  if (auto url = finishRecording(false)) removeQuietly(*url);
}

// Ends a recording or a playback, whichever runs. Returns nothing when there was neither, else the
// path of the file, which keepWhole() may have placed in another folder.
std::optional<std::filesystem::path> Recorder::finishRecording(bool keep) {
  m_activeSession = newSession();
  m_keptOffDisk.reset();
  bool recoveringNow = false;
  {
    std::lock_guard lock(m_liveLock);
    // Read in the same locked step that ends the live session, so no recovery can begin between
    // the two.
    recoveringNow = m_liveSession && m_recovering && m_recovering->first == *m_liveSession;
    m_liveSession.reset();
  }
  stopPlayback();
  std::optional<UnwrittenSamples> unwritten;
  if (auto recording = std::exchange(m_recording, nullptr)) {
    auto input = recording->currentInput();
    // Has to come before finish(), after which the sink drops what arrives.
    if (input) input->waitForDeliveries();
    unwritten = recording->sink->finish();
    if (!recoveringNow) {
      if (input) {
        input->setOnEvent(nullptr);
        input->stop();
      }
    } else {
      // The running recovery may be about to swap the input and may be blocked in the server.
      // Queued behind it, this task stops whichever input is current by then, and the caller need
      // not wait.
      m_recoveryQueue->post([recording] {
        if (auto in = recording->currentInput()) {
          in->setOnEvent(nullptr);
          in->stop();
        }
      });
    }
  }
  auto url = std::exchange(m_outputURL, std::nullopt);
  if (keep && url && unwritten) return keepWhole(*url, std::move(*unwritten));
  return url;
}

namespace {
// True only when the file took every sample; otherwise the incomplete file is removed, so it
// cannot pass for the recording.
bool writeRecording(const std::filesystem::path& file, const std::vector<float>& samples) {
  auto writer = FloatWavWriter::create(file);
  bool ok = writer && (*writer)->write(samples);
  if (writer) (*writer)->close();
  if (!ok) removeQuietly(file);
  return ok;
}
}  // namespace

// The recording made whole from the part its file took and the samples it refused, written
// where there is room: the recordings folder when it took no part and has room by now, else
// the folder in memory, else the system's temporary folder. The part on the disk then goes,
// which also gives its room back.
std::filesystem::path Recorder::keepWhole(const std::filesystem::path& url, UnwrittenSamples unwritten) {
  auto& log = DorvuLogger::shared();
  std::error_code ec;
  const bool partOnDisk = std::filesystem::exists(url, ec);
  std::vector<float> whole;
  if (partOnDisk) {
    auto part = readWavFile(url);
    if (!part) {
      log.error("Recorder: the part of the recording on the disk could not be read back (" + part.error().detail +
                "); " + std::to_string(unwritten.samples.size()) + " samples after it are lost");
      // The unreadable part stays where it is and is returned as the recording.
      m_keptOffDisk = unwritten.cause;
      return url;
    }
    whole = std::move(part->samples);
  }
  whole.insert(whole.end(), unwritten.samples.begin(), unwritten.samples.end());
  std::vector<std::filesystem::path> folders;
  // With a part on the disk this folder is left out: the target would be `url` itself, and a
  // failed attempt would remove that part.
  if (!partOnDisk) folders.push_back(url.parent_path());
  folders.push_back(spareRecordingsFolder());
  if (auto temporary = std::filesystem::temp_directory_path(ec); !ec) folders.push_back(temporary);
  for (const auto& folder : folders) {
    const auto target = folder / url.filename();
    if (!writeRecording(target, whole)) continue;
    // The part goes only once the whole has been written elsewhere.
    if (target != url) removeQuietly(url);
    if (folder != url.parent_path()) m_keptOffDisk = unwritten.cause;
    log.warn("Recorder: the recordings folder did not take the whole recording (" + unwritten.detail + "); " +
             std::to_string(whole.size()) + " samples kept in " + folder.string());
    return target;
  }
  // The samples kept are those of the part: 48000 read back and 16000 refused make 64000, of which
  // 48000 are reported.
  log.error("Recorder: no folder took the recording (" + unwritten.detail + "); only " +
            std::to_string(whole.size() - unwritten.samples.size()) + " samples of it are kept");
  m_keptOffDisk = unwritten.cause;
  return url;
}

// ---- capture-file playback ----

void Recorder::startPlayback(std::vector<float> samples, LevelSink level,
                             std::function<void(const std::vector<float>&)> samplesOut,
                             std::function<void(bool)> started, std::function<void()> finished) {
  // Plays ready samples at the pace of a live 16 kHz input, writing them to a new file and passing
  // them to the same kinds of callback. The timer is set up on the main executor, and only while
  // this session is still the active one.
  uint64_t session = newSession();
  m_activeSession = session;
  auto url = newRecordingPath();
  auto file = FloatWavWriter::create(url);
  if (!file) {
    m_main.post([started] { started(false); });
    return;
  }
  auto playback = std::make_shared<Playback>();
  playback->file = std::move(*file);
  std::weak_ptr<Recorder> weak = weak_from_this();
  m_main.post(
      [weak, session, playback, url, started, finished, level, samplesOut, samples = std::move(samples)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (self->m_activeSession != session) {
          std::lock_guard lock(playback->lock);
          playback->file.reset();
          removeQuietly(url);
          started(false);
          return;
        }
        struct State {
          size_t position = 0;
          std::optional<std::chrono::steady_clock::time_point> startedAt;
        };
        auto state = std::make_shared<State>();
        // Playback owns the timer and the timer owns the tick, so a strong pointer here would keep
        // all three alive.
        std::weak_ptr<Playback> weakPlayback = playback;
        auto shared = std::make_shared<std::vector<float>>(std::move(samples));
        auto tick = [weak, weakPlayback, state, shared, level, samplesOut, finished, session] {
          auto pb = weakPlayback.lock();
          if (!pb) return;
          std::lock_guard lock(pb->lock);
          const auto& all = *shared;
          // After stopPlayback() the file is null, and after the last sample the position stays at
          // the end; either way later ticks do nothing, so `finished` is posted once at most.
          if (!pb->file || state->position >= all.size()) return;
          auto now = std::chrono::steady_clock::now();
          if (!state->startedAt) state->startedAt = now;
          double elapsed = std::chrono::duration<double>(now - *state->startedAt).count();
          // The goal comes from the time elapsed since the first tick, not from a count of ticks,
          // so a late tick catches up. At 0 s it is 320 samples, at 0.1 s it is 1920, and the
          // total caps it.
          size_t target = std::min(size_t(elapsed * 16000) + 320, all.size());
          while (state->position < target) {
            size_t end = std::min(state->position + 320, all.size());
            std::vector<float> chunk(all.begin() + long(state->position), all.begin() + long(end));
            state->position = end;
            if (level) level(meterLevel(chunk), double(chunk.size()) / 16000.0);
            auto r = pb->file->write(chunk);
            if (!r) DorvuLogger::shared().error("Recorder: playback write failed: " + r.error().detail);
            if (samplesOut) samplesOut(chunk);
          }
          if (state->position >= all.size()) {
            if (auto self = weak.lock())
              self->m_main.post([weak, session, finished] {
                // A playback stopped or replaced in the meantime does not report an end.
                auto s = weak.lock();
                if (s && s->m_activeSession == session && finished) finished();
              });
          }
        };
        playback->timer = std::make_unique<RepeatingTimer>(*self->m_playbackQueue, std::chrono::nanoseconds(0),
                                                           std::chrono::milliseconds(20), tick);
        self->m_playback = playback;
        self->m_outputURL = url;
        started(true);
      });
}

// Cancels the timer first, then closes the file on the timer's own queue, so a tick already
// running completes its writes before that. Without a playback it does nothing.
void Recorder::stopPlayback() {
  auto playback = std::exchange(m_playback, nullptr);
  if (!playback) return;
  if (playback->timer) playback->timer->cancel();
  m_playbackQueue->sync([playback] {
    std::lock_guard lock(playback->lock);
    if (playback->file) playback->file->close();
    playback->file.reset();
  });
}

// ---- files ----

std::filesystem::path Recorder::recordingsFolder() {
  std::filesystem::path folder;
  {
    std::lock_guard lock(g_overrideLock);
    folder = g_recordingsOverride ? *g_recordingsOverride : paths::dataFolder() / "recordings";
  }
  (void)createPrivateFolder(folder);  // a recording that cannot be written there says so
  return folder;
}

std::filesystem::path Recorder::spareRecordingsFolder() {
  // One for each recordings folder: a copy of the program on other folders (DORVU_ROOT) clears
  // its own at launch, never this one's.
  char tag[24];
  // The low 32 bits of the path's hash tell the folders apart. The text is 11 characters, 8 hex
  // digits and the end mark, which fits the buffer.
  std::snprintf(tag, sizeof tag, "recordings-%08zx",
                std::hash<std::string>{}(recordingsFolder().string()) & 0xFFFFFFFFu);
  std::filesystem::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(runtime).is_absolute()) {
    folder = std::filesystem::path(runtime) / "Dorvu" / tag;
  } else {
    // Shared by every user: the folder is of use only when it is this user's own.
    const auto own = std::filesystem::path("/dev/shm") / ("Dorvu-" + std::to_string(::getuid()));
    (void)createPrivateFolder(own);
    struct stat st {};
    // lstat does not follow a link, so a link in this place is refused. The entry must be a
    // directory of this user with no rights for group or others; if not, the system's temporary
    // folder serves instead.
    if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
      return std::filesystem::temp_directory_path();
    folder = own / tag;
  }
  (void)createPrivateFolder(folder);
  return folder;
}

void Recorder::setRecordingsFolderOverride(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(g_overrideLock);
  g_recordingsOverride = std::move(folder);
}

// removeRecordings() finds recordings by this prefix and extension, so the two must change
// together.
std::filesystem::path Recorder::newRecordingPath() { return recordingsFolder() / ("tevrasko_" + newUuid() + ".wav"); }

// Looks at the folders' direct entries only. A folder that cannot be listed is skipped, and a file
// whose time cannot be read stays.
void Recorder::removeRecordings(const std::vector<std::filesystem::path>& folders,
                                std::filesystem::file_time_type before) {
  for (const auto& folder : folders) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const auto& p = it->path();
      if (p.extension() != ".wav" || p.filename().string().rfind("tevrasko_", 0) != 0) continue;
      std::error_code tec;
      auto t = std::filesystem::last_write_time(p, tec);
      if (tec) continue;
      if (t < before) removeQuietly(p);
    }
  }
}

void Recorder::removeOldRecordings(double olderThanSeconds) {
  // Taken from the file clock, since last_write_time() answers in it. With 3600, recordings last
  // written more than an hour ago go.
  auto before = std::filesystem::file_time_type::clock::now() -
                std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
                    std::chrono::duration<double>(olderThanSeconds));
  // These are the folders keepWhole() can write to. The spare folder may itself be the temporary
  // one; the second pass then just finds less.
  std::vector<std::filesystem::path> folders{recordingsFolder(), spareRecordingsFolder()};
  std::error_code ec;
  if (auto temporary = std::filesystem::temp_directory_path(ec); !ec) folders.push_back(temporary);
  removeRecordings(folders, before);
}

// Loads the whole file to count its samples: 48000 of them at 16000 Hz give 3 s. The negated test
// turns away a rate that is not a number as well as zero.
std::optional<double> Recorder::audioFileDuration(const std::filesystem::path& file) {
  auto contents = readWavFile(file);
  if (!contents || !(contents->sampleRateHz > 0)) return std::nullopt;
  return double(contents->samples.size()) / contents->sampleRateHz;
}

// Maps loudness from -50 dB to -10 dB onto 0 to 1, then bends the curve so quiet speech shows
// more. An RMS of 0.1 is -20 dB, which gives 0.75 and, after the power, about 0.82. The floor of
// 0.00001 keeps silence and an empty block at -100 dB, where the logarithm of zero would be
// infinite; both end as 0.
float Recorder::meterLevel(const std::vector<float>& block) {
  float rms = 0;
  if (!block.empty()) {
    float sum = 0;
    for (float s : block) sum += s * s;
    rms = std::sqrt(sum / float(block.size()));
  }
  float db = 20.0f * std::log10(std::max(rms, 0.00001f));
  float level = std::min((db + 50.0f) / 40.0f, 1.0f);
  // Has to come before the power, as a negative base with a fractional exponent gives NaN.
  if (level < 0) level = 0;
  return std::pow(level, 0.7f);
}

}  // namespace dorvu::audio
