#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

// Decodes a chunk's latents to audio on a thread of its own, one frame at a time and in order,
// so that a frame's Mimi decoder runs while the flow LM works out the next frame (the next step
// needs only the latent, never the audio). A frame starts once the one before has finished and
// been handed on, so the Mimi state sees the frames in order and back-pressure holds as before:
// at most one frame is in flight.
class PocketTtsAudioStage {
 public:
  // Decodes one latent and hands its frame on; false when the consumer wants no more.
  using Decode = std::function<Result<bool>(const std::vector<float>& latent, int step)>;

  explicit PocketTtsAudioStage(Decode decode);
  // Waits for the frame in flight; its outcome is dropped (call finish() to see it).
  ~PocketTtsAudioStage();
  PocketTtsAudioStage(const PocketTtsAudioStage&) = delete;
  PocketTtsAudioStage& operator=(const PocketTtsAudioStage&) = delete;

  // Waits for the frame before; when it failed or was refused that outcome is returned and this
  // frame is not started. Otherwise this frame starts and true is returned.
  Result<bool> submit(std::vector<float> latent, int step);
  // Waits for the frame in flight: true when none was left or it was handed on.
  Result<bool> finish();

 private:
  void work();

  Decode m_decode;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // One frame at a time: the job waiting or running, then its outcome until collected. The
  // thread is kept for the stage's life so that the runtime's per-thread buffers are made once.
  std::optional<std::pair<std::vector<float>, int>> m_job;
  std::optional<Result<bool>> m_outcome;
  bool m_busy = false;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace sonvexa::tts
