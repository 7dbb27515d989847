#include "dictation/dictation_flow.h"

#include <utility>

#include "platform/user_defaults.h"
#include "storage/setting_keys.h"

// The flow's own state and the ways its stages reach the main queue; the stages live in
// dictation_capture, _transcription, _text_steps, _delivery and _undo.
namespace dorvu::dictation {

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
    : m_s(std::move(services)) {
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
  m_alive.end();
  m_ownBackground.reset();
}

void DictationFlow::post(std::function<void(DictationFlow&)> work, double after) {
  poster()(std::move(work), after);
}

// Callbacks from other threads (recorder, engines, clean-up) hold this instead of the flow: it
// reaches the flow only on the main queue, and only while the flow exists.
std::function<void(std::function<void(DictationFlow&)>, double)> DictationFlow::poster() {
  std::weak_ptr<bool> weak = m_alive;
  Scheduler* main = &m_s.main;
  return [this, weak, main](std::function<void(DictationFlow&)> work, double after) {
    main->after(after, [this, weak, work = std::move(work)] {
      if (isAlive(weak)) work(*this);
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
  if (s == AppState::Idle) m_session.commandContext.reset();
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

}  // namespace dorvu::dictation
