/*
 * Builds the stages of a dictation from one set of services and links them by callbacks. A take
 * from the capture goes to the transcription, the recognised text to the text steps, and the
 * finished text comes back here, where it may wait for the shortcut's release before delivery. The
 * stages report their progress through setState, which also ends live words and rewrites. Injected
 * text and rewrites of a selection join the same path, and both start only from idle.
 */
#include "dictation/dictation_flow.h"

#include <utility>

// The flow's state and the wiring of its stages; the stages live in dictation_capture,
// _transcription, _text_steps, _delivery and _undo.
namespace dorvu::dictation {

const char* stateName(AppState s) {
  switch (s) {
    case AppState::Idle: return "idle";
    case AppState::Recording: return "recording";
    case AppState::Transcribing: return "transcribing";
    case AppState::Cleaning: return "cleaning";
  }
  // Reached only by a value outside the enum, which then reads as idle.
  return "idle";
}

namespace {

// The flow's preparation queue when the services bring neither it nor a background queue; it
// fills in `s.preparation`.
std::unique_ptr<SerialQueue> ownPreparationFor(DictationFlow::Services& s) {
  // Must run before ownBackgroundFor, as the declaration order of the two members ensures. With
  // neither queue given, `s.background` is still null here, so preparation gets a queue of its
  // own; in the other order it would share the flow's background queue and wait behind slow
  // probes.
  if (!s.preparation) s.preparation = s.background;
  if (s.preparation) return nullptr;
  auto queue = std::make_unique<SerialQueue>("app.dorvu.dictation.prepare");
  s.preparation = queue.get();
  return queue;
}

// The flow's background queue when the services bring none; it fills in `s.background`.
std::unique_ptr<SerialQueue> ownBackgroundFor(DictationFlow::Services& s) {
  if (s.background) return nullptr;
  auto queue = std::make_unique<SerialQueue>("app.dorvu.dictation");
  s.background = queue.get();
  return queue;
}

}  // namespace

// Members are initialised in the header's order, so a service used by several stages is copied
// until its last user moves it: `frontApp` goes to the watch, the undo and the delivery, then is
// moved into the capture. Moving it sooner would hand the later stages an empty function.
// Callbacks such as setState reach m_capture, which is built last, so no stage may call them while
// it is being constructed.
DictationFlow::DictationFlow(Services s)
    : m_main(s.main),
      m_pill(s.pill),
      m_log(s.log),
      m_ownPreparation(ownPreparationFor(s)),
      m_ownBackground(ownBackgroundFor(s)),
      m_background(s.background),
      m_watch({s.field, s.frontApp, s.ownPid, *s.background, flowPost(), s.log}),
      m_undo({s.keeper, s.keys, s.history, s.pill, s.log, std::move(s.undoOutcome), flowPost(),
              std::move(s.undoWindowChanged), &s.field, s.frontApp, s.background}),
      m_delivery({s.defaults,
                  s.log,
                  s.keeper,
                  s.keys,
                  s.frontApp,
                  s.field,
                  s.history,
                  s.pill,
                  s.tones,
                  s.ownPid,
                  std::move(s.ownFieldTakesText),
                  std::move(s.countDictation),
                  std::move(s.delivered),
                  std::move(s.afterPaste),
                  m_watch,
                  m_undo,
                  flowPost(),
                  [this](AppState a) { setState(a); },
                  std::move(s.sweepRecordings),
                  std::move(s.undoShortcut),
                  std::move(s.observeVocabulary),
                  s.isElectron,
                  [this] { return m_state == AppState::Idle; },
                  std::move(s.frontWindow)}),
      m_textSteps({s.defaults,
                   s.pill,
                   s.cleanup,
                   s.log,
                   s.dictionary,
                   std::move(s.applyDictionary),
                   std::move(s.dictationMode),
                   std::move(s.findCustomMode),
                   s.captureIsTest,
                   std::move(s.captured),
                   std::move(s.tryVoiceAction),
                   std::move(s.customModeRuns),
                   std::move(s.customModeRewrote),
                   std::move(s.customModeFailed),
                   std::move(s.recordDictionaryUse),
                   m_watch,
                   flowPost(),
                   [this](AppState a) { setState(a); },
                   [this](const FinishedText& finished) { deliverWhenLetGo(finished); },
                   std::move(s.queueAutoCloudAsk)}),
      m_transcription({s.defaults, s.log, s.engines, s.readiness,
                       s.decodingDictionary ? s.decodingDictionary : s.dictionary, s.pill,
                       std::move(s.debugRecordingsFolder), std::move(s.learnSpeed), s.livePassQueue, m_watch,
                       flowPost(), [this](AppState a) { setState(a); },
                       [this](const RecognisedText& recognised) { m_textSteps.take(recognised); },
                       std::move(s.transcriptionFailed), [this] { return m_textSteps.rewriting(); },
                       [test = s.captureIsTest] {
                         // No capture and a capture that tests no mode both give false here; the
                         // capture stage below asks has_value() instead, which is true for either
                         // kind of capture.
                         const auto kind = test ? test() : std::nullopt;
                         return kind.value_or(false);
                       }}),
      m_capture({s.defaults,
                 s.log,
                 s.recorder,
                 std::move(s.readiness),
                 std::move(s.downloadPercent),
                 std::move(s.refused),
                 std::move(s.microphoneOpened),
                 s.keeper,
                 std::move(s.frontApp),
                 s.ownPid,
                 s.pill,
                 s.tones,
                 s.ducker,
                 std::move(s.liveWords),
                 *s.preparation,
                 m_watch,
                 flowPost(),
                 m_state,
                 [this](AppState a) { setState(a); },
                 [this](RecordedTake take) {
                   // A refused take never reaches the transcription, so its final live pass is
                   // given up here.
                   if (m_textSteps.refuseInstructionInLocalMode(take.file)) {
                     if (take.liveFinal && take.liveFinal->handoff) take.liveFinal->handoff->abandon();
                     return;
                   }
                   m_transcription.transcribe(std::move(take));
                 },
                 std::move(s.inputStuck),
                 [test = s.captureIsTest] { return test && test().has_value(); },
                 std::move(s.recordKeyPressed),
                 std::move(s.capturingSelection),
                 std::move(s.shortcutRecorderOpen),
                 [this] { return m_textSteps.rewriting(); }}) {}

// The queues are declared before the stages and would otherwise outlive them. Resetting them here,
// after the token has ended, takes them down while the stages that gave them work still exist.
DictationFlow::~DictationFlow() {
  m_capture.abandonPendingLiveFinal();
  m_alive.end();
  m_ownBackground.reset();
  m_ownPreparation.reset();
}

void DictationFlow::shortcutHeld(bool held) {
  m_shortcutHeld = held;
  if (held || !m_heldDelivery) return;
  // Emptied before the call, so that the deadline or a second release finds nothing left to
  // deliver.
  auto deliver = std::exchange(m_heldDelivery, nullptr);
  deliver();
}

void DictationFlow::deliverWhenLetGo(const FinishedText& finished) {
  // Read now and copied into the held delivery, so a wait does not change where the dictation
  // counts as coming from.
  auto origin = m_capture.originForDelivery();
  if (!m_shortcutHeld) return m_delivery.deliver(finished, origin);
  internal::logTo(m_log, LogLevel::Info, "Delivery: the paste waits until the shortcut is let go");
  m_heldDelivery = [this, finished, origin] { m_delivery.deliver(finished, origin); };
  flowPost()(
      [this, wait = ++m_heldDeliveries] {
        // If wait 1 ends by a release and wait 2 begins before the first timer fires, that timer
        // carries 1, finds the counter at 2 and leaves the newer text alone.
        if (wait != m_heldDeliveries || !m_heldDelivery) return;
        internal::logTo(m_log, LogLevel::Warn,
                        "Delivery: the shortcut's release was not heard; pasting without waiting longer");
        // Also clears the held flag, so the next dictation does not wait for the same unheard
        // release.
        shortcutHeld(false);
      },
      kHeldPasteWait);
}

void DictationFlow::setState(AppState s) {
  if (s != AppState::Recording) m_capture.endLiveWords();
  // Every ending of a rewrite (delivered, failed, cancelled, silent) comes back to idle.
  if (s == AppState::Idle) m_textSteps.endRewrite();
  // Set before the observer is told, so that state() already gives the new value inside the
  // callback.
  m_state = s;
  if (m_onState) m_onState(s);
}

bool DictationFlow::injectTranscript(const std::string& text) {
  if (m_state != AppState::Idle) return false;
  m_capture.beginWithoutRecording();
  setState(AppState::Transcribing);
  // Zero seconds, since there is no recording behind this text.
  m_textSteps.take({text, 0});
  return true;
}

bool DictationFlow::beginCommandMode(const std::string& selection) {
  // The state is tested first, so a running dictation is never turned into a rewrite.
  if (m_state != AppState::Idle || !m_textSteps.beginRewrite(selection)) return false;
  m_capture.recordKeyDown();
  // recordKeyDown returns nothing, so the state tells whether a recording began. If not, the
  // rewrite is ended here, or the next ordinary dictation would be taken as its instruction.
  if (m_state == AppState::Recording) return true;
  m_textSteps.endRewrite();
  return false;
}

void DictationFlow::capturedToIdle() {
  m_pill.showToast("✓", "", 0.5);
  setState(AppState::Idle);
}

}  // namespace dorvu::dictation
