/*
 * Passes audio frames from a producer thread to a consumer through a bounded queue guarded by one
 * mutex and one condition variable. `push` waits for room and `next` waits for a frame, the end or
 * a cancel; each state change wakes all waiters, since both sides share the variable. The stream
 * owns the thread and stops it on destruction.
 */
#include "speech/tts/pocket/pocket_tts_stream.h"

namespace sonvexa::tts {

// A capacity of zero would make `push` wait forever, so it becomes one.
PocketTtsFrameChannel::PocketTtsFrameChannel(size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

bool PocketTtsFrameChannel::push(PocketTtsAudioFrame frame) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_cancelled || m_frames.size() < m_capacity; });
  if (m_cancelled) return false;
  m_frames.push_back(std::move(frame));
  m_changed.notify_all();
  return true;
}

void PocketTtsFrameChannel::finish() {
  std::lock_guard lock(m_mutex);
  m_finished = true;
  m_changed.notify_all();
}

void PocketTtsFrameChannel::finish(Error error) {
  std::lock_guard lock(m_mutex);
  // The first finish wins: an error reported after a normal end is dropped.
  if (!m_finished) m_error = std::move(error);
  m_finished = true;
  m_changed.notify_all();
}

bool PocketTtsFrameChannel::isCancelled() const {
  std::lock_guard lock(m_mutex);
  return m_cancelled;
}

Result<std::optional<PocketTtsAudioFrame>> PocketTtsFrameChannel::next() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return !m_frames.empty() || m_finished || m_cancelled; });
  // Buffered frames are delivered before any error or end is reported.
  if (!m_frames.empty()) {
    PocketTtsAudioFrame frame = std::move(m_frames.front());
    m_frames.pop_front();
    m_changed.notify_all();
    return std::optional<PocketTtsAudioFrame>(std::move(frame));
  }
  if (m_error) return fail(*m_error);
  return std::optional<PocketTtsAudioFrame>{};
}

void PocketTtsFrameChannel::cancel() {
  std::lock_guard lock(m_mutex);
  m_cancelled = true;
  m_frames.clear();
  m_changed.notify_all();
}

size_t PocketTtsFrameChannel::buffered() const {
  std::lock_guard lock(m_mutex);
  return m_frames.size();
}

PocketTtsFrameStream::PocketTtsFrameStream(std::function<void(PocketTtsFrameChannel&)> produce, size_t capacity)
    : m_channel(std::make_shared<PocketTtsFrameChannel>(capacity)) {
  m_thread = std::thread([channel = m_channel, produce = std::move(produce)] { produce(*channel); });
}

PocketTtsFrameStream::~PocketTtsFrameStream() {
  // Cancelling must come before the join, because it wakes a producer blocked in `push`.
  m_channel->cancel();
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace sonvexa::tts
