#include "meeting/meeting_controller.h"

#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_exporter.h"

namespace dorvu::meeting {

using Kind = MeetingSession::State::Kind;

MeetingController::MeetingController(std::shared_ptr<MeetingSession> session, UserDefaults& defaults, Hooks hooks)
    : m_session(std::move(session)), m_defaults(defaults), m_hooks(std::move(hooks)) {
  if (!m_hooks.permission)
    m_hooks.permission = [] {
      auto p = audio::AudioCapturePermission::system();
      return p.preflight ? p.preflight() : audio::AudioCapturePermission::Status::Unknown;
    };
}

MeetingController::~MeetingController() {
  if (auto stopTicker = std::exchange(m_stopTicker, nullptr)) stopTicker();
}

void MeetingController::start(bool showTranscript, const std::optional<std::string>& title,
                              const std::optional<std::string>& offeredModel) {
  if (m_session->state().kind != Kind::Idle) return;
  // The explanation is owed only while the system has not decided about the others' sound.
  const auto permission = m_hooks.permission();
  if (permission == audio::AudioCapturePermission::Status::Unknown && !m_defaults.boolValue(kPermissionExplainedKey)) {
    const bool go = m_hooks.ask &&
                    m_hooks.ask("Record what the others say",
                                "Dorvu records your microphone as \"You\" and your computer's sound as \"Others\". "
                                "Dorvu can't see your screen, and the recording stays on your computer.\n\n"
                                "Tell the others you're recording.",
                                "Continue", "Cancel");
    if (!go) return;
    m_defaults.set(kPermissionExplainedKey, true);
  }
  const std::string language = m_hooks.language ? m_hooks.language() : "sv";
  std::weak_ptr<bool> alive = m_alive;
  m_session->start(language, title, offeredModel, [this, alive, showTranscript](Result<Uuid> result) {
    if (alive.lock()) didStart(std::move(result), showTranscript);
  });
  menuChanged();
}

void MeetingController::didStart(Result<Uuid> result, bool showTranscript) {
  if (!result) {
    menuChanged();
    if (result.error().is(MeetingError::Cancelled)) return;
    DorvuLogger::shared().warn("MeetingController: the meeting did not start: " + result.error().message);
    if (m_hooks.alert) m_hooks.alert("Can't record the meeting", result.error().message);
    return;
  }
  startTicker();
  if (m_hooks.showPanel) m_hooks.showPanel();
  menuChanged();
  if (showTranscript && m_hooks.showTranscript) m_hooks.showTranscript(*result);
}

void MeetingController::stop(std::function<void()> done) {
  if (m_session->state().kind == Kind::Idle) {
    if (done) done();
    return;
  }
  std::weak_ptr<bool> alive = m_alive;
  m_session->stop([this, alive, done = std::move(done)] {
    if (alive.lock()) {
      clearStatus();
      menuChanged();
    }
    if (done) done();
  });
  // The clock and the tray change at once, without waiting for the session to finish.
  if (m_session->state().kind != Kind::Idle) {
    clearStatus();
    menuChanged();
  }
}

void MeetingController::toggle() {
  if (m_session->state().kind == Kind::Idle) start();
  else stop();
}

std::string MeetingController::statusText() const {
  const auto& state = m_session->state();
  if (state.kind != Kind::Recording) return {};
  const double seconds = std::max(0.0, Date::now().sinceReference - state.since.sinceReference);
  return " \u25CF " + TranscriptExporter::clock(seconds);
}

void MeetingController::startTicker() {
  if (auto stopTicker = std::exchange(m_stopTicker, nullptr)) stopTicker();
  std::weak_ptr<bool> alive = m_alive;
  if (m_hooks.repeat)
    m_stopTicker = m_hooks.repeat(1.0, [this, alive] {
      if (alive.lock()) updateStatus();
    });
  updateStatus();
}

void MeetingController::updateStatus() {
  // While starting or stopping the tray keeps what it shows.
  if (m_session->state().kind != Kind::Recording) return;
  if (m_hooks.statusTitle) m_hooks.statusTitle(statusText());
}

void MeetingController::clearStatus() {
  if (auto stopTicker = std::exchange(m_stopTicker, nullptr)) stopTicker();
  if (m_hooks.statusTitle) m_hooks.statusTitle("");
  if (m_hooks.closePanel) m_hooks.closePanel();
}

void MeetingController::menuChanged() {
  if (m_hooks.menuChanged) m_hooks.menuChanged();
}

}  // namespace dorvu::meeting
