#include "dictation/dictation_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>
#include <utility>

#include "audio/float_wav_writer.h"
#include "dictation/internal/flow_text.h"
#include "dictation/setting_keys.h"
#include "engines/speech_model.h"
#include "modes/audio_trimmer.h"
#include "modes/debug_mode_capture_file.h"
#include "modes/developer_hooks.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"

// The capture: the record key, the recorder's start and stop, the live words on the pill and the
// field probes that run while the user speaks, up to the recording handed on for transcription.
namespace dorvu::dictation {
using internal::fixed;

namespace {

constexpr LazyText kNotAnswering = kAudioNotAnswering;
constexpr LazyText kKeptOffDiskDetail =
    i18ncLazy("Pill toast detail",
              "Dorvu kept this dictation in memory and transcribes it all the same. Free some space where Dorvu "
              "keeps its data, so that what you record is saved.");

// Rewrites the recording with its first `keep` samples through a temporary file and a rename,
// so that a reader never sees half a file.
bool rewriteKeeping(const std::filesystem::path& file, const std::vector<float>& samples, size_t keep, int rate) {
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

constexpr double kWarnAtProcessingSeconds = 40;
// The red of the warning that a second Esc discards a long dictation.
constexpr AccentColor kDiscardWarningTint{0.9, 0.45, 0.35};
// The long recording's amber.
constexpr AccentColor kLongRecordingTint = kWaitTint;

std::optional<double> storedDouble(const UserDefaults& defaults, const std::string& key) {
  auto value = defaults.value(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// Seconds of processing per second of audio, as the families roughly run on a laptop CPU.
double estimatedRealTimeFactor(const std::string& model) {
  using Family = engines::WhisperModel::ModelFamily;
  const auto found = engines::WhisperModel::find(model);
  if (!found) return 0.08;
  if (found->family == Family::Revovuvavo) return 0.007;
  if (found->family == Family::Ultra) return 0.006;
  if (found->size == "large") return 0.3;
  if (found->size == "medium") return 0.18;
  return 0.08;
}

}  // namespace

std::optional<double> longRecordingWarnSeconds(const UserDefaults& defaults) {
  if (auto forced = storedDouble(defaults, settings::kDebugLongRecordingWarnSeconds.key()); forced && *forced > 0)
    return forced;
  const std::string model = defaults.get(settings::kWhisperModel);
  if (auto learned = storedDouble(defaults, "rtFactor_" + model); learned && *learned > 0) {
    const double seconds = kWarnAtProcessingSeconds / *learned;
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
  }
  // Before the first dictation with this model the warning still comes, from the estimate.
  return kWarnAtProcessingSeconds / estimatedRealTimeFactor(model);
}

std::optional<std::string> readinessMessage(ModelReadiness r, int percent) {
  switch (r) {
    case ModelReadiness::Downloading: return i18nc("Pill message", "Speech model downloading, %1 %", percent);
    case ModelReadiness::NotDownloaded: return i18nc("Pill message", "Speech model not downloaded yet");
    case ModelReadiness::Loading: return i18nc("Pill message", "Speech model loading");
    case ModelReadiness::Ready: return std::nullopt;
  }
  return std::nullopt;
}

DictationCapture::DictationCapture(Services services) : m_s(std::move(services)) {
  m_s.watch.onAnswered([this] { secureFieldAnswered(); });
  m_s.recorder.setSamplesSink([sink = m_liveSink](const std::vector<float>& samples) {
    std::shared_ptr<LiveWords> live;
    {
      std::lock_guard lock(sink->mutex);
      live = sink->live;
    }
    if (live) live->append(samples);
  });
}

void DictationCapture::toast(const std::string& title, const std::string& detail, double seconds) {
  m_s.pill.showToast(title, detail, seconds);
}

void DictationCapture::toast(const std::string& title, const std::string& detail, double seconds,
                             const std::string& symbol, const std::optional<AccentColor>& tint) {
  m_s.pill.showMarkedToast(title, detail, seconds, symbol, tint);
}

std::string DictationCapture::modelID() const { return m_s.defaults.get(settings::kWhisperModel); }

double DictationCapture::now() const { return m_s.post.main().now(); }

void DictationCapture::takeOrigin() {
  const auto front = m_s.frontApp();
  m_origin.appBundleID = front && front->pid != m_s.ownPid ? front->bundleID : std::optional<std::string>{};
  m_origin.keyReleasedAt.reset();
  m_s.keeper.releasePendingBorrow("at the next dictation");
  m_s.watch.restart();
}

void DictationCapture::beginWithoutRecording() {
  takeOrigin();
  m_s.watch.probe(true);
  ++m_generation;
}

RecordingOrigin DictationCapture::originForDelivery() {
  RecordingOrigin origin = m_origin;
  m_origin.keyReleasedAt.reset();
  return origin;
}

// ---- live words ----

// Live words go on the pill only once the field is known not to be a password field; until then
// the newest text waits, and a password field keeps them off for the rest of the dictation.
void DictationCapture::liveTextArrived(const engines::LiveText& text) {
  if (m_liveHidden || m_s.watch.sawSecureField()) return hideLiveText(true);
  if (m_s.watch.waiting()) {
    m_liveHeldBack = text;
    return;
  }
  m_liveHeldBack.reset();
  m_liveShown = true;
  m_s.pill.showLiveText(text);
}

void DictationCapture::secureFieldAnswered() {
  if (!m_live) return;
  if (m_liveHidden || m_s.watch.sawSecureField()) return hideLiveText(true);
  if (!m_liveHeldBack) return;
  const auto text = std::move(*m_liveHeldBack);
  m_liveHeldBack.reset();
  m_liveShown = true;
  m_s.pill.showLiveText(text);
}

void DictationCapture::hideLiveText(bool forSecureField) {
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
std::shared_ptr<LiveWords> DictationCapture::detachLiveWords() {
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

void DictationCapture::endLiveWords() {
  if (auto live = detachLiveWords()) live->stop();
}

// At the stop: the live words make one pass over the whole recording, which the transcription
// may take instead of decoding the file again. Words that were kept out of sight never stand in
// for the transcription.
void DictationCapture::finishLiveWords(bool offerFinalPass) {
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

void DictationCapture::abandonPendingLiveFinal() {
  if (!m_pendingLiveFinal) return;
  auto handoff = std::move(m_pendingLiveFinal->handoff);
  m_pendingLiveFinal.reset();
  if (handoff) handoff->abandon();
}

// ---- start ----

void DictationCapture::recordKeyDown() {
  if (m_s.recordKeyPressed) m_s.recordKeyPressed();
  if (m_s.state != AppState::Idle) return;
  if (m_s.capturingSelection && m_s.capturingSelection()) {
    toast(i18nc("Pill message", "Finish the current dictation first"), "", 2.0);
    return;
  }
  switch (const auto readiness = m_s.readiness()) {
    case ModelReadiness::NotDownloaded:
    case ModelReadiness::Downloading: {
      const int percent = m_s.downloadPercent ? m_s.downloadPercent() : 0;
      const std::string message =
          readinessMessage(readiness, percent).value_or(i18nc("Pill message", "Speech model not ready"));
      log(LogLevel::Info, "Record key: " + message + ", no recording");
      toast(message, "", 2.0);
      if (m_s.refused) m_s.refused(message);
      return;
    }
    case ModelReadiness::Loading: m_whileModelLoads = true; break;
    case ModelReadiness::Ready: m_whileModelLoads = false; break;
  }
  m_s.setState(AppState::Recording);
  m_s.pill.setState(Pill::State::Recording);
  beginCapture();
}

void DictationCapture::beginCapture() {
  // A developer's prepared file stands in for the microphone in a capture for the modes pages.
  std::optional<std::vector<float>> replay;
  if (m_s.modeCaptureActive && m_s.modeCaptureActive()) {
    auto source = DebugModeCaptureFile::forDictationStart(
        true, DeveloperHooks::allowed(), m_s.defaults, [this](DorvuLogger::Level level, const std::string& line) {
          internal::logTo(m_s.log, static_cast<LogLevel>(level), line);
        });
    if (std::holds_alternative<DebugModeCaptureFile::StartFailed>(source)) {
      m_s.post([this] { failRecording(i18nc("Pill toast title", "Recording failed to start"), std::nullopt); });
      return;
    }
    if (auto* r = std::get_if<DebugModeCaptureFile::Replay>(&source)) replay = std::move(r->samples);
  }
  takeOrigin();
  m_s.watch.probe(false);
  ++m_generation;
  // As the last start found it; the recorder's answer to this one may correct it.
  m_pillMicrophone = {m_s.recorder.microphoneName(), m_s.recorder.microphoneMismatch()};
  m_s.pill.setMicrophone(m_pillMicrophone.first, m_pillMicrophone.second);
  const Uuid token = Uuid::random();
  m_startToken = token;
  m_pendingStopWhileStarting = false;
  m_cancelConfirmDeadline.reset();
  m_peak = 0;
  m_heardSeconds = 0;
  m_recordingStartedAt.reset();
  m_deadInputWarned = false;
  m_longWarnShown = false;
  // An instruction is said to the end, however long: it is not a note to be split.
  const bool instruction = m_s.commandMode && m_s.commandMode();
  m_longWarnAfter = instruction ? std::nullopt : longRecordingWarnSeconds(m_s.defaults);
  endLiveWords();
  abandonPendingLiveFinal();
  m_liveHidden = false;
  m_liveHeldBack.reset();
  if (m_s.liveWords) {
    const uint64_t generation = m_generation;
    m_live = m_s.liveWords([this, post = m_s.post, generation](const engines::LiveText& text) {
      post([this, text, generation] {
        if (m_generation == generation && m_live) liveTextArrived(text);
      });
    });
    if (m_live) m_s.pill.awaitLiveText();
    std::lock_guard lock(m_liveSink->mutex);
    m_liveSink->live = m_live;
  }
  // A level still on its way from an earlier recording is not this one's sound.
  const uint64_t generation = m_generation;
  auto level = [this, post = m_s.post, generation](float level, double seconds) {
    post([this, level, seconds, generation] {
      if (m_generation == generation) handleLevel(level, seconds);
    });
  };
  auto started = [this, post = m_s.post, token](bool ok) { post([this, ok, token] { recorderDidStart(ok, token); }); };
  if (replay) {
    m_s.recorder.startReplay(std::move(*replay), std::move(level), std::move(started),
                             [this, post = m_s.post, generation] {
                               post([this, generation] {
                                 if (m_generation != generation || m_s.state != AppState::Recording) return;
                                 log(LogLevel::Info, DebugModeCaptureFile::kEndedLine);
                                 recordKeyUp();
                               });
                             });
  } else {
    m_s.recorder.start(std::move(level), std::move(started));
  }
  m_s.post([this, token] { watchdogFired(token); }, kWatchdogSeconds);
}

void DictationCapture::recorderDidStart(bool ok, const Uuid& token) {
  if (!m_startToken || *m_startToken != token) return;
  m_startToken.reset();
  if (m_s.microphoneOpened) m_s.microphoneOpened(ok);
  if (!ok) {
    m_pendingStopWhileStarting = false;
    if (m_s.recorder.inputStillOpening())
      failRecording(i18n(kNotAnswering),
                    i18nc("Pill toast detail", "Quit and reopen Dorvu. If that doesn't help, restart the computer."));
    else if (auto why = m_s.recorder.whyNotStarted()) startFailed(*why);
    else failRecording(i18nc("Pill toast title", "Recording failed to start"), std::nullopt);
    return;
  }
  if (const std::pair found{m_s.recorder.microphoneName(), m_s.recorder.microphoneMismatch()};
      found != m_pillMicrophone) {
    m_pillMicrophone = found;
    m_s.pill.setMicrophone(found.first, found.second);
  }
  m_recordingStartedAt = now();
  if (m_pendingStopWhileStarting) {
    m_pendingStopWhileStarting = false;
    stopRecording();
    return;
  }
  if (m_s.tones && m_s.defaults.get(settings::kSoundsEnabled)) m_s.tones->play(Tone::On);
  // The sound server answers again: its standing notice of an earlier start is over.
  m_s.pill.dismissToastTitled(i18n(kNotAnswering));
  // The ducker waits its own 0.15 s, and a stop before then cancels the lower.
  if (m_s.ducker) m_s.ducker->duck();
}

void DictationCapture::watchdogFired(const Uuid& token) {
  if (!m_startToken || *m_startToken != token) return;
  m_startToken.reset();
  m_pendingStopWhileStarting = false;
  log(LogLevel::Warn, "Recorder: start watchdog fired — the sound server is unresponsive");
  if (m_s.inputStuck) m_s.inputStuck();
  m_s.recorder.stop();
  failRecording(i18n(kNotAnswering), i18nc("Pill toast detail", "Nothing was recorded. Try again in a moment."));
}

void DictationCapture::failRecording(const std::string& title, const std::optional<std::string>& detail) {
  if (m_s.state == AppState::Idle) return;
  log(LogLevel::Warn, "Dictation: " + title + (detail ? " (" + *detail + ")" : std::string()));
  m_s.setState(AppState::Idle);
  m_s.pill.setState(Pill::State::Idle);
  // A failure with its reason stays until the user dismisses it, or a start succeeds.
  if (detail) m_s.pill.showStandingNotice(title, *detail);
  else toast(title, "", 2.5);
}

// What the recorder found in the way: a missing microphone or sound server is a passing toast
// (plugging one in is the cure), a server that does not answer a notice that stays. The latter is
// the watchdog's case answered sooner, and is reported as the watchdog reports it.
void DictationCapture::startFailed(const DictationRecorder::StartFailure& why) {
  if (m_s.state == AppState::Idle) return;
  log(LogLevel::Warn, "Recorder: " + why.logLine + "; the dictation did not start");
  if (m_s.refused) m_s.refused(why.title);
  if (why.lasting && m_s.inputStuck) m_s.inputStuck();
  if (why.lasting) return failRecording(why.title, why.detail);
  m_s.setState(AppState::Idle);
  m_s.pill.setState(Pill::State::Idle);
  toast(why.title, why.detail, 4.0);
}

void DictationCapture::handleLevel(float level, double seconds) {
  if (m_s.state != AppState::Recording) return;
  m_peak = std::max(m_peak, level);
  if (std::isfinite(seconds) && seconds > 0) m_heardSeconds += seconds;
  m_s.pill.setLevel(level);
  checkDeadInput();
  checkLongRecording();
}

// Silence is judged on the sound heard as well as on the clock: the levels reach this thread
// later than they were measured, one by one behind whatever else it does, and a device's first
// blocks may come all at once. By the clock alone, the first quiet block of such a backlog
// would stand for 1.5 s of silence while the speech after it is already on its way.
void DictationCapture::checkDeadInput() {
  if (m_deadInputWarned || !m_recordingStartedAt) return;
  if (now() - *m_recordingStartedAt < kDeadInputSeconds || m_heardSeconds < kDeadInputSeconds ||
      m_peak >= kHardZeroPeakThreshold)
    return;
  m_deadInputWarned = true;
  const std::string mic = m_s.recorder.microphoneName();
  log(LogLevel::Warn, "No input signal after 1.5s from " + mic + " — warning while still recording");
  toast(i18nc("Pill toast title", "%1 isn't picking anything up", mic),
        i18nc("Pill toast detail", "No sound is reaching Dorvu. Check the input in Settings, Recording."), 6.0,
        "mic.slash", kNoInputTint);
}

void DictationCapture::checkLongRecording() {
  if (m_longWarnShown || !m_longWarnAfter) return;
  const double recorded = m_recordingStartedAt ? now() - *m_recordingStartedAt : 0;
  if (m_recordingStartedAt ? recorded < *m_longWarnAfter : *m_longWarnAfter > 0) return;
  m_longWarnShown = true;
  if (m_s.tones && m_s.defaults.get(settings::kSoundsEnabled)) playNoticeAtFullVolume();
  toast(i18nc("Pill toast title", "Long recording"),
        m_s.defaults.contains(settings::kActiveSessionID)
            ? i18nc("Pill toast detail", "Transcription will take a little longer for a clip this long.")
            : i18nc("Pill toast detail",
                    "Transcription will take a little longer. For longer notes, try Session mode (Ctrl+Alt+S)."),
        8.0, "clock", kLongRecordingTint);
}

// ---- stop ----

void DictationCapture::recordKeyUp() {
  if (m_s.state != AppState::Recording) return;
  if (!m_startToken) {
    stopRecording();
    return;
  }
  m_pendingStopWhileStarting = true;
  m_s.pill.setState(Pill::State::Processing);
  m_s.pill.setProcessingLabel(i18nc("Floating pill: label while it works", "Finishing up…"));
}

void DictationCapture::toggleRecording() {
  if (m_s.state == AppState::Idle) recordKeyDown();
  else if (m_s.state == AppState::Recording) recordKeyUp();
}

// The stop tone sounds once the output volume is back, so that it is heard at its full volume; a
// volume that takes longer than a quarter second to come back does not hold it up.
void DictationCapture::playStopToneWhenVolumeIsBack() {
  const bool tone = m_s.tones && m_s.defaults.get(settings::kSoundsEnabled);
  if (!m_s.ducker) {
    if (tone) m_s.tones->play(Tone::Off);
    return;
  }
  auto back = std::make_shared<bool>(false);
  // Said once when the volume is not back in time; the stop goes on all the same.
  m_s.post(
      [this, back] {
        if (*back) return;
        std::ostringstream text;
        text << "AudioDucker: the volume was not back within " << kStopToneWait
             << " s; the sound server is slow to answer";
        log(LogLevel::Warn, text.str());
      },
      kStopToneWait);
  auto restore = [this, back, post = m_s.post](std::function<void()> then) {
    m_s.ducker->restoreThen([post, back, then = std::move(then)] {
      post([back, then] {
        *back = true;
        if (then) then();
      });
    });
  };
  if (!tone) return restore({});
  playWhenVolumeIsBack(Tone::Off, restore, {});
}

// A cue in the middle of a recording would go out at the lowered volume, too faint to hear: the
// volume comes back for it and goes down again once it has sounded, unless the recording ended
// meanwhile.
void DictationCapture::playNoticeAtFullVolume() {
  if (!m_s.ducker) return m_s.tones->play(Tone::Notice);
  const uint64_t generation = m_generation;
  playWhenVolumeIsBack(
      Tone::Notice, [this](std::function<void()> back) { m_s.ducker->liftThen(std::move(back)); },
      [this, generation] {
        if (m_generation == generation && m_s.state == AppState::Recording) m_s.ducker->lowerAgain();
      });
}

void DictationCapture::playWhenVolumeIsBack(Tone tone, const std::function<void(std::function<void()>)>& giveBack,
                                            std::function<void()> afterwards) {
  auto played = std::make_shared<bool>(false);
  auto play = [this, post = m_s.post, played, tone, afterwards = std::move(afterwards)] {
    if (std::exchange(*played, true)) return;
    if (!afterwards) return m_s.tones->play(tone);
    m_s.tones->play(tone, [post, afterwards] { post(afterwards); });
  };
  giveBack([post = m_s.post, play] { post(play); });
  m_s.post(play, kStopToneWait);
}

void DictationCapture::stopRecording() {
  m_origin.keyReleasedAt = now();
  playStopToneWhenVolumeIsBack();
  if (m_live && m_s.watch.sawSecureField()) hideLiveText(true);
  m_s.watch.probe(true);
  m_s.pill.setState(Pill::State::Processing);
  // An instruction is listened to, not written down.
  const bool instruction = m_s.commandMode && m_s.commandMode();
  m_s.pill.setProcessingLabel(instruction ? i18nc("Floating pill: label while it works", "Listening…")
                                          : i18nc("Floating pill: label while transcribing", "Transcribing…"));
  const auto file = m_s.recorder.stop();
  // An instruction is decoded in full: the live pass was made for words shown at the notch.
  finishLiveWords(file && m_peak >= kSilenceThreshold && !instruction);
  if (!file) {
    m_s.setState(AppState::Idle);
    log(LogLevel::Error, "stopRecording: recorder returned no file with no start in flight — capture produced no file");
    toast(i18nc("Pill message", "Recording failed. No audio captured"), "", 2.5);
    return;
  }
  log(LogLevel::Info,
      "recording peak level " + fixed(m_peak, 2) + " (silence threshold " + fixed(kSilenceThreshold, 1) + ")");
  if (m_peak >= kSilenceThreshold) {
    if (const auto cause = m_s.recorder.keptOffDisk()) {
      log(LogLevel::Warn, "Dictation: " + *cause + "; the recording is kept in memory and transcribed from there");
      m_s.pill.showStandingNotice(*cause, i18n(kKeptOffDiskDetail));
    }
    const auto model = engines::WhisperModel::find(modelID());
    const bool trim = !model || !model->isParakeet();
    m_s.setState(AppState::Transcribing);
    const double released = *m_origin.keyReleasedAt;
    const std::filesystem::path path = *file;
    m_s.preparation.post([this, post = m_s.post, path, trim, released] {
      if (!post.alive()) return;
      prepareRecording(path, trim, released);
    });
    return;
  }
  // Far less sound came than the recording lasted: the sound server stopped sending it, and the
  // microphone is not to blame.
  const double recorded = m_recordingStartedAt ? now() - *m_recordingStartedAt : 0;
  if (m_peak < kHardZeroPeakThreshold && recorded - m_heardSeconds > kStalledSoundSeconds) {
    log(LogLevel::Warn, "Discarded recording: " + fixed(m_heardSeconds, 1) + " s of sound came in " +
                            fixed(recorded, 1) + " s — the sound server stopped sending it");
    m_s.pill.setState(Pill::State::Idle);
    toast(i18n(kNotAnswering), i18nc("Pill toast detail", "Nothing was recorded. Try again in a moment."), 5.0);
  } else if (m_peak < kHardZeroPeakThreshold) {
    const std::string mic = m_s.recorder.microphoneName();
    log(LogLevel::Warn, "Discarded recording with zero input signal (peak " + fixed(m_peak, 3) + ") from " + mic +
                            " — mic likely not live yet");
    m_s.pill.setState(Pill::State::Idle);
    toast(i18nc("Pill toast title", "No signal from %1", mic),
          i18nc("Pill toast detail", "Nothing was recorded. Check the input in Settings, Recording."), 5.0, "mic.slash",
          kNoInputTint);
  } else {
    log(LogLevel::Info, "Discarded silent recording — peak " + fixed(m_peak, 2) + " below threshold");
    toast(i18nc("Pill message", "No speech detected"), "", 1.5);
  }
  m_s.setState(AppState::Idle);
  std::error_code ec;
  std::filesystem::remove(*file, ec);
}

// Runs on the preparation queue: touches only the file and its own values, then hops back.
void DictationCapture::prepareRecording(std::filesystem::path file, bool trim, double keyReleasedAt) {
  // The header wait is bounded in real time: it sleeps this thread, whatever the main clock is.
  const auto waitStart = std::chrono::steady_clock::now();
  for (;;) {
    auto info = audio::recordingFileInfo(file);
    if (info && info->frames > 0 &&
        (info->bytesPerFrame < 1 || (info->fileSize - info->frames * int64_t(info->bytesPerFrame) >= 0 &&
                                     info->fileSize - info->frames * int64_t(info->bytesPerFrame) <= 8192)))
      break;
    if (std::chrono::steady_clock::now() - waitStart >= std::chrono::milliseconds(150)) {
      m_s.post([this, name = file.filename().string()] {
        log(LogLevel::Warn, "Recorder: " + name + " still had no finalized header after 150 ms");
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
      if (decided.removed && rewriteKeeping(file, contents->samples, decided.keep, int(contents->sampleRateHz)))
        outcome = "AudioTrimmer: removed " + fixed(decided.secondsCut, 2) + " s of silent tail";
      else
        outcome = "AudioTrimmer: left recording untouched (" +
                  AudioTrimmer::reasonName(decided.removed ? AudioTrimmer::Reason::Unreadable : decided.reason) + ")";
    }
    lines.emplace_back(LogLevel::Info, outcome);
  }
  const double handedAt = now();
  lines.emplace_back(LogLevel::Info, "Pipeline: " + std::to_string(int64_t((handedAt - keyReleasedAt) * 1000)) +
                                         " ms from key release to handing the audio to the engine" +
                                         (trim ? " (incl. silent-tail trim)" : " (no trim needed)"));
  m_s.post([this, file, lines] {
    for (const auto& [level, line] : lines) log(level, line);
    recordingPrepared(file);
  });
}

void DictationCapture::recordingPrepared(const std::filesystem::path& file) {
  RecordedTake take{file, std::exchange(m_whileModelLoads, false), std::nullopt};
  if (m_pendingLiveFinal) take.liveFinal = std::exchange(m_pendingLiveFinal, std::nullopt);
  m_s.recorded(std::move(take));
}

void DictationCapture::cancelRecording() {
  if (m_s.state != AppState::Recording) return;
  m_startToken.reset();
  m_pendingStopWhileStarting = false;
  m_cancelConfirmDeadline.reset();
  m_s.recorder.cancel();
  if (m_s.ducker) m_s.ducker->restore();
  m_s.pill.dismissToast();
  m_s.pill.setState(Pill::State::Processing);
  toast(i18nc("Pill message", "Cancelled"), "", 0.8);
  m_s.setState(AppState::Idle);
}

void DictationCapture::escapePressed() {
  if (m_s.state != AppState::Recording) return;
  const double recorded = m_recordingStartedAt ? now() - *m_recordingStartedAt : 0;
  if (!m_recordingStartedAt || recorded <= 30) {
    cancelRecording();
    return;
  }
  if (m_cancelConfirmDeadline && now() < *m_cancelConfirmDeadline) {
    m_cancelConfirmDeadline.reset();
    cancelRecording();
    return;
  }
  m_cancelConfirmDeadline = now() + 1.5;
  m_s.pill.showMarkedToast(
      i18nc("Pill toast title", "Press Esc again to discard"),
      i18nc("Pill toast detail",
            "Recording continues. This dictation is long enough that a stray Esc shouldn't lose it."),
      1.5, "exclamationmark.triangle", kDiscardWarningTint);
}

void DictationCapture::loneKeyInput(LoneKeyGesture::Input input, bool holdOnly) {
  // The key goes to the recorder, which may be recording it as the new shortcut.
  if (m_s.shortcutRecorderOpen && m_s.shortcutRecorderOpen()) {
    m_loneKey.phase = LoneKeyGesture::Phase::Idle;
    if (input == LoneKeyGesture::Input::PressedAlone || input == LoneKeyGesture::Input::PressedWithModifiers)
      log(LogLevel::Info, "Record key: the shortcut recorder is open, no recording");
    return;
  }
  // A held stand-in for Fn records on whatever else is pressed once its hold has begun.
  if (holdOnly && input == LoneKeyGesture::Input::OtherInput && m_loneKey.phase == LoneKeyGesture::Phase::Holding)
    return;
  double holdSeconds = -1;
  if (m_s.state == AppState::Recording && m_loneKeyHoldRecording == m_generation)
    holdSeconds = m_recordingStartedAt ? now() - *m_recordingStartedAt : 0;
  const auto action = m_loneKey.input(input, holdSeconds);
  using A = LoneKeyGesture::Action;
  auto perform = [this, holdOnly](A a) {
    switch (a) {
      case A::HoldStart:
        m_loneKeyHoldRecording.reset();
        if (m_s.state != AppState::Idle) return;
        recordKeyDown();
        if (m_s.state == AppState::Recording) m_loneKeyHoldRecording = m_generation;
        return;
      case A::HoldEnd:
        m_loneKeyHoldRecording.reset();
        recordKeyUp();
        return;
      case A::Toggle:
        if (!holdOnly) toggleRecording();
        return;
      case A::HoldAbort:
        if (m_s.state == AppState::Recording && m_loneKeyHoldRecording == m_generation) cancelRecording();
        m_loneKeyHoldRecording.reset();
        return;
      case A::None:
      case A::ArmHold: return;
    }
  };
  if (action == A::ArmHold) {
    const uint64_t press = m_loneKey.press;
    m_s.post([this, press, perform] { perform(m_loneKey.holdCheck(press)); }, LoneKeyGesture::kHoldDelay);
    return;
  }
  if (action != A::None) m_s.post([action, perform] { perform(action); });
}

}  // namespace dorvu::dictation
