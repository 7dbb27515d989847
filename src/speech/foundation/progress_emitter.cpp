/*
 * Carries progress from a running operation to its readers. The emitter pushes events into the
 * current stream under its own mutex, and the stream queues them under a second one, always taken
 * in that order. Ending a run drops the emitter's reference, so the next start() opens a fresh
 * stream while readers holding the old one can still drain it.
 */
#include "speech/foundation/progress_emitter.h"

#include <algorithm>

namespace sonvexa {

void ProgressStream::push(Event e) {
  {
    std::lock_guard lock(m_mutex);
    if (m_end) return;
    // Copied before the move below: the queued end is delivered in its turn, and this copy answers
    // reads after that.
    if (e.kind != Event::Kind::Value) m_end = e;
    m_events.push_back(std::move(e));
  }
  m_ready.notify_all();
}

std::optional<ProgressStream::Event> ProgressStream::tryNext() {
  std::lock_guard lock(m_mutex);
  // Empty while the run is going on, the end event once it is over and drained.
  if (m_events.empty()) return m_end;
  Event e = std::move(m_events.front());
  m_events.pop_front();
  return e;
}

ProgressStream::Event ProgressStream::next() {
  std::unique_lock lock(m_mutex);
  // Testing m_end too keeps a reader that comes back after the end from waiting forever.
  m_ready.wait(lock, [&] { return !m_events.empty() || m_end; });
  if (m_events.empty()) return *m_end;
  Event e = std::move(m_events.front());
  m_events.pop_front();
  return e;
}

std::shared_ptr<ProgressStream> ProgressEmitter::start() {
  std::lock_guard lock(m_mutex);
  if (m_stream) return m_stream;
  m_stream = std::make_shared<ProgressStream>();
  m_active = true;
  m_stream->push({ProgressStream::Event::Kind::Value, 0.0, std::nullopt});
  return m_stream;
}

void ProgressEmitter::report(double value) {
  std::lock_guard lock(m_mutex);
  if (!m_active || !m_stream) return;
  // NaN compares false everywhere, so it lands on 0 with the values at or below 0.
  const double clamped = value > 1.0 ? 1.0 : value > 0.0 ? value : 0.0;
  m_stream->push({ProgressStream::Event::Kind::Value, clamped, std::nullopt});
}

void ProgressEmitter::finish() {
  std::lock_guard lock(m_mutex);
  if (!m_active) return;
  if (m_stream) {
    // The final value must go first, because push() ignores whatever follows an end event.
    m_stream->push({ProgressStream::Event::Kind::Value, 1.0, std::nullopt});
    m_stream->push({ProgressStream::Event::Kind::Finished, 0.0, std::nullopt});
  }
  m_stream.reset();
  m_active = false;
}

void ProgressEmitter::fail(Error error) {
  std::lock_guard lock(m_mutex);
  if (m_stream) m_stream->push({ProgressStream::Event::Kind::Failed, 0.0, std::move(error)});
  m_stream.reset();
  m_active = false;
}

bool ProgressEmitter::isActive() const {
  std::lock_guard lock(m_mutex);
  return m_active;
}

}  // namespace sonvexa
