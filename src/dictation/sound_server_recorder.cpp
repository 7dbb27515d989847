/*
 * Starts a microphone recording in two steps, so that a slow sound server does not hold up the
 * caller. A start asks the server on a private queue, and the answer comes back to the main loop,
 * where it either opens the recorder or is kept as the reason for the failure. A session number,
 * raised by every start, replay, stop and cancel, tells whether an answer still matters when it
 * arrives. Stops, cancels and replays go straight to the recorder.
 */
#include "dictation/sound_server_recorder.h"

#include <algorithm>

#include "audio/recorder.h"
#include "audio/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/pulse/pulse_client.h"
#include "platform/user_defaults.h"

namespace dorvu::dictation {

namespace {

// Sorts an error into what the user reads and a plainer reason beside it. Only the not-answering
// case sets the fourth field.
DictationRecorder::StartFailure startFailureOf(const Error& e) {
  if (e.is(pulse::PulseError::NotAnswering))
    return {i18n(kAudioNotAnswering), i18nc("Pill toast detail", "Nothing was recorded. Try again in a moment."),
            "the sound server is not answering (" + e.detail + ")", true};
  if (e.is(pulse::PulseError::NotConnected))
    return {
        i18n(kNoSoundServer),
        i18nc("Pill toast detail", "Dorvu can't reach PulseAudio or PipeWire. Start the sound server, then try again."),
        "no sound server (" + e.message + ")"};
  return {i18nc("Pill toast title", "Recording failed to start"), e.message,
          "the sound server did not list its inputs (" + e.detail + ")"};
}

}  // namespace

SoundServerRecorder::SoundServerRecorder(Connect connect, Executor& main, UserDefaults& defaults,
                                         std::function<void(bool)> lost)
    : m_connect(std::move(connect)),
      m_main(main),
      m_defaults(defaults),
      m_queue(std::make_unique<SerialQueue>("app.dorvu.dictation.sound-server")) {
  // The recorder reaches the server when it opens an input, on its own opening queue.
  auto open = [connect = m_connect](const audio::MicTarget& target) -> std::shared_ptr<audio::MicCapture> {
    auto client = connect();
    // Covers both a failed connection and a null client; either way the recorder gets no input.
    if (!client || !*client) return nullptr;
    return audio::Recorder::openMicInput(*client)(target);
  };
  m_recorder = audio::Recorder::create(std::move(open), m_main);
  if (lost)
    m_recorder->setOnInputLost(
        [lost = std::move(lost)](audio::InputLoss loss) { lost(loss == audio::InputLoss::Stopped); });
}

SoundServerRecorder::~SoundServerRecorder() {
  // Ended before the queue goes: a question still running then posts no answer, and an answer
  // already posted finds the token dead and leaves this object alone.
  m_alive.end();
  m_queue.reset();
}

void SoundServerRecorder::start(std::function<void(float, double)> level, std::function<void(bool)> started) {
  const uint64_t session = ++m_session;
  m_failure.reset();
  // One question at a time. If start 1 is still asking when start 2 comes, start 2 is told false
  // at once, and the answer to start 1 then finds session 2 and reports false too.
  if (m_asking.exchange(true)) {
    // An earlier start's question is still with the server, which does not answer.
    m_main.post([started = std::move(started)] { started(false); });
    return;
  }
  // Read once here and passed along by value, so the question and the opening use the same pick
  // even if the setting changes between them.
  const std::string picked = m_defaults.get(settings::kSelectedMicID);
  m_queue->post([this, alive = m_alive.flag(), weak = m_alive.weak(), session, picked, level = std::move(level),
                 started = std::move(started)]() mutable {
    Verdict verdict = askServer(picked);
    m_asking = false;
    if (!*alive) return;
    m_main.post([this, weak, session, picked, verdict = std::move(verdict), level = std::move(level),
                 started = std::move(started)]() mutable {
      if (isAlive(weak)) answered(session, std::move(verdict), picked, std::move(level), std::move(started));
    });
  });
}

// Runs on the queue, so it hands its findings back in the verdict and leaves the main loop's
// members untouched.
SoundServerRecorder::Verdict SoundServerRecorder::askServer(const std::string& picked) {
  Verdict v;
  auto client = m_connect();
  if (!client || !*client) {
    v.failure = startFailureOf(client ? Error::of(pulse::PulseError::NotConnected, "no connection") : client.error());
    return v;
  }
  auto sources = (*client)->sources();
  if (!sources) {
    v.failure = startFailureOf(sources.error());
    return v;
  }
  // A source with monitorOf set carries what an output plays. A list of nothing else, or an empty
  // one, counts as having no microphone.
  if (std::none_of(sources->begin(), sources->end(), [](const pulse::DeviceInfo& s) { return s.monitorOf.empty(); })) {
    v.failure = StartFailure{i18nc("Pill toast title", "No microphone"),
                             i18nc("Pill toast detail", "Connect a microphone, or pick one in Settings, Recording."),
                             "the sound server offers no microphone"};
    return v;
  }
  auto describe = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& s : *sources)
      if (s.name == name) return s.description.empty() ? s.name : s.description;
    return std::nullopt;
  };
  if (!picked.empty()) {
    v.microphone = describe(picked);
    // The picked input is not in the server's list. The name then comes from the default source
    // below, while the mismatch stays set.
    v.mismatch = !v.microphone;
  }
  if (!v.microphone)
    if (auto name = (*client)->defaultSourceName(); name && !name->empty())
      v.microphone = describe(*name).value_or(*name);
  return v;
}

void SoundServerRecorder::answered(uint64_t session, Verdict verdict, const std::string& picked,
                                   std::function<void(float, double)> level, std::function<void(bool)> started) {
  // A failed question leaves the name and mismatch of the last good one in place.
  if (!verdict.failure) {
    m_microphone = verdict.microphone;
    m_mismatch = verdict.mismatch;
  }
  // A stop, a cancel or a later start came first: this start is over.
  if (session != m_session) return started(false);
  if (verdict.failure) {
    m_failure = std::move(verdict.failure);
    return started(false);
  }
  // The pick is passed on even after a mismatch; with none, the recorder is asked for no
  // particular input.
  m_recorder->start(picked.empty() ? std::nullopt : std::optional(picked), std::move(level), m_samples,
                    std::move(started));
}

void SoundServerRecorder::startReplay(std::vector<float> samples, std::function<void(float, double)> level,
                                      std::function<void(bool)> started, std::function<void()> ended) {
  // Makes a start still waiting for its answer stale, so it cannot open the microphone over the
  // replay.
  ++m_session;
  m_failure.reset();
  m_recorder->startPlayback(std::move(samples), std::move(level), m_samples, std::move(started), std::move(ended));
}

std::optional<std::filesystem::path> SoundServerRecorder::stop() {
  ++m_session;
  return m_recorder->stop();
}

std::optional<std::string> SoundServerRecorder::keptOffDisk() { return m_recorder->keptOffDisk(); }

void SoundServerRecorder::cancel() {
  ++m_session;
  m_recorder->cancel();
}

// A start waits twice, first for the server's answer and then for the recorder to open the input;
// both count.
bool SoundServerRecorder::inputStillOpening() { return m_asking || m_recorder->inputStillOpening(); }

std::string SoundServerRecorder::microphoneName() {
  if (m_microphone) return *m_microphone;
  const std::string picked = m_defaults.get(settings::kSelectedMicID);
  // Said at the head of the notices' sentences ("The microphone isn't picking anything up").
  return picked.empty() ? i18nc("The microphone, when the user picked none by name", "The microphone") : picked;
}

bool SoundServerRecorder::microphoneMismatch() { return m_mismatch; }

std::optional<DictationRecorder::StartFailure> SoundServerRecorder::whyNotStarted() {
  // The question's own failure goes first, since the recorder was not started after it and can
  // only tell of an earlier attempt.
  if (m_failure) return m_failure;
  if (auto why = m_recorder->lastStartFailure())
    return StartFailure{
        i18nc("Pill toast title", "Recording failed to start"),
        i18nc("Pill toast detail", "The microphone could not be opened. Check the input in Settings, Recording."),
        "the recorder opened no input (" + *why + ")"};
  return std::nullopt;
}

}  // namespace dorvu::dictation
