#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "speech/diarizer/offline/offline_types.h"

namespace sonvexa::diarizer {

// Unbounded single-producer, single-consumer channel of segmentation windows that ends either
// normally or with an error.
class ChunkStream {
 public:
  // False when the stream has already ended (the consumer has gone or it was finished).
  bool yield(SegmentationChunk chunk) {
    std::lock_guard lock(m_mutex);
    if (m_finished) return false;
    m_queue.push_back(std::move(chunk));
    m_ready.notify_one();
    return true;
  }
  void finish(std::optional<Error> error = std::nullopt) {
    std::lock_guard lock(m_mutex);
    if (m_finished) return;
    m_finished = true;
    m_error = std::move(error);
    m_ready.notify_all();
    m_polled.notify_all();
  }
  // Whether next() would return at once (a window is queued or the stream has ended); the
  // consumer may do other work while it is not.
  bool ready() {
    std::lock_guard lock(m_mutex);
    const bool ready = !m_queue.empty() || m_finished;
    if (!ready) {
      ++m_emptyPolls;
      m_polled.notify_all();
    }
    return ready;
  }
  // Waits until ready() has found nothing `times` times, or the stream has ended: lets a test's
  // producer hold its windows back until the consumer has used the wait.
  void waitUntilPolledEmpty(int times) {
    std::unique_lock lock(m_mutex);
    m_polled.wait(lock, [&] { return m_emptyPolls >= times || m_finished; });
  }
  // The next window; nothing at a normal end; the error at a failed end (queued windows first
  // on a normal end, dropped on a failed one).
  Result<std::optional<SegmentationChunk>> next() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return !m_queue.empty() || m_finished; });
    if (m_error) return fail(*m_error);
    if (m_queue.empty()) return std::optional<SegmentationChunk>{};
    SegmentationChunk c = std::move(m_queue.front());
    m_queue.pop_front();
    return std::optional<SegmentationChunk>{std::move(c)};
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready, m_polled;
  std::deque<SegmentationChunk> m_queue;
  bool m_finished = false;
  int m_emptyPolls = 0;
  std::optional<Error> m_error;
};

}  // namespace sonvexa::diarizer
