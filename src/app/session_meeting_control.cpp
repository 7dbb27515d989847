/*
 * Forwards the quit's calls to the meeting session and, while none is set, answers as an idle
 * meeting would.
 */
#include "app/session_meeting_control.h"

#include "meeting/meeting_session.h"

namespace dorvu::app {

MeetingControl::State SessionMeetingControl::state() const {
  using Kind = meeting::MeetingSession::State::Kind;
  if (!m_session) return State::Idle;
  switch (m_session->state().kind) {
    case Kind::Starting: return State::Starting;
    case Kind::Recording: return State::Recording;
    case Kind::Stopping: return State::Stopping;
    case Kind::Idle: break;
  }
  return State::Idle;
}

void SessionMeetingControl::stop(std::function<void()> done) {
  // Without a session done runs at once, before stop returns, so a caller must be ready for it by
  // then.
  if (!m_session) return done();
  m_session->stop(std::move(done));
}

void SessionMeetingControl::whenIdle(std::function<void()> done) {
  if (!m_session) return done();
  m_session->whenIdle(std::move(done));
}

}  // namespace dorvu::app
