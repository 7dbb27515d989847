#pragma once

#include <memory>

#include "app/shell_ports.h"

namespace dorvu::meeting {
class MeetingSession;
}

namespace dorvu::app {

// The quit's view of the meeting session; called on the main thread, which owns the session.
class SessionMeetingControl final : public MeetingControl {
 public:
  explicit SessionMeetingControl(std::shared_ptr<meeting::MeetingSession> session = {})
      : m_session(std::move(session)) {}
  // The session is made once the transcript store it records into exists.
  void setSession(std::shared_ptr<meeting::MeetingSession> session) { m_session = std::move(session); }
  const std::shared_ptr<meeting::MeetingSession>& session() const { return m_session; }
  State state() const override;
  void stop(std::function<void()> done) override;
  void whenIdle(std::function<void()> done) override;

 private:
  std::shared_ptr<meeting::MeetingSession> m_session;
};

}  // namespace dorvu::app
