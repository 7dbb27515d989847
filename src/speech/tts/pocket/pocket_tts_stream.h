#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

// One decoded frame: 1,920 mono samples at 24 kHz and where it belongs.
struct PocketTtsAudioFrame {
  std::vector<float> samples;
  int frameIndex = 0;  // step within the chunk, from 0 in every chunk
  int chunkIndex = 0;
  int chunkCount = 0;
  std::optional<int> utteranceIndex;  // sessions only
};

// A bounded hand-over of frames from one producer to one consumer. A full channel blocks the
// producer (back-pressure) instead of growing; a cancelled one refuses further frames so the
// producer stops at its next check.
class PocketTtsFrameChannel {
 public:
  explicit PocketTtsFrameChannel(size_t capacity);

  // Producer side. `push` waits while the channel is full; false once cancelled.
  bool push(PocketTtsAudioFrame frame);
  void finish();
  void finish(Error error);
  bool isCancelled() const;

  // Consumer side. The next frame, nullopt at the normal end, or the producer's error.
  Result<std::optional<PocketTtsAudioFrame>> next();
  void cancel();
  size_t capacity() const { return m_capacity; }
  size_t buffered() const;

 private:
  const size_t m_capacity;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<PocketTtsAudioFrame> m_frames;
  bool m_finished = false;
  bool m_cancelled = false;
  std::optional<Error> m_error;
};

// A running generation: a producer thread feeding a channel. Dropping the stream cancels the
// generation and waits for the producer to stop.
class PocketTtsFrameStream {
 public:
  static constexpr size_t kDefaultCapacity = 16;  // 1.28 s of audio in flight at most

  // Runs `produce` on its own thread; it must finish the channel.
  PocketTtsFrameStream(std::function<void(PocketTtsFrameChannel&)> produce, size_t capacity = kDefaultCapacity);
  ~PocketTtsFrameStream();
  PocketTtsFrameStream(const PocketTtsFrameStream&) = delete;
  PocketTtsFrameStream& operator=(const PocketTtsFrameStream&) = delete;

  Result<std::optional<PocketTtsAudioFrame>> next() { return m_channel->next(); }
  void cancel() { m_channel->cancel(); }
  const PocketTtsFrameChannel& channel() const { return *m_channel; }

 private:
  std::shared_ptr<PocketTtsFrameChannel> m_channel;
  std::thread m_thread;
};

}  // namespace sonvexa::tts
