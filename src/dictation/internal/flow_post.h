#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "dictation/run_loop.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"

// How a stage of the dictation flow reaches itself again from another thread or after a delay.
namespace dorvu::dictation::internal {

// Posts work to the scheduler's thread that runs only while the flow owning the stages exists:
// callbacks from the recorder, the engines and the clean-up may come after it is gone.
class FlowPost {
 public:
  FlowPost(Scheduler& main, std::weak_ptr<bool> alive) : m_main(&main), m_alive(std::move(alive)) {}

  void operator()(std::function<void()> work, double after = 0) const {
    m_main->after(after, [alive = m_alive, work = std::move(work)] {
      if (isAlive(alive)) work();
    });
  }
  // For work on another queue that touches a stage: false once the flow is gone.
  bool alive() const { return isAlive(m_alive); }
  Scheduler& main() const { return *m_main; }

 private:
  Scheduler* m_main;
  std::weak_ptr<bool> m_alive;
};

inline void logTo(const LogSink& sink, LogLevel level, const std::string& line) {
  if (sink) sink(level, line);
}

}  // namespace dorvu::dictation::internal
