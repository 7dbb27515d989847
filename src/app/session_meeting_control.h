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
  explicit SessionMeetingControl(std::shared_ptr<meeting::MeetingSession> session)
      : m_session(std::move(session)) {}
  State state() const override;
  void stop(std::function<void()> done) override;

 private:
  std::shared_ptr<meeting::MeetingSession> m_session;
};

}  // namespace dorvu::app
