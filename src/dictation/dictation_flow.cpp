#include "dictation/dictation_flow.h"

#include <utility>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "dictation/cleanup_route.h"
#include "platform/atomic_file.h"
#include "ai/cleanup_delivery.h"
#include "audio/internal/float_wav_writer.h"
#include "dictation/setting_keys.h"
#include "dictation/text_preparation.h"
#include "dictionary/replacement_engine.h"
#include "engines/parakeet_engine.h"
#include "modes/audio_trimmer.h"
#include "modes/developer_hooks.h"
#include "modes/setting_keys.h"
#include "platform/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "speech/foundation/audio_converter.h"
#include "storage/history_entry.h"
#include "storage/setting_keys.h"

namespace dorvu::dictation {
namespace {

int64_t milliseconds(double seconds) { return int64_t(std::llround(seconds * 1000)); }

// The final live passes of every flow are awaited and checked here; it lives as long as the
// process, since a pass's time-out may still come after its flow is gone.
Executor& sharedLivePassQueue() {
  static auto* queue = new SerialQueue("app.dorvu.live-pass");
  return *queue;
}

std::string fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string trimmed(const std::string& s) { return std::string(unicode::trimBytes(s)); }

// Rewrites the recording with its first `keep` samples through a temporary file and a rename,
// so that a reader never sees half a file.
bool rewriteKeeping(const std::filesystem::path& file, const std::vector<float>& samples,
                    size_t keep, int rate) {
  const auto tmp = file.parent_path() / ("trim_" + Uuid::random().str() + ".wav");
  auto writer = audio::FloatWavWriter::create(tmp, rate);
  if (!writer) return false;
  bool ok = (*writer)->write(std::vector<float>(samples.begin(), samples.begin() + keep)).has_value();
  (*writer)->close();
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, file, ec);
  if (!ok || ec) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> readinessMessage(ModelReadiness r, int percent) {
  switch (r) {
    case ModelReadiness::Downloading: return "Speech model downloading, " + std::to_string(percent) + " %";
    case ModelReadiness::NotDownloaded: return "Speech model not downloaded yet";
    case ModelReadiness::Loading: return "Speech model loading";
    case ModelReadiness::Ready: return std::nullopt;
  }
  return std::nullopt;
}

std::string cloudCleanupLabel(ai::CleanupMode mode) {
  switch (mode) {
    case ai::CleanupMode::Cleanup: return "Cleaning up…";
    case ai::CleanupMode::Raw: return "Processing…";
    case ai::CleanupMode::Email: return "Writing email…";
    case ai::CleanupMode::AiPrompt: return "Formatting prompt…";
    case ai::CleanupMode::TranslateToEn: return "Translating to EN…";
    case ai::CleanupMode::TranslateToSv: return "Translating to SV…";
  }
  return "Processing…";
}

const char* stateName(AppState s) {
  switch (s) {
    case AppState::Idle: return "idle";
    case AppState::Recording: return "recording";
    case AppState::Transcribing: return "transcribing";
    case AppState::Cleaning: return "cleaning";
  }
  return "idle";
}

DictationFlow::DictationFlow(Services services)
    : m_s(std::move(services)), m_alive(std::make_shared<DictationFlow*>(this)) {
  if (!m_s.background) {
    m_ownBackground = std::make_unique<SerialQueue>("dictation.background");
    m_s.background = m_ownBackground.get();
  }
  m_s.recorder.setSamplesSink([sink = m_liveSink](const std::vector<float>& samples) {
    std::shared_ptr<LiveWords> live;
    {
      std::lock_guard lock(sink->mutex);
      live = sink->live;
    }
    if (live) live->append(samples);
  });
}

DictationFlow::~DictationFlow() {
  abandonPendingLiveFinal();
  m_alive.reset();
  m_ownBackground.reset();
}

void DictationFlow::post(std::function<void(DictationFlow&)> work, double after) {
  poster()(std::move(work), after);
}

// Callbacks from other threads (recorder, engines, clean-up) hold this instead of the flow: it
// reaches the flow only on the main queue, and only while the flow exists.
std::function<void(std::function<void(DictationFlow&)>, double)> DictationFlow::poster() {
  std::weak_ptr<DictationFlow*> weak = m_alive;
  Scheduler* main = &m_s.main;
  return [weak, main](std::function<void(DictationFlow&)> work, double after) {
    main->after(after, [weak, work = std::move(work)] {
      if (auto alive = weak.lock()) work(**alive);
    });
  };
}

void DictationFlow::runBlocking(std::function<void()> work) { m_s.background->post(std::move(work)); }

void DictationFlow::log(LogLevel level, const std::string& line) const {
  if (m_s.log) m_s.log(level, line);
}

void DictationFlow::setState(AppState s) {
  if (s != AppState::Recording) endLiveWords();
  // Every ending of a rewrite (delivered, failed, cancelled, silent) comes back to idle.
  if (s == AppState::Idle) m_commandContext.reset();
  m_state = s;
  if (m_onState) m_onState(s);
}

void DictationFlow::toast(const std::string& title, const std::string& detail, double seconds) {
  m_s.pill.showToast(title, detail, seconds);
}

std::string DictationFlow::language() const {
  return m_s.defaults.get(settings::kWhisperLanguage);
}

std::string DictationFlow::modelID() const {
  return m_s.defaults.get(settings::kWhisperModel);
}

// ---- live words ----

// Live words go on the pill only once the field is known not to be a password field; until then
// the newest text waits, and a password field keeps them off for the rest of the dictation.
void DictationFlow::liveTextArrived(const engines::LiveText& text) {
  if (m_liveHidden || m_watch.sawSecureField) return hideLiveText(true);
  if (m_watch.pending > 0) {
    m_liveHeldBack = text;
    return;
  }
  m_liveHeldBack.reset();
  m_liveShown = true;
  m_s.pill.showLiveText(text);
}

void DictationFlow::secureFieldAnswered() {
  if (!m_live) return;
  if (m_liveHidden || m_watch.sawSecureField) return hideLiveText(true);
  if (!m_liveHeldBack) return;
  const auto text = std::move(*m_liveHeldBack);
  m_liveHeldBack.reset();
  m_liveShown = true;
  m_s.pill.showLiveText(text);
}

void DictationFlow::hideLiveText(bool forSecureField) {
  m_liveHeldBack.reset();
  if (forSecureField) {
    if (m_liveHidden) return;
    m_liveHidden = true;
    log(LogLevel::Info, "Live text off for this dictation: secure field");
  }
  m_liveShown = false;
  m_s.pill.hideLiveText();
}

// Takes the live words off the capture thread and the pill; the caller stops or finishes them.
std::shared_ptr<LiveWords> DictationFlow::detachLiveWords() {
  if (!m_live) return nullptr;
  {
    std::lock_guard lock(m_liveSink->mutex);
    m_liveSink->live.reset();
  }
  auto live = std::move(m_live);
  m_live.reset();
  m_liveHeldBack.reset();
  m_liveShown = false;
  m_s.pill.hideLiveText();
  return live;
}

void DictationFlow::endLiveWords() {
  if (auto live = detachLiveWords()) live->stop();
}

// At the stop: the live words make one pass over the whole recording, which the transcription
// may take instead of decoding the file again. Words that were kept out of sight never stand in
// for the transcription.
void DictationFlow::finishLiveWords(bool offerFinalPass) {
  if (!m_live) return;
  if (m_liveHidden || m_liveHeldBack) {
    if (offerFinalPass)
      log(LogLevel::Info,
          "Live pass not offered: the words were kept out of the notch, so the recording is decoded in full");
    endLiveWords();
    return;
  }
  if (!offerFinalPass) {
    endLiveWords();
    return;
  }
  auto final = detachLiveWords()->finish();
  if (!final || !final->handoff) return;
  abandonPendingLiveFinal();
  m_pendingLiveFinal = std::move(final);
}

void DictationFlow::abandonPendingLiveFinal() {
  if (!m_pendingLiveFinal) return;
  auto handoff = std::move(m_pendingLiveFinal->handoff);
  m_pendingLiveFinal.reset();
  if (handoff) handoff->abandon();
}

// ---- start ----

void DictationFlow::recordKeyDown() {
  if (m_state != AppState::Idle) return;
  switch (const auto readiness = m_s.readiness()) {
    case ModelReadiness::NotDownloaded:
    case ModelReadiness::Downloading: {
      const int percent = m_s.downloadPercent ? m_s.downloadPercent() : 0;
      const std::string message = readinessMessage(readiness, percent).value_or("Speech model not ready");
      log(LogLevel::Info, "Record key: " + message + ", no recording");
      toast(message, "", 2.0);
      if (m_s.refused) m_s.refused(message);
      return;
    }
    case ModelReadiness::Loading: m_recordingWhileModelLoads = true; break;
    case ModelReadiness::Ready: m_recordingWhileModelLoads = false; break;
  }
  // The shortcut is watched from launch on, before a sound server may be up: a press without one
  // says what is missing instead of doing nothing.
  if (auto missing = m_s.recorder.missingInput()) {
    log(LogLevel::Warn, "Recorder: " + missing->logLine + "; the dictation did not start");
    toast(missing->title, missing->detail, 4.0);
    if (m_s.refused) m_s.refused(missing->title);
    return;
  }
  setState(AppState::Recording);
  m_s.pill.setState(Pill::State::Recording);
  beginCapture();
}

void DictationFlow::beginCapture() {
  const auto front = m_s.frontApp();
  m_recordingStartBundleID =
      front && front->pid != m_s.ownPid ? front->bundleID : std::optional<std::string>{};
  m_s.keeper.releasePendingBorrow("at the next dictation");
  m_watch = SecureWatch{{}, {}, false, {}, m_watch.generation + 1};
  m_transcriptIntoPasswordField = false;
  m_pendingCommandIntro.reset();
  probeField(false);
  m_transcriptLanguage.reset();
  ++m_generation;
  const Uuid token = Uuid::random();
  m_startToken = token;
  m_pendingStopWhileStarting = false;
  m_cancelConfirmDeadline.reset();
  m_peak = 0;
  m_recordingStartedAt.reset();
  m_deadInputWarned = false;
  m_longWarnShown = false;
  m_longWarnAfter = longRecordingWarnAfter();
  endLiveWords();
  abandonPendingLiveFinal();
  m_liveHidden = false;
  m_liveHeldBack.reset();
  if (m_s.liveWords) {
    const uint64_t generation = m_generation;
    m_live = m_s.liveWords([post = poster(), generation](const engines::LiveText& text) {
      post([text, generation](DictationFlow& f) {
        if (f.m_generation == generation && f.m_live) f.liveTextArrived(text);
      }, 0);
    });
    std::lock_guard lock(m_liveSink->mutex);
    m_liveSink->live = m_live;
  }
  m_s.recorder.start(
      [post = poster()](float level) { post([level](DictationFlow& f) { f.handleLevel(level); }, 0); },
      [post = poster(), token](bool ok) {
        post([ok, token](DictationFlow& f) { f.recorderDidStart(ok, token); }, 0);
      });
  post([token](DictationFlow& f) { f.watchdogFired(token); }, kWatchdogSeconds);
}

void DictationFlow::recorderDidStart(bool ok, const Uuid& token) {
  if (!m_startToken || *m_startToken != token) return;
  m_startToken.reset();
  if (m_s.microphoneOpened) m_s.microphoneOpened(ok);
  if (!ok) {
    m_pendingStopWhileStarting = false;
    if (m_s.recorder.inputStillOpening())
      failRecording("The audio system isn't answering",
                    "Quit and reopen Dorvu. If that doesn't help, restart the computer.");
    else
      failRecording("Recording failed to start", std::nullopt);
    return;
  }
  m_recordingStartedAt = m_s.main.now();
  if (m_pendingStopWhileStarting) {
    m_pendingStopWhileStarting = false;
    stopRecording();
    return;
  }
  if (m_s.tones && m_s.defaults.get(settings::kSoundsEnabled)) m_s.tones->play(Tone::On);
  if (m_s.ducker) post([](DictationFlow& f) {
      if (f.m_state == AppState::Recording) f.m_s.ducker->duck();
    }, 0.15);
}

void DictationFlow::watchdogFired(const Uuid& token) {
  if (!m_startToken || *m_startToken != token) return;
  m_startToken.reset();
  m_pendingStopWhileStarting = false;
  log(LogLevel::Warn, "Recorder: start watchdog fired — the sound server is unresponsive");
  m_s.recorder.stop();
  failRecording("The audio system isn't answering", "Nothing was recorded. Try again in a moment.");
}

void DictationFlow::failRecording(const std::string& title, const std::optional<std::string>& detail) {
  if (m_state == AppState::Idle) return;
  setState(AppState::Idle);
  m_s.pill.setState(Pill::State::Idle);
  toast(title, detail.value_or(""), detail ? 0 : 2.5);
}

void DictationFlow::handleLevel(float level) {
  if (m_state != AppState::Recording) return;
  m_peak = std::max(m_peak, level);
  m_s.pill.setLevel(level);
  checkDeadInput();
  checkLongRecording();
}

// When the transcription is expected to take about 40 s: the learnt real-time factor of the
// model, or the developer's limit. Nothing when neither is known.
std::optional<double> DictationFlow::longRecordingWarnAfter() const {
  if (DeveloperHooks::allowed()) {
    if (const double limit = m_s.defaults.get(settings::kDebugLongRecordingWarnSeconds); limit > 0) return limit;
  }
  const double factor = m_s.defaults.doubleValue("rtFactor_" + modelID(), 0);
  if (factor > 0 && std::isfinite(factor)) return 40.0 / factor;
  return std::nullopt;
}

void DictationFlow::checkDeadInput() {
  if (m_deadInputWarned || !m_recordingStartedAt) return;
  if (m_s.main.now() - *m_recordingStartedAt < kDeadInputSeconds || m_peak >= kHardZeroPeakThreshold) return;
  m_deadInputWarned = true;
  const std::string mic = m_s.recorder.microphoneName();
  log(LogLevel::Warn, "No input signal after 1.5s from " + mic + " — warning while still recording");
  toast(mic + " isn't picking anything up", "No sound is reaching Dorvu. Check the input in Settings, Recording.", 6.0);
}

void DictationFlow::checkLongRecording() {
  if (m_longWarnShown || !m_longWarnAfter) return;
  const double recorded = m_recordingStartedAt ? m_s.main.now() - *m_recordingStartedAt : 0;
  if (m_recordingStartedAt ? recorded < *m_longWarnAfter : *m_longWarnAfter > 0) return;
  m_longWarnShown = true;
  if (m_s.tones && m_s.defaults.get(settings::kSoundsEnabled)) m_s.tones->play(Tone::Notice);
  toast("Long recording",
        m_s.defaults.contains(settings::kActiveSessionID)
            ? "Transcription will take a little longer for a clip this long."
            : "Transcription will take a little longer. For longer notes, try Session mode (Ctrl+Alt+S).",
        8.0);
}

// ---- stop ----

void DictationFlow::recordKeyUp() {
  if (m_state != AppState::Recording) return;
  if (!m_startToken) {
    stopRecording();
    return;
  }
  m_pendingStopWhileStarting = true;
  m_s.pill.setState(Pill::State::Processing);
  m_s.pill.setProcessingLabel("Finishing up…");
}

void DictationFlow::toggleRecording() {
  if (m_state == AppState::Idle)
    recordKeyDown();
  else if (m_state == AppState::Recording)
    recordKeyUp();
}

void DictationFlow::stopRecording() {
  m_dictationStartedAt = m_s.main.now();
  if (m_s.ducker) m_s.ducker->restore();
  if (m_s.tones && m_s.defaults.get(settings::kSoundsEnabled)) m_s.tones->play(Tone::Off);
  if (m_live && m_watch.sawSecureField) hideLiveText(true);
  probeField(true);
  m_s.pill.setState(Pill::State::Processing);
  m_s.pill.setProcessingLabel("Transcribing…");
  const auto file = m_s.recorder.stop();
  finishLiveWords(file && m_peak >= kSilenceThreshold);
  if (!file) {
    setState(AppState::Idle);
    log(LogLevel::Error,
        "stopRecording: recorder returned nil URL with no start in flight — capture produced no file");
    toast("Recording failed. No audio captured", "", 2.5);
    return;
  }
  log(LogLevel::Info, "recording peak level " + fixed(m_peak, 2) + " (silence threshold " +
                          fixed(kSilenceThreshold, 1) + ")");
  if (m_peak >= kSilenceThreshold) {
    const auto model = engines::WhisperModel::find(modelID());
    const bool trim = !model || !model->isParakeet();
    setState(AppState::Transcribing);
    const double released = *m_dictationStartedAt;
    const std::filesystem::path path = *file;
    std::weak_ptr<DictationFlow*> weak = m_alive;
    runBlocking([weak, path, trim, released] {
      auto alive = weak.lock();
      if (!alive) return;
      (*alive)->prepareRecording(path, trim, released);
    });
    return;
  }
  if (m_peak < kHardZeroPeakThreshold) {
    const std::string mic = m_s.recorder.microphoneName();
    log(LogLevel::Warn, "Discarded recording with zero input signal (peak " + fixed(m_peak, 3) +
                            ") from " + mic + " — mic likely not live yet");
    m_s.pill.setState(Pill::State::Idle);
    toast("No signal from " + mic, "Nothing was recorded. Check the input in Settings, Recording.", 5.0);
  } else {
    log(LogLevel::Info, "Discarded silent recording — peak " + fixed(m_peak, 2) + " below threshold");
    toast("No speech detected", "", 1.5);
  }
  setState(AppState::Idle);
  std::error_code ec;
  std::filesystem::remove(*file, ec);
}

// Runs on the background queue: touches only the file and its own values, then hops back.
void DictationFlow::prepareRecording(std::filesystem::path file, bool trim, double keyReleasedAt) {
  // The header wait is bounded in real time: it sleeps this thread, whatever the main clock is.
  const auto waitStart = std::chrono::steady_clock::now();
  for (;;) {
    auto info = audio::recordingFileInfo(file);
    if (info && info->frames > 0 &&
        (info->bytesPerFrame < 1 ||
         (info->fileSize - info->frames * int64_t(info->bytesPerFrame) >= 0 &&
          info->fileSize - info->frames * int64_t(info->bytesPerFrame) <= 8192)))
      break;
    if (std::chrono::steady_clock::now() - waitStart >= std::chrono::milliseconds(150)) {
      post([name = file.filename().string()](DictationFlow& f) {
        f.log(LogLevel::Warn, "Recorder: " + name + " still had no finalized header after 150 ms");
      });
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<std::pair<LogLevel, std::string>> lines;
  if (trim) {
    auto contents = audio::readWavFile(file);
    std::string outcome;
    if (!contents || contents->channels != 1) {
      outcome = "AudioTrimmer: left recording untouched (unreadable)";
    } else {
      auto decided = AudioTrimmer::decide(contents->samples, contents->sampleRateHz);
      if (decided.removed &&
          rewriteKeeping(file, contents->samples, decided.keep, int(contents->sampleRateHz)))
        outcome = "AudioTrimmer: removed " + fixed(decided.secondsCut, 2) + " s of silent tail";
      else
        outcome = "AudioTrimmer: left recording untouched (" +
                  AudioTrimmer::reasonName(decided.removed ? AudioTrimmer::Reason::Unreadable
                                                           : decided.reason) +
                  ")";
    }
    lines.emplace_back(LogLevel::Info, outcome);
  }
  const double now = m_s.main.now();
  lines.emplace_back(LogLevel::Info,
                     "Pipeline: " + std::to_string(int64_t((now - keyReleasedAt) * 1000)) +
                         " ms from key release to handing the audio to the engine" +
                         (trim ? " (incl. silent-tail trim)" : " (no trim needed)"));
  post([file, lines](DictationFlow& f) {
    for (const auto& [level, line] : lines) f.log(level, line);
    f.transcribeRecording(file);
  });
}

void DictationFlow::cancelRecording() {
  if (m_state != AppState::Recording) return;
  m_startToken.reset();
  m_pendingStopWhileStarting = false;
  m_cancelConfirmDeadline.reset();
  m_s.recorder.cancel();
  if (m_s.ducker) m_s.ducker->restore();
  m_s.pill.dismissToast();
  m_s.pill.setState(Pill::State::Processing);
  toast("Cancelled", "", 0.8);
  setState(AppState::Idle);
}

void DictationFlow::escapePressed() {
  if (m_state != AppState::Recording) return;
  const double recorded = m_recordingStartedAt ? m_s.main.now() - *m_recordingStartedAt : 0;
  if (!m_recordingStartedAt || recorded <= 30) {
    cancelRecording();
    return;
  }
  if (m_cancelConfirmDeadline && m_s.main.now() < *m_cancelConfirmDeadline) {
    m_cancelConfirmDeadline.reset();
    cancelRecording();
    return;
  }
  m_cancelConfirmDeadline = m_s.main.now() + 1.5;
  toast("Press Esc again to discard",
        "Recording continues. This dictation is long enough that a stray Esc shouldn't lose it.", 1.5);
}

void DictationFlow::loneKeyInput(LoneKeyGesture::Input input) {
  double holdSeconds = -1;
  if (m_state == AppState::Recording && m_loneKeyHoldRecording == m_generation)
    holdSeconds = m_recordingStartedAt ? m_s.main.now() - *m_recordingStartedAt : 0;
  const auto action = m_loneKey.input(input, holdSeconds);
  using A = LoneKeyGesture::Action;
  auto perform = [](DictationFlow& f, A a) {
    switch (a) {
      case A::HoldStart:
        f.m_loneKeyHoldRecording.reset();
        if (f.m_state != AppState::Idle) return;
        f.recordKeyDown();
        if (f.m_state == AppState::Recording) f.m_loneKeyHoldRecording = f.m_generation;
        return;
      case A::HoldEnd:
        f.m_loneKeyHoldRecording.reset();
        f.recordKeyUp();
        return;
      case A::Toggle: f.toggleRecording(); return;
      case A::HoldAbort:
        if (f.m_state == AppState::Recording && f.m_loneKeyHoldRecording == f.m_generation)
          f.cancelRecording();
        f.m_loneKeyHoldRecording.reset();
        return;
      case A::None:
      case A::ArmHold: return;
    }
  };
  if (action == A::ArmHold) {
    const uint64_t press = m_loneKey.press;
    post([press, perform](DictationFlow& f) { perform(f, f.m_loneKey.holdCheck(press)); },
         LoneKeyGesture::kHoldDelay);
    return;
  }
  if (action != A::None) post([action, perform](DictationFlow& f) { perform(f, action); });
}

// ---- field probes ----

void DictationFlow::probeField(bool atStop) {
  const auto front = m_s.frontApp();
  if (atStop) {
    m_caretAtStop.reset();
    ++m_caretProbeToken;
  }
  if (!front || front->pid == m_s.ownPid) return;
  ++m_watch.pending;
  const uint64_t generation = m_watch.generation;
  const uint64_t token = m_caretProbeToken;
  const int pid = front->pid;
  std::weak_ptr<DictationFlow*> weak = m_alive;
  runBlocking([weak, pid, atStop, generation, token] {
    auto alive = weak.lock();
    if (!alive) return;
    auto look = (*alive)->m_s.field.look(pid);
    (*alive)->post([look, pid, atStop, generation, token](DictationFlow& f) {
      if (generation != f.m_watch.generation) return;
      if (look) {
        f.m_watch.latestLook = look;
        f.m_watch.sawSecureField = f.m_watch.sawSecureField || look->password;
      }
      if (atStop && token == f.m_caretProbeToken) {
        DictationSpacing::CaretAnswer answer;
        if (look && look->password)
          answer.passwordField = true;
        else if (look && look->before)
          answer.caret = DictationSpacing::Caret::after(*look->before);
        else if (look && look->caretOffset == 0)
          answer.caret = DictationSpacing::Caret::atStart();
        f.m_caretAtStop = std::make_pair(pid, answer);
      }
      if (--f.m_watch.pending == 0) {
        f.secureFieldAnswered();
        auto waiters = std::move(f.m_watch.waiters);
        for (auto& w : waiters) w();
      }
    });
  });
}

// ---- transcription ----

void DictationFlow::transcribeRecording(const std::filesystem::path& file) {
  setState(AppState::Transcribing);
  if (m_recordingWhileModelLoads && m_s.readiness() == ModelReadiness::Loading)
    toast("Speech model loading",
          "The first time on this computer can take a minute. Your words come when it's ready.", 6.0);
  m_recordingWhileModelLoads = false;
  Dispatch d;
  d.file = file;
  d.startedAt = m_s.main.now();
  if (auto info = audio::recordingFileInfo(file)) d.audioSeconds = double(info->frames) / 16000.0;
  d.modelID = modelID();
  d.language = language();
  const auto model = engines::WhisperModel::find(d.modelID);
  const std::string effective = model ? model->forcedLanguage.value_or(d.language) : d.language;
  if (m_s.dictionary) d.dictionary = m_s.dictionary(effective);
  keepDebugCopy(file);
  if (m_pendingLiveFinal) {
    auto pending = std::move(*m_pendingLiveFinal);
    m_pendingLiveFinal.reset();
    if (model && model->isParakeet()) {
      useLivePass(std::move(pending), *model, std::move(d));
      return;
    }
    // The model moved to another engine since the stop: the pass is of no use.
    if (pending.handoff) pending.handoff->abandon();
  }
  runEngine(d);
}

// A developer's copy of the recording, kept even when the transcription fails; a failure to
// copy changes nothing for the dictation.
void DictationFlow::keepDebugCopy(const std::filesystem::path& file) {
  if (m_s.debugRecordingsFolder.empty() || !m_s.defaults.get(settings::kDebugKeepRecordings)) return;
  std::error_code ec;
  (void)createPrivateFolder(m_s.debugRecordingsFolder);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::copy_file(file, m_s.debugRecordingsFolder / ("rec-" + std::to_string(seconds) + ".wav"),
                             std::filesystem::copy_options::overwrite_existing, ec);
}

void DictationFlow::runEngine(const Dispatch& d) {
  const std::string& id = d.modelID;
  const auto model = engines::WhisperModel::find(id);
  auto failWith = [&](const Error& error) {
    log(LogLevel::Warn, "TranscriptionEngineRegistry: kept audio for recovery: " +
                            d.file.filename().string());
    handleTranscription(Unexpected{error}, false, d.startedAt, id, d.audioSeconds);
  };
  if (!model) {
    log(LogLevel::Error, "TranscriptionEngineRegistry: '" + id + "' is not a known model");
    failWith(engines::unknownModelError(id));
    return;
  }
  const auto engine = m_s.engines.engine(*model);
  if (!engine) {
    log(LogLevel::Error, "TranscriptionEngineRegistry: no engine for " + id + " (" +
                             std::string(engines::rawValue(model->provider())) + ")");
    failWith(engines::noEngineError(id, model->provider()));
    return;
  }
  const std::string lang = model->forcedLanguage.value_or(d.language);
  engine->transcribe(d.file, *model, lang, d.dictionary,
                     [post = poster(), startedAt = d.startedAt, id, seconds = d.audioSeconds](Result<std::string> r) {
                       post([r = std::move(r), startedAt, id, seconds](DictationFlow& f) mutable {
                         f.handleTranscription(std::move(r), false, startedAt, id, seconds);
                       }, 0);
                     });
}

// ---- the final live pass as the transcription ----

// The pass stands in for the file's decode only when it was made with what the engine would use
// now and over exactly the file's samples; every other case decodes the file, and says why.
void DictationFlow::useLivePass(LiveFinal pending, const engines::WhisperModel& model, Dispatch d) {
  if (!pending.handoff) {
    runEngine(d);
    return;
  }
  const std::string lang = model.forcedLanguage.value_or(d.language);
  engines::DecodeSignature expected{model.id, lang, engines::ParakeetEngine::boostPhrases(d.dictionary, lang)};
  // Session dictations are not pasted into the field, so the field does not matter to them.
  if (m_s.defaults.contains(settings::kActiveSessionID)) {
    awaitLivePass(std::move(pending), std::move(expected), std::move(d));
    return;
  }
  if (m_watch.pending > 0) {
    std::weak_ptr<DictationFlow*> weak = m_alive;
    m_watch.waiters.push_back([weak, pending, expected, d] {
      if (auto alive = weak.lock()) (*alive)->livePassSecureAnswer(pending, expected, d);
    });
    return;
  }
  livePassSecureAnswer(std::move(pending), std::move(expected), std::move(d));
}

void DictationFlow::livePassSecureAnswer(LiveFinal pending, engines::DecodeSignature expected, Dispatch d) {
  if (m_watch.sawSecureField) {
    pending.handoff->abandon();
    log(LogLevel::Info, "Live pass not reused: the words go into a password field, so the recording is decoded in full");
    runEngine(d);
    return;
  }
  awaitLivePass(std::move(pending), std::move(expected), std::move(d));
}

void DictationFlow::awaitLivePass(LiveFinal pending, engines::DecodeSignature expected, Dispatch d) {
  Executor& queue = m_s.livePassQueue ? *m_s.livePassQueue : sharedLivePassQueue();
  Scheduler* main = &m_s.main;
  const double waitStart = main->now();
  pending.handoff->wait(queue, kLivePassWait,
                        [live = std::move(pending.signature), expected = std::move(expected), d = std::move(d),
                         waitStart, main, post = poster()](std::optional<engines::FinalPass> pass) {
                          decideLivePassReuse(std::move(pass), live, expected, d, waitStart, *main, post);
                        });
}

// Runs on the live-pass queue: the file is read and compared there, never on the main thread.
void DictationFlow::decideLivePassReuse(std::optional<engines::FinalPass> pass, const engines::DecodeSignature& live,
                                        const engines::DecodeSignature& expected, const Dispatch& d,
                                        double waitStart, Scheduler& main, const FlowPoster& post) {
  auto decodeInFull = [&](const std::string& line) {
    post([line, d](DictationFlow& f) {
      f.log(LogLevel::Info, line);
      f.runEngine(d);
    }, 0);
  };
  if (!pass) {
    decodeInFull("Live pass not reused: none covered the whole recording (longer than a window, or it failed)");
    return;
  }
  std::optional<std::string> reason;
  if (live != expected) {
    reason = "model, language or dictionary changed";
  } else {
    auto samples = sonvexa::AudioConverter().resampleAudioFile(d.file);
    const bool same = samples && samples->size() == pass->samples.size() &&
                      (samples->empty() ||
                       std::memcmp(samples->data(), pass->samples.data(), samples->size() * sizeof(float)) == 0);
    if (!same) reason = "its samples differ from the file";
  }
  if (reason) {
    decodeInFull("Live pass not reused: " + *reason);
    return;
  }
  const double waited = main.now() - waitStart;
  std::error_code ec;
  std::filesystem::remove(d.file, ec);  // as an engine does after a decode; a failure changes nothing
  const std::string line =
      std::string("Reused the live pass as the transcription (") +
      (pass->wasLastLivePass ? "the last live pass covered every sample"
                             : "one pass over the whole recording, started at key release") +
      "): waited " + std::to_string(milliseconds(waited)) + " ms instead of a " +
      std::to_string(milliseconds(pass->decodeSeconds)) + " ms decode, saved ~" +
      std::to_string(std::max<int64_t>(0, milliseconds(pass->decodeSeconds) - milliseconds(waited))) + " ms, " +
      fixed(double(pass->samples.size()) / 16000.0, 1) + " s of audio";
  post([line, text = std::move(pass->text), d](DictationFlow& f) {
    f.log(LogLevel::Info, line);
    f.handleTranscription(text, true, d.startedAt, d.modelID, d.audioSeconds);
  }, 0);
}

void DictationFlow::handleTranscription(Result<std::string> result, bool reusedLivePass, double startedAt,
                                        const std::string& modelID, std::optional<double> audioSeconds) {
  if (!result) {
    toast("Transcription failed. Try again", "", 2.0);
    setState(AppState::Idle);
    log(LogLevel::Warn, "Transcription Failed: " + result.error().message);
    return;
  }
  // A reused pass took no decode now; its time would teach the model a speed it does not have.
  if (!reusedLivePass && audioSeconds && m_s.learnSpeed)
    m_s.learnSpeed(modelID, *audioSeconds, m_s.main.now() - startedAt);
  if (trimmed(*result).empty()) {
    toast("Nothing captured", "", 1.5);
    setState(AppState::Idle);
    return;
  }
  handleTranscript(*result, audioSeconds.value_or(0));
}

// ---- secure field and text steps ----

void DictationFlow::handleTranscript(const std::string& text, double audioSeconds) {
  if (m_commandContext) {
    runRewrite(text, audioSeconds);
    return;
  }
  if (const auto test = m_s.captureIsTest ? m_s.captureIsTest() : std::nullopt; test && m_s.captured) {
    // No mode, no clean-up, no paste and no history: the words go back to the modes page.
    const std::string lang = language();
    m_s.captured(trimmed(prepareCaptureText(text, lang, dictionaryPass(lang, false), *test,
                                            m_s.defaults.get(settings::kDictationCommandsEnabled))));
    return;
  }
  if (m_s.defaults.contains(settings::kActiveSessionID)) {
    prepareText(text, audioSeconds);
    return;
  }
  const double checkStart = m_s.main.now();
  const bool probeOut = m_watch.pending > 0;
  auto decide = [text, audioSeconds, checkStart, probeOut](DictationFlow& f) {
    if (probeOut)
      f.log(LogLevel::Info, "Secure field: waited " +
                                std::to_string(int64_t((f.m_s.main.now() - checkStart) * 1000)) +
                                " ms for the focused field");
    if (f.m_watch.sawSecureField)
      f.pasteIntoSecureField(text, audioSeconds);
    else
      f.prepareText(text, audioSeconds);
  };
  if (m_watch.pending > 0) {
    std::weak_ptr<DictationFlow*> weak = m_alive;
    m_watch.waiters.push_back([weak, decide] {
      if (auto alive = weak.lock()) decide(**alive);
    });
    return;
  }
  decide(*this);
}

void DictationFlow::pasteIntoSecureField(const std::string& text, double audioSeconds) {
  log(LogLevel::Info, "Dictation into a secure field: pasted as dictated, nothing sent");
  m_transcriptIntoPasswordField = true;
  const std::string t = trimmed(text);
  const ModeRef mode = m_s.dictationMode();
  const bool raw = mode == ModeRef::builtIn(ai::CleanupMode::Raw);
  deliver(t, t, "Raw",
          raw ? std::optional<std::string>{} : std::optional<std::string>{"Password field: pasted as said"},
          audioSeconds, false);
}

DictationFlow::DictionaryPass DictationFlow::dictionaryPass(const std::string& lang, bool countUse) const {
  if (m_s.applyDictionary)
    return [this, lang, countUse](const std::string& t) { return m_s.applyDictionary(t, lang, countUse); };
  auto entries = m_s.dictionary ? m_s.dictionary(lang) : std::vector<DictionaryEntry>{};
  return [lang, entries = std::move(entries)](const std::string& t) {
    return ReplacementEngine::apply(t, lang, entries, {}).text;
  };
}

void DictationFlow::prepareText(const std::string& text, double audioSeconds) {
  const std::string lang = language();
  auto prepared = prepareDictatedText(text, lang, dictionaryPass(lang, true),
                                      m_s.defaults.get(settings::kDictationCommandsEnabled), m_s.tryVoiceAction);
  if (prepared.endedAsVoiceAction) {
    setState(AppState::Idle);
    return;
  }
  m_pendingCommandIntro = prepared.firstCommand;
  const std::string ready = trimmed(prepared.text);
  if (ready.empty()) {
    toast("Nothing left to paste", "", 1.5);
    setState(AppState::Idle);
    return;
  }
  const ModeRef mode = m_s.dictationMode();
  if (!hasWords(ready) || mode == ModeRef::builtIn(ai::CleanupMode::Raw)) {
    deliver(text, ready, "Raw", std::nullopt, audioSeconds, false);
    return;
  }
  routeCleanup(text, ready, lang, audioSeconds);
}

// ---- clean-up routes ----

void DictationFlow::deliverAsDictated(const std::string& raw, const std::string& text,
                                      double audioSeconds, const std::optional<std::string>& notice,
                                      bool toastShown) {
  deliver(raw, text, "Raw", notice, audioSeconds, toastShown);
}

void DictationFlow::routeCleanup(const std::string& raw, const std::string& text,
                                 const std::string& lang, double audioSeconds) {
  const ModeRef mode = m_s.dictationMode();
  const bool localMode = m_s.defaults.get(settings::kLocalModeEnabled);
  const std::string title = m_s.defaults.contains(settings::kActiveSessionID) ? "Added as dictated"
                                                                     : "Pasted as dictated";
  std::vector<std::string> vocabulary;
  if (m_s.dictionary)
    for (const auto& e : m_s.dictionary(lang)) vocabulary.push_back(e.term);
  if (auto id = mode.customId()) {
    auto custom = m_s.findCustomMode ? m_s.findCustomMode(*id) : std::nullopt;
    if (!custom) {
      log(LogLevel::Warn, "Custom mode gone before it ran; pasting as dictated");
      deliver(raw, text, "Raw", std::nullopt, audioSeconds, false);
      return;
    }
    if (localMode) {
      log(LogLevel::Info, "Cleanup route: rawLocalMode (custom mode)");
      toast("Local Mode is on", "Pasted raw. Turn it off in Settings for AI cleanup.", 4);
      deliverAsDictated(raw, text, audioSeconds, std::nullopt, true);
      return;
    }
    log(LogLevel::Info, "Cleanup route: cloud (custom mode)");
    setState(AppState::Cleaning);
    std::string name = custom->name;
    if (name.size() >= 15) name = name.substr(0, 13);
    m_s.pill.setProcessingLabel("Writing as " + name + "…");
    ai::CustomModeText modeText;
    modeText.instruction = custom->instruction;
    std::string exampleOutputs;
    for (const auto& e : custom->examples) {
      modeText.examples.push_back({e.said, e.written});
      exampleOutputs += e.written + "\n";
    }
    const std::string key = mode.storageKey();
    m_s.cleanup.custom(text, modeText, vocabulary,
                       [post = poster(), raw, text, audioSeconds, key, exampleOutputs,
                        custom = *custom](ai::CleanupOutcome o) {
                         post([o, raw, text, audioSeconds, key, exampleOutputs, custom](DictationFlow& f) {
                           if (!ai::succeeded(o)) {
                             const auto& error = std::get<ai::CleanupError>(o);
                             const auto err = error.pillText();
                             f.log(LogLevel::Warn, "Custom mode failed (" + err +
                                                       ") — falling back to raw text");
                             f.deliver(raw, text, "Raw", err, audioSeconds, false);
                             if (f.m_s.customModeFailed) f.m_s.customModeFailed(error);
                             return;
                           }
                           auto d = ai::chooseDelivery(text, o, {exampleOutputs, true, false});
                           if (!d.usedAnswer)
                             f.log(LogLevel::Warn, "Custom mode answer refused — pasting as dictated");
                           f.deliver(raw, d.text, d.usedAnswer ? key : "Raw", d.reason, audioSeconds,
                                     false);
                           if (d.usedAnswer && f.m_s.customModeProcessed) f.m_s.customModeProcessed(custom);
                         }, 0);
                       });
    return;
  }

  const ai::CleanupMode builtIn = *mode.builtInMode();
  const std::string modeName = ai::rawValue(builtIn);
  const CleanupRoute route =
      resolveCleanupRoute(builtIn, [this, &lang] { return m_s.cleanup.localAvailability(lang); }, m_s.defaults);
  log(LogLevel::Info, "Cleanup route: " + routeLogName(route) + " (" + modeName + ")");

  using Route = CleanupRoute::Kind;
  if (route.kind == Route::Raw) {
    deliver(raw, text, modeName, std::nullopt, audioSeconds, false);
  } else if (route.kind == Route::RawLocalMode) {
    toast("Local Mode is on", "Pasted raw. Turn it off in Settings for AI cleanup.", 4);
    deliverAsDictated(raw, text, audioSeconds, std::nullopt, true);
  } else if (route.kind == Route::RawLocalUnavailable) {
    ai::LocalCleanupError err;
    err.kind = ai::LocalCleanupError::Kind::Unavailable;
    err.availability = m_s.cleanup.localAvailability(lang);
    toast(title, err.reason(), 4);
    deliverAsDictated(raw, text, audioSeconds, std::nullopt, true);
  } else if (route.kind == Route::Cloud) {
    setState(AppState::Cleaning);
    m_s.pill.setProcessingLabel(cloudCleanupLabel(builtIn));
    m_s.cleanup.cloud(text, builtIn, vocabulary,
                      [post = poster(), raw, text, audioSeconds, modeName](ai::CleanupOutcome o) {
                        post([o, raw, text, audioSeconds, modeName](DictationFlow& f) {
                          if (!ai::succeeded(o)) {
                            const auto err = std::get<ai::CleanupError>(o).pillText();
                            f.log(LogLevel::Warn, "Cleanup failed (" + err + ") — falling back to raw text");
                            f.deliver(raw, text, "Raw", err, audioSeconds, false);
                            return;
                          }
                          auto d = ai::chooseDelivery(text, o, {});
                          f.deliver(raw, d.text, d.usedAnswer ? modeName : "Raw", d.reason,
                                    audioSeconds, false);
                        }, 0);
                      });
  } else {
    setState(AppState::Cleaning);
    m_s.cleanup.local(text, lang, [post = poster(), raw, text, audioSeconds, title](ai::LocalCleanupOutcome o) {
      post([o, raw, text, audioSeconds, title](DictationFlow& f) {
        if (auto* answer = std::get_if<std::string>(&o)) {
          f.deliver(raw, *answer, "Cleanup", std::nullopt, audioSeconds, false);
          return;
        }
        const auto& err = std::get<ai::LocalCleanupError>(o);
        f.log(LogLevel::Info, "Local cleanup: " + err.logDescription() + " — pasting as dictated");
        f.toast(title, err.reason(), 4);
        f.deliverAsDictated(raw, text, audioSeconds, std::nullopt, true);
      }, 0);
    });
  }
}

// ---- delivery ----

bool DictationFlow::pasteFromClipboard(PasteWay way, const std::string& text, const std::string& app,
                                       double readDelay, bool ownWindow) {
  const auto within = std::chrono::milliseconds(int64_t(readDelay * 1000));
  const auto outcome = pasteInto(way, text, m_s.keys, m_s.keeper.clipboard(), within, {}, ownWindow);
  if (outcome.pasted) {
    log(LogLevel::Info, "Paste into " + app + ": " + outcome.how);
    return true;
  }
  log(LogLevel::Warn, "pasteFromClipboard: no paste into " + app + " (" + outcome.how +
                          ") — text remains on clipboard");
  const std::string chord = way == PasteWay::PrimaryShiftInsert ? "Ctrl+Shift+V" : pasteWayName(way);
  toast("Couldn't auto-paste: " + chord + " manually", "", 1.5);
  return false;
}

void DictationFlow::deliver(const std::string& raw, const std::string& text,
                            const std::string& modeName, const std::optional<std::string>& noticeIn,
                            double duration, bool toastShown) {
  std::optional<std::string> notice = noticeIn;
  if (m_dictationStartedAt)
    log(LogLevel::Info, "Pipeline: " +
                            std::to_string(int64_t((m_s.main.now() - *m_dictationStartedAt) * 1000)) +
                            " ms total, key release to text ready (" + modelID() + ")");
  m_dictationStartedAt.reset();
  const std::string lang = m_transcriptLanguage.value_or(language());
  m_transcriptLanguage.reset();
  const auto look = m_watch.latestLook;
  bool secure = m_watch.sawSecureField || m_transcriptIntoPasswordField;
  m_watch = SecureWatch{{}, {}, false, {}, m_watch.generation + 1};
  m_transcriptIntoPasswordField = false;
  const auto caret = std::move(m_caretAtStop);
  m_caretAtStop.reset();
  const uint64_t token = m_caretProbeToken++;
  (void)token;

  HistoryEntry entry;
  entry.id = Uuid::random().str();
  entry.timestamp = std::chrono::system_clock::now();
  entry.durationSeconds = duration;
  entry.rawText = raw;
  entry.cleanText = text;
  entry.languageDetected = lang;
  if (m_s.defaults.get(settings::kLocalModeEnabled)) entry.localOnly = true;
  entry.appBundleID = m_recordingStartBundleID;
  entry.modeName = modeName;

  // A rewrite goes over its selection even while a session collects the dictations.
  if (m_s.defaults.contains(settings::kActiveSessionID) && !m_commandContext) {
    entry.sessionID = m_s.defaults.get(settings::kActiveSessionID);
    m_s.history.append(entry);
    if (m_s.countDictation) m_s.countDictation(modeName, m_recordingStartBundleID, raw, duration);
    const size_t count = m_s.history.sessionCount(*entry.sessionID);
    if (toastShown)
      m_s.pill.setState(Pill::State::Idle);
    else
      toast("Added to session (" + std::to_string(count) + ")", "", 1.4);
    setState(AppState::Idle);
    return;
  }

  const auto front = m_s.frontApp();
  auto outcome = "same";
  if (!look || !front) {
    outcome = "unknown";
  } else if (front->pid != look->pid) {
    outcome = "otherApp";
  } else if (!look->element.empty() && front->pid != m_s.ownPid) {
    const auto current = m_s.field.look(front->pid);
    if (current && !current->element.empty() && current->element != look->element)
      outcome = "otherField";
  }
  const bool focusMoved = std::string(outcome) == "otherApp" || std::string(outcome) == "otherField";
  if (focusMoved)
    log(LogLevel::Info, std::string("Focus moved before the paste (") + outcome +
                            "): the dictation waits on the clipboard");

  if (!secure && look && front && look->pid == front->pid) secure = look->password;
  const bool store = !secure;
  // A password field never waits on the clipboard: the paste goes out and the loan is given
  // back right after it, so the secret does not linger for a manual paste.
  const bool waitManual = false;
  if (secure) log(LogLevel::Info, "Dictation into a secure field, not saved");

  DictationSpacing::PasteInput spacingIn;
  spacingIn.text = text;
  spacingIn.caretAtStop = caret;
  if (front) {
    spacingIn.frontmostPID = front->pid;
    spacingIn.frontmostBundleID = front->bundleID;
  }
  spacingIn.secureField = secure;
  spacingIn.commandMode = m_commandContext.has_value();
  auto [spaced, decision] = DictationSpacing::decideAtPaste(spacingIn);
  log(LogLevel::Info, "Dictation spacing: app=" +
                          (front && front->bundleID ? *front->bundleID : std::string("unknown")) +
                          " decision=" + DictationSpacing::summary(decision, text));

  const auto frontNow = m_s.frontApp();
  const auto bundle = frontNow ? frontNow->bundleID : std::optional<std::string>{};
  const auto kind = ClipboardKeeper::targetKind(bundle, false);
  const auto way = pasteWay(bundle);
  const bool ownWindow = frontNow && frontNow->pid == m_s.ownPid;
  std::function<bool()> paste;
  if (!focusMoved) {
    std::weak_ptr<DictationFlow*> weak = m_alive;
    paste = [weak, way, ownWindow, spaced = spaced, app = bundle.value_or("unknown app"),
             delay = ClipboardKeeper::readDelay(kind)] {
      auto alive = weak.lock();
      return alive ? (*alive)->pasteFromClipboard(way, spaced, app, delay, ownWindow) : false;
    };
  }
  // Stored before the paste, which may wait for the target to read: the history does not lag
  // behind the text in the field.
  if (store)
    m_s.history.append(entry);
  else
    m_s.history.addToLifetimeStatistics(entry);
  const auto [id, plan] = m_s.keeper.borrow(
      spaced, afterDictating(m_s.defaults) == AfterDictating::LeaveDictation, kind, secure,
      waitManual || focusMoved, paste);
  if (auto* leave = std::get_if<ClipboardKeeper::Leave>(&plan);
      leave && leave->reason == ClipboardKeeper::LeaveReason::ReadsTooLate)
    log(LogLevel::Info, "Clipboard kept the dictation: " + bundle.value_or("unknown app") +
                            " reads the clipboard too late to give it back");

  const auto* notPasted = std::get_if<ClipboardKeeper::Leave>(&plan);
  const bool landed = !(notPasted && (notPasted->reason == ClipboardKeeper::LeaveReason::PasteNotPosted ||
                                      notPasted->reason == ClipboardKeeper::LeaveReason::WriteFailed));
  // Counted also for a password field: only numbers, never the text. A dictation that did not
  // land is no use of the application it was meant for.
  if (m_s.countDictation)
    m_s.countDictation(modeName, landed ? m_recordingStartBundleID : std::nullopt, raw, duration);

  if (auto* leave = std::get_if<ClipboardKeeper::Leave>(&plan);
      leave && (leave->reason == ClipboardKeeper::LeaveReason::PasteNotPosted ||
                leave->reason == ClipboardKeeper::LeaveReason::WriteFailed)) {
    m_s.keeper.settle(id);
    if (m_undoableExpiresAt) clearUndoable();
    if (leave->reason == ClipboardKeeper::LeaveReason::WriteFailed) {
      m_s.pill.setState(Pill::State::Idle);
      toast("Couldn't paste", "The clipboard could not be written. Please try again.", 4);
    } else if (focusMoved) {
      toast(notice.value_or("On the clipboard"),
            "You moved on, so it wasn't pasted. Press Ctrl + V.", 3.5);
    }
    setState(AppState::Idle);
    return;
  }

  m_undoableNoteID.reset();
  m_undoableBorrowID = id;
  m_undoableHistoryID = store ? std::optional<std::string>{entry.id} : std::nullopt;
  m_undoableReminderID.reset();
  m_undoableNoteID.reset();
  const auto commandIntro = std::exchange(m_pendingCommandIntro, std::nullopt);
  openUndoWindow();

  if (notice) {
    toast(toastShown ? "✓" : *notice, "", toastShown ? 0.5 : 2);
  } else {
    playDoneSound();
    if (toastShown) {
      toast("✓", "", 0.5);
    } else if (!m_s.defaults.get(settings::kFirstPasteToastShown)) {
      m_s.defaults.put(settings::kFirstPasteToastShown, true);
      toast("✓ pasted into " + (front && !front->name.empty() ? front->name : std::string("active app")),
            "", 1.8);
    } else {
      toast("✓", "", 0.5);
    }
  }
  setState(AppState::Idle);
  if (!secure && m_s.delivered) m_s.delivered(text);
  // A password field's dictation is not stored and invites no prompt.
  if (store && m_s.afterPaste) m_s.afterPaste(AfterPaste{commandIntro, !notice && !toastShown, id});
}

// ---- rewriting a selection ----

namespace {
constexpr const char* kRewriteNeedsCloud = "Rewrite needs cloud (off in Local Mode)";
}

bool DictationFlow::beginCommandMode(const std::string& selection) {
  if (m_state != AppState::Idle) return false;
  if (m_s.defaults.get(settings::kLocalModeEnabled)) {
    toast(kRewriteNeedsCloud, "", 2);
    return false;
  }
  m_commandContext = selection;
  recordKeyDown();
  if (m_state == AppState::Recording) return true;
  m_commandContext.reset();
  return false;
}

void DictationFlow::runRewrite(const std::string& text, double audioSeconds) {
  const std::string lang = language();
  const std::string instruction = dictionaryPass(lang, true)(text);
  // Local Mode may have been switched on while the instruction was said: nothing leaves.
  if (m_s.defaults.get(settings::kLocalModeEnabled)) {
    toast(kRewriteNeedsCloud, "", 2);
    setState(AppState::Idle);
    return;
  }
  setState(AppState::Cleaning);
  m_s.pill.setProcessingLabel("Rewriting…");
  std::vector<std::string> vocabulary;
  for (const auto& e : m_s.dictionary ? m_s.dictionary(lang) : std::vector<DictionaryEntry>{})
    vocabulary.push_back(e.term);
  const double sent = m_s.main.now();
  m_s.cleanup.rewrite(*m_commandContext, instruction, vocabulary,
                      [post = poster(), instruction, audioSeconds, sent](ai::CleanupOutcome o) {
                        post([o, instruction, audioSeconds, sent](DictationFlow& f) {
                          f.log(LogLevel::Info, "Claude call (Rewrite): " +
                                                    std::to_string(int64_t((f.m_s.main.now() - sent) * 1000)) +
                                                    " ms" + (ai::succeeded(o) ? "" : ", failed"));
                          f.finishRewrite(o, instruction, audioSeconds);
                        }, 0);
                      });
}

void DictationFlow::finishRewrite(const ai::CleanupOutcome& outcome, const std::string& instruction,
                                  double audioSeconds) {
  if (!ai::succeeded(outcome)) {
    const std::string message = std::get<ai::CleanupError>(outcome).pillText();
    log(LogLevel::Warn, "Rewrite failed: " + message);
    toast(message.empty() ? "Rewrite failed" : message, "", 2);
    setState(AppState::Idle);
    return;
  }
  deliver(instruction, std::get<std::string>(outcome), "Rewrite", std::nullopt, audioSeconds, false);
}

void DictationFlow::capturedToIdle() {
  toast("✓", "", 0.5);
  setState(AppState::Idle);
}

// ---- undo ----

bool DictationFlow::undoWindowOpen() const {
  return m_undoableExpiresAt && m_s.main.now() < *m_undoableExpiresAt;
}

void DictationFlow::openUndoWindow() {
  m_undoableExpiresAt = m_s.main.now() + kUndoWindow;
  const uint64_t timer = ++m_undoTimer;
  post([timer](DictationFlow& f) {
    if (f.m_undoTimer == timer) f.undoWindowEnded();
  }, kUndoWindow);
}

void DictationFlow::clearUndoable() {
  m_undoableBorrowID.reset();
  m_undoableHistoryID.reset();
  m_undoableReminderID.reset();
  m_undoableNoteID.reset();
  m_undoableExpiresAt.reset();
  ++m_undoTimer;  // the pending timer finds another number and does nothing
}

void DictationFlow::undoWindowEnded() {
  if (m_undoableBorrowID) m_s.keeper.settle(*m_undoableBorrowID);
  clearUndoable();
}

void DictationFlow::undoShortcut() {
  if (undoWindowOpen())
    undoLastDictation();
  else
    toast("Nothing to undo", "Ctrl + Alt + Z undoes a dictation for 10 seconds after it lands.", 2.5);
}

double DictationFlow::clockNow() const { return m_s.main.now(); }

void DictationFlow::playDoneSound() {
  if (m_s.tones && m_s.defaults.get(settings::kSoundsEnabled) && m_s.defaults.get(settings::kDoneSoundEnabled))
    m_s.tones->play(Tone::Done);
}

bool DictationFlow::armOutcomeUndo(UndoableOutcome kind, const std::string& id, std::optional<double> requestedAt) {
  // An outcome that took a while (the reminder service answers later) does not push aside a
  // window that a newer dictation or outcome opened meanwhile.
  if (requestedAt && m_undoableExpiresAt && *m_undoableExpiresAt - kUndoWindow > *requestedAt) return false;
  if (m_undoableBorrowID) m_s.keeper.settle(*m_undoableBorrowID);
  clearUndoable();
  (kind == UndoableOutcome::Reminder ? m_undoableReminderID : m_undoableNoteID) = id;
  m_undoableExpiresAt = m_s.main.now() + kUndoWindow;
  const uint64_t timer = m_undoTimer;
  post([timer](DictationFlow& f) {
    if (f.m_undoTimer == timer) f.clearUndoable();
  }, kUndoWindow);
  return true;
}

void DictationFlow::clearUndoableReminder(const std::string& id) {
  if (m_undoableReminderID == id) clearUndoable();
}

void DictationFlow::undoLastDictation() {
  if (!undoWindowOpen()) return;
  if (m_undoableReminderID || m_undoableNoteID) {
    const auto kind = m_undoableReminderID ? UndoableOutcome::Reminder : UndoableOutcome::Note;
    const std::string id = m_undoableReminderID ? *m_undoableReminderID : *m_undoableNoteID;
    clearUndoable();
    if (m_s.undoOutcome) m_s.undoOutcome(kind, id);
    return;
  }
  if (!m_s.keys.post(x11::EditKey::Undo)) {
    log(LogLevel::Warn, "performUndo: failed to synthesize Ctrl+Z keystroke");
    toast("Undo failed", "", 1.5);
    return;
  }
  if (m_undoableBorrowID) {
    const Uuid id = *m_undoableBorrowID;
    post([id](DictationFlow& f) { f.m_s.keeper.dictationUndone(id); }, 0.12);
  }
  if (m_undoableHistoryID) m_s.history.remove(*m_undoableHistoryID);
  toast("Undone", "The pasted text was taken back.", 2);
  clearUndoable();
}

}  // namespace dorvu::dictation
