/*
 * Turns microphone level stamps, delivered texts and field edits into a phase, and tells its
 * observers about each change. start() sets up two repeating timers, one for pollRecording() and
 * one for refreshModelState(), and stop() cancels them. A delivered text is judged against
 * m_fieldText, so the page has to keep writing its edits back through setFieldText(). With a
 * preview no timers run and deliveries are ignored.
 */
#include "ui/welcome/try_step_model.h"

#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu::ui {

using Progress = engines::ModelDownloadProgress;

TryStepModel::TryStepModel(TryStepServices services, std::optional<WelcomePreview> preview) : m_s(std::move(services)) {
  m_live = !preview.has_value();
  if (m_live) {
    // Without a readiness service the model counts as ready.
    m_modelReady = !m_s.readiness || m_s.readiness().kind == DictationModelReadiness::Kind::Ready;
    return;
  }
  m_modelReady = preview->modelReady;
  m_phase = preview->tryPhase;
  m_fieldText = preview->fieldText;
  m_downloadLine = preview->downloadLine;
}

TryStepModel::~TryStepModel() {
  // Ended before the timers, so a callback that still arrives finds the token dead and does
  // nothing. The one-shot judgement has no cancel function, so this token is all that stops it.
  m_alive.end();
  stop();
}

int TryStepModel::observe(std::function<void()> observer) {
  const int token = m_nextObserver++;
  m_observers.emplace(token, std::move(observer));
  return token;
}

void TryStepModel::removeObserver(int token) { m_observers.erase(token); }

void TryStepModel::changed() {
  // An observer may remove itself (or another) while told.
  const auto observers = m_observers;
  // Walks a copy and looks each number up again, so an observer removed during the round is
  // skipped, and one added during it is first told at the next change.
  for (const auto& [token, observer] : observers)
    if (m_observers.count(token) && observer) observer();
}

void TryStepModel::setPhase(TryPhase phase) {
  m_phase = std::move(phase);
  changed();
}

void TryStepModel::setFieldText(std::string text) {
  if (text == m_fieldText) return;
  m_fieldText = std::move(text);
  changed();
}

void TryStepModel::start() {
  // A filled timer list doubles as the mark that watching has begun.
  if (!m_live || !m_timers.empty()) return;
  // Comes before the timer check, so the readiness and download line are current even where no
  // timers can be made.
  refreshModelState();
  if (!m_s.every) return;
  std::weak_ptr<bool> weak = m_alive;
  auto tick = [this, weak](void (TryStepModel::*step)()) {
    return [this, weak, step] {
      if (isAlive(weak)) (this->*step)();
    };
  };
  m_timers.push_back(m_s.every(kPollSeconds, tick(&TryStepModel::pollRecording)));
  m_timers.push_back(m_s.every(kRefreshSeconds, tick(&TryStepModel::refreshModelState)));
}

void TryStepModel::stop() {
  for (auto& cancel : m_timers)
    if (cancel) cancel();
  m_timers.clear();
}

void TryStepModel::refreshModelState() {
  // Missing services fall back to a ready model, an idle download and an empty status, which
  // together give no download line.
  const DictationModelReadiness readiness = m_s.readiness ? m_s.readiness() : DictationModelReadiness{};
  const Progress::Phase download = m_s.downloadPhase ? m_s.downloadPhase() : Progress::Phase{Progress::Simple::Idle};
  const std::string status = m_s.downloadStatus ? m_s.downloadStatus() : std::string();
  m_modelReady = readiness.kind == DictationModelReadiness::Kind::Ready;
  m_downloadLine = downloadLine(readiness, download, status);
  changed();
}

void TryStepModel::pollRecording() {
  if (!m_s.uptime || !m_s.levelStampedAt) return;
  // A stamp from 10.00 is still fresh at 10.25 but not at 10.30. With a poll every 0.2 seconds,
  // the end of a recording shows about 0.45 seconds after the last stamp at the latest.
  const bool fresh = m_s.uptime() - m_s.levelStampedAt() <= kFreshLevelSeconds;
  const bool recording = m_phase.kind == TryPhase::Kind::Recording;
  // Only a change of state sets a phase. A landed or missed result therefore stays on screen while
  // nothing records, until a fresh stamp replaces it.
  if (fresh && !recording) setPhase(TryPhase::recording());
  else if (!fresh && recording) setPhase(TryPhase::idle());
}

void TryStepModel::transcriptionArrived(const std::string& text) {
  std::string trimmed = unicode::trimWhitespace(text);
  if (!m_live || trimmed.empty()) return;
  std::weak_ptr<bool> weak = m_alive;
  // Each delivery gets its own judgement a second later, once the paste has reached the field;
  // the later judgement wins.
  auto judge = [this, weak, trimmed] {
    if (!isAlive(weak)) return;
    TryStepModel& m = *this;
    // The text only has to occur somewhere in the field: "hello" lands in "Note: hello".
    m.setPhase(m.m_fieldText.find(trimmed) != std::string::npos ? TryPhase::landed(trimmed)
                                                                : TryPhase::notLanded(trimmed));
  };
  if (m_s.after) m_s.after(kJudgeAfterSeconds, std::move(judge));
  else judge();
}

std::optional<std::string> TryStepModel::downloadLine(const DictationModelReadiness& readiness,
                                                      const Progress::Phase& download, const std::string& status) {
  using K = DictationModelReadiness::Kind;
  switch (readiness.kind) {
    case K::Ready: return std::nullopt;
    case K::InstalledNotLoaded:
      return i18nc("Welcome guide",
                   "Getting your speech model ready for this computer. The first time can take a minute.");
    case K::NotInstalled: break;
  }
  // These lines stand as they are in every language; only the one above is the interface's.
  if (std::holds_alternative<Progress::Downloading>(download))
    return "Your speech model is downloading: " + status + ". Try it once it's ready.";
  // The guide offers no retry of its own: closing it asks for the model again.
  if (std::holds_alternative<Progress::Failed>(download))
    return "Your speech model couldn't download. Dorvu tries again when the guide closes.";
  // Downloading and Failed are handled above, because std::get throws when the variant holds
  // another alternative. A new alternative needs its own branch before this line.
  if (std::get<Progress::Simple>(download) == Progress::Simple::Idle) return "Your speech model is on its way.";
  return "Your speech model is almost ready.";
}

}  // namespace dorvu::ui
