#include "dictation/dictation_transcription.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "audio/recorder.h"
#include "dictation/internal/flow_text.h"
#include "dictation/setting_keys.h"
#include "engines/parakeet_engine.h"
#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "speech/foundation/audio_converter.h"
#include "storage/setting_keys.h"

// The transcription: the recording to text, by the engine or by the final live pass that already
// heard it, up to the recognised text handed on to the text steps.
namespace dorvu::dictation {
using internal::fixed;
using internal::trimmed;

namespace {

int64_t milliseconds(double seconds) { return int64_t(std::llround(seconds * 1000)); }

// The final live passes of every flow are awaited and checked here; it lives as long as the
// process, since a pass's time-out may still come after its flow is gone.
Executor& sharedLivePassQueue() {
  static auto* queue = new SerialQueue("app.dorvu.live-pass");
  return *queue;
}

}  // namespace

// ---- transcription ----

DictationTranscription::DictationTranscription(Services services) : m_s(std::move(services)) {}

void DictationTranscription::transcribe(RecordedTake take) {
  m_s.setState(AppState::Transcribing);
  if (take.whileModelLoads && m_s.readiness() == ModelReadiness::Loading)
    m_s.pill.showMarkedToast(i18nc("Pill toast title", "Speech model loading"),
                             i18nc("Pill toast detail",
                                   "The first time on this computer can take a minute. Your words come when it's "
                                   "ready."),
                             6.0, "hourglass", kWaitTint);
  Dispatch d;
  d.file = take.file;
  d.startedAt = m_s.post.main().now();
  d.audioSeconds = audio::Recorder::audioFileDuration(d.file);
  d.modelID = m_s.defaults.get(settings::kWhisperModel);
  d.language = m_s.defaults.get(settings::kWhisperLanguage);
  const auto model = m_s.engines.model(d.modelID);
  const std::string effective = model ? model->forcedLanguage.value_or(d.language) : d.language;
  if (m_s.dictionary) d.dictionary = m_s.dictionary(effective);
  keepDebugCopy(d.file);
  if (take.liveFinal) {
    auto pending = std::move(*take.liveFinal);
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
void DictationTranscription::keepDebugCopy(const std::filesystem::path& file) {
  if (m_s.debugRecordingsFolder.empty() || !m_s.defaults.get(settings::kDebugKeepRecordings)) return;
  std::error_code ec;
  (void)createPrivateFolder(m_s.debugRecordingsFolder);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::copy_file(file, m_s.debugRecordingsFolder / ("rec-" + std::to_string(seconds) + ".wav"),
                             std::filesystem::copy_options::overwrite_existing, ec);
}

void DictationTranscription::runEngine(const Dispatch& d) {
  const std::string& id = d.modelID;
  // The catalogue's models, and whisper.cpp files put in the models folder by hand.
  const auto model = m_s.engines.model(id);
  auto failWith = [&](const Error& error) {
    log(LogLevel::Warn, "TranscriptionEngineRegistry: kept audio for recovery: " + d.file.filename().string());
    handleTranscription(Unexpected{error}, false, d.startedAt, id, d.audioSeconds);
  };
  if (!model) {
    if (model.error().is(engines::EngineError::HandPlacedRefused))
      log(LogLevel::Error, "TranscriptionEngineRegistry: " + model.error().detail);
    else log(LogLevel::Error, "TranscriptionEngineRegistry: '" + id + "' is not a known model");
    failWith(model.error());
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
  engine->transcribe(
      d.file, *model, lang, d.dictionary,
      [this, post = m_s.post, startedAt = d.startedAt, id, seconds = d.audioSeconds](Result<std::string> r) {
        post([this, r = std::move(r), startedAt, id, seconds]() mutable {
          handleTranscription(std::move(r), false, startedAt, id, seconds);
        });
      });
}

// ---- the final live pass as the transcription ----

// The pass stands in for the file's decode only when it was made with what the engine would use
// now and over exactly the file's samples; every other case decodes the file, and says why.
void DictationTranscription::useLivePass(LiveFinal pending, const engines::WhisperModel& model, Dispatch d) {
  if (!pending.handoff) {
    runEngine(d);
    return;
  }
  const std::string lang = model.forcedLanguage.value_or(d.language);
  engines::DecodeSignature expected{model.id, lang, engines::ParakeetEngine::boostPhrases(d.dictionary, lang)};
  // Only words that go into the field in front wait for its look: a mode's test goes back to the
  // modes page, and a session collects its dictations (its spoken instructions still go in).
  const bool instruction = m_s.commandMode && m_s.commandMode();
  const bool intoTheField =
      !(m_s.modeTest && m_s.modeTest()) && (!m_s.defaults.contains(settings::kActiveSessionID) || instruction);
  if (!intoTheField) {
    awaitLivePass(std::move(pending), std::move(expected), std::move(d));
    return;
  }
  if (m_s.watch.waiting()) {
    m_s.watch.whenAnswered([this, pending, expected, d] { livePassSecureAnswer(pending, expected, d); });
    return;
  }
  livePassSecureAnswer(std::move(pending), std::move(expected), std::move(d));
}

void DictationTranscription::livePassSecureAnswer(LiveFinal pending, engines::DecodeSignature expected, Dispatch d) {
  if (m_s.watch.sawSecureField()) {
    pending.handoff->abandon();
    log(LogLevel::Info,
        "Live pass not reused: the words go into a password field, so the recording is decoded in full");
    runEngine(d);
    return;
  }
  awaitLivePass(std::move(pending), std::move(expected), std::move(d));
}

void DictationTranscription::awaitLivePass(LiveFinal pending, engines::DecodeSignature expected, Dispatch d) {
  Executor& queue = m_s.livePassQueue ? *m_s.livePassQueue : sharedLivePassQueue();
  const double waitStart = m_s.post.main().now();
  pending.handoff->wait(queue, kLivePassWait,
                        [self = this, live = std::move(pending.signature), expected = std::move(expected),
                         d = std::move(d), waitStart, post = m_s.post](std::optional<engines::FinalPass> pass) {
                          decideLivePassReuse(self, std::move(pass), live, expected, d, waitStart, post);
                        });
}

// Runs on the live-pass queue: the file is read and compared there, never on the main thread.
void DictationTranscription::decideLivePassReuse(DictationTranscription* self, std::optional<engines::FinalPass> pass,
                                                 const engines::DecodeSignature& live,
                                                 const engines::DecodeSignature& expected, const Dispatch& d,
                                                 double waitStart, const internal::FlowPost& post) {
  auto decodeInFull = [&](const std::string& line) {
    post([self, line, d] {
      self->log(LogLevel::Info, line);
      self->runEngine(d);
    });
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
    const bool same =
        samples && samples->size() == pass->samples.size() &&
        (samples->empty() || std::memcmp(samples->data(), pass->samples.data(), samples->size() * sizeof(float)) == 0);
    if (!same) reason = "its samples differ from the file";
  }
  if (reason) {
    decodeInFull("Live pass not reused: " + *reason);
    return;
  }
  const double waited = post.main().now() - waitStart;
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
  post([self, line, text = std::move(pass->text), d] {
    self->log(LogLevel::Info, line);
    self->handleTranscription(text, true, d.startedAt, d.modelID, d.audioSeconds);
  });
}

void DictationTranscription::handleTranscription(Result<std::string> result, bool reusedLivePass, double startedAt,
                                                 const std::string& modelID, std::optional<double> audioSeconds) {
  if (!result) {
    const bool command = m_s.commandMode && m_s.commandMode();
    // The pill says only that it failed; the notification that follows says why.
    if (command) m_s.pill.showToast(i18nc("Pill message", "Failed"), "", 1.0);
    else m_s.pill.showToast(i18nc("Pill message", "Transcription failed. Try again"), "", 2.0);
    m_s.setState(AppState::Idle);
    log(LogLevel::Warn, "Transcription Failed: " + result.error().message);
    if (m_s.failed)
      m_s.failed(
          command ? i18nc("Notification title", "Command Failed") : i18nc("Notification title", "Transcription Failed"),
          result.error().message);
    return;
  }
  // A reused pass took no decode now; its time would teach the model a speed it does not have.
  if (!reusedLivePass && audioSeconds && m_s.learnSpeed)
    m_s.learnSpeed(modelID, *audioSeconds, m_s.post.main().now() - startedAt);
  if (trimmed(*result).empty()) {
    m_s.pill.showToast(i18nc("Pill message", "Nothing captured"), "", 1.5);
    m_s.setState(AppState::Idle);
    return;
  }
  m_s.recognised(RecognisedText{*result, audioSeconds.value_or(0)});
}

}  // namespace dorvu::dictation
